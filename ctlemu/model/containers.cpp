// The controller's containers and partition table, and the model's create,
// delete, snapshot and reconfiguration: validate the whole request, then
// apply it to the table, the disks and the containers together.
#include "ctlemu/model/containers.h"
#include "ctlemu/model/enclosures.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ctlemu/model/container_support.h"
#include "ctlemu/model/failover.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"

namespace ctlemu {

namespace {

// Creation stamps count from 2004-01-01 00:00:00 plus the model clock.
constexpr u32 kStampBaseYear = 2004;

// Every refusal in this file goes through this wrapper, so a refusal always carries a status and a
// human-readable reason in one ModelChange.
ModelChange Refuse(u32 status, const std::string& why) { return RefuseChange(status, why); }

std::string Num(u64 v) { return std::to_string(v); }

// Extents are half-open, so extents that only touch do not overlap. For example, [0,10) and
// [10,20): 0 < 20 holds but 10 < 10 fails, so the result is false.
bool Overlaps(const Extent& a, const Extent& b) {
  return a.start < b.start + b.count && b.start < a.start + a.count;
}

// One group of pieces that becomes one container (a hidden member of a
// multilevel container, or the container itself).
struct PlannedGroup {
  // The kind the group becomes: a mirror or RAID-5 when the group is a hidden member, or the
  // requested kind when the group is the whole container.
  u32 kind;
  // A hidden number below containerCount for a member group, or the requested number for a
  // single-level container.
  u32 number;
  // Pieces arrive here only after validation, so an offset given as CT_ANY_OFFSET has already been
  // replaced by the start FirstFit chose.
  std::vector<CreatePiece> pieces;  // placed
};

// Chooses the success status from the request, not from the containers actually built. The default
// branch is reached only by CT_KIND_STRIPE_OF_RAID5, because ModelCreateContainer refuses every
// other kind before applying anything.
u32 SuccessCode(const CreateRequest& rq) {
  // With member containers only a volume or a stripe gets this far, so the choice is between these
  // two statuses.
  if (!rq.memberContainers.empty()) return rq.kind == CT_KIND_VOLUME ? CT_VOLUME_UPDATED : CT_STRIPE_SET_CREATED;
  switch (rq.kind) {
    case CT_KIND_VOLUME: return CT_VOLUME_ADDED;
    // A mirror created in the creating state reports that it has started; any other mirror state
    // reports a finished mirror.
    case CT_KIND_MIRROR: return rq.mirrorState == CT_MIRROR_CREATING ? CT_MIRROR_START : CT_MIRROR_GENERATED;
    case CT_KIND_STRIPE: return CT_STRIPE_CREATED;
    case CT_KIND_RAID5: return CT_RAID5_CREATED;
    case CT_KIND_STRIPE_OF_MIRRORS: return CT_RAID10_CREATED;
    case CT_KIND_VOLUME_OF_MIRRORS: return CT_VOLUME_OF_MIRRORS_CREATED;
    default: return CT_STRIPE_OF_RAID5_CREATED;
  }
}

}  // namespace

// ---- what the operations share (container_support.h) ----------------------

u64 FirstFit(const Disk& d, const std::vector<Extent>& used, u64 size) {
  // Sorts a copy, so the caller's list of extents stays in the order it was built.
  std::vector<Extent> sorted = used;
  std::sort(sorted.begin(), sorted.end(), [](const Extent& x, const Extent& y) { return x.start < y.start; });
  // The scan starts after the reserved sectors. Suppose kReservedSectors were 100, used held
  // [100,150) and [200,300), and size were 40. The first extent does not start at or after 140, so
  // at becomes 150. The next extent starts at 200, which is at least 190, so the loop stops and
  // 150 is returned.
  u64 at = kReservedSectors;
  for (const Extent& e : sorted) {
    // Extents are sorted by start, so once one begins at or after the end of the candidate gap, no
    // later extent can overlap the gap either.
    if (e.start >= at + size) break;
    // max() keeps the candidate from moving backwards when an extent lies wholly inside one seen
    // earlier.
    at = std::max(at, e.start + e.count);
  }
  // Callers read 0 as "no room", which is why the lowest start a piece can get is
  // kReservedSectors.
  return at + size <= d.capacitySectors ? at : 0;
}

u32 LowestFreeEntry(const PartitionTable& t, const std::set<u32>& taken) {
  // Entry 0 is never handed out. Every loop over the table starts at 1, and a reference to entry 0
  // serves as an empty slot.
  for (u32 i = 1; i < t.entries.size(); ++i)
    if (!t.Live(i) && !taken.count(i)) return i;
  return 0;
}

u32 TakeUid(AdapterModel& a) {
  for (;;) {
    // Post-increment, so the candidate is the stored value and the stored value moves one ahead.
    u32 uid = a.containers.nextUid++;
    // The counter wraps to 1 when it overflows to 0 or reaches the phantom range, so the stored
    // counter never rests on 0 or on a phantom value.
    if (a.containers.nextUid == 0 || a.containers.nextUid >= kPhantomUidBase) a.containers.nextUid = 1;
    // Rejected candidates are skipped, and the counter has already advanced past them.
    if (uid == 0 || uid == kReservedUid || uid >= kPhantomUidBase) continue;
    bool used = false;
    // Linear scan over every container, hidden members included. A UID counts as used if any
    // container in the map carries it.
    for (const auto& [n, c] : a.containers.byNumber) used = used || c.uid == uid;
    if (!used) return uid;
  }
}

Partition BaseRecord(const AdapterModel& a, u32 entry, u32 age, const _ContainerCreationInfo& stamp,
                     u32 kind, u32 number, u32 count, u32 position, u32 chunk) {
  Partition r;
  // The record is zeroed first, so every field not set below (start, size, slice, relations,
  // second-level fields) starts as 0.
  std::memset(&r, 0, sizeof(r));
  r.entry = entry;
  r.creation = stamp;
  r.configAge = age;
  r.ownerSerial = a.settings.serialNumber;
  r.containerKind = kind;
  // Number, count and position are narrowed to 16 bits to fit the partition record.
  r.container = static_cast<u16>(number);
  r.memberCount = static_cast<u16>(count);
  r.memberPosition = static_cast<u16>(position);
  r.deadIndex = static_cast<u16>(position);  // the position a set-dead request names
  r.chunk = chunk;
  r.configFlags = CT_PART_CONFIGURED;
  r.readCache = kNewContainerReadCache;
  r.writeCache = kNewContainerWriteCache;
  return r;
}

void WriteOnDisk(Disk& d, const Partition& r) {
  // lower_bound on startSector keeps a disk's records sorted by start. A record whose start equals
  // an existing one goes in front of it.
  auto at = std::lower_bound(d.records.begin(), d.records.end(), r,
                             [](const Partition& x, const Partition& y) { return x.startSector < y.startSector; });
  d.records.insert(at, r);
  // The MBR count is set from the list itself rather than incremented, so it always equals the
  // number of records held.
  d.mbrRecordCount = static_cast<u32>(d.records.size());
}

void FreeEntry(AdapterModel& a, u32 entry) {
  // A dead or unused entry is left alone, so freeing an entry twice is harmless.
  if (!a.table.Live(entry)) return;
  const Partition& p = a.table.entries[entry];
  // A start of 0 marks a reference entry, whose slice is a container number and not a disk, so
  // only disk pieces touch a disk. A disk that is not usable keeps its record.
  if (p.startSector != 0 && p.slice < a.disks.list.size()) {
    Disk& d = a.disks.list[p.slice];
    if (d.Usable()) {
      // A record matches on both entry and start sector, so an older record on the same disk that
      // reuses the entry number survives.
      d.records.erase(std::remove_if(d.records.begin(), d.records.end(),
                                     [&](const Partition& r) { return r.entry == entry && r.startSector == p.startSector; }),
                      d.records.end());
      d.mbrRecordCount = static_cast<u32>(d.records.size());
    }
  }
  // The table entry is zeroed last, because p refers into it and is read above.
  std::memset(&a.table.entries[entry], 0, sizeof(Partition));
}

const Container* Holder(const AdapterModel& a, u32 number) {
  for (const auto& [n, c] : a.containers.byNumber) {
    for (u32 e : c.members) {
      if (!a.table.Live(e)) continue;
      const Partition& p = a.table.entries[e];
      // A reference entry (start 0) holds the member container's number in slice. The test n !=
      // number keeps a container from counting as its own holder. The map is ordered, so the
      // lowest-numbered holder is returned.
      if (p.startSector == 0 && p.slice == number && n != number) return &c;
    }
  }
  return nullptr;
}

size_t RelatedWords(const Container& c) {
  // Callers scan only this many words. Scanning all of them would make every unused 0 look like a
  // reference to container 0.
  if (IsSnapshotKind(c.kind)) return 4;             // 135-138
  if (c.kind == CT_KIND_RECONFIGURING) return 2;    // its source and destination
  return 0;
}

const Container* Relative(const AdapterModel& a, u32 number) {
  for (const auto& [n, c] : a.containers.byNumber) {
    // Skips the container itself, since a snapshot's third related word is its own number.
    if (n == number) continue;
    for (size_t i = 0; i < RelatedWords(c); ++i)
      if (c.related[i] == number) return &c;
  }
  return nullptr;
}

bool ContainerJobRuns(const AdapterModel& a, u32 number) {
  for (const Job& j : a.jobs.Active())
    if (TargetKindOf(j.type) == JobTargetKind::Container && !j.hostJob && j.target == number) return true;
  return false;
}

// ---- partition table and containers --------------------------------------

PartitionTable::PartitionTable() : entries(kPartitionTableSize) {
  // Each entry is zeroed, so the table starts with no live entry.
  for (Partition& p : entries) std::memset(&p, 0, sizeof(p));
}

u32 PartitionTable::HighWater() const {
  // Returns one past the highest live entry, and at least 1. With live entries 3 and 7 it returns
  // 8; with none it returns 1.
  u32 high = 1;
  for (u32 i = 1; i < entries.size(); ++i)
    if (Live(i)) high = i + 1;
  return high;
}

u32 PartitionTable::FreeEntries() const {
  u32 n = 0;
  // Entry 0 is not counted, so the result is the room actually available to LowestFreeEntry.
  for (u32 i = 1; i < entries.size(); ++i) n += Live(i) ? 0 : 1;
  return n;
}

json PartitionTable::Save() const {
  json out = json::array();
  // Only live entries are written. Each carries its index in its entry field, which is how Load
  // puts it back in place.
  for (u32 i = 1; i < entries.size(); ++i)
    if (Live(i)) out.push_back(SavePartition(entries[i]));
  return out;
}

void PartitionTable::Load(const json& j, const std::string& where) {
  // The size is checked before anything is cleared, so a list that is too long leaves the current
  // table untouched.
  if (!j.is_array()) throw LoadError(where + ": is not a list");
  if (j.size() >= kPartitionTableSize) throw LoadError(where + ": has more than 255 entries");
  for (Partition& p : entries) std::memset(&p, 0, sizeof(p));
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string at = Indexed(where, i);
    Partition p = LoadPartition(j[i], at);
    // Entry numbers must be at least 1 and below the table size. Entry 0 is never used.
    if (p.entry == 0 || p.entry >= kPartitionTableSize)
      throw LoadError(at + ".entry: " + Num(p.entry) + " is not an entry from 1 to 255");
    // Checked before the duplicate test, so every stored entry has a nonzero owner and the Live
    // test below can tell which entries this load has already placed.
    if (p.ownerSerial == 0) throw LoadError(at + ".ownerSerial: 0 marks an unused entry");
    if (Live(p.entry)) throw LoadError(at + ".entry: " + Num(p.entry) + " is given twice");
    entries[p.entry] = p;
  }
}

cttype Container::Record() const {
  cttype r;
  std::memset(&r, 0, sizeof(r));
  // memberCount reports every member, while the array below holds at most kMaxContainerMembers of
  // them.
  r.memberCount = static_cast<u32>(members.size());
  r.sizeSectors = sizeSectors;
  r.flags = flags;
  for (size_t i = 0; i < members.size() && i < kMaxContainerMembers; ++i) r.members[i] = members[i];
  r.chunk = chunk;
  for (size_t i = 0; i < related.size(); ++i) r.related[i] = related[i];
  r.snapshotDead = snapshotDead;
  return r;
}

Container* Containers::Find(u32 number) {
  auto it = byNumber.find(number);
  return it == byNumber.end() ? nullptr : &it->second;
}

const Container* Containers::Find(u32 number) const {
  auto it = byNumber.find(number);
  return it == byNumber.end() ? nullptr : &it->second;
}

namespace {

json SaveContainer(const Container& c) {
  // Every field LoadContainer reads is written here under the same key, so a saved container loads
  // back unchanged.
  return json{{"number", c.number},         {"kind", c.kind},
              {"members", c.members},       {"sectors", c.sizeSectors},
              {"chunk", c.chunk},           {"flags", c.flags},
              {"related", c.related},       {"name", c.name},
              {"uid", c.uid},               {"ioDelay", c.ioDelay},
              {"userFlags", c.userFlags},   {"mirrorState", c.mirrorState},
              {"deadMask", c.deadMask},     {"snapshotDead", c.snapshotDead},
              {"snapshotCompact", c.snapshotCompact}, {"snapshotUsed", c.snapshotUsed},
              {"rebuildPosition", c.rebuildPosition}, {"rebuildSlice", c.rebuildSlice},
              {"rebuildInPlace", c.rebuildInPlace}};
}

}  // namespace

json Containers::Save() const {
  json list = json::array();
  // byNumber is an ordered map, so containers are saved in ascending number order.
  for (const auto& [n, c] : byNumber) list.push_back(SaveContainer(c));
  json out{{"nextUid", nextUid}, {"list", list}};
  // The offline key is written only when there is something parked, and Load treats a missing key
  // as none.
  if (!offline.empty()) {
    json parked = json::array();
    for (const auto& [n, o] : offline) {
      json entries = json::array();
      for (const Partition& p : o.entries) entries.push_back(SavePartition(p));
      // A parked container is saved together with copies of its partition records, because its
      // table entries no longer exist.
      parked.push_back({{"container", SaveContainer(o.container)}, {"entries", entries}});
    }
    out["offline"] = parked;
  }
  return out;
}

namespace {

Container LoadContainer(const json& j, const std::string& at) {
      Fields g(j, at);
      Container c;
      // Container numbers load from 0 to 95, matching the limit of 96 on the list in
      // Containers::Load.
      g.U32("number", &c.number, 0, 95);
      g.U32("kind", &c.kind, CT_KIND_VOLUME, CT_KIND_PASS_THROUGH);
      g.U32List("members", &c.members, kMaxContainerMembers);
      g.U64("sectors", &c.sizeSectors);
      g.U32("chunk", &c.chunk);
      g.U32("flags", &c.flags);
      // The list is read through a vector that starts from the container's default words.
      // std::copy then writes back only as many words as the vector holds.
      std::vector<u32> related(c.related.begin(), c.related.end());
      g.U32List("related", &related, c.related.size());
      std::copy(related.begin(), related.end(), c.related.begin());
      g.String("name", &c.name, kMaxNameLength);
      // The UID has a lower bound of 1, and the check after Done also refuses kReservedUid, so a
      // loaded container never carries either value TakeUid skips.
      g.U32("uid", &c.uid, 1);
      g.U32("ioDelay", &c.ioDelay, 0, 100);
      g.U16("userFlags", &c.userFlags);
      g.U32("mirrorState", &c.mirrorState, 0, CT_MIRROR_BROKEN);
      g.U32("deadMask", &c.deadMask);
      g.U8("snapshotDead", &c.snapshotDead);
      g.Bool("snapshotCompact", &c.snapshotCompact);
      g.U32("snapshotUsed", &c.snapshotUsed);
      g.U32("rebuildPosition", &c.rebuildPosition);
      g.U32("rebuildSlice", &c.rebuildSlice);
      g.Bool("rebuildInPlace", &c.rebuildInPlace);
      g.Done();
      if (c.uid == 0 || c.uid == kReservedUid) g.Fail("uid", Num(c.uid) + " is never a container's UID");
      return c;
}

}  // namespace

void Containers::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  // nextUid must be at least 1, so TakeUid never starts from 0.
  f.U32("nextUid", &nextUid, 1);
  // Both maps are cleared before loading, so containers from an earlier state never mix with
  // loaded ones.
  byNumber.clear();
  offline.clear();
  if (const json* list = f.Array("list", 96)) {
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string at = Indexed(f.Path("list"), i);
      Container c = LoadContainer((*list)[i], at);
      // A repeated number is refused rather than overwriting the container loaded first.
      if (byNumber.count(c.number)) throw LoadError(at + ".number: " + Num(c.number) + " is given twice");
      byNumber[c.number] = c;
    }
  }
  if (const json* list = f.Array("offline", 96)) {
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string at = Indexed(f.Path("offline"), i);
      Fields g((*list)[i], at);
      OfflineContainer o;
      if (!g.Has("container")) g.Fail("container", "is missing");
      o.container = LoadContainer(g.Raw("container"), g.Path("container"));
      if (const json* entries = g.Array("entries", kMaxContainerMembers))
        for (size_t k = 0; k < entries->size(); ++k)
          o.entries.push_back(LoadPartition((*entries)[k], Indexed(g.Path("entries"), k)));
      g.Done();
      // A parked container must carry exactly one saved record per member, since the records stand
      // in for its table entries.
      if (o.entries.size() != o.container.members.size()) g.Fail("entries", "do not match the container's members");
      // Parked numbers are checked for duplicates only among themselves.
      if (offline.count(o.container.number)) g.Fail("container", "number given twice");
      offline[o.container.number] = o;
    }
  }
  f.Done();
}

// ---- model operations ------------------------------------------------------

_ContainerCreationInfo StampAt(u64 clockMs, u32 serial, u32 serialHigh) {
  _ContainerCreationInfo s{};
  // Example: clockMs 90,061,000 gives 90,061 seconds, which is one day, one hour, one minute and
  // one second. That makes sec 1, min 1, hour 1, day 2, month 1 and year kStampBaseYear.
  u64 seconds = clockMs / 1000;
  const u32 sec = static_cast<u32>(seconds % 60);
  const u32 min = static_cast<u32>(seconds / 60 % 60);
  const u32 hour = static_cast<u32>(seconds / 3600 % 24);
  u64 days = seconds / 86400;
  // Months of 28 days keep the arithmetic plain; the stamp only has to be a date.
  const u32 day = static_cast<u32>(days % 28) + 1;
  const u32 month = static_cast<u32>(days / 28 % 12) + 1;
  const u32 year = kStampBaseYear + static_cast<u32>(days / (28 * 12));
  s.one = 1;
  s.zero = 0;
  s.two = 2;
  // The year is stored as an offset from 1900 in one byte.
  s.year = static_cast<u8>(year - 1900);
  // Fields are packed from the low bits upward: month in 4 bits, then day, hour and minute in 6
  // bits each, with seconds from bit 22. Day never exceeds 28 and hour never exceeds 23, so no
  // field spills into the next.
  s.packedTime = month | day << 4 | hour << 10 | min << 16 | sec << 22;
  s.serial[0] = serial;
  s.serial[1] = serialHigh;
  return s;
}

bool NumberInUse(const AdapterModel& a, u32 number) {
  // A number is taken when a container has it, when a live entry names it as its own or in-force
  // second container, or when any owned record on any disk names it.
  if (a.containers.Find(number)) return true;
  for (u32 i = 1; i < a.table.entries.size(); ++i) {
    if (!a.table.Live(i)) continue;
    const Partition& p = a.table.entries[i];
    if (p.container == number || (p.secondInForce && p.secondContainer == number)) return true;
  }
  // Disk records are checked on every disk, whatever its state, and records with entry 0 count
  // too. A number that forgotten or unreachable partitions still carry is therefore never handed
  // out again.
  for (const Disk& d : a.disks.list)
    for (const Partition& p : d.records)
      if (p.ownerSerial != 0 && (p.container == number || (p.secondInForce && p.secondContainer == number)))
        return true;
  return false;
}

u64 SizeFromMembers(const AdapterModel& a, const Container& c) {
  auto sizeOf = [&a](u32 number) -> u64 {
    const Container* o = a.containers.Find(number);
    return o ? o->sizeSectors : 0;
  };
  switch (c.kind) {
    case CT_KIND_SNAPSHOT_RW:
    case CT_KIND_SNAPSHOT_RO:
    case CT_KIND_RECONFIGURING:
      // Snapshots and reconfigurations have no pieces of their own. Each takes the size of the
      // container in its first related word: the source or the from container.
      return sizeOf(c.related[0]);
    default:
      break;
  }
  // An empty slot (a dead member whose partition was removed) still counts
  // as a member: the container keeps its size without it.
  std::vector<u64> sizes;
  for (u32 e : c.members) {
    // Dead slots are skipped when finding the sum and the smallest size, but n below still counts
    // them.
    if (!a.table.Live(e)) continue;
    const Partition& p = a.table.entries[e];
    // A reference entry contributes its member container's current size; a member number that no
    // longer exists contributes 0.
    sizes.push_back(p.startSector == 0 ? sizeOf(p.slice) : p.sectorCount);
  }
  if (sizes.empty()) return 0;
  u64 sum = 0, smallest = sizes[0];
  for (u64 s : sizes) {
    sum += s;
    smallest = std::min(smallest, s);
  }
  // Example: a RAID-5 of 4 members with one empty slot and live pieces of 1000, 1200 and 1100
  // sectors. Smallest is 1000 and n is 4, so the size is 1000 × 3 = 3000.
  const u64 n = c.members.size();
  switch (c.kind) {
    case CT_KIND_MIRROR: return smallest;
    case CT_KIND_STRIPE: return smallest * n;
    case CT_KIND_RAID5: return n > 1 ? smallest * (n - 1) : 0;
    default: return sum;  // volume, pass-through
  }
}

void UpdateEntry(AdapterModel& a, u32 entry, const std::function<void(Partition&)>& change) {
  if (!a.table.Live(entry)) return;
  Partition& p = a.table.entries[entry];
  change(p);
  // Reference entries (start 0) exist only in memory, so only the table copy changes.
  if (p.startSector == 0 || p.slice >= a.disks.list.size()) return;
  Disk& d = a.disks.list[p.slice];
  if (!d.Usable()) return;  // an unreachable disk keeps what it had
  // The disk record is found by the start sector after the change ran, so a change must not move
  // startSector, or the disk copy is missed.
  for (Partition& r : d.records)
    if (r.entry == entry && r.startSector == p.startSector) change(r);
}

CacheBytes ContainerCacheBytes(const AdapterModel& a, const Container& c) {
  // The first live member decides the cache bytes. With no live member, the result is an empty
  // CacheBytes.
  for (u32 e : c.members)
    if (a.table.Live(e)) return CacheBytes{a.table.entries[e].readCache, a.table.entries[e].writeCache};
  return CacheBytes{};
}

// Every check runs before the apply step, so a refusal leaves the table, the disks and the
// containers exactly as they were.
ModelChange ModelCreateContainer(AdapterModel& a, const CreateRequest& rq) {
  const Settings& s = a.settings;
  const size_t n = rq.pieces.size();
  const bool ofContainers = !rq.memberContainers.empty();

  // The shape: which containers the request makes.
  u32 topKind = rq.kind;
  u32 groupKind = 0;
  size_t groupSize = 0;
  if (ofContainers) {
    // A request made of containers carries no pieces; such a request has only the top container
    // and no groups.
    if (n != 0) return Refuse(kReplyNotMade, "a container is made of pieces or of containers, not both");
    if (rq.kind != CT_KIND_VOLUME && rq.kind != CT_KIND_STRIPE)
      return Refuse(kReplyNotMade, "only a volume or a stripe is made of containers");
    const size_t m = rq.memberContainers.size();
    if (m > kMaxMemberContainers) return Refuse(kReplyNotMade, "more than 48 member containers");
    if (rq.kind == CT_KIND_STRIPE && m < 2) return Refuse(kReplyNotMade, "a stripe needs two members");
  } else {
    switch (rq.kind) {
      case CT_KIND_VOLUME:
        if (n < 1 || n > kMaxVolumePieces) return Refuse(kReplyNotMade, "a volume takes 1 to 32 pieces");
        break;
      case CT_KIND_MIRROR:
        if (n != 2) return Refuse(kReplyNotMade, "a mirror takes 2 pieces");
        break;
      case CT_KIND_STRIPE:
        if (n < 2 || n > kMaxStripePieces) return Refuse(kReplyNotMade, "a stripe takes 2 to 48 pieces");
        break;
      case CT_KIND_RAID5:
        if (n < 3 || n > kMaxStripePieces) return Refuse(kReplyNotMade, "a RAID-5 takes 3 to 48 pieces");
        break;
      case CT_KIND_STRIPE_OF_MIRRORS:
      case CT_KIND_VOLUME_OF_MIRRORS:
        // A stripe of mirrors needs at least two pairs and a volume of mirrors at least one pair.
        // The count must be even and at most 2 × kMaxMirrorPairs.
        if (n < (rq.kind == CT_KIND_STRIPE_OF_MIRRORS ? 4u : 2u) || n % 2 || n > 2 * kMaxMirrorPairs)
          return Refuse(kReplyNotMade, "mirrors are made of pairs of pieces (at most 24 pairs)");
        topKind = rq.kind == CT_KIND_STRIPE_OF_MIRRORS ? CT_KIND_STRIPE : CT_KIND_VOLUME;
        groupKind = CT_KIND_MIRROR;
        groupSize = 2;
        break;
      case CT_KIND_STRIPE_OF_RAID5:
        // The loop keeps the last match, so the largest of 3, 5 and 9 that yields at least two
        // groups wins. For 15 pieces the result is 5, since 9 does not divide 15. For 18 pieces it
        // is 9, giving 2 groups. For 9 pieces it is 3, because 9 would give a single group.
        for (size_t g : {3, 5, 9})
          if (n % g == 0 && n / g > 1) groupSize = g;
        if (groupSize == 0 || n > kMaxStripePieces)
          return Refuse(kReplyNotMade, "the pieces make no two or more RAID-5s of 3, 5 or 9");
        topKind = CT_KIND_STRIPE;
        groupKind = CT_KIND_RAID5;
        break;
      default:
        return Refuse(kReplyNotMade, "kind " + Num(rq.kind) + " is not a kind a create makes");
    }
  }

  // Chunk: stripes and RAID-5s carry one the controller allows.
  u32 chunk = 0;
  const bool striped = topKind == CT_KIND_STRIPE || topKind == CT_KIND_RAID5 || groupKind == CT_KIND_RAID5;
  if (rq.kind == CT_KIND_STRIPE_OF_RAID5) {
    // A stripe of RAID-5s always takes a chunk of 128 and ignores the requested chunk.
    chunk = 128;
  } else if (striped) {
    const u32 lo = s.containerParams[11], hi = s.containerParams[12], step = s.containerParams[13];
    // The bounds and step come from the adapter settings. A step of 0 allows any chunk within the
    // bounds.
    if (rq.chunk < lo || rq.chunk > hi || (step && rq.chunk % step))
      return Refuse(kReplyNotMade, "chunk " + Num(rq.chunk) + " is not from " + Num(lo) + " to " + Num(hi) +
                                     " sectors in steps of " + Num(step));
    chunk = rq.chunk;
  }

  // Numbers: the container's own, and hidden ones for its members.
  if (rq.number >= s.containerCount)
    return Refuse(kReplyNotMade, "container number " + Num(rq.number) + " is beyond the adapter's " +
                                   Num(s.containerCount));
  if (NumberInUse(a, rq.number)) return Refuse(kReplyInUse, "container number " + Num(rq.number) + " is in use");
  std::vector<PlannedGroup> groups;
  if (groupKind) {
    // Hidden numbers are searched downward from containerCount and must stay at or above
    // hostVisibleLimit. Each group continues from the previous candidate, so the groups get
    // distinct numbers even though none exists yet. candidate != 0 stops the countdown from
    // wrapping below zero.
    u32 candidate = s.containerCount;
    for (size_t g = 0; g < n / groupSize; ++g) {
      do {
        --candidate;
      } while (candidate >= s.hostVisibleLimit && candidate != 0 &&
               (candidate == rq.number || NumberInUse(a, candidate)));
      // The loop can end on a number that is still unusable (below the limit, the requested
      // number, or in use), so the candidate is checked again.
      if (candidate < s.hostVisibleLimit || candidate == rq.number || NumberInUse(a, candidate))
        return Refuse(kReplyNotMade, "no free hidden container number for a member");
      groups.push_back(PlannedGroup{groupKind, candidate, {}});
    }
  } else if (!ofContainers) {
    groups.push_back(PlannedGroup{topKind, rq.number, {}});
  }

  // Member containers: existing, distinct, and nobody else's.
  for (size_t i = 0; i < rq.memberContainers.size(); ++i) {
    const u32 m = rq.memberContainers[i];
    const Container* c = a.containers.Find(m);
    // Only a plain container can be a member. A snapshot, a reconfiguration or a multilevel
    // container cannot.
    if (!c || !IsPlainKind(c->kind)) return Refuse(kReplyNoSuchContainer, "member container " + Num(m) + " does not exist");
    if (std::count(rq.memberContainers.begin(), rq.memberContainers.end(), m) > 1)
      return Refuse(kReplyNotMade, "member container " + Num(m) + " is given twice");
    // A member may be neither held by another container nor named by a snapshot or
    // reconfiguration.
    if (Holder(a, m) || Relative(a, m)) return Refuse(kReplyInUse, "container " + Num(m) + " belongs to another");
  }

  // The pieces of one mirror or RAID-5 lie on disks of their own: one disk
  // that fails must not take two of them.
  for (size_t g = 0; g < groups.size(); ++g) {
    const u32 kind = groups[g].kind;
    if (kind != CT_KIND_MIRROR && kind != CT_KIND_RAID5) continue;
    // Without groups, all n pieces form the one group, and only a mirror or RAID-5 group is
    // checked.
    const size_t first = groupKind ? g * groupSize : 0, end = groupKind ? first + groupSize : n;
    for (size_t i = first; i < end; ++i)
      for (size_t k = first; k < i; ++k)
        if (rq.pieces[i].slice == rq.pieces[k].slice)
          return Refuse(kReplyNotMade, "pieces " + Num(k) + " and " + Num(i) + " of a " +
                                           (kind == CT_KIND_MIRROR ? "mirror" : "RAID-5") + " share disk " +
                                           Num(rq.pieces[i].slice));
  }

  // Pieces: on usable, initialised disks, inside them, apart from each other
  // and from what the disks carry, within the partitions a disk may hold.
  std::map<u32, std::vector<Extent>> used;
  std::map<u32, u32> added;
  for (size_t i = 0; i < n; ++i) {
    CreatePiece p = rq.pieces[i];
    const std::string which = "piece " + Num(i) + ": ";
    if (p.slice >= a.disks.list.size()) return Refuse(kReplyNotMade, which + "no slice " + Num(p.slice));
    const Disk& d = a.disks.list[p.slice];
    if (!d.Usable()) return Refuse(kReplyNotMade, which + "the disk is " + DiskStateNames()[static_cast<u32>(d.state)]);
    if (!d.initialised) return Refuse(kReplyNotMade, which + "the disk is not initialised for containers");
    if (ReadySpare(a, p.slice)) return Refuse(kReplyNotMade, which + "the disk is a hot spare");
    if (p.size == 0) return Refuse(kReplyNotMade, which + "no size");
    // Each disk's extents are seeded once from its records. They then grow with every piece
    // placed, so a later piece of the same request avoids earlier ones.
    if (!used.count(p.slice))
      for (const Partition& r : d.records) used[p.slice].push_back({r.startSector, r.sectorCount});
    // added counts the pieces this request puts on the disk, so the limit covers existing and new
    // partitions together.
    if (d.records.size() + ++added[p.slice] > kMaxPartitionsPerDisk)
      return Refuse(kReplyNotMade, which + "the disk carries 10 partitions");
    if (p.offset == CT_ANY_OFFSET) {
      u64 at = FirstFit(d, used[p.slice], p.size);
      if (at == 0) return Refuse(kReplyNotMade, which + "no room on the disk");
      // The chosen start is narrowed to the 32-bit offset of the piece.
      p.offset = static_cast<u32>(at);
    } else {
      // The end is summed in 64 bits so that offset plus size cannot wrap past the capacity test.
      if (p.offset < kReservedSectors || u64{p.offset} + p.size > d.capacitySectors)
        return Refuse(kReplyNotMade, which + "does not lie inside the disk's usable space");
      for (const Extent& e : used[p.slice])
        if (Overlaps(e, {p.offset, p.size})) return Refuse(kReplyNotMade, which + "overlaps a partition");
    }
    used[p.slice].push_back({p.offset, p.size});
    // Pieces are listed group by group. For a stripe of mirrors with 6 pieces, pieces 0 and 1 form
    // group 0 and pieces 4 and 5 form group 2.
    groups[groupKind ? i / groupSize : 0].pieces.push_back(p);
  }

  // Entries: one per piece, and one reference entry per member container.
  const size_t references = ofContainers ? rq.memberContainers.size() : (groupKind ? groups.size() : 0);
  // Room is checked for every entry before any is taken, so newEntry never returns 0 during the
  // apply step.
  if (n + references > a.table.FreeEntries())
    return Refuse(kReplyNotMade, "the partition table has no room for " + Num(n + references) + " entries");

  // ---- apply ----
  const u32 age = ConfigurationChanged(a);
  std::set<u32> taken;
  // Each entry handed out goes into taken, so it is not handed out again even before its record
  // makes it live.
  auto newEntry = [&a, &taken]() {
    u32 e = LowestFreeEntry(a.table, taken);
    taken.insert(e);
    return e;
  };
  auto makeContainer = [&](u32 kind, u32 number, u32 memberCount) {
    Container c;
    c.number = number;
    c.kind = kind;
    // Only stripes and RAID-5s carry the chunk, and only mirrors carry a mirror state.
    c.chunk = (kind == CT_KIND_STRIPE || kind == CT_KIND_RAID5) ? chunk : 0;
    c.mirrorState = kind == CT_KIND_MIRROR ? rq.mirrorState : CT_MIRROR_NONE;
    // Member slots start at entry 0 and are filled in position order below.
    c.members.assign(memberCount, 0);
    // Every container made here gets its own UID, hidden members included.
    c.uid = TakeUid(a);
    return c;
  };
  // Containers on pieces (the container itself, or its hidden members).
  for (size_t g = 0; g < groups.size(); ++g) {
    PlannedGroup& pg = groups[g];
    Container c = makeContainer(pg.kind, pg.number, static_cast<u32>(pg.pieces.size()));
    for (size_t i = 0; i < pg.pieces.size(); ++i) {
      const CreatePiece& piece = pg.pieces[i];
      Disk& d = a.disks.list[piece.slice];
      const u32 e = newEntry();
      Partition r = BaseRecord(a, e, age, rq.stamp, pg.kind, pg.number, static_cast<u32>(pg.pieces.size()),
                               static_cast<u32>(i), c.chunk);
      r.startSector = piece.offset;
      r.sectorCount = piece.size;
      r.slice = piece.slice;
      // Both slice fields name the piece's disk.
      r.diskSlice = piece.slice;
      r.internalDriveId = d.DriveHandle();
      r.mirrorState = c.mirrorState;
      // Both halves of a mirror are this container: it names itself as
      // the other half while the halves are apart.
      if (c.mirrorState != CT_MIRROR_NORMAL) r.otherHalf = static_cast<u16>(pg.number);
      // The second-level fields of a hidden member's pieces name the top container and the group's
      // position in it.
      if (groupKind) {
        r.secondKind = topKind;
        r.secondContainer = static_cast<u16>(rq.number);
        r.secondInForce = 1;
        r.secondPosition = static_cast<u16>(g);
      }
      a.table.entries[e] = r;
      WriteOnDisk(d, r);
      c.members[i] = e;
    }
    // The size is computed only after the container is in the map and its entries are in the
    // table, because SizeFromMembers reads both.
    a.containers.byNumber[c.number] = c;
    Container& placed = a.containers.byNumber[c.number];
    placed.sizeSectors = SizeFromMembers(a, placed);
  }
  // A container of containers: reference entries, and its members learn
  // that they belong to it.
  if (groupKind || ofContainers) {
    std::vector<u32> members;
    for (const PlannedGroup& pg : groups) members.push_back(pg.number);
    // A container of containers lists the requested containers; otherwise the hidden groups made
    // above are listed.
    if (ofContainers) members = rq.memberContainers;
    Container top = makeContainer(topKind, rq.number, static_cast<u32>(members.size()));
    // If the chunk is 0, a stripe top falls back to the requested chunk. A volume top carries no
    // chunk.
    top.chunk = topKind == CT_KIND_STRIPE ? (chunk ? chunk : rq.chunk) : 0;
    for (size_t i = 0; i < members.size(); ++i) {
      const u32 e = newEntry();
      Partition r = BaseRecord(a, e, age, rq.stamp, topKind, rq.number, static_cast<u32>(members.size()),
                               static_cast<u32>(i), top.chunk);
      // Every member exists here: the hidden groups were just inserted, and the requested
      // containers were checked to exist.
      const Container& m = *a.containers.Find(members[i]);
      r.sectorCount = static_cast<u32>(std::min<u64>(m.sizeSectors, 0xFFFFFFFFu));
      // The start is left at 0 and the slice holds the member's number. That pair is how Holder,
      // FreeEntry and UpdateEntry recognise a reference entry.
      r.slice = members[i];
      a.table.entries[e] = r;
      top.members[i] = e;
      // Only requested member containers are updated here. Hidden groups already received their
      // second-level fields when their pieces were written.
      if (ofContainers) {
        for (u32 me : m.members)
          UpdateEntry(a, me, [&](Partition& p) {
            p.secondKind = topKind;
            p.secondContainer = static_cast<u16>(rq.number);
            p.secondInForce = 1;
            p.secondPosition = static_cast<u16>(i);
          });
      }
    }
    a.containers.byNumber[top.number] = top;
    Container& placed = a.containers.byNumber[top.number];
    placed.sizeSectors = SizeFromMembers(a, placed);
  }
  return ModelChange{SuccessCode(rq), ""};
}

ModelChange ModelDeleteContainer(AdapterModel& a, u32 number, bool stopJobs) {
  const Container* c = a.containers.Find(number);
  if (!c) return Refuse(kReplyNoSuchContainer, "no container " + Num(number));
  // A container that is a member of another, or is named by another, is not deleted.
  if (const Container* h = Holder(a, number))
    return Refuse(kReplyInUse, "container " + Num(number) + " is a member of container " + Num(h->number));
  if (const Container* r = Relative(a, number))
    return Refuse(kReplyInUse, "container " + Num(number) + " is named by container " + Num(r->number));
  // Hidden members go with the container; visible ones are released.
  std::vector<u32> doomed{number};
  std::vector<u32> released;
  for (size_t k = 0; k < doomed.size(); ++k) {
    const Container* x = a.containers.Find(doomed[k]);
    for (u32 e : x->members) {
      // Only reference entries whose container still exists lead to members.
      if (!a.table.Live(e) || a.table.entries[e].startSector != 0) continue;
      const u32 m = a.table.entries[e].slice;
      if (!a.containers.Find(m)) continue;
      (m >= a.settings.hostVisibleLimit ? doomed : released).push_back(m);
    }
  }
  std::vector<u32> stopped;
  for (u32 d : doomed) {
    // Jobs are checked for every doomed container before anything changes. One job that may not be
    // stopped refuses the whole delete.
    for (const Job& j : a.jobs.Active()) {
      if (TargetKindOf(j.type) != JobTargetKind::Container || j.target != d || j.hostJob) continue;
      if (!stopJobs || j.refusesStop)
        return Refuse(kReplyInUse, "job " + Num(j.id) + " runs on container " + Num(d));
      stopped.push_back(j.id);
    }
  }

  // ---- apply ----
  for (u32 id : stopped) a.jobs.Stop(id);
  // Released containers survive, but their pieces stop naming a second-level container.
  for (u32 r : released)
    for (u32 e : a.containers.Find(r)->members)
      UpdateEntry(a, e, [](Partition& p) {
        p.secondKind = 0;
        p.secondContainer = 0;
        p.secondInForce = 0;
        p.secondPosition = 0;
      });
  for (u32 n : doomed) {
    Container& x = *a.containers.Find(n);
    // Each member entry is freed together with its disk record, and the spare list (keyed by UID)
    // and the cache buffer (keyed by number) are dropped.
    for (u32 e : x.members) FreeEntry(a, e);
    a.spares.lists.erase(x.uid);
    a.caches.buffers.erase(n);
    // Deleting a reconfiguration clears the relation bytes on both of its end containers.
    if (x.kind == CT_KIND_RECONFIGURING)
      for (u32 r : x.related)
        if (Container* o = a.containers.Find(r)) SetReconfigurationRelation(a, *o, 0, 0, 0);
    // The erase comes last, because x refers into the map.
    a.containers.byNumber.erase(n);
  }
  // The configuration age advances once for the whole delete.
  ConfigurationChanged(a);
  return ModelChange{CT_DESTROY_DONE, ""};
}

ModelChange ModelMakeSnapshot(AdapterModel& a, u32 number, u32 source, u32 backing, bool readOnly) {
  const Container* s = a.containers.Find(source);
  const Container* b = a.containers.Find(backing);
  if (!s || !IsPlainKind(s->kind)) return Refuse(kReplyNoSuchContainer, "no source container " + Num(source));
  if (!b || !IsPlainKind(b->kind)) return Refuse(kReplyNoSuchContainer, "no backing container " + Num(backing));
  // Unlike the backing, the source is checked only against holders, not against relatives.
  if (source == backing) return Refuse(kReplyNotMade, "a snapshot's source is not its own backing");
  if (number >= a.settings.containerCount || NumberInUse(a, number))
    return Refuse(kReplyNotMade, "container number " + Num(number) + " is not free");
  if (Holder(a, source) || Holder(a, backing) || Relative(a, backing))
    return Refuse(kReplyInUse, "the source or backing container belongs to another");

  // The snapshot gets no table entries or members; its size comes from the source through
  // related[0].
  Container c;
  c.number = number;
  c.kind = readOnly ? CT_KIND_SNAPSHOT_RO : CT_KIND_SNAPSHOT_RW;
  // 135 source, 136 backing store, 137 the snapshot, 138 the backing's own number.
  c.related = {source, backing, number, backing, 0};
  // A snapshot always carries a chunk of 128.
  c.chunk = 128;
  c.uid = TakeUid(a);
  a.containers.byNumber[number] = c;
  Container& placed = a.containers.byNumber[number];
  placed.sizeSectors = SizeFromMembers(a, placed);
  ConfigurationChanged(a);
  return ModelChange{CT_VOLUME_ADDED, ""};
}

ModelChange ModelStartReconfiguration(AdapterModel& a, u32 number, u32 from, u32 to) {
  const Container* f = a.containers.Find(from);
  const Container* t = a.containers.Find(to);
  if (!f || !IsPlainKind(f->kind)) return Refuse(kReplyNoSuchContainer, "no container " + Num(from) + " to reconfigure");
  if (!t || !IsPlainKind(t->kind)) return Refuse(kReplyNoSuchContainer, "no target container " + Num(to));
  // Besides the kind checks, the two ends must differ, and neither may be held by or named by
  // another container.
  if (from == to) return Refuse(kReplyNotMade, "a reconfiguration goes from one container to another");
  if (number >= a.settings.containerCount || NumberInUse(a, number))
    return Refuse(kReplyNotMade, "container number " + Num(number) + " is not free");
  if (Holder(a, from) || Holder(a, to) || Relative(a, from) || Relative(a, to))
    return Refuse(kReplyInUse, "the containers belong to another");
  // A partition names the containers of a reconfiguration in single bytes,
  // where 0 means none.
  if (from == 0 || to == 0 || number > 0xFF || from > 0xFF || to > 0xFF)
    return Refuse(kReplyNotMade, "a reconfiguration's containers are numbered 1 to 255");
  // Room for the two reference entries is checked before the configuration age advances or
  // anything else changes.
  if (a.table.FreeEntries() < 2) return Refuse(kReplyNotMade, "the partition table has no room for 2 entries");

  const u32 age = ConfigurationChanged(a);
  Container c;
  c.number = number;
  c.kind = CT_KIND_RECONFIGURING;
  c.related = {from, to, 0, 0, 0};  // roles 2 (from) and 3 (to)
  c.flags = CT_CTR_HIDDEN_RECONFIG;
  c.uid = TakeUid(a);
  // The from container takes position 0 and the to container position 1, so related and members
  // list the ends in the same order.
  const u32 ends[2] = {from, to};
  std::set<u32> taken;
  for (u32 i = 0; i < 2; ++i) {
    const u32 e = LowestFreeEntry(a.table, taken);
    taken.insert(e);
    Container& m = *a.containers.Find(ends[i]);
    // Each end's partitions are marked with the reconfiguration, its source and its destination
    // before the reference entry is written.
    SetReconfigurationRelation(a, m, number, from, to);
    // The stamp uses clock 0, so every reconfiguration entry carries the same date.
    Partition r = BaseRecord(a, e, age, StampAt(0, a.settings.serialNumber, a.settings.serialNumberHigh),
                             CT_KIND_RECONFIGURING, number, 2, i, 0);
    r.slice = ends[i];
    // The reference entry's size is clamped to the 32-bit sector count.
    r.sectorCount = static_cast<u32>(std::min<u64>(m.sizeSectors, 0xFFFFFFFFu));
    a.table.entries[e] = r;
    c.members.push_back(e);
  }
  a.containers.byNumber[number] = c;
  Container& placed = a.containers.byNumber[number];
  placed.sizeSectors = SizeFromMembers(a, placed);
  return ModelChange{CT_VOLUME_ADDED, ""};
}

namespace {

// Whether a record on a returning disk is a member piece its container has
// replaced: the container made with it (the same creation stamp) holds
// another piece of the disks at the record's position.
bool Replaced(const AdapterModel& a, const Partition& r, u32 slice) {
  const Container* c = a.containers.Find(r.container);
  // A record that names no existing container, a different kind, or a position out of range (or of
  // 32 and above, beyond the bits a dead mask holds) has not been replaced.
  if (!c || c->kind != r.containerKind || r.memberPosition >= c->members.size() || r.memberPosition >= 32)
    return false;
  const u32 now = c->members[r.memberPosition];
  if (!a.table.Live(now)) return false;
  const Partition& member = a.table.entries[now];
  // Replaced means the member now at that position is a disk piece somewhere else and carries the
  // same creation stamp, so it belongs to the same container.
  return member.startSector != 0 && (member.slice != slice || member.startSector != r.startSector) &&
         std::memcmp(&member.creation, &r.creation, sizeof(r.creation)) == 0;
}

}  // namespace

ModelChange ModelSetDiskState(AdapterModel& a, u32 slice, u32 state) {
  if (slice >= a.disks.list.size()) return Refuse(kReplyNoSuchContainer, "no slice " + Num(slice));
  // Any state value up to Pulled is accepted.
  if (state > static_cast<u32>(DiskState::Pulled)) return Refuse(kReplyBadParameter, "no disk state " + Num(state));
  Disk& d = a.disks.list[slice];
  const DiskState to = static_cast<DiskState>(state);
  // Setting a disk to the state it already has is refused, so every accepted call changes
  // something.
  if (d.state == to) return Refuse(kReplyWrongState, "the disk is " + DiskStateNames()[state] + " already");

  // going is true only when a usable disk is leaving service. Any state other than Ready counts as
  // leaving.
  const bool going = d.Usable() && to != DiskState::Ready;
  // The containers it carries lose that member, in memory and on the
  // disks that remain (the going disk keeps what it had).
  std::set<u32> degraded;
  if (going) {
    for (u32 i = 1; i < a.table.entries.size(); ++i) {
      // Left-behind pieces belong to no container, so their loss degrades nothing.
      if (!a.table.Live(i) || LeftBehind(a, i)) continue;
      const Partition& p = a.table.entries[i];
      if (p.startSector != 0 && p.slice == slice) degraded.insert(p.container);
    }
  }
  const bool pulledBefore = d.state == DiskState::Pulled;
  d.state = to;
  // The slot is notified only when the disk crosses into or out of Pulled.
  if (pulledBefore != (to == DiskState::Pulled)) NoteSlotDiskChange(a, d, pulledBefore);
  if (to == DiskState::Ready) {
    // A returning disk is brought up to date with the configuration. A
    // record whose entry moved on names no entry any more, unless it is a
    // member piece its container replaced meanwhile (a spare rebuilt in
    // its place): that piece is a dead partition of the container, at an
    // entry of its own, until it is removed.
    for (Partition& r : d.records) {
      // Only records written by this adapter that still claim an entry are reconciled.
      if (r.ownerSerial != a.settings.serialNumber || r.entry == 0) continue;
      // A record still matches its entry when that entry is live at the same start on this disk.
      // The record then takes the table's current copy.
      const bool same = a.table.Live(r.entry) && a.table.entries[r.entry].startSector == r.startSector &&
                        a.table.entries[r.entry].slice == slice;
      if (same) {
        r = a.table.entries[r.entry];
        continue;
      }
      r.entry = 0;
      if (!Replaced(a, r, slice)) continue;
      // Each claimed record is written to the table at once, so the next call with an empty set
      // finds another entry.
      const u32 e = LowestFreeEntry(a.table, {});
      if (e == 0) continue;  // no room in the table: the record stays unclaimed
      // Dead at its position, and no longer configured into the container
      // (nor held by its lock): the container's own members decide its fate.
      r.entry = e;
      // The record's own position is marked dead and the record is no longer configured, which is
      // exactly the state LeftBehind looks for.
      r.deadMask |= 1u << r.memberPosition;
      r.configFlags &= ~(CT_PART_CONFIGURED | CT_PART_LOCKED);
      a.table.entries[e] = r;
    }
  }
  for (u32 n : degraded) {
    Container& c = *a.containers.Find(n);
    // Starts from the container's current mask, so members already dead stay dead. Example: slice
    // 4 carries position 2 of container 5, whose mask is 0. dead becomes 0b100.
    u32 dead = c.deadMask;
    for (size_t pos = 0; pos < c.members.size(); ++pos) {
      const u32 e = c.members[pos];
      // pos & 31 keeps the shift within the 32 bits of the mask.
      if (a.table.Live(e) && a.table.entries[e].startSector != 0 && a.table.entries[e].slice == slice)
        dead |= 1u << (pos & 31);
    }
    MarkDeadMembers(a, c, dead);
  }
  ConfigurationChanged(a);
  // The drive's event goes first, then one event per degraded container.
  a.events->Notify(kDeviceChangedEvent, {d.DriveHandle()});
  for (u32 n : degraded) a.events->Notify(kContainerChangedEvent, {n});
  // Runs after the masks and events, on the sorted container numbers taken from the set.
  MembersLost(a, std::vector<u32>(degraded.begin(), degraded.end()));
  return ModelChange{0, ""};
}

bool LeftBehind(const AdapterModel& a, u32 entry) {
  if (!a.table.Live(entry)) return false;
  const Partition& p = a.table.entries[entry];
  // Only a disk piece that is unconfigured and dead at its own position can be left behind.
  if (p.startSector == 0 || (p.configFlags & CT_PART_CONFIGURED) || p.memberPosition >= 32 ||
      !((p.deadMask >> p.memberPosition) & 1))
    return false;
  // A piece that some container still lists is not left behind, whatever its flags.
  for (const auto& [n, c] : a.containers.byNumber)
    if (std::find(c.members.begin(), c.members.end(), entry) != c.members.end()) return false;
  return true;
}

void MarkDeadMembers(AdapterModel& a, Container& c, u32 deadMask) {
  // The container's mask is replaced, not merged. Callers pass the complete mask.
  c.deadMask = deadMask;
  for (u32 e : c.members)
    UpdateEntry(a, e, [deadMask](Partition& p) {
      p.deadMask = deadMask;
      // The lost-member flag follows the mask: set while any bit is set, cleared once the mask is
      // 0.
      p.flags = deadMask ? (p.flags | CT_PART_LOST_MEMBER) : (p.flags & ~CT_PART_LOST_MEMBER);
    });
}

void SetReconfigurationRelation(AdapterModel& a, const Container& c, u32 reconfiguring, u32 from, u32 to) {
  for (u32 e : c.members)
    UpdateEntry(a, e, [&](Partition& p) {
      // The values are narrowed to single bytes. Passing 0, 0, 0 clears the relation, as deletion
      // does.
      p.reconfig79 = static_cast<u8>(reconfiguring);
      p.reconfig90 = static_cast<u8>(from);
      p.reconfig91 = static_cast<u8>(to);
    });
}

void Renumber(AdapterModel& a, u32 from, u32 to) {
  // The container is copied and erased before being reinserted at to. from must exist; a container
  // already at to is overwritten when the copy is reinserted.
  Container moved = *a.containers.Find(from);
  a.containers.byNumber.erase(from);
  moved.number = to;
  for (u32 e : moved.members) {
    // A record that names its own container as the other half keeps doing
    // so under the new number; left behind, the old number would still own
    // the partition.
    UpdateEntry(a, e, [from, to](Partition& p) {
      p.container = static_cast<u16>(to);
      if (p.otherHalf == from) p.otherHalf = static_cast<u16>(to);
      if (p.furtherContainer == from) p.furtherContainer = static_cast<u16>(to);
    });
    // Only reference entries lead on to member containers, whose pieces then name the new number
    // as their second-level container.
    if (!a.table.Live(e) || a.table.entries[e].startSector != 0) continue;
    if (Container* member = a.containers.Find(a.table.entries[e].slice))
      for (u32 me : member->members)
        UpdateEntry(a, me, [to](Partition& p) { p.secondContainer = static_cast<u16>(to); });
  }
  a.containers.byNumber[to] = moved;
  // Whoever names the old number: a holder's reference entry (in memory
  // only), related words, and the relation bytes of every partition.
  for (u32 i = 1; i < a.table.entries.size(); ++i) {
    if (!a.table.Live(i)) continue;
    Partition& p = a.table.entries[i];
    // Reference entries pointing at the old number are repointed, except pass-through entries.
    if (p.startSector == 0 && p.containerKind != CT_KIND_PASS_THROUGH && p.slice == from) p.slice = to;
    UpdateEntry(a, i, [from, to](Partition& r) {
      // Bytes equal to 0 mean "none" and are never rewritten. The new number is narrowed to a
      // byte.
      for (u8* b : {&r.related54, &r.related55, &r.paired58, &r.paired59, &r.reconfig79, &r.reconfig90,
                    &r.reconfig91, &r.reconfig106, &r.reconfig142, &r.reconfig143})
        if (*b != 0 && *b == from) *b = static_cast<u8>(to);
    });
  }
  // Only the related words that name containers are rewritten, so unused 0 words stay 0.
  for (auto& [n, c] : a.containers.byNumber)
    for (size_t i = 0; i < RelatedWords(c); ++i)
      if (c.related[i] == from) c.related[i] = to;
  // The cache buffer moves with the container. The UID is unchanged, so the spare lists keyed by
  // it need no update.
  auto held = a.caches.buffers.find(from);
  if (held != a.caches.buffers.end()) {
    a.caches.buffers[to] = held->second;
    a.caches.buffers.erase(held);
  }
}

std::vector<u32> FreeHiddenNumbers(const AdapterModel& a, size_t count) {
  std::vector<u32> out;
  // Counts down from containerCount - 1 to hostVisibleLimit, highest first. If containerCount were
  // 64, hostVisibleLimit 32 and 63 in use, asking for 2 would return 62 and 61.
  for (u32 n = a.settings.containerCount; n-- > a.settings.hostVisibleLimit && out.size() < count;)
    if (!NumberInUse(a, n)) out.push_back(n);
  return out;
}

ModelChange ModelMakeSnapshotPair(AdapterModel& a, u32 source, u32 backing) {
  const Container* b = a.containers.Find(backing);
  if (!b || !IsPlainKind(b->kind)) return Refuse(kReplyNoSuchContainer, "no backing container " + Num(backing));
  if (source == backing) return Refuse(kReplyNotMade, "a snapshot's source is not its own backing");
  if (Holder(a, backing) || Relative(a, backing))
    return Refuse(kReplyInUse, "the backing container belongs to another");
  // Checked before renumbering, since a job on the backing would run under a number about to
  // change.
  if (ContainerJobRuns(a, backing)) return Refuse(kReplyInUse, "a job runs on container " + Num(backing));
  // The backing store goes to a hidden number, as the library moves it
  // before it asks for the snapshot; the snapshot takes the highest free
  // hidden number left for the source's data.
  const std::vector<u32> hidden = FreeHiddenNumbers(a, 2);
  if (hidden.size() < 2) return Refuse(kReplyNotMade, "no two free hidden container numbers");
  // The backing takes the second-highest free hidden number.
  Renumber(a, backing, hidden[1]);
  ModelChange made = ModelMakeSnapshotOver(a, source, backing, hidden[1], kSnapshotSeedChunk, false);
  // A refused snapshot moves the backing back, so a refusal leaves its number unchanged.
  if (!made.Ok()) Renumber(a, hidden[1], backing);
  return made;
}

ModelChange ModelForgetContainer(AdapterModel& a, u32 number) {
  const Container* c = a.containers.Find(number);
  if (!c || !IsPlainKind(c->kind)) return Refuse(kReplyNoSuchContainer, "no container " + Num(number) + " of disk pieces");
  if (Holder(a, number) || Relative(a, number))
    return Refuse(kReplyInUse, "container " + Num(number) + " belongs to another");
  // An empty slot is a member whose dead partition was removed.
  for (u32 e : c->members)
    if (e != 0 && (!a.table.Live(e) || a.table.entries[e].startSector == 0))
      return Refuse(kReplyBadParameter, "container " + Num(number) + " is made of containers");

  // The records on the disks stay, naming no entry of the table.
  for (u32 e : c->members) {
    // A member entry of 0 is an empty slot and is skipped.
    if (e == 0) continue;
    const Partition& p = a.table.entries[e];
    // The disk records are unlinked on any disk, usable or not. The records keep their container
    // number, so NumberInUse still treats that number as taken.
    if (p.slice < a.disks.list.size())
      for (Partition& r : a.disks.list[p.slice].records)
        if (r.entry == e && r.startSector == p.startSector) r.entry = 0;
    std::memset(&a.table.entries[e], 0, sizeof(Partition));
  }
  // The UID and number are read from c before the erase below invalidates it.
  a.spares.lists.erase(c->uid);
  a.caches.buffers.erase(number);
  a.containers.byNumber.erase(number);
  // Success is reported with status 0 rather than a named status.
  ConfigurationChanged(a);
  return ModelChange{0, ""};
}

}  // namespace ctlemu
