// The built qrtcli's controller, disk and task commands against a real
// controller emulator, where a scenario file cannot say it all: the model
// after each change (a channel reset, the rescan's pause and release, SMART
// settings, stopped and resumed tasks), a disk verify waited for and stepped
// on the emulator's clock to its final report, and refusals that come only
// after the adapter is open.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/task_wait.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

// The controller of the scenarios (two channels of four disks, an
// enclosure processor), with a task of its own: a suspended scrub of a
// mirror (task 5).
std::string Config() {
  json config = json::parse(ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/controller_disk/emulator.json"));
  json& a = config["adapters"][0];
  a["containers"] = json::array({{{"kind", "mirror"}, {"number", 1}, {"disks", {4, 5}}, {"size", "64MiB"}}});
  a["jobs"] = json::array({{{"id", 5}, {"type", 105}, {"target", 1}, {"total", 1000}, {"status", 101}}});
  return config.dump();
}

class ControllerDiskE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>(Config());
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  EmulatorProcess& Emu() { return *emu_; }
  // Runs the program on `input` (which ends with exit) and answers what it wrote.
  std::string Run(const std::string& input) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, input, {{"CTLEMU_DIR", Emu().Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return StripBanner(r.out);
  }
  json Model(const std::string& part) { return json::parse(Emu().Query({"dump", "0", part})); }
  // Parameter words of the container-configuration requests of one command.
  std::vector<std::vector<u32>> CtRequests(u32 command) {
    std::vector<std::vector<u32>> out;
    std::istringstream log(Emu().Query({"request-log"}));
    std::string line;
    while (std::getline(log, line)) {
      if (line.empty() || line[0] != '{') continue;
      json e = json::parse(line);
      if (!e.contains("fib") || e["fib"]["Command"] != 500) continue;
      const json& w = e["fib"]["words"];
      auto word = [&w](size_t n) { return n < w.size() ? w[n].get<u32>() : 0u; };
      if (word(0) == 2 && word(1) == command) out.push_back({word(2), word(3), word(4)});
    }
    return out;
  }
  // Waits until the program waits for the verify it started (plain or with repair).
  u32 WaitUntilWaitingForVerify(LiveProgram& cli) { return WaitUntilWaitingForTask(cli, Emu(), {3, 4}); }

 private:
  std::unique_ptr<EmulatorProcess> emu_;
};

TEST_F(ControllerDiskE2E, ChannelResetAndRescanReachTheController) {
  Emu().Query({"request-log", "clear"});
  const std::string out = Run("open qvd0\ncontroller reset_scsi_channel 1\ncontroller rescan\nexit\n");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  json channels = Model("cluster")["channels"];
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]["resets"], 0);
  EXPECT_EQ(channels[1]["resets"], 1);
  // The rescan pauses for a second, then resumes (releasing its own pause).
  EXPECT_EQ(CtRequests(65), (std::vector<std::vector<u32>>{{1, 0, 0}}));
  EXPECT_EQ(CtRequests(66).size(), 1u);
  EXPECT_EQ(Model("pauseEndsMs"), 0);
}

TEST_F(ControllerDiskE2E, ARescanWhoseReleaseIsRefusedSaysSoAndLeavesTheProgramUsable) {
  Emu().Query({"force-reply", "0", "ct", "66", "12"});
  const std::string out = Run("open qvd0\ncontroller rescan\ndisk list (0,0,0)\nexit\n");
  EXPECT_TRUE(Contains(out, "Command Error: <The call to release the controller I/O pause failed.>\n")) << out;
  // The library holds no pause: the next command runs.
  EXPECT_TRUE(Contains(out, "0:00:0   Disk            8388608   512         Initialized      NO     160 \n")) << out;
  EXPECT_FALSE(Contains(out, "The controller is paused.")) << out;
}

TEST_F(ControllerDiskE2E, SmartSettingsLandOnTheDrive) {
  const std::string out = Run(
      "open qvd0\ndisk set smart /mrie=6 /interval_timer=5 /report_count=4 /enable_exceptions=false /perf (0,0,0)\n"
      "exit\n");
  EXPECT_TRUE(Contains(out, "SMART parameters on disk (0,00,0) were successfully set.\n")) << out;
  const json smart = Model("disks")[0]["smart"];
  EXPECT_EQ(smart["mrie"], 6);
  EXPECT_EQ(smart["interval"], 5000) << "seconds are sent as milliseconds";
  EXPECT_EQ(smart["reportCount"], 4);
  EXPECT_EQ(smart["dexcpt"], 1);
  EXPECT_EQ(smart["perf"], 1);
  EXPECT_EQ(Model("disks")[1]["smart"]["mrie"], 0) << "another drive is untouched";
}

TEST_F(ControllerDiskE2E, TasksStoppedAndResumedOnTheController) {
  ASSERT_EQ(Model("jobs")["jobs"][0]["status"], 101);
  std::string out = Run("open qvd0\ntask resume 5\nexit\n");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_EQ(Model("jobs")["jobs"][0]["status"], 102) << "running again";
  out = Run("open qvd0\ntask stop 5\nexit\n");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_TRUE(Model("jobs")["jobs"].empty());
  EXPECT_EQ(Model("jobs")["finished"], json::array({5}));
}

TEST_F(ControllerDiskE2E, VerifyWaitedForToItsFinalReport) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\ndisk verify /wait (0,0,0)\n");
  const u32 task = WaitUntilWaitingForVerify(cli);
  ASSERT_NE(task, 0u) << cli.Output();
  // 4 GiB at 256 MiB a second of the controller's clock.
  Emu().Query({"step-clock", "20000"});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = cli.Output();
  char done[80];
  std::snprintf(done, sizeof done, "Stat:OK!, Task:%4u, Func:SCV Ctr:  , State:DNE 100.0%%\n", task);
  EXPECT_TRUE(Contains(out, done)) << out;
  EXPECT_FALSE(Contains(out, "failed to complete")) << out;
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_TRUE(Model("jobs")["jobs"].size() == 1u) << "only the suspended scrub is left";
}

struct FailedVerifyCase {
  const char* name;
  const char* command;
  const char* line;  // the failure line of the task's kind
};

class FailedVerify : public ControllerDiskE2E, public ::testing::WithParamInterface<FailedVerifyCase> {};

TEST_P(FailedVerify, PrintsItsFailureLine) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send(std::string("open qvd0\n") + GetParam().command + "\n");
  const u32 task = WaitUntilWaitingForVerify(cli);
  ASSERT_NE(task, 0u) << cli.Output();
  Emu().Query({"job-fail", "0", std::to_string(task)});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = cli.Output();
  EXPECT_TRUE(Contains(out, GetParam().line)) << out;
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedVerify,
    ::testing::Values(FailedVerifyCase{"verify", "disk verify /wait (0,1,0)",
                                       "\nThe disk verify task failed to completed successfully\n"},
                      FailedVerifyCase{"withRepair", "disk verify /repair /wait (0,1,0)",
                                       "\nThe task failed to complete successfully\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerDiskE2E, ChannelsTheControllerCannotDescribe) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ")) << cli.Output();
  // The bus information fails once the adapter is open.
  Emu().Query({"force-reply", "0", "method", "9", "1"});
  cli.Send("controller show channels\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  EXPECT_TRUE(Contains(cli.Output(),
                       "\nCh#  Host ID  Targets  Type       Max Usage\n"
                       "---  -------  -------  ---------  ---------\n"
                       "Command Error: <The routine called with the specified parameters is not implemented yet.>\n"))
      << cli.Output();
}

}  // namespace
