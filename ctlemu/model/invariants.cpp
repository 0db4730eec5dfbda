// The invariants of an emulated controller.
#include "ctlemu/model/invariants.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

std::string Num(u64 v) { return std::to_string(v); }

// Compares every byte of the two records, so any difference in any field counts as a mismatch.
bool SameRecord(const Partition& x, const Partition& y) { return std::memcmp(&x, &y, sizeof(x)) == 0; }

void CheckDisks(const AdapterModel& a, std::vector<std::string>& out) {
  for (size_t s = 0; s < a.disks.list.size(); ++s) {
    const Disk& d = a.disks.list[s];
    const std::string disk = "disk " + Num(s) + ": ";
    // Both a misaligned capacity and one below twice the reserved sectors are reported by this one
    // sentence.
    if (d.capacitySectors % kSectorAlignment || d.capacitySectors < 2 * kReservedSectors)
      out.push_back(disk + "capacity " + Num(d.capacitySectors) + " is not a multiple of 128 sectors past the MBR");
    if (!d.initialised && !d.records.empty()) out.push_back(disk + "a blank disk carries partition records");
    if (d.mbrRecordCount != d.records.size())
      out.push_back(disk + "the MBR counts " + Num(d.mbrRecordCount) + " records, the disk holds " + Num(d.records.size()));
    if (d.records.size() > kMaxPartitionsPerDisk) out.push_back(disk + "carries more than 10 partitions");
    for (size_t i = 0; i < d.records.size(); ++i) {
      const Partition& p = d.records[i];
      // The end is summed in 64 bits, so a start near the top of u32 cannot wrap around and pass
      // the check.
      if (p.startSector < kReservedSectors || p.sectorCount == 0 || u64{p.startSector} + p.sectorCount > d.capacitySectors)
        out.push_back(disk + "record at sector " + Num(p.startSector) + " lies outside the disk");
      for (size_t k = i + 1; k < d.records.size(); ++k) {
        const Partition& q = d.records[k];
        // This is the overlap test for half-open ranges. For example, records at 100 (50 sectors)
        // and 140 (20 sectors) overlap, because 100 < 160 and 140 < 150. Records at 100 (50
        // sectors) and 150 do not, because 150 < 150 is false.
        if (p.startSector < q.startSector + q.sectorCount && q.startSector < p.startSector + p.sectorCount)
          out.push_back(disk + "partitions at sectors " + Num(p.startSector) + " and " + Num(q.startSector) + " overlap");
      }
      // A record of this controller on a reachable disk has its in-memory
      // entry, unless it names none (a record the configuration lost).
      if (d.Usable() && p.ownerSerial == a.settings.serialNumber && p.entry != 0 &&
          (!a.table.Live(p.entry) || !SameRecord(a.table.entries[p.entry], p)))
        out.push_back(disk + "the record at sector " + Num(p.startSector) + " does not match entry " + Num(p.entry));
    }
  }
}

void CheckTable(const AdapterModel& a, std::vector<std::string>& out) {
  // Entry 0 must stay unused, since a member slot holding 0 means "empty" throughout.
  if (a.table.entries.empty() || a.table.entries[0].ownerSerial != 0) out.push_back("entry 0 is in use");
  // Which container claims each entry.
  std::map<u32, u32> claimedBy;
  // Maps each entry to the number of the container that lists it as a member.
  for (const auto& [n, c] : a.containers.byNumber)
    for (u32 e : c.members)
      if (e != 0) claimedBy[e] = n;
  for (u32 i = 1; i < a.table.entries.size(); ++i) {
    if (!a.table.Live(i)) continue;
    const Partition& p = a.table.entries[i];
    const std::string entry = "entry " + Num(i) + ": ";
    // An entry's own number field must match its index in the table.
    if (p.entry != i) out.push_back(entry + "names itself entry " + Num(p.entry));
    auto owner = claimedBy.find(i);
    if (owner == claimedBy.end()) {
      // Only a dead piece its container replaced while its disk was away.
      if (!LeftBehind(a, i)) out.push_back(entry + "belongs to no container");
    } else if (owner->second != p.container) {
      out.push_back(entry + "names container " + Num(p.container) + " but belongs to " + Num(owner->second));
    }
    // A start sector of 0 marks a link to a member container, whose number is held in slice, so it
    // has no disk record to match.
    if (p.startSector == 0) {
      if (!a.containers.Find(p.slice)) out.push_back(entry + "refers to no container " + Num(p.slice));
      continue;
    }
    if (p.slice >= a.disks.list.size()) {
      out.push_back(entry + "lies on no slice " + Num(p.slice));
      continue;
    }
    const Disk& d = a.disks.list[p.slice];
    // The comparison is skipped for an unreachable disk, since what that disk holds is not known.
    if (!d.Usable()) continue;  // what an unreachable disk holds is not known
    bool found = false;
    // The entry must equal, byte for byte, one of the records on its disk.
    for (const Partition& r : d.records) found = found || SameRecord(r, p);
    if (!found) out.push_back(entry + "has no matching record on disk " + Num(p.slice));
  }
}

void CheckContainers(const AdapterModel& a, std::vector<std::string>& out) {
  std::set<u32> uids;
  for (const auto& [n, c] : a.containers.byNumber) {
    const std::string ctr = "container " + Num(n) + ": ";
    if (c.number != n) out.push_back(ctr + "carries number " + Num(c.number));
    if (n >= a.settings.containerCount) out.push_back(ctr + "is beyond the adapter's container count");
    // UID 0 and the reserved UID are refused. UIDs must be unique across containers because spare
    // lists are keyed by them (see CheckSpares).
    if (c.uid == 0 || c.uid == kReservedUid) out.push_back(ctr + "UID " + Num(c.uid) + " is never a UID");
    if (!uids.insert(c.uid).second) out.push_back(ctr + "UID " + Num(c.uid) + " is not unique");
    for (size_t pos = 0; pos < c.members.size(); ++pos) {
      const u32 e = c.members[pos];
      if (e == 0) continue;
      // A member slot naming a free entry is reported, and that slot's remaining checks are
      // skipped.
      if (!a.table.Live(e)) {
        out.push_back(ctr + "member " + Num(pos) + " names no live entry " + Num(e));
        continue;
      }
      const Partition& p = a.table.entries[e];
      // Each member's entry repeats its container's position, kind and dead mask; any of these
      // that differs is reported.
      if (p.memberPosition != pos) out.push_back(ctr + "entry " + Num(e) + " sits at position " + Num(p.memberPosition) + ", not " + Num(pos));
      if (p.containerKind != c.kind) out.push_back(ctr + "entry " + Num(e) + " names kind " + Num(p.containerKind));
      if (p.deadMask != c.deadMask) out.push_back(ctr + "entry " + Num(e) + " has another dead-member mask");
      if (p.startSector == 0 && p.slice == n) out.push_back(ctr + "names itself as a member");
    }
    // Both related words of a snapshot must name another container that exists.
    if (c.kind == CT_KIND_SNAPSHOT_RW || c.kind == CT_KIND_SNAPSHOT_RO) {
      for (u32 k = 0; k < 2; ++k) {
        if (c.related[k] == n) out.push_back(ctr + "a snapshot names itself in word " + Num(135 + k));
        else if (!a.containers.Find(c.related[k])) out.push_back(ctr + "word " + Num(135 + k) + " names no container");
      }
    }
    // A reconfiguring container must name, in related[0], a container that exists.
    if (c.kind == CT_KIND_RECONFIGURING && !a.containers.Find(c.related[0]))
      out.push_back(ctr + "reconfigures no container " + Num(c.related[0]));
    // The stored size must equal the size recomputed from the members.
    const u64 expected = SizeFromMembers(a, c);
    if (c.sizeSectors != expected)
      out.push_back(ctr + "size " + Num(c.sizeSectors) + " does not follow from its members (" + Num(expected) + ")");
  }
}

// A container taken offline is its records on the disks: one that has none
// left is not kept.
void CheckOffline(const AdapterModel& a, std::vector<std::string>& out) {
  for (const auto& [n, o] : a.containers.offline) {
    const std::string ctr = "container " + Num(n) + " offline: ";
    if (o.container.number != n) out.push_back(ctr + "carries number " + Num(o.container.number));
    // OfflineRecordsGone is asked only when the entries pair one-to-one with the members.
    if (o.entries.size() != o.container.members.size()) out.push_back(ctr + "its entries do not match its members");
    else if (OfflineRecordsGone(a, o)) out.push_back(ctr + "no record of it is left on the disks");
  }
}

void CheckSpares(const AdapterModel& a, std::vector<std::string>& out) {
  for (const auto& [key, slices] : a.spares.lists) {
    // A list is kept only for the global spares or for a UID some container carries.
    bool keyed = key == kGlobalSpares;
    for (const auto& [n, c] : a.containers.byNumber) keyed = keyed || c.uid == key;
    if (!keyed) out.push_back("spare list " + Num(key) + " belongs to no container");
    for (u32 s : slices) {
      // The consumed flag is masked off to get the slice number.
      const u32 slice = s & ~kSpareConsumed;
      if (slice >= a.disks.list.size()) {
        out.push_back("spare list " + Num(key) + ": no slice " + Num(slice));
        continue;
      }
      if (s & kSpareConsumed) continue;  // a consumed spare has become a member
      // An unconsumed spare must not hold a live member partition; links (start sector 0) are
      // skipped.
      for (u32 i = 1; i < a.table.entries.size(); ++i)
        if (a.table.Live(i) && a.table.entries[i].startSector != 0 && a.table.entries[i].slice == slice) {
          out.push_back("spare list " + Num(key) + ": slice " + Num(slice) + " is a member of container " +
                        Num(a.table.entries[i].container));
          break;
        }
    }
  }
}

// A rebuild: its target, the member on the slice it names, exists; onto a
// spare, the member is still marked dead until the rebuild ends.
void CheckRebuilds(const AdapterModel& a, std::vector<std::string>& out) {
  for (const auto& [n, c] : a.containers.byNumber) {
    if (c.rebuildPosition == kNoRebuild) continue;
    const std::string ctr = "container " + Num(n) + ": ";
    const u32 pos = c.rebuildPosition;
    // Positions of 32 and above are refused before the dead mask is shifted by pos, and the member
    // slot must name a live entry.
    if (pos >= c.members.size() || pos >= 32 || !a.table.Live(c.members[pos])) {
      out.push_back(ctr + "rebuilds no member " + Num(pos));
      continue;
    }
    const Partition& p = a.table.entries[c.members[pos]];
    if (p.startSector == 0 || p.slice != c.rebuildSlice)
      out.push_back(ctr + "the member it rebuilds does not lie on slice " + Num(c.rebuildSlice));
    // An in-place rebuild rewrites a member a restore took back, so only a rebuild onto a spare
    // requires the member's dead bit.
    if (!c.rebuildInPlace && !((c.deadMask >> pos) & 1))
      out.push_back(ctr + "rebuilds member " + Num(pos) + " onto a spare, which is not dead");
  }
}

void CheckJobs(const AdapterModel& a, std::vector<std::string>& out) {
  for (const Job& j : a.jobs.Active()) {
    // Host jobs are skipped. Other jobs need their target to exist: a container by number, or a
    // disk by drive handle.
    if (j.hostJob) continue;  // a host names its own targets
    const std::string job = "job " + Num(j.id) + ": ";
    switch (TargetKindOf(j.type)) {
      case JobTargetKind::Container:
        if (!a.containers.Find(j.target)) out.push_back(job + "its container " + Num(j.target) + " does not exist");
        break;
      case JobTargetKind::Device: {
        bool found = false;
        for (const Disk& d : a.disks.list) found = found || d.DriveHandle() == j.target;
        if (!found) out.push_back(job + "its disk " + Num(j.target) + " does not exist");
        break;
      }
      case JobTargetKind::None:
        break;
    }
  }
}

void CheckDiskSets(const AdapterModel& a, std::vector<std::string>& out) {
  std::set<u32> seen;
  std::set<std::pair<u64, u64>> ids;
  std::set<std::string> labels;
  if (a.diskSets.sets.size() > kMaxDiskSets) out.push_back("more than 32 disk sets");
  for (const DiskSet& s : a.diskSets.sets) {
    // A set is identified by its number together with its creator.
    if (!ids.insert({s.number, s.creator}).second) out.push_back("disk set " + Num(s.number) + " is there twice");
    std::string lower = s.label;
    // Labels are compared without regard to ASCII case; empty labels may repeat.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!lower.empty() && !labels.insert(lower).second) out.push_back("two disk sets are labelled " + s.label);
    if (s.slices.size() > kMaxDisksPerSet)
      out.push_back("disk set " + s.label + " has " + Num(s.slices.size()) + " drives");
  }
  // Slices are checked across all sets with one set, so a slice listed twice even within one set
  // is reported.
  for (const DiskSet& s : a.diskSets.sets)
    for (u32 slice : s.slices) {
      if (slice >= a.disks.list.size()) out.push_back("disk set " + s.label + ": no slice " + Num(slice));
      if (!seen.insert(slice).second) out.push_back("slice " + Num(slice) + " is in two disk sets");
    }
}

void CheckCluster(const AdapterModel& a, std::vector<std::string>& out) {
  // The cluster may describe no more channels than the adapter has buses.
  if (a.cluster.channels.size() > a.identity.buses)
    out.push_back("the cluster describes " + Num(a.cluster.channels.size()) + " channels of " + Num(a.identity.buses));
  for (const DiskSetClaim& c : a.cluster.claims) {
    bool known = false;
    // Each claim must match a known set by both number and creator.
    for (const DiskSet& s : a.diskSets.sets) known = known || (s.number == c.number && s.creator == c.creator);
    if (!known) out.push_back("a claim names no disk set " + Num(c.number));
  }
}

// An enclosure processor answers at its address and luns: no disk sits there.
void CheckEnclosures(const AdapterModel& a, std::vector<std::string>& out) {
  for (const Enclosure& e : a.enclosures.list) {
    if (e.bus >= a.identity.buses || e.target >= a.identity.devicesPerBus)
      out.push_back("an enclosure processor lies outside the buses at " + Num(e.bus) + ":" + Num(e.target));
    // A disk at the processor's bus and target is reported only when its lun is below the
    // processor's lun count.
    for (const Disk& d : a.disks.list)
      if (d.bus == e.bus && d.target == e.target && d.lun < e.luns)
        out.push_back("a disk and an enclosure processor share " + Num(e.bus) + ":" + Num(e.target) + ":" + Num(d.lun));
    // Each slot has an SCSI id of its own on the channel, none the
    // processor's or the controller's.
    std::set<u32> ids;
    for (const EnclosureSlot& s : e.slots) {
      // The host id comes from ChannelOrDefault, so a channel the cluster does not describe still
      // has one to compare against.
      if (s.target == e.target || s.target == a.cluster.ChannelOrDefault(e.bus).hostId ||
          s.target >= a.identity.devicesPerBus)
        out.push_back("an enclosure slot has the SCSI id " + Num(s.target) + " on channel " + Num(e.bus));
      if (!ids.insert(s.target).second)
        out.push_back("two slots of an enclosure have the SCSI id " + Num(s.target));
    }
    if (e.fans.size() > kMaxEnclosureElements || e.powerSupplies.size() > kMaxEnclosureElements ||
        e.temperatures.size() > kMaxEnclosureElements || e.slots.size() > kMaxEnclosureElements)
      out.push_back("an enclosure has more than 16 parts of a kind");
  }
}

// Cache settings and buffers, NVRAM and battery.
void CheckCachesAndBattery(const AdapterModel& a, std::vector<std::string>& out) {
  for (const auto& [n, c] : a.containers.byNumber) {
    // Every live member must carry the read and write cache bytes of the container's first
    // setting.
    const CacheBytes first = ContainerCacheBytes(a, c);
    for (u32 e : c.members)
      if (a.table.Live(e) && (a.table.entries[e].readCache != first.read || a.table.entries[e].writeCache != first.write))
        out.push_back("container " + Num(n) + ": its members' cache settings differ");
  }
  for (const auto& [n, held] : a.caches.buffers) {
    if (n >= a.settings.containerCount) out.push_back("cache buffers of container number " + Num(n) + " beyond the adapter's");
    if (held.dirty > held.raw) out.push_back("container " + Num(n) + " has more dirty cache buffers than buffers");
  }
  const NvramBattery& b = a.nvram;
  // Valid NVRAM states are 0 through 4.
  if (b.nvramState > 4) out.push_back("NVRAM state " + Num(b.nvramState) + " is no state");
  // A nonzero end time means a recondition is running; it is allowed only while the battery is
  // reconditioning.
  if (b.reconditionEndsMs != 0 && b.battery != BatteryState::Reconditioning)
    out.push_back("a recondition runs on the clock but the battery is not reconditioning");
  if (b.remainingMah > b.fullChargeMah) out.push_back("the battery holds more than its full charge");
}

}  // namespace

// Runs every check in a fixed order, each appending sentences to one list; an empty result means
// every invariant holds.
std::vector<std::string> CheckController(const AdapterModel& a) {
  std::vector<std::string> out;
  // A configuration age of 201 is reported on its own.
  if (a.settings.configAge == 201) out.push_back("the configuration age is 201");
  CheckDisks(a, out);
  CheckTable(a, out);
  CheckContainers(a, out);
  CheckOffline(a, out);
  CheckSpares(a, out);
  CheckJobs(a, out);
  CheckRebuilds(a, out);
  CheckDiskSets(a, out);
  CheckCluster(a, out);
  CheckHostDisks(a, out);
  CheckEnclosures(a, out);
  CheckCachesAndBattery(a, out);
  return out;
}

}  // namespace ctlemu
