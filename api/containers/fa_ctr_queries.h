// Small public calls around containers: the host's use of a container, the
// partition size a reconfiguration needs, the controller's background
// container verify, the snapshot buffer space of snapshots no longer
// configured, and the disks' soft-error reporting.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_context.h"

// How the host uses a container (any open mode).
FSA_STATUS FsaGetContainerUsage(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_USAGE* usage);

// The size each partition needs for the container to reach `containerBytes`
// as a container of type `target` on `count` partitions (its present ones,
// when `count` is 0; `add`: the present ones and `count` more), on the next
// 64 KiB boundary above; 497 when the type has too few partitions.
FSA_STATUS FsaGetPartitionSize(void* handle, u64* partitionBytes, const tag_FSA_CONTAINER* container,
                               FSA_CONTAINER_TYPE target, int add, u32 count, u64 containerBytes);

// The controller's container verify: whether the controller reports it
// switched on, and the two task-specific words of its task's report.
struct FSA_CONTAINER_VERIFY_INFO {
  u32 running;
  u32 reportWord1;  // the task's report word at byte 44: errors found
  u32 reportWord2;  // at byte 48
};
static_assert(sizeof(FSA_CONTAINER_VERIFY_INFO) == 12);

// Switches the container verify on (505 when it runs already; a suspended
// verify is resumed) or off (506 when it does not run).
FSA_STATUS FsaVerifyContainer(void* handle, int on);
FSA_STATUS FsaVerifyContainerGetInfo(void* handle, FSA_CONTAINER_VERIFY_INFO* info);

// The controller's verify switch (command 175); the verify task (function
// 19, running or suspended) goes into `info` when one is found. Failures
// are thrown (520).
u32 CtFindVerifyTask(FSAAPI_CONTEXT* ctx, FSA_TASK_INFO* info);
// Command 173: switches the verify; 11 or 504 thrown when refused.
void CT_StartContainerVerify(FSAAPI_CONTEXT* ctx, int on);

// Whether the controller keeps buffer space for snapshots no longer
// configured (Ex: on any adapter of the cluster list), and its release.
FSA_STATUS FsaHasUnconfigSnapshotBuffers(void* handle, int* has);
FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* has);
FSA_STATUS FsaFreeUnconfigSnapshotBuffers(void* handle);
FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle);

// Soft-error reporting. The controller's state: 0 each disk keeps its own
// setting, 1 cleared, 2 set (599 when the adapter does not offer it). The
// disks are handed to the callback one at a time, in the controller's
// order: the disk's flag (0 or 1) and whether it supports the reporting (0
// or 2).
typedef u32 FSA_PER_DISK_STATE;
typedef void (*FSA_SOFT_ERROR_CALLBACK)(unsigned bus, unsigned target, unsigned lun, FSA_PER_DISK_STATE state,
                                        int supported, void* context);
FSA_STATUS FsaSetSoftErrorState(void* handle, u32 state);
FSA_STATUS FsaShowSoftError(void* handle, u32* state);
FSA_STATUS FsaShowSoftErrorDisks(void* handle, FSA_SOFT_ERROR_CALLBACK callback, void* context);
