// The containers of an emulated controller and its in-memory partition
// table, and the model's own operations on them: create (the one path that
// seeding and the create request share), delete, snapshot and
// reconfiguration. Each validates the whole request before it changes
// anything; a refusal leaves the model as it was.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/json_fields.h"
#include "port/fsa_container.h"

namespace ctlemu {

struct AdapterModel;

constexpr u32 kPartitionTableSize = 256;  // entries 1..255; entry 0 is never used
constexpr size_t kMaxContainerMembers = 128;  // member slots of a container record
constexpr size_t kMaxVolumePieces = 32;       // room of the create record per kind
constexpr size_t kMaxStripePieces = 48;
constexpr size_t kMaxMirrorPairs = 24;
constexpr size_t kMaxMemberContainers = 48;
constexpr size_t kMaxNameLength = 16;
constexpr u32 kReservedUid = 99;  // the key of the global spare list, never a UID

struct PartitionTable {
  std::vector<Partition> entries;  // entry i at [i]; owner serial 0 = free

  PartitionTable();
  bool Live(u32 index) const {
    return index > 0 && index < entries.size() && entries[index].ownerSerial != 0;
  }
  // One past the highest live entry (at least 1): the table size command 2 reports.
  u32 HighWater() const;
  u32 FreeEntries() const;
  json Save() const;
  void Load(const json& j, const std::string& where);
};

struct Container {
  u32 number = 0;
  u32 kind = CT_KIND_NONE;
  std::vector<u32> members;  // partition-table entries by position (0 = empty slot)
  u64 sizeSectors = 0;
  u32 chunk = 0;             // sectors
  u32 flags = 0;             // record word 3
  std::array<u32, 5> related{};  // record words 135-139
  std::string name;
  u32 uid = 0;
  u32 ioDelay = 0;
  u16 userFlags = 0;
  u32 mirrorState = CT_MIRROR_NONE;
  u32 deadMask = 0;  // members by position
  u8 snapshotDead = 0;
  bool snapshotCompact = false;  // a snapshot whose store keeps only changed chunks
  u32 snapshotUsed = 0;          // sectors of the store in use
  // A rebuild: the member position it rebuilds and the slice the member
  // lies on (kNoRebuild: none runs). Onto a spare, the member stays dead
  // until the rebuild ends; in place (after a RAID-5 restore), the member
  // is no longer marked dead while its data is rewritten.
  u32 rebuildPosition = 0xFFFFFFFF;
  u32 rebuildSlice = 0;
  bool rebuildInPlace = false;

  // The 840-byte record the container-information request answers.
  cttype Record() const;
};

// A container the controller took offline: it forgot the container, whose
// records stay on the disks; kept so that bringing its disk set online again
// restores it as it was.
struct OfflineContainer {
  Container container;
  std::vector<Partition> entries;  // its table entries, by member position
};

struct Containers {
  std::map<u32, Container> byNumber;
  std::map<u32, OfflineContainer> offline;  // by number
  u32 nextUid = 1;

  Container* Find(u32 number);
  const Container* Find(u32 number) const;
  json Save() const;
  void Load(const json& j, const std::string& where);
};

// One piece of disk space for a new container.
struct CreatePiece {
  u32 slice = 0;
  u32 offset = CT_ANY_OFFSET;  // sectors; CT_ANY_OFFSET: the first place it fits
  u32 size = 0;                // sectors
};

struct CreateRequest {
  u32 kind = CT_KIND_VOLUME;  // CT_CONTAINER_KIND of the create record (1-4, 10, 12, 14)
  u32 number = 0;
  std::vector<CreatePiece> pieces;
  u32 chunk = 0;  // sectors, for stripes and RAID-5s
  // A volume (kind 1) or stripe (kind 3) made of existing containers instead
  // of pieces.
  std::vector<u32> memberContainers;
  _ContainerCreationInfo stamp{};
  u32 mirrorState = CT_MIRROR_NORMAL;  // of new mirrors
};

// What a model operation answered: the controller's reply code, and for a
// refusal the reason in words.
struct ModelChange {
  u32 status = 0;
  std::string refusal;
  bool Ok() const { return refusal.empty(); }
};

ModelChange ModelCreateContainer(AdapterModel& a, const CreateRequest& rq);
// Deletes a container with its hidden members, its partitions in memory and
// on disk and its spare list; the space goes back to the disks.
// With `stopJobs` (a forced delete) the controller's own jobs on the
// containers that go are stopped first; otherwise they refuse it.
ModelChange ModelDeleteContainer(AdapterModel& a, u32 number, bool stopJobs = false);
// A snapshot container of `source`, its store on `backing`.
ModelChange ModelMakeSnapshot(AdapterModel& a, u32 number, u32 source, u32 backing, bool readOnly);
// A container under reconfiguration from one existing container to another.
ModelChange ModelStartReconfiguration(AdapterModel& a, u32 number, u32 from, u32 to);
// A snapshot of `source` onto `backing` as the controller keeps it: the
// source's data and the backing store move to hidden numbers, a snapshotted
// container (kind 5) takes the source's number and the snapshot (kind 6)
// the backing's.
ModelChange ModelMakeSnapshotPair(AdapterModel& a, u32 source, u32 backing);
// Forgets a container of disk pieces, leaving its partition records on the
// disks (naming no table entry), as a lost configuration does.
ModelChange ModelForgetContainer(AdapterModel& a, u32 number);
// Marks the members of `deadMask` dead on every member partition (in
// memory and on disk), with the partitions' lost-member flag.
void MarkDeadMembers(AdapterModel& a, Container& c, u32 deadMask);
// Names a reconfiguration in a container's partitions: the reconfiguring
// container and its source and destination (0 0 0: none).
void SetReconfigurationRelation(AdapterModel& a, const Container& c, u32 reconfiguring, u32 from, u32 to);

// Fails, pulls or inserts a disk: a disk that goes degrades the containers
// it carries (their dead-member masks), and both raise their events. A disk
// that comes back with a member piece its container has since replaced (a
// spare was rebuilt in its place) carries that piece as a dead partition of
// the container, at an entry of its own, until it is removed.
ModelChange ModelSetDiskState(AdapterModel& a, u32 slice, u32 state);
// Whether a live entry is such a piece left behind: a disk piece that no
// container holds, no longer configured, dead at its own member position.
bool LeftBehind(const AdapterModel& a, u32 entry);

// ---- changes of existing containers (container_changes.cpp) ----------------
// Each validates the whole request first and answers the reply code of its
// command; a refusal leaves the model as it was.

// A container the controller forgot (its records stay on the disks) is
// known by a UID of its own: this base plus its number.
constexpr u32 kPhantomUidBase = 0xFFFF0000;
// The chunk of seeded snapshots, in sectors.
constexpr u32 kSnapshotSeedChunk = 128;
// Jobs the controller runs on containers, by the job type of their reports.
constexpr u32 kJobContainerClear = 101;
constexpr u32 kJobContainerCopy = 102;
constexpr u32 kJobMirrorCreate = 103;
constexpr u32 kJobMirrorScrub = 105;
constexpr u32 kJobRaid5Scrub = 107;
constexpr u32 kJobReconfigure = 108;
constexpr u32 kJobRaid5Rebuild = 106;
constexpr u32 kJobMirrorRebuild = 110;
constexpr u32 kNoRebuild = 0xFFFFFFFF;
// Word 28 of a scrub's reports: set for a check, which repairs nothing.
constexpr u32 kScrubCheckOnly = 1;

// Gives a container another number (everything that names it follows).
ModelChange ModelMoveContainer(AdapterModel& a, u32 number, u32 destination);
// Wraps a container as the single member of a new volume at its number,
// the container itself moving to the highest free hidden number (promote
// and add level).
ModelChange ModelAddLevel(AdapterModel& a, u32 number, u32 success);
// A volume of one piece becomes a mirror: a piece of its size on `slice`,
// and a mirror-create job that ends with the mirror normal.
ModelChange ModelGenerateMirror(AdapterModel& a, u32 number, u32 slice);
// Every member volume of a container of containers becomes a mirror, the
// i-th on slices[i].
ModelChange ModelGenerateMirrors(AdapterModel& a, u32 number, const std::vector<u32>& slices);
// A mirror keeps its first live half as a volume; the other half's space
// goes back to its disk.
ModelChange ModelUnmirror(AdapterModel& a, u32 number);
// A normal mirror splits into two volumes: the second half becomes
// `newNumber`. With `multilevel`, every member mirror of a container of
// mirrors splits, and the second halves make a container like it at
// `newNumber`.
ModelChange ModelSplitMirror(AdapterModel& a, u32 number, u32 newNumber, bool multilevel);
// A broken mirror splits into its halves: the second goes to the lowest
// free visible number.
ModelChange ModelSplitBrokenMirror(AdapterModel& a, u32 number);
// Aborts a mirror's creation (the new half goes) or its merge (it stays broken).
ModelChange ModelAbortMirror(AdapterModel& a, u32 number);
// A volume grows by a piece of `sectors` on `slice`, or by a member container.
ModelChange ModelVolumeAddPiece(AdapterModel& a, u32 number, u32 slice, u32 sectors);
ModelChange ModelVolumeAddContainer(AdapterModel& a, u32 number, u32 member);
// Container jobs: a whole clear, a scrub or check (of a container of
// containers with `multilevel`), a copy onto another container, and the
// restart of a reconfiguration.
ModelChange ModelStartClear(AdapterModel& a, u32 number);
ModelChange ModelStartScrub(AdapterModel& a, u32 number, bool multilevel, bool checkOnly);
ModelChange ModelStartCopy(AdapterModel& a, u32 number, u32 destination);
ModelChange ModelRestartReconfiguration(AdapterModel& a, u32 number);
// A RAID-5 whose members were marked dead takes them back.
ModelChange ModelRestoreRaid5(AdapterModel& a, u32 number);
// The drain before an offline (it locks the container), and the offline
// itself: the controller forgets the container, its records stay on disk.
ModelChange ModelDrainContainer(AdapterModel& a, u32 number);
ModelChange ModelTakeOffline(AdapterModel& a, u32 number);
// Restores a container taken offline, at its number, table entries and UID;
// refused when one of them is taken meanwhile or its records left the disks.
ModelChange ModelBringOnline(AdapterModel& a, u32 number);
// After a disk's records were wiped (a fresh partition table, a zero): a
// container taken offline that has no record left on the disks is gone,
// with nothing to bring back. One with a record left on another disk, or on
// a disk that cannot be reached, is kept.
void ForgetOfflineWithoutRecords(AdapterModel& a);
// Whether the records of a container taken offline are all gone from
// disks that can be reached.
bool OfflineRecordsGone(const AdapterModel& a, const OfflineContainer& o);
// A snapshot of `source` whose backing store is at the hidden number
// `store` and whose backing container was `backing`: the source's data
// moves to the highest free hidden number, a snapshotted container (kind 5)
// takes the source's number and the snapshot (kind 6) the backing's. The
// two take over the UIDs of the containers whose numbers they take.
ModelChange ModelMakeSnapshotOver(AdapterModel& a, u32 source, u32 backing, u32 store, u32 chunk, bool compact);
// Removes a snapshot (either container of a pair, or a lone snapshot
// container): the source's data returns to its number; the backing store
// stays at its hidden number, with the snapshot's UID, for the library to
// move back.
ModelChange ModelRemoveSnapshot(AdapterModel& a, u32 snapshot);
// Deletes the records on the disks of a container the controller forgot.
ModelChange ModelDeletePhantom(AdapterModel& a, u32 number);
// The UID of a number that only records on the disks name; 0 for none.
u32 PhantomUid(const AdapterModel& a, u32 number);
// Carries out what the jobs that completed since the last call leave
// behind (a mirror made, a clear or scrub done, a reconfiguration ended).
void SettleEndedJobs(AdapterModel& a);

// A container's size as its members make it (volume: sum; stripe: smallest
// x count; RAID-5: smallest x (count - 1); mirror: smallest).
u64 SizeFromMembers(const AdapterModel& a, const Container& c);
// True when a container, a table entry or a record on a disk uses the number.
bool NumberInUse(const AdapterModel& a, u32 number);
// The creation stamp of a container made at `clockMs` of model time.
_ContainerCreationInfo StampAt(u64 clockMs, u32 serial, u32 serialHigh);
// Rewrites a table entry and its copy on the disk together.
void UpdateEntry(AdapterModel& a, u32 entry, const std::function<void(Partition&)>& change);
// Rewrites every member entry of a container, in memory and on its disk.
inline void UpdateMembers(AdapterModel& a, const Container& c, const std::function<void(Partition&)>& change) {
  for (u32 e : c.members) UpdateEntry(a, e, change);
}

// A container's cache settings as its partitions hold them: bytes 137
// (read) and 136 (write) of its first member; none without members.
struct CacheBytes {
  u8 read = 0;
  u8 write = 0;
};
CacheBytes ContainerCacheBytes(const AdapterModel& a, const Container& c);
// The settings a new container starts with: read cache on, write cache off.
constexpr u8 kNewContainerReadCache = 1;
constexpr u8 kNewContainerWriteCache = 0;

}  // namespace ctlemu
