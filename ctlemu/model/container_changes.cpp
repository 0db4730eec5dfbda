// Changes of existing containers: moves, a new level, mirrors made, split
// and undone, volumes grown, container jobs and what their end leaves
// behind, the RAID-5 restore, the drain and offline, snapshots and the
// deletion of containers the controller forgot. Each validates the whole
// request before it changes anything.
#include <algorithm>
#include <cstring>
#include <set>

#include "ctlemu/model/container_support.h"
#include "ctlemu/model/failover.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"
#include "port/fsa_ct.h"

namespace ctlemu {

namespace {

std::string Num(u64 v) { return std::to_string(v); }

// With 2048 sectors to the MiB, sizes here count 512-byte sectors, and the snapshot chunk bounds
// below use the same unit.
constexpr u32 kSectorsPerMiB = 2048;
// Container jobs work through this many MiB a second of model clock.
constexpr u32 kContainerJobMiBPerSecond = 64;
// Refusals the firmware's table leaves unnamed: the container named does
// not exist or is not of the kind the command takes; it is in no state
// for the command.
// The smallest chunk a snapshot takes (sectors) and the largest.
constexpr u32 kSnapshotChunkMin = 16;
constexpr u32 kSnapshotChunkMax = 128;

bool Locked(const Container& c) { return (c.flags & CT_CTR_LOCKED) != 0; }

// The members of a container that are containers themselves (by number).
std::vector<u32> MemberContainers(const AdapterModel& a, const Container& c) {
  // An entry whose startSector is 0 is a reference to another container rather than a disk
  // partition, and its slice field then holds that container's number; entries that are not live
  // are skipped.
  std::vector<u32> out;
  for (u32 e : c.members)
    if (a.table.Live(e) && a.table.entries[e].startSector == 0) out.push_back(a.table.entries[e].slice);
  return out;
}
// True as soon as one member is a reference entry.
bool Multilevel(const AdapterModel& a, const Container& c) { return !MemberContainers(a, c).empty(); }

// The disk partitions of a container, through its member containers too.
std::vector<u32> DiskEntries(const AdapterModel& a, const Container& c) {
  std::vector<u32> out;
  // Descends exactly one level: a member container's own reference entries are not followed, and a
  // reference to a number with no container adds nothing.
  for (u32 e : c.members) {
    if (!a.table.Live(e)) continue;
    if (a.table.entries[e].startSector != 0) {
      out.push_back(e);
    } else if (const Container* m = a.containers.Find(a.table.entries[e].slice)) {
      for (u32 me : m->members)
        if (a.table.Live(me) && a.table.entries[me].startSector != 0) out.push_back(me);
    }
  }
  return out;
}

// A snapshot container, a container a snapshot names, or one whose
// partitions name a snapshot pair: the relation holds its number.
bool TakesPartInSnapshot(const AdapterModel& a, const Container& c) {
  // Three tests in turn: the container's own kind, any other snapshot container listing its number
  // among its first RelatedWords related words, and any live member partition with a nonzero
  // related54 or related55 byte, which ModelMakeSnapshotOver writes on the source's data and the
  // store.
  if (IsSnapshotKind(c.kind)) return true;
  for (const auto& [n, o] : a.containers.byNumber)
    if (n != c.number && IsSnapshotKind(o.kind))
      for (size_t i = 0; i < RelatedWords(o); ++i)
        if (o.related[i] == c.number) return true;
  for (u32 e : c.members)
    if (a.table.Live(e) && (a.table.entries[e].related54 != 0 || a.table.entries[e].related55 != 0)) return true;
  return false;
}

// Counts only active jobs; ModelGenerateMirrors tests against kMaxActiveJobs itself because it
// starts several jobs at once.
bool JobsFull(const AdapterModel& a) { return a.jobs.Active().size() >= kMaxActiveJobs; }

// Sectors become whole MiB, at least 1 and at most the u32 range: 1,000,000 sectors give 488 MiB,
// and anything under 2048 sectors still gives 1.
u32 WorkMiB(u64 sectors) { return static_cast<u32>(std::max<u64>(1, std::min<u64>(sectors / kSectorsPerMiB, 0xFFFFFFFFu))); }

Job* StartJob(AdapterModel& a, u32 type, u32 number, u64 sectors) {
  // At 64 MiB a second, a job of 488 MiB ends after about 7.6 seconds of model clock; each caller
  // checks for a free job slot before calling.
  return a.jobs.Start(type, number, WorkMiB(sectors), kContainerJobMiBPerSecond, false);
}

// A container's size from its members, and the reference entry and size of
// the container holding it.
void RefreshSize(AdapterModel& a, u32 number) {
  // Works one level up only: the holder's reference entries get the new size, clamped to u32, and
  // the holder's size is recomputed, but a holder of the holder is not touched.
  Container* c = a.containers.Find(number);
  if (!c) return;
  c->sizeSectors = SizeFromMembers(a, *c);
  const Container* h = Holder(a, number);
  if (!h) return;
  const u32 holder = h->number;
  for (u32 e : h->members)
    if (a.table.Live(e) && a.table.entries[e].startSector == 0 && a.table.entries[e].slice == number)
      a.table.entries[e].sectorCount = static_cast<u32>(std::min<u64>(c->sizeSectors, 0xFFFFFFFFu));
  // Holder hands back a const pointer, so the holder is looked up again by number to get a
  // writable one.
  Container& held = *a.containers.Find(holder);
  held.sizeSectors = SizeFromMembers(a, held);
}

// Where a new piece of `sectors` goes on `slice`; 0 with the reason when it
// does not fit.
u64 PlacePiece(const AdapterModel& a, u32 slice, u64 sectors, std::string* why) {
  // A start of 0 is the failure value throughout, so a piece never begins at sector 0, and every
  // refusal sets *why.
  if (slice >= a.disks.list.size()) {
    *why = "no slice " + Num(slice);
    return 0;
  }
  const Disk& d = a.disks.list[slice];
  if (!d.Usable() || !d.initialised) {
    *why = "disk " + Num(slice) + " is not ready for containers";
    return 0;
  }
  // A disk already holding kMaxPartitionsPerDisk records takes no more; the message names 10 as
  // that limit.
  if (d.records.size() >= kMaxPartitionsPerDisk) {
    *why = "disk " + Num(slice) + " carries 10 partitions";
    return 0;
  }
  if (ReadySpare(a, slice)) {
    *why = "disk " + Num(slice) + " is a hot spare";
    return 0;
  }
  // Every existing record on the disk counts as used space, whatever container owns it.
  std::vector<Extent> used;
  for (const Partition& r : d.records) used.push_back({r.startSector, r.sectorCount});
  // A request for zero sectors is never placed: it yields 0 with the no-room reason naming 0
  // sectors.
  const u64 at = sectors == 0 ? 0 : FirstFit(d, used, sectors);
  if (at == 0) *why = "no room for " + Num(sectors) + " sectors on disk " + Num(slice);
  return at;
}

// A new disk partition of a container, made like its first member.
Partition NewPiece(const AdapterModel& a, const Partition& like, u32 entry, u32 slice, u64 start, u64 sectors,
                   u32 position) {
  // The copy carries everything from `like`, such as container number, kind, member count, cache
  // settings and creation stamp; only placement, drive handle, position and config age are set
  // here, and the caller adjusts memberCount.
  Partition r = like;
  r.entry = entry;
  r.startSector = static_cast<u32>(start);
  r.sectorCount = static_cast<u32>(sectors);
  r.slice = slice;
  r.diskSlice = slice;
  r.internalDriveId = a.disks.list[slice].DriveHandle();
  r.memberPosition = static_cast<u16>(position);
  r.deadIndex = static_cast<u16>(position);
  r.configAge = a.settings.configAge;
  return r;
}

// A member entry of a container becomes the only member of a volume.
void MakeVolumeEntry(AdapterModel& a, u32 entry, u32 number) {
  // Clears the mirror state, partner, dead mask and the lost-member and one-member-mirror flags,
  // so the entry reads as the lone healthy member of volume `number`.
  UpdateEntry(a, entry, [number](Partition& p) {
    p.container = static_cast<u16>(number);
    p.containerKind = CT_KIND_VOLUME;
    p.memberCount = 1;
    p.memberPosition = 0;
    p.deadIndex = 0;
    p.mirrorState = CT_MIRROR_NONE;
    p.otherHalf = 0;
    p.deadMask = 0;
    p.flags &= ~(CT_PART_LOST_MEMBER | CT_PART_ONE_MEMBER_MIRROR);
  });
}

// The first live, not dead member of a mirror; -1 for none.
int KeptHalf(const AdapterModel& a, const Container& c) {
  // Bit pos of deadMask marks position pos dead, and positions past 31 wrap onto the low bits.
  // With deadMask 0b01 and both entries live, position 1 is returned.
  for (size_t pos = 0; pos < c.members.size(); ++pos)
    if (a.table.Live(c.members[pos]) && !((c.deadMask >> (pos & 31)) & 1)) return static_cast<int>(pos);
  return -1;
}

// The lowest free number the host sees; the container count when none.
u32 LowestFreeVisible(const AdapterModel& a) {
  // Searches below both the host-visible limit and the container count; the fallback equals
  // containerCount, which ModelSplitBrokenMirror tests as no number free.
  for (u32 n = 0; n < a.settings.hostVisibleLimit && n < a.settings.containerCount; ++n)
    if (!NumberInUse(a, n)) return n;
  return a.settings.containerCount;
}

// ---- mirrors ---------------------------------------------------------------

// Checks a mirror's making from a volume of one piece: the new piece's place.
ModelChange CheckMirrorOf(const AdapterModel& a, u32 number, u32 slice, u64* at) {
  // Success comes back as CT_MIRROR_START with *at set to the new piece's start; the new piece is
  // as large as the existing one and must sit on another disk.
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number));
  if (c->kind != CT_KIND_VOLUME || c->members.size() != 1 || !a.table.Live(c->members[0]) ||
      a.table.entries[c->members[0]].startSector == 0)
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " is no volume of one piece");
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (ContainerJobRuns(a, number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(number));
  const Partition& first = a.table.entries[c->members[0]];
  if (slice == first.slice) return RefuseChange(kReplyWrongState, "both halves of a mirror on disk " + Num(slice));
  std::string why;
  *at = PlacePiece(a, slice, first.sectorCount, &why);
  if (*at == 0) return RefuseChange(kReplyWrongState, why);
  return ModelChange{CT_MIRROR_START, ""};
}

void ApplyMirrorOf(AdapterModel& a, u32 number, u32 slice, u64 at, u32 entry) {
  // Validates nothing: the entry must be free and CheckMirrorOf must have passed for this number,
  // slice and place.
  Container& c = *a.containers.Find(number);
  const u32 first = c.members[0];
  // The first member is updated before it is copied into `like`, so the new piece inherits the
  // mirror kind, member count 2 and creating state; NewPiece then gives it position 1.
  UpdateEntry(a, first, [number](Partition& p) {
    p.containerKind = CT_KIND_MIRROR;
    p.memberCount = 2;
    p.mirrorState = CT_MIRROR_CREATING;
    p.otherHalf = static_cast<u16>(number);  // the halves are apart while it is made
  });
  const Partition like = a.table.entries[first];
  Partition r = NewPiece(a, like, entry, slice, at, like.sectorCount, 1);
  a.table.entries[entry] = r;
  WriteOnDisk(a.disks.list[slice], r);
  c.kind = CT_KIND_MIRROR;
  c.mirrorState = CT_MIRROR_CREATING;
  c.members.push_back(entry);
  RefreshSize(a, number);
  // When this job completes, SettleEndedJobs calls MirrorMade, which turns the mirror normal and
  // clears otherHalf on both halves.
  StartJob(a, kJobMirrorCreate, number, c.sizeSectors);
}

// Checks a mirror's split: its halves, and the number the second takes.
ModelChange CheckSplit(const AdapterModel& a, u32 number, const std::vector<u32>& states) {
  // `states` lists the mirror states the caller accepts: only normal for ModelSplitMirror, broken
  // or merging for ModelSplitBrokenMirror. Success is CT_SPLIT_DONE.
  const Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_MIRROR) return RefuseChange(kReplyNoSuchContainer, "no mirror " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (std::find(states.begin(), states.end(), c->mirrorState) == states.end() || c->members.size() != 2 ||
      !a.table.Live(c->members[0]) || !a.table.Live(c->members[1]))
    return RefuseChange(kReplyWrongState, "mirror " + Num(number) + " is in no state to split");
  if (ContainerJobRuns(a, number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(number));
  if (Relative(a, number)) return RefuseChange(kReplyWrongState, "container " + Num(number) + " takes part in another");
  return ModelChange{CT_SPLIT_DONE, ""};
}

// The second half of a mirror becomes the volume `second`; the mirror the
// volume of its first half.
void ApplySplit(AdapterModel& a, u32 number, u32 second) {
  // The caller sees to it that `second` is free. `c` stays usable across the insertion into
  // byNumber below, because std::map insertion does not move existing elements.
  Container& c = *a.containers.Find(number);
  const u32 e0 = c.members[0], e1 = c.members[1];
  Container v;
  v.number = second;
  v.kind = CT_KIND_VOLUME;
  v.members = {e1};
  v.name = c.name;
  // The new volume takes the mirror's name but a fresh UID; the mirror keeps its own.
  v.uid = TakeUid(a);
  MakeVolumeEntry(a, e1, second);
  // A half that belonged to a container of mirrors leaves it.
  UpdateEntry(a, e1, [](Partition& p) {
    p.secondKind = 0;
    p.secondContainer = 0;
    p.secondInForce = 0;
    p.secondPosition = 0;
  });
  // Only the second half loses its second-level fields, so a first half that belonged to a
  // container of mirrors stays in it, now as a volume.
  MakeVolumeEntry(a, e0, number);
  c.kind = CT_KIND_VOLUME;
  c.mirrorState = CT_MIRROR_NONE;
  c.deadMask = 0;
  c.members = {e0};
  // The new volume is stored before RefreshSize, which finds it by number.
  a.containers.byNumber[second] = v;
  RefreshSize(a, second);
  RefreshSize(a, number);
}

// ---- what the end of a job leaves behind -------------------------------------

void ClearConsistency(AdapterModel& a, const Container& c) {
  // Goes through DiskEntries, so the partitions of member containers are cleared too, one level
  // down.
  for (u32 e : DiskEntries(a, c)) UpdateEntry(a, e, [](Partition& p) { p.dirty = 0; });
}

// A whole clear leaves zeros everywhere, which no redundancy disputes.
void ClearDone(AdapterModel& a, const Job& j) {
  if (const Container* c = a.containers.Find(j.target)) ClearConsistency(a, *c);
}

// A copy writes every block of its destination.
void CopyDone(AdapterModel& a, const Job& j) { ClearDone(a, j); }

void MirrorMade(AdapterModel& a, const Job& j) {
  Container* c = a.containers.Find(j.target);
  // A job whose container has gone, changed kind or left the creating state, as after
  // ModelAbortMirror, changes nothing.
  if (!c || c->kind != CT_KIND_MIRROR || c->mirrorState != CT_MIRROR_CREATING) return;
  c->mirrorState = CT_MIRROR_NORMAL;
  UpdateMembers(a, *c, [](Partition& p) {
    p.mirrorState = CT_MIRROR_NORMAL;
    p.otherHalf = 0;
  });
}

// A scrub repairs what is out of step; a check only reports it.
void ScrubDone(AdapterModel& a, const Job& j) {
  const Container* c = a.containers.Find(j.target);
  // word28 holds the check-only marker that ModelStartScrub sets.
  if (c && j.word28 != kScrubCheckOnly) ClearConsistency(a, *c);
}

// The reconfigured container takes the destination's layout under its own
// number, UID and name; the source goes, its space back to the disks.
void ReconfigurationDone(AdapterModel& a, const Job& j) {
  const Container* n = a.containers.Find(j.target);
  if (!n || n->kind != CT_KIND_RECONFIGURING) return;
  // related[0] names the source and related[1] the destination; the values are copied because `n`
  // points into byNumber and dangles once its container is erased below.
  const u32 number = n->number, from = n->related[0], to = n->related[1];
  const u32 uid = n->uid;
  const Container* source = a.containers.Find(from);
  // The reconfiguring container's name wins, then the source's; when both are empty the
  // destination keeps its own.
  const std::string name = !n->name.empty() ? n->name : source ? source->name : "";
  // The reconfiguring container's entries return to the table before it leaves byNumber, which
  // frees its number for the renumber below.
  for (u32 e : n->members) FreeEntry(a, e);
  a.containers.byNumber.erase(number);
  if (Container* f = a.containers.Find(from)) SetReconfigurationRelation(a, *f, 0, 0, 0);
  Container* t = a.containers.Find(to);
  // Without a destination, only the erased container and the cleared source relation are left
  // behind.
  if (!t) return;
  SetReconfigurationRelation(a, *t, 0, 0, 0);
  // The source is deleted only after its relation has been cleared.
  if (a.containers.Find(from)) ModelDeleteContainer(a, from, true);
  Renumber(a, to, number);
  Container& done = *a.containers.Find(number);
  // Spare lists are keyed by UID, so the destination's own list is dropped before it takes the
  // reconfiguring container's UID.
  a.spares.lists.erase(done.uid);
  done.uid = uid;
  if (!name.empty()) done.name = name;
}

// Pairs a job type with what its completed end does to the model; kJobEnds lists each type once,
// and the search below does not stop at the first match.
struct JobEnd {
  u32 type;
  void (*completed)(AdapterModel&, const Job&);
};
// What a completed job leaves behind; a job stopped or failed on the way
// leaves the model as it stood.
const JobEnd kJobEnds[] = {
    {kJobContainerClear, ClearDone},    // zeros: nothing out of step
    {kJobContainerCopy, CopyDone},      // the destination written whole
    {kJobMirrorCreate, MirrorMade},     // the mirror normal
    {kJobMirrorScrub, ScrubDone},       // repaired (unless a check)
    {kJobRaid5Scrub, ScrubDone},
    {kJobReconfigure, ReconfigurationDone},  // the new layout in place
};

}  // namespace

void SettleEndedJobs(AdapterModel& a) {
  bool changed = false;
  // TakeEnded hands over the ended jobs; host jobs are passed over and change nothing here.
  for (const Job& j : a.jobs.TakeEnded()) {
    if (j.hostJob) continue;
    // Rebuilds are settled whatever their status, ahead of the completed-status filter below.
    if (j.type == kJobRaid5Rebuild || j.type == kJobMirrorRebuild) {
      // Ended any way, the rebuild leaves its spare a member.
      RebuildEnded(a, j);
      changed = true;
      continue;
    }
    if (j.status != kJobCompleted) continue;
    for (const JobEnd& end : kJobEnds) {
      if (end.type != j.type) continue;
      end.completed(a, j);
      changed = true;
    }
  }
  // ConfigurationChanged runs once for the whole batch, and not at all when nothing was settled.
  if (changed) ConfigurationChanged(a);
}

// ---- moves and levels --------------------------------------------------------

ModelChange ModelMoveContainer(AdapterModel& a, u32 number, u32 destination) {
  const Container* c = a.containers.Find(number);
  if (!c) {
    // A number in use without a container is reported as not configured rather than absent.
    if (NumberInUse(a, number))
      return RefuseChange(CT_MOVE_CONTAINER_NOT_CONFIGED, "container " + Num(number) + " is not configured");
    return RefuseChange(CT_MOVE_NO_CONTAINER, "no container " + Num(number));
  }
  // The order of the checks decides the reply code: unknown source, destination out of range,
  // destination taken or equal to the source, then lock, running job and snapshot ties.
  if (destination >= a.settings.containerCount)
    return RefuseChange(CT_MOVE_CONTAINER_TO_LARGE, "number " + Num(destination) + " is beyond the adapter's");
  if (destination == number || NumberInUse(a, destination))
    return RefuseChange(CT_MOVE_BAD_DESTINATION, "number " + Num(destination) + " is in use");
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (ContainerJobRuns(a, number))
    return RefuseChange(kReplyInUse, "a job runs on container " + Num(number));
  if (TakesPartInSnapshot(a, *c))
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " takes part in a snapshot");
  Renumber(a, number, destination);
  ConfigurationChanged(a);
  return ModelChange{CT_MOVE_DONE, ""};
}

ModelChange ModelAddLevel(AdapterModel& a, u32 number, u32 success) {
  // Wraps the container: its layout moves to a free hidden number, and a new volume at the
  // original number takes that hidden container as its only member. `success` is the code the
  // caller wants back on success.
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(CT_NO_DEVICE, "no container " + Num(number));
  if (!IsPlainKind(c->kind) || Multilevel(a, *c) || Holder(a, number) || Relative(a, number))
    return RefuseChange(CT_PROMOTE_BAD_TYPE, "container " + Num(number) + " takes no further level");
  if (Locked(*c) || ContainerJobRuns(a, number))
    return RefuseChange(CT_CANT_PROMOTE, "container " + Num(number) + " is locked or busy");
  const std::vector<u32> hidden = FreeHiddenNumbers(a, 1);
  if (hidden.empty()) return RefuseChange(CT_CANT_PROMOTE, "no free hidden container number");
  // One free entry is needed for the new volume's reference entry.
  if (a.table.FreeEntries() < 1) return RefuseChange(CT_CANT_PROMOTE, "the partition table is full");

  // The container keeps what the host knows of it: number, UID, name,
  // protection and settings; its layout moves one level down.
  const std::vector<u32> pieces = DiskEntries(a, *c);
  // Without a disk partition there is no creation stamp to copy.
  if (pieces.empty()) return RefuseChange(CT_PROMOTE_BAD_TYPE, "container " + Num(number) + " has no partitions");
  const Container top = *c;
  // The cache settings are read before the renumber, while the container still sits at `number`.
  const CacheBytes cache = ContainerCacheBytes(a, top);
  const _ContainerCreationInfo stamp = a.table.entries[pieces.front()].creation;
  // The renumber comes first so that `number` is free for ModelCreateContainer.
  Renumber(a, number, hidden[0]);
  CreateRequest rq;
  rq.kind = CT_KIND_VOLUME;
  rq.number = number;
  rq.memberContainers = {hidden[0]};
  rq.stamp = stamp;
  const ModelChange made = ModelCreateContainer(a, rq);
  if (!made.Ok()) {
    // On failure the layout goes back to its number, and the creation's refusal text is passed on
    // under CT_CANT_PROMOTE.
    Renumber(a, hidden[0], number);
    return RefuseChange(CT_CANT_PROMOTE, made.refusal);
  }
  Container& wrapped = *a.containers.Find(number);
  Container& member = *a.containers.Find(hidden[0]);
  // The UIDs swap, so the host keeps seeing the original UID at `number` while the hidden member
  // takes the one just made.
  member.uid = wrapped.uid;
  wrapped.uid = top.uid;
  wrapped.name = top.name;
  wrapped.flags = top.flags;
  wrapped.ioDelay = top.ioDelay;
  wrapped.userFlags = top.userFlags;
  member.name.clear();
  // Lock and read-only now live on the outer volume, so the hidden member drops them.
  member.flags &= ~(CT_CTR_LOCKED | CT_CTR_READ_ONLY);
  UpdateMembers(a, wrapped, [&](Partition& p) {
    p.readCache = cache.read;
    p.writeCache = cache.write;
  });
  // Cache buffers found under the hidden number move to the host-visible one.
  auto held = a.caches.buffers.find(hidden[0]);
  if (held != a.caches.buffers.end()) {
    a.caches.buffers[number] = held->second;
    a.caches.buffers.erase(held);
  }
  return ModelChange{success, ""};
}

// ---- mirrors -------------------------------------------------------------------

ModelChange ModelGenerateMirror(AdapterModel& a, u32 number, u32 slice) {
  u64 at = 0;
  // The check's result carries CT_MIRROR_START and is returned as it stands on success.
  ModelChange check = CheckMirrorOf(a, number, slice, &at);
  if (!check.Ok()) return check;
  // Table room and a job slot are tested after the container checks, so their replies only show
  // for an otherwise acceptable request.
  if (a.table.FreeEntries() < 1) return RefuseChange(kReplyWrongState, "the partition table is full");
  if (JobsFull(a)) return RefuseChange(kReplyWrongState, "the adapter runs as many jobs as it can");
  ApplyMirrorOf(a, number, slice, at, LowestFreeEntry(a.table, {}));
  ConfigurationChanged(a);
  return check;
}

// Every member of the container must be a reference to a container, and one disk is given per
// member, in member order.
ModelChange ModelGenerateMirrors(AdapterModel& a, u32 number, const std::vector<u32>& slices) {
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  const std::vector<u32> members = MemberContainers(a, *c);
  if (members.empty() || members.size() != c->members.size() || members.size() != slices.size())
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " has no member container for each disk");
  // Every member's new piece, placed as if the others were there already.
  std::vector<u64> places;
  // Each piece is placed against the disk's current records; because no disk may be given twice,
  // no two new pieces compete for the same space.
  for (size_t i = 0; i < members.size(); ++i) {
    u64 at = 0;
    ModelChange check = CheckMirrorOf(a, members[i], slices[i], &at);
    if (!check.Ok()) return check;
    // Comparing only with earlier slices still finds every repeated disk.
    for (size_t k = 0; k < i; ++k)
      if (slices[k] == slices[i]) return RefuseChange(kReplyWrongState, "disk " + Num(slices[i]) + " is given twice");
    places.push_back(at);
  }
  if (a.table.FreeEntries() < members.size()) return RefuseChange(kReplyWrongState, "the partition table is full");
  // All the new jobs must fit at once, unlike JobsFull, which tests room for one.
  if (a.jobs.Active().size() + members.size() > kMaxActiveJobs)
    return RefuseChange(kReplyWrongState, "the adapter runs as many jobs as it can");
  // `taken` keeps each member's new entry apart from those already handed out in this loop.
  std::set<u32> taken;
  for (size_t i = 0; i < members.size(); ++i) {
    const u32 e = LowestFreeEntry(a.table, taken);
    taken.insert(e);
    ApplyMirrorOf(a, members[i], slices[i], places[i], e);
  }
  ConfigurationChanged(a);
  return ModelChange{CT_MIRROR_START, ""};
}

ModelChange ModelUnmirror(AdapterModel& a, u32 number) {
  const Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_MIRROR) return RefuseChange(kReplyNoSuchContainer, "no mirror " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (ContainerJobRuns(a, number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(number));
  // The first live half not marked dead stays and the other entries are freed; with deadMask 0b01,
  // the half at position 1 stays.
  const int kept = KeptHalf(a, *c);
  if (kept < 0) return RefuseChange(kReplyWrongState, "mirror " + Num(number) + " has no live half");

  Container& m = *a.containers.Find(number);
  const u32 keep = m.members[static_cast<size_t>(kept)];
  for (u32 e : m.members)
    if (e != keep) FreeEntry(a, e);
  MakeVolumeEntry(a, keep, number);
  m.kind = CT_KIND_VOLUME;
  m.mirrorState = CT_MIRROR_NONE;
  m.deadMask = 0;
  m.members = {keep};
  RefreshSize(a, number);
  ConfigurationChanged(a);
  return ModelChange{CT_UNMIRROR_DONE, ""};
}

ModelChange ModelSplitMirror(AdapterModel& a, u32 number, u32 newNumber, bool multilevel) {
  // The new number must be below the container count and unused, for either form of split.
  if (newNumber >= a.settings.containerCount || NumberInUse(a, newNumber))
    return RefuseChange(kReplyNoSuchContainer, "number " + Num(newNumber) + " is not free");
  const std::vector<u32> normal{CT_MIRROR_NORMAL};
  // A single mirror splits only from the normal state and only when it is no member of another
  // container.
  if (!multilevel) {
    ModelChange check = CheckSplit(a, number, normal);
    if (!check.Ok()) return check;
    if (Holder(a, number)) return RefuseChange(kReplyWrongState, "mirror " + Num(number) + " is a member of another");
    ApplySplit(a, number, newNumber);
    ConfigurationChanged(a);
    return check;
  }
  // A container of mirrors: the second halves make a container like it.
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (Relative(a, number) || Holder(a, number))
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " takes part in another");
  // A container of mirrors is taken only when every member is a container, and each of those
  // passes CheckSplit from the normal state.
  const std::vector<u32> members = MemberContainers(a, *c);
  if (members.empty() || members.size() != c->members.size())
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " is no container of mirrors");
  for (u32 m : members) {
    ModelChange check = CheckSplit(a, m, normal);
    if (!check.Ok()) return check;
  }
  // One number more than needed is asked for, because newNumber may be among them and is removed:
  // three members ask for four.
  std::vector<u32> hidden = FreeHiddenNumbers(a, members.size() + 1);
  hidden.erase(std::remove(hidden.begin(), hidden.end(), newNumber), hidden.end());
  if (hidden.size() < members.size()) return RefuseChange(kReplyWrongState, "not enough free hidden numbers");
  if (a.table.FreeEntries() < members.size()) return RefuseChange(kReplyWrongState, "the partition table is full");

  const u32 kind = c->kind, chunk = c->chunk;
  const std::string name = c->name;
  // Kind, chunk, name and creation stamp are read before the splits change the member entries.
  const _ContainerCreationInfo stamp = a.table.entries[c->members[0]].creation;
  // Each member mirror keeps its first half under its own number; its second half becomes a volume
  // at a hidden number, cut loose from the container.
  for (size_t i = 0; i < members.size(); ++i) ApplySplit(a, members[i], hidden[i]);
  CreateRequest rq;
  rq.kind = kind;
  rq.number = newNumber;
  rq.chunk = chunk;
  // The hidden volumes become the new container's members in the order of the mirrors they came
  // from.
  rq.memberContainers.assign(hidden.begin(), hidden.begin() + static_cast<long>(members.size()));
  rq.stamp = stamp;
  // Checked above: numbers, entries, members that belong to nobody; the
  // chunk is the one the container was made with.
  ModelCreateContainer(a, rq);
  // The new container takes the original's name.
  if (Container* made = a.containers.Find(newNumber)) made->name = name;
  ConfigurationChanged(a);
  return ModelChange{CT_SPLIT_DONE, ""};
}

ModelChange ModelSplitBrokenMirror(AdapterModel& a, u32 number) {
  // Broken or merging mirrors only; the second half takes the lowest free number the host sees.
  ModelChange check = CheckSplit(a, number, {CT_MIRROR_BROKEN, CT_MIRROR_MERGING});
  if (!check.Ok()) return check;
  if (Holder(a, number)) return RefuseChange(kReplyWrongState, "mirror " + Num(number) + " is a member of another");
  const u32 second = LowestFreeVisible(a);
  if (second >= a.settings.containerCount) return RefuseChange(kReplyWrongState, "no free container number");
  ApplySplit(a, number, second);
  ConfigurationChanged(a);
  return check;
}

ModelChange ModelAbortMirror(AdapterModel& a, u32 number) {
  Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_MIRROR) return RefuseChange(kReplyNoSuchContainer, "no mirror " + Num(number));
  // Aborting a merge returns the mirror to broken, each half naming the mirror in otherHalf, as
  // while its halves are apart.
  if (c->mirrorState == CT_MIRROR_MERGING) {
    c->mirrorState = CT_MIRROR_BROKEN;
    UpdateMembers(a, *c, [number](Partition& p) {
      p.mirrorState = CT_MIRROR_BROKEN;
      p.otherHalf = static_cast<u16>(number);
    });
    ConfigurationChanged(a);
    return ModelChange{CT_ABORT_MERGE_DONE, ""};
  }
  // Otherwise only a two-member mirror still being made can be aborted.
  if (c->mirrorState != CT_MIRROR_CREATING || c->members.size() != 2)
    return RefuseChange(kReplyWrongState, "mirror " + Num(number) + " is neither made nor merged");
  // Only this mirror's make jobs are stopped; their ids are gathered first and stopped afterwards.
  std::vector<u32> stop;
  for (const Job& j : a.jobs.Active())
    if (j.type == kJobMirrorCreate && j.target == number) stop.push_back(j.id);
  for (u32 id : stop) a.jobs.Stop(id);
  // The half being made goes; the original stays a volume.
  const u32 keep = c->members[0];
  // The second member, the piece being made, is freed; position 0 holds the original.
  FreeEntry(a, c->members[1]);
  MakeVolumeEntry(a, keep, number);
  c->kind = CT_KIND_VOLUME;
  c->mirrorState = CT_MIRROR_NONE;
  c->deadMask = 0;
  c->members = {keep};
  RefreshSize(a, number);
  ConfigurationChanged(a);
  return ModelChange{CT_ABORT_CREATE_DONE, ""};
}

// ---- volumes grown -------------------------------------------------------------

ModelChange ModelVolumeAddPiece(AdapterModel& a, u32 number, u32 slice, u32 sectors) {
  const Container* c = a.containers.Find(number);
  // Only a single-level volume with at least one piece grows this way.
  if (!c || c->kind != CT_KIND_VOLUME || c->members.empty() || Multilevel(a, *c))
    return RefuseChange(kReplyNoSuchContainer, "no volume of pieces " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (Holder(a, number) || Relative(a, number) || ContainerJobRuns(a, number))
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " is in use by another or a job");
  if (c->members.size() >= kMaxVolumePieces) return RefuseChange(kReplyWrongState, "a volume takes 32 pieces");
  std::string why;
  // Disk readiness, room and the zero-size case all come from PlacePiece.
  const u64 at = PlacePiece(a, slice, sectors, &why);
  if (at == 0) return RefuseChange(kReplyWrongState, why);
  if (a.table.FreeEntries() < 1) return RefuseChange(kReplyWrongState, "the partition table is full");

  Container& v = *a.containers.Find(number);
  const u32 count = static_cast<u32>(v.members.size()) + 1;
  const u32 e = LowestFreeEntry(a.table, {});
  // `like` is copied before the count update, so the new piece's memberCount is set separately
  // below.
  const Partition like = a.table.entries[v.members[0]];
  // Every existing member takes the new count: a volume of 3 pieces becomes 4, and the new piece
  // takes position 3.
  UpdateMembers(a, v, [count](Partition& p) { p.memberCount = static_cast<u16>(count); });
  Partition r = NewPiece(a, like, e, slice, at, sectors, count - 1);
  r.memberCount = static_cast<u16>(count);
  a.table.entries[e] = r;
  WriteOnDisk(a.disks.list[slice], r);
  v.members.push_back(e);
  RefreshSize(a, number);
  ConfigurationChanged(a);
  return ModelChange{CT_VOLUME_ADDED, ""};
}

ModelChange ModelVolumeAddContainer(AdapterModel& a, u32 number, u32 member) {
  const Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_VOLUME || !Multilevel(a, *c))
    return RefuseChange(kReplyNoSuchContainer, "no volume of containers " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  const Container* m = a.containers.Find(member);
  // The member must be plain and single-level, and must not be the volume itself.
  if (!m || member == number || !IsPlainKind(m->kind) || Multilevel(a, *m))
    return RefuseChange(kReplyNoSuchContainer, "no container " + Num(member) + " to add");
  if (Holder(a, member) || Relative(a, member) || Holder(a, number) || Relative(a, number) ||
      ContainerJobRuns(a, member) || ContainerJobRuns(a, number))
    return RefuseChange(kReplyWrongState, "a container is in use by another or a job");
  // kMaxMemberContainers bounds the members; the message names 48.
  if (c->members.size() >= kMaxMemberContainers) return RefuseChange(kReplyWrongState, "the volume has 48 members");
  if (a.table.FreeEntries() < 1) return RefuseChange(kReplyWrongState, "the partition table is full");

  Container& v = *a.containers.Find(number);
  const u32 count = static_cast<u32>(v.members.size()) + 1;
  const u32 e = LowestFreeEntry(a.table, {});
  const Partition like = a.table.entries[v.members[0]];
  UpdateMembers(a, v, [count](Partition& p) { p.memberCount = static_cast<u16>(count); });
  // The new reference entry copies the first member's entry, then carries the member's number in
  // slice and its size, clamped to u32, in sectorCount.
  Partition r = like;
  r.entry = e;
  r.memberCount = static_cast<u16>(count);
  r.memberPosition = static_cast<u16>(count - 1);
  r.deadIndex = static_cast<u16>(count - 1);
  r.slice = member;
  r.sectorCount = static_cast<u32>(std::min<u64>(m->sizeSectors, 0xFFFFFFFFu));
  a.table.entries[e] = r;
  v.members.push_back(e);
  // The member's own partitions record the volume as their second-level container, in force, at
  // the new position.
  for (u32 me : a.containers.Find(member)->members)
    UpdateEntry(a, me, [&](Partition& p) {
      p.secondKind = CT_KIND_VOLUME;
      p.secondContainer = static_cast<u16>(number);
      p.secondInForce = 1;
      p.secondPosition = static_cast<u16>(count - 1);
    });
  RefreshSize(a, number);
  ConfigurationChanged(a);
  return ModelChange{CT_VOLUME_UPDATED, ""};
}

// ---- container jobs ----------------------------------------------------------

ModelChange ModelStartClear(AdapterModel& a, u32 number) {
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(CT_ZERO_BAD_CONTAINER, "no container " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  // Read-only containers, snapshots and reconfigurations are not cleared.
  if ((c->flags & CT_CTR_READ_ONLY) || IsSnapshotKind(c->kind) || c->kind == CT_KIND_RECONFIGURING)
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " cannot be cleared");
  if (ContainerJobRuns(a, number) || JobsFull(a))
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " has a job, or the adapter is busy");
  StartJob(a, kJobContainerClear, number, c->sizeSectors);
  return ModelChange{CT_ZERO_STARTED, ""};
}

ModelChange ModelStartScrub(AdapterModel& a, u32 number, bool multilevel, bool checkOnly) {
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(CT_SCRUB_BAD_CONTAINER, "no container " + Num(number));
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  const std::vector<u32> members = MemberContainers(a, *c);
  // The multilevel flag must match the container: true only for one with member containers.
  if (multilevel != !members.empty())
    return RefuseChange(kReplyWrongState, "container " + Num(number) + (multilevel ? " is single-level" : " is multilevel"));
  std::vector<const Container*> redundant;
  if (multilevel) {
    for (u32 m : members) redundant.push_back(a.containers.Find(m));
  } else {
    redundant.push_back(c);
  }
  // kind 0 lets the first container set the kind and every later one must match it, so mixing
  // mirror and RAID-5 members is refused.
  u32 kind = 0;
  for (const Container* r : redundant) {
    if (!r || (r->kind != CT_KIND_MIRROR && r->kind != CT_KIND_RAID5) || (kind && r->kind != kind))
      return RefuseChange(kReplyWrongState, "container " + Num(number) + " is not redundant");
    kind = r->kind;
    // A dead member, or a mirror not in the normal state, refuses the scrub.
    if (r->deadMask != 0 || (r->kind == CT_KIND_MIRROR && r->mirrorState != CT_MIRROR_NORMAL))
      return RefuseChange(kReplyWrongState, "container " + Num(r->number) + " is degraded or not in step");
    if (ContainerJobRuns(a, r->number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(r->number));
  }
  if (ContainerJobRuns(a, number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(number));
  if (JobsFull(a)) return RefuseChange(CT_SCRUB_NO_SPACE, "the adapter runs as many jobs as it can");
  // The number of partitions marked dirty goes into the job's word32; a completed scrub clears the
  // marks unless it was check-only.
  u32 outOfStep = 0;
  for (u32 e : DiskEntries(a, *c)) outOfStep += a.table.entries[e].dirty != 0 ? 1 : 0;
  // The job type follows the redundancy kind, and the job is sized by the whole container.
  Job* j = StartJob(a, kind == CT_KIND_MIRROR ? kJobMirrorScrub : kJobRaid5Scrub, number, c->sizeSectors);
  j->word28 = checkOnly ? kScrubCheckOnly : 0;
  j->word32 = outOfStep;
  return ModelChange{CT_SCRUB_STARTED, ""};
}

ModelChange ModelStartCopy(AdapterModel& a, u32 number, u32 destination) {
  const Container* c = a.containers.Find(number);
  const Container* d = a.containers.Find(destination);
  if (!c || !d || number == destination) return RefuseChange(kReplyNoSuchContainer, "no source or destination container");
  // A smaller destination and one of another size get different codes; only equal sizes copy.
  if (d->sizeSectors < c->sizeSectors) return RefuseChange(CT_COPY_BAD_CAPACITY, "the destination is smaller");
  if (d->sizeSectors != c->sizeSectors) return RefuseChange(CT_COPY_DIFFERENT_CAPACITIES, "the sizes differ");
  if (Locked(*d)) return RefuseChange(kReplyInUse, "container " + Num(destination) + " is locked");
  if ((d->flags & CT_CTR_READ_ONLY) || ContainerJobRuns(a, number) || ContainerJobRuns(a, destination) || JobsFull(a))
    return RefuseChange(kReplyWrongState, "the destination is read-only, or a job runs");
  // The job runs against the destination, sized by the source.
  StartJob(a, kJobContainerCopy, destination, c->sizeSectors);
  return ModelChange{CT_COPY_STARTED, ""};
}

ModelChange ModelRestartReconfiguration(AdapterModel& a, u32 number) {
  const Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_RECONFIGURING)
    return RefuseChange(CT_MORPH_BAD_CONTAINER, "container " + Num(number) + " is not under reconfiguration");
  if (Locked(*c)) return RefuseChange(kReplyInUse, "container " + Num(number) + " is locked");
  if (ContainerJobRuns(a, number)) return RefuseChange(CT_MORPH_CONFLICT, "its reconfiguration runs already");
  if (JobsFull(a)) return RefuseChange(CT_MORPH_NO_MEMORY, "the adapter runs as many jobs as it can");
  // The job is sized by the destination in related[1] when it exists, otherwise by the container
  // itself.
  const Container* to = a.containers.Find(c->related[1]);
  StartJob(a, kJobReconfigure, number, to ? to->sizeSectors : c->sizeSectors);
  return ModelChange{CT_MORPH_STARTED, ""};
}

// ---- RAID-5 restore, drain and offline ---------------------------------------

// The dead members come back at once, and the first of them is rebuilt in
// place from the others: the container is rebuilding until that job ends.
ModelChange ModelRestoreRaid5(AdapterModel& a, u32 number) {
  Container* c = a.containers.Find(number);
  if (!c || c->kind != CT_KIND_RAID5 || c->deadMask == 0)
    return RefuseChange(kReplyNoSuchContainer, "no RAID-5 " + Num(number) + " with dead members");
  // A rebuild onto a spare (or another job) still runs on it: not now.
  if (c->rebuildPosition != kNoRebuild || ContainerJobRuns(a, number))
    return RefuseChange(kReplyInUse, "a job runs on container " + Num(number));
  if (JobsFull(a)) return RefuseChange(kReplyWrongState, "the adapter runs as many jobs as it can");
  u32 first = kNoRebuild;
  // Positions past 31 have no deadMask bit and are not examined; every dead member must be a live
  // disk partition on a usable disk, or nothing changes.
  for (size_t pos = 0; pos < c->members.size() && pos < 32; ++pos) {
    if (!((c->deadMask >> pos) & 1)) continue;
    const u32 e = c->members[pos];
    if (!a.table.Live(e) || a.table.entries[e].startSector == 0 || a.table.entries[e].slice >= a.disks.list.size() ||
        !a.disks.list[a.table.entries[e].slice].Usable())
      return RefuseChange(kReplyWrongState, "member " + Num(pos) + " of container " + Num(number) + " is not reachable");
    // The lowest dead position is the one rebuilt: with deadMask 0b0110, position 1.
    if (first == kNoRebuild) first = static_cast<u32>(pos);
  }
  if (first == kNoRebuild) return RefuseChange(kReplyWrongState, "container " + Num(number) + " has no such member");
  // Every dead bit is cleared at once, before the rebuild of that one member starts.
  MarkDeadMembers(a, *c, 0);
  StartRebuild(a, *c, first, true);
  ConfigurationChanged(a);
  return ModelChange{CT_ENABLE_DONE, ""};
}

namespace {

// What cannot go offline on its own: a container of containers, a member
// of one, a snapshot, a reconfiguration, or a container a job runs on.
ModelChange CheckOffline(const AdapterModel& a, u32 number) {
  // Shared by the drain and the take-offline, so a container that drains can later go offline.
  const Container* c = a.containers.Find(number);
  if (!c) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number));
  if (ContainerJobRuns(a, number)) return RefuseChange(kReplyWrongState, "a job runs on container " + Num(number));
  if (!IsPlainKind(c->kind) || Multilevel(a, *c) || Holder(a, number) || Relative(a, number))
    return RefuseChange(kReplyWrongState, "container " + Num(number) + " cannot go offline alone");
  return ModelChange{};
}

}  // namespace

// The drain refuses what could not go offline after it.
ModelChange ModelDrainContainer(AdapterModel& a, u32 number) {
  ModelChange check = CheckOffline(a, number);
  if (!check.Ok()) return check;
  Container* c = a.containers.Find(number);
  // The lock goes on the container and on every member partition's config flags.
  c->flags |= CT_CTR_LOCKED;
  UpdateMembers(a, *c, [](Partition& p) { p.configFlags |= CT_PART_LOCKED; });
  ConfigurationChanged(a);
  return ModelChange{CT_LOCK_DRAIN_DONE, ""};
}

ModelChange ModelTakeOffline(AdapterModel& a, u32 number) {
  ModelChange check = CheckOffline(a, number);
  if (!check.Ok()) return check;
  Container* c = a.containers.Find(number);
  // Only a container locked by ModelDrainContainer goes offline.
  if (!Locked(*c)) return RefuseChange(kReplyWrongState, "container " + Num(number) + " was not drained");
  // Its records stay on the disks as they were before the drain, and the
  // controller keeps what it needs to take it back.
  c->flags &= ~CT_CTR_LOCKED;
  // The lock is lifted before the copy, so the parked container and entries come back unlocked.
  UpdateMembers(a, *c, [](Partition& p) { p.configFlags &= ~CT_PART_LOCKED; });
  OfflineContainer parked;
  parked.container = *c;
  // Entries are kept in member order; ModelBringOnline pairs them with members by index.
  for (u32 e : c->members) parked.entries.push_back(a.table.entries[e]);
  // The forget must succeed before the container is parked, so a refusal leaves nothing offline.
  const ModelChange forgotten = ModelForgetContainer(a, number);
  if (!forgotten.Ok()) return forgotten;
  a.containers.offline[number] = parked;
  return ModelChange{CT_OFFLINE_DONE, ""};
}

bool OfflineRecordsGone(const AdapterModel& a, const OfflineContainer& o) {
  // True only when at least one member was counted and, for each counted member, its disk is
  // usable and carries no record without an entry at the same start sector; an unusable disk keeps
  // the container parked.
  bool any = false;
  for (size_t i = 0; i < o.entries.size() && i < o.container.members.size(); ++i) {
    if (o.container.members[i] == 0) continue;  // a member whose dead partition was removed
    any = true;
    const Partition& p = o.entries[i];
    if (p.slice >= a.disks.list.size() || !a.disks.list[p.slice].Usable()) return false;
    for (const Partition& r : a.disks.list[p.slice].records)
      if (r.entry == 0 && r.startSector == p.startSector) return false;
  }
  return any;
}

void ForgetOfflineWithoutRecords(AdapterModel& a) {
  // erase hands back the next iterator, so the walk continues past what it removes.
  for (auto it = a.containers.offline.begin(); it != a.containers.offline.end();)
    it = OfflineRecordsGone(a, it->second) ? a.containers.offline.erase(it) : std::next(it);
}

ModelChange ModelBringOnline(AdapterModel& a, u32 number) {
  auto it = a.containers.offline.find(number);
  if (it == a.containers.offline.end()) return RefuseChange(kReplyNoSuchContainer, "no container " + Num(number) + " offline");
  const OfflineContainer& o = it->second;
  // Its own records on the disks name the number; nothing else may.
  bool inUse = a.containers.Find(number) != nullptr;
  for (u32 i = 1; i < a.table.entries.size(); ++i)
    inUse = inUse || (a.table.Live(i) && (a.table.entries[i].container == number ||
                                          (a.table.entries[i].secondInForce && a.table.entries[i].secondContainer == number)));
  if (inUse) return RefuseChange(kReplyNoSuchContainer, "container number " + Num(number) + " is in use");
  // The parked UID must not belong to a configured container.
  for (const auto& [n, c] : a.containers.byNumber)
    if (c.uid == o.container.uid) return RefuseChange(kReplyNoSuchContainer, "UID " + Num(o.container.uid) + " is in use");
  // Every test runs before any change, so a refused request leaves the table and disks as they
  // were.
  for (size_t i = 0; i < o.entries.size(); ++i) {
    const Partition& p = o.entries[i];
    const u32 e = o.container.members[i];
    if (e == 0) continue;  // a member whose dead partition was removed
    if (a.table.Live(e)) return RefuseChange(kReplyNoSuchContainer, "table entry " + Num(e) + " is in use");
    bool onDisk = false;
    if (p.slice < a.disks.list.size())
      for (const Partition& r : a.disks.list[p.slice].records)
        onDisk = onDisk || (r.entry == 0 && r.startSector == p.startSector);
    if (!onDisk) return RefuseChange(kReplyNoSuchContainer, "the records of container " + Num(number) + " left the disks");
  }
  for (size_t i = 0; i < o.entries.size(); ++i) {
    const Partition& p = o.entries[i];
    const u32 e = o.container.members[i];
    if (e == 0) continue;
    // The record without an entry at the parked start sector gets its entry number back, then the
    // parked entry fills its table slot.
    for (Partition& r : a.disks.list[p.slice].records)
      if (r.entry == 0 && r.startSector == p.startSector) r.entry = e;
    a.table.entries[e] = p;
  }
  a.containers.byNumber[number] = o.container;
  a.containers.offline.erase(it);
  ConfigurationChanged(a);
  // Success is status 0.
  return ModelChange{0, ""};
}

// ---- snapshots -------------------------------------------------------------------

ModelChange ModelMakeSnapshotOver(AdapterModel& a, u32 source, u32 backing, u32 store, u32 chunk, bool compact) {
  const Container* s = a.containers.Find(source);
  const Container* h = a.containers.Find(store);
  if (!s || !IsPlainKind(s->kind)) return RefuseChange(kReplyNoSuchContainer, "no source container " + Num(source));
  // The store must be a plain container at a hidden number, at or beyond the host-visible limit.
  if (!h || !IsPlainKind(h->kind) || store < a.settings.hostVisibleLimit)
    return RefuseChange(kReplyNoSuchContainer, "no backing store at hidden number " + Num(store));
  // The backing number must be free, in range and differ from the source; the source and store
  // must differ.
  if (source == store || source == backing || backing >= a.settings.containerCount || NumberInUse(a, backing))
    return RefuseChange(kReplyNoSuchContainer, "the backing container's number " + Num(backing) + " is not free for the snapshot");
  if (Locked(*s) || Locked(*h)) return RefuseChange(kReplyInUse, "the source or backing store is locked");
  for (u32 n : {source, store}) {
    if (Holder(a, n) || Relative(a, n)) return RefuseChange(kReplyNoSuchContainer, "container " + Num(n) + " belongs to another");
    if (ContainerJobRuns(a, n)) return RefuseChange(kReplyNoSuchContainer, "a job runs on container " + Num(n));
  }
  // The partitions name the pair in single bytes.
  if (source > 0xFF || backing > 0xFF || store > 0xFF)
    return RefuseChange(kReplyNoSuchContainer, "a snapshot's containers are numbered 0 to 255");
  const std::vector<u32> hidden = FreeHiddenNumbers(a, 1);
  // The source's data moves to a hidden number, which must fit a byte too.
  if (hidden.empty() || hidden[0] > 0xFF) return RefuseChange(kReplyNoSuchContainer, "no free hidden number for the source's data");
  if (chunk != 0) {
    // The smallest chunk starts at 16 sectors and doubles for each limit the source exceeds, and
    // the chunk must be a power of two no larger than 128: a source of 0x3000000 sectors passes
    // two limits, so only 64 or 128 is taken.
    u64 smallest = kSnapshotChunkMin;
    for (u64 limit : {0x800000ull, 0x2000000ull, 0x10000000ull})
      if (s->sizeSectors > limit) smallest *= 2;
    if (chunk < smallest || chunk > kSnapshotChunkMax || (chunk & (chunk - 1)) != 0)
      return RefuseChange(CT_MAKE_SS_BAD_CHUNK_SIZE, "chunk " + Num(chunk) + " sectors does not suit the source");
  }

  const u32 data = hidden[0];
  // Copies of source and store are taken before the renumber changes them.
  const Container source0 = *s, store0 = *h;
  // The source's layout moves to the hidden number, leaving `source` free for the snapshot
  // container.
  Renumber(a, source, data);
  // Each partition of the data and the store records source, backing, data and store, one byte
  // each.
  for (u32 n : {data, store})
    for (u32 e : a.containers.Find(n)->members)
      UpdateEntry(a, e, [&](Partition& p) {
        p.related54 = static_cast<u8>(source);
        p.related55 = static_cast<u8>(backing);
        p.paired58 = static_cast<u8>(data);
        p.paired59 = static_cast<u8>(store);
      });
  // Both name: 135 the source's data, 136 the backing store, 137 the
  // snapshot, 138 the backing's own number.
  const std::array<u32, 5> related{data, store, backing, backing, 0};
  // The data and the store get fresh UIDs; the snapshot containers take over the old ones.
  a.containers.Find(data)->uid = TakeUid(a);
  a.containers.Find(store)->uid = TakeUid(a);
  // Two containers are made: the read-write one at the source's number with the source's name and
  // UID, the read-only one at the backing number with the store's. Chunk 0 means
  // kSnapshotSeedChunk.
  for (u32 kind : {CT_KIND_SNAPSHOT_RW, CT_KIND_SNAPSHOT_RO}) {
    const bool snapshotted = kind == CT_KIND_SNAPSHOT_RW;
    Container c;
    c.number = snapshotted ? source : backing;
    c.kind = kind;
    c.related = related;
    c.chunk = chunk != 0 ? chunk : kSnapshotSeedChunk;
    c.snapshotCompact = compact;
    c.name = snapshotted ? source0.name : store0.name;
    c.uid = snapshotted ? source0.uid : store0.uid;
    a.containers.byNumber[c.number] = c;
    Container& placed = a.containers.byNumber[c.number];
    placed.sizeSectors = SizeFromMembers(a, placed);
  }
  ConfigurationChanged(a);
  return ModelChange{CT_MAKE_SNAPSHOT_OK, ""};
}

ModelChange ModelRemoveSnapshot(AdapterModel& a, u32 snapshot) {
  const Container* c = a.containers.Find(snapshot);
  if (!c || !IsSnapshotKind(c->kind)) return RefuseChange(kReplyNoSuchContainer, "no snapshot " + Num(snapshot));
  // The pair: the snapshot containers over the same data and store.
  std::vector<u32> pair;
  // The pair is every snapshot container over the same data and store, the one named included.
  for (const auto& [n, o] : a.containers.byNumber)
    if (IsSnapshotKind(o.kind) && o.related[0] == c->related[0] && o.related[1] == c->related[1]) pair.push_back(n);
  for (u32 n : pair)
    if (Locked(*a.containers.Find(n))) return RefuseChange(kReplyInUse, "container " + Num(n) + " is locked");
  // Jobs on the snapshot containers end with them.
  std::vector<u32> stopped;
  // Container jobs on the pair are gathered, and one that refuses to stop refuses the removal;
  // none is stopped until every test has passed.
  for (const Job& j : a.jobs.Active()) {
    if (TargetKindOf(j.type) != JobTargetKind::Container || j.hostJob ||
        std::find(pair.begin(), pair.end(), j.target) == pair.end())
      continue;
    if (j.refusesStop) return RefuseChange(kReplyInUse, "job " + Num(j.id) + " runs on the snapshot");
    stopped.push_back(j.id);
  }
  // containerCount stands for no read-write member found.
  u32 snapshotted = a.settings.containerCount;
  for (u32 n : pair)
    if (a.containers.Find(n)->kind == CT_KIND_SNAPSHOT_RW) snapshotted = n;
  const u32 data = c->related[0], store = c->related[1];
  const Container* d = a.containers.Find(data);
  const Container* h = a.containers.Find(store);
  // The data and store are restored only when a read-write member exists and both still sit at
  // hidden numbers; otherwise only the snapshot records go.
  const bool kept = snapshotted < a.settings.containerCount && d && h && data >= a.settings.hostVisibleLimit &&
                    store >= a.settings.hostVisibleLimit;
  if (kept) {
    if (Locked(*d) || Locked(*h)) return RefuseChange(kReplyInUse, "the source's data or store is locked");
    if (ContainerJobRuns(a, data) || ContainerJobRuns(a, store))
      return RefuseChange(kReplyWrongState, "a job runs on the source's data or store");
  }

  for (u32 id : stopped) a.jobs.Stop(id);
  u32 snapshottedUid = 0, snapshotUid = 0;
  for (u32 n : pair) {
    Container& o = *a.containers.Find(n);
    (o.kind == CT_KIND_SNAPSHOT_RW ? snapshottedUid : snapshotUid) = o.uid;
    a.caches.buffers.erase(n);
    a.containers.byNumber.erase(n);
  }
  if (!kept) {
    // A lone snapshot container: only its record goes.
    a.spares.lists.erase(snapshottedUid);
    a.spares.lists.erase(snapshotUid);
    ConfigurationChanged(a);
    return ModelChange{CT_REMOVE_SNAPSHOT_OK, ""};
  }
  // The relation bytes are cleared before the renumber.
  for (u32 n : {data, store})
    for (u32 e : a.containers.Find(n)->members)
      UpdateEntry(a, e, [](Partition& p) {
        p.related54 = 0;
        p.related55 = 0;
        p.paired58 = 0;
        p.paired59 = 0;
      });
  // The source's data returns to its number, under its own UID; the store
  // takes the snapshot's UID, which was the backing container's.
  Renumber(a, data, snapshotted);
  a.containers.Find(snapshotted)->uid = snapshottedUid;
  // Without a read-only member the store keeps the UID it was given when the snapshot was made.
  if (snapshotUid != 0) a.containers.Find(store)->uid = snapshotUid;
  ConfigurationChanged(a);
  return ModelChange{CT_REMOVE_SNAPSHOT_OK, ""};
}

// ---- containers the controller forgot -------------------------------------------

u32 PhantomUid(const AdapterModel& a, u32 number) {
  // Only an in-range number with no configured container can be a phantom; its UID is
  // kPhantomUidBase plus the number, so number 3 gives kPhantomUidBase + 3.
  if (a.containers.Find(number) || number >= a.settings.containerCount) return 0;
  // Records on every disk count, usable or not, when this controller's serial owns them and no
  // table entry holds them.
  for (const Disk& d : a.disks.list)
    for (const Partition& p : d.records)
      if (p.ownerSerial == a.settings.serialNumber && p.entry == 0 && p.container == number)
        return kPhantomUidBase + number;
  return 0;
}

ModelChange ModelDeletePhantom(AdapterModel& a, u32 number) {
  if (PhantomUid(a, number) == 0) return RefuseChange(kReplyNoSuchContainer, "no records of container " + Num(number));
  for (Disk& d : a.disks.list) {
    // Only usable disks lose records, and mbrRecordCount is set to the number of records left.
    if (!d.Usable()) continue;
    d.records.erase(std::remove_if(d.records.begin(), d.records.end(),
                                   [&](const Partition& p) {
                                     return p.ownerSerial == a.settings.serialNumber && p.entry == 0 &&
                                            p.container == number;
                                   }),
                    d.records.end());
    d.mbrRecordCount = static_cast<u32>(d.records.size());
  }
  // A container taken offline was these records: nothing is left to bring
  // back online.
  a.containers.offline.erase(number);
  ConfigurationChanged(a);
  return ModelChange{CT_DESTROY_DONE, ""};
}

}  // namespace ctlemu
