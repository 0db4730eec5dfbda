// Controller and storage-device information against the emulator: each
// seeded device's description (usable, blank, failed, pulled, huge, in a
// disk set of this or another controller, a spare, enclosure processors of
// each kind), the enumeration's order and end, capacity and MBR failures,
// transfer classes by rate, the channels, the general-information copies
// and the paused queries; the disks that cannot be spares, by their causes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/containers/fa_failover.h"
#include "api/device_emulator.h"
#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_scsi.h"
#include "api/devices/fa_smart.h"
#include "api/fa_change_report.h"
#include "api/refused_position.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

// Owner of the "ours" disk set, so that set counts as this controller's own: the ownSet row
// expects access state 0 and disk state 1, unlike the otherHost row.
constexpr u64 kOwnerHere = 0xFAFAF00100C0FFEEull;  // the default serial words
// Owner of the "theirs" disk set; a disk in it describes with access state 3 and disk state 4, and
// cannot be made a global spare.
constexpr u64 kOwnerElsewhere = 0x1234000056780000ull;
// Blocks of 512 bytes in one gibibyte: 2^30 / 512 = 2097152. The description table expects this
// count, with a block size of 512, for each 1GiB disk that answers.
constexpr u32 k1GiB = (1u << 30) / 512;

// The trailing slice numbers are positions in the disks array; the disk sets and the spare list
// name disks by these numbers. Disk 4 has 2^31 sectors, which is 1 TiB at 512 bytes and still fits
// the u32 block count.
std::string InfoConfig() {
  json disks = json::array({
      {{"bus", 0}, {"target", 0}, {"size", "1GiB"}},                                   // slice 0
      {{"bus", 0}, {"target", 1}, {"size", "1GiB"}, {"initialised", false}},           // 1: blank
      {{"bus", 0}, {"target", 2}, {"size", "1GiB"}, {"state", "failed"}},              // 2
      {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"state", "pulled"}},              // 3
      {{"bus", 0}, {"target", 4}, {"sectors", 2147483648ull}, {"rate", 75}, {"wide", false}},  // 4: 1 TiB
      {{"bus", 0}, {"target", 5}, {"size", "1GiB"}},                                   // 5: another host's set
      {{"bus", 0}, {"target", 8}, {"size", "1GiB"}},                                   // 6: this controller's set
      {{"bus", 1}, {"target", 0}, {"size", "1GiB"}},                                   // 7: a spare
      {{"bus", 1}, {"target", 1}, {"size", "1GiB"}, {"rate", 150}, {"wide", false}},   // 8
      {{"bus", 1}, {"target", 2}, {"size", "1GiB"}, {"rate", 151}, {"wide", false}},   // 9
      {{"bus", 1}, {"target", 3}, {"size", "1GiB"}, {"rate", 30}, {"transferBits", 1}},  // 10: 60 wide
      {{"bus", 1}, {"target", 4}, {"size", "1GiB"}, {"rate", 30}, {"wide", false}, {"transferBits", 4}},
  });
  // Only the last processor is ready. The PPCMGR unit has three luns, but the enumeration lists it
  // at lun 0 only, while a description asked for at lun 2 still answers.
  json enclosures = json::array({
      {{"bus", 0}, {"target", 6}, {"product", "SAF-TE UNIT"}, {"ready", false}},
      {{"bus", 0}, {"target", 7}, {"product", "PPCMGR 2"}, {"ready", false}, {"luns", 3}},
      {{"bus", 1}, {"target", 6}, {"product", "OTHER PROC"}, {"ready", false}},
      {{"bus", 1}, {"target", 7}, {"product", "READY PROC"}},
  });
  // Slice 5 (0:5) and slice 6 (0:8) both describe as shared; the owner alone decides the access
  // and disk state.
  json sets = json::array({{{"label", "theirs"}, {"slices", {5}}, {"owner", kOwnerElsewhere}},
                           {{"label", "ours"}, {"slices", {6}}, {"owner", kOwnerHere}}});
  // Channel 0 is shared with host id 6 and bus code 2. Channel 1 is an empty object, so the
  // channels test expects the defaults for it: host id 7, not shared, bus kind 0.
  json cluster = {{"channels", json::array({{{"shared", true}, {"hostId", 6}, {"busCode", 2}}, json::object()})}};
  // Slice 7 is disk 1:0, which describes with a failover count of 1 and is refused as "a spare
  // already".
  json spares = json::array({{{"key", 99}, {"slices", {7}}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"enclosures", enclosures}, {"diskSets", sets},
                              {"cluster", cluster}, {"spares", spares}});
}

class DeviceInfoTest : public DeviceTest {
 protected:
  DeviceInfoTest() : DeviceTest(InfoConfig()) {}
};

// The expected status comes first. The other fields are compared only when that status is 1.
struct DescriptionCase {
  const char* name;
  u8 bus, target, lun;
  FSA_STATUS status;
  u32 accessState, diskState, deviceType, processorKind, ready;
  u32 blocks, transferClass, rate, failover, shared;
};

class Descriptions : public DeviceInfoTest, public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(Descriptions, OfOneDevice) {
  const DescriptionCase& c = GetParam();
  Open();
  FSA_STORAGE_DEVICE d = Device(c.bus, c.target, c.lun);
  FSA_STORAGE_DEVICE_INFO info;
  // Filling with 0xA5 makes any field the call leaves unwritten show up as a mismatch, not as a
  // lucky zero.
  std::memset(&info, 0xA5, sizeof(info));
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), c.status);
  if (c.status != 1) return;
  EXPECT_EQ(info.device.scsi.bus, c.bus);
  EXPECT_EQ(info.device.scsi.target, c.target);
  EXPECT_EQ(info.device.scsi.lun, c.lun);
  EXPECT_EQ(info.device.scsi.adapterSerialNumber, ctx->generalInfo.serialNumber);
  EXPECT_EQ(info.accessState, c.accessState);
  EXPECT_EQ(info.diskState, c.diskState);
  EXPECT_EQ(info.deviceType, c.deviceType);
  EXPECT_EQ(info.processorKind, c.processorKind);
  EXPECT_EQ(info.ready, c.ready);
  EXPECT_EQ(info.blockCount, c.blocks);
  // Only a device that reports blocks has a block size. Failed drives and processors report 0 for
  // both.
  EXPECT_EQ(info.blockSize, c.blocks ? 512u : 0u);
  // The class follows the rate. The default rate is 80, class 7, and 150 is still class 7. A rate
  // of 151 gives class 9. A base rate of 30 with transfer bit 1 on a wide bus is reported as 60,
  // class 6, and 30 on a narrow bus with bit 4 stays 30, class 3.
  EXPECT_EQ(info.transferClass, c.transferClass);
  EXPECT_EQ(info.transferRate, c.rate);
  EXPECT_EQ(info.failoverCount, c.failover);
  EXPECT_EQ(info.shared, c.shared);
  EXPECT_EQ(info.taskRunning, 0u);
  EXPECT_EQ(info.blinking, 0u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Descriptions,
    ::testing::Values(
        //              name           b  t  l  status acc disk type kind rdy blocks        class rate fo shared
        DescriptionCase{"initialised", 0, 0, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        7,    80,  0, 0},
        DescriptionCase{"blank",       0, 1, 0, 1,     0,  0,   0,   0,   1,  k1GiB,        7,    80,  0, 0},
        DescriptionCase{"failed",      0, 2, 0, 1,     2,  0,   0,   0,   0,  0,            0,    0,   0, 0},
        DescriptionCase{"pulled", 0, 3, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DescriptionCase{"absent", 0, 9, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DescriptionCase{"busTooLarge", 64, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DescriptionCase{"oneTebibyte", 0, 4, 0, 1,     0,  1,   0,   0,   1,  2147483648u,  7,    75,  0, 0},
        DescriptionCase{"otherHost",   0, 5, 0, 1,     3,  4,   0,   0,   1,  k1GiB,        7,    80,  0, 1},
        DescriptionCase{"ownSet",      0, 8, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        7,    80,  0, 1},
        DescriptionCase{"spare",       1, 0, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        7,    80,  1, 0},
        DescriptionCase{"rate150",     1, 1, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        7,    150, 0, 0},
        DescriptionCase{"rate151",     1, 2, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        9,    151, 0, 0},
        DescriptionCase{"wide60Fast",  1, 3, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        6,    60,  0, 0},
        DescriptionCase{"slow30",      1, 4, 0, 1,     0,  1,   0,   0,   1,  k1GiB,        3,    30,  0, 0},
        DescriptionCase{"safTe",       0, 6, 0, 1,     2,  0,   3,   1,   0,  0,            0,    0,   0, 0},
        DescriptionCase{"ppcmgrLun0",  0, 7, 0, 1,     2,  0,   3,   3,   0,  0,            0,    0,   0, 0},
        DescriptionCase{"ppcmgrLun2",  0, 7, 2, 1,     2,  0,   3,   3,   0,  0,            0,    0,   0, 0},
        DescriptionCase{"otherProc",   1, 6, 0, 1,     2,  0,   3,   2,   0,  0,            0,    0,   0, 0},
        DescriptionCase{"readyProc",   1, 7, 0, 1,     2,  0,   3,   2,   1,  0,            0,    0,   0, 0}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(DeviceInfoTest, EnumerationListsEachDeviceOnceInAddressOrder) {
  Open();
  std::vector<std::string> seen;
  FSA_STORAGE_DEVICE_INFO info;
  // With next set and no device, the walk starts at the lowest address.
  FSA_STATUS status = FsaGetStorageDeviceInfo(handle, 1, nullptr, &info);
  // The cap of 64 stops the loop if the walk never ends, so the test fails instead of hanging.
  while (status == 1 && seen.size() < 64) {
    seen.push_back(std::to_string(info.device.scsi.bus) + ":" + std::to_string(info.device.scsi.target) + ":" +
                   std::to_string(info.device.scsi.lun));
    // The starting point is a copy, so the call never reads its input from the same memory it
    // writes its output into.
    const FSA_STORAGE_DEVICE previous = info.device;
    status = FsaGetStorageDeviceInfo(handle, 1, &previous, &info);
  }
  EXPECT_EQ(status, FSA_STS_NO_MORE_DEVICES);
  // The pulled drive does not answer; the PPCMGR processor is listed at lun 0 only.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:0:0", "0:1:0", "0:2:0", "0:4:0", "0:5:0", "0:6:0", "0:7:0", "0:8:0",
                                            "1:0:0", "1:1:0", "1:2:0", "1:3:0", "1:4:0", "1:6:0", "1:7:0"}));
  // Without a device and without next there is nothing to describe.
  EXPECT_EQ(FsaGetStorageDeviceInfo(handle, 0, nullptr, &info), FSA_STS_BAD_PARAMETER);
}

// A walk of the devices ends with "no more devices" only when the
// controller says there is no further device: a request that never reached
// it is that request's failure, so a listing cannot come out empty as if
// the controller had no disks. The walk goes on as before once it answers.
TEST_F(DeviceInfoTest, AWalkWhoseRequestFailsIsNoEmptyEnd) {
  Open();
  FSA_STORAGE_DEVICE_INFO info;
  FSA_SMART_DATA smart;
  const struct {
    const char* name;
    std::function<FSA_STATUS()> first;
  } walks[] = {
      {"devices", [&] { return FsaGetStorageDeviceInfo(handle, 1, nullptr, &info); }},
      {"smart", [&] { return FsaGetSmartDeviceInfo(handle, 1, nullptr, &smart); }},
  };
  for (const auto& w : walks) {
    // The SENDFIB request on adapter 0 fails with EIO. The second call of the same walk below
    // returns 1, so the injected failure does not outlast the first request.
    emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"});
    const FSA_STATUS failed = w.first();
    EXPECT_NE(failed, FSA_STS_NO_MORE_DEVICES) << w.name;
    EXPECT_NE(failed, 1u) << w.name;
    EXPECT_EQ(w.first(), 1u) << w.name;
  }
  // The controller's own "no further device" still ends the walk.
  emu.Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_NEXT_DEVICE), "1"});
  EXPECT_EQ(FsaGetStorageDeviceInfo(handle, 1, nullptr, &info), FSA_STS_NO_MORE_DEVICES);
}

TEST_F(DeviceInfoTest, ADriveThatCannotBeReadIsOffline) {
  Open();
  FSA_STORAGE_DEVICE d = Device(0, 0);
  FSA_STORAGE_DEVICE_INFO info;
  struct FailureCase {
    const char* family;
    u32 command;
  };
  // The capacity, then the MBR, cannot be read.
  for (const FailureCase& f : {FailureCase{"method", SCSI_METHOD_CAPACITY}, FailureCase{"ct", CT_READ_MBR}}) {
    // Each pass forces one reply code onto either the capacity method or the MBR read. The call
    // still succeeds, but the drive describes as offline, with no blocks and no rate.
    emu.Control({"force-reply", "0", f.family, std::to_string(f.command), "12"});
    ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u) << f.family;
    EXPECT_EQ(info.diskState, 3u) << f.family;
    EXPECT_EQ(info.accessState, 2u) << f.family;
    EXPECT_EQ(info.blockCount, 0u) << f.family;
    EXPECT_EQ(info.transferRate, 0u) << f.family;
  }
  // The forced reply affects a single request: the next description reads the disk normally again.
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  EXPECT_EQ(info.diskState, 1u) << "the next read is not forced";
}

// What the description says of a disk decides whether it can be a global
// spare: each refused by its cause and position, after a good disk named
// ahead of it, and the spare list as it was.
TEST_F(DeviceInfoTest, ADiskThatCannotBeASpareIsRefusedByItsCause) {
  Open();
  // A snapshot of the spare list, compared after each refusal, shows that a refused assignment
  // leaves no partial change behind, even though the good disk comes first.
  const nlohmann::json before = Model("spares");
  struct Case {
    const char* what;
    FSA_STORAGE_DEVICE disk;
    FSA_STATUS expected;
  } cases[] = {
      {"blank", Device(0, 1), FSA_STS_SPARE_NOT_INITIALIZED},
      {"failed", Device(0, 2), FSA_STS_SPARE_NOT_READY},
      {"pulled", Device(0, 3), FSA_STS_SPARE_NOT_READY},
      {"another host's set", Device(0, 5), FSA_STS_NOT_DISK_OWNER},
      {"a spare already", Device(1, 0), FSA_STS_SPARE_ALREADY_LISTED},
  };
  for (const Case& c : cases) {
    // Disk 1:1 can be a spare, so the refusal must come from the second entry, which
    // RefusedPosition reports as position 1.
    std::vector<FSA_STORAGE_DEVICE> disks = {Device(1, 1), c.disk};
    unsigned int count = 2;
    EXPECT_EQ(FsaFailoverSpace(handle, nullptr, FSA_FO_ASSIGN_GLOBAL, &count, disks.data()), c.expected) << c.what;
    EXPECT_EQ(RefusedPosition(handle, disks), 1u) << c.what;
    EXPECT_EQ(Model("spares"), before) << c.what;
  }
}

TEST_F(DeviceInfoTest, ATaskOnTheDriveAndItsBlinkingShow) {
  Open();
  FSA_STORAGE_DEVICE d = Device(1, 1);
  // A verify started on 1:1 makes that drive report a running task, while its neighbour 1:2 stays
  // at 0.
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), 1u);
  FSA_STORAGE_DEVICE_INFO info;
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  EXPECT_EQ(info.taskRunning, 1u);
  FSA_STORAGE_DEVICE other = Device(1, 2);
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &other, &info), 1u);
  EXPECT_EQ(info.taskRunning, 0u);
}

TEST_F(DeviceInfoTest, ChannelsCarryTheirHostIdsAndTheAdaptersType) {
  Open();
  std::vector<FSA_CHANNEL_ENUM_INFO> channels;
  u32 reported = 0;
  struct Sink {
    std::vector<FSA_CHANNEL_ENUM_INFO>* channels;
    u32* reported;
  } sink{&channels, &reported};
  // The lambda captures nothing, so it converts to a plain callback. The user pointer carries the
  // sink, and each call adds one channel and overwrites the count it reports.
  auto callback = [](u32 count, FSA_CHANNEL_ENUM_INFO* c, void* user) {
    Sink* s = static_cast<Sink*>(user);
    *s->reported = count;
    s->channels->push_back(*c);
  };
  ASSERT_EQ(FsaEnumChannels(handle, &sink, callback), 1u);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(reported, 2u);
  // The default adapter type (11) has Ultra160 channels.
  struct Expected {
    u32 channel;
    s32 hostId;
    u32 shared, busKind;
  };
  // Channel 0 takes its host id, sharing and bus kind from the cluster part of the config; channel
  // 1 shows the defaults.
  const Expected expected[] = {{0, 6, 1, 2}, {1, 7, 0, 0}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(channels[i].channel, expected[i].channel);
    EXPECT_EQ(channels[i].hostId, expected[i].hostId);
    EXPECT_EQ(channels[i].targets, 16u);
    EXPECT_EQ(channels[i].channelType, FSA_CHANNEL_ULTRA160);
    EXPECT_EQ(channels[i].maxUsageType, 0u);
    EXPECT_EQ(channels[i].shared, expected[i].shared);
    EXPECT_EQ(channels[i].busKind, expected[i].busKind);
  }
  // Without the bus information there are no channels to show.
  emu.Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_BUS_INFO), "1"});
  channels.clear();
  EXPECT_EQ(FsaEnumChannels(handle, &sink, callback), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_TRUE(channels.empty());
}

TEST_F(DeviceInfoTest, GeneralInformationCopies) {
  Open();
  FSA_GENERAL_INFO mine, byIndex, partner;
  ASSERT_EQ(FsaGetGeneralInformation(handle, &mine), 1u);
  ASSERT_EQ(FsaGetGeneralInformationEx(handle, 0, &byIndex), 1u);
  EXPECT_EQ(std::memcmp(&mine, &byIndex, sizeof(mine)), 0);
  // The config has one adapter, so index 0 matches the plain query and index 1 does not exist.
  EXPECT_EQ(FsaGetGeneralInformationEx(handle, 1, &byIndex), FSA_STS_NO_SUCH_ADAPTER);
  // No partner: the defaults, as without an adapter.
  ASSERT_EQ(FsaGetPartnerGeneralInformation(handle, 0, &partner), 1u);
  EXPECT_EQ(partner.serialNumber, 0u);
  EXPECT_EQ(std::wstring(partner.adapterTypeText), L"No Information");
  EXPECT_EQ(partner.oemFlavour, 4u);
  EXPECT_EQ(partner.apiRevision.build, 4574u);
  EXPECT_EQ(partner.apiRevision.major, 2u);
  EXPECT_EQ(partner.apiRevision.minor, 4u);
  EXPECT_EQ(partner.apiRevision.type, 4u);
}

TEST_F(DeviceInfoTest, PausedQueriesTellWhileThePauseLasts) {
  Open();
  int paused = -1;
  ASSERT_EQ(FsaIsAdapterPaused(handle, &paused), 1u);
  EXPECT_EQ(paused, 0);
  // The call with 5 pauses I/O and the call with 0 resumes it. Both query forms report the same
  // state in between.
  ASSERT_EQ(FsaPauseResumeIo(handle, 5), 1u);
  ASSERT_EQ(FsaIsAdapterPaused(handle, &paused), 1u);
  EXPECT_EQ(paused, 1);
  paused = -1;
  ASSERT_EQ(FsaIsAdapterPausedEx(handle, &paused), 1u);
  EXPECT_EQ(paused, 1);
  ASSERT_EQ(FsaPauseResumeIo(handle, 0), 1u);
  ASSERT_EQ(FsaIsAdapterPausedEx(handle, &paused), 1u);
  EXPECT_EQ(paused, 0);
  EXPECT_EQ(FsaIsAdapterPaused(FsaHandleFromNumber(77), &paused), FSA_STS_INVALID_HANDLE);
}

TEST_F(DeviceInfoTest, FileSystemDataIsTheHostsOnly) {
  Open();
  // Even a container on this controller's own serial gets "not available on this OS".
  tag_FSA_CONTAINER c{0, 0, ctx->generalInfo.serialNumber};
  EXPECT_EQ(FsaGetFileSystemData(handle, &c, nullptr, nullptr), FSA_STS_NOT_AVAILABLE_ON_OS);
}

}  // namespace
