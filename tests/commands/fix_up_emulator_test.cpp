// Handler support routines against a controller emulator: free space found
// in the adapter's real partitions, and a container completed with the
// identity the controller gave it.
#include <gtest/gtest.h>

#include <string>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "commands/recording_cli.h"

namespace {

using nlohmann::json;

constexpr u64 kMiB = 1 << 20;

template <class T>
T ParseParam(const char* text) {
  T value;
  int pos = 0;
  EXPECT_TRUE(value.Parse(CFCString(text), pos)) << text;
  return value;
}

// Disk 1 holds volume 1 (64 MiB at its start); disk 2 is blank.
class FixUpAgainstEmulator : public ::testing::Test {
 protected:
  FixUpAgainstEmulator()
      : emu(OneAdapterConfig(
            0, {{"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}},
                                       {{"bus", 0}, {"target", 2}, {"size", "1GiB"}, {"initialised", false}}})},
                {"containers", json::array({{{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "64MiB"}}})}})) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    void* handle = nullptr;
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    cli.GetCommonInfo()->handle = handle;
  }
  void TearDown() override {
    if (cli.GetCommonInfo()->handle) {
      EXPECT_EQ(FsaCloseAdapter(cli.GetCommonInfo()->handle), 1u);
    }
  }
  ApiEmulator emu;
  RecordingCli cli;
};

TEST_F(FixUpAgainstEmulator, FreeSpaceIsTheAdaptersOwn) {
  struct Case {
    const char* text;
    int continuation;
    int result;
    u64 offset, size;
  } cases[] = {
      {"((0,1,0),100M)", 0, 1, 65536 + 64 * kMiB, 100 * kMiB},  // behind the volume
      {"((0,1,0),100M)", 1, 1, 65536 + 164 * kMiB, 100 * kMiB},  // behind the first item
      {"((0,0,0),2G)", 0, 0, 0, 0},                              // more than the disk holds
      {"(2)", 0, 0, 0, 0},                                       // a blank disk has no free space
  };
  for (const Case& c : cases) {
    cli.Clear();
    CParamFreeSpace space = ParseParam<CParamFreeSpace>(c.text);
    EXPECT_EQ(FixUpFreeSpace(&cli, space, c.continuation), c.result) << c.text << ": " << cli.Out();
    if (c.result != 1) {
      EXPECT_EQ(cli.Out().rfind("Command Error: <", 0), 0u) << c.text;
      continue;
    }
    unsigned long long offset = 0, size = 0;
    EXPECT_TRUE(space.GetOffset(&offset));
    EXPECT_TRUE(space.GetSize(&size));
    EXPECT_EQ(offset, c.offset) << c.text;
    EXPECT_EQ(size, c.size) << c.text;
  }
}

TEST_F(FixUpAgainstEmulator, ExistingContainerGetsItsIdentity) {
  u32 uid = 0;
  const json records = json::parse(emu.Control({"dump", "0", "containerRecords"}));
  for (const json& c : records["list"])
    if (c["number"] == 1) uid = c["uid"].get<u32>();
  ASSERT_NE(uid, 0u);
  CParamContainer container = ParseParam<CParamContainer>("1");
  ASSERT_EQ(FixUpExistingContainer(&cli, container), 1) << cli.Out();
  const tag_FSA_CONTAINER id = container;
  EXPECT_EQ(id.number, 1u);
  EXPECT_EQ(id.uid, uid);
  EXPECT_NE(id.adapterSerialNumber, 0u);
}

}  // namespace
