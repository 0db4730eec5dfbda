// A container that loses a member: degraded, rebuilt onto a spare, or dead;
// the checks of a spare assignment; and the request that marks a member dead.
#include "ctlemu/model/failover.h"

#include <algorithm>
#include <map>

#include "ctlemu/model/container_support.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"

namespace ctlemu {

namespace {

constexpr u32 kSectorsPerMiB = 2048;
constexpr u32 kRebuildMiBPerSecond = 64;
// Notification 7 names a container and what happened to it: it lost a member.
constexpr u32 kContainerEvent = 7;
constexpr u32 kLostMember = 7;

std::string Num(u64 v) { return std::to_string(v); }

u32 DeadCount(u32 mask, size_t members) {
  u32 n = 0;
  for (size_t pos = 0; pos < members && pos < 32; ++pos) n += (mask >> pos) & 1;
  return n;
}

bool DeadWith(const Container& c, u32 mask) {
  const u32 dead = DeadCount(mask, c.members.size());
  if (dead == 0) return false;
  switch (c.kind) {
    case CT_KIND_MIRROR: return dead >= c.members.size();
    case CT_KIND_RAID5: return dead > 1;
    default: return true;
  }
}

// Whether a disk carries a partition of the container (or of its members).
bool CarriesMember(const AdapterModel& a, const Container& c, u32 slice) {
  for (u32 e : c.members) {
    if (!a.table.Live(e)) continue;
    const Partition& p = a.table.entries[e];
    if (p.startSector != 0 && p.slice == slice) return true;
    if (p.startSector == 0)
      if (const Container* m = a.containers.Find(p.slice); m && m != &c && CarriesMember(a, *m, slice)) return true;
  }
  return false;
}

bool CarriesAnyPartition(const AdapterModel& a, u32 slice) {
  for (u32 i = 1; i < a.table.entries.size(); ++i)
    if (a.table.Live(i) && a.table.entries[i].startSector != 0 && a.table.entries[i].slice == slice) return true;
  return false;
}

// Where `sectors` fit on a spare disk; 0 when they do not.
u64 SpareRoom(const AdapterModel& a, u32 slice, u64 sectors) {
  const Disk& d = a.disks.list[slice];
  if (!d.Usable() || !d.initialised || d.records.size() >= kMaxPartitionsPerDisk) return 0;
  std::vector<Extent> used;
  for (const Partition& r : d.records) used.push_back({r.startSector, r.sectorCount});
  return FirstFit(d, used, sectors);
}

// The spare lists a container draws on, in order: its own, that of the
// container holding it, the global list.
std::vector<u32> SpareKeys(const AdapterModel& a, const Container& c) {
  std::vector<u32> keys{c.uid};
  if (const Container* h = Holder(a, c.number)) keys.push_back(h->uid);
  keys.push_back(kGlobalSpares);
  return keys;
}

// Takes a spare for member `position` of a degraded container: its piece
// on the spare replaces the lost one and a rebuild job starts. False when
// no spare fits (the container stays degraded).
bool Failover(AdapterModel& a, Container& c, u32 position) {
  if (position >= c.members.size() || a.jobs.Active().size() >= kMaxActiveJobs) return false;
  const u32 e = c.members[position];
  if (!a.table.Live(e) || a.table.entries[e].startSector == 0) return false;
  const Partition lost = a.table.entries[e];
  for (u32 key : SpareKeys(a, c)) {
    auto list = a.spares.lists.find(key);
    if (list == a.spares.lists.end()) continue;
    for (u32& spare : list->second) {
      if (spare & kSpareConsumed) continue;
      const u32 slice = spare;
      if (slice >= a.disks.list.size() || slice == lost.slice || CarriesMember(a, c, slice)) continue;
      const u64 at = SpareRoom(a, slice, lost.sectorCount);  // a spare too small is passed over
      if (at == 0) continue;
      // Taken: consumed in every list that holds it, for it carries a member now.
      for (auto& [k, slices] : a.spares.lists)
        for (u32& s : slices)
          if (s == slice) s |= kSpareConsumed;
      FreeEntry(a, e);
      Partition r = lost;
      r.startSector = static_cast<u32>(at);
      r.slice = slice;
      r.diskSlice = slice;
      r.internalDriveId = a.disks.list[slice].DriveHandle();
      r.configAge = a.settings.configAge;
      a.table.entries[e] = r;
      WriteOnDisk(a.disks.list[slice], r);
      StartRebuild(a, c, position, false);
      return true;
    }
  }
  return false;
}

void DropSpare(AdapterModel& a, u32 slice) {
  for (auto it = a.spares.lists.begin(); it != a.spares.lists.end();) {
    std::vector<u32>& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [slice](u32 s) { return (s & ~kSpareConsumed) == slice; }),
               list.end());
    it = list.empty() ? a.spares.lists.erase(it) : std::next(it);
  }
}

}  // namespace

bool StartRebuild(AdapterModel& a, Container& c, u32 position, bool inPlace) {
  if (position >= c.members.size() || !a.table.Live(c.members[position])) return false;
  const Partition& member = a.table.entries[c.members[position]];
  const u32 type = c.kind == CT_KIND_RAID5 ? kJobRaid5Rebuild : kJobMirrorRebuild;
  const u32 work = static_cast<u32>(std::max<u64>(1, member.sectorCount / kSectorsPerMiB));
  if (!a.jobs.Start(type, c.number, work, kRebuildMiBPerSecond, false)) return false;
  c.rebuildPosition = position;
  c.rebuildSlice = member.slice;
  c.rebuildInPlace = inPlace;
  return true;
}

bool ContainerDead(const Container& c) { return DeadWith(c, c.deadMask); }

bool ReadySpare(const AdapterModel& a, u32 slice) {
  for (const auto& [key, slices] : a.spares.lists)
    if (std::find(slices.begin(), slices.end(), slice) != slices.end()) return true;
  return false;
}

namespace {

// The members each container has on a disk, by position: the live
// partitions of the table that lie on it (pieces left behind aside).
std::map<u32, u32> PiecesOnDisk(const AdapterModel& a, u32 slice) {
  std::map<u32, u32> out;
  for (const auto& [n, c] : a.containers.byNumber)
    for (u32 pos = 0; pos < c.members.size() && pos < 32; ++pos) {
      const u32 e = c.members[pos];
      if (a.table.Live(e) && a.table.entries[e].startSector != 0 && a.table.entries[e].slice == slice)
        out[n] |= 1u << pos;
    }
  return out;
}

// The member a rebuild writes is lost: its rebuild fails (its final
// report, the container's event), as a failure during the rebuild ends it.
// True when one was ended, to be settled.
bool FailRebuildOf(AdapterModel& a, const Container& c, u32 lostBits) {
  if (c.rebuildPosition >= 32 || !((lostBits >> c.rebuildPosition) & 1)) return false;
  std::vector<u32> failed;
  for (const Job& j : a.jobs.Active())
    if ((j.type == kJobRaid5Rebuild || j.type == kJobMirrorRebuild) && j.target == c.number) failed.push_back(j.id);
  for (u32 id : failed) a.jobs.Finish(id, kJobFailed);
  return !failed.empty();
}

}  // namespace

bool Redundant(const AdapterModel& a, const Container& c) {
  if (c.kind == CT_KIND_MIRROR || c.kind == CT_KIND_RAID5) return true;
  if (c.kind != CT_KIND_VOLUME && c.kind != CT_KIND_STRIPE) return false;
  bool any = false;
  for (u32 e : c.members) {
    if (!a.table.Live(e) || a.table.entries[e].startSector != 0) return false;
    const Container* m = a.containers.Find(a.table.entries[e].slice);
    if (!m || m == &c || !Redundant(a, *m)) return false;
    any = true;
  }
  return any;
}

ModelChange SpareRefusal(const AdapterModel& a, u32 key, u32 slice) {
  if (slice >= a.disks.list.size()) return RefuseChange(kReplyNoSuchSlice, "no slice " + Num(slice));
  const Disk& d = a.disks.list[slice];
  if (!d.Usable() || !d.initialised) return RefuseChange(kReplyWrongState, "disk " + Num(slice) + " is not ready");
  if (key != kGlobalSpares) {
    const Container* c = nullptr;
    for (const auto& [n, x] : a.containers.byNumber)
      if (key != 0 && x.uid == key) c = &x;
    if (!c) return RefuseChange(kReplyNoSuchContainer, "no container of UID " + Num(key));
    if (!Redundant(a, *c))
      return RefuseChange(kReplyWrongState, "container " + Num(c->number) + " has no redundancy to rebuild");
    if (CarriesMember(a, *c, slice))
      return RefuseChange(kReplyInUse, "disk " + Num(slice) + " carries container " + Num(c->number));
  }
  // A spare gives a whole disk: one that carries partitions is no spare.
  if (CarriesAnyPartition(a, slice)) return RefuseChange(kReplyInUse, "disk " + Num(slice) + " carries partitions");
  auto it = a.spares.lists.find(key);
  if (it != a.spares.lists.end()) {
    if (std::any_of(it->second.begin(), it->second.end(), [slice](u32 s) { return (s & ~kSpareConsumed) == slice; }))
      return RefuseChange(kReplyInUse, "disk " + Num(slice) + " is a spare of the list already");
    if (it->second.size() >= kMaxSparesPerList) return RefuseChange(kReplyWrongState, "the spare list is full");
  }
  return ModelChange{};
}

void MembersLost(AdapterModel& a, const std::vector<u32>& containers) {
  for (u32 n : containers) a.events->Notify(kContainerEvent, {n, kLostMember});
  // A rebuild whose spare went too cannot finish.
  for (u32 n : containers) {
    const Container* c = a.containers.Find(n);
    if (!c || c->rebuildPosition == kNoRebuild || c->rebuildSlice >= a.disks.list.size() ||
        a.disks.list[c->rebuildSlice].Usable())
      continue;
    std::vector<u32> stop;
    for (const Job& j : a.jobs.Active())
      if ((j.type == kJobRaid5Rebuild || j.type == kJobMirrorRebuild) && j.target == n) stop.push_back(j.id);
    for (u32 id : stop) a.jobs.Stop(id);
  }
  if (!a.settings.autoFailover) return;
  for (u32 n : containers) {
    Container* c = a.containers.Find(n);
    if (!c || c->rebuildPosition != kNoRebuild || ContainerDead(*c)) continue;
    if (c->kind != CT_KIND_MIRROR && c->kind != CT_KIND_RAID5) continue;
    for (u32 pos = 0; pos < c->members.size() && pos < 32; ++pos)
      if (((c->deadMask >> pos) & 1) && Failover(a, *c, pos)) break;
  }
}

ModelChange ModelSetDead(AdapterModel& a, u32 number, u32 position) {
  Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number));
  if (c->flags & CT_CTR_LOCKED) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (c->kind != CT_KIND_MIRROR && c->kind != CT_KIND_RAID5)
    return RefuseChange(kReplyNotCarriedOut, "container " + Num(number) + " has no redundancy");
  if (position >= c->members.size() || position >= 32)
    return RefuseChange(kReplyNotCarriedOut, "container " + Num(number) + " has no member " + Num(position));
  const u32 mask = c->deadMask | (1u << position);
  if (mask == c->deadMask) return RefuseChange(kReplyNotCarriedOut, "member " + Num(position) + " is dead already");
  if (DeadWith(*c, mask)) return RefuseChange(kReplyNotCarriedOut, "container " + Num(number) + " would lose its data");
  MarkDeadMembers(a, *c, mask);
  // Settling the ended rebuild is this change of the configuration.
  if (!FailRebuildOf(a, *c, 1u << position))
    ConfigurationChanged(a);
  else
    SettleEndedJobs(a);
  MembersLost(a, {number});
  return ModelChange{CT_SET_DEAD_OK, ""};
}

ModelChange DiskPiecesRefusal(const AdapterModel& a, u32 slice) {
  for (const auto& [n, bits] : PiecesOnDisk(a, slice)) {
    const Container& c = *a.containers.Find(n);
    if ((c.kind != CT_KIND_MIRROR && c.kind != CT_KIND_RAID5) || DeadWith(c, c.deadMask | bits))
      return RefuseChange(kReplyInUse, "container " + Num(n) + " would not survive losing disk " + Num(slice));
  }
  for (u32 e = 1; e < a.table.entries.size(); ++e) {
    if (!a.table.Live(e) || LeftBehind(a, e)) continue;
    const Partition& p = a.table.entries[e];
    if (p.startSector == 0 || p.slice != slice) continue;
    const Container* c = a.containers.Find(p.container);
    if (!c || std::find(c->members.begin(), c->members.end(), e) == c->members.end() || p.memberPosition >= 32)
      return RefuseChange(kReplyInUse, "entry " + Num(e) + " on disk " + Num(slice) + " belongs to no container");
  }
  return ModelChange{};
}

void WipeDiskRecords(AdapterModel& a, u32 slice, bool initialised) {
  LoseDiskPieces(a, slice);
  Disk& d = a.disks.list.at(slice);
  d.initialised = initialised;
  d.dosPartition = false;
  d.records.clear();
  d.mbrRecordCount = 0;
  ForgetOfflineWithoutRecords(a);
}

void LoseDiskPieces(AdapterModel& a, u32 slice) {
  const std::map<u32, u32> lost = PiecesOnDisk(a, slice);
  bool changed = !lost.empty();
  for (u32 e = 1; e < a.table.entries.size(); ++e) {
    if (!LeftBehind(a, e) || a.table.entries[e].slice != slice) continue;
    FreeEntry(a, e);
    changed = true;
  }
  if (!changed) return;
  bool rebuildsFailed = false;
  for (const auto& [n, bits] : lost) rebuildsFailed = FailRebuildOf(a, *a.containers.Find(n), bits) || rebuildsFailed;
  if (rebuildsFailed) SettleEndedJobs(a);
  std::vector<u32> degraded;
  for (const auto& [n, bits] : lost) {
    Container& c = *a.containers.Find(n);
    MarkDeadMembers(a, c, c.deadMask | bits);
    degraded.push_back(n);
  }
  ConfigurationChanged(a);
  for (u32 n : degraded) a.events->Notify(kContainerChangedEvent, {n});
  // A spare may take a lost member's place at once (its piece moves there);
  // a member that stays dead leaves its slot empty, its piece gone with the
  // disk's partitions.
  MembersLost(a, degraded);
  for (const auto& [n, bits] : lost) {
    Container& c = *a.containers.Find(n);
    for (u32 pos = 0; pos < c.members.size() && pos < 32; ++pos) {
      const u32 e = c.members[pos];
      if (!((bits >> pos) & 1) || !a.table.Live(e)) continue;
      if (a.table.entries[e].startSector == 0 || a.table.entries[e].slice != slice) continue;
      FreeEntry(a, e);
      c.members[pos] = 0;
    }
  }
}

ModelChange ModelRemoveDeadPartition(AdapterModel& a, u32 entry) {
  if (entry == 0 || entry >= a.table.entries.size()) return RefuseChange(kReplyNoSuchEntry, "no entry " + Num(entry));
  if (!a.table.Live(entry)) return ModelChange{CT_OK, ""};
  Container* owner = nullptr;
  u32 position = 0;
  for (auto& [n, c] : a.containers.byNumber)
    for (u32 pos = 0; pos < c.members.size(); ++pos)
      if (c.members[pos] == entry) {
        owner = &c;
        position = pos;
      }
  if (!owner) {
    // A piece its container replaced while its disk was away goes alone.
    if (!LeftBehind(a, entry)) return RefuseChange(kReplyInUse, "entry " + Num(entry) + " belongs to no container");
    FreeEntry(a, entry);
    ConfigurationChanged(a);
    return ModelChange{CT_OK, ""};
  }
  Container& c = *owner;
  const std::string which = "entry " + Num(entry) + " of container " + Num(c.number);
  if (a.table.entries[entry].startSector == 0) return RefuseChange(kReplyInUse, which + " links a member container");
  if (position >= 32 || !((c.deadMask >> position) & 1)) return RefuseChange(kReplyInUse, which + " is a live member");
  if (ContainerDead(c)) return RefuseChange(kReplyInUse, which + " belongs to a dead container: delete the container");
  if (c.flags & CT_CTR_LOCKED) return RefuseChange(kReplyInUse, which + ": the container is locked");
  if (c.rebuildPosition == position || ContainerJobRuns(a, c.number))
    return RefuseChange(kReplyInUse, which + ": a job runs on the container");

  FreeEntry(a, entry);
  c.members[position] = 0;
  ConfigurationChanged(a);
  a.events->Notify(kContainerChangedEvent, {c.number});
  return ModelChange{CT_OK, ""};
}

void RebuildEnded(AdapterModel& a, const Job& j) {
  Container* c = a.containers.Find(j.target);
  if (!c || c->rebuildPosition == kNoRebuild) return;
  const u32 position = c->rebuildPosition, slice = c->rebuildSlice;
  const bool inPlace = c->rebuildInPlace;
  c->rebuildPosition = kNoRebuild;
  c->rebuildSlice = 0;
  c->rebuildInPlace = false;
  const u32 bit = 1u << (position & 31);
  if (!inPlace) {
    // The spare carries the member's piece now, rebuilt or not.
    DropSpare(a, slice);
    if (j.status == kJobCompleted) MarkDeadMembers(a, *c, c->deadMask & ~bit);
  } else if (j.status != kJobCompleted && !(c->deadMask & bit)) {
    // A restored member whose rebuild did not finish is out of step with
    // the others: it is lost again. (One marked dead meanwhile stays dead.)
    const u32 number = c->number;
    MarkDeadMembers(a, *c, c->deadMask | bit);
    a.events->Notify(kContainerChangedEvent, {number});
    MembersLost(a, {number});
    return;
  }
  a.events->Notify(kContainerChangedEvent, {c->number});
}

}  // namespace ctlemu
