// Adapter events against the controller emulator: pause and resume events
// switch status 129 on and off, notifications reach the general callback
// with their effects, polling, a callback that throws does not end the event
// thread, closing an adapter whose event thread is blocked never hangs, and
// a broadcast reaches a second process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_async.h"
#include "api/fa_context.h"
#include "support/thread_sanitizer.h"

namespace {

class EventTest : public ::testing::Test {
 protected:
  EventTest() : emu(OneAdapterConfig(0)) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }
  // Raises a notification (AIF command 1) with its words.
  void Notify(std::vector<std::string> words) {
    std::vector<std::string> verb = {"raise-event", "0", "1"};
    verb.insert(verb.end(), words.begin(), words.end());
    emu.Control(verb);
  }

  ApiEmulator emu;
  void* handle = nullptr;
};

TEST_F(EventTest, PauseAndResumeEventsSwitchStatus129) {
  EventRecorder rec;
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, FSA_EVENT_PAUSED | FSA_EVENT_RESUMED,
                                       EventRecorder::Callback, &rec),
            1u);
  u32 count = 0;
  for (int round = 1; round <= 2; ++round) {
    Notify({"9"});
    ASSERT_TRUE(rec.WaitFor(FSA_EVENT_PAUSED, round));
    EXPECT_EQ(FsaGetTaskList(handle, nullptr, nullptr, nullptr, &count, 0), 129u);
    EXPECT_EQ(FsaSendAifEvent(handle, 0x10000, nullptr), 129u);
    u8 record[sizeof(FSA_POLLED_EVENT)];
    EXPECT_NE(FsaPollForEvent(handle, sizeof(record), record), 129u);  // polling is exempt
    Notify({"10"});
    ASSERT_TRUE(rec.WaitFor(FSA_EVENT_RESUMED, round));
    EXPECT_EQ(FsaGetTaskList(handle, nullptr, nullptr, nullptr, &count, 0), 1u);
  }
  EXPECT_EQ(rec.Last(FSA_EVENT_PAUSED).event, FSA_EVENT_PAUSED);
  EXPECT_EQ(rec.handle, handle);
}

TEST_F(EventTest, NotificationsReachTheCallbackWithTheirEffects) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  EventRecorder rec;
  rec.decline = FSA_EVENT_CONTAINER_ALERT;
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, 0xFFFFFFFF, EventRecorder::Callback, &rec), 1u);
  // The callback hears its own registration at once, without details.
  ASSERT_EQ(rec.Count(FSA_EVENT_CALLBACK_REGISTERED), 1u);
  EXPECT_FALSE(rec.Heard()[0].hasDetails);

  const u32 generation = FsaContainerCacheGeneration(ctx);
  Notify({"7", "3", "5"});   // container event 2: the cache stays
  Notify({"7", "3", "9"});   // unknown container event: dropped
  Notify({"7", "3", "7"});   // container event 4: the cache is invalidated
  Notify({"18"});            // host devices changed: marks the end
  ASSERT_TRUE(rec.WaitFor(FSA_EVENT_HOST_DEVICES));
  std::vector<u32> codes;
  for (const HeardEvent& e : rec.Heard())
    if (e.event == FSA_EVENT_CONTAINER_EVENT) codes.push_back(e.details.w[3]);
  EXPECT_EQ(codes, (std::vector<u32>{2, 4}));
  EXPECT_EQ(FsaContainerCacheGeneration(ctx), generation + 1);
  EXPECT_EQ(rec.Last(FSA_EVENT_CONTAINER_EVENT).details.w[0], 3u);

  // A callback that declines an event bit hears no more of it; others go on.
  Notify({"11", "2"});
  Notify({"11", "3"});
  Notify({"14", "0", "1", "0"});
  ASSERT_TRUE(rec.WaitFor(FSA_EVENT_BATTERY));
  EXPECT_EQ(rec.Count(FSA_EVENT_CONTAINER_ALERT), 1u);
  HeardEvent battery = rec.Last(FSA_EVENT_BATTERY);
  EXPECT_EQ(battery.details.w[0], 0u);
  EXPECT_EQ(battery.details.w[1], 2u);
  EXPECT_EQ(battery.details.w[2], 2u);

  // The close tells the callback last.
  ASSERT_EQ(FsaCloseAdapter(handle), 1u);
  handle = nullptr;
  EXPECT_EQ(rec.Count(FSA_EVENT_ADAPTER_CLOSED), 1u);
}

TEST_F(EventTest, ThrowingCallbackDoesNotEndTheEventThread) {
  EventRecorder rec;
  rec.throwOnce = FSA_EVENT_HOST_DEVICES;
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, FSA_EVENT_HOST_DEVICES, EventRecorder::Callback, &rec),
            1u);
  Notify({"18"});
  Notify({"18"});
  EXPECT_TRUE(rec.WaitFor(FSA_EVENT_HOST_DEVICES, 2));
}

TEST_F(EventTest, PollForEvent) {
  u8 record[sizeof(FSA_POLLED_EVENT) + 8];
  EXPECT_EQ(FsaPollForEvent(handle, 320, record), 5u);
  EXPECT_EQ(FsaPollForEvent(handle, sizeof(record), record), 336u);  // opens its slot
  Notify({"14", "0", "1", "0"});
  ASSERT_EQ(FsaPollForEvent(handle, sizeof(record), record), 1u);
  FSA_POLLED_EVENT got;
  std::memcpy(&got, record, sizeof(got));
  EXPECT_EQ(got.event, FSA_EVENT_BATTERY);
  EXPECT_EQ(got.details.w[1], 2u);
  // An API event that a client sent to all (this one too).
  FSA_EVENT_DETAILS details{};
  details.w[0] = 0xC0FFEE;
  details.w[15] = 0xBAD;  // beyond the 60 bytes a broadcast carries
  ASSERT_EQ(FsaSendAifEvent(handle, FSA_EVENT_CACHE_SIZES, &details), 1u);
  ASSERT_EQ(FsaPollForEvent(handle, sizeof(record), record), 1u);
  std::memcpy(&got, record, sizeof(got));
  EXPECT_EQ(got.event, FSA_EVENT_CACHE_SIZES);
  EXPECT_EQ(got.details.w[0], 0xC0FFEEu);
  EXPECT_EQ(got.details.w[15], 0u);
  // A job-progress FIB becomes the task's event.
  emu.Control({"raise-event", "0", "2", "5", "107", "3", "0", "102", "200", "50", "0", "0"});
  ASSERT_EQ(FsaPollForEvent(handle, sizeof(record), record), 1u);
  std::memcpy(&got, record, sizeof(got));
  EXPECT_EQ(got.event, FSA_EVENT_TASK_PROGRESS);
  FSA_TASK_INFO info;
  std::memcpy(&info, &got.details, sizeof(info));
  EXPECT_EQ(info.task.taskId, 5u);
  EXPECT_EQ(info.progress, 250u);
  EXPECT_EQ(FsaPollForEvent(handle, sizeof(record), record), 336u);
}

TEST_F(EventTest, CloseWithTheEventThreadBlockedNeverHangs) {
  ASSERT_EQ(FsaCloseAdapter(handle), 1u);
  handle = nullptr;
  for (int i = 0; i < 25; ++i) {
    void* h = nullptr;
    EventRecorder rec;  // outlives the close, which ends every callback
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &h), 1u) << "round " << i;
    if (i % 5 == 0) {
      // Now and then an event is on its way while the close runs.
      ASSERT_EQ(FsaRegisterGeneralCallback(h, FSA_EVENT_HOST_DEVICES, EventRecorder::Callback, &rec),
                1u);
      Notify({"18"});
      EXPECT_TRUE(rec.WaitFor(FSA_EVENT_HOST_DEVICES));
      Notify({"18"});
    }
    ASSERT_EQ(FsaCloseAdapter(h), 1u) << "round " << i;
  }
  emu.ExpectNothingLeft();
}

// The second process opens the adapter, waits for the broadcast event and
// reports through a pipe what it heard.
TEST_F(EventTest, BroadcastReachesASecondProcess) {
  SKIP_UNDER_THREAD_SANITIZER(kTsanNoThreadsAfterFork);
  int ready[2], result[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(result), 0);
  // The child starts from a copy of this process: close the adapter first so
  // that it inherits no running event thread.
  ASSERT_EQ(FsaCloseAdapter(handle), 1u);
  handle = nullptr;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(result[0]);
    void* h = nullptr;
    EventRecorder rec;
    u32 heard[2] = {0, 0};
    char go = 1;
    if (OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &h) == 1 &&
        FsaRegisterGeneralCallback(h, FSA_EVENT_CACHE_SIZES, EventRecorder::Callback, &rec) == 1 &&
        write(ready[1], &go, 1) == 1 && rec.WaitFor(FSA_EVENT_CACHE_SIZES)) {
      heard[0] = rec.Last(FSA_EVENT_CACHE_SIZES).event;
      heard[1] = rec.Last(FSA_EVENT_CACHE_SIZES).details.w[1];
    }
    ssize_t n = write(result[1], heard, sizeof(heard));
    if (h != nullptr) FsaCloseAdapter(h);
    _exit(n == sizeof(heard) ? 0 : 1);
  }
  close(ready[1]);
  close(result[1]);
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  FSA_EVENT_DETAILS details{};
  details.w[1] = 0x5EED;
  ASSERT_EQ(FsaSendAifEvent(handle, FSA_EVENT_CACHE_SIZES, &details), 1u);
  u32 heard[2] = {0, 0};
  EXPECT_EQ(read(result[0], heard, sizeof(heard)), static_cast<ssize_t>(sizeof(heard)));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(heard[0], FSA_EVENT_CACHE_SIZES);
  EXPECT_EQ(heard[1], 0x5EEDu);
  close(ready[0]);
  close(result[0]);
}

}  // namespace
