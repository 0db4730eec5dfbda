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

// The hot-spare call (function 2 lists a container's spares) and the
// failing of a disk's partitions, of the failover service.
FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, u32 function, unsigned int* count,
                            FSA_STORAGE_DEVICE* devices);
FSA_STATUS FsaFailPartition(void* handle, const FSA_STORAGE_DEVICE_SPACE* space);

// The containers that use the given disks: those that die with them and
// those that only lose a member, as identities (at most list bytes / 12 in
// each list). Until the search is built, disks that carry no partition of
// the first disk's adapter have none (both counts 0); for any other, 66 is
// thrown.
void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* disks, u32 diskCount,
                                     tag_FSA_CONTAINER* deleteList, u32* deleteCount, u32 deleteListBytes,
                                     tag_FSA_CONTAINER* affectedList, u32* affectedCount, u32 affectedListBytes);


// The controller's automatic rebuild onto a hot spare: set (0 off, nonzero
// on) and read.
FSA_STATUS FsaSetAutomaticFailover(void* handle, unsigned int on);
FSA_STATUS FsaGetAutomaticFailover(void* handle, unsigned int* on);
