// The container condition check: the conditions of a mask tested in their
// fixed order, first the host's view of the container and its tasks, then
// the controller's record of it, its member partitions and member
// containers.
#include "api/fa_paramchk_ctr.h"

#include <cstring>
#include <memory>
#include <new>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ctrcontent_nt.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_container_id.h"

namespace {

// The conditions a snapshot passes on to the first and second container it
// is made of.
constexpr u64 kSnapshotFirstMask = 0x43240;
// Each snapshot mask is ANDed with the caller's mask, so a related container is tested only for
// conditions the caller also asked of the snapshot.
constexpr u64 kSnapshotSecondMask = 0x40040;
// Snapshot relations are followed this deep: a record that names itself, or
// two that name each other, would otherwise never end.
constexpr int kMaxSnapshotDepth = 2;
// Room for 29 task descriptors on the stack; TasksOn reads no further even when the listing
// reports more.
constexpr u32 kTaskListRoom = 29;
constexpr u32 kMemberSlots = 128;  // member words of a container record
// The host's partition listing: a count, then 48-byte records whose word 11
// is the file system (2 NTFS). Only a host of type 1 reports it.
constexpr u32 kNtListingHost = 1;
// One 8192-byte buffer holds the listing, so at most (8192 - 4) / 48 = 170 records are examined,
// however large the count word is.
constexpr u32 kNtListingBytes = 8192;
constexpr u32 kNtRecordBytes = 48;
constexpr u32 kNtRecordFileSystemWord = 11;
constexpr u32 kNtfs = 2;

bool PlainPartition(const Partition& p) { return p.startSector != 0 || p.containerKind == CT_KIND_PASS_THROUGH; }
bool Snapshot(u32 kind) { return kind == CT_KIND_SNAPSHOT_RW || kind == CT_KIND_SNAPSHOT_RO; }
// Caps the record's count at 128, so a larger memberCount never indexes past the members array.
u32 MemberCount(const cttype& c) { return c.memberCount < kMemberSlots ? c.memberCount : kMemberSlots; }

// The tasks on a container; with `clearOnly` only clear tasks count.
bool TasksOn(FSAAPI_CONTEXT* ctx, u32 container, bool clearOnly) {
  FSA_TASK_DESCRIPTOR list[kTaskListRoom];
  const u32 n = AIF_GetTaskListForContainer(ctx, container, list);
  // Without clearOnly any listed task counts, including one beyond the 29 slots.
  if (!clearOnly) return n > 0;
  for (u32 i = 0; i < n && i < kTaskListRoom; ++i)
    if (list[i].function == FSA_TASK_CTR_CLEAR) return true;
  return false;
}

// What the checks learn of a container, each part read when a condition
// first needs it.
struct Examination {
  FSAAPI_CONTEXT* ctx;
  u32 container;
  // Filled by CT_GetContainer in Check; the record conditions run only after that read.
  cttype record{};
  u32 kind = 0;
  bool haveUsage = false;
  u32 usage = 0;
  // After the member walk: the effective kind and the partition read last.
  u32 effectiveKind = 0;
  // Read by the member conditions: the plain partition the walk read last or, for a multilevel
  // container, the first nonzero member of the effective member container.
  Partition last{};

  // The usage is fetched at most once per examination, although IN_USE, HOST_FILE_SYSTEM and
  // NETWARE may each ask for it.
  u32 Usage() {
    if (!haveUsage) usage = CT_GetContainerUsage(ctx, container);
    haveUsage = true;
    return usage;
  }
  // Turns the number into the identity the host calls take; it is rebuilt on every call.
  tag_FSA_CONTAINER Identity() const {
    tag_FSA_CONTAINER id;
    CT_GetStandardID(ctx, &id, container);
    return id;
  }
};

// A condition the record of the container decides (or the host's use of it).
struct RecordCondition {
  // holds runs only when the caller's mask has this bit, so a lazy read such as Usage happens only
  // when it is asked for.
  u64 bit;
  bool (*holds)(Examination&);
  FSA_STATUS status;
};
// Order matters: FirstHolding returns the status of the first row whose bit is set and whose test
// holds, so with EXISTS in the mask any recorded container stops at that row.
const RecordCondition kRecordConditions[] = {
    {PCK_CTR_EXISTS, [](Examination&) { return true; }, FSA_STS_CONTAINER_EXISTS},
    {PCK_CTR_MEMBERS_FULL,
     [](Examination& e) {
       return e.record.memberCount == static_cast<u32>(e.ctx->generalInfo.smallestContainerParamA);
     },
     FSA_STS_CONTAINER_MEMBERS_FULL},
    {PCK_CTR_READ_ONLY,
     [](Examination& e) { return (e.record.flags & CT_CTR_READ_ONLY) != 0 || e.kind == CT_KIND_SNAPSHOT_RO; },
     FSA_STS_CONTAINER_READ_ONLY},
    {PCK_CTR_NOT_READ_ONLY, [](Examination& e) { return (e.record.flags & CT_CTR_READ_ONLY) == 0; },
     FSA_STS_CONTAINER_NOT_READ_ONLY},
    {PCK_CTR_RECONFIG_HIDDEN, [](Examination& e) { return (e.record.flags & CT_CTR_HIDDEN_RECONFIG) != 0; },
     FSA_STS_RECONFIGURING_CONTAINER},
    {PCK_CTR_NOT_VOLUME, [](Examination& e) { return e.kind != CT_KIND_VOLUME; }, FSA_STS_NOT_A_VOLUME},
    {PCK_CTR_NOT_SNAPSHOT, [](Examination& e) { return !Snapshot(e.kind); }, FSA_STS_NOT_A_SNAPSHOT},
    {PCK_CTR_SNAPSHOT, [](Examination& e) { return Snapshot(e.kind); }, FSA_STS_SNAPSHOT_CONTAINER},
    {PCK_CTR_RAID5, [](Examination& e) { return e.kind == CT_KIND_RAID5; }, FSA_STS_RAID5_CONTAINER},
    {PCK_CTR_PASS_THROUGH, [](Examination& e) { return e.kind == CT_KIND_PASS_THROUGH; },
     FSA_STS_PASS_THROUGH_CONTAINER},
    {PCK_CTR_LOCKED, [](Examination& e) { return (e.record.flags & CT_CTR_LOCKED) != 0; },
     FSA_STS_CONTAINER_LOCKED},
    {PCK_CTR_IN_USE, [](Examination& e) { return e.Usage() == FSA_CU_UX_OPEN; }, FSA_STS_CONTAINER_IN_USE},
};

// A condition the effective kind and the member partition read last decide.
const RecordCondition kMemberConditions[] = {
    {PCK_CTR_BROKEN_MIRROR_SECONDARY,
     [](Examination& e) {
       // True only when this container is itself the otherHalf named by the last partition of a
       // merging or broken mirror.
       return e.effectiveKind == CT_KIND_MIRROR &&
              (e.last.mirrorState == CT_MIRROR_MERGING || e.last.mirrorState == CT_MIRROR_BROKEN) &&
              e.last.otherHalf == e.container;
     },
     FSA_STS_BROKEN_MIRROR_SECONDARY},
    {PCK_CTR_NOT_MIRROR, [](Examination& e) { return e.effectiveKind != CT_KIND_MIRROR; }, FSA_STS_NOT_A_MIRROR},
    {PCK_CTR_NOT_REDUNDANT,
     [](Examination& e) { return e.effectiveKind != CT_KIND_MIRROR && e.effectiveKind != CT_KIND_RAID5; },
     FSA_STS_NOT_REDUNDANT},
    {PCK_CTR_IN_SNAPSHOT, [](Examination& e) { return e.last.related54 != 0 || e.last.related55 != 0; },
     FSA_STS_IN_SNAPSHOT},
    {PCK_CTR_SHARED_DISK_SET,
     [](Examination& e) {
       FSA_DISK_SET_INFO info;
       CT_GetCtrDiskSetInfo(e.ctx, static_cast<int>(e.container), &info);
       // Asked afresh on every call; a disk set counts only when it is shared and its number is
       // nonzero.
       return info.sharing == FSA_DS_SHARED && info.diskSetNumber != 0;
     },
     FSA_STS_DISK_SET_DETACHED},
};

// Takes the table by reference, so N is deduced and the loop covers every row.
template <size_t N>
FSA_STATUS FirstHolding(const RecordCondition (&rows)[N], Examination& e, u64 mask) {
  for (const RecordCondition& row : rows)
    if ((mask & row.bit) && row.holds(e)) return row.status;
  return FSA_STS_SUCCESS;
}

// Whether the host's partition listing of the container names NTFS.
FSA_STATUS NtfsOnContainer(Examination& e, bool* ntfs) {
  *ntfs = false;
  // Value-initialized, so bytes the host leaves unwritten read as zero; a failed allocation is
  // returned like any other status of Check, not thrown.
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[kNtListingBytes]());
  if (!buffer) return FSA_STS_OUT_OF_MEMORY;
  const tag_FSA_CONTAINER id = e.Identity();
  const FSA_STATUS status = FsaNTGetByContainer(FsaHandleFromNumber(e.ctx->handle), &id, kNtListingBytes,
                                                reinterpret_cast<FSA_NT_PARTITION_INFO*>(buffer.get()));
  if (status != FSA_STS_SUCCESS) return status;
  u32 count;
  std::memcpy(&count, buffer.get(), sizeof(count));
  const u32 room = (kNtListingBytes - sizeof(count)) / kNtRecordBytes;
  // Example: a count of 3 examines records at bytes 4, 52 and 100, each with its file-system word
  // 44 bytes further in.
  for (u32 i = 0; i < count && i < room; ++i) {
    u32 fileSystem;
    std::memcpy(&fileSystem, buffer.get() + sizeof(count) + i * kNtRecordBytes + 4 * kNtRecordFileSystemWord,
                sizeof(fileSystem));
    *ntfs = *ntfs || fileSystem == kNtfs;
  }
  return FSA_STS_SUCCESS;
}

// Steps 3 to 11: the host's view of the container and its tasks, before
// its record is read.
FSA_STATUS HostConditions(Examination& e, u64 mask) {
  void* handle = FsaHandleFromNumber(e.ctx->handle);
  if (mask & PCK_CTR_FT_DISK) {
    const tag_FSA_CONTAINER id = e.Identity();
    int faultTolerant = 0;
    const FSA_STATUS status = FsaNTCheckFTDiskOnContainer(handle, &id, &faultTolerant);
    // A failing host query becomes the check's status, ahead of every later condition.
    if (status != FSA_STS_SUCCESS) return status;
    if (faultTolerant) return FSA_STS_FT_DISK_CONTAINER;
  }
  constexpr u64 kDynamicBits =
      PCK_CTR_DYNAMIC_DISK | PCK_CTR_DYNAMIC_PARTITIONS | PCK_CTR_DYNAMIC_FILE_SYSTEMS | PCK_CTR_DYNAMIC_SPANNING;
  if (mask & kDynamicBits) {
    const tag_FSA_CONTAINER id = e.Identity();
    u32 partitions = 0, spanning = 0, fileSystems = 0;
    int dynamic = 0;
    // One host query answers all four dynamic conditions; they are tested in the order below, so
    // DYNAMIC_DISK wins when several are asked and hold.
    const FSA_STATUS status =
        FsaNTCheckDynamicDiskOnContainer(handle, &id, &partitions, &dynamic, &spanning, &fileSystems);
    if (status != FSA_STS_SUCCESS) return status;
    if ((mask & PCK_CTR_DYNAMIC_DISK) && dynamic) return FSA_STS_DYNAMIC_DISK;
    if ((mask & PCK_CTR_DYNAMIC_PARTITIONS) && dynamic && partitions != 0) return FSA_STS_DYNAMIC_DISK_PARTITIONS;
    if ((mask & PCK_CTR_DYNAMIC_FILE_SYSTEMS) && dynamic && fileSystems > 1) return FSA_STS_DYNAMIC_DISK_FILE_SYSTEMS;
    // Spanning needs no dynamic flag, unlike the other three.
    if ((mask & PCK_CTR_DYNAMIC_SPANNING) && spanning > 1) return FSA_STS_DYNAMIC_DISK_SPANNING;
  }
  // Only a host of type 1 is asked; on any other host NTFS never holds.
  if ((mask & PCK_CTR_NTFS) && e.ctx->generalInfo.hostOSType == kNtListingHost) {
    bool ntfs = false;
    const FSA_STATUS status = NtfsOnContainer(e, &ntfs);
    if (status != FSA_STS_SUCCESS) return status;
    if (ntfs) return FSA_STS_NTFS_CONTAINER;
  }
  if (mask & (PCK_CTR_TASK_RUNNING | PCK_CTR_CLEAR_TASK_RUNNING)) {
    // With both task bits set any task counts and the running status is returned;
    // CLEAR_TASK_RUNNING alone counts only clear tasks.
    const bool any = (mask & PCK_CTR_TASK_RUNNING) != 0;
    if (TasksOn(e.ctx, e.container, !any)) return any ? FSA_STS_CONTAINER_TASK_RUNNING : FSA_STS_CLEAR_TASK_RUNNING;
  }
  if (mask & PCK_CTR_HOST_FILE_SYSTEM) {
    switch (e.Usage()) {
      // An open container counts here as a host file system too, so it is refused under this bit
      // as well as under IN_USE.
      case FSA_CU_NTFS: case FSA_CU_FAT: case FSA_CU_HPFS: case FSA_CU_NETWARE: case FSA_CU_UX_OPEN:
        return FSA_STS_CONTAINER_HAS_FILE_SYSTEM;
      default:
        break;
    }
  }
  if ((mask & PCK_CTR_NETWARE) && e.Usage() == FSA_CU_NETWARE) return FSA_STS_NETWARE_CONTAINER;
  return FSA_STS_SUCCESS;
}

// examined tells the caller whether a status describes an examined container: it is cleared when
// the container lies beyond the file-system range, has no record, or its effective member has no
// member entries.
FSA_STATUS Check(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined, int depth) {
  *examined = 1;
  // Out of range leaves examined at 1.
  if (container > ctx->generalInfo.highestContainerNumber) return FSA_STS_CONTAINER_OUT_OF_RANGE;
  if ((mask & PCK_CTR_BEYOND_FILE_SYSTEM) && container >= ctx->generalInfo.containerCountSecond) {
    *examined = 0;
    return FSA_STS_CONTAINER_BEYOND_FILE_SYSTEM;
  }
  // Host conditions run before the record is read, so they can refuse a number that has no record.
  Examination e{ctx, container};
  FSA_STATUS status = HostConditions(e, mask);
  if (status != FSA_STS_SUCCESS) return status;

  if (!CT_GetContainer(ctx, container, &e.record, &e.kind)) {
    *examined = 0;
    return FSA_STS_NO_SUCH_CONTAINER;
  }
  status = FirstHolding(kRecordConditions, e, mask);
  if (status != FSA_STS_SUCCESS) return status;

  if (Snapshot(e.kind)) {
    if (mask & PCK_CTR_MULTILEVEL) return FSA_STS_MULTILEVEL_CONTAINER;
    // Depth 0 is the caller's container, so related containers are followed at most two levels
    // down; deeper ones pass.
    if (depth >= kMaxSnapshotDepth) return FSA_STS_SUCCESS;
    // When related[2] names this container the first two entries are taken in order, else swapped:
    // container 5 with related {7, 9, 5} checks 7 then 9, with {7, 9, 4} checks 9 then 7.
    const bool ordered = e.record.related[2] == container;
    const u32 first = ordered ? e.record.related[0] : e.record.related[1];
    const u32 second = ordered ? e.record.related[1] : e.record.related[0];
    // examined ends as the last recursive Check that ran set it.
    status = Check(ctx, first, mask & kSnapshotFirstMask, examined, depth + 1);
    if (status == FSA_STS_SUCCESS) status = Check(ctx, second, mask & kSnapshotSecondMask, examined, depth + 1);
    return status;
  }
  // A reconfiguring container passes the member conditions unchecked.
  if (e.kind == CT_KIND_RECONFIGURING) return FSA_STS_SUCCESS;

  // The members: plain partitions, or containers (a multilevel container).
  bool multilevel = false, deadSeen = false, haveEffective = false;
  cttype effective{};
  for (u32 i = 0; i < MemberCount(e.record); ++i) {
    if (e.record.members[i] == 0) continue;
    Partition p{};
    CT_GetPartitionInMemory(ctx, e.record.members[i], &p);
    if (PlainPartition(p)) {
      // Once a member container has been seen, a later plain partition makes the record read as no
      // container.
      if (multilevel) return FSA_STS_NO_SUCH_CONTAINER;
      e.last = p;
      deadSeen = deadSeen || p.deadMask != 0;
      // Without NO_DEAD_PARTITION the walk stops at the first plain partition; with it every plain
      // partition is visited and last ends as the final one.
      if (!(mask & PCK_CTR_NO_DEAD_PARTITION)) break;
      continue;
    }
    multilevel = true;
    cttype member{};
    u32 memberKind = 0;
    // A member without a record is skipped, but it has already made this container multilevel.
    if (!CT_GetContainer(ctx, p.slice, &member, &memberKind)) continue;
    if ((mask & PCK_CTR_TASK_RUNNING) && TasksOn(ctx, p.slice, false)) return FSA_STS_CONTAINER_TASK_RUNNING;
    // The first member container sets the effective kind; a later one replaces it only while the
    // current kind is mirror or RAID5, so a mirror followed by a member of another kind ends with
    // that kind.
    if (!haveEffective || e.effectiveKind == CT_KIND_MIRROR || e.effectiveKind == CT_KIND_RAID5) {
      effective = member;
      e.effectiveKind = memberKind;
      haveEffective = true;
    }
  }
  if (multilevel && (mask & PCK_CTR_MULTILEVEL)) return FSA_STS_MULTILEVEL_CONTAINER;
  if (!multilevel && (mask & PCK_CTR_NOT_MULTILEVEL)) return FSA_STS_MULTILEVEL_ONLY;
  if ((mask & PCK_CTR_NO_DEAD_PARTITION) && !deadSeen) return FSA_STS_NO_DEAD_PARTITIONS;
  // A partition says it is used by a higher-level container in its 16-bit
  // membership word; the bytes after it belong to other fields.
  if (!multilevel && (mask & PCK_CTR_MULTILEVEL_MEMBER) && e.last.secondInForce != 0)
    return FSA_STS_MULTILEVEL_MEMBER;
  if (multilevel) {
    u32 entry = 0;
    // Stops at the first nonzero member entry of the effective member container.
    for (u32 i = 0; i < MemberCount(effective) && entry == 0; ++i) entry = effective.members[i];
    if (entry == 0) {
      *examined = 0;
      return FSA_STS_NO_MEMBER_PARTITIONS;
    }
    CT_GetPartitionInMemory(ctx, entry, &e.last);
  } else {
    // A container of plain partitions is its own effective kind.
    e.effectiveKind = e.kind;
  }
  return FirstHolding(kMemberConditions, e, mask);
}

}  // namespace

FSA_STATUS PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined) {
  return Check(ctx, container, mask, examined, 0);
}

u32 PCK_ContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, FSA_THROW_MODE mode) {
  int examined = 1;
  // Check sets examined first thing, so its starting value is never the one returned.
  const FSA_STATUS status = PCK_ContainerIsRet(ctx, container, mask, &examined);
  if (status == FSA_STS_SUCCESS) return 0;
  if (mode == FSA_THROW_IT) throw status;
  // In return mode 1 reports a condition of an examined container and 0 one where no container was
  // examined; success is always 0.
  return examined ? 1 : 0;
}

void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask) {
  // Throws the first holding condition's status; success returns without throwing.
  PCK_ContainerIs(ctx, container, mask, FSA_THROW_IT);
}
