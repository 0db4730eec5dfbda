// The controller model in a running emulator: events the clock raises after
// a restart, control verbs that change the model through its checked path,
// the invariant check failing the test that broke the model, and a damaged
// saved state refused at start.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "port/faux_driver.h"
#include "port/fsa_aif.h"
#include "port/fsa_ct.h"
#include "port/fsa_ioctl.h"
#include "support/emulator_fixture.h"
#include "support/fib_requests.h"
#include "support/run_program.h"

namespace {

using nlohmann::json;

const char* kRaid5Config = R"({"adapters":[{"index":0,"disks":[{"count":3,"size":"1GiB"}],
  "containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}],
  "jobs":[{"type":106,"target":2,"total":100,"rate":10}]}]})";

TEST(ControllerProcess, TheClockRaisesJobEventsAfterARestartWithNoRequestBetween) {
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  emu.UseForThisProcess();
  emu.Stop();
  ASSERT_TRUE(emu.Start()) << emu.Log();  // the saved state this time
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  ASSERT_GE(fd, 0);
  u32 channel = 0;
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_OPEN_GET_ADAPTER_FIB, &channel));
  ASSERT_TRUE(emu.Control({"step-clock", "2000"}));
  _FIB aif;
  FSA_GET_NEXT_AIF_REQUEST rq{channel, 0, reinterpret_cast<u64>(&aif)};
  ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_GET_NEXT_ADAPTER_FIB, &rq));
  u32 command;
  std::memcpy(&command, reinterpret_cast<u8*>(&aif) + AIF_COMMAND_OFFSET, 4);
  EXPECT_EQ(command, static_cast<u32>(AifCmdJobProgress));
  AifJobProgressReport report;
  std::memcpy(&report, reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET, sizeof(report));
  EXPECT_EQ(report.desc.target, 2u);
  EXPECT_EQ(report.done, 20u);
  faux_DriverClose(fd);
}

TEST(ControllerProcess, AFailedDiskDegradesItsContainerAndAnInsertBringsItBack) {
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  std::string reply;
  ASSERT_TRUE(emu.Control({"disk", "0", "1", "fail"}, &reply)) << reply;
  json ctr = json::parse(emu.Query({"dump", "0", "containerRecords"}))["list"][0];
  EXPECT_EQ(ctr["deadMask"], 2);
  json disks = json::parse(emu.Query({"dump", "0", "disks"}));
  EXPECT_EQ(disks[1]["state"], "failed");
  EXPECT_EQ(disks[0]["records"][0]["deadMask"], 2);
  EXPECT_FALSE(emu.Control({"disk", "0", "1", "fail"}, &reply));  // failed already
  EXPECT_FALSE(emu.Control({"disk", "0", "9", "pull"}, &reply));
  ASSERT_TRUE(emu.Control({"disk", "0", "1", "insert"}, &reply)) << reply;
  EXPECT_EQ(json::parse(emu.Query({"dump", "0", "disks"}))[1]["state"], "ready");
  // The job on the RAID-5 and the model stay sound throughout (the fixture checks).
  EXPECT_EQ(emu.Counter("invariantFailures"), 0);
}

TEST(ControllerProcess, ForcedReplyCodesAndTheOldFirmwareProfile) {
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  emu.UseForThisProcess();
  ASSERT_TRUE(emu.Control({"force-reply", "0", "ct", "73", "117"}));
  ASSERT_TRUE(emu.Control({"old-firmware", "0", "on"}));
  ASSERT_TRUE(emu.Control({"battery", "0", "reconditioning"}));
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  ASSERT_GE(fd, 0);
  struct Case {
    u32 ct;
    u32 vm;  // VM status
    u32 r0;  // result word 0 when carried out
  } cases[] = {
      {73, 0, 117},                 // forced once,
      {73, 0, CT_PARAMETERS_OK},    // then answered again
      {CT_GET_CONTAINER_INFO, 1, 0},  // unknown to old firmware
      {CT_CREATE_CONTAINER, 1, 0},
  };
  for (const Case& c : cases) {
    _FIB fib = ContainerConfigRequest(c.ct, 0);
    ASSERT_EQ(0, faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
    const CT_PAYLOAD* p = reinterpret_cast<const CT_PAYLOAD*>(fib.data);
    EXPECT_EQ(p->vmCommand, c.vm) << "command " << c.ct;
    if (c.vm == 0) {
      EXPECT_EQ(p->param[0], c.r0) << "command " << c.ct;
    }
  }
  faux_DriverClose(fd);
  EXPECT_EQ(json::parse(emu.Query({"dump", "0", "nvram"}))["battery"], "reconditioning");
  EXPECT_TRUE(json::parse(emu.Query({"dump", "0", "settings"}))["oldFirmware"].get<bool>());
  EXPECT_FALSE(emu.Control({"force-reply", "0", "ioctl", "1", "2"}));
  EXPECT_FALSE(emu.Control({"battery", "0", "charged"}));
}

TEST(ControllerProcess, ABrokenInvariantFailsTheTestThatBrokeIt) {
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  std::string reply;
  EXPECT_FALSE(emu.Control({"break", "0", "uid"}, &reply));
  EXPECT_NE(reply.find("invariant broken"), std::string::npos) << reply;
  EXPECT_NE(reply.find("UID 0"), std::string::npos) << reply;
  EXPECT_GE(emu.Counter("invariantFailures"), 1);
  EXPECT_NONFATAL_FAILURE(emu.Stop(), "invariant");
}

// However the test ends its emulator: killed as after a crash, or found dead
// (its own report in the log is then what tells).
TEST(ControllerProcess, ABrokenInvariantFailsTheTestWhenTheEmulatorIsKilledOrDead) {
  {
    EmulatorProcess emu(kRaid5Config);
    ASSERT_TRUE(emu.Start()) << emu.Log();
    EXPECT_FALSE(emu.Control({"break", "0", "size"}));
    EXPECT_NONFATAL_FAILURE(emu.Kill(), "invariant");
  }
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  EXPECT_FALSE(emu.Control({"break", "0", "member"}));
  kill(emu.Pid(), SIGKILL);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(emu.Pid()), &info, WEXITED | WNOWAIT), 0);  // dead, not reaped
  EXPECT_NONFATAL_FAILURE(emu.Stop(), "invariant");
}

TEST(ControllerProcess, ADamagedSavedStateIsRefusedNamingTheField) {
  EmulatorProcess emu(kRaid5Config);
  ASSERT_TRUE(emu.Start()) << emu.Log();
  emu.Stop();
  const std::string path = emu.Dir() + "/state.json";
  json state;
  std::ifstream(path) >> state;
  state["adapters"][0]["disks"][1]["sectors"] = -2048;
  std::ofstream(path) << state.dump();
  ProgramResult r = RunProgram(CtlemuPath(), {"--dir", emu.Dir()}, "", {}, 30);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("adapters[0].disks[1].sectors"), std::string::npos) << r.err;
  // --reset starts again from the configuration.
  ASSERT_TRUE(emu.Start({"--reset"})) << emu.Log();
}

}  // namespace
