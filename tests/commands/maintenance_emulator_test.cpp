// Maintenance commands against an emulator: a cache setting whose current
// settings could not be read changes nothing, the cache statistics cleared
// only after they were shown, a task list that could not be read is
// reported (never shown as an empty one), a break stops the controller for
// every later command until it restarts, a bus reset reaches the
// controller "/cluster_partner" names or none, and a disk task waited for
// that fails fails its command.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/async_support.h"
#include "api/fa_context.h"
#include "commands/open_cli_fixture.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_fib.h"
#include "support/task_requests.h"
#include "support/wait_until.h"

namespace {

using nlohmann::json;

class MaintenanceAgainstEmulator : public OpenCliTest {
 protected:
  MaintenanceAgainstEmulator()
      : OpenCliTest(json{{"adapters",
                          json::array({{{"index", 0},
                                        {"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}}})},
                                        {"containers", json::array({{{"kind", "volume"},
                                                                     {"number", 1},
                                                                     {"disks", {0}},
                                                                     {"size", "8MiB"}}})},
                                        {"jobs", json::array({{{"id", 5},
                                                               {"type", 105},
                                                               {"target", 1},
                                                               {"total", 1000},
                                                               {"done", 100}}})}},
                                       {{"index", 1},
                                        {"settings", {{"serialNumber", 0xB0B}}},
                                        {"disks", json::array({{{"bus", 0}, {"count", 1}, {"size", "1GiB"}}})}}})}}
                        .dump()) {}
  std::string Run(const char* line) {
    cli.Clear();
    cli.SendLine(CFCString(line));
    return cli.Out();
  }
  // The container-configuration requests of the request log with this command.
  std::vector<nlohmann::json> CtSent(u32 command) {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& e : emu.RequestLog())
      if (e.contains("fib") && e["fib"]["Command"] == ContainerCommand && e["fib"]["words"].size() > 1 &&
          e["fib"]["words"][1] == command)
        out.push_back(e);
    return out;
  }
};

// The container reads and writes through its cache; a read of the current
// settings that fails must not take the missing write setting as off.
TEST_F(MaintenanceAgainstEmulator, SetCacheAfterAFailedReadChangesNothing) {
  Run("container set cache 1");
  ASSERT_NE(Run("container show cache 1").find("Write Cache Setting       : ENABLE WHEN PROTECTED\n"),
            std::string::npos);
  // The command reads two partition records to find the container, then the
  // one its settings are kept in: all three reads fail.
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_GET_PARTITION_INFO), "0", "3"});
  emu.Control({"request-log", "clear"});
  const std::string out = Run("container set cache /read_cache_enable=true 1");
  EXPECT_NE(out.find("Command Error: <"), std::string::npos) << out;
  EXPECT_TRUE(CtSent(CT_CACHE_SET).empty()) << "nothing is set";
  const std::string shown = Run("container show cache 1");
  EXPECT_NE(shown.find("Write Cache Setting       : ENABLE WHEN PROTECTED\n"), std::string::npos) << shown;
}

TEST_F(MaintenanceAgainstEmulator, TaskListThatCouldNotBeReadIsReported) {
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", std::to_string(AifRequest)});
  const std::string out = Run("task list");
  EXPECT_NE(out.find("Command Error: <"), std::string::npos) << out;
  EXPECT_EQ(out.find("No tasks currently running"), std::string::npos) << out;
  EXPECT_EQ(out.find("Controller Tasks"), std::string::npos) << out;
  const std::string again = Run("task list");
  EXPECT_NE(again.find("    5   Scrub    10.0%      1      RUN "), std::string::npos) << again;
}

// A disk task waited for with /wait that fails prints its failure line and
// fails the command; one that ends well prints nothing more and succeeds.
TEST_F(MaintenanceAgainstEmulator, DiskTaskWaitedForFailsWithItsTask) {
  struct Case {
    const char* line;
    const char* end;  // the control verb that ends the task
    int result;
    const char* failure;
  } cases[] = {
      {"disk verify /wait (0,1,0)", "job-fail", 0, "The disk verify task failed to completed successfully"},
      {"disk verify /wait (0,1,0)", "job-finish", 1, nullptr},
      {"disk zero /always /wait (0,1,0)", "job-fail", 0, "The disk clear operation failed to complete successfully"},
      {"disk zero /always /wait (0,1,0)", "job-finish", 1, nullptr},
  };
  // Zero is offered with the start-up word that shows other hosts' commands.
  struct ClusterForAll {
    ClusterForAll(RecordingCli& cli) : cli_(cli) {
      clusterForAll = 1;
      cli_.SetCurrentContext();
    }
    ~ClusterForAll() {
      clusterForAll = 0;
      cli_.SetCurrentContext();
    }
    RecordingCli& cli_;
  } words(cli);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + " " + c.end);
    cli.Clear();
    int result = -1;
    std::atomic<bool> returned{false};
    std::thread command([&] {
      result = cli.SendLine(CFCString(c.line));
      returned = true;
    });
    // The task on disk (0,1,0) is ended once the command started it and
    // its wait watches it (it asked twice for the task's details); a
    // command that ended without one is not waited for.
    unsigned id = 0;
    bool watched = false;
    WaitUntil([&] {
      const nlohmann::json jobs = nlohmann::json::parse(emu.Control({"jobs", "0"}))["jobs"];
      for (const nlohmann::json& j : jobs)
        if (j["id"] != 5) id = j["id"].get<unsigned>();
      watched = id != 0 && TaskDetailRequestsIn(emu.Control({"request-log"}), id) >= 2;
      return watched || returned;
    });
    if (watched) emu.Control({c.end, "0", std::to_string(id)});
    command.join();
    ASSERT_TRUE(watched) << cli.Out();
    EXPECT_EQ(result, c.result) << cli.Out();
    if (c.failure)
      EXPECT_NE(cli.Out().find(c.failure), std::string::npos) << cli.Out();
    else
      EXPECT_EQ(cli.Out().find("failed"), std::string::npos) << cli.Out();
  }
}

// The figure a line of `config cache_stat` shows (-1: no such line).
long long Figure(const std::string& out, const char* label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return -1;
  const size_t colon = out.find(':', at);
  return colon == std::string::npos ? -1 : std::stoll(out.substr(colon + 1));
}

// The counters grow as the controller works; /clear shows them as they
// stood before it cleared them, and the gauges stay.
TEST_F(MaintenanceAgainstEmulator, CacheStatClearShowsTheFiguresItClears) {
  static const char* const kCounters[] = {"Total Available NV Buffers", "Total Number of NV Writes",
                                          "Total Number of NV Waits"};
  static const char* const kGauges[] = {"Total Adapter Read Buffers", "Total Adapter Free Cache Blocks",
                                        "Total Adapter Read Cache Blocks on the LRU",
                                        "Total Adapter Free Write Cache Blocks",
                                        "Total Adapter Write Cache Blocks on the LRU"};
  emu.Control({"step-clock", "10000"});
  const std::string before = Run("config cache_stat");
  const std::string cleared = Run("config cache_stat /clear");
  const std::string after = Run("config cache_stat");
  for (const char* counter : kCounters) {
    EXPECT_GT(Figure(before, counter), 0) << counter << "\n" << before;
    EXPECT_GE(Figure(cleared, counter), Figure(before, counter)) << counter << "\n" << cleared;
    EXPECT_EQ(Figure(after, counter), 0) << counter << "\n" << after;
  }
  for (const char* gauge : kGauges) {
    EXPECT_GT(Figure(before, gauge), 0) << gauge << "\n" << before;
    EXPECT_EQ(Figure(after, gauge), Figure(before, gauge)) << gauge << "\n" << after;
  }
}

// The bus resets of the open controller's request log, by adapter.
size_t BusResets(const std::vector<nlohmann::json>& log, int adapter) {
  size_t n = 0;
  for (const nlohmann::json& e : log)
    if (e.value("adapter", -1) == adapter && e.contains("fib") && e["fib"]["Command"] == 500 &&
        e["fib"]["words"].size() > 4 && e["fib"]["words"][4] == SCSI_METHOD_RESET_BUS)
      ++n;
  return n;
}

// The cluster commands of other hosts (the start-up word clusterforall)
// are offered while one lives.
struct ClusterForAll {
  ClusterForAll() { clusterForAll = 1; }
  ~ClusterForAll() { clusterForAll = 0; }
};

// A controller without a partner refuses a reset for one, and resets nothing.
TEST_F(MaintenanceAgainstEmulator, BusResetForAMissingPartnerIsRefused) {
  const ClusterForAll offered;
  emu.Control({"request-log", "clear"});
  const std::string out = Run("controller reset_scsi_channel /cluster_partner=1 1");
  EXPECT_NE(out.find("Clustered adapter specified is out of range"), std::string::npos) << out;
  EXPECT_EQ(BusResets(emu.RequestLog(), 0), 0u);
  EXPECT_EQ(Run("controller reset_scsi_channel 0").find("Command Error"), std::string::npos);
  EXPECT_EQ(BusResets(emu.RequestLog(), 0), 1u);
}

TEST_F(MaintenanceAgainstEmulator, BreakStopsTheControllerUntilItRestarts) {
  EXPECT_EQ(Run("config break").find("Command Error"), std::string::npos);
  EXPECT_NE(Run("task list").find("Command Error: <"), std::string::npos);
  emu.Control({"restart", "0"});
  EXPECT_NE(Run("task list").find("Controller Tasks"), std::string::npos);
}

// Two controllers made a cluster by hand: the open one and its partner
// (index 1), each with a task of its own.
class ClusteredMaintenance : public MaintenanceAgainstEmulator {
 protected:
  void SetUp() override {
    MaintenanceAgainstEmulator::SetUp();
    ASSERT_EQ(OpenAdapter("qvd1", FSA_ACC_READ_WRITE, &partner), 1u);
    ctx = UtilGetContextFromHandle(cli.GetCommonInfo()->handle);
    ctx->cluster[1] = FSA_CLUSTER_ENTRY{FsaHandleNumber(partner), 0xB0B, 0};
    ctx->clusterCount = 2;
    cli.SetClusteredCount(2);
  }
  void TearDown() override {
    ctx->clusterCount = 1;
    if (partner) FsaCloseAdapter(partner);
    MaintenanceAgainstEmulator::TearDown();
  }
  nlohmann::json Firmware(int adapter) {
    return nlohmann::json::parse(emu.Control({"dump", std::to_string(adapter), "firmware"}));
  }
  void* partner = nullptr;
  FSAAPI_CONTEXT* ctx = nullptr;
};

// The switch that names the partner sends the setting there, never to the
// open controller.
TEST_F(ClusteredMaintenance, PartnerSwitchSendsTheSettingToThePartner) {
  EXPECT_NE(Run("config DiagnosticPanicOnBreak true").find("please specify adapter partner number"),
            std::string::npos);
  EXPECT_EQ(Run("config DiagnosticPanicOnBreak /cluster_partner=1 true").find("Command Error"), std::string::npos);
  EXPECT_EQ(Firmware(1)["panicOnBreak"], true);
  EXPECT_EQ(Firmware(0)["panicOnBreak"], false);
}

// The bus reset goes to the controller the switch names; on a cluster the
// switch must be given.
TEST_F(ClusteredMaintenance, BusResetGoesToTheNamedPartner) {
  const ClusterForAll offered;
  emu.Control({"request-log", "clear"});
  EXPECT_NE(Run("controller reset_scsi_channel 0").find("please specify adapter partner number"), std::string::npos);
  const std::string out = Run("controller reset_scsi_channel /cluster_partner=1 0");
  EXPECT_EQ(out.find("Command Error"), std::string::npos) << out;
  const std::vector<nlohmann::json> log = emu.RequestLog();
  EXPECT_EQ(BusResets(log, 1), 1u);
  EXPECT_EQ(BusResets(log, 0), 0u);
}

// The pause (offered with the start-up word clusterforall) is refused on a
// cluster before anything is sent.
TEST_F(ClusteredMaintenance, PauseIsRefusedOnACluster) {
  clusterForAll = 1;
  emu.Control({"request-log", "clear"});
  const std::string out = Run("controller pause_io 10");
  clusterForAll = 0;
  EXPECT_NE(out.find("Command Error: <This command is not available in a clustered environment.>"), std::string::npos)
      << out;
  EXPECT_TRUE(CtSent(CT_PAUSE_IO).empty());
}

TEST_F(ClusteredMaintenance, TaskListShowsEachController) {
  const std::string out = Run("task list");
  const size_t first = out.find("Clustered Partner Controller 0 Tasks");
  const size_t second = out.find("Clustered Partner Controller 1 Tasks");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("    5   Scrub ", first), std::string::npos) << out;
  EXPECT_NE(out.find("No tasks currently running on clustered partner controller 1.", second), std::string::npos)
      << out;
}

}  // namespace
