// Container queries and the controller's switches around containers: host
// usage, partition sizes, the container verify and its task, unconfigured
// snapshot buffers, and soft-error reporting through device method 85.
#include "api/containers/fa_ctr_queries.h"

#include <algorithm>
#include <cstring>

#include "api/containers/ct_wrapper_support.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_async.h"
#include "api/fa_port_calls.h"

namespace {

// Partition sizes are raised to the next multiple of 65536 bytes, and a size already on a boundary
// gains a whole step: 131072 becomes 196608.
constexpr u64 kPartitionAlignment = 65536;
// The verify task is looked for in so many passes, this far apart, while
// the controller says the verify is on but does not list its task yet.
constexpr u32 kVerifyTaskPasses = 5;
// Five passes with a sleep only between them give four waits, at most 800 ms in all, before the
// search gives up with no task.
constexpr u32 kVerifyTaskPassMs = 200;
// Switching the verify waits for its task to go (or come) in steps of this
// long, at most so many of them.
constexpr u32 kVerifyPollMs = 100;
// Switching off waits up to 500 × 100 ms, 50 seconds, for the task to go.
constexpr u32 kVerifyOffPolls = 500;
// Switching on waits only up to 5 × 100 ms, half a second, for the task to appear.
constexpr u32 kVerifyOnPolls = 5;
constexpr u32 kSoftErrorFeature = 0x100;  // feature bit of the adapter information
// A controller lists no more disks than drive handles can name.
constexpr u32 kMaxSoftErrorDisks = 64 * 16 * 8;

// A zeroed task info fails this test because its id is 0, so a search that found nothing never
// passes for a verify task.
bool IsVerifyTask(const FSA_TASK_INFO& info) {
  return info.task.taskId != 0 && info.task.function == FSA_TASK_ADAPTER_JOB &&
         (info.state == FSA_TASK_STATE_RUNNING || info.state == FSA_TASK_STATE_SUSPENDED);
}

// The controller's verify switch (command 175).
u32 VerifyTaskOn(FSAAPI_CONTEXT* ctx) {
  u32 reply = 0, on = 0;
  const FSA_STATUS sent =
      CT_SendReceiveFIB(ctx, CT_VERIFY_TASK_ON, &reply, &on, nullptr, nullptr, 0, nullptr, 0, 0);
  // A failed send and a reply other than CT_OK both become an unknown verify state, so no caller
  // acts on a guessed switch value.
  if (sent != FSA_STS_SUCCESS || reply != CT_OK) throw FSA_STATUS{FSA_STS_VERIFY_STATE_UNKNOWN};
  return on;
}

// The verify task, looked for once: the first task of function 19 that
// runs or waits.
bool FindVerifyTaskOnce(FSAAPI_CONTEXT* ctx, FSA_TASK_INFO* info) {
  FSA_TASK_DESCRIPTOR list[AIF_MAX_JOB_DESCS];
  // The count the controller reports is capped at the array size, so a larger count cannot read
  // past the list.
  const u32 count = std::min(AIF_GetTaskListForAll(ctx, list), AIF_MAX_JOB_DESCS);
  for (u32 i = 0; i < count; ++i) {
    // Only adapter jobs are looked at more closely; details are fetched for no other task.
    if (list[i].function != FSA_TASK_ADAPTER_JOB) continue;
    FSA_TASK_INFO details;
    try {
      AIF_GetTaskDetails(ctx, list[i].taskId, &details);
    } catch (FSA_STATUS) {
      continue;  // it ended in the meantime
    }
    // A finished adapter job does not match; the scan goes on to the next one.
    if (IsVerifyTask(details)) {
      *info = details;
      return true;
    }
  }
  return false;
}

// Turning off needs the switch on and sends it off. Turning on resumes a suspended task, refuses a
// running one, and otherwise sends the switch on. Both paths then poll the task list for a bounded
// time.
FSA_STATUS VerifyContainer(FSAAPI_CONTEXT* ctx, void* handle, int on) {
  FSA_TASK_INFO task;
  const u32 running = CtFindVerifyTask(ctx, &task);
  if (!on) {
    if (!running) return FSA_STS_VERIFY_NOT_RUNNING;
    CT_StartContainerVerify(ctx, 0);
    // The loop ends when no verify task is listed or after 500 polls. Success is returned either
    // way.
    for (u32 i = 0; i < kVerifyOffPolls && CtFindVerifyTask(ctx, &task) && IsVerifyTask(task); ++i)
      faos_Sleep(kVerifyPollMs);
    return FSA_STS_SUCCESS;
  }
  if (running) {
    // On, and no task listed, counts as running too.
    if (task.state == FSA_TASK_STATE_RUNNING) return FSA_STS_VERIFY_RUNNING;
    // A suspended verify is resumed through the public task call with its id, not switched on
    // again.
    return FsaTask(handle, task.task.taskId, FSA_TASK_RESUME);
  }
  CT_StartContainerVerify(ctx, 1);
  // Success is returned whether or not the task showed up within the five polls.
  for (u32 i = 0; i < kVerifyOnPolls && !(CtFindVerifyTask(ctx, &task) && IsVerifyTask(task)); ++i)
    faos_Sleep(kVerifyPollMs);
  return FSA_STS_SUCCESS;
}

// The partition size comes from the number of elements n and the target type's data divisor.
// RAID-5 divides by n-1, mirror and stripe of mirrors by n/2, and any other type by n. For
// example, RAID-5, add 0, count 4 and 3221225472 bytes give a divisor of 3. That yields 1073741824
// per piece, already aligned, so the result is 1073807360.
FSA_STATUS PartitionSize(FSAAPI_CONTEXT* ctx, u64* partitionBytes, const tag_FSA_CONTAINER* container,
                         FSA_CONTAINER_TYPE target, int add, u32 count, u64 containerBytes) {
  // The cache is invalidated before it is locked and read, so the counts below come from the
  // partition list as read under this lock.
  CT_InvalidateCache(ctx);
  CT_CACHE_LOCK lock(ctx);
  u64 own = 0, second = 0;
  for (u32 i = 0; i < lock.Count(); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
    const Partition& p = e.partition;
    // Free space and partitions of another controller (a different owner serial) are not counted.
    if (CT_IsFreeSpace(&e) || p.ownerSerial != container->adapterSerialNumber) continue;
    // Each comparison adds 0 or 1, so own and second count partitions, not bytes.
    own += p.container == container->number && p.containerKind != 0;
    second += p.secondContainer == container->number && p.secondKind != 0;
  }
  // When partitions name the container as their second container, that count is used instead of
  // the container's own pieces.
  const u64 present = second != 0 ? second : own;
  // With add, count is extra: count 2 and 3 present give n 5. Without add, count replaces the
  // present number unless it is 0.
  const u64 n = add ? u64{count} + present : (count != 0 ? count : present);
  u64 divisor;
  if (target == FSA_CT_RAID5) {
    if (n < 2) return FSA_STS_MORPH_TOO_FEW_ELEMENTS;
    divisor = n - 1;
  } else if (target == FSA_CT_STRIPE_OF_MIRRORS || target == FSA_CT_MIRROR) {
    if (n < 2) return FSA_STS_MORPH_TOO_FEW_ELEMENTS;
    // For mirrors n/2 rounds down, so 3 elements give a divisor of 1.
    divisor = n / 2;
  } else {
    if (n == 0) return FSA_STS_MORPH_TOO_FEW_ELEMENTS;
    divisor = n;
  }
  // This divides rounding up: 10 bytes over 3 gives 4.
  u64 per = containerBytes / divisor + (containerBytes % divisor != 0 ? 1 : 0);
  // The next 64 KiB boundary above (a whole step more when already on one)
  // must still be a byte count.
  if (per > ~u64{0} - kPartitionAlignment) return FSA_STS_BAD_PARAMETER;
  *partitionBytes = per + kPartitionAlignment - per % kPartitionAlignment;
  return FSA_STS_SUCCESS;
}

// The request is sent to device 0 and used in place. Callers read result, value and disks back
// from the same struct.
FSA_STATUS SoftErrorRequest(FSAAPI_CONTEXT* ctx, SCSI_SOFT_ERROR_REQUEST* request) {
  return SCSI_sendfib(ctx, 0, SCSI_METHOD_SOFT_ERRORS, request, sizeof(*request), 0);
}

// The status of a soft-error reply: done 1, failure 6, anything else 304.
FSA_STATUS SoftErrorResult(u32 result) {
  if (result == SCSI_SOFT_ERROR_DONE) return FSA_STS_SUCCESS;
  if (result == SCSI_SOFT_ERROR_FAILED) return FSA_STS_FAILURE;
  return FSA_STS_UNEXPECTED_REPLY;
}

// Each public soft-error call checks this bit first and answers FSA_STS_NO_SOFT_ERRORS when it is
// clear.
bool SoftErrorsOffered(const FSAAPI_CONTEXT* ctx) { return (ctx->generalInfo.featureBits & kSoftErrorFeature) != 0; }

// A first list request with value 0 returns the total in value. Disks are then fetched in pages,
// each page starting after the last index returned. With pages of 28 and a total of 60, three
// requests ask for 28, 28 and 4.
FSA_STATUS SoftErrorDisks(FSAAPI_CONTEXT* ctx, FSA_SOFT_ERROR_CALLBACK callback, void* context) {
  SCSI_SOFT_ERROR_REQUEST r;
  std::memset(&r, 0, sizeof(r));
  r.function = SCSI_SOFT_ERROR_LIST;
  FSA_STATUS status = SoftErrorRequest(ctx, &r);
  if (status != FSA_STS_SUCCESS) return status;
  status = SoftErrorResult(r.result);
  if (status != FSA_STS_SUCCESS) return status;
  const u32 total = std::min(r.value, kMaxSoftErrorDisks);
  // Rounds up, so a partial last page is still fetched.
  const u32 pages = total / SCSI_SOFT_ERROR_PAGE + (total % SCSI_SOFT_ERROR_PAGE != 0 ? 1 : 0);
  u32 start = 0;
  for (u32 page = 0; page < pages; ++page) {
    const bool lastPage = page + 1 == pages;
    u32 wanted = SCSI_SOFT_ERROR_PAGE;
    if (lastPage && total % SCSI_SOFT_ERROR_PAGE != 0) wanted = total % SCSI_SOFT_ERROR_PAGE;
    std::memset(&r, 0, sizeof(r));
    r.function = SCSI_SOFT_ERROR_LIST;
    r.value = wanted;
    r.start = start;
    status = SoftErrorRequest(ctx, &r);
    if (status != FSA_STS_SUCCESS) return status;
    if (r.result == SCSI_SOFT_ERROR_FAILED) return FSA_STS_FAILURE;
    if (r.result != SCSI_SOFT_ERROR_DONE && r.result != SCSI_SOFT_ERROR_MORE) return FSA_STS_UNEXPECTED_REPLY;
    // The reply holds 28 entries, whatever count it gives.
    const u32 returned = std::min(r.value, SCSI_SOFT_ERROR_PAGE);
    if (returned == 0) return FSA_STS_SUCCESS;
    // The next start follows the last returned index, not start plus the count, so gaps in the
    // controller's numbering are stepped over.
    start = r.disks[returned - 1].index + 1;
    for (u32 i = 0; i < returned; ++i) {
      const SCSI_SOFT_ERROR_DISK& d = r.disks[i];
      // The flag arguments are the masked bit values, nonzero when set, not necessarily 1.
      callback(d.bus, d.target, d.lun, d.flags & SCSI_SOFT_ERROR_DISK_SET, d.flags & SCSI_SOFT_ERROR_DISK_SUPPORTED,
               context);
    }
    // A short page means the controller had fewer disks than it first counted, so fetching stops.
    if (returned != wanted) break;
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

// Info is zeroed first, so the caller sees task id 0 when no task is found. The return value is
// the controller's switch, not whether a task was found.
u32 CtFindVerifyTask(FSAAPI_CONTEXT* ctx, FSA_TASK_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  const u32 on = VerifyTaskOn(ctx);
  if (!on) return on;
  for (u32 pass = 0; pass < kVerifyTaskPasses; ++pass) {
    if (pass != 0) faos_Sleep(kVerifyTaskPassMs);
    if (FindVerifyTaskOnce(ctx, info)) break;
  }
  return on;
}

void CT_StartContainerVerify(FSAAPI_CONTEXT* ctx, int on) {
  // Any nonzero request is sent as 1. The same word carries the controller's reply back.
  u32 reply = on != 0 ? 1 : 0;
  const FSA_STATUS sent =
      CT_SendReceiveFIB(ctx, CT_START_CONTAINER_VERIFY, &reply, nullptr, nullptr, nullptr, 0, nullptr, 0, 0);
  if (sent != FSA_STS_SUCCESS) throw FSA_STATUS{FSA_STS_VERIFY_SWITCH_FAILED};
  // An invalid container id reply is reported as a missing container; every other reply but CT_OK
  // counts as a failed switch.
  if (reply == CT_INVALID_CONTAINER_ID) throw FSA_STATUS{FSA_STS_NO_SUCH_CONTAINER};
  CtExpect(reply, CT_OK, FSA_STS_VERIFY_SWITCH_FAILED);
}

// Like each public call here, this first checks the handle's class through the entry object. It
// answers null arguments with FSA_STS_BAD_PARAMETER and returns thrown statuses as results.
FSA_STATUS FsaGetContainerUsage(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_USAGE* usage) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (container == nullptr || usage == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    *usage = CT_GetContainerUsage(entry.Context(), container->number);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetPartitionSize(void* handle, u64* partitionBytes, const tag_FSA_CONTAINER* container,
                               FSA_CONTAINER_TYPE target, int add, u32 count, u64 containerBytes) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (partitionBytes == nullptr || container == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return PartitionSize(entry.Context(), partitionBytes, container, target, add, count, containerBytes);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaVerifyContainer(void* handle, int on) {
  // Changing the verify needs a read-write handle, where reading its state needs any open one.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    return VerifyContainer(entry.Context(), handle, on);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The report words stay 0 when the switch is off, and also when it is on but no task was found.
FSA_STATUS FsaVerifyContainerGetInfo(void* handle, FSA_CONTAINER_VERIFY_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  std::memset(info, 0, sizeof(*info));
  try {
    FSA_TASK_INFO task;
    info->running = CtFindVerifyTask(entry.Context(), &task);
    if (info->running) {
      info->reportWord1 = task.reportWord1;
      info->reportWord2 = task.reportWord2;
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaHasUnconfigSnapshotBuffers(void* handle, int* has) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (has == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    u32 flag = 0;
    CtSend(entry.Context(), CT_GET_UNUSED_SS_SPACE, 0, &flag);
    *has = flag != 0 ? 1 : 0;
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaHasUnconfigSnapshotBuffersEx(void* handle, int* has) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (has == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  *has = 0;
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
    int one = 0;
    // Each cluster member goes through the single-controller call with its own handle checks. The
    // first failure ends the loop, and *has stays 1 if an earlier member reported buffers.
    const FSA_STATUS status = FsaHasUnconfigSnapshotBuffers(FsaHandleFromNumber(ctx->cluster[i].handle), &one);
    if (status != FSA_STS_SUCCESS) return status;
    if (one) *has = 1;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaFreeUnconfigSnapshotBuffers(void* handle) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    // A release the controller refuses is reported, not taken for done.
    const u32 reply = CtSend(entry.Context(), CT_CLEAR_SS_SPACE);
    if (reply != CT_OK) {
      // The raw reply is printed for debugging before the general failure is returned.
      CT_DebugPrintStatus(static_cast<int>(reply));
      return FSA_STS_FAILURE;
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaFreeUnconfigSnapshotBuffersEx(void* handle) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
    // Stops at the first member that fails; members before it have already been released.
    const FSA_STATUS status = FsaFreeUnconfigSnapshotBuffers(FsaHandleFromNumber(ctx->cluster[i].handle));
    if (status != FSA_STS_SUCCESS) return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaSetSoftErrorState(void* handle, u32 state) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (!SoftErrorsOffered(ctx)) return FSA_STS_NO_SOFT_ERRORS;
  // States 0 to 2 are accepted. Because the feature check comes first, a controller without it
  // answers FSA_STS_NO_SOFT_ERRORS even for a bad state.
  if (state > 2) return FSA_STS_BAD_OPERATION;
  SCSI_SOFT_ERROR_REQUEST r;
  std::memset(&r, 0, sizeof(r));
  r.function = SCSI_SOFT_ERROR_SET;
  r.value = state;
  const FSA_STATUS status = SoftErrorRequest(ctx, &r);
  if (status != FSA_STS_SUCCESS) return status;
  return SoftErrorResult(r.result);
}

FSA_STATUS FsaShowSoftError(void* handle, u32* state) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (!SoftErrorsOffered(ctx)) return FSA_STS_NO_SOFT_ERRORS;
  if (state == nullptr) return FSA_STS_BAD_PARAMETER;
  SCSI_SOFT_ERROR_REQUEST r;
  std::memset(&r, 0, sizeof(r));
  r.function = SCSI_SOFT_ERROR_SHOW;
  FSA_STATUS status = SoftErrorRequest(ctx, &r);
  if (status != FSA_STS_SUCCESS) return status;
  status = SoftErrorResult(r.result);
  if (status != FSA_STS_SUCCESS) return status;
  // A state outside 0 to 2 is an unexpected reply. *state is written only on success.
  if (r.value > 2) return FSA_STS_UNEXPECTED_REPLY;
  *state = r.value;
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaShowSoftErrorDisks(void* handle, FSA_SOFT_ERROR_CALLBACK callback, void* context) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (!SoftErrorsOffered(ctx)) return FSA_STS_NO_SOFT_ERRORS;
  // The callback runs once per disk during this call, before it returns.
  if (callback == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return SoftErrorDisks(ctx, callback, context);
  } catch (FSA_STATUS status) {
    return status;
  }
}
