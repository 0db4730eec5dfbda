// Parameter checks on drives, chunk sizes, pieces of free space, running
// tasks, the containers on a drive and callers' buffers.
#include "api/fa_paramchk.h"

#include <cstring>
#include <memory>
#include <new>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_lost_with_disk.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_change_report.h"
#include "api/fa_paramchk_ctr.h"
#include "port/faux_status.h"

namespace {

constexpr u64 kSectorBytes = 512;
constexpr u64 kSpaceAlignment = 65536;
constexpr u32 kTaskListEntries = 50;
constexpr u32 kRemovalListBytes = 384;  // 32 container identities
// A search that keeps naming containers after they were deleted would never
// end: each pass must delete one, and there are no more passes than the
// containers first found, and that again.
constexpr u32 kRemovalPassesPerContainer = 2;
// What keeps a container that dies with a disk from being deleted.
constexpr u64 kRemovalRefusals = PCK_CTR_IN_USE | PCK_CTR_LOCKED | PCK_CTR_TASK_RUNNING;

bool SameDrive(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

// Whether byte `at` lies in [start, start + length).
bool Within(u64 at, u64 start, u64 length) { return at >= start && at - start < length; }

}  // namespace

u32 PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask, FSA_THROW_MODE mode) {
  if ((mask & PCK_SCSI_TASK_RUNNING) &&
      AIF_GetTaskListForScsi(ctx, static_cast<u32>(driveHandle), nullptr) > 0) {
    if (mode == FSA_THROW_IT) throw FSA_STATUS{FSA_STS_DEVICE_TASK_RUNNING};
    return 1;
  }
  return 0;
}

void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask) {
  PCK_ScsiDeviceIs(ctx, driveHandle, mask, FSA_THROW_IT);
}

u32 PCK_ValidateChunkSize(FSAAPI_CONTEXT* ctx, u32 chunk, u64 size) {
  const FSA_GENERAL_INFO& g = ctx->generalInfo;
  // A zero step or chunk from either side is no criterion a chunk can meet.
  if (chunk < g.minChunkSize || chunk > g.maxChunkSize || chunk == 0 || g.chunkSizeStep == 0 ||
      chunk % g.chunkSizeStep != 0) {
    UtilPrintDebugFormatted("PCK_ValidateChunkSize: Chunk size did not match genInfo criteria, chunkSize = %d\n",
                            chunk);
    throw FSA_STATUS{FSA_STS_BAD_CHUNK_SIZE};
  }
  if (size % chunk != 0) {
    UtilPrintDebugFormatted("PCK_ValidateChunkSize: Chunk size not multiple of size, sizeInBlocks=%d, chunk_size=%d\n",
                            static_cast<u32>(size), chunk);
    throw FSA_STATUS{FSA_STS_BAD_CHUNK_SIZE};
  }
  return 0;
}

void PCK_ValidateFreeSpace(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE_SPACE* spaces, u32 count, int skipMinimum) {
  if (spaces == nullptr && count != 0) throw FSA_STATUS{FSA_STS_BAD_PARAMETER};
  CT_InvalidateCache(ctx);
  const FSA_STATUS updated = CT_UpdateCache(ctx);
  if (updated != FSA_STS_SUCCESS) throw updated;

  const u32 limit = CT_GetMaxNumberOfCtrPartitions(ctx);
  for (u32 i = 0; i < count; ++i) {
    u64 onDevice = 0;
    for (u32 j = i; j < count; ++j) onDevice += SameDrive(spaces[i].device, spaces[j].device);
    onDevice += CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &spaces[i].device.scsi);
    if (onDevice > limit) throw FSA_STATUS{FSA_STS_TOO_MANY_PARTITIONS_ON_DISK};
  }

  CT_CACHE_LOCK lock(ctx);
  u64 total = 0;
  for (u32 i = 0; i < count; ++i) {
    const FSA_STORAGE_DEVICE_SPACE& piece = spaces[i];
    if (piece.offset % kSpaceAlignment != 0 || piece.size % kSpaceAlignment != 0)
      throw FSA_STATUS{FSA_STS_SPACE_NOT_ALIGNED};
    total += piece.size;
    const u32 drive = static_cast<u32>(SCSI_GetInternalID(ctx, &piece.device));
    bool found = false;
    for (u32 k = 0; k < lock.Count() && !found; ++k) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[k];
      // A reference element lies on no disk: its drive word names a
      // container.
      if (e.kind == FSA_PCE_REFERENCE || e.partition.slice != drive) continue;
      const u64 start = u64{e.partition.startSector} * kSectorBytes;
      const u64 length = u64{e.partition.sectorCount} * kSectorBytes;
      if (!Within(piece.offset, start, length)) continue;
      if (e.kind != FSA_PCE_FREE) throw FSA_STATUS{FSA_STS_SPACE_IN_USE};
      found = piece.size <= length - (piece.offset - start);
    }
    if (!found) throw FSA_STATUS{FSA_STS_SPACE_NOT_FOUND};
    for (u32 j = i + 1; j < count; ++j) {
      const FSA_STORAGE_DEVICE_SPACE& other = spaces[j];
      if (static_cast<u32>(SCSI_GetInternalID(ctx, &other.device)) != drive) continue;
      if (Within(piece.offset, other.offset, other.size) || Within(other.offset, piece.offset, piece.size))
        throw FSA_STATUS{FSA_STS_SPACES_OVERLAP};
    }
  }
  if (!skipMinimum && total < u64{ctx->generalInfo.containerParam5Bytes}) throw FSA_STATUS{FSA_STS_SPACE_TOO_SMALL};
}

FSA_STATUS PCK_ValidateNoFSTaskIsRunning(FSAAPI_CONTEXT* ctx) {
  FSA_TASK_DESCRIPTOR list[kTaskListEntries];
  u32 count = 0;
  const FSA_STATUS status =
      FsaGetTaskList(FsaHandleFromNumber(ctx->handle), nullptr, nullptr, list, &count, sizeof(list));
  if (status != FSA_STS_SUCCESS && status != FSA_STS_BUFFER_TOO_SMALL) throw status;
  return status;
}

void PCK_ThrowIfAnyRefusesRemoval(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* containers, u32 count) {
  // One container that refuses its delete (open on the host, locked, busy
  // with a task) refuses them all before any goes.
  for (u32 i = 0; i < count; ++i) {
    int examined = 0;
    const FSA_STATUS refusal = PCK_ContainerIsRet(ctx, containers[i].number, kRemovalRefusals, &examined);
    if (!examined || refusal == FSA_STS_SUCCESS) continue;
    FA_NoteRefusedContainer(ctx, containers[i].number);
    throw refusal == FSA_STS_CONTAINER_IN_USE ? FSA_STATUS{FSA_STS_UX_DISK_OPEN} : refusal;
  }
}

namespace {

// The containers that die with a drive, and those that only lose a member.
struct DoomedLists {
  static constexpr u32 kRoom = kRemovalListBytes / sizeof(tag_FSA_CONTAINER);
  tag_FSA_CONTAINER doomed[kRoom];
  tag_FSA_CONTAINER affected[kRoom];
  u32 doomedCount = 0;
  u32 affectedCount = 0;

  u32 Listed() const { return doomedCount < kRoom ? doomedCount : kRoom; }
  void Find(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* device) {
    doomedCount = affectedCount = 0;
    CT_FindContainersToDeleteByDisk(ctx, device, 1, doomed, &doomedCount, kRemovalListBytes, affected,
                                    &affectedCount, kRemovalListBytes);
  }
};

// Finds the drive's containers that die with it and checks them: 137 when
// they may not go, or the refusal of one that would refuse its delete.
std::unique_ptr<DoomedLists> CheckedDoomed(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval,
                                           FSA_STORAGE_DEVICE* device) {
  std::unique_ptr<DoomedLists> lists(new (std::nothrow) DoomedLists);
  if (!lists) throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  SCSI_GetStandardID(ctx, device, driveHandle);
  lists->Find(ctx, device);
  if (lists->doomedCount != 0 && !allowRemoval) throw FSA_STATUS{FSA_STS_DEVICE_HAS_CONTAINERS};
  PCK_ThrowIfAnyRefusesRemoval(ctx, lists->doomed, lists->Listed());
  return lists;
}

}  // namespace

void PCK_CheckActiveCtrsRemovable(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval) {
  FSA_STORAGE_DEVICE device;
  CheckedDoomed(ctx, driveHandle, allowRemoval, &device);
}

FSA_STATUS PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval, int forced) {
  FSA_STORAGE_DEVICE device;
  std::unique_ptr<DoomedLists> lists = CheckedDoomed(ctx, driveHandle, allowRemoval, &device);
  const u32 passes = kRemovalPassesPerContainer * lists->Listed() + 1;
  for (u32 pass = 0; lists->doomedCount != 0; ++pass) {
    // A controller that keeps listing what it deleted is refused, not
    // asked for ever.
    if (pass >= passes) throw FSA_STATUS{FSA_STS_DEVICE_HAS_CONTAINERS};
    const FSA_STATUS deleted = FsaContainer(FsaHandleFromNumber(ctx->handle), &lists->doomed[0],
                                            forced ? FSA_CO_FORCED_DELETE : FSA_CO_DELETE_NO_FS_TEST, nullptr);
    if (deleted != FSA_STS_SUCCESS) {
      // The delete names what refused it when it knows; else the container.
      if (FA_ChangeReport(ctx).refusedKind == FSA_REFUSED_NONE)
        FA_NoteRefusedContainer(ctx, lists->doomed[0].number);
      throw deleted;
    }
    lists->Find(ctx, &device);
  }
  CT_InvalidateCache(ctx);
  return CT_UpdateCache(ctx);
}

u32 PCK_ValidateReadonlyBuffer(const void* buffer, u32 size, FSA_THROW_MODE mode) {
  if (buffer == nullptr && size != 0) {
    FSA_THROW(mode, FSA_STS_BUFFER_NOT_READABLE);
    return 0;
  }
  volatile u8 sink = 0;
  const u8* bytes = static_cast<const u8*>(buffer);
  for (u32 i = 0; i < size; ++i) sink = static_cast<u8>(sink ^ bytes[i]);
  (void)sink;
  return 1;
}

u32 PCK_ValidateAndZeroBuffer(void* buffer, u32 size, FSA_THROW_MODE mode) {
  if (buffer == nullptr && size != 0) {
    FSA_THROW(mode, FSA_STS_BUFFER_NOT_WRITABLE);
    return 0;
  }
  if (size != 0) std::memset(buffer, 0, size);
  return 1;
}
