// The containers a set of disks takes with it, from the partition cache:
// the disks' partitions grouped by container, each group judged (dead or
// only degraded), lifted to the highest container built on it, merged,
// and split into the containers to delete and those only affected.
#include "api/containers/fa_lost_with_disk.h"

#include <bit>
#include <cstring>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"

namespace {

// The partition's container lost a member (bit 6 of byte 84).
constexpr u32 kLostMemberFlag = 0x40;
// Levels of the UID command: the partition's own container, the second
// level, a third level or related container.
constexpr u32 kLevelOwn = 0;
constexpr u32 kLevelSecond = 1;
constexpr u32 kLevelOther = 2;

u32 UidAt(FSAAPI_CONTEXT* ctx, const Partition& p, u32 level) {
  u32 uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &p, &uid, level) != FSA_STS_SUCCESS) uid = 0;
  return uid;
}

tag_FSA_CONTAINER Related(FSAAPI_CONTEXT* ctx, u32 number, u32 serial) {
  tag_FSA_CONTAINER id{number, 0, serial};
  CTGetUid(ctx, number, &id.uid);
  return id;
}

// Adds a partition to the entry of its container (a new one at the end).
// A member counts once among the lost, whether the dead-member mask names
// it, it lies on a given disk, or both: the entry's lost mask holds the
// members counted by their position.
void AddToFindList(FSAAPI_CONTEXT* ctx, std::vector<FIND_CT_TO_DELETE_STRUCT>& list, size_t room,
                   const FSA_PARTITION_CACHE_ELEMENT& element) {
  const Partition& p = element.partition;
  const u32 own = p.memberPosition < 32 ? (1u << p.memberPosition) : 0;
  FIND_CT_TO_DELETE_STRUCT* entry = nullptr;
  for (FIND_CT_TO_DELETE_STRUCT& e : list)
    if (e.id.number == p.container && e.id.adapterSerialNumber == p.ownerSerial) entry = &e;
  if (entry == nullptr) {
    // The work list holds 32 entries per disk.
    if (list.size() >= room) throw FSA_STATUS{FSA_STS_DISK_COUNT_MISMATCH};
    list.emplace_back();
    entry = &list.back();
    std::memset(entry, 0, sizeof(*entry));
    entry->lostMask = p.deadMask;
    entry->lostMembers = static_cast<u32>(std::popcount(p.deadMask));
    if ((p.deadMask & ~own) != 0) entry->othersMarked = 1;
    // The flag says a member was lost; it adds one only when the mask names
    // none: a member the mask names is counted there.
    if ((p.flags & kLostMemberFlag) && p.deadMask == 0 && p.containerKind == CT_KIND_RAID5) {
      entry->lostMembers++;
      entry->othersMarked = 1;
    }
  }
  entry->survives = p.configFlags & CT_PART_CONFIGURED;
  entry->id = tag_FSA_CONTAINER{p.container, UidAt(ctx, p, kLevelOwn), p.ownerSerial};
  // The partition goes with the disk; a member already lost is not lost again.
  if (own == 0 || (entry->lostMask & own) == 0) entry->lostMembers++;
  entry->lostMask |= own;
  entry->kind = p.containerKind;
  if (p.secondKind != 0) {
    entry->second = tag_FSA_CONTAINER{p.secondContainer, UidAt(ctx, p, kLevelSecond), p.ownerSerial};
    entry->secondPresent = 1;
  }
  if (p.reconfig79 != p.reconfig91) {
    entry->third = tag_FSA_CONTAINER{p.reconfig79, UidAt(ctx, p, kLevelOther), p.ownerSerial};
    entry->thirdPresent = 1;
  }
  if (p.related54 != p.related55) {
    entry->related1 = Related(ctx, p.related55, p.ownerSerial);
    entry->related1Present = 1;
    entry->related2 = Related(ctx, p.related54, p.ownerSerial);
    entry->related2Present = 1;
    const u32 base = p.secondKind != 0 ? p.secondContainer : p.container;
    entry->keepFirstRelated = base == p.paired59 ? 1 : 0;
  }
}

bool Dies(const FIND_CT_TO_DELETE_STRUCT& e) {
  switch (e.kind) {
    case CT_KIND_VOLUME:
    case CT_KIND_STRIPE:
    case CT_KIND_PASS_THROUGH: return true;
    case CT_KIND_MIRROR: return e.lostMembers > 1;
    case CT_KIND_RAID5: return e.lostMembers >= 2;
    default: return false;
  }
}

// The identity of the highest container built on the entry's.
void CheckForHigherUpContainers(FIND_CT_TO_DELETE_STRUCT& e) {
  const u32 serial = e.id.adapterSerialNumber;
  if (e.secondPresent) e.id = e.second;
  if (e.thirdPresent) e.id = e.third;
  if (e.related1Present || e.related2Present) e.id = e.keepFirstRelated ? e.related1 : e.related2;
  e.id.adapterSerialNumber = serial;
}

// Appends an identity when the list has room; false when it had none.
bool Append(tag_FSA_CONTAINER* list, u32* count, u32 bytes, const tag_FSA_CONTAINER& id) {
  if (list == nullptr || (*count + 1) * sizeof(tag_FSA_CONTAINER) > bytes) return false;
  list[(*count)++] = id;
  return true;
}

}  // namespace

void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* disks, u32 diskCount,
                                     tag_FSA_CONTAINER* deleteList, u32* deleteCount, u32 deleteListBytes,
                                     tag_FSA_CONTAINER* affectedList, u32* affectedCount, u32 affectedListBytes) {
  *deleteCount = 0;
  *affectedCount = 0;
  if (deleteList != nullptr) std::memset(deleteList, 0, deleteListBytes);
  if (affectedList != nullptr) std::memset(affectedList, 0, affectedListBytes);
  if (diskCount == 0 || disks == nullptr) return;
  std::vector<int> drives;
  for (u32 d = 0; d < diskCount; ++d) drives.push_back(SCSI_GetInternalID(ctx, &disks[d]));
  const size_t room = size_t{FSA_FIND_ENTRIES_PER_DISK} * diskCount;
  std::vector<FIND_CT_TO_DELETE_STRUCT> list;
  list.reserve(room);
  {
    // The search often follows a change: the cache is read afresh.
    CT_CACHE_LOCK lock(ctx, CT_CACHE_AFRESH);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      if (CT_IsFreeSpace(&e) || !LOCAL_ATTACHED(&e)) continue;
      if (e.partition.ownerSerial != disks[0].scsi.adapterSerialNumber) continue;
      bool onGiven = false;
      for (int drive : drives) onGiven = onGiven || CT_IsOnDrive(&e, static_cast<u32>(drive));
      if (!onGiven || CT_IsConflictingPartition(ctx, &e)) continue;
      AddToFindList(ctx, list, room, e);
    }
  }
  for (FIND_CT_TO_DELETE_STRUCT& e : list)
    if (Dies(e)) e.survives = 0;
  for (FIND_CT_TO_DELETE_STRUCT& e : list) CheckForHigherUpContainers(e);
  for (size_t i = 0; i < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (list[j].done || list[i].id.number != list[j].id.number ||
          list[i].id.adapterSerialNumber != list[j].id.adapterSerialNumber)
        continue;
      list[j].done = 1;
      if (!list[j].survives) list[i].survives = 0;
    }
  bool full = false;
  for (FIND_CT_TO_DELETE_STRUCT& e : list) {
    if (e.done || e.survives) continue;
    full = !Append(deleteList, deleteCount, deleteListBytes, e.id) || full;
    e.done = 1;
  }
  for (FIND_CT_TO_DELETE_STRUCT& e : list) {
    if (e.done) continue;
    full = !Append(affectedList, affectedCount, affectedListBytes, e.id) || full;
  }
  if (full) throw FSA_STATUS{FSA_STS_DISK_COUNT_MISMATCH};
}

FSA_STATUS FsaFindContainersToDeleteByDisk(void* handle, FSA_STORAGE_DEVICE* disks, unsigned int diskCount,
                                           tag_FSA_CONTAINER* deleteList, unsigned int* deleteCount,
                                           unsigned int deleteListBytes, tag_FSA_CONTAINER* affectedList,
                                           unsigned int* affectedCount, unsigned int affectedListBytes) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (deleteCount == nullptr || affectedCount == nullptr || (diskCount != 0 && disks == nullptr))
    return FSA_STS_BAD_PARAMETER;
  try {
    CT_FindContainersToDeleteByDisk(entry.Context(), disks, diskCount, deleteList, deleteCount, deleteListBytes,
                                    affectedList, affectedCount, affectedListBytes);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaFindMaxNumberOfPartitionsPerDisk(void* handle, unsigned int* limit) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (limit == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    *limit = CT_GetMaxNumberOfCtrPartitions(entry.Context());
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaFindNumberOfCtrPartitionsonDisk(void* handle, const FSA_SCSI_DEVICE* device, unsigned int* count) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (device == nullptr || count == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    *count = CT_GetNumberOfPartitionsAlreadyOnDevice(entry.Context(), device);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}
