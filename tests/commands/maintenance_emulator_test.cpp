// Maintenance commands against an emulator: a cache setting whose current
// settings could not be read changes nothing, a task list that could not be
// read is reported (never shown as an empty one), and a break stops the
// controller for every later command until it restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/fa_api.h"
#include "cli/fc_tables.h"
#include "commands/recording_cli.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

class MaintenanceAgainstEmulator : public ::testing::Test {
 protected:
  MaintenanceAgainstEmulator()
      : emu(OneAdapterConfig(
            0, {{"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}}})},
                {"containers", json::array({{{"kind", "volume"}, {"number", 1}, {"disks", {0}}, {"size", "8MiB"}}})},
                {"jobs", json::array({{{"id", 5}, {"type", 105}, {"target", 1}, {"total", 1000}, {"done", 100}}})}})) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    cli.AddTablePointer(&CommandTableForNonAdpt);
    cli.AddTablePointer(&CommandTableForDki);
    cli.AddTablePointer(&CommandTableForStd);
    cli.SetCurrentContext();
    cli.SendLine(CFCString("open qvd0"));
    ASSERT_NE(cli.GetCommonInfo()->handle, nullptr) << cli.Out();
    cli.Clear();
  }
  void TearDown() override {
    if (cli.GetCommonInfo()->handle) FsaCloseAdapter(cli.GetCommonInfo()->handle);
  }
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
  ApiEmulator emu;
  RecordingCli cli;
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

TEST_F(MaintenanceAgainstEmulator, BreakStopsTheControllerUntilItRestarts) {
  EXPECT_EQ(Run("config break").find("Command Error"), std::string::npos);
  EXPECT_NE(Run("task list").find("Command Error: <"), std::string::npos);
  emu.Control({"restart", "0"});
  EXPECT_NE(Run("task list").find("Controller Tasks"), std::string::npos);
}

}  // namespace
