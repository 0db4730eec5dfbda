// Stand-ins for calls of services that are not built yet: dead-partition
// removal, disk-set search and the drive checks before a zero, and the port
// layer's container plumbing. Each answers that the service is not
// available (status 66, usage "not available", no device name), or the
// fixed answer this platform gives for a question only other host systems
// answer; none makes up a success. Remove each definition here when its
// service lands.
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

// The host's use of a container is not known until the driver's disk query
// is built: "not available".
u32 faos_CtrGetUsage(FSAAPI_CONTEXT* ctx, int container) {
  (void)ctx;
  (void)container;
  return FSA_CU_NOT_AVAILABLE;
}

// No raw device name until the driver's disk query is built.
char* faos_ContainerSpecialFile(void* handle, char* adapterName, char* out, int container) {
  (void)handle;
  (void)adapterName;
  (void)container;
  out[0] = '\0';
  return out;
}

// Questions only other host systems answer otherwise.
int faos_CtrIsSystemDevice(FSAAPI_CONTEXT*, int) { return 0; }
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT*, int) { return 0; }
int faos_DoesFileSystemNotTakeUpFullContainer(FSAAPI_CONTEXT*, int, u32) { return 0; }
u64 faos_GetMaxExtensionForFileSys(FSAAPI_CONTEXT*, int, int* detail) {
  if (detail != nullptr) *detail = 0;
  return ~u64{0};
}
