// What the controller does when a container loses a member: a redundant
// container degrades and, with automatic failover on, takes a spare and
// rebuilds onto it; a container without redundancy left dies. Also the
// spare assignment's checks and the request to mark a member dead.
#pragma once

#include "ctlemu/model/containers.h"

namespace ctlemu {

struct Job;

// Whether a container keeps its data when one member goes: a mirror, a
// RAID-5, or a container of containers whose members all are.
bool Redundant(const AdapterModel& a, const Container& c);
// Whether a container lost more members than its redundancy covers.
bool ContainerDead(const Container& c);

// Whether a slice waits in a spare list (not yet taken by a rebuild): no
// container's piece is laid on it.
bool ReadySpare(const AdapterModel& a, u32 slice);

// Why a slice cannot be a spare of the list `key` (a container's UID or
// the global list), with the status of its cause; Ok() when it can.
ModelChange SpareRefusal(const AdapterModel& a, u32 key, u32 slice);

// Members of containers were lost (their dead masks are already set):
// raises their events and, with automatic failover on, rebuilds each
// degraded one that can be saved onto a spare.
void MembersLost(AdapterModel& a, const std::vector<u32>& containers);

// Command 72: marks member `position` of a container dead. A container
// without redundancy, or one this would kill, refuses it. The rebuild of
// that member, if one runs, ends as failed.
ModelChange ModelSetDead(AdapterModel& a, u32 number, u32 position);

// A disk's partitions are lost all at once (a fresh partition table, or a
// zero that starts at its first block). Refused, with nothing changed, while
// a container with a member there would not keep its data without it (any
// container but a mirror or RAID-5 that loses no more than it can).
ModelChange DiskPiecesRefusal(const AdapterModel& a, u32 slice);
// Carries that loss out once DiskPiecesRefusal passed: each container with
// members there is degraded, those members dead (a rebuild writing one of
// them fails), as a disk that fails leaves them, and a spare takes one's
// place as it would then; a member no spare took keeps its slot empty. A
// piece its container replaced already just goes.
void LoseDiskPieces(AdapterModel& a, u32 slice);
// The whole loss once DiskPiecesRefusal passed: the pieces lost as above,
// the disk's MBR and partition records gone, and every container taken
// offline that has no record left forgotten. `initialised` says whether
// the disk now carries an (empty) MBR.
void WipeDiskRecords(AdapterModel& a, u32 slice, bool initialised);

// Command 14: removes a dead partition, a member the container has lost,
// from the table and from its disk (when the disk is reachable); its space
// goes back to the disk and the container keeps the member's slot empty.
// A piece left behind (containers.h) goes the same way.
// A live member, a link to a member container, a member being rebuilt and a
// partition of a container that is dead or busy are refused; a free entry
// has nothing to remove.
ModelChange ModelRemoveDeadPartition(AdapterModel& a, u32 entry);

// Starts the rebuild job of member `position` of a mirror or RAID-5 where
// the member lies now: onto a spare (the member stays dead until the job
// ends) or, with `inPlace`, a member a restore took back. False when the
// adapter runs as many jobs as it can.
bool StartRebuild(AdapterModel& a, Container& c, u32 position, bool inPlace);

// The end of a rebuild job. Onto a spare: completed, the spare becomes the
// member and leaves every spare list; stopped or failed, the member stays
// dead. In place: completed, the member is in step; stopped or failed, it
// is dead again.
void RebuildEnded(AdapterModel& a, const Job& j);

}  // namespace ctlemu
