// The controller's task counters (command 70): how many of its tasks of each
// kind are under way, running or suspended.
#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/model/jobs.h"

namespace ctlemu {

namespace {

// Counter slots, by the kind of task.
constexpr u32 kCreateOne = 0;
constexpr u32 kMergeOne = 2;
constexpr u32 kMirrorScrubOne = 4;
constexpr u32 kRaid5ScrubOne = 6;
constexpr u32 kContainerCopy = 7;
constexpr u32 kZero = 8;
constexpr u32 kOtherContainerTask = 9;
constexpr u32 kDeviceTask = 10;
// Job types of the tasks on devices; host jobs are the host's, not counted.
constexpr u32 kFirstDeviceJob = 2;
constexpr u32 kLastDeviceJob = 5;
constexpr u32 kFirstHostJob = 300;

u32 SlotOf(u32 jobType) {
  switch (jobType) {
    case kJobMirrorCreate: return kCreateOne;
    case kJobReconfigure: return kMergeOne;
    case kJobMirrorScrub: return kMirrorScrubOne;
    case kJobRaid5Scrub: return kRaid5ScrubOne;
    case kJobContainerCopy: return kContainerCopy;
    case kJobContainerClear: return kZero;
    default: break;
  }
  if (jobType >= kFirstDeviceJob && jobType <= kLastDeviceJob) return kDeviceTask;
  return kOtherContainerTask;
}

u32 TaskCount(CtCall& call) {
  TaskCounters counters{};
  for (const Job& j : call.adapter.jobs.Active())
    if (!j.Final() && j.type < kFirstHostJob) counters.count[SlotOf(j.type)]++;
  CtReply(call, counters);
  call.param[0] = CT_TASK_COUNT_OK;
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_GET_TASK_COUNT, "GET_TASK_COUNT", TaskCount},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
