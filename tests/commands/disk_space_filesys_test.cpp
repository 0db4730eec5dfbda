// `container show file_system` and `disk show space` in this process against
// a controller emulator: the file-system table of containers of several
// kinds and of an unknown number (the parser never offers the command, so
// its handler is called directly), the columns of its row, and reads that
// fail reported as failures, never taken for an empty list.
#include <gtest/gtest.h>

#include <string>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "cli/fc_types.h"
#include "commands/fc_container_display.h"
#include "commands/fc_handlers.h"
#include "commands/recording_cli.h"

namespace {

using nlohmann::json;

constexpr u64 kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10, kTiB = kGiB << 10;

const char kFileSystemHeading[] =
    "\n    Total  Free   Block Frag   Inode  Max Extend\n"
    "Ctr Size   Space  Size  Size  Density    Size\n"
    "--- ------ ------ ----- ----- ------- -----------\n";
const char kSpaceHeading[] =
    "\nScsi C:ID:L Usage      Size         \n"
    "----------- ---------- -------------\n";
const char kNotOnThisSystem[] =
    "Command Error: <The requested function is not currently available on this operating system.>\n";
const char kPaused[] =
    "Command Error: <The controller is paused. It must be resumed before the request can be executed.>\n";

TEST(FileSystemRow, Columns) {
  struct Case {
    const char* name;
    FSA_FILE_SYSTEM_PARAMETERS parameters;  // fragment, block, max extension, inode density
    FSA_FILE_SYSTEM_INFO info;              // container, total, free
    const char* row;
  } cases[] = {
      {"typical", {1024, 4096, kTiB, 8 * kKiB}, {3, kGiB, 512 * kMiB},
       " 3  1.00GB  512MB   4096   1024 8.00KB      1.00TB\n"},
      {"empty", {0, 0, 0, 0}, {0, 0, 0}, " 0  0.00 B 0.00 B      0      0 0.00 B      0.00 B\n"},
      // Sizes and counts are unsigned: nothing turns negative.
      {"beyond 31 bits", {0x80000000u, 0xFFFFFFFFu, 3 * kGiB, 0xFFFFFFFFu}, {63, 5 * kTiB + 256 * kGiB, 3 * kGiB},
       "63  5.25TB 3.00GB 4294967295 2147483648 3.99GB      3.00GB\n"},
      {"corrupt sizes", {512, 512, ~0ull, 0}, {12, ~0ull, ~0ull}, "12  9999TB 9999TB    512    512 0.00 B      9999TB\n"},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    OutputFileSystemRow(&cli, c.parameters, c.info);
    EXPECT_EQ(cli.Out(), c.row) << c.name;
  }
}

// Disks 0 to 3 of 1 GiB; a container of each of four kinds.
class MaintenanceCommands : public ::testing::Test {
 protected:
  MaintenanceCommands()
      : emu(OneAdapterConfig(
            0, {{"info", {{"21", 3}}},
                {"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}})},
                {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                            {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "64MiB"}},
                                            {{"kind", "stripe"}, {"number", 2}, {"disks", {1, 2}}, {"size", "64MiB"}},
                                            {{"kind", "raid5"}, {"number", 3}, {"disks", {0, 1, 2}}, {"size", "64MiB"}}})}})) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    void* handle = nullptr;
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    cli.GetCommonInfo()->handle = handle;
    ASSERT_EQ(FsaGetGeneralInformation(handle, &cli.GetCommonInfo()->generalInfo), 1u);
  }
  void TearDown() override {
    if (cli.GetCommonInfo()->handle) {
      EXPECT_EQ(FsaCloseAdapter(cli.GetCommonInfo()->handle), 1u);
    }
  }
  // Runs a handler on a container number (none when negative); its output.
  std::string Call(FC_HANDLER handler, int container = -1) {
    CParamValueArray params;
    CParamContainer number;
    if (container >= 0) number = tag_FSA_CONTAINER{static_cast<u32>(container), 0, 0};
    CParamValue value(&number);
    if (container >= 0) params.AddParameter(&value);
    cli.Clear();
    result = handler(&cli, params);
    return cli.Out();
  }
  void Pause(int paused) {
    FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(cli.GetCommonInfo()->handle);
    ASSERT_NE(ctx, nullptr);
    ctx->paused = paused;  // as the controller's pause event leaves it
  }
  ApiEmulator emu;
  RecordingCli cli;
  int result = -1;
};

// This host keeps no file-system figures of a container: each container of
// whatever kind says so, a number that names none says that instead, and the
// whole table leaves out what it cannot read.
TEST_F(MaintenanceCommands, FileSystemOfContainers) {
  struct Case {
    const char* name;
    int container;
    std::string after;
    int result;
  } cases[] = {
      {"volume", 0, kNotOnThisSystem, 0},
      {"mirror", 1, kNotOnThisSystem, 0},
      {"stripe", 2, kNotOnThisSystem, 0},
      {"raid5", 3, kNotOnThisSystem, 0},
      {"unknown number", 7, "Command Error: <The specified container was not found.>\n", 0},
      {"every container", -1, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(DoContainerShowFile_system, c.container), kFileSystemHeading + c.after) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
}

TEST_F(MaintenanceCommands, FailedReadsAreReported) {
  Pause(1);
  EXPECT_EQ(Call(DoContainerShowFile_system), kFileSystemHeading + std::string(kPaused));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Call(DoDiskShowSpace), kSpaceHeading + std::string(kPaused));
  EXPECT_EQ(result, 0);
  Pause(0);
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"});
  std::string out = Call(DoDiskShowSpace);
  EXPECT_EQ(out.rfind(kSpaceHeading + std::string("Command Error: <"), 0), 0u) << out;
  EXPECT_EQ(result, 0);
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"});
  out = Call(DoContainerShowFile_system);
  EXPECT_EQ(out.rfind(kFileSystemHeading + std::string("Command Error: <"), 0), 0u) << out;
  EXPECT_EQ(result, 0);
  // Once the controller answers again, the space is listed.
  out = Call(DoDiskShowSpace);
  EXPECT_NE(out.find("  0:00:0     Container 64.0KB:64.0MB\n"), std::string::npos) << out;
  EXPECT_EQ(result, 1);
}

}  // namespace
