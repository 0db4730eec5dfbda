// Calls of the container services and the device services that the event
// and task calls use. Those services are built later; until then the
// definitions in fa_pending_services.cpp stand in for them and answer that
// the service is not available (see each one).
#pragma once

#include "api/fa_context.h"

// Container identity: number, unique id (asked of the controller when the
// context's table does not hold it) and the adapter's serial; nonzero when
// the unique id was found.
u32 CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* out, u32 internalNumber);
u32 CTGetUid(FSAAPI_CONTEXT* ctx, u32 internalNumber, u32* uid);
void CT_InvalidateCache(FSAAPI_CONTEXT* ctx);
u32 CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, u32 internalNumber);

// Device identity from and to the internal device id.
int SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* out, int internalId);

// A device as the cluster partner sees it, and back.
FSA_STATUS FsaMapToPartnersPerspective(void* handle, const FSA_STORAGE_DEVICE* in,
                                       FSA_STORAGE_DEVICE* out);
FSA_STATUS FsaMapToLocalPerspective(void* handle, const FSA_STORAGE_DEVICE* in,
                                    FSA_STORAGE_DEVICE* out);
