// Stand-ins for calls of services that are not built yet: dead-partition
// removal, disk-set search and the drive checks before a zero. Each answers
// that the service is not available (status 66); none makes up a success.
// Remove each definition here when its service lands.
#include "api/fa_pending_services.h"

#include <cstring>

#include "api/fa_api.h"

FSA_STATUS CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle, const FSA_PARTITION* space) {
  (void)ctx;
  (void)driveHandle;
  (void)space;
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  (void)ctx;
  (void)set;
  return FSA_STS_NOT_IMPLEMENTED;
}

// Which containers use a drive comes with the parameter checks: until they
// exist, a drive is never cleared for zeroing.
FSA_STATUS PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval,
                                        int forced) {
  (void)ctx;
  (void)driveHandle;
  (void)allowRemoval;
  (void)forced;
  throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
}

// ---------------------------------------------------------------------------
// Snapshot buffers.

// The container queries that find snapshot buffers are not built yet.
FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* has) {
  (void)handle;
  if (has != nullptr) *has = 0;
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle) {
  (void)handle;
  return FSA_STS_NOT_IMPLEMENTED;
}
