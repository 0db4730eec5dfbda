// Tasks against the controller emulator: progress callbacks hear every
// report and the final one, task lists and details, waits that end with
// their task (with and without an event thread, also when the task ended
// first), suspend, resume and stop, host jobs, and registrations that fail
// or are taken away while the adapter refuses other calls. The emulator's
// clock is stepped; nothing sleeps to wait for a task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_context.h"
#include "port/fsa_fib.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"
#include "support/wait_until.h"

namespace {

// Counts the one-second pauses between reads of a task's state; every other
// pause is slept for real, so the event thread's polls keep their pace.
std::atomic<int> g_taskStatePauses{0};
void CountTaskStatePauses(unsigned ms) {
  if (ms == 1000)
    ++g_taskStatePauses;
  else
    faos_Sleep(ms);
}

using nlohmann::json;

// The adapter runs three jobs: a RAID-5 rebuild of container 2 (function 8),
// a RAID-5 scrub of container 3 (function 9) and a verify of the disk at
// bus 1, ID 5 (function 1).
std::string JobsConfig() {
  json jobs = json::array({
      {{"id", 7}, {"type", 106}, {"target", 2}, {"total", 200}, {"rate", 50}},
      {{"id", 8}, {"type", 107}, {"target", 3}, {"total", 100}, {"rate", 25}},
      {{"id", 9}, {"type", 3}, {"target", (1 << 7) | 5}, {"total", 100}, {"rate", 10}},
  });
  // The disks and RAID-5s the jobs run on.
  json disks = json::array({{{"bus", 0}, {"count", 3}}, {{"bus", 1}, {"target", 5}}});
  json containers = json::array({{{"kind", "raid5"}, {"number", 2}, {"disks", {0, 1, 2}}},
                                 {{"kind", "raid5"}, {"number", 3}, {"disks", {0, 1, 2}}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}, {"jobs", jobs}});
}

class TaskTest : public ::testing::Test {
 protected:
  TaskTest() : emu(JobsConfig()) {}
  void SetUp() override { ASSERT_TRUE(emu.Ready()) << emu.StartLog(); }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }
  void Open(FSA_ACCESS mode) { ASSERT_EQ(OpenAdapter("qvd0", mode, &handle), 1u); }
  void Step(int times, int ms = 1000) {
    for (int i = 0; i < times; ++i) emu.Control({"step-clock", std::to_string(ms)});
  }

  // Waits (bounded) until the emulator has been sent AIF request `code` with
  // `argument`.
  bool WaitForRequest(u32 code, u32 argument) {
    return WaitUntil([&] {
      for (const json& e : emu.RequestLog()) {
        if (!e.contains("fib") || e["fib"]["Command"] != 700) continue;
        const json& w = e["fib"]["words"];
        if (w.size() >= 2 && w[0] == code && w[1] == argument) return true;
      }
      return false;
    });
  }

  ApiEmulator emu;
  // Registered with the adapter's event thread: they outlive the adapter,
  // which TearDown closes, so no report reaches a recorder that is gone.
  ProgressRecorder all, scrub, refused;
  void* handle = nullptr;
};

bool HasFinal(const std::vector<HeardReport>& heard, u32 task) {
  for (const HeardReport& h : heard)
    if (h.info.task.taskId == task && h.info.state != FSA_TASK_STATE_RUNNING &&
        h.info.state != FSA_TASK_STATE_SUSPENDED)
      return true;
  return false;
}

TEST_F(TaskTest, ProgressCallbacksHearEveryReportAndTheFinalOne) {
  Open(FSA_ACC_READ_WRITE);
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &all), 1u);
  // Registration tells the current state of every task at once.
  EXPECT_EQ(all.Heard().size(), 3u);
  ASSERT_EQ(FsaGetTaskProgress(handle, 8, 0, ProgressRecorder::Callback, &scrub), 1u);
  Step(4);
  ASSERT_TRUE(scrub.WaitUntil([](const auto& h) { return HasFinal(h, 8); }));
  ASSERT_TRUE(all.WaitUntil([](const auto& h) {
    bool verified = false;
    for (const HeardReport& x : h) verified |= x.info.task.taskId == 9 && x.info.progress == 400;
    return HasFinal(h, 7) && HasFinal(h, 8) && verified;
  }));

  std::vector<u32> progress;
  for (const HeardReport& h : scrub.Of(8)) progress.push_back(h.info.progress);
  EXPECT_EQ(progress, (std::vector<u32>{0, 250, 500, 750, 1000}));
  std::vector<HeardReport> s = scrub.Of(8);
  EXPECT_EQ(s.back().code, 99u);
  EXPECT_EQ(s.back().info.state, FSA_TASK_STATE_DONE);
  EXPECT_EQ(s.back().info.task.function, FSA_TASK_RAID5_SCRUB);
  EXPECT_EQ(s.back().info.task.container.number, 3u);
  EXPECT_EQ(scrub.Of(7).size(), 0u);

  // The all-tasks entry heard job 7 at both registrations (old entries hear
  // the current state again), then at every step, the final one with code 1.
  std::vector<u32> seven;
  for (const HeardReport& h : all.Of(7)) {
    EXPECT_EQ(h.code, 1u);
    seven.push_back(h.info.progress);
  }
  EXPECT_EQ(seven, (std::vector<u32>{0, 0, 250, 500, 750, 1000}));
  std::vector<HeardReport> r = all.Of(7);
  EXPECT_EQ(r.back().info.state, FSA_TASK_STATE_DONE);
  EXPECT_EQ(all.Of(9).back().info.progress, 400u);
  EXPECT_EQ(all.Of(9).back().info.task.function, FSA_TASK_SCSI_VERIFY);

  // A null callback removes the entries.
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, nullptr, nullptr), 1u);
  size_t before = all.Heard().size();
  Step(1);
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(handle, 9, &info), 1u);
  EXPECT_EQ(info.progress, 500u);
  EXPECT_EQ(all.Heard().size(), before);
}

// A registration whose first reports cannot be read fails and leaves
// nothing behind: its caller, told so, may let its data go, and no later
// report of the task reaches it.
TEST_F(TaskTest, ARegistrationThatFailsLeavesNothingRegistered) {
  Open(FSA_ACC_READ_WRITE);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", std::to_string(AifRequest)});
  EXPECT_NE(FsaGetTaskProgress(handle, 8, 0, ProgressRecorder::Callback, &refused), 1u);
  EXPECT_EQ(ctx->taskCallbacks.count, 0u);
  // The task runs on to its end, heard by a registration that worked.
  ASSERT_EQ(FsaGetTaskProgress(handle, 8, 0, ProgressRecorder::Callback, &scrub), 1u);
  Step(4);
  ASSERT_TRUE(scrub.WaitUntil([](const auto& h) { return HasFinal(h, 8); }));
  EXPECT_TRUE(refused.Heard().empty());
}

// Taking a registration away is not refused by a paused adapter or by a
// partner that came online; a new registration still is.
TEST_F(TaskTest, RemovalIsNeverRefused) {
  Open(FSA_ACC_READ_WRITE);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(FsaGetTaskProgress(handle, 8, 0, ProgressRecorder::Callback, &scrub), 1u);
  ASSERT_EQ(FsaGetTaskProgress(handle, 9, 0, ProgressRecorder::Callback, &all), 1u);
  ASSERT_EQ(ctx->taskCallbacks.count, 2u);

  ctx->paused.store(1);
  EXPECT_EQ(FsaGetTaskProgress(handle, 7, 0, ProgressRecorder::Callback, &refused), FSA_STS_ADAPTER_PAUSED);
  EXPECT_EQ(FsaGetTaskProgress(handle, 8, 0, nullptr, nullptr), 1u);
  ctx->paused.store(0);
  EXPECT_EQ(ctx->taskCallbacks.count, 1u);

  const u32 clustered = ctx->clusterCount;
  ctx->clusterCount = 2;
  ctx->peerOnline.store(1);
  EXPECT_EQ(FsaGetTaskProgress(handle, 7, 0, ProgressRecorder::Callback, &refused), FSA_STS_PEER_CAME_ONLINE);
  EXPECT_EQ(FsaGetTaskProgress(handle, 9, 0, nullptr, nullptr), 1u);
  ctx->peerOnline.store(0);
  ctx->clusterCount = clustered;
  EXPECT_EQ(ctx->taskCallbacks.count, 0u);
  EXPECT_TRUE(refused.Heard().empty());
}

TEST_F(TaskTest, ListsAndDetails) {
  Open(FSA_ACC_READ_WRITE);
  FSA_TASK_DESCRIPTOR list[4];
  u32 count = 0;
  EXPECT_EQ(FsaGetTaskList(handle, nullptr, nullptr, list, &count, 36), 5u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(list[0].taskId, 7u);
  EXPECT_EQ(list[0].function, FSA_TASK_RAID5_REBUILD);
  EXPECT_EQ(list[0].device.kind, FSA_STORAGE_DEVICE_NONE);
  EXPECT_EQ(list[0].container.number, 2u);
  count = 0;
  EXPECT_EQ(FsaGetTaskList(handle, nullptr, nullptr, nullptr, &count, 0), 1u);
  EXPECT_EQ(count, 3u);

  FSA_STORAGE_DEVICE disk{};
  disk.scsi.bus = 1;
  disk.scsi.target = 5;
  ASSERT_EQ(FsaGetTaskList(handle, &disk, nullptr, list, &count, sizeof(list)), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, 9u);
  EXPECT_EQ(list[0].device.kind, 0u);
  EXPECT_EQ(list[0].device.scsi.bus, 1u);
  EXPECT_EQ(list[0].device.scsi.target, 5u);
  EXPECT_EQ(list[0].container.number, FSA_CONTAINER_NONE);
  EXPECT_EQ(list[0].adapterSerialNumber, list[0].device.scsi.adapterSerialNumber);

  tag_FSA_CONTAINER three{3, 0, 0};
  ASSERT_EQ(FsaGetTaskList(handle, nullptr, &three, list, &count, sizeof(list)), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, 8u);
  EXPECT_EQ(FsaGetTaskList(handle, &disk, &three, list, &count, sizeof(list)), 7u);

  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(handle, 8, &info), 1u);
  EXPECT_EQ(info.state, FSA_TASK_STATE_RUNNING);
  EXPECT_EQ(info.task.function, FSA_TASK_RAID5_SCRUB);
  EXPECT_EQ(FsaGetTaskDetails(handle, 99, &info), 100u);
  EXPECT_EQ(FsaWaitForTaskComplete(handle, 8, &three, nullptr), 7u);
  EXPECT_EQ(FsaWaitForTaskComplete(handle, 0, nullptr, nullptr), 7u);
  EXPECT_EQ(FsaWaitForTaskComplete(handle, 0, &three, &disk), 7u);
}

TEST_F(TaskTest, WaitEndsWithItsTaskAndGivesTheApiMutexUp) {
  Open(FSA_ACC_READ_WRITE);
  std::atomic<FSA_STATUS> waited{0};
  std::thread waiter([&] { waited = FsaWaitForTaskComplete(handle, 8, nullptr, nullptr); });
  // Other calls go on while the waiter waits.
  FSA_TASK_INFO info;
  EXPECT_EQ(FsaGetTaskDetails(handle, 7, &info), 1u);
  Step(4);
  waiter.join();
  EXPECT_EQ(waited.load(), 1u);
  EXPECT_EQ(FsaGetTaskDetails(handle, 8, &info), 111u);
  // A task that ended before the wait began ends the wait at once.
  EXPECT_EQ(FsaWaitForTaskComplete(handle, 8, nullptr, nullptr), 1u);
  EXPECT_EQ(FsaWaitForTaskComplete(handle, 99, nullptr, nullptr), 100u);

  // Without a task id: every task of the container.
  tag_FSA_CONTAINER two{2, 0, 0};
  std::thread byContainer([&] { waited = FsaWaitForTaskComplete(handle, 0, &two, nullptr); });
  Step(4);
  byContainer.join();
  EXPECT_EQ(waited.load(), 1u);
  u32 count = 7;
  EXPECT_EQ(FsaGetTaskList(handle, nullptr, &two, nullptr, &count, 0), 1u);
  EXPECT_EQ(count, 0u);
}

// A callback that takes its time over a task's final report.
struct SlowFinal {
  static void Callback(FSA_STATUS, const FSA_TASK_INFO* info, void* data) {
    if (info->state == FSA_TASK_STATE_RUNNING || info->state == FSA_TASK_STATE_SUSPENDED) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    static_cast<SlowFinal*>(data)->heard = true;
  }
  std::atomic<bool> heard{false};
};

// A wait woken by its task's final report ends once that report's
// callbacks have run, so that what they print comes before whatever the
// waiter prints next.
TEST_F(TaskTest, AWaitEndsAfterTheFinalReportsCallbacks) {
  Open(FSA_ACC_READ_WRITE);
  static SlowFinal slow;  // registered with the event thread: it outlives the adapter
  slow.heard = false;
  ASSERT_EQ(FsaGetTaskProgress(handle, 8, 0, SlowFinal::Callback, &slow), 1u);
  emu.Control({"request-log", "clear"});
  std::atomic<FSA_STATUS> waited{0};
  std::atomic<bool> heardFirst{false};
  std::thread waiter([&] {
    waited = FsaWaitForTaskComplete(handle, 8, nullptr, nullptr);
    heardFirst = slow.heard.load();
  });
  EXPECT_TRUE(WaitForRequest(103, 8));  // the waiter found the task running
  Step(4);
  waiter.join();
  EXPECT_EQ(waited.load(), 1u);
  EXPECT_TRUE(heardFirst.load());
}

TEST_F(TaskTest, WaitWithoutEventThreadEndsByAskingTheAdapter) {
  Open(FSA_ACC_LL_READ_ONLY);  // this mode has no event thread
  std::atomic<FSA_STATUS> waited{0};
  std::thread waiter([&] { waited = FsaWaitForTaskComplete(handle, 9, nullptr, nullptr); });
  // Once the waiter has asked for the task (still running), the task ends.
  ASSERT_TRUE(WaitForRequest(103, 9));
  Step(1, 10000);
  waiter.join();
  EXPECT_EQ(waited.load(), 1u);
}

TEST_F(TaskTest, SuspendResumeAndStop) {
  Open(FSA_QRT_CLUSTER_MANAGER);
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &all), 1u);
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaTask(handle, 7, FSA_TASK_SUSPEND), 1u);
  ASSERT_EQ(FsaGetTaskDetails(handle, 7, &info), 1u);
  EXPECT_EQ(info.state, FSA_TASK_STATE_SUSPENDED);
  EXPECT_EQ(FsaTask(handle, 7, FSA_TASK_SUSPEND), 112u);
  Step(2);  // a suspended task does not move
  ASSERT_EQ(FsaGetTaskDetails(handle, 7, &info), 1u);
  EXPECT_EQ(info.progress, 0u);
  ASSERT_EQ(FsaTask(handle, 7, FSA_TASK_RESUME), 1u);
  EXPECT_EQ(FsaTask(handle, 7, FSA_TASK_RESUME), 113u);
  EXPECT_EQ(FsaTask(handle, 7, static_cast<FSA_TASK_OPERATION>(3)), 92u);
  {
    // A controller that changes the state before it answers is not waited for.
    g_taskStatePauses = 0;
    FAUX_SLEEP_HOOK previous = faux_SetSleepHook(CountTaskStatePauses);
    const FSA_STATUS suspended = FsaTask(handle, 7, FSA_TASK_SUSPEND);
    const FSA_STATUS resumed = FsaTask(handle, 7, FSA_TASK_RESUME);
    faux_SetSleepHook(previous);
    EXPECT_EQ(suspended, 1u);
    EXPECT_EQ(resumed, 1u);
    EXPECT_EQ(g_taskStatePauses.load(), 0);
  }
  EXPECT_EQ(FsaTask(handle, 9, FSA_TASK_SUSPEND), 155u);  // a disk's task
  EXPECT_EQ(FsaTask(handle, 7, FSA_TASK_STOP), 176u);     // a RAID-5 rebuild
  ASSERT_EQ(FsaTask(handle, 8, FSA_TASK_STOP), 1u);
  ASSERT_TRUE(all.WaitUntil([](const auto& h) { return HasFinal(h, 8); }));
  EXPECT_EQ(all.Of(8).back().info.state, FSA_TASK_STATE_STOPPED);
  EXPECT_EQ(FsaTask(handle, 8, FSA_TASK_STOP), 111u);
  // Each suspend and resume showed as a report.
  std::vector<u32> states;
  for (const HeardReport& h : all.Of(7)) states.push_back(h.info.state);
  EXPECT_EQ(states, (std::vector<u32>{0, 1, 0, 1, 0}));
}

TEST_F(TaskTest, TaskCallsNeedTheirAccessMode) {
  Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaTask(handle, 7, FSA_TASK_SUSPEND), 122u);
  EXPECT_EQ(FsaTaskEx(handle, 0, 7, FSA_TASK_SUSPEND), 122u);
  EXPECT_EQ(FtaStartJob(handle, 300, 2), 0u);  // the raw send is refused (124)
  EXPECT_EQ(FtaFinishJob(handle, 1, 3), 4u);
}

TEST_F(TaskTest, HostJobs) {
  Open(FSA_QRT_CLUSTER_MANAGER);
  u32 id = FtaStartJob(handle, 300, 2);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(FtaUpdateJob(handle, id, 500), 1u);
  FSA_TASK_INFO info;
  ASSERT_EQ(FsaGetTaskDetails(handle, id, &info), 1u);
  EXPECT_EQ(info.task.function, FSA_TASK_NTFS_FORMAT);
  EXPECT_EQ(info.progress, 500u);
  EXPECT_EQ(FsaTask(handle, id, FSA_TASK_SUSPEND), 367u);
  // Stopping a host job finishes it on the host's behalf.
  EXPECT_EQ(FsaTask(handle, id, FSA_TASK_STOP), 1u);
  EXPECT_EQ(FsaGetTaskDetails(handle, id, &info), 111u);
  EXPECT_EQ(FtaUpdateJob(handle, id, 600), 5u);
  EXPECT_EQ(FtaFinishJob(handle, 4242, 1), 3u);
  u32 second = FtaStartJob(handle, 301, 2);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(FtaFinishJob(handle, second, 1), 1u);
}

}  // namespace
