// Internal calls of the event thread, the task calls and the event calls:
// AIF requests to the adapter, job translation, progress callbacks and the
// parsing and filtering of adapter events.
#pragma once

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "port/fsa_aif.h"
#include "port/fsa_fib.h"

// AIF request codes (FIB command 700) and the data length every request has.
enum AIF_REQUEST_CODE : u32 {
  AifReqJobsForAll = 100,
  AifReqJobsForContainer = 101,
  AifReqJobsForScsi = 102,
  AifReqJobReport = 103,
  AifReqStopJob = 104,
  AifReqSuspendJob = 105,
  AifReqResumeJob = 106,
  AifReqSendAPIReport = 107,
  AifReqStartHostJob = 108,
  AifReqUpdateHostJob = 109,
  AifReqFinishHostJob = 110,
};
constexpr int AIF_REQUEST_LENGTH = 68;

// Word-1 results of requests 104 to 110.
enum AIF_REQUEST_RESULT : u32 {
  AifResultDone = 1,
  AifResultFailed = 2,
  AifResultFailedToo = 3,
  AifResultNoSuchJob = 4,
  AifResultJobFinished = 5,
  AifResultAlreadySuspended = 6,
  AifResultAlreadyRunning = 7,
};

// The most records one reply FIB can carry.
constexpr u32 AIF_MAX_JOB_DESCS = (FSA_FIB_SIZE - AIF_DATA_OFFSET) / sizeof(AifJobDesc);
constexpr u32 AIF_MAX_JOB_REPORTS = (FSA_FIB_SIZE - AIF_DATA_OFFSET) / sizeof(AifJobProgressReport);
static_assert(AIF_MAX_JOB_DESCS == 29);
static_assert(AIF_MAX_JOB_REPORTS == 13);

// Number of records of `recordSize` bytes an AIF or a reply carries from
// byte 40, by its Size, never more than the FIB holds.
u32 AIF_RecordCount(const _FIB& fib, u32 recordSize);

// Sends one AIF request; the reply FIB is copied out when the send worked.
// With a nonzero throw flag a failed send is thrown.
FSA_STATUS AIF_SendFIB(FSAAPI_CONTEXT* ctx, const void* data, int length, _FIB* reply,
                       int throwFlag);

// One registered progress callback.
struct ProgressCallbackInfo {
  u32 taskId;  // 0: every task
  FSA_TASK_CALLBACK callback;
  u32 step;    // thousandths between reports to this entry
  u32 last;    // progress of the last report it heard
  void* data;
};

// Job records to task records.
void CB_JobDescToTaskDesc(FSAAPI_CONTEXT* ctx, const AifJobDesc* job, FSA_TASK_DESCRIPTOR* out);
void CB_JobPRToTaskInfo(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* receiving,
                        const AifJobProgressReport* report, FSA_TASK_INFO* out);
// Task state and progress of a report (progress 0 when the total is 0).
u32 CB_TaskStateFromJobStatus(u32 jobStatus);
u32 CB_ProgressFromReport(const AifJobProgressReport* report);
bool CB_IsDeviceTask(u32 function);
bool CB_IsContainerTask(u32 function);

u32 AIF_GetTaskListForAll(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* list);
u32 AIF_GetTaskListForContainer(FSAAPI_CONTEXT* ctx, u32 container, FSA_TASK_DESCRIPTOR* list);
u32 AIF_GetTaskListForScsi(FSAAPI_CONTEXT* ctx, u32 device, FSA_TASK_DESCRIPTOR* list);
void AIF_FillinTaskDescriptor(FSAAPI_CONTEXT* ctx, FSA_TASK_DESCRIPTOR* list, u32 count);
u32 AIF_FindClusteredAdapterForTask(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                                    const tag_FSA_CONTAINER* container, u32* handle);
// The details of one task; throws 100 (no such task), 111 (already finished)
// or a failed send.
void AIF_GetTaskDetails(FSAAPI_CONTEXT* ctx, u32 taskId, FSA_TASK_INFO* info);
// Waits until the task ended; the guard's hold on the API mutex is given up
// meanwhile (a null guard keeps whatever is held).
void WaitForTaskFinish(FSAAPI_CONTEXT* ctx, u32 taskId, CMutexObject* guard = nullptr);
// The same, for at most limitMs; false when the task had not ended by then.
bool WaitForTaskFinishWithin(FSAAPI_CONTEXT* ctx, u32 taskId, u32 limitMs, CMutexObject* guard = nullptr);
// Whether a task function is a host's job (formats, the snapshot update,
// host file-system work), which the host ends, not the controller.
bool IsHostJob(u32 function);
// One stop of a task, for every caller that stops one. A host's job is
// ended on the host's behalf (the controller would only ask the host to stop
// it at its next update); any other task is sent the stop request. Answers
// the controller's word-1 result (AifResult*); a failed send is thrown.
u32 AIF_StopTask(FSAAPI_CONTEXT* ctx, u32 taskId, u32 function);
// Whether a stop's answer leaves the task ending or already gone (done, no
// such job, finished). Any other answer is the controller refusing the
// stop: the task runs on.
bool AIF_StopAccepted(u32 result);
// A stop that a change needs before it goes on: 1 when the task is ending
// or gone; 145 (a task runs) when the controller refused the stop; a failed
// send is returned.
FSA_STATUS AIF_StopTaskForChange(FSAAPI_CONTEXT* ctx, u32 taskId, u32 function);

// Events.
u32 ParseAifEventNotifyFib(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, const u32* notify,
                           u32* event, FSA_EVENT_DETAILS* details);
void ParseAifJobProgress(FSAAPI_CONTEXT* ctx, const AifJobProgressReport* report, u32* event,
                         FSA_EVENT_DETAILS* details);
// `notify` points at the notification's words; `words` is how many of them
// the AIF carries (words beyond read as 0).
void AIF_ProcessEventNotify(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, const u32* notify);
void AIF_FilterAndProcessEvent(FSAAPI_CONTEXT* target, FSAAPI_CONTEXT* receiving, u32 event,
                               FSA_EVENT_DETAILS* details);
void FsaGeneralCallbackShell(FSAAPI_CONTEXT* ctx, u32 event, const FSA_EVENT_DETAILS* details);
void AIF_SendEventToAllClients(FSAAPI_CONTEXT* ctx, u32 event, const FSA_EVENT_DETAILS* details);
void AIF_FileSystemChange(FSAAPI_CONTEXT* ctx, u32 container);

// The container-cache invalidations a context has seen (tests and the
// container services read it).
inline u32 FsaContainerCacheGeneration(const FSAAPI_CONTEXT* ctx) {
  return ctx->containerCacheGeneration.load();
}
