// The built qrtcli's `container reconfigure /wait` against a real controller
// emulator: the program waits for the reconfiguration it started, the clock
// is stepped past the job's end, and the container is then listed in its new
// layout under its own number, the hidden containers gone.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/task_wait.h"
#include "port/fsa_container.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

constexpr u32 kReconfigureJob = 108;

// 0 volume "grow" (disk 0), 1 stripe "flat" (disks 1, 2), 2 RAID-5 "move".
std::string Config() {
  return ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/reconfigure/emulator.json");
}

TEST(ReconfigureE2E, WaitedForToItsEndAndListedInTheNewLayout) {
  EmulatorProcess emu(Config());
  ASSERT_TRUE(emu.Start()) << emu.Log();
  emu.UseForThisProcess();
  const u32 uid = ContainerRecord(emu, 0)["uid"].get<u32>();
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer reconfigure /stripe /wait 0 (0,3,0)\ncontainer list 0\n");
  const u32 task = WaitUntilWaitingForTask(cli, emu, {kReconfigureJob});
  ASSERT_NE(task, 0u) << cli.Output();
  EXPECT_EQ(ContainerRecord(emu, 0)["kind"], CT_KIND_RECONFIGURING);
  emu.Query({"step-clock", "5000"});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 3)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();

  const std::string out = WithoutProgressLines(StripBanner(cli.Output()));
  EXPECT_TRUE(Contains(out, " 0    Stripe")) << out;
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  const json record = ContainerRecord(emu, 0);
  EXPECT_EQ(record["kind"], CT_KIND_STRIPE);
  EXPECT_EQ(record["uid"], uid);
  EXPECT_EQ(record["members"].size(), 2u);
  EXPECT_EQ(ModelPart(emu, "containerRecords")["list"].size(), 3u) << "the hidden containers are gone";
}

}  // namespace
