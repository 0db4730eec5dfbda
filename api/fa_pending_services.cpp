// Stand-ins for calls of services that are not built yet: dead-partition
// removal, the containers a disk carries and the automatic failover
// setting. Each answers
// that the service is not available (status 66); none makes up a success.
// Remove each definition here when its service lands.
#include "api/fa_pending_services.h"

#include <cstring>

#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"

FSA_STATUS CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle, const FSA_PARTITION* space) {
  (void)ctx;
  (void)driveHandle;
  (void)space;
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, u32 function, unsigned int* count,
                            FSA_STORAGE_DEVICE* devices) {
  (void)handle;
  (void)container;
  (void)function;
  (void)devices;
  if (count != nullptr) *count = 0;
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS FsaFailPartition(void* handle, const FSA_STORAGE_DEVICE_SPACE* space) {
  (void)handle;
  (void)space;
  return FSA_STS_NOT_IMPLEMENTED;
}

// Only the plain case is answered: disks that carry no partition of the
// first disk's adapter are used by no container. Which containers use a
// disk that carries some is not known until the search is built.
void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* disks, u32 diskCount,
                                     tag_FSA_CONTAINER* deleteList, u32* deleteCount, u32 deleteListBytes,
                                     tag_FSA_CONTAINER* affectedList, u32* affectedCount, u32 affectedListBytes) {
  *deleteCount = 0;
  *affectedCount = 0;
  if (deleteList != nullptr) std::memset(deleteList, 0, deleteListBytes);
  if (affectedList != nullptr) std::memset(affectedList, 0, affectedListBytes);
  if (diskCount == 0) return;
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
    if (CT_IsFreeSpace(&e) || e.partition.ownerSerial != disks[0].scsi.adapterSerialNumber) continue;
    for (u32 d = 0; d < diskCount; ++d)
      if (e.partition.slice == static_cast<u32>(SCSI_GetInternalID(ctx, &disks[d])))
        throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
  }
}


FSA_STATUS FsaSetAutomaticFailover(void* handle, unsigned int on) {
  (void)handle;
  (void)on;
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS FsaGetAutomaticFailover(void* handle, unsigned int* on) {
  (void)handle;
  (void)on;
  return FSA_STS_NOT_IMPLEMENTED;
}
