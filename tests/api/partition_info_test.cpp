// Partition descriptions against the controller emulator: a walk through
// every partition of a seeded controller, what each one reports, passing
// back the partition last returned or another one, and a controller with
// nothing to walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

namespace {

using nlohmann::json;

constexpr u64 kMiB = 1 << 20;
constexpr u64 kUsable = (1ull << 30) - 65536;  // a 1 GiB disk past its MBR
constexpr u32 kNone = FSA_NO_CONTAINER;

// Disk 0: a volume (0) and the records of a volume the controller forgot
// (9); disks 1 and 2: a mirror (1) whose second half is dead; disk 3 blank.
std::string Config() {
  json disks = json::array({{{"bus", 0}, {"count", 3}, {"size", "1GiB"}},
                            {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"initialised", false}}});
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
      {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "32MiB"}, {"deadMembers", {1}}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {0}}, {"size", "16MiB"}, {"phantom", true}},
  });
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}});
}

class Walk : public ::testing::Test {
 protected:
  Walk() : emu(Config()) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  }
  void TearDown() override {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }
  ApiEmulator emu;
  void* handle = nullptr;
};

struct Piece {
  u32 target;
  u64 offset;
  u64 size;
  u32 state;
  u32 container;
  u32 type;
};

TEST_F(Walk, EveryPartitionInOrder) {
  const Piece want[] = {
      {0, 65536, 64 * kMiB, FSA_PARTITION_STATE_CONFIGURED, 0, FSA_CT_VOLUME},
      {0, 65536 + 64 * kMiB, 16 * kMiB, FSA_PARTITION_STATE_ON_DISK_ONLY, 9, FSA_CT_VOLUME},
      {0, 65536 + 80 * kMiB, kUsable - 80 * kMiB, FSA_PARTITION_STATE_FREE, kNone, 0},
      {1, 65536, 32 * kMiB, FSA_PARTITION_STATE_CONFIGURED, 1, FSA_CT_MIRROR},
      {1, 65536 + 32 * kMiB, kUsable - 32 * kMiB, FSA_PARTITION_STATE_FREE, kNone, 0},
      {2, 65536, 32 * kMiB, FSA_PARTITION_STATE_DEAD, 1, FSA_CT_MIRROR},
      {2, 65536 + 32 * kMiB, kUsable - 32 * kMiB, FSA_PARTITION_STATE_FREE, kNone, 0},
  };
  FSA_PARTITION_INFO info{};
  FSA_STATUS status = FsaGetFsaPartitionInfo(handle, 1, nullptr, &info);
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(status, 1u);
    EXPECT_EQ(info.partition.device.kind, 0u);
    EXPECT_EQ(u32{info.partition.device.scsi.target}, want[i].target);
    EXPECT_EQ(u64{info.partition.offset}, want[i].offset);
    EXPECT_EQ(u64{info.partition.size}, want[i].size);
    EXPECT_EQ(info.state, want[i].state);
    EXPECT_EQ(info.container.number, want[i].container);
    EXPECT_EQ(info.containerType, want[i].type);
    EXPECT_EQ(info.multilevelContainer.number, kNone);
    // The record passed back is the one returned: the same memory may be both.
    status = FsaGetFsaPartitionInfo(handle, 1, &info.partition, &info);
  }
  EXPECT_EQ(status, FSA_STS_NO_MORE_PARTITIONS);
}

TEST_F(Walk, APartitionOtherThanTheLastIsSearched) {
  FSA_PARTITION_INFO info{};
  const FSA_STORAGE_DEVICE disk1{0, {0, 1, 0, 0, 0}};
  // By itself, and the one after it.
  FSA_PARTITION mirrorHalf{disk1, 65536, 32 * kMiB};
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 0, &mirrorHalf, &info), 1u);
  EXPECT_EQ(info.container.number, 1u);
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 1, &mirrorHalf, &info), 1u);
  EXPECT_EQ(info.state, FSA_PARTITION_STATE_FREE);
  EXPECT_EQ(u64{info.partition.offset}, 65536 + 32 * kMiB);
  // A start of a device's pieces (offset and size 0) gives its first piece.
  const FSA_PARTITION start{disk1, 0, 0};
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 1, &start, &info), 1u);
  EXPECT_EQ(u64{info.partition.offset}, 65536u);
  EXPECT_EQ(info.container.number, 1u);
  // A device with nothing on it has no pieces to give.
  const FSA_PARTITION blank{{0, {0, 3, 0, 0, 0}}, 0, 0};
  EXPECT_EQ(FsaGetFsaPartitionInfo(handle, 1, &blank, &info), FSA_STS_NO_MORE_PARTITIONS);
  EXPECT_EQ(FsaGetFsaPartitionInfo(handle, 0, nullptr, &info), FSA_STS_BAD_PARAMETER);
}

// A partition of a mirror inside a volume of mirrors names the volume; the
// volume's references to its mirrors are no partitions of a disk.
TEST(PartitionInfo, MemberOfAMultilevelContainer) {
  ApiEmulator emu(OneAdapterConfig(
      0, {{"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}}})},
          {"containers", json::array({{{"kind", "volume-of-mirrors"}, {"number", 5}, {"disks", {0, 1}}, {"size", "8MiB"}}})}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  FSA_PARTITION_INFO info{};
  std::vector<u32> states;
  for (FSA_STATUS s = FsaGetFsaPartitionInfo(handle, 1, nullptr, &info); s == 1;
       s = FsaGetFsaPartitionInfo(handle, 1, &info.partition, &info)) {
    states.push_back(info.state);
    if (info.state != FSA_PARTITION_STATE_CONFIGURED) continue;
    EXPECT_EQ(info.container.number, 63u) << "the hidden mirror";
    EXPECT_EQ(info.containerType, FSA_CT_MIRROR);
    EXPECT_EQ(info.multilevelContainer.number, 5u);
    EXPECT_EQ(info.multilevelType, FSA_CT_VOLUME);
  }
  EXPECT_EQ(states, (std::vector<u32>{FSA_PARTITION_STATE_CONFIGURED, FSA_PARTITION_STATE_FREE,
                                      FSA_PARTITION_STATE_CONFIGURED, FSA_PARTITION_STATE_FREE}));
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

TEST(PartitionInfo, NothingToWalk) {
  ApiEmulator emu(OneAdapterConfig(
      0, {{"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}, {"initialised", false}}})}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  FSA_PARTITION_INFO info{};
  EXPECT_EQ(FsaGetFsaPartitionInfo(handle, 1, nullptr, &info), FSA_STS_NO_MORE_PARTITIONS);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

}  // namespace
