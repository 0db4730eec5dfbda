// FsaSnapshot: the size of a snapshot's backing store, its creation (the
// backing container moved to a hidden number, then the snapshot made by the
// host's snapshot layer), its description and its removal (the backing
// container back at its own number).
#include "api/containers/fa_snapshot.h"

#include <algorithm>
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ct_create.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_nvram.h"
#include "api/fa_change_report.h"
#include "api/fa_container_id.h"
#include "api/fa_host_device.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"
#include "port/faux_ctrprep.h"

namespace {

constexpr u32 kSectorShift = 9;
// A compact snapshot's store: 0x5000 sectors whatever the source.
constexpr u32 kCompactBackingSectors = 0x5000;
// The chunk rule: the smallest chunk doubles from 16 sectors at each of
// these source sizes (sectors).
constexpr u32 kSmallestChunk = 16;
constexpr u64 kChunkSteps[] = {0x800000, 0x2000000, 0x10000000};
// Feature bit of the general information: the controller makes snapshots.
constexpr u32 kFeatureSnapshots = 0x1;

constexpr u64 kHostDiskRefusals =
    PCK_CTR_DYNAMIC_DISK | PCK_CTR_DYNAMIC_FILE_SYSTEMS | PCK_CTR_DYNAMIC_SPANNING | PCK_CTR_FT_DISK;
constexpr u64 kCreateRefusals =
    PCK_CTR_LOCKED | PCK_CTR_SNAPSHOT | PCK_CTR_BEYOND_FILE_SYSTEM | PCK_CTR_TASK_RUNNING | PCK_CTR_READ_ONLY;
// The removal mode a snapshot uses for its backing container.
constexpr int kRemovalRenumber = 0;
constexpr int kRemovalPermanent = 1;

// Creating and removing need one of the open modes 1, 3, 4, 5 and 6.
bool ChangingMode(u32 mode) {
  return mode == FSA_ACC_READ_WRITE || mode == FSA_ACC_LL_READ_WRITE || mode == FSA_ACC_SNAPSHOT ||
         mode == FSA_ACC_LL_SNAPSHOT || mode == FSA_ACC_UTILITY;
}

// The host's removal record of the backing container while a snapshot is
// made or removed. Whatever is still pending when the operation fails is
// completed with the failure flag, which keeps the host's disk as it was.
class BackingRemoval {
 public:
  explicit BackingRemoval(FSAAPI_CONTEXT* ctx) : ctx_(ctx) {}
  ~BackingRemoval() {
    if (pending_) FsaCtrRemovalComplete(ctx_, container_, 1, record_);
  }
  BackingRemoval(const BackingRemoval&) = delete;
  BackingRemoval& operator=(const BackingRemoval&) = delete;

  FSA_STATUS Prepare(u32 container, int mode, int forced) {
    FAOS_CTR_REMOVE_BASE* record = nullptr;
    const FSA_STATUS status = FsaPrepareCtrForRemoval(ctx_, static_cast<int>(container), mode, forced, &record);
    if (status == FSA_STS_SUCCESS) {
      pending_ = record != nullptr;
      container_ = static_cast<int>(container);
      record_ = record;
    }
    return status;
  }
  // Completes the record; the status of the completion is thrown unless 1.
  void Complete(int failed) {
    if (!pending_) return;
    pending_ = false;
    const FSA_STATUS status = FsaCtrRemovalComplete(ctx_, container_, failed, record_);
    if (status != FSA_STS_SUCCESS) throw status;
  }

 private:
  FSAAPI_CONTEXT* ctx_;
  bool pending_ = false;
  int container_ = 0;
  FAOS_CTR_REMOVE_BASE* record_ = nullptr;
};

// What makes a snapshot again over its store when its removal cannot be
// completed: the source's own number (the store's partitions name it), the
// chunk and the mode.
struct Remaking {
  bool known = false;
  u32 source = 0;
  u32 chunk = 0;
  u32 compact = 0;
};

Remaking RemakingOf(FSAAPI_CONTEXT* ctx, u32 snapshot, u32 store, u32 chunk) {
  Remaking r;
  Partition p{};
  if (CT_GetPartitionForContainer(ctx, store, 0, &p, FSA_RETURN_IT) != FSA_STS_SUCCESS ||
      (p.related54 == 0 && p.related55 == 0))
    return r;
  FsaSnapshotInfo info{};
  try {
    CT_GetSnapshotInfo(ctx, snapshot, &info);
  } catch (FSA_STATUS) {
    return r;  // its mode unknown, the snapshot is not made again
  }
  r.known = true;
  r.source = p.related54;
  r.chunk = chunk;
  r.compact = info.mode != 0 ? 1 : 0;
  return r;
}

u64 ContainerSectors(FSAAPI_CONTEXT* ctx, u32 number) { return CT_GetContainerSize(ctx, number) >> kSectorShift; }

FSA_STATUS Size(FSAAPI_CONTEXT* ctx, u32 source, FSA_SNAPSHOT_INFO* info, u32 chunk) {
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  const u64 sectors = ContainerSectors(ctx, source);
  const u32 smallest = SnapshotSmallestChunk(sectors);
  const u32 g = chunk >> kSectorShift;
  if (g == 0) return FSA_STS_BAD_CHUNK_SIZE;
  FSA_SNAPSHOT_NEEDS size{};
  size.compactBytes = u64{kCompactBackingSectors} << kSectorShift;
  size.fullBytes = SnapshotBackingNeeded(sectors, g) << kSectorShift;
  size.smallestChunkBytes = smallest << kSectorShift;
  std::memcpy(info, &size, sizeof(size));
  return FSA_STS_SUCCESS;
}

FSA_STATUS Information(FSAAPI_CONTEXT* ctx, u32 number, FSA_SNAPSHOT_INFO* info) {
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  PCK_ThrowIfContainerIs(ctx, number, PCK_CTR_NOT_SNAPSHOT);
  FsaSnapshotInfo reply{};
  CT_GetSnapshotInfo(ctx, number, &reply);
  if (reply.alive == 0) return FSA_STS_SNAPSHOT_NOT_VALID;
  FSA_SNAPSHOT_INFO out{};
  out.compact = reply.mode;
  // A store of no capacity has nothing of it used.
  const u64 used = reply.capacity != 0 ? u64{reply.used} * 1000 / reply.capacity : 0;
  out.usedThousandths = static_cast<u32>(std::min<u64>(used, 0xFFFFFFFFu));
  out.totalIos = reply.ios[0] + reply.ios[1] + reply.ios[2];
  out.copyIos = reply.copyIos;
  out.compactIos = reply.compactIos[0] + reply.compactIos[1];
  std::memcpy(out.counters, reply.counters, sizeof(out.counters));
  *info = out;
  return FSA_STS_SUCCESS;
}

FSA_STATUS Create(FSAAPI_CONTEXT* ctx, void* handle, FSA_SNAPSHOT_OPERATION operation,
                  const tag_FSA_CONTAINER* container, const tag_FSA_CONTAINER* backing, FSA_SNAPSHOT_INFO* info,
                  u32 chunk) {
  if (!ChangingMode(ctx->accessMode)) return FSA_STS_NEEDS_READ_WRITE;
  const bool compact = operation == FSA_SNAPSHOT_CREATE_COMPACT || operation == FSA_SNAPSHOT_CREATE_COMPACT_SAFE;
  const bool safe = operation == FSA_SNAPSHOT_CREATE_SAFE || operation == FSA_SNAPSHOT_CREATE_COMPACT_SAFE;
  if (!(ctx->generalInfo.featureBits & kFeatureSnapshots)) return FSA_STS_SNAPSHOTS_NOT_OFFERED;
  if (backing == nullptr) return FSA_STS_BAD_PARAMETER;
  const u32 source = CT_GetInternalID(container);
  const u32 store = CT_GetInternalID(backing);
  PCK_ThrowIfContainerIs(ctx, source, kHostDiskRefusals);
  PCK_ThrowIfContainerIs(ctx, store, kHostDiskRefusals);
  if (container->adapterSerialNumber != backing->adapterSerialNumber) return FSA_STS_SNAPSHOT_DISK_SETS_DIFFER;
  FSA_DISK_SET_INFO sourceSet{}, backingSet{};
  CT_GetCtrDiskSetInfo(ctx, static_cast<int>(source), &sourceSet);
  CT_GetCtrDiskSetInfo(ctx, static_cast<int>(store), &backingSet);
  if (sourceSet.diskSetNumber != backingSet.diskSetNumber || sourceSet.creatorId != backingSet.creatorId)
    return FSA_STS_SNAPSHOT_DISK_SETS_DIFFER;
  PCK_ThrowIfContainerIs(ctx, source, kCreateRefusals);
  PCK_ThrowIfContainerIs(ctx, store, kCreateRefusals);
  FSA_NVRAM_INFO nvram{};
  if (FsaNvram(handle, FSA_NVRAM_STATE, &nvram) != FSA_STS_SUCCESS || nvram.battery != FSA_BATTERY_NORMAL)
    return FSA_STS_SNAPSHOT_BATTERY;
  const u64 sectors = ContainerSectors(ctx, source);
  const u32 g = chunk >> kSectorShift;
  if (g < SnapshotSmallestChunk(sectors)) return FSA_STS_SNAPSHOT_BAD_CHUNK;
  const u64 backingSectors = ContainerSectors(ctx, store);
  if (backingSectors < (compact ? u64{kCompactBackingSectors} : SnapshotBackingNeeded(sectors, g)))
    return FSA_STS_BACKING_TOO_SMALL;
  const int localOnly = CTR_BUS_SHARED(ctx, container) ? 0 : 1;
  FreeHiddenNumber(ctx, localOnly);

  FAOS_COW_INFO cow{};
  cow.compact = compact ? 1 : 0;
  cow.chunkSectors = g;
  cow.safeMode = safe ? 1 : 0;
  cow.diskSignature = fant_GetDiskSignature(ctx, store);
  cow.driveLetter = static_cast<u8>(fant_GetDriveLetter(ctx, store));
  BackingRemoval removal(ctx);
  const FSA_STATUS prepared = removal.Prepare(store, kRemovalRenumber, 0);
  if (prepared != FSA_STS_SUCCESS) return prepared;
  const u32 hidden = FreeHiddenNumber(ctx, localOnly);
  cow.hiddenNumber = hidden;
  bool moved = false;
  try {
    CT_MoveContainer(ctx, store, hidden);
    moved = true;
    FA_NoteChange(ctx, FSA_CHG_CONTAINER_MOVED, store, hidden);
    if (PCK_HasNoHostDriver(ctx)) {
      CT_MakeSnapshot(ctx, source, store, hidden, g, compact ? 1 : 0, 0);
    } else {
      if (IsTopMostOsW2K(ctx)) removal.Complete(0);
      faos_TakeContainerSnapshot(ctx, FA_SNAPSHOT, &cow, static_cast<int>(source), static_cast<int>(store));
    }
  } catch (FSA_STATUS) {
    // The backing container goes back to its own number; when the
    // controller refuses that too, the record says where it is and why.
    if (moved) {
      try {
        CT_MoveContainer(ctx, hidden, store);
        FA_ForgetChange(ctx, FSA_CHG_CONTAINER_MOVED, store, hidden);
      } catch (FSA_STATUS refused) {
        FA_NoteChange(ctx, FSA_CHG_CONTAINER_NOT_MOVED_BACK, store, refused);
      }
    }
    throw;
  }
  // The snapshot took the backing container's number: the host keeps its disk.
  removal.Complete(1);
  if (info != nullptr) {
    cttype record{};
    CT_GetContainer(ctx, source, &record, nullptr);
    tag_FSA_CONTAINER made[2];
    CT_GetStandardID(ctx, &made[0], record.related[0]);
    CT_GetStandardID(ctx, &made[1], record.related[1]);
    std::memcpy(info, made, sizeof(made));
  }
  return FSA_STS_SUCCESS;
}

// After a removal failed past the snapshot's removal: the pair is put back
// (the store at its hidden number again, the snapshot made once more over
// it). A snapshot that cannot be made again leaves the backing container
// under its own number, where the host and the administrator know it; the
// record says what stays removed, where the container is, and why the
// put-back was refused.
void PutPairBack(FSAAPI_CONTEXT* ctx, u32 number, u32 store, u32 backing, bool moved, const Remaking& remaking) {
  bool atStore = !moved;
  FSA_STATUS notMade = FSA_STS_SUCCESS;
  if (moved) {
    try {
      CT_MoveContainer(ctx, backing, store);
      atStore = true;
    } catch (FSA_STATUS refused) {
      notMade = refused;
    }
  }
  if (atStore && remaking.known) {
    try {
      CT_MakeSnapshot(ctx, remaking.source, backing, store, remaking.chunk, remaking.compact, 0);
      FA_ForgetChange(ctx, FSA_CHG_SNAPSHOT_REMOVED, number);
      return;
    } catch (FSA_STATUS refused) {
      notMade = refused;
    }
  }
  if (atStore) {
    try {
      CT_MoveContainer(ctx, store, backing);
      FA_NoteChange(ctx, FSA_CHG_CONTAINER_MOVED, store, backing);
    } catch (FSA_STATUS) {
      FA_NoteChange(ctx, FSA_CHG_CONTAINER_NOT_MOVED, store, backing);
    }
  }
  FA_NoteChange(ctx, FSA_CHG_SNAPSHOT_NOT_MADE, number, notMade);
}

FSA_STATUS Remove(FSAAPI_CONTEXT* ctx, FSA_SNAPSHOT_OPERATION operation, u32 number) {
  if (!ChangingMode(ctx->accessMode)) return FSA_STS_NEEDS_READ_WRITE;
  PCK_ThrowIfContainerIs(ctx, number, PCK_CTR_NOT_SNAPSHOT);
  const bool unconditional = operation == FSA_SNAPSHOT_REMOVE_UNCONDITIONAL;
  if (!unconditional) PCK_ThrowIfContainerIs(ctx, number, PCK_CTR_TASK_RUNNING);
  cttype record{};
  if (!CT_GetContainer(ctx, number, &record, nullptr)) throw FSA_STATUS{FSA_STS_NO_SUCH_CONTAINER};
  // 135 the source's data, 136 the backing store, 137 the snapshot, 138
  // the backing container's own number.
  const u32 data = record.related[0], store = record.related[1], snapshot = record.related[2],
            backing = record.related[3];
  PCK_ThrowIfContainerIs(ctx, data, PCK_CTR_LOCKED);
  PCK_ThrowIfContainerIs(ctx, store, PCK_CTR_LOCKED);
  BackingRemoval removal(ctx);
  FSA_STATUS prepared = removal.Prepare(backing, kRemovalPermanent, 0);
  if (prepared != FSA_STS_SUCCESS && unconditional) prepared = removal.Prepare(backing, kRemovalRenumber, 1);
  // A dead snapshot goes even when the host cannot let its disk go.
  if (prepared != FSA_STS_SUCCESS && !(unconditional && record.snapshotDead != 0)) throw prepared;
  const Remaking remaking = RemakingOf(ctx, snapshot, store, record.chunk);
  CT_RemoveSnapshot(ctx, snapshot);
  FA_NoteChange(ctx, FSA_CHG_SNAPSHOT_REMOVED, number);
  bool moved = false;
  try {
    CT_MoveContainer(ctx, store, backing);
    moved = true;
    CT_ClearFileSystem(ctx, backing, 1);
  } catch (FSA_STATUS) {
    PutPairBack(ctx, number, store, backing, moved, remaking);
    throw;
  }
  // The backing container is back under the number the host knows.
  removal.Complete(1);
  return FSA_STS_SUCCESS;
}

}  // namespace

u32 SnapshotSmallestChunk(u64 sectors) {
  u32 chunk = kSmallestChunk;
  for (u64 step : kChunkSteps)
    if (sectors > step) chunk *= 2;
  return chunk;
}

// In 64 bits: a source near 2^32 sectors does not wrap.
u64 SnapshotBackingNeeded(u64 sectors, u32 chunk) {
  if (chunk == 0) return ~u64{0};
  const u64 bitmapSectors = (((sectors / chunk + 7) >> 3) + 511) >> 9;
  return bitmapSectors + 8 + sectors;
}

FSA_STATUS FsaSnapshot(void* handle, FSA_SNAPSHOT_OPERATION operation, const tag_FSA_CONTAINER* container,
                       const tag_FSA_CONTAINER* backing, FSA_SNAPSHOT_INFO* info, u32 chunk) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  // What a creation or removal changed before it failed is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  try {
    if (container != nullptr) {
      if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
        return FsaSnapshot(FsaHandleFromNumber(partner), operation, container, backing, info, chunk);
    }
    if (ctx->connectionKind == FSA_CONN_REMOTE) {
      tag_FSA_CONTAINER noContainer{}, noBacking{};
      FSA_SNAPSHOT_INFO noInfo{};
      return NetworkSnapshot(ctx, operation, container ? container : &noContainer, backing ? backing : &noBacking,
                             info ? info : &noInfo, chunk);
    }
    if (container == nullptr) return FSA_STS_BAD_PARAMETER;
    const u32 number = CT_GetInternalID(container);
    switch (operation) {
      case FSA_SNAPSHOT_CREATE:
      case FSA_SNAPSHOT_CREATE_COMPACT:
      case FSA_SNAPSHOT_CREATE_SAFE:
      case FSA_SNAPSHOT_CREATE_COMPACT_SAFE:
        return Create(ctx, handle, operation, container, backing, info, chunk);
      case FSA_SNAPSHOT_REMOVE:
      case FSA_SNAPSHOT_REMOVE_UNCONDITIONAL:
        return Remove(ctx, operation, number);
      case FSA_SNAPSHOT_SIZE:
        return Size(ctx, number, info, chunk);
      case FSA_SNAPSHOT_INFORMATION:
        return Information(ctx, number, info);
      default:
        return FSA_STS_BAD_OPERATION;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
}
