// The drive blinker against the emulator: a worker per blinking drive reads
// random blocks of the drive's slice, a new time replaces the old one without
// a second worker, 0 stops it, n seconds give n + 1 rounds, a drive the
// adapter cannot describe is refused, a drive that cannot be read ends its
// worker at once, and closing the adapter stops and joins every worker
// (nothing is left: no thread of this process, no descriptor of the
// emulator), or, for a worker stuck in a controller call, leaves it behind
// with what it reads through until its call returns. The stop before the
// program's exit ends the workers and the event thread alike and leaves the
// adapter open. Blinking runs in real time (three reads a second), so the
// tests wait, bounded, for what the workers do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "api/device_emulator.h"
#include "api/devices/fa_blink.h"
#include "api/devices/fa_scsi.h"
#include "port/faux_threads.h"
#include "port/fsa_fib.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

constexpr u32 kReadData = 90;  // the container command a blink reads with

std::string BlinkConfig() {
  json disks = json::array({
      {{"bus", 0}, {"target", 0}, {"size", "1GiB"}},
      {{"bus", 0}, {"target", 1}, {"size", "1GiB"}},
      {{"bus", 0}, {"target", 2}, {"size", "1GiB"}, {"state", "failed"}},
      {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"state", "pulled"}},
  });
  return OneAdapterConfig(0, {{"disks", disks}});
}

class BlinkTest : public DeviceTest {
 protected:
  BlinkTest() : DeviceTest(BlinkConfig()) {}

  // The adapter is opened in a mode without an event thread, so that the
  // process's threads are the blink workers and the test's own.
  void Open() { DeviceTest::Open(FSA_ACC_LL_READ_WRITE); }

  FSA_STATUS Blink(u8 target, u32 seconds) {
    FSA_STORAGE_DEVICE d = Device(0, target);
    FSA_STORAGE_DEVICE_ARGS args{};
    args.blinkSeconds = seconds;
    return FsaStorageDevice(handle, &d, FSA_SD_BLINK, &args);
  }
  bool Blinking(u8 target) {
    FSA_STORAGE_DEVICE d = Device(0, target);
    return ctx->blinkManager->IsDriveBlinking(&d) != 0;
  }
  int Workers() { return ctx->blinkManager->WorkerCount(); }
  // The blocks read from a slice so far.
  std::vector<u32> Reads(u32 slice) {
    std::vector<u32> blocks;
    for (const json& f : Fibs(500))
      if (Word(f, 0) == 2 && Word(f, 1) == kReadData && Word(f, 2) == slice) blocks.push_back(Word(f, 3));
    return blocks;
  }
};

TEST_F(BlinkTest, BlinksUntilToldToStop) {
  Open();
  const int base = ThreadCount();
  ASSERT_EQ(Blink(0, FSA_BLINK_UNTIL_STOPPED), 1u);
  EXPECT_TRUE(Blinking(0));
  EXPECT_FALSE(Blinking(1));
  EXPECT_EQ(Workers(), 1);
  EXPECT_EQ(ThreadCount(), base + 1);
  // The description of the drive says so too.
  FSA_STORAGE_DEVICE d = Device(0, 0);
  FSA_STORAGE_DEVICE_INFO info;
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  EXPECT_EQ(info.blinking, 1u);

  // The worker reads single blocks of the drive's slice, within the drive.
  ASSERT_TRUE(WaitUntil([&] { return Reads(0).size() >= 4; }));
  for (u32 block : Reads(0)) EXPECT_LT(block, (1u << 30) / 512);
  EXPECT_TRUE(Reads(1).empty());

  // A new time for a blinking drive starts no second worker.
  ASSERT_EQ(Blink(0, 30), 1u);
  EXPECT_EQ(Workers(), 1);
  EXPECT_EQ(ThreadCount(), base + 1);

  // 0 stops it after its round; for a drive that does not blink it does nothing.
  ASSERT_EQ(Blink(1, 0), 1u);
  EXPECT_FALSE(Blinking(1));
  ASSERT_EQ(Blink(0, 0), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !Blinking(0); }));
  EXPECT_EQ(Workers(), 0);
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  EXPECT_EQ(info.blinking, 0u);
}

TEST_F(BlinkTest, SecondsGiveOneRoundMore) {
  Open();
  ASSERT_EQ(Blink(1, 1), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !Blinking(1); }));
  // The description of the drive reads its failover block (2) first, then
  // the worker makes two rounds of three reads.
  const std::vector<u32> reads = Reads(1);
  ASSERT_EQ(reads.size(), 7u);
  EXPECT_EQ(reads[0], 2u);
  EXPECT_EQ(Workers(), 0);
}

TEST_F(BlinkTest, DrivesThatCannotBlink) {
  Open();
  // No drive at the address, or a pulled one: refused, nothing listed.
  EXPECT_EQ(Blink(9, 5), 12u);
  EXPECT_EQ(Blink(3, 5), 72u);
  EXPECT_FALSE(Blinking(9));
  EXPECT_FALSE(Blinking(3));
  EXPECT_EQ(Workers(), 0);
  // A failed drive answers, but its capacity cannot be read: the worker
  // ends at once and the drive no longer blinks.
  ASSERT_EQ(Blink(2, FSA_BLINK_UNTIL_STOPPED), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !Blinking(2); }));
  EXPECT_EQ(Workers(), 0);
  EXPECT_TRUE(Reads(2).empty());
}

TEST_F(BlinkTest, CloseStopsAndJoinsEveryWorker) {
  const int before = ThreadCount();
  Open();
  ASSERT_EQ(Blink(0, FSA_BLINK_UNTIL_STOPPED), 1u);
  ASSERT_EQ(Blink(1, FSA_BLINK_UNTIL_STOPPED), 1u);
  EXPECT_EQ(Workers(), 2);
  EXPECT_EQ(ThreadCount(), before + 2);
  ASSERT_TRUE(WaitUntil([&] { return !Reads(0).empty() && !Reads(1).empty(); }));
  Close();
  // The workers ended before the context went: none is left, nothing is open.
  EXPECT_EQ(ThreadCount(), before);
  emu.ExpectNothingLeft();
}

// Before the program ends through exit, the library's threads stop: the
// event thread and every blink worker end, and the adapter stays open.
TEST_F(BlinkTest, StopForExitEndsEveryThreadAndLeavesTheAdapterOpen) {
  const int before = ThreadCount();
  DeviceTest::Open(FSA_ACC_READ_WRITE);
  ASSERT_EQ(Blink(0, FSA_BLINK_UNTIL_STOPPED), 1u);
  ASSERT_EQ(Blink(1, FSA_BLINK_UNTIL_STOPPED), 1u);
  EXPECT_EQ(ThreadCount(), before + 3) << "the event thread and two workers";
  EXPECT_EQ(FsaStopThreadsForExit(), 1u);
  EXPECT_EQ(ThreadCount(), before);
  EXPECT_EQ(Workers(), 0);
  // The adapter still answers, through the same session.
  FSA_STORAGE_DEVICE d = Device(0, 1);
  FSA_STORAGE_DEVICE_INFO info;
  EXPECT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  const auto counter = [&](const char* name) { return json::parse(emu.Control({"counters"}))[name].get<int>(); };
  EXPECT_EQ(counter("descriptors"), 1);
  EXPECT_TRUE(WaitUntil([&] { return counter("receivers") == 0; })) << "the event thread's receiver is closed";
}

// Only the blinker's stop passes its limit at once.
bool BlinkStopLimitPasses(unsigned limitMs) { return limitMs == FSA_BLINK_STOP_WAIT_MS; }

// A worker stuck in a controller call does not hold the close up: the close
// waits its limit (passed at once here), leaves the worker behind, and the
// adapter's context and descriptor go once the worker's call has returned.
TEST_F(BlinkTest, CloseLeavesAStuckWorkerBehind) {
  const int before = ThreadCount();
  Open();
  ASSERT_EQ(Blink(0, FSA_BLINK_UNTIL_STOPPED), 1u);
  ASSERT_TRUE(WaitUntil([&] { return !Reads(0).empty(); }));
  // The worker's next read is held until the test lets it go.
  emu.Control({"delay", "0", "SENDFIB", "600000", "1", std::to_string(ContainerCommand)});
  ASSERT_TRUE(WaitUntil([&] { return emu.Process().Counter("delayedReplies") > 0; }));
  FAUX_WAIT_LIMIT_HOOK previous = faux_SetWaitLimitHook(BlinkStopLimitPasses);
  Close();
  faux_SetWaitLimitHook(previous);
  EXPECT_EQ(ThreadCount(), before + 1) << "the stuck worker is left behind";
  emu.Control({"clear-injections"});
  ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == before; }));
  emu.ExpectNothingLeft();
}

}  // namespace
