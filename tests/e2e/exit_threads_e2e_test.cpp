// The program's end through exit while threads of the library run: the end
// of the command-line commands while a drive blinks, the end of input while
// the event thread faces a controller that has gone, and the exit command
// after its close left a blink worker stuck in a controller call. A library
// preloaded into the program holds the end of its exit for a second after
// its static objects are gone, so a thread still running then reads what
// they freed in front of the sanitizers, on every run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "e2e/live_program.h"
#include "port/fsa_fib.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

// The environment that holds the program's exit; `mark` (when given) is the
// file the hold creates as it begins.
std::map<std::string, std::string> HeldExit(const std::string& mark = "") {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // A sanitizer runtime of its own (g++) would refuse a library loaded before it.
  std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
  std::map<std::string, std::string> env{{"LD_PRELOAD", QRT_EXIT_HOLD_LIBRARY},
                                         {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
  if (!mark.empty()) env["QRT_EXIT_HOLD_MARK"] = mark;
  return env;
}

// What a sanitizer writes when it reports; none may show.
void ExpectNoReport(const std::string& output) {
  EXPECT_FALSE(Contains(output, "Sanitizer")) << output;
  EXPECT_FALSE(Contains(output, "runtime error")) << output;
}

class ExitThreadsE2E : public ::testing::Test {
 protected:
  // The tests stop or kill their emulator: each has one of its own.
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>();
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  EmulatorProcess& Emu() { return *emu_; }

  std::unique_ptr<EmulatorProcess> emu_;
};

// A worker reads three blocks a second, through the driver layer's session
// of the adapter, until its two seconds are over; the program ends before.
TEST_F(ExitThreadsE2E, EndOfCommandLineStopsTheBlinkWorkers) {
  ProgramResult r = RunProgram(QrtcliPath(), {"open qvd0 : disk blink (0,0,0) 2"}, "", HeldExit());
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "Command Error")) << r.out;
  ExpectNoReport(r.out + r.err);
}

// With the controller gone, the event thread's requests fail and it tries
// again every 50 ms for as long as it runs.
TEST_F(ExitThreadsE2E, EndOfInputStopsTheEventThreadWhenTheControllerIsGone) {
  TempDir dir;
  LiveProgram program({"-s"}, dir / "out", HeldExit());
  program.Send("open qvd0\n");
  ASSERT_TRUE(program.WaitForOutput("QVD0> ")) << program.Output();
  Emu().Stop();
  EXPECT_EQ(program.Finish(), 1) << program.Output();
  ExpectNoReport(program.Output());
}

// The close of the exit command waits its limit (5 s) for a worker whose
// read the controller holds, and leaves it behind with the adapter's
// context, which the worker closes when its read returns: here while the
// exit is held, once the controller has gone.
TEST_F(ExitThreadsE2E, ExitCommandLeavesAStuckBlinkWorkerNothingFreed) {
  TempDir dir;
  const std::string mark = dir / "held";
  LiveProgram program({"-s"}, dir / "out", HeldExit(mark));
  program.Send("open qvd0\ndisk blink (0,0,0) 600\n");
  ASSERT_TRUE(program.WaitForOutput("QVD0> ", 2)) << program.Output();
  // Only the worker sends FIBs now: the program waits for input. Its next
  // read is held until the controller goes.
  ASSERT_TRUE(Emu().Control({"request-log", "clear"}));
  ASSERT_TRUE(WaitUntil([&] { return Contains(Emu().Query({"request-log"}), "\"fib\""); }));
  ASSERT_TRUE(Emu().Control({"delay", "0", "SENDFIB", "600000", "1", std::to_string(ContainerCommand)}));
  ASSERT_TRUE(WaitUntil([&] { return Emu().Counter("delayedReplies") > 0; })) << Emu().Query({"counters"});
  program.Send("exit\n");
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mark); })) << program.Output();
  // The held read fails at once: the worker goes on while the exit is held.
  Emu().Kill();
  EXPECT_EQ(program.Finish(), 0) << program.Output();
  ExpectNoReport(program.Output());
}

}  // namespace
