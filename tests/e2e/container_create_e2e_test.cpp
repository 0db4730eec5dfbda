// The built qrtcli's create commands that wait for the task they start,
// against a real controller emulator whose clock the test steps: a RAID-5
// waited for to the end of its scrub, and a mirror waited for to the end of
// its copy, with the model read after each.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/plain_output.h"
#include "e2e/task_wait.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

// Job types the emulator lists for a mirror create's copy and a RAID-5's scrub. The tests find the
// task a command started by matching its type.
constexpr u32 kMirrorCreateJob = 103;
constexpr u32 kRaid5ScrubJob = 107;

class CreateWaitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>(
        ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/container_create/emulator.json"));
    // The emulator must be running before UseForThisProcess, and both must precede any LiveProgram
    // made in a test body.
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  EmulatorProcess& Emu() { return *emu_; }
  json Model(const std::string& part) { return ModelPart(Emu(), part); }
  json Record(u32 number) { return ContainerRecord(Emu(), number); }

 private:
  std::unique_ptr<EmulatorProcess> emu_;
};

TEST_F(CreateWaitE2E, Raid5WaitsForItsScrubThenReportsTheContainer) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer create raid5 /wait ((1,0,0),1G) (1,1,0) (1,2,0)\n");
  // The clock is stepped only after the program is seen waiting for the scrub, so the wait itself
  // is exercised. Until then, the creation must not be reported.
  const u32 task = WaitUntilWaitingForTask(cli, Emu(), {kRaid5ScrubJob});
  ASSERT_NE(task, 0u) << cli.Output();
  EXPECT_FALSE(Contains(cli.Output(), "Container 0 created")) << "reported only after the wait";
  // 600000 ms of emulator clock is enough to finish the task, which only advances when stepped.
  Emu().Query({"step-clock", "600000"});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = WithoutProgressLines(StripBanner(cli.Output()));
  EXPECT_TRUE(Contains(out, "Container 0 created at /dev/rdsk/c0b0t0d0")) << out;
  EXPECT_FALSE(Contains(out, "failed to complete")) << out;
  EXPECT_EQ(Record(0)["kind"], 4u);
  EXPECT_TRUE(Model("jobs")["jobs"].empty());
}

TEST_F(CreateWaitE2E, MirrorWaitsForItsCopyToANormalMirror) {
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\ncontainer create volume ((0,0,0),64M)\ncontainer create mirror /wait 0 (1,0,0)\n");
  u32 task = 0;
  // Polls the job list until a mirror-create job appears. The record is then checked while that
  // copy is still unfinished, because the clock has not yet been stepped.
  WaitUntil([&] {
    const json jobs = Model("jobs");
    for (const json& j : jobs["jobs"])
      if (j["type"] == kMirrorCreateJob) task = j["id"].get<u32>();
    return task != 0;
  });
  ASSERT_NE(task, 0u) << cli.Output();
  EXPECT_EQ(Record(0)["kind"], 2u) << "a mirror from the answer on";
  Emu().Query({"step-clock", "600000"});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("container list\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = WithoutProgressLines(StripBanner(cli.Output()));
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  // Passes only if, after the copy ends, the listing shows container 0 as a 64 MB mirror.
  EXPECT_TRUE(Contains(out, " 0    Mirror 64.0MB")) << out;
  // An empty job list shows that no task remains after the wait.
  EXPECT_TRUE(Model("jobs")["jobs"].empty());
}

}  // namespace
