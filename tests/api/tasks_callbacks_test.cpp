// The progress-callback list and the translation of the adapter's job
// records, on a context of their own (no adapter): which entries hear which
// reports, the step filter, final reports, and the task and state tables.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/fa_async.h"

namespace {

// One callback invocation as Record saw it: the tag of the registration that heard it, the status
// code passed, and a copy of the task info taken at the time.
struct Heard {
  u32 entry;
  FSA_STATUS code;
  FSA_TASK_INFO info;
};

struct Recorder {
  std::vector<Heard> heard;
};

// User data of one registration: Record follows it to the shared recorder and labels each heard
// report with the entry number.
struct Tag {
  Recorder* recorder;
  u32 entry;
};

// Matches the callback signature given to registrations. The data pointer is always a Tag here,
// and *info is copied, so the later checks do not read the caller's storage.
void Record(FSA_STATUS code, const FSA_TASK_INFO* info, void* data) {
  Tag* tag = static_cast<Tag*>(data);
  tag->recorder->heard.push_back(Heard{tag->entry, code, *info});
}

// Builds a zeroed job report. The two pass-through words get fixed values so the tests can check
// that the translation copies them into reportWord1 and reportWord2.
AifJobProgressReport Report(u32 job, u32 type, u32 target, u32 status, u32 total, u32 done) {
  AifJobProgressReport r;
  std::memset(&r, 0, sizeof(r));
  r.desc.jobId = job;
  r.desc.jobType = type;
  r.desc.target = target;
  r.status = status;
  r.total = total;
  r.done = done;
  r.passThrough1 = 0x11;
  r.passThrough2 = 0x22;
  return r;
}

class CallbackList : public ::testing::Test {
 protected:
  // A known serial number lets the translation tests check the adapter serial that descriptors
  // carry.
  void SetUp() override { ctx.generalInfo.serialNumber = 0xABCD; }
  void Add(u32 taskId, u32 step, Tag* tag) {
    // Each registration takes a task id (0 means every task), the Record callback, a step, and the
    // tag as user data.
    ProgressCallbackInfo info{taskId, Record, step, 0, tag};
    ctx.taskCallbacks.AddCallback(&info);
  }
  // No adapter handle is passed. The tests expect the result to be 1 while a matching entry exists
  // and 0 once it has been removed.
  u32 Deliver(const AifJobProgressReport& r) { return ctx.taskCallbacks.DoCallback(&ctx, nullptr, &r); }

  FSAAPI_CONTEXT ctx;
  Recorder rec;
};

TEST_F(CallbackList, StepFilterFinalCodeAndRemoval) {
  Tag seven{&rec, 7};
  Add(7, 100, &seven);
  // 50 is below the step; 150 passes; 200 does not (150 + 100); 250 does.
  for (u32 done : {50u, 150u, 200u, 250u}) Deliver(Report(7, 106, 2, 102, 1000, done));
  ASSERT_EQ(rec.heard.size(), 2u);
  EXPECT_EQ(rec.heard[0].info.progress, 150u);
  EXPECT_EQ(rec.heard[1].info.progress, 250u);
  // Reports that are not final reach the callback with code 1. Progress is per mille of total: 150
  // of 1000 shows as 150.
  for (const Heard& h : rec.heard) EXPECT_EQ(h.code, 1u);
  // The final report passes the step filter, carries 99 and removes the entry.
  EXPECT_EQ(Deliver(Report(7, 106, 2, 1, 1000, 260)), 1u);
  ASSERT_EQ(rec.heard.size(), 3u);
  EXPECT_EQ(rec.heard[2].code, 99u);
  EXPECT_EQ(rec.heard[2].info.state, FSA_TASK_STATE_DONE);
  // A done report shows full progress, 1000, even though its count was 260 of 1000; the status
  // table below gives the same rule.
  EXPECT_EQ(rec.heard[2].info.progress, 1000u);
  EXPECT_EQ(ctx.taskCallbacks.count, 0u);
  // The entry was removed by its final report, so a later report for task 7 reaches no one and
  // Deliver returns 0.
  EXPECT_EQ(Deliver(Report(7, 106, 2, 102, 1000, 900)), 0u);
  EXPECT_EQ(rec.heard.size(), 3u);
}

TEST_F(CallbackList, EveryTaskEntryHearsAllReportsAndStays) {
  // Three entries are registered: entry 1 for task 5, entry 0 for every task (with step 500), and
  // entry 9 for task 9.
  Tag one{&rec, 1}, all{&rec, 0}, other{&rec, 9};
  Add(5, 0, &one);  // registered before the all-tasks entry
  Add(0, 500, &all);
  Add(9, 0, &other);
  Deliver(Report(5, 106, 2, 102, 200, 50));
  Deliver(Report(5, 106, 2, 4, 200, 60));  // failed: final
  // This report is for task 8, which has no entry of its own, so only the all-tasks entry hears
  // it.
  Deliver(Report(8, 2, 0x85, 102, 10, 1));
  std::vector<std::pair<u32, FSA_STATUS>> got;
  for (const Heard& h : rec.heard) got.emplace_back(h.entry, h.code);
  // The all-tasks entry ignores its step, hears the final report with code 1,
  // and still hears it after the task's own entry was removed.
  std::vector<std::pair<u32, FSA_STATUS>> want = {{1, 1}, {0, 1}, {1, 99}, {0, 1}, {0, 1}};
  // Trace: the running report of task 5 (50 of 200 is 250 per mille, below the step of 500)
  // reaches entry 1 and the all-tasks entry, both with code 1. The failed report reaches entry 1
  // with 99 and the all-tasks entry with 1. Task 8's report reaches only the all-tasks entry.
  // Entry 9 hears nothing.
  EXPECT_EQ(got, want);
  EXPECT_EQ(rec.heard[2].info.state, FSA_TASK_STATE_FAILED);
  // Entry 1 is gone; the all-tasks entry and entry 9 remain.
  EXPECT_EQ(ctx.taskCallbacks.count, 2u);
}

TEST_F(CallbackList, RemovalByTaskAndAll) {
  Tag a{&rec, 1};
  // Seven entries, three of them for task 3 and one for every task. This exceeds a block of 5, so
  // the list must grow.
  for (u32 id : {3u, 4u, 3u, 0u, 3u, 6u, 7u}) Add(id, 0, &a);  // grows past one block of 5
  EXPECT_EQ(ctx.taskCallbacks.count, 7u);
  // Removing by task id drops every entry with that id, here all three for task 3: 7 becomes 4.
  ctx.taskCallbacks.RemoveCallback(3);
  EXPECT_EQ(ctx.taskCallbacks.count, 4u);
  // Removing task 0 clears every entry, whatever its task, and the list frees its storage, leaving
  // a null pointer and zero capacity.
  ctx.taskCallbacks.RemoveCallback(0);
  EXPECT_EQ(ctx.taskCallbacks.count, 0u);
  EXPECT_EQ(ctx.taskCallbacks.entries, nullptr);
  EXPECT_EQ(ctx.taskCallbacks.capacity, 0u);
}

TEST_F(CallbackList, FinalReportWakesTheWaiterWithoutAnyEntry) {
  // A waiter is simulated by setting the awaited task directly. Only a final report for that exact
  // task sets awaitedEnded, even though no entry is registered.
  ctx.taskCallbacks.awaitedTask = 12;
  ctx.taskCallbacks.awaitedEnded = 0;
  Deliver(Report(12, 106, 2, 102, 10, 5));
  EXPECT_EQ(ctx.taskCallbacks.awaitedEnded.load(), 0u);
  Deliver(Report(11, 106, 2, 1, 10, 10));
  EXPECT_EQ(ctx.taskCallbacks.awaitedEnded.load(), 0u);
  // Status 3 is final (state 4 in the table below), so this report ends the wait. The running
  // report for task 12 and the final report for task 11 did not.
  Deliver(Report(12, 106, 2, 3, 10, 6));
  EXPECT_EQ(ctx.taskCallbacks.awaitedEnded.load(), 1u);
}

struct StateCase {
  u32 jobStatus;
  u32 total;
  u32 done;
  u32 state;
  u32 progress;
};

class JobStatus : public ::testing::TestWithParam<StateCase> {};

// Each row runs one report straight through the translation, with no callback list involved.
TEST_P(JobStatus, StateAndProgress) {
  const StateCase& c = GetParam();
  FSAAPI_CONTEXT ctx;
  FSA_TASK_INFO info;
  AifJobProgressReport r = Report(3, 106, 1, c.jobStatus, c.total, c.done);
  CB_JobPRToTaskInfo(&ctx, nullptr, &r, &info);
  EXPECT_EQ(info.state, c.state);
  EXPECT_EQ(info.progress, c.progress);
  EXPECT_EQ(info.reportWord1, 0x11u);
  EXPECT_EQ(info.reportWord2, 0x22u);
}

// Status 102 maps to state 0, 101 to 1, 2 and 1 to 2, 4 to 3, 3 to 4, and any other status to 5.
// Progress is done × 1000 / total: 50/200 gives 250 and 199/200 gives 995. State 2 always shows
// 1000. In the last row, 0xFFFFFFFE × 1000 overflows 32 bits, and the exact quotient 999.99…
// truncates to 999.
INSTANTIATE_TEST_SUITE_P(Table, JobStatus,
                         ::testing::Values(StateCase{102, 200, 50, 0, 250},
                                           StateCase{101, 200, 50, 1, 250},
                                           StateCase{2, 200, 50, 2, 1000},
                                           StateCase{1, 0, 0, 2, 1000},
                                           StateCase{4, 200, 199, 3, 995},
                                           StateCase{3, 200, 100, 4, 500},
                                           StateCase{77, 200, 100, 5, 500},
                                           // no amount of work: no division, progress 0
                                           StateCase{102, 0, 7, 0, 0},
                                           // large counts are computed in 64 bits
                                           StateCase{102, 0xFFFFFFFF, 0xFFFFFFFE, 0, 999}));

struct TypeCase {
  u32 jobType;
  u32 function;
  bool device;
  bool container;
};

class JobType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(JobType, FunctionAndTarget) {
  const TypeCase& c = GetParam();
  FSAAPI_CONTEXT ctx;
  ctx.generalInfo.serialNumber = 0x77;
  // Target: bus 1, LUN 2, ID 5 as a device; container 0x125 otherwise.
  AifJobDesc job{42, c.jobType, (1u << 7) | (2u << 4) | 5u, 0};
  FSA_TASK_DESCRIPTOR d;
  CB_JobDescToTaskDesc(&ctx, &job, &d);
  EXPECT_EQ(d.taskId, 42u);
  EXPECT_EQ(d.function, c.function);
  if (c.device) {
    EXPECT_EQ(d.device.kind, 0u);
    EXPECT_EQ(d.device.scsi.bus, 1u);
    EXPECT_EQ(d.device.scsi.lun, 2u);
    EXPECT_EQ(d.device.scsi.target, 5u);
    EXPECT_EQ(d.device.scsi.adapterSerialNumber, 0x77u);
  } else {
    EXPECT_EQ(d.device.kind, FSA_STORAGE_DEVICE_NONE);
  }
  if (c.container) {
    EXPECT_EQ(d.container.number, job.target);
    EXPECT_EQ(d.container.adapterSerialNumber, 0x77u);
  } else {
    EXPECT_EQ(d.container.number, FSA_CONTAINER_NONE);
  }
}

// Job types 2–5 name a device, 101, 106, 110, 111, 300 and 303 name a container, and the remaining
// types name neither. 400 maps to function 19; 104, 109 and the unknown 9999 all fall to function
// 20, which 111 shares while still naming its container.
INSTANTIATE_TEST_SUITE_P(Table, JobType,
                         ::testing::Values(TypeCase{2, 0, true, false}, TypeCase{3, 1, true, false},
                                           TypeCase{4, 2, true, false}, TypeCase{5, 12, true, false},
                                           TypeCase{101, 3, false, true},
                                           TypeCase{106, 8, false, true},
                                           TypeCase{110, 17, false, true},
                                           TypeCase{111, 20, false, true},
                                           TypeCase{300, 15, false, true},
                                           TypeCase{303, 21, false, true},
                                           TypeCase{400, 19, false, false},
                                           TypeCase{104, 20, false, false},
                                           TypeCase{109, 20, false, false},
                                           TypeCase{9999, 20, false, false}));

}  // namespace
