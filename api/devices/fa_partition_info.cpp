// The partition description query: one partition of the adapter (a piece of
// a drive: container member, free space or foreign data), or a walk through
// all of them, from the partition cache. The walk's position lives in the
// cache holder.
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_container_id.h"
#include "api/fa_internal.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_platform_stubs.h"

namespace {

using Element = FSA_PARTITION_CACHE_ELEMENT;

constexpr u32 kPartitionFlagged = 0x1000;           // configuration word flags of states 3 and 5
constexpr u32 kPartitionNotConfigured = 0x40000000;

bool SamePartition(const FSA_PARTITION& a, const FSA_PARTITION& b) {
  return a.device.scsi.bus == b.device.scsi.bus && a.device.scsi.target == b.device.scsi.target &&
         a.device.scsi.lun == b.device.scsi.lun && a.offset == b.offset && a.size == b.size;
}

// Elements a walk does not report: references to member containers, and
// pieces of drives not attached here.
bool SteppedOver(const Element& e) {
  if (e.kind == FSA_PCE_REFERENCE && e.partition.containerKind != CT_KIND_PASS_THROUGH) return true;
  return !LOCAL_ATTACHED(&e);
}

u32 StateOf(const Element& e) {
  const Partition& p = e.partition;
  if (CT_IsFreeSpace(&e)) return FSA_PARTITION_STATE_FREE;
  if (e.kind == FSA_PCE_ON_DISK) return FSA_PARTITION_STATE_ON_DISK_ONLY;
  if (p.configFlags & kPartitionFlagged) return FSA_PARTITION_STATE_FLAGGED;
  if (((p.deadMask >> (p.memberPosition & 31)) & 1) || e.kind == FSA_PCE_NO_MBR_RECORD) return FSA_PARTITION_STATE_DEAD;
  if (p.configFlags & kPartitionNotConfigured) return FSA_PARTITION_STATE_NOT_CONFIGURED;
  return (p.configFlags & CT_PART_CONFIGURED) ? FSA_PARTITION_STATE_CONFIGURED : FSA_PARTITION_STATE_UNCONFIGURED;
}

void Describe(FSAAPI_CONTEXT* ctx, const Element& e, FSA_PARTITION_INFO* info) {
  const Partition& p = e.partition;
  std::memset(info, 0, sizeof(*info));
  SCSI_GetStandardID(ctx, &info->partition.device, static_cast<int>(p.slice));
  info->partition.offset = u64{p.startSector} * 512;
  info->partition.size = u64{p.sectorCount} * 512;
  info->state = StateOf(e);
  info->containerType = CT_GetFsaCtrType(p.containerKind);
  switch (info->state) {
    case FSA_PARTITION_STATE_CONFIGURED:
    case FSA_PARTITION_STATE_UNCONFIGURED:
    case FSA_PARTITION_STATE_FLAGGED:
    case FSA_PARTITION_STATE_DEAD:
    case FSA_PARTITION_STATE_ON_DISK_ONLY:
      CT_GetStandardID(ctx, &info->container, p.container);
      if (e.diskSet.sharing == FSA_DS_SHARED)
        info->container.adapterSerialNumber = FsaGetSerialFromDSOwner(e.diskSet.ownerId);
      break;
    default:
      info->container.number = FSA_NO_CONTAINER;
      break;
  }
  info->multilevelType = CT_GetFsaCtrType(p.secondKind);
  // Only a partition of a member container names a multilevel container
  // (number 0 is a container like any other).
  if (info->state == FSA_PARTITION_STATE_CONFIGURED && p.secondKind != 0) {
    CT_GetStandardID(ctx, &info->multilevelContainer, p.secondContainer);
  } else {
    info->multilevelContainer.number = FSA_NO_CONTAINER;
  }
  info->readOnly = p.readOnly != 0 ? 1 : 0;
  info->notFirstMember = p.memberPosition != 0 ? 1 : 0;
}

// Where a given partition is in the cache: the element itself (the one
// after it with `next`); when no element is the same, the first of its
// drive at or after its offset (after it with `next`). -1 when none.
int Find(FSAAPI_CONTEXT* ctx, const CT_CACHE_LOCK& lock, const FSA_PARTITION& given, int next) {
  const u32 drive = static_cast<u32>(SCSI_GetInternalID(ctx, &given.device));
  const u32 count = lock.Count();
  for (u32 i = 0; i < count; ++i) {
    const Partition& p = lock.Elements()[i].partition;
    if (p.slice == drive && u64{p.startSector} * 512 == given.offset && u64{p.sectorCount} * 512 == given.size)
      return static_cast<int>(i) + (next ? 1 : 0);
  }
  for (u32 i = 0; i < count; ++i) {
    const Partition& p = lock.Elements()[i].partition;
    const u64 offset = u64{p.startSector} * 512;
    if (p.slice == drive && (next ? offset > given.offset : offset >= given.offset)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

FSA_STATUS FsaGetFsaPartitionInfo(void* handle, int next, const FSA_PARTITION* partition, FSA_PARTITION_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    if (ctx->connectionKind != FSA_CONN_LOCAL) return NetworkGetFsaPartitionInfo(ctx, next, partition, info);
    if (partition == nullptr && next == 0) return FSA_STS_BAD_PARAMETER;
    // The caller may pass one record as both: the partition is read first.
    FSA_PARTITION given{};
    if (partition != nullptr) given = *partition;
    if (partition == nullptr) CT_InvalidateCache(ctx);
    CT_CACHE_LOCK lock(ctx);
    FSA_PARTITION_CACHE* cache = lock.Holder();
    const int count = static_cast<int>(lock.Count());
    int position;
    if (partition == nullptr) {
      if (count == 0) return FSA_STS_NO_MORE_PARTITIONS;
      position = 0;
    } else if (next && cache->lastIndex >= 0 && cache->lastIndex < count && SamePartition(given, cache->lastReturned)) {
      position = cache->lastIndex + 1;
    } else {
      position = Find(ctx, lock, given, next);
      if (position < 0) return FSA_STS_NO_MORE_PARTITIONS;
    }
    while (position < count && SteppedOver(lock.Elements()[position])) ++position;
    if (position >= count) {
      if (position > count) {
        UtilPrintDebugFormatted("FsaGetFsaPartitionInfo: Internal Error:\n");
        UtilPrintDebugFormatted("FsaGetFsaPartitionInfo: pFC->pPrtnCache->lastIndex = %d, pFC->pPrtnCache->listCount = %d\n",
                                position, count);
      }
      return FSA_STS_NO_MORE_PARTITIONS;
    }
    Describe(ctx, lock.Elements()[position], info);
    cache->lastIndex = position;
    cache->lastReturned = info->partition;
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}
