// Disk-set operations: create, delete, add and remove drives, take, force
// and release ownership, change the label, the spare pool and the host
// management, attach and detach (with the set's containers or alone); the
// listing of the sets an adapter knows and of one set's members, finding a
// set, checking and proposing labels, and setting a set's label, attributes
// and wanted state.
#pragma once

#include <cstddef>
#include <vector>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_context.h"

constexpr u32 FSA_DS_MAX_DEVICES = 64;  // drives of one set, and of one request
constexpr u32 FSA_DS_LABEL_SIZE = 32;
constexpr u32 FSA_DS_MAX_SETS = 32;     // the controller holds no more
constexpr u32 FSA_DS_LIST_ROOM = 64;    // entries of a caller's list of sets
constexpr u32 FSA_DS_LIST_ENTRY = 32;   // bytes apart in such a list

enum _FSA_DISKSET_OPERATION_ : u32 {
  FSA_DS_OP_CREATE = 0,
  FSA_DS_OP_DELETE = 1,
  FSA_DS_OP_ADD = 2,
  FSA_DS_OP_REMOVE = 3,
  FSA_DS_OP_NONE = 4,
  FSA_DS_OP_TAKE_OWNERSHIP = 5,
  FSA_DS_OP_FORCE_OWNERSHIP = 6,
  FSA_DS_OP_RELEASE_OWNERSHIP = 7,
  FSA_DS_OP_CHANGE_LABEL = 8,
  FSA_DS_OP_CHANGE_SPARE_POOL = 9,
  FSA_DS_OP_RESOURCE_ONLINE = 10,
  FSA_DS_OP_RESOURCE_OFFLINE = 11,
  FSA_DS_OP_CHANGE_OS_MANAGED = 12,
  FSA_DS_OP_ONLINE = 13,
  FSA_DS_OP_OFFLINE = 14,
};

// Result flags: a drive could not be added, removed or prepared while the
// operation as a whole went on.
constexpr u32 FSA_DS_RESULT_CREATE = 1;
constexpr u32 FSA_DS_RESULT_ADD = 2;
constexpr u32 FSA_DS_RESULT_REMOVE = 4;
// The container or drive a refusal was found for, and what an operation
// changed before it failed, are in the handle's change record
// (FsaGetChangeReport).

#pragma pack(push, 1)
struct FSA_DISKSET_CREATE_ARGS {
  u32 sparePool;
  u32 init;
  u32 onPartner;
  u32 resultFlags;
  u32 count;
  FSA_STORAGE_DEVICE devices[FSA_DS_MAX_DEVICES];
  char label[FSA_DS_LABEL_SIZE];
};
struct FSA_DISKSET_ADD_ARGS {
  u32 init;
  u32 resultFlags;
  u32 count;
  FSA_STORAGE_DEVICE devices[FSA_DS_MAX_DEVICES];
};
struct FSA_DISKSET_REMOVE_ARGS {
  u32 resultFlags;
  u32 unconditional;
  u32 init;
  u32 count;
  FSA_STORAGE_DEVICE devices[FSA_DS_MAX_DEVICES];
};
struct FSA_DISKSET_DELETE_ARGS {
  u32 unconditional;
  u32 initialise;  // delete the set's containers and prepare the drives again
};
struct FSA_DISKSET_OWNERSHIP_ARGS {
  u32 word0;
  u32 unconditional;
  u32 onPartner;
};
struct FSA_DISKSET_CHANGE_LABEL_ARGS {
  u32 unconditional;
  char label[FSA_DS_LABEL_SIZE];
};
struct FSA_DISKSET_CHANGE_SPARE_POOL_ARGS {
  u32 word0;
  u32 sparePool;
};
struct FSA_DISKSET_CHANGE_OS_MANAGED_ARGS {
  u32 hostManaged;
};
struct FSA_DISKSET_ONLINE_OFFLINE_ARGS {
  u32 unconditional;
};
union FSA_DISK_SET_ARGS {
  FSA_DISKSET_CREATE_ARGS create;
  FSA_DISKSET_ADD_ARGS add;
  FSA_DISKSET_REMOVE_ARGS remove;
  FSA_DISKSET_DELETE_ARGS del;
  FSA_DISKSET_OWNERSHIP_ARGS ownership;
  FSA_DISKSET_CHANGE_LABEL_ARGS changeLabel;
  FSA_DISKSET_CHANGE_SPARE_POOL_ARGS sparePool;
  FSA_DISKSET_CHANGE_OS_MANAGED_ARGS osManaged;
  FSA_DISKSET_ONLINE_OFFLINE_ARGS onlineOffline;
};
#pragma pack(pop)

static_assert(sizeof(FSA_DISKSET_CREATE_ARGS) == 820);
static_assert(offsetof(FSA_DISKSET_CREATE_ARGS, devices) == 20);
static_assert(offsetof(FSA_DISKSET_CREATE_ARGS, label) == 788);
static_assert(offsetof(FSA_DISKSET_ADD_ARGS, devices) == 12);
static_assert(offsetof(FSA_DISKSET_REMOVE_ARGS, devices) == 16);

// One operation on a disk set (`set` receives the new set of a create);
// needs a read-write open.
FSA_STATUS FsaDiskSet(void* handle, FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op, FSA_DISK_SET_ARGS* args);
FSA_STATUS FsaDiskSetRescan(void* handle, u32 flags);

FSA_STATUS DS_Rescan(FSAAPI_CONTEXT* ctx, u32 flags);
// The member drives of a set (drive handles), at most 64, from the
// controller's list; the one place its request is built.
FSA_STATUS DS_GetSetMembers(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, std::vector<u32>* drives);
FSA_STATUS DS_Online(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);
FSA_STATUS DS_Offline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);
FSA_STATUS DS_ResourceOnline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISK_SET_ARGS* args);
FSA_STATUS DS_ResourceOffline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, FSA_DISK_SET_ARGS* args);
// The containers of a set (numbers below 24, or below 64 with includeHigh),
// at most *count of them; *count receives how many were written.
FSA_STATUS DS_GetContainersByDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, u32* count,
                                     tag_FSA_CONTAINER* list, int includeHigh);
// Fresh MBRs on the set's drives, noting each drive prepared and, from the
// first that fails, each not prepared.
FSA_STATUS DS_InitDrives(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, int unused);
FSA_STATUS DS_TerminateScsiTasks(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);
FSA_STATUS DS_TerminateTasksForDriveRemoval(FSAAPI_CONTEXT* ctx, int drive);
FSA_STATUS FsaTerminateTasksForDelete(FSAAPI_CONTEXT* ctx, int container);
FSA_STATUS DS_BringContainersOnline(FSAAPI_CONTEXT* ctx, int count, const FSA_DISK_SET* sets);
FSA_STATUS DS_LinkToHost(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, int hostManaged);
FSA_STATUS DS_AdapterRescan(FSAAPI_CONTEXT* ctx);

// ---------------------------------------------------------------------------
// Enumeration, names and attributes.

using FSA_DISK_SET_CALLBACK = FSA_STATUS (*)(FSA_STATUS status, void* data, FSA_DISK_SET_INFO* info);
using FSA_DISK_SET_MEMBER_CALLBACK = FSA_STATUS (*)(FSA_STATUS status, void* data, FSA_STORAGE_DEVICE* device);

// Every set the adapter knows (or only `only`), described, to the callback.
FSA_STATUS FsaEnumDiskSets(void* handle, const FSA_DISK_SET* only, FSA_DISK_SET_CALLBACK callback, void* data);
// The member drives of a set, then a last call with 10.
FSA_STATUS FsaEnumDiskSetMembers(void* handle, const FSA_DISK_SET* set, FSA_DISK_SET_MEMBER_CALLBACK callback,
                                 void* data);
FSA_STATUS FsaFindDiskSet(void* handle, const FSA_DISK_SET* set);
// The first free name "Untitled-N" (N from 1 to 64).
FSA_STATUS FsaGetNextDiskSetName(void* handle, u32* inOutLength, char* name);
FSA_STATUS FsaCheckDupDiskSetName(void* handle, const char* label);
// A set's label (null: unchanged) and attribute flags (bit 0 spare pool,
// bit 1 host managed; 0: unchanged).
FSA_STATUS FsaSetDiskSetParameters(void* handle, const FSA_DISK_SET* set, const char* label, int flags);
// A set's wanted state: owner selector (low word of ownerId: 0 this
// controller, 1 the partner, 2 nobody), label, spare pool, host management,
// attach (2) or detach (1); sharing 2 forces.
FSA_STATUS FsaDiskSetSetAttributes(void* handle, const FSA_DISK_SET* set, const FSA_DISK_SET_INFO* wanted,
                                   int force);
FSA_STATUS FsaSendAifDSStartEvent(void* handle);
FSA_STATUS FsaSendAifDSFinishEvent(void* handle);

// Up to `room` sets (32-byte entries) and their count, from the controller's
// list; 91 when no buffer could be had.
FSA_STATUS DS_GetAllDiskSets(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* sets, u32 room, int* count);
// 1 when the adapter knows the set, else 425.
FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set);
// 511 when a set bears the label; 1 otherwise.
FSA_STATUS DS_CheckDiskSetName(FSAAPI_CONTEXT* ctx, const char* label);
FSA_STATUS CheckNameCallback(FSA_STATUS status, void* data, FSA_DISK_SET_INFO* info);
// The same as FsaSetDiskSetParameters without the entry sequence.
FSA_STATUS DS_SetDiskSetParameters(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const char* label, int flags);
