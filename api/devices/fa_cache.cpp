// The controller cache calls: adapter-wide sizes, per-container settings,
// statistics with the write-cache status, release, flush and the search for
// cache buffers of containers that no longer exist.
#include "api/devices/fa_cache.h"

#include <cstring>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/containers/fa_phantom.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_nvram.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_platform_stubs.h"

namespace {

// Words of the controller's statistics head.
constexpr u32 kHeadLargestRead = 1;
constexpr u32 kHeadSmallestRead = 3;
constexpr u32 kHeadSmallestWrite = 4;
constexpr u32 kHeadReadSize = 5;
constexpr u32 kHeadLargestWrite = 6;
constexpr u32 kHeadWriteSize = 8;
constexpr u32 kHeadSizeUnit = 19;
// Words of a controller statistics entry.
constexpr u32 kEntryRawBuffers = 2;
constexpr u32 kEntryFlags = 5;
constexpr u32 kFlagWriteCacheOn = 0x1;
constexpr u32 kFlagWriteCacheAlways = 0x2;
// The entry words a caller's entry carries: 2 to 20.
constexpr u32 kFirstCopiedEntryWord = 2;

// The statistics cover every container number up to the highest the
// adapter reported; beyond this many the report is not believed.
constexpr u64 kMaxStatisticsEntries = 4096;
// The general information's feature bit of a battery-backed write cache.
constexpr u32 kFeatureWriteCache = 0x4;
// A battery state that could not be read: no row of the status table
// claims it, so a write cache shows as not protected.
constexpr u32 kBatteryUnknown = 0xFFFFFFFF;
// The description buffer the settings change reads the container into.
constexpr u32 kDescriptionBytes = 4096;
// A reconfiguration names the container whose settings it reports; the
// chain is followed this deep.
constexpr int kMaxSettingsDepth = 2;

// The controller's statistics: the head and one entry per container
// number 0 to the highest.
class ControllerStats {
 public:
  // Reads them with `selector`; 91 when the buffer cannot be had, the
  // wrapper's status when the read fails (both thrown).
  ControllerStats(FSAAPI_CONTEXT* ctx, int selector) {
    entries_ = u64{ctx->generalInfo.highestContainerNumber} + 1;
    // The head, one entry per container number and one entry of slack.
    const u64 bytes = 172 + u64{CT_CACHE_STATS_ENTRY} * entries_;
    if (entries_ > kMaxStatisticsEntries) throw FSA_STS_OUT_OF_MEMORY;
    try {
      bytes_.assign(static_cast<size_t>(bytes), 0);
    } catch (const std::bad_alloc&) {
      throw FSA_STS_OUT_OF_MEMORY;
    }
    CT_GetGlobalCacheStats(ctx, selector, static_cast<int>(bytes), bytes_.data());
  }
  u32 Head(u32 word) const { return Word(4 * word); }
  u32 Entries() const { return static_cast<u32>(entries_); }
  // Word `word` of container number `n`'s entry (n below Entries()).
  u32 EntryWord(u32 n, u32 word) const { return Word(CT_CACHE_STATS_HEAD + CT_CACHE_STATS_ENTRY * n + 4 * word); }

 private:
  u32 Word(size_t at) const {
    u32 v;
    std::memcpy(&v, bytes_.data() + at, 4);
    return v;
  }
  u64 entries_ = 0;
  std::vector<u8> bytes_;
};

// The write-cache status of a container's statistics entry, given the
// battery state.
u32 WriteCacheStatus(FSAAPI_CONTEXT* ctx, u32 container, u32 flags, u32 battery) {
  if (!(ctx->generalInfo.featureBits & kFeatureWriteCache)) return FSA_WC_NOT_SUPPORTED;
  FSA_DISK_SET_INFO set;
  CT_GetCtrDiskSetInfo(ctx, static_cast<int>(container), &set);
  if (set.sharing == FSA_DS_SHARED) return FSA_WC_INACTIVE_SHARED_CHANNEL;
  const bool active = ((flags & kFlagWriteCacheOn) && battery == FSA_BATTERY_NORMAL) || (flags & kFlagWriteCacheAlways);
  if (active) {
    switch (battery) {
      case FSA_BATTERY_NORMAL: return FSA_WC_ACTIVE_PROTECTED;
      case FSA_BATTERY_RECONDITIONING: return FSA_WC_ACTIVE_RECONDITIONING;
      case FSA_BATTERY_LOW: return FSA_WC_ACTIVE_BATTERY_LOW;
      case FSA_BATTERY_NONE: return FSA_WC_ACTIVE_NO_BATTERY;
      default: return FSA_WC_ACTIVE_NOT_PROTECTED;
    }
  }
  switch (battery) {
    case FSA_BATTERY_RECONDITIONING: return FSA_WC_INACTIVE_RECONDITIONING;
    case FSA_BATTERY_NONE: return FSA_WC_INACTIVE_NO_BATTERY;
    case FSA_BATTERY_LOW: return FSA_WC_INACTIVE_BATTERY_LOW;
    default: return FSA_WC_INACTIVE_DISABLED;
  }
}

// The partition whose cache bytes hold a container's settings: its first
// member's, or for a snapshot the first member's of the container it names,
// or for a reconfiguration those of the container it names. False when the
// container kind keeps no settings.
bool SettingsPartition(FSAAPI_CONTEXT* ctx, u32 container, u32 type, const cttype& record, Partition* out,
                       int depth) {
  const cttype* holder = &record;
  cttype named{};
  u32 namedType = 0;
  switch (type) {
    case CT_KIND_VOLUME:
    case CT_KIND_MIRROR:
    case CT_KIND_STRIPE:
    case CT_KIND_RAID5:
      break;
    case CT_KIND_SNAPSHOT_RW:
    case CT_KIND_SNAPSHOT_RO: {
      const u32 other = record.related[type == CT_KIND_SNAPSHOT_RW ? 0 : 1];
      if (other == container || !CT_GetContainer(ctx, other, &named, &namedType)) throw FSA_STS_NO_SUCH_CONTAINER;
      holder = &named;
      break;
    }
    case CT_KIND_RECONFIGURING: {
      const u32 other = record.related[1];
      if (other == container || depth >= kMaxSettingsDepth || !CT_GetContainer(ctx, other, &named, &namedType))
        throw FSA_STS_NO_SUCH_CONTAINER;
      return SettingsPartition(ctx, other, namedType, named, out, depth + 1);
    }
    default:
      return false;
  }
  const u32 slots = holder->memberCount < 128 ? holder->memberCount : 128;
  for (u32 i = 0; i < slots; ++i) {
    if (holder->members[i] == 0) continue;
    CT_GetPartitionInMemory(ctx, holder->members[i], out);
    return true;
  }
  throw FSA_STS_NO_MEMBER_PARTITIONS;
}

FSA_STATUS GetCacheParams(FSAAPI_CONTEXT* ctx, u32 container, tag_FSA_CONTAINER_PARAMS* params) {
  params->readCache = 0;
  params->writeCache = 0;
  cttype record{};
  u32 type = 0;
  if (!CT_GetContainer(ctx, container, &record, &type)) {
    // A container known only from its partitions keeps no settings.
    std::vector<u8> description(kDescriptionBytes, 0);
    auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(description.data());
    return CT_GetPhantomContainer(ctx, container, info, kDescriptionBytes) ? FSA_STS_SUCCESS
                                                                           : FSA_STS_NO_SUCH_CONTAINER;
  }
  Partition p{};
  if (SettingsPartition(ctx, container, type, record, &p, 0)) {
    params->readCache = p.readCache;
    params->writeCache = p.writeCache;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS SetCacheParams(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_CONTAINER* container,
                          const tag_FSA_CONTAINER_PARAMS* params) {
  const u32 number = CT_GetInternalID(container);
  if (CT_CheckConflicts(ctx, number) == 0) return FSA_STS_NO_SUCH_CONTAINER;
  if (number > FSA_HIGHEST_CACHED_CONTAINER) return FSA_STS_CACHE_CONTAINER_TOO_HIGH;
  // The container is read and checked before anything changes.
  std::vector<u8> description(kDescriptionBytes, 0);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(description.data());
  const FSA_STATUS described = FsaGetContainerInfo(handle, 0, container, info, kDescriptionBytes);
  if (described != FSA_STS_SUCCESS) return described;
  if (info->locked) return FSA_STS_CONTAINER_LOCKED;
  CacheSetCommand command;
  std::memset(&command, 0, sizeof(command));
  command.container = number;
  command.readSetting = (params->readCache & FSA_READ_CACHE_ON) ? params->readCache : 0;
  command.writeSetting =
      (params->writeCache & (FSA_WRITE_CACHE_PROTECTED | FSA_WRITE_CACHE_ALWAYS)) ? params->writeCache : 0;
  return CT_UpdateCacheParms(ctx, number, &command);
}

FSA_STATUS SetGlobalCacheParams(FSAAPI_CONTEXT* ctx, const FSA_GLOBAL_CACHE_PARAMS* params) {
  {
    const ControllerStats stats(ctx, FSA_CACHE_STATS_READ);
    const auto read = static_cast<s32>(params->readSize);
    const auto write = static_cast<s32>(params->writeSize);
    if (read < static_cast<s32>(stats.Head(kHeadSmallestRead))) return FSA_STS_READ_CACHE_TOO_SMALL;
    if (read > static_cast<s32>(stats.Head(kHeadLargestRead))) return FSA_STS_READ_CACHE_TOO_LARGE;
    if (write < static_cast<s32>(stats.Head(kHeadSmallestWrite))) return FSA_STS_WRITE_CACHE_TOO_SMALL;
    if (write > static_cast<s32>(stats.Head(kHeadLargestWrite))) return FSA_STS_WRITE_CACHE_TOO_LARGE;
  }
  CT_CacheSize(ctx, params->readSize, params->writeSize);
  FSA_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof(details));
  try {
    AIF_SendEventToAllClients(ctx, FSA_EVENT_CACHE_SIZES, &details);
  } catch (FSA_STATUS status) {
    // The sizes are set; only the announcement failed.
    UtilPrintDebugFormatted("FsaContainerSetGlobalCacheParams: cache sizes event not sent, status %u\n", status);
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS GetContainerCacheStats(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_CONTAINER* container,
                                  int selector, u32* size, void* record) {
  FSA_NVRAM_INFO nvram;
  std::memset(&nvram, 0, sizeof(nvram));
  const u32 battery = FsaNvram(handle, FSA_NVRAM_STATE, &nvram) == FSA_STS_SUCCESS ? nvram.battery : kBatteryUnknown;
  const u32 room = *size;
  *size = FSA_CACHE_STATS_HEAD_SIZE + (container != nullptr ? FSA_CACHE_STATS_ENTRY_SIZE : 0);
  // A selector that clears the counters is sent only with a read whose
  // figures reach the caller whole; a size question reads them plainly.
  const ControllerStats stats(ctx, room >= *size ? selector : FSA_CACHE_STATS_READ);
  if (room < FSA_CACHE_STATS_HEAD_SIZE) return FSA_STS_BUFFER_TOO_SMALL;

  FSA_CACHE_STATS head;
  std::memset(&head, 0, sizeof(head));
  head.largestRead = stats.Head(kHeadLargestRead);
  head.largestWrite = stats.Head(kHeadLargestWrite);
  head.headWord2 = stats.Head(2);
  head.headWord7 = stats.Head(7);
  head.smallestRead = stats.Head(kHeadSmallestRead);
  head.smallestWrite = stats.Head(kHeadSmallestWrite);
  head.readSize = stats.Head(kHeadReadSize);
  head.writeSize = stats.Head(kHeadWriteSize);
  for (u32 i = 0; i < 8; ++i) head.headWords9To16[i] = stats.Head(9 + i);
  head.headWord17 = stats.Head(17);
  head.headWord18 = stats.Head(18);
  head.entryCount = 0;
  if (container != nullptr) {
    const u32 n = CT_GetInternalID(container);
    // Only numbers the statistics cover have an entry.
    if (n >= stats.Entries()) return FSA_STS_NO_SUCH_CONTAINER;
    if (room < FSA_CACHE_STATS_HEAD_SIZE + FSA_CACHE_STATS_ENTRY_SIZE) {
      std::memcpy(record, &head, sizeof(head));
      return FSA_STS_BUFFER_TOO_SMALL;
    }
    FSA_CACHE_STATS_ENTRY entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.container = n;
    for (u32 i = 0; i < 19; ++i) entry.statistics[i] = stats.EntryWord(n, kFirstCopiedEntryWord + i);
    entry.writeCacheStatus = WriteCacheStatus(ctx, n, stats.EntryWord(n, kEntryFlags), battery);
    std::memcpy(static_cast<u8*>(record) + FSA_CACHE_STATS_HEAD_SIZE, &entry, sizeof(entry));
    head.entryCount = 1;
  }
  std::memcpy(record, &head, sizeof(head));
  return FSA_STS_SUCCESS;
}

FSA_STATUS OrphanRawBuffers(FSAAPI_CONTEXT* ctx, void* handle, int release) {
  const ControllerStats stats(ctx, FSA_CACHE_STATS_READ);
  FSA_STATUS found = 0;
  FSA_STATUS releaseFailure = FSA_STS_SUCCESS;
  for (u32 n = 0; n < stats.Entries(); ++n) {
    if (stats.EntryWord(n, kEntryRawBuffers) == 0 || CT_CheckConflicts(ctx, n) != 0) continue;
    found = 1;
    if (!release) continue;
    const tag_FSA_CONTAINER orphan{n, 0, ctx->generalInfo.serialNumber};
    const FSA_STATUS released = FsaReleaseContainerCache(handle, &orphan, nullptr);
    if (released != FSA_STS_SUCCESS && releaseFailure == FSA_STS_SUCCESS) releaseFailure = released;
  }
  // A release that failed is reported, not taken for done.
  return releaseFailure != FSA_STS_SUCCESS ? releaseFailure : found;
}

// The entry of the calls that change the cache: a read-write open.
// Queries need any open. Both end at a paused adapter.
template <class Body>
FSA_STATUS Call(void* handle, FSA_ACCESS_CLASS cls, Body body) {
  FSA_API_ENTRY entry(handle, cls);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    return body(entry.Context());
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The handle of the clustered adapter that owns the container (0: this one).
u32 Owner(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  return container != nullptr ? CTR_GET_RELEVANT_HANDLE(ctx, container) : 0;
}

}  // namespace

FSA_STATUS FsaContainerSetGlobalCacheParams(void* handle, const FSA_GLOBAL_CACHE_PARAMS* params) {
  return Call(handle, FSA_CLASS_READ_WRITE, [&](FSAAPI_CONTEXT* ctx) {
    if (params == nullptr) return FSA_STS_BAD_PARAMETER;
    return SetGlobalCacheParams(ctx, params);
  });
}

FSA_STATUS FsaContainerGetGlobalCacheParams(void* handle, FSA_GLOBAL_CACHE_PARAMS* params) {
  return Call(handle, FSA_CLASS_ANY_OPEN, [&](FSAAPI_CONTEXT* ctx) {
    if (params == nullptr) return FSA_STS_BAD_PARAMETER;
    const ControllerStats stats(ctx, FSA_CACHE_STATS_READ);
    params->sizeUnit = stats.Head(kHeadSizeUnit);
    params->readSize = stats.Head(kHeadReadSize);
    params->writeSize = stats.Head(kHeadWriteSize);
    params->largestRead = stats.Head(kHeadLargestRead);
    params->largestWrite = stats.Head(kHeadLargestWrite);
    params->smallestRead = stats.Head(kHeadSmallestRead);
    params->smallestWrite = stats.Head(kHeadSmallestWrite);
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaContainerSetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      const tag_FSA_CONTAINER_PARAMS* params) {
  return Call(handle, FSA_CLASS_READ_WRITE, [&](FSAAPI_CONTEXT* ctx) {
    if (container == nullptr || params == nullptr) return FSA_STS_BAD_PARAMETER;
    if (const u32 owner = Owner(ctx, container))
      return FsaContainerSetCacheParams(FsaHandleFromNumber(owner), container, params);
    return SetCacheParams(ctx, handle, container, params);
  });
}

FSA_STATUS FsaContainerGetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      tag_FSA_CONTAINER_PARAMS* params) {
  return Call(handle, FSA_CLASS_ANY_OPEN, [&](FSAAPI_CONTEXT* ctx) {
    if (container == nullptr || params == nullptr) return FSA_STS_BAD_PARAMETER;
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkContainerGetCacheParams(handle, container, params);
    if (const u32 owner = Owner(ctx, container))
      return FsaContainerGetCacheParams(FsaHandleFromNumber(owner), container, params);
    return GetCacheParams(ctx, CT_GetInternalID(container), params);
  });
}

FSA_STATUS FsaGetContainerCacheStats(void* handle, const tag_FSA_CONTAINER* container, int selector,
                                     u32* size, void* record) {
  return Call(handle, FSA_CLASS_ANY_OPEN, [&](FSAAPI_CONTEXT* ctx) {
    if (size == nullptr || (record == nullptr && *size >= FSA_CACHE_STATS_HEAD_SIZE)) return FSA_STS_BAD_PARAMETER;
    if (const u32 owner = Owner(ctx, container))
      return FsaGetContainerCacheStats(FsaHandleFromNumber(owner), container, selector, size, record);
    return GetContainerCacheStats(ctx, handle, container, selector, size, record);
  });
}

FSA_STATUS FsaReleaseContainerCache(void* handle, const tag_FSA_CONTAINER* container, u32* result) {
  return Call(handle, FSA_CLASS_READ_WRITE, [&](FSAAPI_CONTEXT* ctx) {
    if (container == nullptr) return FSA_STS_BAD_PARAMETER;
    if (const u32 owner = Owner(ctx, container))
      return FsaReleaseContainerCache(FsaHandleFromNumber(owner), container, result);
    u32 released = 0;
    CT_CacheToss(ctx, CT_GetInternalID(container), &released);
    if (result != nullptr) *result = released;
    return FSA_STS_SUCCESS;
  });
}

FSA_STATUS FsaFlushContainerCache(void* handle, const tag_FSA_CONTAINER* container) {
  return Call(handle, FSA_CLASS_READ_WRITE, [&](FSAAPI_CONTEXT* ctx) {
    if (container == nullptr) return FSA_STS_BAD_PARAMETER;
    if (const u32 owner = Owner(ctx, container))
      return FsaFlushContainerCache(FsaHandleFromNumber(owner), container);
    return CT_FlushCache(ctx, CT_GetInternalID(container));
  });
}

FSA_STATUS FsaAreThereOphanRawBuffers(void* handle, int release) {
  return Call(handle, FSA_CLASS_ANY_OPEN, [&](FSAAPI_CONTEXT* ctx) { return OrphanRawBuffers(ctx, handle, release); });
}
