// Hot spares (failover disks) and failing partitions: the spare lists of a
// container and the global list, the controller's automatic rebuild
// switch, and marking partitions of a disk dead or removing dead ones.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// What a failover call does.
typedef u32 FSA_FAILOVER_FUNCTION;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_ASSIGN = 0;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_REMOVE = 1;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_LIST = 2;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_ASSIGN_GLOBAL = 3;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_REMOVE_GLOBAL = 4;
constexpr FSA_FAILOVER_FUNCTION FSA_FO_LIST_GLOBAL = 5;

// Devices one failover call handles at most.
constexpr u32 FSA_MAX_FAILOVER_DEVICES = 64;

// Assigns, removes or lists spares of a container (null for the global
// functions 3-5). On entry *count is the number of devices given, or the
// room in `devices` for a list; a list returns the number of spares and
// writes them only when they fit. Every device of an assignment or removal
// is checked before any is sent (a disk that has failed or is missing, is
// not initialized, holds partitions, is already listed, is no spare to
// remove, or is named twice), and a change the controller refuses part-way
// is taken back: a refusal changes no list. The call's change record
// (FsaGetChangeReport) names the device refused (none when no one device
// is), and the spares assigned or removed that could not be taken back.
FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, FSA_FAILOVER_FUNCTION function,
                            unsigned int* count, FSA_STORAGE_DEVICE* devices);
// The same on this adapter, the container given by its UID; more than 64
// devices to assign or remove are refused with 27.
FSA_STATUS FsaFailoverSpaceByUniqueCtrID(void* handle, unsigned int uid, FSA_FAILOVER_FUNCTION function,
                                         unsigned int* count, FSA_STORAGE_DEVICE* devices);

// The controller's automatic rebuild onto spares.
FSA_STATUS FsaSetAutomaticFailover(void* handle, unsigned int on);
FSA_STATUS FsaGetAutomaticFailover(void* handle, unsigned int* on);
FSA_STATUS FsaSetAutomaticFailoverEx(void* handle, unsigned int adapterIndex, unsigned int on);
FSA_STATUS FsaGetAutomaticFailoverEx(void* handle, unsigned int adapterIndex, unsigned int* on);

// Marks partitions of a disk failed: every one (offset and size 0) or the
// one at that offset and size.
FSA_STATUS FsaFailPartition(void* handle, const FSA_STORAGE_DEVICE_SPACE* space);

// ---- inner calls (failures thrown unless a status is returned) --------------
void CT_UseAutoFailover(FSAAPI_CONTEXT* ctx, u32 on);
u32 CT_GetAutoFailover(FSAAPI_CONTEXT* ctx);
// Command 72: member `member` of a container dead; 351 when refused.
void CT_SetDead(FSAAPI_CONTEXT* ctx, u32 container, u32 member);
// Fails every matched partition of a drive (a fresh cache is searched),
// then waits 5 s. Every member is checked first: a locked one (350), one
// of a container without redundancy (180) or of a container that lost
// another member (351) refuses the whole request; one dead already is
// passed over. A refusal part-way leaves the members marked before it dead
// (in the change record).
FSA_STATUS CT_SetDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle);
FSA_STATUS CT_SetDeadPartition(FSAAPI_CONTEXT* ctx, int driveHandle, u32 offsetSectors, u32 sizeSectors);
FSA_STATUS CT_ClearDeadPartition(FSAAPI_CONTEXT* ctx, int driveHandle, u32 offsetSectors, u32 sizeSectors);
// Clears the dead partitions of a drive (all, or the one given); a status.
// Every partition is checked first (a locked one refuses with 285, one
// without a record with 28); a dead member of a container a task runs on
// (the member a rebuild writes) is passed over. One the controller refuses
// ends the removal, those before it removed (in the change record, under
// `device` when given).
FSA_STATUS CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle, const FSA_PARTITION* space,
                                   const FSA_STORAGE_DEVICE* device = nullptr);
