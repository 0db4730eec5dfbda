// The event receive channel against a real emulator: slots, polls and
// blocking waits, events to every receiver, and a close that always wakes
// its waiter.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "port/faux_aif.h"
#include "port/faux_hwcomm.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"
#include "port/fsa_aif.h"
#include "support/emulator_fixture.h"
#include "tests/port/hwcomm_support.h"

namespace {

// Installed as the sleep hook in SetUp; it ignores the length the port layer asks for and always
// sleeps 1 ms.
void ShortPause(unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Reads a 32-bit word at a byte offset into the event block; memcpy avoids relying on the offset
// being aligned for a u32 read.
u32 AifWord(const _FIB& fib, u32 offset) {
  u32 v;
  std::memcpy(&v, reinterpret_cast<const u8*>(&fib) + offset, 4);
  return v;
}

// Whether a thread waits in the slot; read under the channel's mutex, as
// the waiter writes it.
bool Waiting(FAUX_COMM_CONTEXT* channel, const FAUX_AIF_CONTEXT* s) {
  FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
  return s->waiting != 0;
}

// Each test starts its own emulator, binds this process to it and opens a read-only channel on
// qvd0; faux_OpenChannel answers 1 on success.
class AifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port layer's polling pauses, shortened so that loops run quickly.
    previousHook = faux_SetSleepHook(ShortPause);
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
    ASSERT_EQ(1, faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &ch));
  }
  void TearDown() override {
    // ch stays null when SetUp failed before the open, so no close is tried.
    if (ch) faux_CloseChannel(ch);
    faux_SetSleepHook(previousHook);
  }
  EmulatorProcess emu;
  FAUX_COMM_CONTEXT* ch = nullptr;
  FAUX_SLEEP_HOOK previousHook = nullptr;
};

// Slots are the channel's aif entries, handed out in order; the emulator's "receivers" counter
// follows the driver-side receivers, so it reads 3 after three opens and 0 after all closes.
TEST_F(AifTest, ThreeSlotsPerChannelAndAFreedSlotIsTakenAgain) {
  void* a = faux_OpenAIFReceiveChannel(ch, 0);
  void* b = faux_OpenAIFReceiveChannel(ch, 0);
  void* c = faux_OpenAIFReceiveChannel(ch, 0);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(&ch->aif[0], a);
  EXPECT_EQ(&ch->aif[2], c);
  EXPECT_EQ(nullptr, faux_OpenAIFReceiveChannel(ch, 0));
  EXPECT_EQ(3, emu.Counter("receivers"));
  faux_CloseAIFReceiveChannel(ch, b);
  // The freed middle slot is taken again ahead of any later entry.
  EXPECT_EQ(b, faux_OpenAIFReceiveChannel(ch, 0));
  for (void* s : {a, b, c}) faux_CloseAIFReceiveChannel(ch, s);
  EXPECT_EQ(0, emu.Counter("receivers"));
}

TEST_F(AifTest, WaitOnASlotThatIsNotOpenOrIsClosing) {
  _FIB fib;
  EXPECT_EQ(FAUX_AIF_NOT_OPEN, faux_GetAIF(ch, nullptr, 0, &fib));
  // aif[1] exists in the array but was never opened, so it is answered like a null slot.
  EXPECT_EQ(FAUX_AIF_NOT_OPEN, faux_GetAIF(ch, &ch->aif[1], 0, &fib));
  FAUX_COMM_CONTEXT other;
  void* slot = faux_OpenAIFReceiveChannel(ch, 0);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(FAUX_AIF_NOT_OPEN, faux_GetAIF(&other, slot, 0, &fib));  // not that channel's slot

  // Once a close has begun the wait answers 2 without asking the driver.
  emu.Control({"request-log", "clear"});
  // Setting closing by hand stands for a close in progress; it is reset before the real close so
  // that the close runs its normal path.
  static_cast<FAUX_AIF_CONTEXT*>(slot)->closing = 1;
  EXPECT_EQ(FAUX_AIF_CLOSING, faux_GetAIF(ch, slot, 1, &fib));
  // An empty request log shows the wait answered without sending anything to the emulator.
  EXPECT_EQ("", emu.Query({"request-log"}));
  static_cast<FAUX_AIF_CONTEXT*>(slot)->closing = 0;
  faux_CloseAIFReceiveChannel(ch, slot);
  EXPECT_EQ(FAUX_AIF_NOT_OPEN, faux_GetAIF(ch, slot, 0, &fib));
}

TEST_F(AifTest, PollFindsNothingThenTheRaisedEvent) {
  void* slot = faux_OpenAIFReceiveChannel(ch, 0);
  _FIB fib;
  // A wait argument of 0 polls: with nothing raised it answers NOTHING_QUEUED instead of blocking.
  EXPECT_EQ(FAUX_AIF_NOTHING_QUEUED, faux_GetAIF(ch, slot, 0, &fib));
  ASSERT_TRUE(emu.Control({"raise-event", "0", "1", "9"}));
  ASSERT_EQ(FAUX_AIF_RECEIVED, faux_GetAIF(ch, slot, 0, &fib));
  EXPECT_EQ(1u, AifWord(fib, AIF_COMMAND_OFFSET));
  EXPECT_EQ(9u, AifWord(fib, AIF_DATA_OFFSET));
  // Each event is handed to a slot once, so a second poll finds the queue empty again.
  EXPECT_EQ(FAUX_AIF_NOTHING_QUEUED, faux_GetAIF(ch, slot, 0, &fib));
  faux_CloseAIFReceiveChannel(ch, slot);
}

// Every receiver of the adapter gets every event: two slots of this channel,
// a slot of a second descriptor, and a receiver in another process.
TEST_F(AifTest, EveryEventReachesEveryReceiverInEveryProcess) {
  // The child writes 'y' only after its slot is open, so the parent raises the event only once
  // that receiver exists; exit codes 2, 3 and 4 tell which step failed.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  if (child == 0) {
    FAUX_COMM_CONTEXT* c = nullptr;
    if (faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &c) != 1) _exit(2);
    void* s = faux_OpenAIFReceiveChannel(c, 0);
    char b = s ? 'y' : 'n';
    if (write(ready[1], &b, 1) != 1 || !s) _exit(3);
    _FIB fib;
    int r = faux_GetAIF(c, s, 1, &fib);
    _exit(r == FAUX_AIF_RECEIVED && AifWord(fib, AIF_DATA_OFFSET) == 4 ? 0 : 4);
  }
  char b = 0;
  ASSERT_EQ(1, read(ready[0], &b, 1));
  ASSERT_EQ('y', b);

  FAUX_COMM_CONTEXT* second = nullptr;
  ASSERT_EQ(1, faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &second));
  void* s1 = faux_OpenAIFReceiveChannel(ch, 0);
  void* s2 = faux_OpenAIFReceiveChannel(ch, 0);
  void* s3 = faux_OpenAIFReceiveChannel(second, 0);
  // The event carries data words 4 and 17, which every receiver below reads back.
  EXPECT_EQ("4\n", emu.Query({"raise-event", "0", "1", "4", "17"}));
  _FIB fib;
  for (auto [c, s] : {std::pair{ch, s1}, std::pair{ch, s2}, std::pair{second, s3}}) {
    ASSERT_EQ(FAUX_AIF_RECEIVED, faux_GetAIF(c, s, 1, &fib));
    EXPECT_EQ(4u, AifWord(fib, AIF_DATA_OFFSET));
    EXPECT_EQ(17u, AifWord(fib, AIF_DATA_OFFSET + 4));
    faux_CloseAIFReceiveChannel(c, s);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The child's blocking wait ends only with the same event, so a clean exit 0 shows it reached
  // the other process too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  faux_CloseChannel(second);
}

// A signal that is not a close's does not end the wait.
TEST_F(AifTest, StraySignalsDoNotEndABlockingWait) {
  void* slot = faux_OpenAIFReceiveChannel(ch, 0);  // installs the port layer's SIGHUP handler
  std::atomic<int> result{-1};
  _FIB fib;
  std::thread waiter([&] { result = faux_GetAIF(ch, slot, 1, &fib); });
  while (!Waiting(ch, &ch->aif[0])) std::this_thread::yield();
  // Twenty SIGHUPs 2 ms apart; result still -1 afterwards shows the wait went on.
  for (int i = 0; i < 20; ++i) {
    pthread_kill(waiter.native_handle(), SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(-1, result.load());
  ASSERT_TRUE(emu.Control({"raise-event", "0", "1", "10"}));
  waiter.join();
  EXPECT_EQ(FAUX_AIF_RECEIVED, result.load());
  EXPECT_EQ(10u, AifWord(fib, AIF_DATA_OFFSET));
  faux_CloseAIFReceiveChannel(ch, slot);
}

// The close wakes a waiter blocked in the driver and returns only after it
// left; looped, with closes that race the waiter's start, it never hangs.
TEST_F(AifTest, CloseWakesTheWaiterEveryTime) {
  // Rounds with i % 4 == 3 poll, the rest block; even rounds close only once the waiter is waiting
  // or has returned, odd rounds close at once and race the waiter's start.
  for (int i = 0; i < 300; ++i) {
    void* slot = faux_OpenAIFReceiveChannel(ch, 0);
    ASSERT_NE(nullptr, slot);
    auto* s = static_cast<FAUX_AIF_CONTEXT*>(slot);
    std::atomic<int> result{-1};
    std::thread waiter([&] {
      _FIB fib;
      result = faux_GetAIF(ch, slot, i % 4 == 3 ? 0 : 1, &fib);
    });
    const bool waitForIt = i % 2 == 0;
    if (waitForIt)
      while (!Waiting(ch, s) && result == -1) std::this_thread::yield();
    faux_CloseAIFReceiveChannel(ch, slot);
    waiter.join();
    // Only a waiter known to be blocking must see CLOSING, e.g. round 2; in round 1 it may find
    // the slot already free, and in round 3 its poll may find nothing.
    if (waitForIt && i % 4 != 3) {
      ASSERT_EQ(FAUX_AIF_CLOSING, result.load()) << "round " << i;
    } else {
      ASSERT_TRUE(result == FAUX_AIF_CLOSING || result == FAUX_AIF_NOT_OPEN ||
                  result == FAUX_AIF_NOTHING_QUEUED)
          << "round " << i << ": " << result;
    }
  }
  EXPECT_EQ(0, emu.Counter("receivers"));
}

TEST_F(AifTest, FailedOpenLeavesTheSlotFree) {
  // The injected EIO makes that ioctl fail on adapter 0; StatusOf yields the status the open
  // raised.
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "OPEN_GET_ADAPTER_FIB", "EIO"}));
  EXPECT_EQ(479u, StatusOf([&] { faux_OpenAIFReceiveChannel(ch, 0); }));
  EXPECT_NE(std::string::npos, StatusText(479).find("OPEN_GET_ADAPTER_FIB")) << StatusText(479);
  void* slot = faux_OpenAIFReceiveChannel(ch, 0);
  // The failed open left aif[0] free, so the next open gets it.
  EXPECT_EQ(&ch->aif[0], slot);
  faux_CloseAIFReceiveChannel(ch, slot);
}

TEST_F(AifTest, FailedCloseThrows479AndFreesTheSlotAllTheSame) {
  void* slot = faux_OpenAIFReceiveChannel(ch, 0);
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "CLOSE_GET_ADAPTER_FIB", "EIO"}));
  EXPECT_EQ(479u, StatusOf([&] { faux_CloseAIFReceiveChannel(ch, slot); }));
  EXPECT_NE(std::string::npos, StatusText(479).find("CLOSE_GET_ADAPTER_FIB")) << StatusText(479);
  // The slot is released even though the driver refused the close.
  EXPECT_EQ(0u, ch->aif[0].inUse);
  EXPECT_EQ(slot, faux_OpenAIFReceiveChannel(ch, 0));
  faux_CloseAIFReceiveChannel(ch, slot);
}

TEST_F(AifTest, SimulatedAdapterHasNoEventChannel) {
  // A second argument of 1 is answered with status 66 before any receiver is made, as the counter
  // shows.
  EXPECT_EQ(66u, StatusOf([&] { faux_OpenAIFReceiveChannel(ch, 1); }));
  EXPECT_EQ(0, emu.Counter("receivers"));
}

}  // namespace
