// The interpreter's own sender of container-configuration requests against
// the emulator: a long reply gathered through its continuations never goes
// past the caller's area, a request longer than a packet is refused before
// anything is sent, and a reply the controller refuses or echoes for
// another command is reported as such.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_api.h"
#include "commands/fc_config_raw.h"
#include "commands/recording_cli.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

constexpr u32 kGetPartitionTable = 85;
constexpr u32 kGuard = 0xA5;

// Six disks, each with a volume: a partition table of seven entries (1120
// bytes), longer than one packet.
class RawSender : public ::testing::Test {
 protected:
  RawSender() : emu(Config()) {}
  static std::string Config() {
    json containers = json::array();
    for (int i = 0; i < 6; ++i) containers.push_back({{"kind", "volume"}, {"number", i}, {"disks", {i}}, {"size", "8MiB"}});
    return OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 6}, {"size", "1GiB"}}})},
                                {"containers", containers}});
  }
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

TEST_F(RawSender, ALongReplyStaysInTheCallersArea) {
  // Room for three records of seven, with a guard behind it.
  const u32 room = 3 * sizeof(Partition);
  std::vector<u8> area(room + 64, kGuard);
  u32 p0 = 0;
  ASSERT_EQ(DKI_CT_SendReceiveFIB(&cli, kGetPartitionTable, &p0, nullptr, nullptr, nullptr, 0, area.data(), room, 1),
            1u);
  for (u32 i = room; i < area.size(); ++i) ASSERT_EQ(area[i], kGuard) << "byte " << i << " past the area";
  Partition second;
  std::memcpy(&second, area.data() + sizeof(Partition), sizeof(second));
  EXPECT_NE(second.ownerSerial, 0u) << "the records that fit arrived";
  // The whole table fits a larger area.
  std::vector<u8> whole(7 * sizeof(Partition), 0);
  ASSERT_EQ(DKI_CT_SendReceiveFIB(&cli, kGetPartitionTable, &p0, nullptr, nullptr, nullptr, 0, whole.data(),
                                  static_cast<u32>(whole.size()), 1),
            1u);
  Partition last;
  std::memcpy(&last, whole.data() + 6 * sizeof(Partition), sizeof(last));
  EXPECT_NE(last.ownerSerial, 0u);
}

TEST_F(RawSender, RefusalsAndFaults) {
  std::vector<u8> big(CT_DATA_SIZE + 1, 0);
  emu.Control({"request-log", "clear"});
  EXPECT_EQ(DKI_CT_SendReceiveFIB(&cli, CT_GET_CONTAINER_COUNT, nullptr, nullptr, nullptr, big.data(),
                                  static_cast<u32>(big.size()), nullptr, 0, 1),
            FSA_STS_CT_REPLY_TOO_LONG);
  EXPECT_EQ(cli.Out(), "Error: count larger then packet size fcount:433 tcount:0\n");
  // The library's event thread may ask for events meanwhile: no FIB went out.
  for (const json& e : emu.RequestLog()) EXPECT_FALSE(e.contains("fib")) << "nothing was sent: " << e.dump();
  // A command the firmware does not know.
  EXPECT_EQ(DKI_CT_SendReceiveFIB(&cli, 250, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 1),
            FSA_STS_CT_BAD_STATUS);
}

}  // namespace
