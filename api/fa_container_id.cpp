// The container identity of the library: internal number, unique id and the
// serial number of the adapter that owns the container.
#include "api/fa_container_id.h"

#include <cstring>

#include "api/containers/fa_partition_cache.h"
#include "port/faux_sync.h"

u32 CT_GetStandardID(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* out, u32 internalNumber) {
  std::memset(out, 0, sizeof(*out));
  out->adapterSerialNumber = ctx->generalInfo.serialNumber;
  out->number = internalNumber;
  {
    FSA_CONTAINER_CACHE& cache = ctx->containerCache;
    FAUX_AUTORELEASE_MUTEX hold(cache.mutex);
    for (u32 i = 0; i < cache.count; i++) {
      if (cache.entries[i].number == internalNumber &&
          cache.entries[i].adapterSerialNumber == out->adapterSerialNumber) {
        out->uid = cache.entries[i].uid;
        break;
      }
    }
  }
  if (out->uid == 0) return CTGetUid(ctx, internalNumber, &out->uid);
  return 1;
}
