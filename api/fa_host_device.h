// The library's host-device hooks: the removal, exposure and change brackets
// that keep the host's disk devices in step with a container change, and
// the boot-device test. Each has an exported form by adapter handle (no
// access check, no API mutex) and an internal form by context, which the
// container services call in the middle of their own operations.
#pragma once

#include "api/fa_context.h"
#include "port/faux_ctrprep.h"

// Exported forms: 9 for an unknown handle, else the internal form's status.
FSA_STATUS FsaPrepareCtrForRemoval(void* handle, int container, int option1, int option2,
                                   FAOS_CTR_REMOVE_BASE** token);
FSA_STATUS FsaCtrRemovalComplete(void* handle, int option1, int option2, FAOS_CTR_REMOVE_BASE* token);
FSA_STATUS FsaExposeCtrToOs(void* handle, int container, int flag);
FSA_STATUS FsaPrepareCtrForChange(void* handle, u32 container, FAOS_CTR_CHANGE_BASE** token);
FSA_STATUS FsaCtrChangeComplete(void* handle, int option1, int option2, FAOS_CTR_CHANGE_BASE* token);
FSA_STATUS FsaCtrIsSystemBootDevice(void* handle, int container, int* isBoot);

// Internal forms. A remote context is served by the remote forms (66); a
// port-layer failure is returned as its status. Prepare-for-removal gives 1
// with no token for an adapter without a host driver, and 399 when the port
// layer made none for a real one; the token stays null on every failure.
// The completion takes the token over (option1 the container, option2 set
// when the controller's change failed).
FSA_STATUS FsaPrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int option1, int option2,
                                   FAOS_CTR_REMOVE_BASE** token);
FSA_STATUS FsaCtrRemovalComplete(FSAAPI_CONTEXT* ctx, int option1, int option2,
                                 FAOS_CTR_REMOVE_BASE* token);
FSA_STATUS FsaExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int flag);
FSA_STATUS FsaUnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container);
FSA_STATUS FsaPrepareCtrForChange(FSAAPI_CONTEXT* ctx, u32 container, FAOS_CTR_CHANGE_BASE** token);
FSA_STATUS FsaCtrChangeComplete(FSAAPI_CONTEXT* ctx, int option1, int option2,
                                FAOS_CTR_CHANGE_BASE* token);
FSA_STATUS FsaCtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int* isBoot);
