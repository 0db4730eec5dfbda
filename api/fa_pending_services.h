// Calls of the container and device services that are not built yet.
// Until then the definitions in fa_pending_services.cpp stand in for them
// and answer that the service is not available (see each one).
#pragma once

#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// Container identity: number, unique id (asked of the controller when the
// context's table does not hold it) and the adapter's serial; nonzero when
// the unique id was found.
u32 CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* out, u32 internalNumber);

// Whether a disk set is known to the adapter: 1, or 425.
FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);
