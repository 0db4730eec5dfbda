// Controller tasks: listing, details, suspend, resume and stop, the wait for
// a task's end, and the per-adapter list of progress callbacks that the event
// thread feeds with the adapter's job-progress reports.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "api/fa_async.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_container_id.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"
#include "port/faux_threads.h"

namespace {

// Selects which field of a task descriptor the job's target number fills: the device (through
// SCSI_GetStandardID), the container (through CT_GetStandardID), or neither, which leaves the
// "none" markers set.
enum class JobTarget { Device, Container, None };

// One mapping from an adapter job type to a task function and its target kind.
// CB_JobDescToTaskDesc takes the first row whose jobType matches. For example, job type 106
// becomes FSA_TASK_RAID5_REBUILD on a container.
struct JobTypeRow {
  u32 jobType;
  u32 function;
  JobTarget target;
};

// The adapter's job types and the task functions they become.
const JobTypeRow kJobTypes[] = {
    {2, FSA_TASK_SCSI_ZERO, JobTarget::Device},
    {3, FSA_TASK_SCSI_VERIFY, JobTarget::Device},
    {4, FSA_TASK_SCSI_VERIFY_FIX, JobTarget::Device},
    {101, FSA_TASK_CTR_CLEAR, JobTarget::Container},
    {102, FSA_TASK_CTR_COPY, JobTarget::Container},
    {103, FSA_TASK_MIRROR_REBUILD, JobTarget::Container},
    {105, FSA_TASK_MIRROR_SCRUB, JobTarget::Container},
    {106, FSA_TASK_RAID5_REBUILD, JobTarget::Container},
    {107, FSA_TASK_RAID5_SCRUB, JobTarget::Container},
    {5, FSA_TASK_SCSI_VERIFY_REPLACE, JobTarget::Device},
    {108, FSA_TASK_RECONFIGURE, JobTarget::Container},
    {300, FSA_TASK_NTFS_FORMAT, JobTarget::Container},
    {301, FSA_TASK_FAT_FORMAT, JobTarget::Container},
    {110, FSA_TASK_MULTILEVEL_REBUILD, JobTarget::Container},
    {302, FSA_TASK_SNAPSHOT_UPDATE, JobTarget::Container},
    {400, FSA_TASK_ADAPTER_JOB, JobTarget::None},
    {111, FSA_TASK_UNKNOWN, JobTarget::Container},
    {303, FSA_TASK_HOST_FILESYSTEM, JobTarget::Container},
};

// A task waiter asks the adapter again after this long without a report, so
// that a lost or never-sent report cannot make it wait for ever.
constexpr int kTaskWaitPollMs = 5000;
// Statuses of the task calls.
constexpr FSA_STATUS kStsNoMemory = 91;
// Returned when a device and a container are given together to a task list, or when a wait by task
// id also names either of them.
constexpr FSA_STATUS kStsBadCombination = 7;
constexpr FSA_STATUS kStsBadOperation = 92;
constexpr FSA_STATUS kStsNoSuchTask = 100;
constexpr FSA_STATUS kStsTaskFinished = 111;
// FsaTask answers a suspend or resume of a disk task with this status.
constexpr FSA_STATUS kStsDeviceTask = 155;
// FsaTask answers a suspend or resume of an NTFS format, FAT format or host-filesystem job with
// this status.
constexpr FSA_STATUS kStsHostJob = 367;
// FsaTask answers a stop of a RAID5 rebuild with this status.
constexpr FSA_STATUS kStsRebuildStop = 176;
// Covers any adapter result FsaTask does not map, and a host job whose stop was not reported done.
constexpr FSA_STATUS kStsRefused = 6;

// The reply of a request as 4-byte words from FIB byte 32.
u32 ReplyWord(const _FIB& reply, u32 n) { return FibPayloadWord(reply, n); }

// Copies the index-th progress record out of the reply's data area, which starts at
// AIF_DATA_OFFSET. Index 2, for example, starts 2 * sizeof(AifJobProgressReport) bytes past that
// offset. The memcpy reads the bytes wherever they lie in the FIB.
AifJobProgressReport ReplyReport(const _FIB& reply, u32 index) {
  AifJobProgressReport r;
  std::memcpy(&r, reinterpret_cast<const u8*>(&reply) + AIF_DATA_OFFSET + index * sizeof(r),
              sizeof(r));
  return r;
}

// The request carries the code as its first word and the argument as its second. Aggregate
// initialisation leaves the rest of its AIF_REQUEST_LENGTH bytes zero. The reply is zeroed first,
// so any word the adapter leaves unwritten reads 0.
_FIB SendRequest(FSAAPI_CONTEXT* ctx, u32 code, u32 argument) {
  u32 request[AIF_REQUEST_LENGTH / 4] = {code, argument};
  _FIB reply;
  std::memset(&reply, 0, sizeof(reply));
  AIF_SendFIB(ctx, request, AIF_REQUEST_LENGTH, &reply, 1);
  return reply;
}

// Descriptors of one list request (100, 101 or 102), at most 29.
u32 ListRequest(FSAAPI_CONTEXT* ctx, u32 code, u32 argument, FSA_TASK_DESCRIPTOR* list) {
  _FIB reply = SendRequest(ctx, code, argument);
  // A reply to the all-jobs request holds bare job descriptors. Replies to the per-container and
  // per-device requests hold full progress reports, and only their desc part is used. Each count
  // is capped at its own array limit. A null list still returns the count.
  if (code == AifReqJobsForAll) {
    u32 n = AIF_RecordCount(reply, sizeof(AifJobDesc));
    if (n > AIF_MAX_JOB_DESCS) n = AIF_MAX_JOB_DESCS;
    for (u32 i = 0; list != nullptr && i < n; i++) {
      AifJobDesc job;
      std::memcpy(&job, reinterpret_cast<const u8*>(&reply) + AIF_DATA_OFFSET + i * sizeof(job),
                  sizeof(job));
      CB_JobDescToTaskDesc(ctx, &job, &list[i]);
    }
    return n;
  }
  u32 n = AIF_RecordCount(reply, sizeof(AifJobProgressReport));
  if (n > AIF_MAX_JOB_REPORTS) n = AIF_MAX_JOB_REPORTS;
  for (u32 i = 0; list != nullptr && i < n; i++) {
    AifJobProgressReport report = ReplyReport(reply, i);
    CB_JobDescToTaskDesc(ctx, &report.desc, &list[i]);
  }
  return n;
}

// Tasks of a device, a container or the whole adapter into 29 descriptors.
u32 LocalTaskList(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                  const tag_FSA_CONTAINER* container, FSA_TASK_DESCRIPTOR* found) {
  // The device wins over the container, and with neither the whole adapter's tasks are listed.
  // TaskList rejects the case where both are given.
  if (device != nullptr) {
    return AIF_GetTaskListForScsi(ctx, static_cast<u32>(SCSI_GetInternalID(ctx, device)), found);
  }
  if (container != nullptr) return AIF_GetTaskListForContainer(ctx, CT_GetInternalID(container), found);
  return AIF_GetTaskListForAll(ctx, found);
}

// Forwards to the clustered partner that owns the device or container, first mapping the device
// into the partner's view. Locally, *count gets the full number of tasks, and only as many as
// listBytes holds are copied. For example, listBytes 72 with 5 tasks copies 2, sets *count to 5
// and returns 5.
FSA_STATUS TaskList(FSAAPI_CONTEXT* ctx, void* handle, const FSA_STORAGE_DEVICE* device,
                    const tag_FSA_CONTAINER* container, FSA_TASK_DESCRIPTOR* list, u32* count,
                    u32 listBytes) {
  if (device != nullptr && container != nullptr) return kStsBadCombination;
  u32 partner = 0;
  // The partner number stays 0 when the task is on this adapter.
  AIF_FindClusteredAdapterForTask(ctx, device, container, &partner);
  if (partner != 0) {
    FSA_STORAGE_DEVICE mapped;
    const FSA_STORAGE_DEVICE* onPartner = device;
    if (device != nullptr) {
      FSA_STATUS status = FsaMapToPartnersPerspective(handle, device, &mapped);
      if (status != 1) return status;
      onPartner = &mapped;
    }
    return FsaGetTaskList(FsaHandleFromNumber(partner), onPartner, container, list, count,
                          listBytes);
  }
  FSA_TASK_DESCRIPTOR found[AIF_MAX_JOB_DESCS];
  u32 n = LocalTaskList(ctx, device, container, found);
  if (count != nullptr) *count = n;
  // A null list is a probe: only the count is reported.
  if (list == nullptr) return 1;
  u32 m = listBytes / sizeof(FSA_TASK_DESCRIPTOR);
  if (m > n) m = n;
  std::memcpy(list, found, m * sizeof(FSA_TASK_DESCRIPTOR));
  AIF_FillinTaskDescriptor(ctx, list, m);
  return m < n ? 5 : 1;
}

// Only running and suspended count as unfinished. Done, failed, stopped and unknown states all end
// a wait.
bool TaskRunsOrWaits(u32 state) {
  return state == FSA_TASK_STATE_RUNNING || state == FSA_TASK_STATE_SUSPENDED;
}

// Gives the API mutex back for a wait and takes it again on every way out.
class SuspendedHold {
 public:
  // The constructor gives up the API mutex and the destructor takes it back, so every return or
  // throw out of the wait restores it. A null guard does nothing. A status thrown by Resume is
  // swallowed, because a destructor that throws while an exception is already propagating ends the
  // program.
  explicit SuspendedHold(CMutexObject* guard) : m_guard(guard) {
    if (m_guard != nullptr) m_guard->Suspend();
  }
  ~SuspendedHold() {
    if (m_guard == nullptr) return;
    try {
      m_guard->Resume();
    } catch (FSA_STATUS) {
    }
  }
  SuspendedHold(const SuspendedHold&) = delete;
  SuspendedHold& operator=(const SuspendedHold&) = delete;

 private:
  CMutexObject* m_guard;
};

// True when the task no longer runs; a task the adapter no longer knows has
// ended too once it was seen running.
bool TaskHasEnded(FSAAPI_CONTEXT* ctx, u32 taskId, bool seenRunning) {
  // Status 111 always counts as ended. Status 100 counts as ended only once the task has been
  // seen: before the wait, an id the adapter does not know goes back to the caller as an error.
  // Every other status is rethrown.
  FSA_TASK_INFO info;
  try {
    AIF_GetTaskDetails(ctx, taskId, &info);
  } catch (FSA_STATUS status) {
    if (status == kStsTaskFinished || (seenRunning && status == kStsNoSuchTask)) return true;
    throw;
  }
  return !TaskRunsOrWaits(info.state);
}

}  // namespace

// These are the four functions the header marks as host jobs. Their stop goes through FtaFinishJob
// rather than the adapter's stop request.
bool IsHostJob(u32 function) {
  return function == FSA_TASK_NTFS_FORMAT || function == FSA_TASK_FAT_FORMAT ||
         function == FSA_TASK_SNAPSHOT_UPDATE || function == FSA_TASK_HOST_FILESYSTEM;
}

// ---------------------------------------------------------------------------
// Translation of the adapter's job records

bool CB_IsDeviceTask(u32 function) {
  // These are the four functions whose job-type rows target a disk.
  return function == FSA_TASK_SCSI_ZERO || function == FSA_TASK_SCSI_VERIFY ||
         function == FSA_TASK_SCSI_VERIFY_FIX || function == FSA_TASK_SCSI_VERIFY_REPLACE;
}

// These are the functions whose rows target a container, except FSA_TASK_UNKNOWN. Type 111 maps to
// that function with a container target, so AIF_FillinTaskDescriptor tests it separately.
bool CB_IsContainerTask(u32 function) {
  switch (function) {
    case FSA_TASK_CTR_CLEAR: case FSA_TASK_CTR_COPY: case FSA_TASK_MIRROR_REBUILD:
    case FSA_TASK_MIRROR_SCRUB: case FSA_TASK_RAID5_REBUILD: case FSA_TASK_RAID5_SCRUB:
    case FSA_TASK_RECONFIGURE: case FSA_TASK_NTFS_FORMAT: case FSA_TASK_FAT_FORMAT:
    case FSA_TASK_MULTILEVEL_REBUILD: case FSA_TASK_SNAPSHOT_UPDATE:
    case FSA_TASK_HOST_FILESYSTEM:
      return true;
    default:
      return false;
  }
}

// The defaults mark no device and no container. A job type with no row, or a row with no target,
// leaves both markers in place. A job type with no row also keeps FSA_TASK_UNKNOWN and prints a
// debug line.
void CB_JobDescToTaskDesc(FSAAPI_CONTEXT* ctx, const AifJobDesc* job, FSA_TASK_DESCRIPTOR* out) {
  std::memset(out, 0, sizeof(*out));
  out->taskId = job->jobId;
  out->function = FSA_TASK_UNKNOWN;
  out->device.kind = FSA_STORAGE_DEVICE_NONE;
  out->container.number = FSA_CONTAINER_NONE;
  for (const JobTypeRow& row : kJobTypes) {
    if (row.jobType != job->jobType) continue;
    out->function = row.function;
    if (row.target == JobTarget::Device) {
      SCSI_GetStandardID(ctx, &out->device, static_cast<int>(job->target));
    } else if (row.target == JobTarget::Container) {
      CT_GetStandardID(ctx, &out->container, job->target);
    }
    return;
  }
  UtilPrintDebugFormatted("Unrecognized AIF job description code. Code = %d\n", job->jobType);
}

// Codes 1–4 are end states and are the ones DoCallback treats as final (status ≤ 99). Codes 101
// and 102 are live states. For example, 3 becomes STOPPED and 102 becomes RUNNING.
u32 CB_TaskStateFromJobStatus(u32 jobStatus) {
  switch (jobStatus) {
    case 1: case 2: return FSA_TASK_STATE_DONE;
    case 3: return FSA_TASK_STATE_STOPPED;
    case 4: return FSA_TASK_STATE_FAILED;
    case 101: return FSA_TASK_STATE_SUSPENDED;
    case 102: return FSA_TASK_STATE_RUNNING;
    default:
      UtilPrintDebugFormatted("Unrecognized AIF job status code.  Code = %d\n", jobStatus);
      return FSA_TASK_STATE_UNKNOWN;
  }
}

// Progress is in thousandths. The product is formed in 64 bits, so done * 1000 cannot overflow a
// u32. For example, 3 done of 7 gives 3000 / 7 = 428.
u32 CB_ProgressFromReport(const AifJobProgressReport* report) {
  if (report->total == 0) return 0;  // no amount of work: no progress to tell
  return static_cast<u32>(static_cast<u64>(report->done) * 1000u / report->total);
}

// When a partner's report is handed in as receiving, that context supplies the serial and
// translates the ids. task.adapterSerialNumber is cleared because only task lists set it. A done
// task reads 1000 even if its counts fall short.
void CB_JobPRToTaskInfo(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* receiving,
                        const AifJobProgressReport* report, FSA_TASK_INFO* out) {
  std::memset(out, 0, sizeof(*out));
  FSAAPI_CONTEXT* source = receiving != nullptr ? receiving : ctx;
  out->progress = CB_ProgressFromReport(report);
  out->reportWord1 = report->passThrough1;
  out->reportWord2 = report->passThrough2;
  out->adapterSerialNumber = source->generalInfo.serialNumber;
  CB_JobDescToTaskDesc(source, &report->desc, &out->task);
  out->task.adapterSerialNumber = 0;
  out->state = CB_TaskStateFromJobStatus(report->status);
  if (out->state == FSA_TASK_STATE_DONE) out->progress = 1000;
}

u32 AIF_GetTaskListForAll(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* list) {
  return ListRequest(ctx, AifReqJobsForAll, 0, list);
}

u32 AIF_GetTaskListForContainer(FSAAPI_CONTEXT* ctx, u32 container, FSA_TASK_DESCRIPTOR* list) {
  return ListRequest(ctx, AifReqJobsForContainer, container, list);
}

u32 AIF_GetTaskListForScsi(FSAAPI_CONTEXT* ctx, u32 device, FSA_TASK_DESCRIPTOR* list) {
  return ListRequest(ctx, AifReqJobsForScsi, device, list);
}

// Stamps this adapter's serial on each descriptor, and on the device of each disk task. A
// container task, or an unknown one that names a container, gets its standard id rebuilt from its
// container number. FSA_CONTAINER_NONE stays as no container.
void AIF_FillinTaskDescriptor(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* list, u32 count) {
  const u32 serial = ctx->generalInfo.serialNumber;
  for (u32 i = 0; i < count; i++) {
    FSA_TASK_DESCRIPTOR& d = list[i];
    d.adapterSerialNumber = serial;
    if (CB_IsDeviceTask(d.function)) {
      d.device.scsi.adapterSerialNumber = serial;
    } else if ((CB_IsContainerTask(d.function) || d.function == FSA_TASK_UNKNOWN) &&
               d.container.number != FSA_CONTAINER_NONE) {
      CT_GetStandardID(ctx, &d.container, d.container.number);
    }
  }
}

// *handle stays 0 when the task is on this adapter. A device names its adapter through its own
// serial. A container is only searched for when a partner exists, among the cluster entries from
// the second on. The function always returns 1.
u32 AIF_FindClusteredAdapterForTask(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                                    const tag_FSA_CONTAINER* container, u32* handle) {
  *handle = 0;
  if (device != nullptr) {
    u32 serial = device->scsi.adapterSerialNumber;
    if (serial != ctx->generalInfo.serialNumber) *handle = FindAdapterHandleWithSerialNumber(ctx, serial);
  } else if (container != nullptr && ctx->partnerHandle != 0) {
    // Both bounds apply, so a clusterCount larger than the array never reads past it.
    for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; i++) {
      if (ctx->cluster[i].serial == container->adapterSerialNumber) {
        *handle = ctx->cluster[i].handle;
        break;
      }
    }
  }
  return 1;
}

// The second reply word is the adapter's result. No such job throws 100 and job finished throws
// 111. Otherwise the first progress record in the data becomes the task info.
void AIF_GetTaskDetails(FSAAPI_CONTEXT* ctx, u32 taskId, FSA_TASK_INFO* info) {
  _FIB reply = SendRequest(ctx, AifReqJobReport, taskId);
  u32 result = ReplyWord(reply, 1);
  if (result == AifResultNoSuchJob) throw kStsNoSuchTask;
  if (result == AifResultJobFinished) throw kStsTaskFinished;
  AifJobProgressReport report = ReplyReport(reply, 0);
  CB_JobPRToTaskInfo(ctx, nullptr, &report, info);
}

// The completion code a host's job ended on its behalf reports: stopped.
constexpr u32 kHostJobStopped = 3;

// A host job is finished on the host's side with completion code 3. FtaFinishJob's small result
// codes are then turned into adapter results: 1 is done, 3 is no such job, and anything else
// failed. Other tasks get the adapter's stop request, and its second reply word is the result.
u32 AIF_StopTask(FSAAPI_CONTEXT* ctx, u32 taskId, u32 function) {
  if (IsHostJob(function)) {
    switch (FtaFinishJob(FsaHandleFromNumber(ctx->handle), taskId, kHostJobStopped)) {
      case 1: return AifResultDone;
      case 3: return AifResultNoSuchJob;
      default: return AifResultFailed;
    }
  }
  return ReplyWord(SendRequest(ctx, AifReqStopJob, taskId), 1);
}

// A stop is accepted when it is done, or when the job is already gone or already finished.
bool AIF_StopAccepted(u32 result) {
  return result == AifResultDone || result == AifResultNoSuchJob || result == AifResultJobFinished;
}

// Gives success or FSA_STS_CONTAINER_TASK_RUNNING, and returns any thrown status instead of
// letting it propagate.
FSA_STATUS AIF_StopTaskForChange(FSAAPI_CONTEXT* ctx, u32 taskId, u32 function) {
  try {
    return AIF_StopAccepted(AIF_StopTask(ctx, taskId, function)) ? FSA_STS_SUCCESS : FSA_STS_CONTAINER_TASK_RUNNING;
  } catch (FSA_STATUS failed) {
    return failed;
  }
}

// ---------------------------------------------------------------------------
// The progress-callback list

void CTaskCallbackManager::StartAccess() { faos_WaitForAndGetMutex(mutex); }

// Pairs with StartAccess, so a caller can read the list between the two calls under the list's
// mutex.
void CTaskCallbackManager::FinishAccess() { faos_ReleaseMutex(mutex); }

// A full list grows by five entries, so capacity goes 0, 5, 10 and so on. New entries are
// appended, so the list keeps registration order.
void CTaskCallbackManager::AddCallback(const ProgressCallbackInfo* info) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  if (count == capacity) {
    void* grown = std::realloc(entries, (capacity + 5) * sizeof(ProgressCallbackInfo));
    if (grown == nullptr) throw kStsNoMemory;  // the list stays as it was
    entries = grown;
    capacity += 5;
  }
  static_cast<ProgressCallbackInfo*>(entries)[count++] = *info;
}

// taskId 0 empties the whole list, including entries for all tasks. Any other id removes every
// entry of that task by moving the last entry into its slot, so the survivors' order can change. i
// is not advanced after a move, so the moved entry is checked too. An empty list frees its
// storage, and the next AddCallback allocates from null.
void CTaskCallbackManager::RemoveCallback(u32 taskId) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  ProgressCallbackInfo* list = static_cast<ProgressCallbackInfo*>(entries);
  if (taskId == 0) {
    count = 0;
  } else {
    for (u32 i = 0; i < count;) {
      if (list[i].taskId == taskId) {
        list[i] = list[count - 1];
        count--;
      } else {
        i++;
      }
    }
  }
  if (count == 0) {
    std::free(entries);
    entries = nullptr;
    capacity = 0;
  }
}

// Searches from the end, so only the most recent entry with the same task, callback and data is
// removed.
void CTaskCallbackManager::RemoveRegistration(const ProgressCallbackInfo* info) {
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  ProgressCallbackInfo* list = static_cast<ProgressCallbackInfo*>(entries);
  for (u32 i = count; i-- > 0;) {
    const ProgressCallbackInfo& e = list[i];
    if (e.taskId != info->taskId || e.callback != info->callback || e.data != info->data) continue;
    // The order of the others stays: they hear reports as they registered.
    for (u32 j = i; j + 1 < count; j++) list[j] = list[j + 1];
    count--;
    break;
  }
  if (count == 0) {
    std::free(entries);
    entries = nullptr;
    capacity = 0;
  }
}

// A report relayed from a partner (receiving set) reaches local callbacks only if it concerns
// something local. A device that cannot be mapped to the local view, or a container not present
// here, ends the call with 0. Otherwise it returns 1 if any entry's callback step ran.
u32 CTaskCallbackManager::DoCallback(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* receiving,
                                     const AifJobProgressReport* report) {
  FSA_TASK_INFO info;
  CB_JobPRToTaskInfo(ctx, receiving, report, &info);
  if (receiving != nullptr) {
    if (CB_IsDeviceTask(info.task.function)) {
      FSA_STORAGE_DEVICE mapped;
      if (FsaMapToLocalPerspective(FsaHandleFromNumber(ctx->handle), &info.task.device, &mapped) != 1)
        return 0;
      info.task.device = mapped;
    } else if (CB_IsContainerTask(info.task.function) &&
               !CT_DoesCtrExistLocally(receiving, info.task.container.number)) {
      return 0;
    }
  }
  const u32 jobId = report->desc.jobId;
  // End codes 1–4 lie at or below 99. The live codes 101 and 102 lie above it.
  const bool final = report->status <= 99;
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  // A waiter for this task wakes whether or not a callback listens for it.
  if (final && awaitedTask.load() == jobId) {
    awaitedEnded = 1;
    try {
      faos_SetSemaphore(semaphore);
    } catch (FSA_STATUS) {
    }
  }
  u32 ran = 0;
  bool removeTask = false;
  // Callbacks may register or remove entries; the list is read afresh each step.
  for (u32 i = 0; i < count; i++) {
    ProgressCallbackInfo& entry = static_cast<ProgressCallbackInfo*>(entries)[i];
    // An entry with taskId 0 hears every task. Any other entry hears only its own task.
    if (entry.taskId != 0 && entry.taskId != jobId) continue;
    FSA_STATUS code = 1;
    // Only task-specific entries get the final code 99. Entries for all tasks always get 1.
    if (final && entry.taskId != 0) code = 99;
    // Non-final reports to a task entry are skipped until progress has risen by step since the
    // last one delivered. For example, with step 100 and last 200, a report of 250 is skipped and
    // 300 is delivered. The sum is formed in 64 bits so a large step cannot wrap.
    if (entry.taskId != 0 && code == 1 &&
        static_cast<u64>(info.progress) < static_cast<u64>(entry.last) + entry.step) {
      continue;
    }
    entry.last = info.progress;
    // The callback and its data are copied out first, because a callback that adds an entry may
    // move the array and leave `entry` dangling.
    FSA_TASK_CALLBACK callback = entry.callback;
    void* data = entry.data;
    if (callback != nullptr) callback(code, &info, data);
    ran = 1;
    // Every entry of the task hears its end; entries for all tasks still do.
    if (code == 99) removeTask = true;
  }
  // Removal waits until the loop ends, so the indices do not shift under it.
  if (removeTask) RemoveCallback(jobId);
  return ran;
}

// The awaited task is recorded before the first check with the adapter, so a final report that
// arrives between that check and the wait still sets the flag. A limitMs of 0 waits until the task
// ends, asking the adapter every 5 s. Otherwise the call returns false at the deadline. For
// example, 12000 gives waits of 5000, 5000 and 2000 ms.
bool CTaskCallbackManager::WaitForTaskFinish(FSAAPI_CONTEXT* ctx, u32 taskId, CMutexObject* guard, u32 limitMs) {
  {
    FAUX_AUTORELEASE_MUTEX hold(mutex);
    awaitedTask = taskId;
    awaitedEnded = 0;
  }
  // A task that ended before the wait began needs no wait.
  if (TaskHasEnded(ctx, taskId, false)) return true;
  SuspendedHold released(guard);
  // The final report wakes the wait before its callbacks have run, and they
  // run under the list's mutex: the wait ends once they have, so what they
  // print comes before whatever the waiter prints next.
  auto endedByReport = [this] {
    if (awaitedEnded.load() == 0) return false;
    // Taking and dropping the list mutex blocks until DoCallback, which holds it while the
    // callbacks run, has finished.
    FAUX_AUTORELEASE_MUTEX settled(mutex);
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (endedByReport()) return true;
    int waitMs = kTaskWaitPollMs;
    if (limitMs != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (left.count() < waitMs) waitMs = static_cast<int>(left.count());
    }
    try {
      // A timeout throws. Either way the flag is checked and then the adapter is asked.
      faos_WaitForSemaphore(semaphore, waitMs);
    } catch (FSA_STATUS) {
      // no report within the limit: the adapter is asked below
    }
    if (endedByReport()) return true;
    if (TaskHasEnded(ctx, taskId, true)) return true;
  }
}

// Waits with no limit, until the final report or the adapter shows the task has ended.
void WaitForTaskFinish(FSAAPI_CONTEXT* ctx, u32 taskId, CMutexObject* guard) {
  ctx->taskCallbacks.WaitForTaskFinish(ctx, taskId, guard, 0);
}

// Returns false when limitMs passes first.
bool WaitForTaskFinishWithin(FSAAPI_CONTEXT* ctx, u32 taskId, u32 limitMs, CMutexObject* guard) {
  return ctx->taskCallbacks.WaitForTaskFinish(ctx, taskId, guard, limitMs);
}

// ---------------------------------------------------------------------------
// Exported task calls

FSA_STATUS FsaGetTaskList(void* handle, const FSA_STORAGE_DEVICE* device,
                          const tag_FSA_CONTAINER* container, FSA_TASK_DESCRIPTOR* list, u32* count,
                          u32 listBytes) {
  // Statuses thrown by the list requests are returned as the call's result.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  try {
    return TaskList(entry.Context(), handle, device, container, list, count, listBytes);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetTaskDetails(void* handle, u32 taskId, FSA_TASK_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  try {
    AIF_GetTaskDetails(entry.Context(), taskId, info);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetTaskProgress(void* handle, u32 taskId, u32 step, FSA_TASK_CALLBACK callback,
                              void* data) {
  // A removal is never refused by a paused adapter or a partner that came
  // online: the caller's data may be about to go, and reports must stop.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, callback != nullptr, callback != nullptr);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // With a null callback, entries of taskId are removed, and taskId 0 removes every entry.
  if (callback == nullptr) {
    try {
      ctx->taskCallbacks.RemoveCallback(taskId);
    } catch (FSA_STATUS status) {
      return status;
    }
    return FSA_STS_SUCCESS;
  }
  ProgressCallbackInfo info{taskId, callback, step, 0, data};
  try {
    ctx->taskCallbacks.AddCallback(&info);
  } catch (FSA_STATUS status) {
    return status;
  }
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    // Every entry hears the current state of each task at once.
    constexpr u32 kListRoom = 100;
    FSA_TASK_DESCRIPTOR list[kListRoom];
    u32 count = 0;
    // The snapshot loop runs only while the list call reported success. Any other status,
    // including a truncated list, undoes the registration below.
    status = FsaGetTaskList(handle, nullptr, nullptr, list, &count, sizeof(list));
    if (count > kListRoom) count = kListRoom;
    for (u32 i = 0; status == FSA_STS_SUCCESS && i < count; i++) {
      _FIB reply = SendRequest(ctx, AifReqJobReport, list[i].taskId);
      u32 result = ReplyWord(reply, 1);
      // Tasks the adapter reports as finished or unknown, and replies that carry no record, are
      // skipped.
      if (result == AifResultJobFinished || result == AifResultNoSuchJob) continue;
      if (AIF_RecordCount(reply, sizeof(AifJobProgressReport)) == 0) continue;
      AifJobProgressReport report = ReplyReport(reply, 0);
      ctx->taskCallbacks.DoCallback(ctx, nullptr, &report);
    }
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  if (status == FSA_STS_SUCCESS) return status;
  // A registration that failed leaves nothing behind: its caller, told of
  // the failure, will not take it away, and its data may go.
  try {
    ctx->taskCallbacks.RemoveRegistration(&info);
  } catch (FSA_STATUS) {
  }
  return status;
}

// A nonzero taskId waits for that task alone and must come without a device or container. Task id
// 0 needs exactly one of them and waits for their tasks one after another, listing again after
// each. For example, three tasks give three waits with lists of 3, 2 and 1.
FSA_STATUS FsaWaitForTaskComplete(void* handle, u32 taskId, const tag_FSA_CONTAINER* container,
                                  const FSA_STORAGE_DEVICE* device) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    u32 partner = 0;
    AIF_FindClusteredAdapterForTask(ctx, device, container, &partner);
    if (partner != 0)
      return FsaWaitForTaskComplete(FsaHandleFromNumber(partner), taskId, container, device);
    if (taskId != 0) {
      if (container != nullptr || device != nullptr) return kStsBadCombination;
      WaitForTaskFinish(ctx, taskId, entry.MutexGuard());
      return 1;
    }
    if ((container == nullptr) == (device == nullptr)) return kStsBadCombination;
    for (;;) {
      FSA_TASK_DESCRIPTOR found[AIF_MAX_JOB_DESCS];
      u32 n = LocalTaskList(ctx, device, container, found);
      if (n == 0) break;
      WaitForTaskFinish(ctx, found[0].taskId, entry.MutexGuard());
      // A list of one means that task has just ended, so no further list is read.
      if (n <= 1) break;
    }
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// How often, and how far apart, a suspend or resume reads the task's state
// again until the change shows.
constexpr int kTaskStatePolls = 10;
constexpr unsigned kTaskStatePollMs = 1000;

// The operation is mapped before any adapter traffic, so a bad value costs no request. The task's
// details choose the path; a missing or finished task comes back as 100 or 111.
FSA_STATUS FsaTask(void* handle, u32 taskId, FSA_TASK_OPERATION operation) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_TASK, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  u32 code;
  switch (operation) {
    case FSA_TASK_SUSPEND: code = AifReqSuspendJob; break;
    case FSA_TASK_RESUME: code = AifReqResumeJob; break;
    case FSA_TASK_STOP: code = AifReqStopJob; break;
    default: return kStsBadOperation;
  }
  try {
    FSA_TASK_INFO info;
    AIF_GetTaskDetails(ctx, taskId, &info);
    const u32 function = info.task.function;
    if (operation != FSA_TASK_STOP) {
      if (CB_IsDeviceTask(function)) return kStsDeviceTask;
      if (function == FSA_TASK_NTFS_FORMAT || function == FSA_TASK_FAT_FORMAT ||
          function == FSA_TASK_HOST_FILESYSTEM) {
        return kStsHostJob;
      }
    } else {
      if (function == FSA_TASK_RAID5_REBUILD) return kStsRebuildStop;
      // A host's job is ended on the host's behalf, and only that counts.
      if (IsHostJob(function)) return AIF_StopTask(ctx, taskId, function) == AifResultDone ? 1 : kStsRefused;
    }
    u32 result;
    if (operation == FSA_TASK_STOP) {
      result = AIF_StopTask(ctx, taskId, function);
    } else {
      result = ReplyWord(SendRequest(ctx, code, taskId), 1);
      // Let the change show in the task's state before returning: a
      // controller that changed it before answering is not waited for,
      // one that is slower is asked again each second, ten times at most.
      for (int i = 0; i <= kTaskStatePolls; i++) {
        if (i > 0) faux_PollSleep(kTaskStatePollMs);
        FSA_TASK_INFO now;
        try {
          AIF_GetTaskDetails(ctx, taskId, &now);
        } catch (FSA_STATUS) {
          break;
        }
        bool unchanged = operation == FSA_TASK_SUSPEND ? now.state == FSA_TASK_STATE_RUNNING
                                                       : now.state == FSA_TASK_STATE_SUSPENDED;
        if (!unchanged) break;
      }
    }
    // The adapter's results become statuses; already suspended is 112 and already running is 113.
    switch (result) {
      case AifResultDone: return 1;
      case AifResultNoSuchJob: return kStsNoSuchTask;
      case AifResultJobFinished: return kStsTaskFinished;
      case AifResultAlreadySuspended: return 112;
      case AifResultAlreadyRunning: return 113;
      default: return kStsRefused;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Returns 129 while this process holds the adapter paused. A remote connection with feature bit 0
// set goes through the network call. Otherwise the call goes through the handle of the adapter
// with that serial. When no adapter has that serial, or it is this handle, FsaTask runs here.
FSA_STATUS FsaTaskEx(void* handle, u32 adapterSerial, u32 taskId, FSA_TASK_OPERATION operation) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return 129;
  if (ctx->connectionKind == FSA_CONN_REMOTE && (ctx->generalInfo.featureBits & 1u) != 0)
    return NetworkTaskEx(ctx, adapterSerial, taskId, operation);
  u32 partner = FindAdapterHandleWithSerialNumber(ctx, adapterSerial);
  if (partner != 0 && partner != FsaHandleNumber(handle))
    return FsaTaskEx(FsaHandleFromNumber(partner), adapterSerial, taskId, operation);
  return FsaTask(handle, taskId, operation);
}
