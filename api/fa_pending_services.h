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

// Clears the dead partitions of a drive (all, or the one given); a status.
FSA_STATUS CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle, const FSA_PARTITION* space);

// Whether a disk set is known to the adapter: 1, or 425.
FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);

// Refuses (or, when allowed, removes) the containers that use a drive before
// it is zeroed or initialised; throws on refusal.
FSA_STATUS PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval,
                                        int forced);

// ---------------------------------------------------------------------------
// Snapshot buffers, which the controller commands call.

// Whether NVRAM holds buffers of snapshots no longer configured, on any
// adapter of the cluster; and releasing them.
FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* has);
FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle);
