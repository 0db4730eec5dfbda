// Parameter checks the device and container operations ask before they
// change anything: whether a drive has a task running, whether a chunk size
// and pieces of free space suit a new container, whether file-system tasks
// run, which containers must go before a drive is reused, and whether a
// caller's buffer can be read or written. The container conditions are in
// fa_paramchk_ctr.h.
#pragma once

#include "api/fa_context.h"

// Mask bit of PCK_ScsiDeviceIs: a task runs on the drive (refused with 270).
constexpr u32 PCK_SCSI_TASK_RUNNING = 1;

// 0 when no condition of the mask holds; otherwise mode FSA_THROW_IT throws
// the condition's status and FSA_RETURN_IT returns 1.
u32 PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask, FSA_THROW_MODE mode);
void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask);

// The chunk must lie within the adapter's smallest and largest chunk, be a
// multiple of its chunk step, and divide `size` (same unit as the chunk);
// else 26 is thrown. Returns 0.
u32 PCK_ValidateChunkSize(FSAAPI_CONTEXT* ctx, u32 chunk, u64 size);

// Checks pieces of free space for a new container against a fresh partition
// cache; throws 581 (a disk would carry too many partitions), 147 (not on 64
// KiB boundaries), 148 (used by a container), 149 (not found), 150 (two
// pieces overlap) or, unless `skipMinimum`, 146 (smaller in all than the
// adapter's smallest container).
void PCK_ValidateFreeSpace(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE_SPACE* spaces, u32 count, int skipMinimum);

// The status of listing the adapter's tasks: 1 or 5 are returned, any other
// is thrown.
FSA_STATUS PCK_ValidateNoFSTaskIsRunning(FSAAPI_CONTEXT* ctx);

// Containers about to be deleted together, checked before the first goes:
// the first that would refuse its delete is named in the change record and
// throws, 480 when the host has it open, 42 when it is locked, 145 when a
// task runs on it.
void PCK_ThrowIfAnyRefusesRemoval(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* containers, u32 count);

// The containers that use a drive: without `allowRemoval` their existence
// throws 137; with it, unless one refuses (PCK_ThrowIfAnyRefusesRemoval),
// each is deleted (forced when `forced` is nonzero) and a refused deletion's
// status is thrown, with the container named in the change record. Returns
// the status of the cache refresh that follows.
FSA_STATUS PCK_CheckAndRemoveActiveCtrs(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval, int forced);
// The checks of PCK_CheckAndRemoveActiveCtrs alone: what it would throw
// before its first delete is thrown, and nothing is deleted.
void PCK_CheckActiveCtrsRemovable(FSAAPI_CONTEXT* ctx, int driveHandle, int allowRemoval);

// Whether a caller's buffer can be read (or written, after which it is
// zero): 1; on a fault mode FSA_THROW_IT throws 139 (read) or 138 (write)
// and FSA_RETURN_IT returns 0. A null buffer of a nonzero size is the fault
// this platform can tell.
u32 PCK_ValidateReadonlyBuffer(const void* buffer, u32 size, FSA_THROW_MODE mode);
u32 PCK_ValidateAndZeroBuffer(void* buffer, u32 size, FSA_THROW_MODE mode);
