// The generation-checked container calls: the generation, the container
// list, the partitions of a container and creation on free space the
// library places itself.
#include "api/containers/fa_generation.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "api/containers/fa_ct_primary.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_context.h"
#include "api/fsa_status.h"

namespace {

// Sector counts are multiplied by this to give bytes in GetPartitionInfo.
constexpr u64 kSectorBytes = 512;
// Sizes are rounded down to a multiple of this. For example, 1,000,000 bytes becomes 983,040 (15 ×
// 65,536).
constexpr u64 kSizeGrain = 65536;
// Snapshots name the container they enumerate instead; no chain is longer.
constexpr int kMaxNesting = 4;
// Caps how many members are read from any container record, so a larger memberCount never indexes
// past the first 128.
constexpr u32 kMaxMembers = 128;

// The controller's container kinds, as its record type reports them.
constexpr u32 kVolume = 1;
constexpr u32 kMirror = 2;
constexpr u32 kStripe = 3;
constexpr u32 kRaid5 = 4;
constexpr u32 kReconfiguring = 7;
constexpr u32 kPassThrough = 8;
constexpr u32 kSnapshotRw = 5;
constexpr u32 kSnapshotRo = 6;
// Related words of a snapshot's record: the source, the backing store.
constexpr int kSnapshotSource = 0;
constexpr int kSnapshotBacking = 1;

// The API's container types the creation knows.
constexpr FSA_CONTAINER_TYPE kTypeMirror = 1;
constexpr FSA_CONTAINER_TYPE kTypeStripe = 2;
constexpr FSA_CONTAINER_TYPE kTypeVolume = 3;
constexpr FSA_CONTAINER_TYPE kTypeRaid5 = 4;
constexpr FSA_CONTAINER_TYPE kTypeRaid5Untouched = 7;
constexpr FSA_CONTAINER_TYPE kTypeRaid5Zeroed = 8;
constexpr FSA_CONTAINER_TYPE kTypeStripeOfMirrors = 13;
constexpr FSA_CONTAINER_TYPE kTypeVolumeOfMirrors = 15;
constexpr FSA_CONTAINER_TYPE kTypeVolumeOfVolumes = 20;

// Throws CONFIGURATION_CHANGED once the configuration has moved past generation g. It is called
// between reads so that a record never combines data from two configurations.
void ExpectCurrent(FSAAPI_CONTEXT* ctx, const tag_FSA_GENERATION& g) {
  if (!CT_IsGenerationCurrent(ctx, &g)) throw FSA_STS_CONFIGURATION_CHANGED;
}

// A disk piece of the partition table: its drive and size (the offset stays
// as the caller prepared it).
void GetPartitionInfo(FSAAPI_CONTEXT* ctx, u32 entry, const tag_FSA_GENERATION& g, FSA_PARTITION* out) {
  ExpectCurrent(ctx, g);
  Partition p{};
  CT_GetPartitionInMemory(ctx, entry, &p);
  ExpectCurrent(ctx, g);
  u32 sectors = 0, word7 = 0, word1 = 0, drive = 0;
  // The slice's drive number becomes the device's standard ID. The size comes from the partition's
  // own sector count, widened to 64 bits: 2,048 sectors gives 1,048,576 bytes, and counts of
  // 8,388,608 sectors or more would overflow 32 bits.
  CT_GetSliceInfo(ctx, p.slice, &sectors, &word7, &word1, &drive, nullptr, nullptr);
  ExpectCurrent(ctx, g);
  SCSI_GetStandardID(ctx, &out->device, static_cast<int>(drive));
  out->size = u64{p.sectorCount} * kSectorBytes;
}

// Adds the next collected record; a container of more pieces than the
// enumeration holds is not cut short silently.
FSA_PARTITION* NextRecord(std::vector<FSA_PARTITION>& records, u32* count) {
  // Once FSA_ENUM_MAX_PARTITIONS records are filled, the next piece throws TOO_MANY_ELEMENTS
  // instead of being dropped.
  if (*count >= records.size()) throw FSA_STS_TOO_MANY_ELEMENTS;
  return &records[(*count)++];
}

FSA_STATUS Enumerate(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_GENERATION* callerGeneration,
                     const tag_FSA_CONTAINER* container, FSA_PARTITION_CALLBACK callback, void* data, int depth) {
  // Each snapshot redirect adds one to depth. A fifth redirect reaches depth 5 and returns
  // NOT_SUPPORTED.
  if (depth > kMaxNesting) return FSA_STS_NOT_SUPPORTED;
  // Every step is checked against this generation, read once at the start of this level.
  tag_FSA_GENERATION g{};
  CT_GetGenerationId(ctx, &g);
  cttype record;
  unsigned int type = 0;
  std::memset(&record, 0, sizeof(record));
  if (!CT_GetContainer(ctx, CT_GetInternalID(container), &record, &type)) return FSA_STS_NO_SUCH_CONTAINER;
  // A read-write snapshot enumerates its source (related word 0), and a read-only one its backing
  // store (related word 1). Only the number of the copied container changes.
  if (type == kSnapshotRw || type == kSnapshotRo) {
    tag_FSA_CONTAINER named = *container;
    named.number = record.related[type == kSnapshotRw ? kSnapshotSource : kSnapshotBacking];
    return Enumerate(ctx, handle, &g, &named, callback, data, depth + 1);
  }
  (void)callerGeneration;
  std::vector<FSA_PARTITION> records(FSA_ENUM_MAX_PARTITIONS);
  std::memset(records.data(), 0, records.size() * sizeof(FSA_PARTITION));
  u32 count = 0;
  const u32 memberCount = record.memberCount;
  const u32 members = std::min(memberCount, kMaxMembers);
  for (u32 i = 0; i < members; ++i) {
    const u32 entry = record.members[i];
    // Members of mirrors, RAID 5, reconfiguring and pass-through containers are disk pieces and
    // are added directly. Members of any other kind outside volume and stripe add nothing.
    if (type != kVolume && type != kStripe) {
      if (type == kMirror || type == kRaid5 || type == kReconfiguring || type == kPassThrough)
        GetPartitionInfo(ctx, entry, g, NextRecord(records, &count));
      continue;
    }
    Partition p{};
    CT_GetPartitionInMemory(ctx, entry, &p);
    // In a volume or stripe, a member whose partition starts at a nonzero sector is a disk piece.
    // A start of 0 means the partition's slice names an inner container.
    if (p.startSector != 0) {
      GetPartitionInfo(ctx, entry, g, NextRecord(records, &count));
      continue;
    }
    // A member that is a container: its own pieces.
    cttype inner;
    unsigned int innerType = 0;
    std::memset(&inner, 0, sizeof(inner));
    // Every member of the inner container is added as a disk piece, whatever its type. Only this
    // one level is expanded.
    if (!CT_GetContainer(ctx, p.slice, &inner, &innerType)) return FSA_STS_NO_SUCH_CONTAINER;
    const u32 innerCount = inner.memberCount;
    const u32 innerMembers = std::min(innerCount, kMaxMembers);
    for (u32 k = 0; k < innerMembers; ++k) GetPartitionInfo(ctx, inner.members[k], g, NextRecord(records, &count));
  }
  // One last generation check runs before any callback, so the callback sees only records read
  // within a single configuration.
  ExpectCurrent(ctx, g);
  for (u32 i = 0; i < count; ++i) {
    // A nonzero answer stops the enumeration early. The result is still SUCCESS, and FSA_ENUM_DONE
    // is not sent.
    const FSA_STATUS answer = callback(FSA_ENUM_ONE_PARTITION, handle, container, &records[i], data);
    if (answer != FSA_STS_SUCCESS) return FSA_STS_SUCCESS;
  }
  callback(FSA_ENUM_DONE, handle, container, nullptr, data);
  return FSA_STS_SUCCESS;
}

// Two devices are the same when bus, target and LUN match; no other field is compared.
bool SameDevice(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

// Places every request on free space of its device: the smallest piece that
// holds a size, the largest piece for a size of 0; sizes end on 64 KiB.
void GetPartitionOffsets(FSAAPI_CONTEXT* ctx, u32 count, FSA_STORAGE_DEVICE_SPACE* spaces) {
  // An offset of 0 marks a request not yet placed, and the final loop tests for it.
  for (u32 i = 0; i < count; ++i) spaces[i].offset = 0;
  for (u32 i = 0; i < count; ++i)
    for (u32 j = i + 1; j < count; ++j)
      if (SameDevice(spaces[i].device, spaces[j].device)) throw FSA_STS_NOT_IMPLEMENTED;
  void* handle = FsaHandleFromNumber(ctx->handle);
  for (u32 i = 0; i < count; ++i) {
    FSA_STORAGE_DEVICE_SPACE& want = spaces[i];
    bool found = false;
    FSA_PARTITION_INFO kept{};
    FSA_PARTITION_INFO info{};
    FSA_PARTITION previous{};
    const FSA_PARTITION* from = nullptr;
    // The walk passes the previous partition as the starting point (null on the first call) and
    // ends at the first call that does not succeed.
    while (FsaGetFsaPartitionInfo(handle, 1, from, &info) == FSA_STS_SUCCESS) {
      previous = info.partition;
      from = &previous;
      if (info.state != FSA_PARTITION_STATE_FREE || info.partition.size < want.size ||
          !SameDevice(info.partition.device, want.device))
        continue;
      // For a size, the smallest free piece that holds it is kept; for size 0, the largest. For
      // example, with free pieces of 10 GB and 40 GB on the device, a request for 8 GB takes the
      // 10 GB piece and a request of 0 takes the 40 GB piece.
      if (!found || (want.size != 0 && info.partition.size < kept.partition.size) ||
          (want.size == 0 && info.partition.size > kept.partition.size)) {
        kept = info;
        found = true;
      }
    }
    // A request with no fitting piece keeps offset 0 and is refused with NO_FITTING_FREE_SPACE
    // below, but only after every request has been searched.
    if (!found) continue;
    want.offset = kept.partition.offset;
    if (want.size == 0) want.size = kept.partition.size;
  }
  for (u32 i = 0; i < count; ++i) {
    if (spaces[i].offset == 0) throw FSA_STS_NO_FITTING_FREE_SPACE;
    // For example, a size of 10,000,000 bytes becomes 9,961,472 (152 × 65,536).
    spaces[i].size -= spaces[i].size % kSizeGrain;
  }
}

// Every piece takes the smallest size among them, on 64 KiB.
void EqualSizes(std::vector<FSA_STORAGE_DEVICE_SPACE>& pieces) {
  // An empty list leaves nothing to change. For example, sizes of 3,000,000 and 2,000,000 bytes
  // both become 1,966,080 (30 × 65,536).
  u64 smallest = pieces.empty() ? 0 : pieces[0].size;
  for (const auto& p : pieces) {
    const u64 size = p.size;  // a packed record: read, not referred to
    if (size < smallest) smallest = size;
  }
  smallest -= smallest % kSizeGrain;
  for (auto& p : pieces) p.size = smallest;
}

// Creation stops at the first failing step. Containers made by earlier steps are not removed here.
void Check(FSA_STATUS status) {
  if (status != FSA_STS_SUCCESS) throw status;
}

bool HasCacheParams(const tag_FSA_CONTAINER_PARAMS* params) { return params != nullptr; }

// Each type is placed on free space first. Types that need equal pieces (mirror, stripe, RAID 5
// and the mirror sets) are then sized to the smallest piece, so the second device of a mirror can
// hold a copy of the first.
void Create(FSAAPI_CONTEXT* ctx, void* handle, const char* label, tag_FSA_CONTAINER* made, FSA_CONTAINER_TYPE type,
            u32 chunk, const tag_FSA_CONTAINER_PARAMS* params, std::vector<FSA_STORAGE_DEVICE_SPACE>& pieces) {
  const u32 count = static_cast<u32>(pieces.size());
  switch (type) {
    case kTypeMirror: {
      if (count != 2) throw FSA_STS_MIRROR_NEEDS_TWO_REQUESTS;
      GetPartitionOffsets(ctx, count, pieces.data());
      EqualSizes(pieces);
      // A mirror starts as a one-piece volume on the first piece, which is then mirrored onto the
      // second request's device.
      Check(FsaCreatePrimaryContainer(handle, made, kTypeVolume, label, 1, pieces.data(), chunk, params));
      Check(FsaCreateMirrorFromVolume(handle, made, 1, &pieces[1].device));
      return;
    }
    case kTypeStripe:
    case kTypeVolume:
      GetPartitionOffsets(ctx, count, pieces.data());
      if (type == kTypeStripe) EqualSizes(pieces);
      Check(FsaCreatePrimaryContainer(handle, made, type, label, count, pieces.data(), chunk, params));
      return;
    case kTypeRaid5:
    case kTypeRaid5Untouched:
    case kTypeRaid5Zeroed:
      // RAID 5 of any of the three kinds needs at least three pieces; a count of 2 or fewer throws
      // before any placement.
      if (count <= 2) throw FSA_STS_RAID5_NEEDS_THREE;
      GetPartitionOffsets(ctx, count, pieces.data());
      EqualSizes(pieces);
      Check(FsaCreatePrimaryContainer(handle, made, type, label, count, pieces.data(), chunk, params));
      return;
    case kTypeStripeOfMirrors:
    case kTypeVolumeOfMirrors: {
      if (count % 2 != 0) throw FSA_STS_MIRROR_SET_REQUESTS_ODD;
      GetPartitionOffsets(ctx, count, pieces.data());
      EqualSizes(pieces);
      // Pieces pair up in order. For example, with 4 pieces, pieces 0 and 2 become volumes, and
      // the finished container is mirrored onto the devices of pieces 1 and 3 in one call.
      const u32 pairs = count / 2;
      std::vector<tag_FSA_CONTAINER> volumes(pairs);
      std::vector<FSA_STORAGE_DEVICE> seconds(pairs);
      for (u32 i = 0; i < pairs; ++i) {
        // The inner volumes get no label; the label goes to the outer container alone.
        Check(FsaCreatePrimaryContainer(handle, &volumes[i], kTypeVolume, nullptr, 1, &pieces[2 * i], chunk, params));
        seconds[i] = pieces[2 * i + 1].device;
      }
      Check(FsaCreateSecondaryContainer(handle, made, type == kTypeStripeOfMirrors ? kTypeStripe : kTypeVolume, label,
                                        pairs, volumes.data(), chunk));
      if (label != nullptr) Check(CT_SetName(ctx, CT_GetInternalID(made), label));
      if (HasCacheParams(params)) Check(FsaContainerSetCacheParams(handle, made, params));
      Check(FsaCreateMirrorFromVolume(handle, made, pairs, seconds.data()));
      return;
    }
    case kTypeVolumeOfVolumes: {
      // Sizes are not equalized here, and the inner volumes get no cache parameters; only the
      // outer container does.
      GetPartitionOffsets(ctx, count, pieces.data());
      std::vector<tag_FSA_CONTAINER> volumes(count);
      for (u32 i = 0; i < count; ++i)
        Check(FsaCreatePrimaryContainer(handle, &volumes[i], kTypeVolume, nullptr, 1, &pieces[i], chunk, nullptr));
      Check(FsaCreateSecondaryContainer(handle, made, kTypeVolume, label, count, volumes.data(), chunk));
      if (HasCacheParams(params)) Check(FsaContainerSetCacheParams(handle, made, params));
      return;
    }
    default:
      throw FSA_STS_NOT_IMPLEMENTED;
  }
}

}  // namespace

FSA_STATUS FsaGetCurrentGeneration(void* handle, tag_FSA_GENERATION* generation) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (generation == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    CT_GetGenerationId(entry.Context(), generation);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The list is filled into the caller's buffer while it is read. A configuration that changed
// during the read triggers a fresh read, up to CT_CONFIGURATION_READ_TRIES times, after which
// CONFIGURATION_CHANGED is returned.
FSA_STATUS FsaGetContainerList(void* handle, tag_FSA_GENERATION* generation, u32 bufferBytes, u32* count,
                               tag_FSA_CONTAINER* list) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (generation == nullptr || count == nullptr || (list == nullptr && bufferBytes != 0)) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // A list read while the configuration changed is read again, a bounded
    // number of times.
    for (u32 attempt = 0; attempt < CT_CONFIGURATION_READ_TRIES; ++attempt) {
      tag_FSA_GENERATION g{};
      CT_GetGenerationId(ctx, &g);
      u32 found = 0;
      u64 needed = 0;
      // Numbers are bounded both by the adapter's reported count and by CT_CONTAINER_NUMBERS.
      const u32 numbers = std::min(ctx->generalInfo.containerCountSecond, CT_CONTAINER_NUMBERS);
      for (u32 n = 0; n < numbers; ++n) {
        if (!CT_CheckConflicts(ctx, n)) continue;
        needed += sizeof(tag_FSA_CONTAINER);
        // The buffer is checked entry by entry. For example, room for two entries with three
        // containers present returns BUFFER_TOO_SMALL at the third, with no retry and with count
        // and generation unwritten.
        if (needed > bufferBytes) return FSA_STS_BUFFER_TOO_SMALL;
        list[found++] = tag_FSA_CONTAINER{n, 0, 0};
      }
      // Count and generation are written only for a read the configuration did not change during.
      if (!CT_IsGenerationCurrent(ctx, &g)) continue;
      *count = found;
      *generation = g;
      return FSA_STS_SUCCESS;
    }
    return FSA_STS_CONFIGURATION_CHANGED;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaEnumPartitionsByContainer(void* handle, const tag_FSA_GENERATION* generation,
                                        const tag_FSA_CONTAINER* container, FSA_PARTITION_CALLBACK callback,
                                        void* data) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (container == nullptr || callback == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // A container found on another handle is enumerated through that handle's own public call.
    if (const u32 owner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaEnumPartitionsByContainer(FsaHandleFromNumber(owner), generation, container, callback, data);
    return Enumerate(ctx, handle, generation, container, callback, data, 0);
  } catch (FSA_STATUS status) {
    return status;
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
}

FSA_STATUS FsaCreateContainer(void* handle, tag_FSA_GENERATION* generation, const char* label,
                              tag_FSA_CONTAINER* newContainer, FSA_CONTAINER_TYPE type, u32 chunkBytes, u32 count,
                              const tag_FSA_CONTAINER_PARAMS* params, FSA_STORAGE_DEVICE_SPACE* spaces) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (generation == nullptr || newContainer == nullptr || (spaces == nullptr && count != 0))
    return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // A stale caller generation is refused before anything changes. The cache is then rebuilt so
    // that placement searches current free space.
    if (!CT_IsGenerationCurrent(ctx, generation)) return FSA_STS_CONFIGURATION_CHANGED;
    CT_InvalidateCache(ctx);
    const FSA_STATUS refreshed = CT_UpdateCache(ctx);
    if (refreshed != FSA_STS_SUCCESS) return refreshed;
    std::vector<FSA_STORAGE_DEVICE_SPACE> pieces(count);
    // Offsets given by the caller are replaced with 0, because the library places every piece
    // itself.
    for (u32 i = 0; i < count; ++i) pieces[i] = FSA_STORAGE_DEVICE_SPACE{spaces[i].device, 0, spaces[i].size};
    tag_FSA_CONTAINER made{};
    Create(ctx, handle, label, &made, type, chunkBytes, params, pieces);
    *newContainer = made;
    // After creation the caller receives the new generation, so its next checked call matches the
    // configuration it just changed.
    CT_GetGenerationId(ctx, generation);
    for (u32 i = 0; i < count; ++i) {
      // Only a successful creation reports the chosen offsets and rounded sizes back; on failure
      // the caller's spaces are left as given.
      spaces[i].offset = pieces[i].offset;
      spaces[i].size = pieces[i].size;
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
}
