// Stand-ins for calls of the container and device services that are not
// built yet. The two device-id conversions are the whole of what those
// services specify for them; the others answer "not available": no unique
// id found, no container known locally, no partner view (514). Remove each
// definition here when its service lands.
#include "api/fa_api.h"
#include "api/fa_pending_services.h"
#include "api/containers/fa_partition_cache.h"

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

int SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  (void)ctx;
  if (device->kind != 0) return -1;
  return static_cast<int>(((device->scsi.bus & 63u) << 7) | ((device->scsi.lun & 7u) << 4) |
                          (device->scsi.target & 15u));
}

void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* out, int internalId) {
  u32 id = static_cast<u32>(internalId);
  out->kind = 0;
  out->scsi.bus = static_cast<u8>((id >> 7) & 63u);
  out->scsi.target = static_cast<u8>(id & 15u);
  out->scsi.lun = static_cast<u8>((id >> 4) & 7u);
  out->scsi.reserved = 0;
  out->scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
}

FSA_STATUS FsaMapToPartnersPerspective(void* handle, const FSA_STORAGE_DEVICE* in,
                                       FSA_STORAGE_DEVICE* out) {
  (void)handle;
  (void)in;
  (void)out;
  return FSA_STS_NOT_AVAILABLE_ON_OS;
}

FSA_STATUS FsaMapToLocalPerspective(void* handle, const FSA_STORAGE_DEVICE* in,
                                    FSA_STORAGE_DEVICE* out) {
  (void)handle;
  (void)in;
  (void)out;
  return FSA_STS_NOT_AVAILABLE_ON_OS;
}
