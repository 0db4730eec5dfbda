// The built qrtcli's disk initialisation and zeroing against a real
// controller emulator, where a scenario file cannot say it all: a zero
// waited for and stepped on the emulator's clock to its final report, one
// that fails on the controller, and the model after each change (and after
// each refusal, which must change nothing).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "e2e/live_program.h"
#include "e2e/scenario_match.h"
#include "e2e/task_wait.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

// Slices of the scenarios' controller: (1,2,0) is initialised and carries
// no container, (1,3,0) is blank; (0,0,0) carries containers 0 and 2.
constexpr size_t kFreeDisk = 6;
constexpr size_t kBlankDisk = 7;
constexpr size_t kContainerDisk = 0;
// The job type of a zero.
constexpr u32 kZeroJob = 2;

class DiskMaintenanceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = std::make_unique<EmulatorProcess>(
        ReadFile(SourceDir() + "/tests/e2e/emulator_scenarios/disk_maintenance/emulator.json"));
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    emu_->UseForThisProcess();
  }
  EmulatorProcess& Emu() { return *emu_; }
  json Model(const std::string& part) { return json::parse(Emu().Query({"dump", "0", part})); }
  json Disk(size_t slice) { return Model("disks")[slice]; }
  // Runs the program with the cluster commands offered on `input` (which
  // ends with exit) and answers what it wrote.
  std::string Run(const std::string& input) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s", "clusterforall"}, input, {{"CTLEMU_DIR", Emu().Dir()}});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    return StripBanner(r.out);
  }

 private:
  std::unique_ptr<EmulatorProcess> emu_;
};

TEST_F(DiskMaintenanceE2E, ZeroWaitedForToItsFinalReport) {
  ASSERT_EQ(Disk(kFreeDisk)["initialised"], true);
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out");
  cli.Send("open qvd0\ndisk zero /always /wait (1,2,0)\n");
  const u32 task = WaitUntilWaitingForTask(cli, Emu(), {kZeroJob});
  ASSERT_NE(task, 0u) << cli.Output();
  // 4 GiB at 256 MiB a second of the controller's clock.
  Emu().Query({"step-clock", "20000"});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("disk list (1,2,0)\ndisk show space (1,2,0)\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();

  const std::string out = StripBanner(cli.Output());
  char done[80];
  std::snprintf(done, sizeof done, "Stat:OK!, Task:%4u, Func:SCZ Ctr:  , State:DNE 100.0%%\n", task);
  EXPECT_TRUE(Contains(out, done)) << out;
  const scenario::Result match = scenario::Compare(
      "VRENCMD> \n"
      "Executing: open \"qvd0\" \n"
      "\n"
      "QVD0> \n"
      "Executing: disk zero /always=TRUE /wait=TRUE (BUS=1,ID=2,LUN=0) \n"
      "\n"
      "QVD0> \n"
      "Executing: disk list (BUS=1,ID=2,LUN=0) \n"
      "\n"
      "C:ID:L  Device Type     Blocks    Bytes/Block Usage            Shared Rate\n"
      "------  --------------  --------- ----------- ---------------- ------ ----\n"
      "1:02:0   Disk            8388608   512         Not Initialized  NO     160 \n"
      "\n"
      "QVD0> \n"
      "Executing: disk show space (BUS=1,ID=2,LUN=0) \n"
      "\n"
      "Scsi C:ID:L Usage      Size         \n"
      "----------- ---------- -------------\n"
      "\n"
      "QVD0> \n"
      "Executing: exit \n",
      WithoutProgressLines(out));
  EXPECT_TRUE(match.same) << match.diff;

  // The drive lost its controller records, and the task is over.
  const json disk = Disk(kFreeDisk);
  EXPECT_EQ(disk["initialised"], false);
  EXPECT_EQ(disk["mbrRecordCount"], 0);
  EXPECT_TRUE(disk["records"].empty());
  EXPECT_TRUE(Model("jobs")["jobs"].empty());
  EXPECT_EQ(Model("jobs")["finished"], json::array({task}));
}

TEST_F(DiskMaintenanceE2E, ZeroThatFailsOnTheControllerPrintsItsLine) {
  TempDir dir;
  LiveProgram cli({"-s", "clusterforall"}, dir / "cli.out");
  cli.Send("open qvd0\ndisk zero /wait (1,3,0)\n");
  const u32 task = WaitUntilWaitingForTask(cli, Emu(), {kZeroJob});
  ASSERT_NE(task, 0u) << cli.Output();
  Emu().Query({"job-fail", "0", std::to_string(task)});
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  const std::string out = WithoutProgressLines(StripBanner(cli.Output()));
  EXPECT_TRUE(Contains(out, "Executing: disk zero /wait=TRUE (BUS=1,ID=3,LUN=0) \n"
                            "\nThe disk clear operation failed to complete successfully\n"))
      << out;
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
}

TEST_F(DiskMaintenanceE2E, InitialiseWritesTheControllersTableOnABlankDisk) {
  ASSERT_EQ(Disk(kBlankDisk)["initialised"], false);
  const std::string out = Run("open qvd0\ndisk initialize (1,3,0)\nexit\n");
  EXPECT_FALSE(Contains(out, "Command Error")) << out;
  EXPECT_EQ(Disk(kBlankDisk)["initialised"], true);
  EXPECT_TRUE(Disk(kBlankDisk)["records"].empty());
  // Initialising it again over its table is asked for by the switch.
  const std::string again = Run("open qvd0\ndisk initialize /always (1,3,0)\nexit\n");
  EXPECT_TRUE(Contains(again, "Executing: disk initialize /always=TRUE (BUS=1,ID=3,LUN=0) \n\nQVD0> ")) << again;
  EXPECT_EQ(Disk(kBlankDisk)["initialised"], true);
}

// Every refused initialisation or zero leaves the drives and the tasks as
// they were, and no wait follows a zero that did not start.
TEST_F(DiskMaintenanceE2E, RefusalsChangeNothing) {
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"disk initialize (1,2,0)", "The disk has already been initialized"},
      {"disk initialize /always=false (1,2,0)", "The disk has already been initialized"},
      {"disk zero (1,2,0)", "The disk has already been initialized"},
      {"disk zero /wait (1,2,0)", "The disk has already been initialized"},
      {"disk zero /always /wait (0,9,0)", "The specified device was not found."},
      {"disk initialize (0,6,0)", "The specified device was not found."},
  };
  const json disks = Model("disks");
  for (const Case& c : cases) {
    const std::string out = Run(std::string("open qvd0\n") + c.command + "\nexit\n");
    EXPECT_TRUE(Contains(out, std::string("Command Error: <") + c.error)) << c.command << "\n" << out;
    EXPECT_EQ(Model("disks"), disks) << c.command;
    EXPECT_TRUE(Model("jobs")["jobs"].empty()) << c.command;
  }
  EXPECT_EQ(Disk(kContainerDisk)["records"].size(), 2u);
}

}  // namespace
