// Stand-ins for calls of the container and device services that are not
// built yet. Each answers that the service is not available (status 66 or
// 514, or no unique id found, no container known locally) and changes
// nothing; none makes up a success. Remove each definition here when its
// service lands.
#include "api/fa_pending_services.h"

#include <cstring>

#include "api/containers/fa_partition_cache.h"
#include "api/fa_api.h"

u32 CTGetUid(FSAAPI_CONTEXT* ctx, u32 internalNumber, u32* uid) {
  (void)ctx;
  (void)internalNumber;
  *uid = 0;
  return 0;
}

// Without a partition cache there is nothing to rebuild; the generation
// still moves so that a cache built later sees the invalidation.
void CT_InvalidateCache(FSAAPI_CONTEXT* ctx) {
  ctx->containerCacheGeneration.fetch_add(1);
  if (ctx->partitionCache != nullptr) UtilInvalidServerCache(FsaHandleFromNumber(ctx->handle));
}

u32 CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, u32 internalNumber) {
  (void)ctx;
  (void)internalNumber;
  return 0;
}

// The partition cache that counts the adapter's partitions is not built
// yet: the room check answers that the service is not available.
void CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, unsigned int more) {
  (void)ctx;
  (void)more;
  throw FSA_STS_NOT_AVAILABLE_ON_OS;
}

void CT_GetCtrPCE(FSAAPI_CONTEXT* ctx, int internalNumber, FSA_PARTITION_CACHE_ELEMENT** element) {
  (void)ctx;
  (void)internalNumber;
  if (element != nullptr) *element = nullptr;
  throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
}

void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT* ctx, int internalNumber, FSA_DISK_SET_INFO* out) {
  (void)ctx;
  (void)internalNumber;
  if (out != nullptr) std::memset(out, 0, sizeof(*out));
  throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
}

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

// Which containers use a drive is known only to the partition cache: until
// it exists, a drive is never cleared for zeroing.
FSA_STATUS PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval,
                                        int forced) {
  (void)ctx;
  (void)driveHandle;
  (void)allowRemoval;
  (void)forced;
  throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
}
