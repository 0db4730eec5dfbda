// Descriptions of containers known only from their cached partitions
// (phantoms), the creation stamp of a description, and UIDs of containers
// that partition records name.
#include "api/containers/fa_phantom.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_container_id.h"
#include "api/fa_internal.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"

namespace {

using Element = FSA_PARTITION_CACHE_ELEMENT;

// A reconfiguration phantom's destination is described within its own
// description; chains of them are followed this deep.
constexpr int kMaxPhantomDepth = 4;

// Any kind outside these four cases, including the pass-through kind, is reported as
// FSA_CT_UNKNOWN.
u32 TypeOfKind(u32 kind) {
  switch (kind) {
    case CT_KIND_VOLUME: return FSA_CT_VOLUME;
    case CT_KIND_MIRROR: return FSA_CT_MIRROR;
    case CT_KIND_STRIPE: return FSA_CT_STRIPE;
    case CT_KIND_RAID5: return FSA_CT_RAID5;
    default: return FSA_CT_UNKNOWN;
  }
}

// Kinds 1 to 14 inclusive count as a container at that level, so a kind word of 0 marks a record
// that names no container there.
bool IsKindContainer(u32 kind) { return kind >= 1 && kind <= 14; }

// This is the empty reference: number FSA_NO_CONTAINER with the serial and UID words 0.
tag_FSA_CONTAINER NoContainer() { return tag_FSA_CONTAINER{FSA_NO_CONTAINER, 0, 0}; }

// Level 0 asks for the record's first-level container and level 1 for its second-level one. Level
// 2 is what the related and reconfiguration names use. Any failed lookup yields 0, so a caller
// cannot tell a failure from a UID of 0.
u32 UidFromRecord(FSAAPI_CONTEXT* ctx, const Partition& p, u32 level) {
  u32 uid = 0;
  if (CT_GetContainerUIDFromPartition(ctx, &p, &uid, level) != FSA_STS_SUCCESS) uid = 0;
  return uid;
}

// What a phantom's build keeps besides the description.
struct PhantomBuild {
  FSAAPI_CONTEXT* ctx;
  u32 container;
  FSA_CONTAINER_INFO* info;
  // This is the byte size of the caller's description buffer, the same amount Preset clears.
  u32 size;
  // This is the number of member slots that fit in `size`, and every member write is checked
  // against it.
  u32 room;
  // This counts the reconfiguration destinations followed to reach this build, compared with
  // kMaxPhantomDepth.
  int depth;
  std::vector<char> filled;  // member positions a partition filled
  u64 perMember = 0;         // the last member's size in bytes
  // This is set when any belonging partition matched only through its reconfiguration names,
  // whatever its creation stamp. It makes the build take DescribeReconfiguration instead of
  // FixUpMembers.
  bool reconfiguration = false;
};

// Throws FSA_STS_BUFFER_TOO_SMALL past the room and marks the position, so FixUpMembers leaves it
// alone. The vector grows on demand: position 3 on an empty vector resizes it to 4, with 0 to 2
// still unfilled.
FSA_PARTITION* Member(PhantomBuild& b, u32 position) {
  if (position >= b.room) throw FSA_STS_BUFFER_TOO_SMALL;
  if (position >= b.filled.size()) b.filled.resize(position + 1, 0);
  b.filled[position] = 1;
  return FsaMember(b.info, position);
}

// Member record `position` as the container it names, within the room.
void SetMemberContainer(PhantomBuild& b, u32 position, const tag_FSA_CONTAINER& member) {
  // This is called only for its bounds check and its mark; the returned record is not used.
  Member(b, position);
  FsaSetMemberContainer(b.info, position, member);
}

// Only the room is checked; positions at or above the count that were already filled stay marked.
void SetMemberCount(PhantomBuild& b, u32 count) {
  if (count > b.room) throw FSA_STS_BUFFER_TOO_SMALL;
  b.info->memberCount = count;
}

// Each nonzero role byte of the record names a related container. Every role gets the same UID,
// the record's level-2 UID. A later partition overwrites a slot that an earlier one filled.
void FillRelated(PhantomBuild& b, const Element& e) {
  struct RoleByte {
    u32 role;
    u8 number;
  };
  const Partition& p = e.partition;
  // The table order decides morphRole when several bytes equal this container: the last match
  // wins, so RAID5 beats SOURCE.
  const RoleByte roles[] = {{FSA_MORPH_COPY, p.reconfig142},   {FSA_MORPH_DESTINATION, p.reconfig91},
                            {FSA_MORPH_TEMP, p.reconfig106},   {FSA_MORPH_RECONFIGURING, p.reconfig79},
                            {FSA_MORPH_SOURCE, p.reconfig90},  {FSA_MORPH_RAID5, p.reconfig143}};
  for (const RoleByte& r : roles) {
    if (r.number == 0) continue;
    tag_FSA_CONTAINER& t = b.info->related[FsaRelatedSlot(r.role)];
    t.number = r.number;
    t.adapterSerialNumber = b.ctx->generalInfo.serialNumber;
    t.uid = UidFromRecord(b.ctx, p, 2);
    if (r.number == b.container) b.info->morphRole = r.role;
  }
}

// The membership helpers take a copy of the element: the lookups they make
// must not leave them reading the cache's array.
void SnapshotMembership(PhantomBuild& b, const Element e) {
  const Partition& p = e.partition;
  FSA_CONTAINER_INFO* info = b.info;
  // The belongs check let this record in because related54 or related55 is this container. When
  // related55 is this container, it is the snapshot; otherwise it is the snapshotted source.
  const bool snapshot = p.related55 == b.container;
  info->baseType = info->extendedType = snapshot ? FSA_CT_SNAPSHOT : FSA_CT_SNAPSHOTTED;
  const u32 partner = snapshot ? p.related54 : p.related55;
  CT_GetStandardID(b.ctx, &info->snapshotPartner, partner);
  CT_FindUidForCtrWithPartition(b.ctx, partner, &p, &info->snapshotPartner.uid, 1);
  tag_FSA_CONTAINER member;
  CT_GetStandardID(b.ctx, &member, snapshot ? p.paired59 : p.paired58);
  SetMemberContainer(b, 0, member);
  SetMemberCount(b, 1);
  info->diskSet = e.diskSet;
  // The size is this one record's sectors and replaces any earlier value. The chunk is taken as
  // stored, unlike the first level's sectors-to-bytes scaling.
  info->size = u64{p.sectorCount} * 512;
  info->chunkSize = p.chunk78;
  CT_MoveCreationInfo(&p, info);
}

// What a partition tells of the container it belongs to at a level: its
// UID, disk set and kind.
void TakeContainer(PhantomBuild& b, const Element& e, u32 level, u32 kind) {
  // Every contributing partition overwrites the UID, disk set and type, so the last one processed
  // wins. readOnly is only ever set, so one read-only partition marks the whole container.
  b.info->container.uid = UidFromRecord(b.ctx, e.partition, level);
  b.info->diskSet = e.diskSet;
  b.info->baseType = b.info->extendedType = TypeOfKind(kind);
  if (e.partition.readOnly != 0) b.info->readOnly = 1;
}

// Each partition here is one device member. The size sums their bytes: three partitions of 1000
// sectors give 1,536,000 before FixUpMembers applies the kind's rule.
void FirstLevelMembership(PhantomBuild& b, const Element& e) {
  const Partition& p = e.partition;
  FSA_CONTAINER_INFO* info = b.info;
  TakeContainer(b, e, 0, p.containerKind);
  info->membersAreDevices = 1;
  info->size += u64{p.sectorCount} * 512;
  info->chunkSize = p.chunk * 512;
  CT_MoveCreationInfo(&p, info);
  // Only the number is set; the tag's serial and UID words keep Preset's zeros.
  if (p.secondInForce != 0) info->containing.number = p.secondContainer;
  if (p.containerKind == CT_KIND_MIRROR) {
    info->mirrorState = CT_MirrorStateFromPartition(p.mirrorState);
    if (info->mirrorState == FSA_MIRROR_BROKEN || info->mirrorState == FSA_MIRROR_MERGING) {
      // Example: a record with container 5 and otherHalf 9, built for 9, gives half 1 with
      // container 5 as the other half. Built for 5, it gives half 0 with other half 9.
      info->mirrorHalf = p.otherHalf == b.container ? 1 : 0;
      const u32 other = info->mirrorHalf ? p.container : p.otherHalf;
      CT_GetStandardID(b.ctx, &info->otherHalf, other);
    }
  }
  // The count comes from the first partition seen; later partitions do not change it.
  if (info->memberCount == 0) SetMemberCount(b, p.memberCount);
  FSA_PARTITION* m = Member(b, p.memberPosition);
  SCSI_GetStandardID(b.ctx, &m->device, static_cast<int>(p.slice));
  m->offset = u64{p.startSector} * 512;
  m->size = u64{p.sectorCount} * 512;
  // This keeps the last partition's size, which FixUpMembers gives to absent members and uses for
  // the kind's size rules.
  b.perMember = m->size;
}

// Each partition names its first-level container as the member at secondPosition, and the count
// grows to cover the highest position. Seeing positions 0 and 2 gives a count of 3; FixUpMembers
// then fills position 1 with an empty tag.
void SecondLevelMembership(PhantomBuild& b, const Element e) {
  const Partition& p = e.partition;
  FSA_CONTAINER_INFO* info = b.info;
  TakeContainer(b, e, 1, p.secondKind);
  info->membersAreDevices = 0;
  tag_FSA_CONTAINER member;
  CT_GetStandardID(b.ctx, &member, p.container);
  // The member's UID comes from a cache lookup that first requires the same configuration age.
  CT_FindUidForCtrWithPartition(b.ctx, p.container, &p, &member.uid, 1);
  SetMemberContainer(b, p.secondPosition, member);
  if (p.secondPosition + 1u > info->memberCount) SetMemberCount(b, p.secondPosition + 1u);
  // The first partition of a mirror or RAID-5 member holds a copy or the
  // parity share; it adds nothing to the space.
  const bool redundant = p.containerKind == CT_KIND_MIRROR || p.containerKind == CT_KIND_RAID5;
  if (!(p.memberPosition == 0 && redundant)) info->size += u64{p.sectorCount} * 512;
  b.perMember = u64{p.sectorCount} * 512;
}

// The whole `size` bytes are zeroed, so the count, the members and the sizes start empty.
// CT_GetPhantomContainer has already required at least the head size.
void Preset(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_INFO* info, u32 size, u32 container) {
  std::memset(info, 0, size);
  CT_GetStandardID(ctx, &info->container, container);
  info->usage = FSA_CU_NOT_AVAILABLE;
  info->reserved1 = 1;
  info->hostDiskNumber = 0xFFFFFFFF;
  info->containing = NoContainer();
  info->otherHalf = NoContainer();
  info->snapshotPartner = NoContainer();
  for (tag_FSA_CONTAINER& r : info->related) r = NoContainer();
}

// This is declared ahead because DescribeReconfiguration builds its destination's description with
// it.
int BuildPhantom(FSAAPI_CONTEXT* ctx, u32 container, FSA_CONTAINER_INFO* info, u32 size, int depth);

// A reconfiguration phantom: its roles' containers are its members, and it
// is as large as its destination.
void DescribeReconfiguration(PhantomBuild& b) {
  // These values replace whatever the contributing partitions set for type, mirror state, usage,
  // read-only and containing.
  FSA_CONTAINER_INFO* info = b.info;
  info->baseType = info->extendedType = FSA_CT_RECONFIGURING;
  info->mirrorState = FSA_MIRROR_NONE;
  info->usage = FSA_CU_NOT_AVAILABLE;
  info->reserved1 = 1;
  info->readOnly = 0;
  info->driveLetter = '?';
  info->membersAreDevices = 0;
  info->containing = NoContainer();
  info->morphRole = FSA_MORPH_RECONFIGURING;
  const tag_FSA_CONTAINER& destination = info->related[FsaRelatedSlot(FSA_MORPH_DESTINATION)];
  // The destination is followed only when it is named, is not this container, and fewer than 4
  // levels have been followed. If that build returns 0, the size summed from this container's
  // partitions stays.
  if (destination.number != FSA_NO_CONTAINER && destination.number != b.container && b.depth < kMaxPhantomDepth) {
    // The allocation uses nothrow, so an allocation failure becomes an FSA_STS_OUT_OF_MEMORY
    // throw. unique_ptr frees the buffer even when the nested build throws.
    std::unique_ptr<u8[]> work(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]);
    if (!work) throw FSA_STS_OUT_OF_MEMORY;
    FSA_CONTAINER_INFO* other = reinterpret_cast<FSA_CONTAINER_INFO*>(work.get());
    if (BuildPhantom(b.ctx, destination.number, other, FSA_CONTAINER_INFO_MAX_SIZE, b.depth + 1)) info->size = other->size;
  }
  // Members become the named related containers in this fixed order, packed from 0. Only a
  // destination and a source give member 0 destination and member 1 source. Earlier member records
  // and the count are replaced.
  u32 count = 0;
  for (u32 role : {FSA_MORPH_COPY, FSA_MORPH_DESTINATION, FSA_MORPH_RECONFIGURING, FSA_MORPH_SOURCE, FSA_MORPH_RAID5,
                   FSA_MORPH_TEMP}) {
    const tag_FSA_CONTAINER& t = info->related[FsaRelatedSlot(role)];
    if (t.number == FSA_NO_CONTAINER) continue;
    if (count >= b.room) throw FSA_STS_BUFFER_TOO_SMALL;
    FsaSetMemberContainer(info, count++, t);
  }
  info->memberCount = count;
}

// Positions no partition filled, and the size rules of the kinds.
void FixUpMembers(PhantomBuild& b) {
  // Unfilled positions below the count are zeroed and marked absent. Stripes and RAID-5 count each
  // absent member at perMember, RAID-5 then drops one member, and a mirror is one member. Example:
  // four RAID-5 members with three partitions of 512,000 bytes give 1,536,000, plus 512,000, minus
  // 512,000.
  FSA_CONTAINER_INFO* info = b.info;
  const u32 type = info->baseType;
  const bool striped = type == FSA_CT_STRIPE || type == FSA_CT_RAID5;
  for (u32 i = 0; i < info->memberCount; ++i) {
    if (i < b.filled.size() && b.filled[i]) continue;
    FSA_PARTITION* m = FsaMember(info, i);
    std::memset(m, 0, sizeof(*m));
    if (info->membersAreDevices) {
      m->device.kind = FSA_MEMBER_ABSENT;
      if (type == FSA_CT_MIRROR || striped) m->size = b.perMember;
    } else {
      m->device.kind = FSA_NO_CONTAINER;  // the member tag's number word
    }
    if (striped) info->size += b.perMember;
  }
  // The guard keeps the unsigned size from wrapping when less than one member was counted.
  if (type == FSA_CT_RAID5 && info->size >= b.perMember) info->size -= b.perMember;
  if (type == FSA_CT_MIRROR) info->size = b.perMember;
}

// This makes three passes over the cache under one lock. The first picks the newest creation
// stamp, the second fills from the partitions with that stamp's serial, and the third prunes the
// result.
int BuildPhantom(FSAAPI_CONTEXT* ctx, u32 container, FSA_CONTAINER_INFO* info, u32 size, int depth) {
  CT_CACHE_LOCK lock(ctx);
  Preset(ctx, info, size, container);
  PhantomBuild b{ctx, container, info, size, FsaContainerInfoRoom(size), depth, {}};

  // This skips elements owned by another adapter, conflicting or free-space elements, and any
  // element not locally attached.
  auto usable = [&](const Element& e) {
    return !CT_OwnedByOtherAdapter(ctx, &e) && !CT_IsConflictingPartition(ctx, &e) && !CT_IsFreeSpace(&e) &&
           LOCAL_ATTACHED(&e);
  };
  // In the key pass the first usable element of this shape ends the scan. In the fill pass such
  // elements are only skipped, and the pruning pass does not test this at all.
  auto reference = [](const Element& e) {
    return e.partition.startSector == 0 && e.partition.containerKind != CT_KIND_PASS_THROUGH;
  };
  // An element belongs when it names the container as a snapshot partner, other half, further
  // container, first-level container, in-force second-level container, or reconfiguration target.
  // A zero otherHalf or furtherContainer never matches.
  auto belongs = [&](const Element& e, bool* reconfiguration) {
    const Partition& p = e.partition;
    *reconfiguration = false;
    if ((p.related54 != 0 || p.related55 != 0) && (p.related54 == container || p.related55 == container)) return true;
    if ((p.otherHalf != 0 && p.otherHalf == container) || (p.furtherContainer != 0 && p.furtherContainer == container))
      return true;
    if (p.container == container) return true;
    if (p.secondContainer == container && p.secondInForce != 0) return true;
    // The reconfiguration match needs reconfig79 to name this container and reconfig91 to differ
    // from it. The record's own first- or second-level container must also be reconfig91.
    if (p.reconfig79 == container && p.reconfig91 != p.reconfig79 &&
        ((IsKindContainer(p.containerKind) && p.container == p.reconfig91) ||
         (IsKindContainer(p.secondKind) && p.secondContainer == p.reconfig91))) {
      *reconfiguration = true;
      return true;
    }
    return false;
  };

  // The newest incarnation of the container: its creation key.
  bool any = false;
  Partition key{};
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Element& e = lock.Elements()[i];
    if (!usable(e)) continue;
    if (reference(e)) break;
    bool reconfiguration = false;
    if (!belongs(e, &reconfiguration)) continue;
    b.reconfiguration = b.reconfiguration || reconfiguration;
    const Partition& p = e.partition;
    if (!any) {
      key = p;
      any = true;
    } else if (p.configAge != key.configAge || p.creation.serial[0] != key.creation.serial[0] ||
               p.creation.serial[1] != key.creation.serial[1]) {
      // A record with another age or serial replaces the key only with a larger year, or the same
      // year and a larger packedTime. Equal stamps keep the first record found.
      if (p.creation.year > key.creation.year ||
          (p.creation.year == key.creation.year && p.creation.packedTime > key.creation.packedTime))
        key = p;
    }
  }
  // With no belonging usable element, only the number is changed from Preset's values.
  if (!any) {
    info->container.number = FSA_NO_CONTAINER;
    return 0;
  }

  // Its partitions.
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Element& e = lock.Elements()[i];
    if (!usable(e) || reference(e)) continue;
    const Partition& p = e.partition;
    bool reconfiguration = false;
    if (!belongs(e, &reconfiguration)) continue;
    // Only the key's serial pair is compared here, not its configuration age, so records of
    // several ages with that serial all contribute.
    if (p.creation.serial[0] != key.creation.serial[0] || p.creation.serial[1] != key.creation.serial[1]) continue;
    FillRelated(b, e);
    // The snapshot relation is tested first, so a record that also names the container another way
    // is used only as a snapshot record. The first level also needs a nonzero member count.
    if ((p.related54 != 0 || p.related55 != 0) && (p.related55 == container || p.related54 == container)) {
      SnapshotMembership(b, e);
    } else if (p.container == container && p.memberCount != 0) {
      FirstLevelMembership(b, e);
    } else if (p.secondContainer == container && p.secondInForce != 0) {
      SecondLevelMembership(b, e);
    }
  }
  if (b.reconfiguration) {
    DescribeReconfiguration(b);
  } else {
    FixUpMembers(b);
  }

  // A device container inside a containing container that is itself made of
  // devices is no container at all; a member container that belongs to
  // another container is not this one's member.
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Element& e = lock.Elements()[i];
    if (!usable(e)) continue;
    const Partition& p = e.partition;
    if (info->membersAreDevices) {
      if (info->containing.number != FSA_NO_CONTAINER && IsKindContainer(p.containerKind) &&
          p.container == info->containing.number) {
        // The zeroing also clears the container number to 0, not FSA_NO_CONTAINER.
        std::memset(info, 0, size);
        return 0;
      }
    } else {
      // A member tag is emptied when some record's first-level container is that member but sits
      // in another second-level container. The member count stays as it was.
      for (u32 m = 0; m < info->memberCount; ++m) {
        tag_FSA_CONTAINER t = FsaMemberContainer(info, m);
        if (t.number == p.container && p.secondContainer != container && IsKindContainer(p.containerKind)) {
          t.number = FSA_NO_CONTAINER;
          FsaSetMemberContainer(info, m, t);
        }
      }
    }
  }
  return 1;
}

}  // namespace

// Any unlisted word gives FSA_MIRROR_NONE, which FirstLevelMembership treats as neither broken nor
// merging.
u32 CT_MirrorStateFromPartition(u32 mirrorWord) {
  switch (mirrorWord) {
    case CT_MIRROR_NORMAL: return FSA_MIRROR_NORMAL;
    case CT_MIRROR_CREATING: return FSA_MIRROR_CREATING;
    case CT_MIRROR_MERGING: return FSA_MIRROR_MERGING;
    case CT_MIRROR_BROKEN: return FSA_MIRROR_BROKEN;
    default: return FSA_MIRROR_NONE;
  }
}

// Month is bits 0-3, day 4-8, hour 10-15, minute 16-21 and second 22-27; bit 9 is not read.
// Example: 0x2A3 gives month 3, day 10, hour 0. The stored year is an offset from 1900.
void CT_MoveCreationInfo(const Partition* record, FSA_CONTAINER_INFO* info) {
  const _ContainerCreationInfo& c = record->creation;
  const u32 t = c.packedTime;
  info->creationByte2 = c.one;
  info->creationWord1 = c.serial[0];
  info->creationWord2 = c.serial[1];
  info->creationMonth = static_cast<u8>(t & 0xF);
  info->creationDay = static_cast<u8>((t >> 4) & 0x1F);
  info->creationYear = static_cast<u16>(c.year + 1900);
  info->creationHour = static_cast<u8>((t >> 10) & 0x3F);
  info->creationMinute = static_cast<u8>((t >> 16) & 0x3F);
  info->creationSecond = static_cast<u8>((t >> 22) & 0x3F);
  info->creationByte = c.two;
}

// There are up to two rounds: the first requires the same configuration age, the second the same
// snapshot relation. Each round makes four ordered passes: first-level name, second-level name,
// snapshot pair, then reconfiguration target. The first qualifying element that yields a nonzero
// UID wins.
void CT_FindUidForCtrWithPartition(FSAAPI_CONTEXT* ctx, u32 container, const Partition* record, u32* uid,
                                   int matchAge) {
  *uid = 0;
  CT_CACHE_LOCK lock(ctx);
  auto matches = [record](const Partition& p, bool age) {
    if (p.ownerSerial != record->ownerSerial || p.word9 != record->word9) return false;
    if (age) return p.configAge == record->configAge;
    return p.related54 == record->related54 && p.related55 == record->related55 && p.paired58 == record->paired58 &&
           p.paired59 == record->paired59;
  };
  // The loops stop only on a nonzero UID. A record that qualifies but yields 0 lets later passes
  // and rounds keep searching.
  for (int round = 0; round < (matchAge ? 2 : 1) && *uid == 0; ++round) {
    const bool age = matchAge && round == 0;
    // Each pass takes the first element that qualifies.
    for (int pass = 0; pass < 4 && *uid == 0; ++pass) {
      for (u32 i = 0; i < lock.Count(); ++i) {
        const Element& e = lock.Elements()[i];
        if (CT_IsFreeSpace(&e)) continue;
        const Partition& p = e.partition;
        const bool first = IsKindContainer(p.containerKind);
        u32 level = 0;
        bool qualifies = false;
        switch (pass) {
          case 0:
            qualifies = first && p.container == container;
            level = 0;
            break;
          case 1:
            qualifies = IsKindContainer(p.secondKind) && p.secondContainer == container;
            level = 1;
            break;
          case 2: {
            if (!first || p.related54 == p.related55 || !matches(p, age)) break;
            if (container != p.related54 && container != p.related55) break;
            // The record's own container is its second-level one when it has one. related54 must
            // pair with paired58 and related55 with paired59.
            const u32 own = IsKindContainer(p.secondKind) ? p.secondContainer : p.container;
            qualifies = (container == p.related54 && own == p.paired58) ||
                        (container == p.related55 && own == p.paired59);
            level = 2;
            break;
          }
          default:
            // The record must name this container as reconfig79 and have reconfig143 differ from
            // reconfig91.
            qualifies = first && p.reconfig143 != p.reconfig91 && p.reconfig79 == container && matches(p, age);
            level = 2;
            break;
        }
        if (!qualifies) continue;
        *uid = UidFromRecord(ctx, p, level);
        break;
      }
    }
  }
}

// A buffer smaller than the head size throws before anything is written. Depth starts at 0 for the
// destination chain.
int CT_GetPhantomContainer(FSAAPI_CONTEXT* ctx, u32 container, FSA_CONTAINER_INFO* info, u32 size) {
  if (size < FSA_CONTAINER_INFO_HEAD_SIZE) throw FSA_STS_BUFFER_TOO_SMALL;
  return BuildPhantom(ctx, container, info, size, 0);
}
