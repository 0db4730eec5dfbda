// The container description query: one container, or the containers of the
// adapter and of the adapters clustered with it in enumeration order, from
// the controller's container record and the records of its members; a
// container known only from cached partitions through the phantom build.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/containers/fa_phantom.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_container_id.h"
#include "api/fa_internal.h"
#include "api/fa_paramchk_ctr.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"
#include "port/faux_ctrprep.h"

// The public wrapper of ExtendedType, defined after the anonymous namespace.
u32 GetExtendedType(FSAAPI_CONTEXT* ctx, u32 container, u32 controllerType, const cttype* record);

namespace {

// Containers from this number on have no host device of their own.
constexpr u32 kHostDeviceContainers = 24;
// Snapshots name the containers they are made of; a chain of them is
// followed this deep for the extended type.
constexpr int kMaxExtendedDepth = 2;
// Member slots a container record holds. A larger memberCount is cut to this.
constexpr u32 kMemberSlots = 128;
// Also returned by MemberContainersType when the member types differ.
constexpr u32 kNoSlot = 0xFFFFFFFF;
constexpr u32 kNetworkFailure = 462;    // another adapter's network failure counts as the end
constexpr u32 kRaid5LostMember = 0x40;  // partition flag (byte 84): a RAID-5 lost a member

tag_FSA_CONTAINER NoContainer() { return tag_FSA_CONTAINER{FSA_NO_CONTAINER, 0, 0}; }

// Example: a record claiming 200 members is read as having 128.
u32 MemberCount(const cttype& c) { return std::min(c.memberCount, kMemberSlots); }

// The partition of a member slot; false for an empty slot.
bool SlotPartition(FSAAPI_CONTEXT* ctx, const cttype& c, u32 slot, Partition* out) {
  // A zero member number marks an empty slot.
  if (slot >= kMemberSlots || c.members[slot] == 0) return false;
  CT_GetPartitionInMemory(ctx, c.members[slot], out);
  return true;
}

// A partition starting at sector 0 that is not pass-through is a whole member container. Anything
// else is a slice of a device.
bool IsWholeContainer(const Partition& p) { return p.startSector == 0 && p.containerKind != CT_KIND_PASS_THROUGH; }

// The controller type of every member container, all alike; 0 when member
// 0 is no container, 0xFFFFFFFF when they differ or one cannot be read.
u32 MemberContainersType(FSAAPI_CONTEXT* ctx, const cttype& c) {
  Partition p{};
  cttype member{};
  u32 kind = 0;
  // Slot 0 decides whether the members are containers at all. If it is empty, not whole or
  // unreadable, the result is 0, and the caller falls back to the plain type.
  if (!SlotPartition(ctx, c, 0, &p) || p.startSector != 0 || !CT_GetContainer(ctx, p.slice, &member, &kind)) return 0;
  u32 common = 0;
  bool first = true;
  for (u32 i = 0; i < MemberCount(c); ++i) {
    if (!SlotPartition(ctx, c, i, &p)) continue;
    // Empty slots are skipped, but a device slice or an unreadable container among the rest gives
    // kNoSlot. Example: member types 2, 2, 3 give kNoSlot, while 2, 2, 2 give 2.
    if (!IsWholeContainer(p) || !CT_GetContainer(ctx, p.slice, &member, &kind)) return kNoSlot;
    if (first) common = kind;
    if (kind != common) return kNoSlot;
    first = false;
  }
  return common;
}

u32 ExtendedType(FSAAPI_CONTEXT* ctx, u32 container, u32 t, const cttype& c, int depth) {
  struct Row {
    u32 memberType;
    u32 extended;
  };
  static const Row kVolumeOf[] = {{1, 20}, {2, 15}, {3, 17}, {4, 19}, {13, 18}};
  static const Row kStripeOf[] = {{2, 13}, {3, 14}, {4, 26}};
  // A member type of 0 keeps the plain type. A common member type missing from the rows, kNoSlot
  // included, gives unknown.
  auto byMembers = [&](const auto& rows, u32 plain) -> u32 {
    const u32 members = MemberContainersType(ctx, c);
    if (members == 0) return plain;
    for (const Row& r : rows)
      if (r.memberType == members) return r.extended;
    return FSA_CT_UNKNOWN;
  };
  switch (t) {
    case CT_KIND_VOLUME: return byMembers(kVolumeOf, FSA_CT_VOLUME);
    case CT_KIND_MIRROR: return FSA_CT_MIRROR;
    case CT_KIND_STRIPE: return byMembers(kStripeOf, FSA_CT_STRIPE);
    case CT_KIND_RAID5: return FSA_CT_RAID5;
    case CT_KIND_SNAPSHOT_RW:
    case CT_KIND_SNAPSHOT_RO: {
      // A read-write snapshot follows the container in its word 0, a read-only one the container
      // in its word 1.
      const u32 named = c.related[t == CT_KIND_SNAPSHOT_RW ? 0 : 1];
      cttype other{};
      u32 kind = 0;
      // depth counts the snapshots followed. Two snapshots over a volume give the volume's
      // extended type, and a third snapshot in the chain gives unknown.
      if (depth >= kMaxExtendedDepth) return FSA_CT_UNKNOWN;
      // If the container behind the snapshot can't be read, the plain snapshot type is kept.
      if (!CT_GetContainer(ctx, named, &other, &kind)) return FSA_CT_SNAPSHOT;
      return ExtendedType(ctx, named, kind, other, depth + 1);
    }
    case CT_KIND_RECONFIGURING: return FSA_CT_RECONFIGURING;
    case CT_KIND_PASS_THROUGH: return FSA_CT_LEGACY;
    case 9: return 9;
    case 10: return 13;
    case 11: return 14;
    case 12: return 15;
    case 13: return 11;
    default: return FSA_CT_UNKNOWN;
  }
  (void)container;
}

// The containing container named by a member container's partition as one
// of a snapshot pair (bytes 54/55 with 58/59); only while such a relation
// is in force, so that container 0 is never taken for its own container.
void ContainingFromPair(FSA_CONTAINER_INFO* info, FSAAPI_CONTEXT* ctx, u32 container, const Partition& p) {
  if (p.related54 == 0 && p.related55 == 0) return;
  // When the container matches both pair numbers, the 59 pairing wins.
  if (container == p.paired59) CT_GetStandardID(ctx, &info->containing, p.related55);
  else if (container == p.paired58) CT_GetStandardID(ctx, &info->containing, p.related54);
}

// Which half of a mirror whose halves are apart the container is: half 0
// when it is the first number, 1 when the second, the other number as the
// other half; false when it is neither.
bool MirrorHalf(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_INFO* info, u32 container, u32 first, u32 second) {
  if (container != first && container != second) return false;
  info->mirrorHalf = container == first ? 0 : 1;
  CT_GetStandardID(ctx, &info->otherHalf, container == first ? second : first);
  return true;
}

void HostFields(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_INFO* info, u32 container) {
  // The drive letter is kept in one byte.
  info->driveLetter = static_cast<u8>(fant_GetDriveLetter(ctx, container));
  info->hostDiskNumber = fant_GetDiskNumber(ctx, container);
}

void SetRelated(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_INFO* info, u32 role, u32 number) {
  CT_GetStandardID(ctx, &info->related[FsaRelatedSlot(role)], number);
}

void NameOf(FSAAPI_CONTEXT* ctx, u32 container, FSA_CONTAINER_INFO* info) {
  try {
    // A name that can't be read does not fail the description; it is left empty.
    CT_GetName(ctx, container, info->name);
  } catch (FSA_STATUS) {
    info->name[0] = 0;
    info->name[1] = 0;
  }
}

void CheckRoom(u32 size, u32 members) {
  // The minimum size holds one member record, and each further member adds one member size.
  // Example: 3 members need MIN + 2 × MEMBER, while 0 or 1 member need just MIN. The sum is worked
  // in 64 bits so a large count cannot wrap.
  const u64 need = u64{FSA_CONTAINER_INFO_MIN_SIZE} + u64{FSA_CONTAINER_INFO_MEMBER_SIZE} * (members ? members - 1 : 0);
  if (size < need) throw FSA_STS_BUFFER_TOO_SMALL;
}

// The description of a container the controller knows, or false when it is
// not reported (the second half of a normal mirror, a mirror without a
// state, a container the controller does not confirm).
bool DescribeKnown(FSAAPI_CONTEXT* ctx, u32 n, const cttype& c, u32 type, FSA_CONTAINER_INFO* info, u32 size) {
  // The caller's whole room is zeroed, so any field no case sets comes back as zero.
  std::memset(info, 0, size);
  CT_GetStandardID(ctx, &info->container, n);
  for (tag_FSA_CONTAINER& r : info->related) r = NoContainer();
  info->otherHalf = NoContainer();
  info->containing = NoContainer();
  info->snapshotPartner = NoContainer();
  info->usage = FSA_CU_NOT_AVAILABLE;
  info->readOnly = (c.flags & CT_CTR_READ_ONLY) ? 1 : 0;
  info->locked = (c.flags & CT_CTR_LOCKED) ? 1 : 0;
  info->flagBit7 = (c.flags & CT_CTR_HIDDEN_RECONFIG) ? 1 : 0;
  // Sectors are 512 bytes: 2048 sectors give 1,048,576 bytes.
  info->size = c.sizeSectors * 512;
  const u32 count = MemberCount(c);
  u32 described = count;  // member records this description holds
  u32 t = type;
  Partition p{};

  switch (t) {
    case CT_KIND_VOLUME:
      // A one-member volume whose partition carries the one-member-mirror flag is reported as a
      // mirror.
      if (count == 1 && SlotPartition(ctx, c, 0, &p) && (p.flags & CT_PART_ONE_MEMBER_MIRROR)) {
        t = CT_KIND_MIRROR;
        info->baseType = FSA_CT_MIRROR;
        info->mirrorState = FSA_MIRROR_ONE_MEMBER;
        described = 2;  // the missing half is described too
      } else {
        info->baseType = FSA_CT_VOLUME;
      }
      break;
    case CT_KIND_MIRROR: {
      info->baseType = FSA_CT_MIRROR;
      // The state comes from slot 0's partition, or from slot 1's when slot 0 is empty. With
      // neither, the mirror has no state and is not reported.
      const bool have = SlotPartition(ctx, c, 0, &p) || SlotPartition(ctx, c, 1, &p);
      info->mirrorState = have ? CT_MirrorStateFromPartition(p.mirrorState) : FSA_MIRROR_NONE;
      // A broken or merging mirror whose partition doesn't start at sector 0 has separate halves.
      // A container that is neither half loses its state and is not reported.
      if ((info->mirrorState == FSA_MIRROR_BROKEN || info->mirrorState == FSA_MIRROR_MERGING) && p.startSector != 0 &&
          !MirrorHalf(ctx, info, n, p.container, p.otherHalf))
        info->mirrorState = FSA_MIRROR_NONE;
      if (info->mirrorState == FSA_MIRROR_NONE) return false;
      break;
    }
    case CT_KIND_STRIPE:
      info->baseType = FSA_CT_STRIPE;
      info->chunkSize = c.chunk * 512;
      break;
    case CT_KIND_RAID5:
      info->baseType = FSA_CT_RAID5;
      // Set to 1 only when slot 0 holds a partition without the lost-member flag.
      info->raid5 = SlotPartition(ctx, c, 0, &p) && !(p.flags & kRaid5LostMember) ? 1 : 0;
      info->chunkSize = c.chunk * 512;
      break;
    case CT_KIND_SNAPSHOT_RW:
    case CT_KIND_SNAPSHOT_RO: {
      const bool snapshot = t == CT_KIND_SNAPSHOT_RO;
      info->baseType = snapshot ? FSA_CT_SNAPSHOT : FSA_CT_SNAPSHOTTED;
      tag_FSA_CONTAINER member;
      // A snapshot names its member in word 1 and its partner in word 2. The snapshotted container
      // uses words 0 and 3.
      CT_GetStandardID(ctx, &member, c.related[snapshot ? 1 : 0]);
      FsaSetMemberContainer(info, 0, member);
      CT_GetStandardID(ctx, &info->snapshotPartner, c.related[snapshot ? 2 : 3]);
      info->chunkSize = c.chunk * 512;
      info->usage = CT_GetContainerUsage(ctx, n);
      if (snapshot && c.snapshotDead) info->usage = FSA_CU_SNAPSHOT_DEAD;
      described = 1;
      break;
    }
    case CT_KIND_RECONFIGURING: {
      info->baseType = FSA_CT_RECONFIGURING;
      info->extendedType = ExtendedType(ctx, n, t, c, 0);
      info->morphRole = FSA_MORPH_RECONFIGURING;
      info->usage = CT_GetContainerUsage(ctx, n);
      HostFields(ctx, info, n);
      CT_GetCtrDiskSetInfo(ctx, static_cast<int>(n), &info->diskSet);
      CT_GetContainerDelay(ctx, n, &info->ioDelay);
      info->taskRunning = 1;
      SetRelated(ctx, info, FSA_MORPH_RECONFIGURING, n);
      // Words 139 to 135 name roles 5, 7, 4, 3 and 2.
      const u32 roles[5] = {FSA_MORPH_RAID5, FSA_MORPH_TEMP, FSA_MORPH_COPY, FSA_MORPH_DESTINATION, FSA_MORPH_SOURCE};
      u32 appended = 0;
      // Each nonzero word, taken from 4 down to 0, becomes both the related entry for its role and
      // the next member. Room is checked before each one is written. Example: with only words 3
      // and 0 nonzero, the temp container and then the source become members 0 and 1.
      for (u32 k = 0; k < 5; ++k) {
        const u32 number = c.related[4 - k];
        if (number == 0) continue;
        CheckRoom(size, appended + 1);
        SetRelated(ctx, info, roles[k], number);
        FsaSetMemberContainer(info, appended++, info->related[FsaRelatedSlot(roles[k])]);
      }
      info->memberCount = appended;
      const tag_FSA_CONTAINER& source = info->related[FsaRelatedSlot(FSA_MORPH_SOURCE)];
      // The description carries the source container's name, not its own.
      if (source.number != FSA_NO_CONTAINER) NameOf(ctx, source.number, info);
      return true;
    }
    case CT_KIND_PASS_THROUGH:
      info->baseType = FSA_CT_LEGACY;
      info->chunkSize = 0;
      break;
    default:
      info->baseType = FSA_CT_UNKNOWN;
      // Any other controller type fails the whole query.
      throw FSA_STS_UNKNOWN_CONTROLLER_TYPE;
  }
  info->extendedType = ExtendedType(ctx, n, t, c, 0);

  if (t == CT_KIND_STRIPE && info->extendedType == 13) {
    // A stripe of mirrors lacks a member when a mirror does.
    for (u32 i = 0; i < count && !info->memberMissing; ++i) {
      cttype mirror{};
      u32 kind = 0;
      if (!SlotPartition(ctx, c, i, &p) || !CT_GetContainer(ctx, p.slice, &mirror, &kind) || kind != CT_KIND_MIRROR) {
        info->memberMissing = 1;
        continue;
      }
      for (u32 k = 0; k < MemberCount(mirror) && !info->memberMissing; ++k) {
        Partition half{};
        if (!SlotPartition(ctx, mirror, k, &half) || half.flags != 0) info->memberMissing = 1;
      }
    }
  }

  CT_GetContainerDelay(ctx, n, &info->ioDelay);
  info->taskRunning = PCK_ContainerIs(ctx, n, PCK_CTR_TASK_RUNNING, FSA_RETURN_IT);

  // Any of the source, destination or temp bytes on slot 0's partition marks a reconfiguration in
  // progress, unless the record hides it. Snapshots never take this path.
  if (t != CT_KIND_SNAPSHOT_RW && t != CT_KIND_SNAPSHOT_RO && !(c.flags & CT_CTR_HIDDEN_RECONFIG) &&
      SlotPartition(ctx, c, 0, &p) && (p.reconfig90 || p.reconfig91 || p.reconfig106)) {
    info->taskRunning = 1;
    struct RoleByte {
      u32 role;
      u8 number;
    };
    const RoleByte roles[] = {{FSA_MORPH_SOURCE, p.reconfig90},  {FSA_MORPH_DESTINATION, p.reconfig91},
                              {FSA_MORPH_COPY, p.reconfig142},   {FSA_MORPH_RAID5, p.reconfig143},
                              {FSA_MORPH_TEMP, p.reconfig106}};
    SetRelated(ctx, info, FSA_MORPH_RECONFIGURING, p.reconfig79);
    for (const RoleByte& r : roles)
      if (r.number != 0) SetRelated(ctx, info, r.role, r.number);
    // The container's role is learned only when a source is named. It is the role whose byte
    // equals this partition's container, and on a tie the later entry in the list wins.
    if (p.reconfig90 != 0)
      for (const RoleByte& r : roles)
        if (r.number == p.container) info->morphRole = r.role;
  }

  if (t != CT_KIND_SNAPSHOT_RW && t != CT_KIND_SNAPSHOT_RO) info->usage = CT_GetContainerUsage(ctx, n);
  info->memberCount = described;
  // memberCount is written before the room check. The check throws when the caller's size can't
  // hold every described member.
  CheckRoom(size, described);
  // Snapshots end here, keeping the single member already set above.
  if (t == CT_KIND_SNAPSHOT_RW || t == CT_KIND_SNAPSHOT_RO) {
    HostFields(ctx, info, n);
    CT_GetCtrDiskSetInfo(ctx, static_cast<int>(n), &info->diskSet);
    info->systemDevice = static_cast<u32>(faos_CtrIsSystemDevice(ctx, static_cast<int>(n)));
    info->bootDevice = static_cast<u32>(faos_CtrIsSystemBootDevice(ctx, static_cast<int>(n)));
    return true;
  }

  // The members, by slot.
  int notMultilevel = -1;  // asked once, when an empty slot needs it
  bool firstContainer = true, firstDevice = true;
  for (u32 i = 0; i < count; ++i) {
    FSA_PARTITION* m = FsaMember(info, i);
    const bool used = SlotPartition(ctx, c, i, &p);
    if (!used || p.slice == CT_NO_DRIVE) {
      if (notMultilevel < 0) notMultilevel = static_cast<int>(PCK_ContainerIs(ctx, n, PCK_CTR_NOT_MULTILEVEL, FSA_RETURN_IT));
      std::memset(m, 0, sizeof(*m));
      // In a container not built of containers, an empty slot is an absent member. A RAID-5 one
      // gets the size divided by count - 1 (3 members of 2 GiB: 1 GiB each), and a mirror or
      // reconfiguring one gets the full size.
      if (notMultilevel) {
        m->device.kind = FSA_MEMBER_ABSENT;
        if (info->baseType == FSA_CT_RAID5 && count > 1) m->size = info->size / (count - 1);
        if (info->baseType == FSA_CT_MIRROR || info->baseType == FSA_CT_RECONFIGURING) m->size = info->size;
      } else {
        // A container of containers without this member: no member container.
        FsaSetMemberContainer(info, i, NoContainer());
      }
    } else if (IsWholeContainer(p)) {
      tag_FSA_CONTAINER member;
      CT_GetStandardID(ctx, &member, p.slice);
      FsaSetMemberContainer(info, i, member);
      // Only the first member container sets the partition value and the containing container. It
      // can also refine the mirror state from its own partition.
      if (firstContainer) {
        firstContainer = false;
        info->partitionValue = p.userValue;
        Partition own{};
        if (CT_GetPartitionForContainer(ctx, p.slice, 0, &own, FSA_RETURN_IT) == FSA_STS_SUCCESS) {
          ContainingFromPair(info, ctx, n, own);
          cttype memberRecord{};
          u32 memberKind = 0;
          // Only a state that is still none or normal is refined. If the member mirror is broken
          // or merging and this container is neither half, the whole description is hidden.
          if ((info->mirrorState == FSA_MIRROR_NONE || info->mirrorState == FSA_MIRROR_NORMAL) &&
              CT_GetContainer(ctx, p.slice, &memberRecord, &memberKind) && memberKind == CT_KIND_MIRROR) {
            info->mirrorState = CT_MirrorStateFromPartition(own.mirrorState);
            if ((info->mirrorState == FSA_MIRROR_BROKEN || info->mirrorState == FSA_MIRROR_MERGING) &&
                !MirrorHalf(ctx, info, n, own.secondContainer, own.furtherContainer))
              return false;
          }
        }
      }
    } else {
      if (firstDevice) {
        firstDevice = false;
        info->membersAreDevices = 1;
        // A container that is itself a member of another gets no usage. Its containing container
        // comes from the partition's second or further container word, depending on which mirror
        // half it is.
        if (PCK_ContainerIs(ctx, n, PCK_CTR_MULTILEVEL_MEMBER, FSA_RETURN_IT)) {
          info->usage = FSA_CU_NONE;
          CT_GetStandardID(ctx, &info->containing, info->mirrorHalf ? p.furtherContainer : p.secondContainer);
        }
        info->partitionValue = p.userValue;
        ContainingFromPair(info, ctx, n, p);
      }
      // Any nonzero partition flag on a RAID-5 or mirror device member marks a missing member.
      if ((info->baseType == FSA_CT_RAID5 || info->baseType == FSA_CT_MIRROR) && p.flags != 0) info->memberMissing = 1;
      u32 sectors = 0, word7 = 0, word1 = 0, drive = 0;
      CT_GetSliceInfo(ctx, p.slice, &sectors, &word7, &word1, &drive, nullptr, nullptr);
      std::memset(m, 0, sizeof(*m));
      SCSI_GetStandardID(ctx, &m->device, static_cast<int>(drive));
      m->device.kind = 0;
      // Offsets and sizes are widened to 64 bits before multiplying by 512.
      m->offset = u64{p.startSector} * 512;
      m->size = u64{p.sectorCount} * 512;
    }
    if (used) CT_MoveCreationInfo(&p, info);
  }
  if (described > count) {
    // The one-member mirror's missing half.
    FSA_PARTITION* m = FsaMember(info, count);
    std::memset(m, 0, sizeof(*m));
    m->device.kind = FSA_MEMBER_ABSENT;
    m->size = info->size;
  }

  // The second half of a normal mirror is not listed on its own.
  if (info->mirrorHalf == 1 && info->mirrorState == FSA_MIRROR_NORMAL) return false;
  // A container for which CT_CheckConflicts returns 0 is not described.
  if (CT_CheckConflicts(ctx, n) == 0) return false;

  NameOf(ctx, n, info);
  CT_GetCtrDiskSetInfo(ctx, static_cast<int>(n), &info->diskSet);
  const bool mergingSecondHalf = info->mirrorState == FSA_MIRROR_MERGING && info->mirrorHalf == 1;
  // The second half of a merging mirror, and a container flagged for clearing its task, get no
  // host-side details. They get usage none, no drive letter and disk number 0xFFFFFFFF.
  if (!mergingSecondHalf && !PCK_ContainerIs(ctx, n, PCK_CTR_CLEAR_TASK_RUNNING, FSA_RETURN_IT)) {
    HostFields(ctx, info, n);
    int detail = 0;
    info->maxFileSystemExtension = faos_GetMaxExtensionForFileSys(ctx, static_cast<int>(n), &detail);
    info->extensionDetail = static_cast<u32>(detail);
    info->fileSystemSmaller = static_cast<u32>(faos_DoesFileSystemNotTakeUpFullContainer(ctx, static_cast<int>(n), info->usage));
    // The system and boot device checks apply only to numbers below 24 that no other container
    // contains.
    if (n < kHostDeviceContainers && info->containing.number == FSA_NO_CONTAINER) {
      info->systemDevice = static_cast<u32>(faos_CtrIsSystemDevice(ctx, static_cast<int>(n)));
      info->bootDevice = static_cast<u32>(faos_CtrIsSystemBootDevice(ctx, static_cast<int>(n)));
    }
  } else {
    info->usage = FSA_CU_NONE;
    info->driveLetter = 0;
    info->hostDiskNumber = 0xFFFFFFFF;
    info->maxFileSystemExtension = 0;
  }
  return true;
}

// A description another adapter gave, checked against the caller's room,
// its device members' buses put in this adapter's numbering.
FSA_STATUS TakeForwarded(void* handle, const FSA_CONTAINER_INFO* from, FSA_CONTAINER_INFO* info, u32 size) {
  const u32 count = from->memberCount;
  // The room needed comes from the forwarded member count and is capped by the largest
  // description. For example, 4 members need MIN + 3 × MEMBER.
  const u64 need = u64{FSA_CONTAINER_INFO_MIN_SIZE} + u64{FSA_CONTAINER_INFO_MEMBER_SIZE} * (count ? count - 1 : 0);
  if (need > FSA_CONTAINER_INFO_MAX_SIZE || need > size) return FSA_STS_BUFFER_TOO_SMALL;
  // When forwarding in place both pointers name the same buffer, so nothing is copied.
  if (info != from) std::memcpy(info, from, static_cast<size_t>(need));
  if (info->membersAreDevices) {
    for (u32 i = 0; i < count; ++i) {
      FSA_PARTITION* m = FsaMember(info, i);
      if (m->device.kind != 0) continue;  // an absent member names no bus
      // A partner bus with no local counterpart maps to -1, which is stored as 255.
      m->device.scsi.bus = static_cast<u8>(FsaMapPartnerToLocalBus(handle, m->device.scsi.bus));
    }
  }
  return FSA_STS_SUCCESS;
}

// One container, named (next = 0).
FSA_STATUS DescribeNamed(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER& id, FSA_CONTAINER_INFO* info, u32 size) {
  cttype record{};
  u32 type = 0;
  // The lookup order is the controller record, then a phantom built from cached partitions, then
  // the clustered adapters.
  if (CT_GetContainer(ctx, id.number, &record, &type))
    return DescribeKnown(ctx, id.number, record, type, info, size) ? FSA_STS_SUCCESS : FSA_STS_NO_SUCH_CONTAINER;
  if (CT_GetPhantomContainer(ctx, id.number, info, size)) return FSA_STS_SUCCESS;
  // Partners are asked only when a partner exists and the number is known here. Each is asked
  // under its own serial, and only a description of a shared disk set is taken.
  if (ctx->partnerHandle != 0 && CT_PhantomOrRealExists(ctx, id.number, 0)) {
    for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
      tag_FSA_CONTAINER other = id;
      other.adapterSerialNumber = ctx->cluster[i].serial;
      if (FsaGetContainerInfo(FsaHandleFromNumber(ctx->cluster[i].handle), 0, &other, info, size) ==
              FSA_STS_SUCCESS &&
          info->diskSet.sharing == FSA_DS_SHARED)
        return FSA_STS_SUCCESS;
    }
  }
  return FSA_STS_NO_SUCH_CONTAINER;
}

// The containers of the adapter and of its clustered adapters by number,
// from (number, index): the own adapter's first at each number.
FSA_STATUS Enumerate(FSAAPI_CONTEXT* ctx, void* handle, u32 number, u32 index, FSA_CONTAINER_INFO* info, u32 size) {
  // Numbers run up to the container count, capped at the range of container numbers.
  const u32 total = std::min(CT_GetContainerCount(ctx, nullptr, nullptr), CT_CONTAINER_NUMBERS);
  const u32 adapters = std::max<u32>(1, std::min(ctx->clusterCount, FSA_MAX_CLUSTER_ENTRIES));
  struct LookAhead {
    std::unique_ptr<u8[]> bytes;
    bool filled = false;     // holds a description
    bool exhausted = false;  // the adapter has no more containers
    FSA_CONTAINER_INFO* Info() { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  };
  // One look-ahead per adapter. Entry 0 is never used, because the own adapter is read directly.
  std::vector<LookAhead> ahead(adapters);
  while (number < total) {
    // Pairs are visited in order: at each number the own adapter (index 0), then partners 1 to
    // adapters - 1, then the next number.
    if (index == 0) {
      cttype record{};
      u32 type = 0;
      if (CT_GetContainer(ctx, number, &record, &type)) {
        if (DescribeKnown(ctx, number, record, type, info, size)) return FSA_STS_SUCCESS;
      } else if (CT_GetPhantomContainer(ctx, number, info, size)) {
        return FSA_STS_SUCCESS;
      }
    } else {
      LookAhead& a = ahead[index];
      // A partner is asked again only when its kept description lies behind the current number. It
      // is asked for the container after number - 1, or for its first when number is 0. Example:
      // at number 5, a partner whose next is 7 keeps that answer, numbers 5 and 6 pass it by, and
      // number 7 returns it.
      if (!a.exhausted && (!a.filled || a.Info()->container.number < number)) {
        if (!a.bytes) {
          // The buffer is allocated on first use, at the largest description size, and freed when
          // the call returns.
          a.bytes.reset(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]);
          if (!a.bytes) throw FSA_STS_OUT_OF_MEMORY;
        }
        tag_FSA_CONTAINER previous{number - 1, 0, ctx->cluster[index].serial};
        FSA_STATUS s = FsaGetContainerInfo(FsaHandleFromNumber(ctx->cluster[index].handle), 1,
                                           number == 0 ? nullptr : &previous, a.Info(), FSA_CONTAINER_INFO_MAX_SIZE);
        if (s == kNetworkFailure) s = FSA_STS_NO_MORE_CONTAINERS;
        if (s == FSA_STS_NO_MORE_CONTAINERS) {
          a.exhausted = true;
        } else if (s != FSA_STS_SUCCESS) {
          return s;
        } else {
          a.filled = true;
        }
      }
      // A partner's container is returned only when it has this exact number and a shared disk
      // set.
      if (a.filled && !a.exhausted && a.Info()->container.number == number && a.Info()->diskSet.sharing == FSA_DS_SHARED)
        return TakeForwarded(handle, a.Info(), info, size);
    }
    if (++index >= adapters) {
      index = 0;
      ++number;
    }
  }
  return FSA_STS_NO_MORE_CONTAINERS;
}

}  // namespace

u32 GetExtendedType(FSAAPI_CONTEXT* ctx, u32 container, u32 controllerType, const cttype* record) {
  return ExtendedType(ctx, container, controllerType, *record, 0);
}

FSA_STATUS FsaGetMostContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* container,
                                   FSA_CONTAINER_INFO* info, u32 size) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    if (container != nullptr && next == 0) {
      // A named container owned by a partner is described by that partner. Its device buses are
      // then mapped into this adapter's numbering in place.
      const u32 owner = CTR_GET_RELEVANT_HANDLE(ctx, container);
      if (owner != 0) {
        if (info == nullptr) return FSA_STS_BAD_PARAMETER;
        FSA_STATUS s = FsaGetContainerInfo(FsaHandleFromNumber(owner), 0, container, info, size);
        if (s == FSA_STS_SUCCESS) s = TakeForwarded(handle, info, info, size);
        return s;
      }
    }
    if (size < FSA_CONTAINER_INFO_MIN_SIZE) return FSA_STS_BUFFER_TOO_SMALL;
    if (info == nullptr) return FSA_STS_BAD_PARAMETER;
    // Connections that are not local go through the network path with the original arguments.
    if (ctx->connectionKind != FSA_CONN_LOCAL) return NetworkGetContainerInfo(ctx, next, container, info, size);
    if (container == nullptr && next == 0) return FSA_STS_BAD_PARAMETER;
    if (next == 0) return DescribeNamed(ctx, *container, info, size);
    if (container == nullptr) return Enumerate(ctx, handle, 0, 0, info, size);
    u32 index = 0;
    const u32 adapters = std::max<u32>(1, ctx->clusterCount);
    // A container of an adapter not in the cluster list is taken as the last one's.
    if (FsaGetIndexFromSerial(handle, container->adapterSerialNumber, &index) != FSA_STS_SUCCESS) index = adapters - 1;
    u32 number = container->number;
    // Continuing moves to the next adapter at the same number, wrapping to index 0 at the next
    // number. Example: with two adapters, continuing from container 4 at index 1 gives index 2,
    // which wraps to 0, and the search resumes at number 5.
    if (++index >= adapters) {
      index = 0;
      // There is no number after the no-container number, so the enumeration ends.
      if (number == FSA_NO_CONTAINER) return FSA_STS_NO_MORE_CONTAINERS;
      ++number;
    }
    return Enumerate(ctx, handle, number, index, info, size);
  } catch (FSA_STATUS status) {
    return status;
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
}

FSA_STATUS FsaGetExtendedInfo(void* handle, int next, const tag_FSA_CONTAINER* container, FSA_CONTAINER_INFO* info,
                              u32 size) {
  (void)next;
  (void)container;
  (void)size;
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    char adapter[17] = {};
    FA_wcstombs(adapter, ctx->generalInfo.adapterName, 16);
    adapter[16] = '\0';
    // The adapter name is lower-cased and holds at most 16 characters.
    FA_strlwr(adapter);
    // The port layer's name may be longer than the field: it is cut to fit.
    char name[256] = {};
    // The number comes from the description already filled in, not from the container argument.
    const u32 number = info->container.number;
    // Only numbers below 24 get a raw device name; the others get an empty one.
    if (number < kHostDeviceContainers) faos_ContainerSpecialFile(handle, adapter, name, static_cast<int>(number));
    name[sizeof(name) - 1] = '\0';
    // Zero-padded, and always ends in a zero.
    FA_CopyPadded(info->rawDeviceName, name, sizeof(info->rawDeviceName) - 1);
    info->rawDeviceName[sizeof(info->rawDeviceName) - 1] = '\0';
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* container, FSA_CONTAINER_INFO* info,
                               u32 size) {
  const FSA_STATUS status = FsaGetMostContainerInfo(handle, next, container, info, size);
  // Extended information is added only after a successful description, and its own status does not
  // change the result.
  if (status == FSA_STS_SUCCESS) FsaGetExtendedInfo(handle, next, container, info, size);
  return status;
}
