// What the model's container operations share (containers.cpp and
// container_changes.cpp): refusals, free space and entries, UIDs, the
// records of new partitions, who holds or names a container, renumbering
// and the search for free hidden numbers.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ctlemu/model/containers.h"
#include "ctlemu/model/disks.h"

namespace ctlemu {

inline ModelChange RefuseChange(u32 status, const std::string& why) { return ModelChange{status, why}; }
inline bool IsPlainKind(u32 kind) { return kind >= CT_KIND_VOLUME && kind <= CT_KIND_RAID5; }
inline bool IsSnapshotKind(u32 kind) { return kind == CT_KIND_SNAPSHOT_RW || kind == CT_KIND_SNAPSHOT_RO; }

// An extent [start, start + count) on a disk.
struct Extent {
  u64 start;
  u64 count;
};
// The lowest free start on a disk for `size` sectors, 0 when none.
u64 FirstFit(const Disk& d, const std::vector<Extent>& used, u64 size);
// The lowest table entry that is neither live nor in `taken`; 0 when none.
u32 LowestFreeEntry(const PartitionTable& t, const std::set<u32>& taken);
// The next UID: never 0, never 99, never one a container carries, never
// one of the numbers forgotten containers are known by.
u32 TakeUid(AdapterModel& a);
// The record every partition of a new container starts from.
Partition BaseRecord(const AdapterModel& a, u32 entry, u32 age, const _ContainerCreationInfo& stamp, u32 kind,
                     u32 number, u32 count, u32 position, u32 chunk);
// Writes a partition record on its disk, in start order, and counts it in the MBR.
void WriteOnDisk(Disk& d, const Partition& r);
// Frees a table entry, and its record on a reachable disk with it.
void FreeEntry(AdapterModel& a, u32 entry);
// A container that lists `number` among its reference entries.
const Container* Holder(const AdapterModel& a, u32 number);
// How many of a container's related words name containers (unused ones
// are 0, which is also a container's number).
size_t RelatedWords(const Container& c);
// A snapshot or reconfiguration naming `number` in its related words.
const Container* Relative(const AdapterModel& a, u32 number);
// Gives a container another number: its record, its partitions in memory
// and on disk, the reference entry of the container holding it, its hidden
// members' second-level numbers, every relation (related words, partition
// relation bytes) naming it and its cache buffers follow.
void Renumber(AdapterModel& a, u32 from, u32 to);
// The highest free hidden numbers, `count` of them at most.
std::vector<u32> FreeHiddenNumbers(const AdapterModel& a, size_t count);
// Whether a container-targeted job of the controller runs on `number`.
bool ContainerJobRuns(const AdapterModel& a, u32 number);

}  // namespace ctlemu
