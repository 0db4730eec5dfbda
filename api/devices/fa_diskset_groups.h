// The containers of the adapter as groups, for the disk-set changes that
// must act on whole containers: a container with every container it is
// joined to (the members of a container of containers, the containers of a
// snapshot, of a reconfiguration), and the drives their pieces lie on,
// read from the partition cache; and what the changes check and do with
// the groups on a set's drives.
#pragma once

#include <vector>

#include "api/fa_context.h"

struct DS_CONTAINER_GROUP {
  // Containers the controller runs; otherwise containers known only from
  // their records on the drives (taken offline with a detached set, or
  // forgotten).
  bool online = false;
  std::vector<u32> numbers;  // ascending
  // The containers of the group that no other one holds as a member, in
  // ascending order: deleting them deletes the group.
  std::vector<u32> heads;
  std::vector<u32> drives;  // the drive handles its pieces lie on, ascending
};

// Every group of this adapter's containers, from the partition cache (as
// current as its last invalidation).
std::vector<DS_CONTAINER_GROUP> DS_GetContainerGroups(FSAAPI_CONTEXT* ctx);
// Whether a piece of the group lies on one of the drives.
bool DS_GroupTouches(const DS_CONTAINER_GROUP& group, const std::vector<u32>& drives);
// Whether every piece of the group lies on the drives.
bool DS_GroupWithin(const DS_CONTAINER_GROUP& group, const std::vector<u32>& drives);

// The groups with a piece on the drives (`*out`). A group that also lies on
// other drives refuses with 580, naming its lowest-numbered container in the
// change record.
FSA_STATUS DS_GroupsOnDrives(FSAAPI_CONTEXT* ctx, const std::vector<u32>& drives,
                             std::vector<DS_CONTAINER_GROUP>* out);
// The first container the controller runs in the groups for which a
// condition of `mask` holds (PCK_CTR_IN_USE gives 480, the host has it
// open; PCK_CTR_LOCKED 42; PCK_CTR_TASK_RUNNING 145), named in the change
// record; 1 when none.
FSA_STATUS DS_GroupRefusal(FSAAPI_CONTEXT* ctx, const std::vector<DS_CONTAINER_GROUP>& groups, u64 mask);
// Stops the tasks of every container the controller runs in the groups
// (each wait bounded), noting each task stopped; the first failure ends
// the stops, naming its container.
FSA_STATUS DS_StopGroupTasks(FSAAPI_CONTEXT* ctx, const std::vector<DS_CONTAINER_GROUP>& groups);
// Deletes every container the controller runs that has a piece on the
// drives (forced: operation 13, else 10), a whole group at a time, in an
// order the controller takes, noting each container that went; the first
// failure is returned, naming the container it came from.
FSA_STATUS DS_DeleteContainersOnDrives(FSAAPI_CONTEXT* ctx, const std::vector<u32>& drives, bool forced);
// Deletes the containers named (each with whatever the controller takes
// with it), in ascending order, noting each container that went; the first
// failure is returned, naming the container.
FSA_STATUS DS_DeleteContainers(FSAAPI_CONTEXT* ctx, std::vector<u32> numbers, bool forced);
