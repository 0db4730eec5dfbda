// Container-configuration handlers of containers: their records (and the
// older record of old firmware), existence, names, delays, UIDs, user flags,
// mirror and snapshot state, dead test and spare lists; and the plainer
// changes (delete, delay, locks, protection, user flags, spare lists,
// clear). The changes of a container's layout: ct_change_handlers.cpp.
#include <algorithm>

#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/model/failover.h"

namespace ctlemu {

namespace {

constexpr u32 kMaxIoDelay = 100;

bool IsLocked(const Container& c) { return (c.flags & CT_CTR_LOCKED) != 0; }

// The older 452-byte record, from the 840-byte one.
cttype_old OldRecord(const cttype& r) {
  cttype_old o;
  std::memset(&o, 0, sizeof(o));
  o.memberCount = r.memberCount;
  const u64 size = r.sizeSectors;
  o.sizeSectors = static_cast<u32>(std::min<u64>(size, 0xFFFFFFFFu));
  o.flags = r.flags;
  for (size_t i = 0; i < 32; ++i) o.members[i] = r.members[i];
  o.word35 = r.word4;
  std::memcpy(o.tail, reinterpret_cast<const u8*>(&r) + offsetof(cttype, chunk), sizeof(o.tail));
  return o;
}

u32 ContainerInfo(CtCall& call) {
  const Container* c = NamedContainer(call);
  cttype r;
  std::memset(&r, 0, sizeof(r));
  if (c) r = c->Record();
  CtReply(call, r);
  call.param[0] = c ? c->kind : CT_KIND_NONE;
  return 0;
}

u32 ContainerInfoOld(CtCall& call) {
  const Container* c = NamedContainer(call);
  cttype r;
  std::memset(&r, 0, sizeof(r));
  if (c) r = c->Record();
  CtReply(call, OldRecord(r));
  call.param[0] = c ? c->kind : CT_KIND_NONE;
  return 0;
}

u32 ContainerExists(CtCall& call) {
  call.param[0] = NamedContainer(call) ? 1 : 0;
  return 0;
}

u32 ReadName(CtCall& call) {
  const Container* c = NamedContainer(call);
  if (!c) {
    call.param[0] = kReplyNoSuchContainer;
    return 0;
  }
  char name[CT_NAME_SIZE] = {};
  std::memcpy(name, c->name.data(), std::min<size_t>(c->name.size(), CT_NAME_SIZE));
  CtReply(call, name);
  call.param[0] = CT_OK;
  return 0;
}

u32 GetDelay(CtCall& call) {
  const Container* c = NamedContainer(call);
  call.param[1] = c ? c->ioDelay : 0;
  call.param[0] = c ? CT_OK : kReplyNoSuchContainer;
  return 0;
}

u32 ContainerUid(CtCall& call) {
  const Container* c = NamedContainer(call);
  call.param[1] = c ? c->uid : 0;
  call.param[0] = c ? CT_OK : kReplyNoSuchContainer;
  return 0;
}

// The UID of the container a partition record names at a level: 0 its own
// container, 1 the container above it, 2 the container it is related to.
// A relation byte of 0 names none; a container the controller forgot is
// known by its own UID.
u32 PartitionUid(CtCall& call) {
  const Partition p = CtRequestRecord<Partition>(call);
  u32 number = p.container;
  bool names = call.param[0] <= 2;
  if (call.param[0] == 1) number = p.secondContainer;
  if (call.param[0] == 2) {
    number = p.reconfig79 != 0 ? p.reconfig79 : p.related54;
    names = number != 0;
  }
  const Container* c = names ? call.adapter.containers.Find(number) : nullptr;
  const u32 uid = c ? c->uid : names && call.param[0] == 0 ? PhantomUid(call.adapter, number) : 0;
  call.param[1] = uid;
  call.param[0] = uid != 0 ? CT_OK : kReplyNoSuchContainer;
  return 0;
}

u32 ReadUserFlags(CtCall& call) {
  const Container* c = NamedContainer(call);
  call.param[1] = c ? c->userFlags : 0;
  call.param[0] = c ? CT_READ_USER_FLAGS_OK : kReplyNoSuchContainer;
  return 0;
}

u32 MirrorStatusOf(CtCall& call) {
  const Container* c = NamedContainer(call);
  if (!c || c->kind != CT_KIND_MIRROR) {
    call.param[0] = c ? kReplyWrongKind : kReplyNoSuchContainer;
    return 0;
  }
  MirrorStatus s{};
  s.state = c->mirrorState;
  s.container = c->number;
  s.otherHalf = c->number;
  s.deadMask = c->deadMask;
  s.sizeSectors = static_cast<u32>(std::min<u64>(c->sizeSectors, 0xFFFFFFFFu));
  CtReply(call, s);
  call.param[0] = CT_MIRROR_STATUS_OK;
  return 0;
}

u32 SnapshotInfo(CtCall& call) {
  const Container* c = NamedContainer(call);
  if (!c || (c->kind != CT_KIND_SNAPSHOT_RW && c->kind != CT_KIND_SNAPSHOT_RO)) {
    call.param[0] = c ? kReplyWrongKind : kReplyNoSuchContainer;
    return 0;
  }
  FsaSnapshotInfo s{};
  s.alive = c->snapshotDead ? 0 : 1;
  s.mode = c->snapshotCompact ? 1 : 0;
  const Container* backing = call.adapter.containers.Find(c->related[1]);
  s.capacity = backing ? static_cast<u32>(std::min<u64>(backing->sizeSectors, 0xFFFFFFFFu)) : 0;
  s.used = std::min(c->snapshotUsed, s.capacity);
  CtReply(call, s);
  call.param[0] = CT_GETSSINFO_SUCCESS;
  return 0;
}

// Dead when the container has lost more members than its kind survives.
bool Dead(const Container& c) {
  if (c.kind == CT_KIND_SNAPSHOT_RW || c.kind == CT_KIND_SNAPSHOT_RO) return c.snapshotDead != 0;
  u32 dead = 0;
  for (size_t pos = 0; pos < c.members.size() && pos < 32; ++pos) dead += (c.deadMask >> pos) & 1;
  if (dead == 0) return false;
  switch (c.kind) {
    case CT_KIND_MIRROR: return dead >= c.members.size();
    case CT_KIND_RAID5: return dead > 1;
    default: return true;
  }
}

u32 IsDead(CtCall& call) {
  const Container* c = NamedContainer(call);
  call.param[0] = !c ? kReplyNoSuchContainer : Dead(*c) ? CT_CONTAINER_DEAD : CT_CONTAINER_NOT_DEAD;
  return 0;
}

// The spare list a failover request names: by UID (parameter 2 set), or
// the global list 99 (parameter 2 clear). 0 when it names one, else the
// refusal: an addressing the command does not take, or a UID of no
// container (0 among them).
u32 SpareKey(CtCall& call, u32 addressing, u32* key) {
  if (call.param[0] == kGlobalSpares && addressing == 0) {
    *key = kGlobalSpares;
    return 0;
  }
  if (addressing != CT_UID_ADDRESSING) return kReplyBadParameter;
  if (!ContainerByUid(call.adapter, call.param[0])) return kReplyNoSuchContainer;
  *key = call.param[0];
  return 0;
}

u32 FailoverData(CtCall& call) {
  u32 key;
  if (const u32 refused = SpareKey(call, call.param[1], &key)) {
    call.param[0] = refused;
    return 0;
  }
  FailoverSlices f{};
  auto it = call.adapter.spares.lists.find(key);
  if (it != call.adapter.spares.lists.end()) {
    f.count = static_cast<u32>(std::min<size_t>(it->second.size(), CT_MAX_FAILOVER_SLICES));
    for (u32 i = 0; i < f.count; ++i) f.slices[i] = it->second[i];
  }
  CtReply(call, f);
  call.param[0] = CT_FAILOVER_DATA_DONE;
  call.param[1] = 0;
  return 0;
}

// ---- changes ---------------------------------------------------------------------

u32 AssignFailover(CtCall& call) {
  u32 key;
  AdapterModel& a = call.adapter;
  const u32 slice = call.param[1];
  // A UID of no container (0 among them), a container without redundancy,
  // a disk of the container or one that carries partitions: no spare.
  if (const u32 refused = SpareKey(call, call.param[2], &key)) {
    call.param[0] = refused;
    return 0;
  }
  const ModelChange refusal = SpareRefusal(a, key, slice);
  if (!refusal.Ok()) {
    call.param[0] = refusal.status;
    return 0;
  }
  a.spares.lists[key].push_back(slice);
  ConfigurationChanged(call);
  call.param[0] = CT_FAILOVER_WRITTEN;
  return 0;
}

u32 ClearFailover(CtCall& call) {
  u32 key;
  AdapterModel& a = call.adapter;
  if (const u32 refused = SpareKey(call, call.param[2], &key)) {
    call.param[0] = refused;
    return 0;
  }
  // A slice that is no spare of the list: no such entry.
  call.param[0] = kReplyNoSuchEntry;
  auto it = a.spares.lists.find(key);
  if (it == a.spares.lists.end()) return 0;
  auto at = std::find(it->second.begin(), it->second.end(), call.param[1]);
  if (at == it->second.end()) return 0;
  it->second.erase(at);
  if (it->second.empty()) a.spares.lists.erase(it);
  ConfigurationChanged(call);
  call.param[0] = CT_FAILOVER_WRITTEN;
  return 0;
}

// Destroy, by number or by UID (parameter 2); parameter 1 forces it past
// the controller's own jobs on the container. A container the controller
// forgot is destroyed by its records on the disks.
u32 Destroy(CtCall& call) {
  AdapterModel& a = call.adapter;
  const bool byUid = call.param[2] == CT_UID_ADDRESSING;
  const Container* c = byUid ? ContainerByUid(a, call.param[0]) : NamedContainer(call);
  ModelChange done;
  if (!c) {
    const u32 forgotten = byUid ? call.param[0] - kPhantomUidBase : call.param[0];
    const bool named = byUid ? call.param[0] >= kPhantomUidBase : true;
    done = named ? ModelDeletePhantom(a, forgotten) : ModelChange{kReplyNoSuchContainer, "no container"};
  } else if (IsLocked(*c)) {
    done = ModelChange{CT_CONTAINER_IS_LOCKED, "the container is locked"};
  } else {
    done = ModelDeleteContainer(a, c->number, call.param[1] != 0);
  }
  call.param[0] = done.status;
  if (done.Ok()) call.changed = true;
  return 0;
}

u32 MirrorDelay(CtCall& call) {
  Container* c = NamedContainer(call);
  if (!c) {
    call.param[0] = CT_DELAY_BAD_CONTAINER;
    return 0;
  }
  if (call.param[1] > kMaxIoDelay) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  c->ioDelay = call.param[1];
  call.changed = true;
  call.param[0] = CT_DELAY_SET;
  return 0;
}

u32 WriteUserFlags(CtCall& call) {
  Container* c = NamedContainer(call);
  if (!c || call.param[1] > 0xFFFF) {
    call.param[0] = c ? kReplyBadParameter : kReplyNoSuchContainer;
    return 0;
  }
  c->userFlags = static_cast<u16>(call.param[1]);
  call.changed = true;
  call.param[0] = CT_WRITE_USER_FLAGS_OK;
  return 0;
}

// Lock and unlock: the record's flag and the locked bit of every member.
u32 SetLocked(CtCall& call, bool locked) {
  Container* c = NamedContainer(call);
  if (!c) {
    call.param[0] = kReplyNoSuchContainer;
    return 0;
  }
  c->flags = locked ? (c->flags | CT_CTR_LOCKED) : (c->flags & ~CT_CTR_LOCKED);
  UpdateMembers(call.adapter, *c, [locked](Partition& p) {
    p.configFlags = locked ? (p.configFlags | CT_PART_LOCKED) : (p.configFlags & ~CT_PART_LOCKED);
  });
  ConfigurationChanged(call);
  call.param[0] = locked ? CT_LOCK_OK : CT_UNLOCK_OK;
  return 0;
}

u32 SetReadOnly(CtCall& call, bool readOnly) {
  Container* c = NamedContainer(call);
  if (!c || IsLocked(*c)) {
    call.param[0] = c ? kReplyInUse : kReplyNoSuchContainer;
    return 0;
  }
  c->flags = readOnly ? (c->flags | CT_CTR_READ_ONLY) : (c->flags & ~CT_CTR_READ_ONLY);
  UpdateMembers(call.adapter, *c, [readOnly](Partition& p) { p.readOnly = readOnly ? 1 : 0; });
  ConfigurationChanged(call);
  call.param[0] = CT_PROTECTION_CHANGE_DONE;
  return 0;
}

u32 ConfigSinglePrimary(CtCall& call) {
  call.param[0] = NamedContainer(call) ? CT_OK : kReplyNoSuchContainer;
  return 0;
}

u32 Reconfig(CtCall& call) {
  call.param[0] = CT_OK;
  return 0;
}

// Zero: a quick clear of the container's first sectors is done at once; a
// zero of the whole container runs as a job.
u32 ZeroSpace(CtCall& call) {
  const Container* c = NamedContainer(call);
  if (call.param[1] == CT_ZERO_ALL) {
    const ModelChange started = ModelStartClear(call.adapter, call.param[0]);
    call.param[0] = started.status;
    call.changed = started.Ok();
    return 0;
  }
  if (call.param[1] != CT_ZERO_QUICK) {
    call.param[0] = kReplyBadParameter;
    return 0;
  }
  call.param[0] = !c ? CT_ZERO_BAD_CONTAINER : IsLocked(*c) ? CT_CONTAINER_IS_LOCKED : CT_ZERO_DONE;
  return 0;
}

u32 Flush(CtCall& call) {
  call.param[0] = NamedContainer(call) ? CT_FLUSH_DONE : kReplyNoSuchContainer;
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_GET_CONTAINER_INFO, "GET_CONTAINER_INFO", ContainerInfo},
      {CT_GET_CONTAINER_INFO_OLD, "GET_CONTAINER_INFO_OLD", ContainerInfoOld},
      {CT_CONTAINER_EXISTS, "CONTAINER_EXISTS", ContainerExists},
      {CT_READ_NAME, "READ_NAME", ReadName},
      {CT_GET_DELAY, "GET_DELAY", GetDelay},
      {CT_CID_TO_32BITS_UID, "CID_TO_32BITS_UID", ContainerUid},
      {CT_PAR_TO_32BITS_UID, "PAR_TO_32BITS_UID", PartitionUid},
      {CT_READ_USER_FLAGS, "READ_USER_FLAGS", ReadUserFlags},
      {CT_MIRROR_STATUS, "MIRROR_STATUS", MirrorStatusOf},
      {CT_GET_SNAPSHOT_INFO, "GET_SNAPSHOT_INFO", SnapshotInfo},
      {CT_IS_CONTAINER_DEAD, "IS_CONTAINER_DEAD", IsDead},
      {CT_GET_FAILOVER_DATA, "GET_FAILOVER_DATA", FailoverData},
      {CT_ASSIGN_FAILOVER, "ASSIGN_FAILOVER", AssignFailover},
      {CT_CLEAR_FAILOVER, "CLEAR_FAILOVER", ClearFailover},
      {CT_DESTROY_CONTAINER, "DESTROY_CONTAINER", Destroy},
      {CT_MIRROR_DELAY, "MIRROR_DELAY", MirrorDelay},
      {CT_WRITE_USER_FLAGS, "WRITE_USER_FLAGS", WriteUserFlags},
      {CT_LOCK_CONTAINER, "LOCK_CONTAINER", [](CtCall& c) { return SetLocked(c, true); }},
      {CT_UNLOCK_CONTAINER, "UNLOCK_CONTAINER", [](CtCall& c) { return SetLocked(c, false); }},
      {CT_MAKE_READ_ONLY, "MAKE_READ_ONLY", [](CtCall& c) { return SetReadOnly(c, true); }},
      {CT_MAKE_READ_WRITE, "MAKE_READ_WRITE", [](CtCall& c) { return SetReadOnly(c, false); }},
      {CT_CONFIG_SINGLE_PRIMARY, "CONFIG_SINGLE_PRIMARY", ConfigSinglePrimary},
      {CT_RECONFIG, "RECONFIG", Reconfig},
      {CT_ZERO_CONTAINER_SPACE, "ZERO_CONTAINER_SPACE", ZeroSpace},
      {CT_FLUSH, "FLUSH", Flush},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
