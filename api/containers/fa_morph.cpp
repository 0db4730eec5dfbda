// Morph: the checks before a container is reconfigured (partition budget,
// per-disk limit, the container's condition, member count, target kind)
// and the morph request that starts the controller's reconfiguration task.
#include "api/containers/fa_morph.h"

#include <vector>

#include "api/containers/ct_wrapper_support.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_paramchk.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"

namespace {

constexpr u32 kSectorBytes = 512;
// Conditions that keep a container from being reconfigured: locked, read-only,
// a member of a higher container, a reconfiguration's hidden part, a
// pass-through set.
constexpr u64 kMorphRefusals = 0x50800010;
// Room the adapter's partition table keeps beyond the entries a morph needs.
constexpr u32 kMorphSpareEntries = 3;
// Targets that take one more partition entry than their disks.
bool TakesExtraEntry(FSA_CONTAINER_TYPE t) { return t == 15 || (t >= 17 && t <= 20); }
// Element kinds of free space.
bool FreeKind(u32 kind) { return kind == FSA_PCE_FREE || kind == FSA_PCE_NO_MBR_FREE; }

// The controller kind of a target type; 0 for none.
u32 ControllerKind(FSA_CONTAINER_TYPE target) {
  switch (target) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 1;
    case 4:
    case 8: return 4;
    case 9:
    case 10: return 9;
    case 11:
    case 12: return 13;
    case 13: return 10;
    case 15: return 12;
    default: return 0;
  }
}

bool PublicTarget(FSA_CONTAINER_TYPE t) {
  return t == 1 || t == 2 || t == 3 || t == 4 || t == 9 || t == 11 || t == 13 || t == 15;
}

// A partition of the container, itself or as a member of it.
bool OfContainer(const Partition& p, u32 number) {
  return p.container == number || (p.secondKind != 0 && p.secondContainer == number);
}

constexpr CtReplyRow kMorphRows[] = {
    {CT_MORPH_BAD_CHUNKSIZE, FSA_STS_MORPH_BAD_CHUNK},
    {CT_MORPH_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE},
    {CT_MORPH_TOO_SMALL, FSA_STS_MORPH_TOO_SMALL},
    {CT_MORPH_BAD_TYPE, FSA_STS_MORPH_BAD_TYPE},
    {CT_MORPH_CONFLICT, FSA_STS_MORPH_CONFLICT},
    {CT_MORPH_NO_MEMORY, FSA_STS_OUT_OF_MEMORY},
    {CT_MORPH_NOT_SUPPORT, FSA_STS_NOT_SUPPORTED},
    {CT_MORPH_TOO_SMALL_CONTAINER, FSA_STS_MORPH_CONTAINER_TOO_SMALL},
    {CT_MORPH_TOO_FEW_ELEMENTS, FSA_STS_MORPH_TOO_FEW_ELEMENTS}};

}  // namespace

void CT_GenerateMorphContainer(FSAAPI_CONTEXT* ctx, unsigned int containerNumber, FSA_CONTAINER_TYPE target,
                               unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                               unsigned long long partitionBytes, int expand) {
  const bool chunked = target == 2 || target == 4 || target == 9 || target == 11 || target == 13;
  if (chunked && chunkBytes != 0 && partitionBytes != 0) PCK_ValidateChunkSize(ctx, chunkBytes, partitionBytes);
  if (diskCount > CT_MORPH_MAX_DISKS) throw FSA_STATUS{FSA_STS_TOO_MANY_ELEMENTS};
  MorphRequest rq{};
  for (u32 i = 0; i < diskCount; ++i) {
    const int drive = SCSI_GetInternalID(ctx, &disks[i]);
    const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr);
    // A slice travels in one byte: a larger one would name another disk.
    if (slice < 0 || slice > 0xFF) throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
    rq.slices[i] = static_cast<u8>(slice);
  }
  rq.kind = ControllerKind(target);
  if (rq.kind == 0) throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
  // The partition size travels in 32 bits of sectors: a larger one would wrap.
  const u64 sectors = partitionBytes / kSectorBytes;
  if (sectors > 0xFFFFFFFFull) throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
  if (expand && diskCount == 0) throw FSA_STATUS{FSA_STS_CANNOT_RECONFIGURE};
  rq.container = containerNumber;
  rq.diskCount = diskCount;
  rq.chunk = chunkBytes / kSectorBytes;
  rq.partitionSize = static_cast<u32>(sectors);
  rq.mode = expand ? CT_MORPH_EXPAND : diskCount != 0 ? CT_MORPH_MOVE : CT_MORPH_IN_PLACE;
  u32 p0 = 0;
  CT_SendReceiveFIB(ctx, CT_GEN_MORPH, &p0, nullptr, nullptr, &rq, sizeof(rq), nullptr, 0, 1);
  // Only "started" starts a morph; "ok" does not.
  CtExpect(p0, CT_MORPH_STARTED, kMorphRows, FSA_STS_CANNOT_RECONFIGURE);
  CT_InvalidateCache(ctx);
}

void CT_MorphContainer(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, FSA_CONTAINER_TYPE target,
                       unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                       unsigned long long partitionBytes, int expand) {
  const u32 number = CT_GetInternalID(container);
  u32 present = 0;
  std::vector<int> drives;
  for (u32 i = 0; i < diskCount; ++i) drives.push_back(SCSI_GetInternalID(ctx, &disks[i]));
  std::vector<bool> carries(diskCount, false);
  {
    CT_CACHE_LOCK lock(ctx);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      if (e.partition.ownerSerial != container->adapterSerialNumber || FreeKind(e.kind)) continue;
      if (!OfContainer(e.partition, number)) continue;
      ++present;
      if (e.partition.startSector == 0 || !(e.partition.configFlags & CT_PART_CONFIGURED)) continue;
      for (u32 d = 0; d < diskCount; ++d)
        if (static_cast<int>(e.partition.slice) == drives[d]) carries[d] = true;
    }
  }
  const u32 needed = diskCount + (expand ? present : 0) + (TakesExtraEntry(target) ? 1 : 0);
  const u32 perDisk = CT_GetMaxNumberOfCtrPartitions(ctx);
  for (u32 d = 0; d < diskCount; ++d) {
    // A disk that keeps a piece of the container when its pieces move
    // onto it gains none; any other gains one: the piece counts.
    if (!expand && carries[d]) continue;
    if (CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &disks[d].scsi) + 1 > perDisk)
      throw FSA_STATUS{FSA_STS_TOO_MANY_PARTITIONS_ON_DISK};
  }
  CT_CheckMaxNumberOfPartitions(ctx, needed + kMorphSpareEntries);
  PCK_ThrowIfContainerIs(ctx, number, kMorphRefusals);
  if (diskCount > ctx->generalInfo.maxOfContainerParams || diskCount > CT_MORPH_MAX_DISKS) {
    UtilPrintDebugFormatted("FsaCreatePrimaryContainer: Too many partition requested\n");
    throw FSA_STATUS{FSA_STS_TOO_MANY_ELEMENTS};
  }
  if (!PublicTarget(target)) throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
  CT_GenerateMorphContainer(ctx, number, target, diskCount, disks, chunkBytes, partitionBytes, expand);
}

FSA_STATUS FsaMorphContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_TYPE target,
                             unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                             unsigned long long partitionBytes, int expand) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (container == nullptr || (diskCount != 0 && disks == nullptr)) return FSA_STS_BAD_PARAMETER;
  // A volume or mirror has no chunk.
  if (chunkBytes != 0 && (target == 3 || target == 1)) return FSA_STS_MORPH_CHUNK_NOT_ALLOWED;
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkMorphContainer();
  try {
    if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container)) {
      std::vector<FSA_STORAGE_DEVICE> mapped(disks, disks + diskCount);
      for (FSA_STORAGE_DEVICE& d : mapped) {
        const int bus = FsaMapToPartnerBus(handle, d.scsi.bus);
        if (bus < 0 || bus == 0xFF) return FSA_STS_NO_PARTNER_BUS;
        d.scsi.bus = static_cast<u8>(bus);
      }
      return FsaMorphContainer(FsaHandleFromNumber(partner), container, target, diskCount, mapped.data(), chunkBytes,
                               partitionBytes, expand);
    }
    CT_MorphContainer(ctx, container, target, diskCount, disks, chunkBytes, partitionBytes, expand);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}
