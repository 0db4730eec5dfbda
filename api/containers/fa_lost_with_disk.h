// Which containers a set of disks takes with it: those that die and those
// that only lose redundancy, found from the partition cache; and the
// per-disk partition limit and use.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// One container found on the disks while the search runs.
struct FIND_CT_TO_DELETE_STRUCT {
  tag_FSA_CONTAINER id;  // words 0-2: after lifting, the highest container
  u32 kind;              // 3: the partition's container kind
  u32 lostMask;          // 4: the members counted as lost, by position
  u32 survives;          // 5: configured in, and not killed by its losses
  u32 lostMembers;       // 6
  u32 done;              // 7: merged into an earlier entry, or listed
  u32 othersMarked;      // 8: the dead-member mask marked other members
  tag_FSA_CONTAINER second;  // 9-11
  u32 secondPresent;         // 12
  tag_FSA_CONTAINER related1;  // 13-15
  u32 related1Present;         // 16
  tag_FSA_CONTAINER related2;  // 17-19
  u32 related2Present;         // 20
  tag_FSA_CONTAINER third;     // 21-23
  u32 thirdPresent;            // 24
  u32 keepFirstRelated;        // 25
};
static_assert(sizeof(FIND_CT_TO_DELETE_STRUCT) == 104);

// Work entries the search keeps per given disk.
constexpr u32 FSA_FIND_ENTRIES_PER_DISK = 32;

// Both lists and counts are cleared first (over their byte sizes). The
// cache is brought up to date before the search. Each list stops at its
// room (bytes / 12); when more containers were found, 27 is thrown after
// the lists were filled as far as they go.
void CT_FindContainersToDeleteByDisk(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* disks, u32 diskCount,
                                     tag_FSA_CONTAINER* deleteList, u32* deleteCount, u32 deleteListBytes,
                                     tag_FSA_CONTAINER* affectedList, u32* affectedCount, u32 affectedListBytes);

FSA_STATUS FsaFindContainersToDeleteByDisk(void* handle, FSA_STORAGE_DEVICE* disks, unsigned int diskCount,
                                           tag_FSA_CONTAINER* deleteList, unsigned int* deleteCount,
                                           unsigned int deleteListBytes, tag_FSA_CONTAINER* affectedList,
                                           unsigned int* affectedCount, unsigned int affectedListBytes);
FSA_STATUS FsaFindMaxNumberOfPartitionsPerDisk(void* handle, unsigned int* limit);
FSA_STATUS FsaFindNumberOfCtrPartitionsonDisk(void* handle, const FSA_SCSI_DEVICE* device, unsigned int* count);
