// Disk initialisation for container use against the controller emulator:
// blank disks, disks that carry a partition table (the controller's, a DOS
// one, another controller's records, a container), disks with tasks, and
// the refusals that leave the controller as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_change_report.h"
#include "port/faux_status.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

constexpr u32 kOtherController = 0x12345678;

// Disks on bus 0, each in one state (the slice is the target):
//  0 blank               1 initialised, empty     2 blank with a DOS table
//  3 holds container 0   4 another controller's records
//  5 a verify runs on it 6 a verify that refuses to stop   7 failed
std::string DisksConfig() {
  auto disk = [](u32 target, json extra = json::object()) {
    json d{{"bus", 0}, {"target", target}, {"size", "1GiB"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) d[it.key()] = it.value();
    return d;
  };
  json foreign = {{"startSector", 128},  {"sectorCount", 2048}, {"ownerSerial", kOtherController},
                  {"containerKind", 1},  {"container", 3},      {"memberCount", 1},
                  {"configFlags", 1},    {"entry", 4}};
  json disks = json::array({disk(0, {{"initialised", false}}), disk(1),
                            disk(2, {{"initialised", false}, {"dosPartition", true}}), disk(3),
                            disk(4, {{"records", json::array({foreign})}}), disk(5), disk(6),
                            disk(7, {{"state", "failed"}})});
  json jobs = json::array({{{"id", 5}, {"type", 3}, {"target", Handle(0, 5)}, {"rate", 0}},
                           {{"id", 6}, {"type", 3}, {"target", Handle(0, 6)}, {"rate", 0}, {"refusesStop", true}}});
  json containers = json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {3}}, {"size", "64MiB"}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"jobs", jobs}, {"containers", containers}});
}

class InitDiskTest : public DeviceTest {
 protected:
  InitDiskTest() : DeviceTest(DisksConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  json Disk(u32 slice) { return Model("disks")[slice]; }
  std::vector<json> Requests(u32 ct) {
    std::vector<json> out;
    for (const json& f : Fibs(500))
      if (Word(f, 0) == 2 && Word(f, 1) == ct) out.push_back(f);
    return out;
  }
};

struct InitCase {
  const char* name;
  u8 target;
  int overwrite;
  int stopTasks;
  FSA_STATUS status;
  bool reconfigures;  // when it succeeds
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitDiskCaseTest : public InitDiskTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitDiskCaseTest, WritesTheControllersTableOrChangesNothing) {
  const InitCase& c = GetParam();
  const std::string before = emu.Control({"dump", "0"});
  ClearLog();
  FSA_STORAGE_DEVICE d = Device(0, c.target);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, c.overwrite, &d, c.stopTasks), c.status);
  if (c.status != FSA_STS_SUCCESS) {
    EXPECT_EQ(emu.Control({"dump", "0"}), before);
    EXPECT_TRUE(Requests(CT_WRITE_MBR).empty());
    return;
  }
  const std::vector<json> written = Requests(CT_WRITE_MBR);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(Word(written[0], 2), c.target) << "the slice";
  EXPECT_EQ(Word(written[0], 4), 30u) << "the container limit of the general information";
  const std::vector<json> reconfig = Requests(CT_RECONFIG);
  EXPECT_EQ(reconfig.size(), c.reconfigures ? 1u : 0u);
  if (!reconfig.empty()) {
    EXPECT_EQ(Word(reconfig[0], 2), 0u);
  }
  const json disk = Disk(c.target);
  EXPECT_EQ(disk["initialised"], true);
  EXPECT_EQ(disk["dosPartition"], false);
  EXPECT_EQ(disk["records"].size(), 0u);
  EXPECT_EQ(disk["mbrRecordCount"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InitDiskCaseTest,
    ::testing::Values(
        //      name                     disk overwrite stop status reconfigures
        InitCase{"blankDisk", 0, 0, 0, 1, false},
        InitCase{"initialisedDisk", 1, 0, 0, 20, false},
        InitCase{"initialisedDiskOverwritten", 1, 1, 0, 1, false},
        InitCase{"dosTable", 2, 0, 0, 20, false},
        InitCase{"dosTableOverwritten", 2, 1, 0, 1, false},
        InitCase{"dosTableWithTasksStopped", 2, 0, 1, 1, false},
        InitCase{"containerWithoutOverwrite", 3, 0, 0, 20, false},
        // The volume that dies with the disk is deleted first.
        InitCase{"containerOverwritten", 3, 1, 0, 1, false},
        InitCase{"anotherControllersRecords", 4, 1, 0, 1, true},
        InitCase{"taskRunning", 5, 1, 0, 145, false},
        InitCase{"failedDisk", 7, 1, 0, 12, false},
        InitCase{"noSuchDisk", 9, 1, 0, 12, false},
        InitCase{"targetBeyondADriveHandle", 16, 1, 0, 12, false}),
    [](const auto& i) { return std::string(i.param.name); });

// A forced initialise deletes the container that dies with the disk; one
// that is open on the host refuses it, and nothing is deleted.
TEST_F(InitDiskTest, AForcedInitialiseDeletesWhatDiesWithTheDiskUnlessTheHostHasItOpen) {
  FSA_STORAGE_DEVICE d = Device(0, 3);
  emu.Control({"host-disk", "0", "0", "open"});
  const std::string before = emu.Control({"dump", "0"});
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 1, &d, 0), FSA_STS_UX_DISK_OPEN);
  EXPECT_EQ(emu.Control({"dump", "0"}), before);
  emu.Control({"host-disk", "0", "0", "closed"});
  ASSERT_EQ(FsaInitStorageDeviceForFsa(handle, 1, &d, 0), 1u);
  EXPECT_TRUE(Record(0).is_null()) << Record(0).dump();
  EXPECT_TRUE(Entries(0).empty());
  EXPECT_EQ(Disk(3)["records"].size(), 0u);
}

TEST_F(InitDiskTest, StopsTheDisksTasksWhenAskedAndWaitsForThem) {
  ProgressRecorder progress;
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  ClearLog();
  FSA_STORAGE_DEVICE d = Device(0, 5);
  ASSERT_EQ(FsaInitStorageDeviceForFsa(handle, 0, &d, 1), 1u);
  std::vector<u32> stopped;
  for (const json& f : Fibs(700))
    if (Word(f, 0) == 104) stopped.push_back(Word(f, 1));
  EXPECT_EQ(stopped, std::vector<u32>{5});
  ASSERT_EQ(Model("jobs")["jobs"].size(), 1u) << "only the other disk's task is left";
  EXPECT_EQ(Model("jobs")["jobs"][0]["id"], 6);
  EXPECT_TRUE(progress.WaitUntil([](const std::vector<HeardReport>& heard) {
    for (const HeardReport& h : heard)
      if (h.info.task.taskId == 5 && h.info.state == FSA_TASK_STATE_STOPPED) return true;
    return false;
  }));
  EXPECT_EQ(Requests(CT_WRITE_MBR).size(), 1u);
  Close();  // no report may reach the recorder once it is gone
}

TEST_F(InitDiskTest, ATaskTheControllerWillNotStopLeavesTheDiskUntouched) {
  const std::string before = emu.Control({"dump", "0"});
  FSA_STORAGE_DEVICE d = Device(0, 6);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 1, &d, 1), FSA_STS_CONTAINER_TASK_RUNNING)
      << "the task goes on running on the disk";
  EXPECT_EQ(emu.Control({"dump", "0"}), before);
  FSA_CHANGE_REPORT report;
  ASSERT_EQ(FsaGetChangeReport(handle, &report), 1u);
  EXPECT_EQ(report.refusedKind, FSA_REFUSED_DRIVE);
  EXPECT_EQ(report.refusedDrive.scsi.target, 6);
  EXPECT_EQ(report.count, 0u) << "nothing was changed";
}

TEST_F(InitDiskTest, EntryStatuses) {
  FSA_STORAGE_DEVICE d = Device(0, 0);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(FsaHandleFromNumber(77), 0, &d, 0), FSA_STS_INVALID_HANDLE);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 0, nullptr, 0), FSA_STS_BAD_PARAMETER);
  ctx->paused.store(1);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 0, &d, 0), FSA_STS_ADAPTER_PAUSED);
  ctx->paused.store(0);
  Close();
  Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 0, &d, 0), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Disk(0)["initialised"], false);
}

// An initialised blank disk takes containers: the free space appears at once.
TEST_F(InitDiskTest, AnInitialisedDiskOffersItsSpace) {
  FSA_STORAGE_DEVICE d = Device(0, 0);
  FSA_PARTITION_INFO info{};
  FSA_PARTITION start{};
  start.device = d;
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 1, &start, &info), FSA_STS_NO_MORE_PARTITIONS);
  ASSERT_EQ(FsaInitStorageDeviceForFsa(handle, 0, &d, 0), 1u);
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 1, &start, &info), 1u);
  EXPECT_EQ(info.state, FSA_PARTITION_STATE_FREE);
  EXPECT_EQ(info.partition.device.scsi.target, 0u);
  EXPECT_EQ(u64{info.partition.offset}, 65536u);
  EXPECT_EQ(u64{info.partition.size}, (1ull << 30) - 65536);
}

}  // namespace

// ---- a disk on a bus shared with a cluster partner ------------------------------------------

constexpr u64 kOwnId = 0xFAFAF001ull << 32 | 0x00C0FFEE;
constexpr u64 kPartnerId = 0xFAFAF001ull << 32 | 0xB0B;

// Two adapters of one emulator made partners by hand (this host never opens
// a partner itself). Adapter 0's bus 0 is the partner's bus 1; its blank
// disks are in disk sets of the partner (0), its own (1), a third
// controller (2), and in none (3); its bus 1, shared too, has no
// counterpart at the partner, and its disk (4) is in the partner's set. The
// partner's blank disk at bus 1, target 0 is disk 0 as it numbers it.
std::string PartnersConfig() {
  json sets = json::array({{{"number", 1}, {"owner", kPartnerId}, {"slices", {0, 4}}},
                           {{"number", 2}, {"owner", kOwnId}, {"slices", {1}}},
                           {{"number", 3}, {"owner", 0x77}, {"slices", {2}}}});
  json first = {{"index", 0},
                {"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}, {"initialised", false}},
                                       {{"bus", 1}, {"target", 0}, {"size", "1GiB"}, {"initialised", false}}})},
                {"diskSets", sets},
                {"cluster", {{"channels", json::array({{{"shared", true}, {"partnerBus", 1}}, {{"shared", true}}})}}}};
  json second = {{"index", 1},
                 {"settings", {{"serialNumber", 0xB0B}}},
                 {"disks", json::array({{{"bus", 1}, {"target", 0}, {"size", "1GiB"}, {"initialised", false}}})}};
  return json{{"adapters", json::array({first, second})}}.dump();
}

class PartnerInitTest : public DeviceTest {
 protected:
  PartnerInitTest() : DeviceTest(PartnersConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
    ASSERT_EQ(OpenAdapter("qvd1", FSA_ACC_READ_WRITE, &partner), 1u);
    ctx->cluster[1] = FSA_CLUSTER_ENTRY{FsaHandleNumber(partner), 0xB0B, 0xFAFAF001};
    ctx->clusterCount = 2;
    ctx->partnerHandle = FsaHandleNumber(partner);
  }
  void TearDown() override {
    ctx->partnerHandle = 0;
    ctx->clusterCount = 1;
    EXPECT_EQ(FsaCloseAdapter(partner), 1u);
    DeviceTest::TearDown();
  }
  bool Initialised(int adapter, u32 slice) { return Model("disks", adapter)[slice]["initialised"] == true; }
  void* partner = nullptr;
};

TEST_F(PartnerInitTest, TheOwnerOfTheDisksSetInitialisesIt) {
  struct Row {
    u8 target;
    FSA_STATUS status;
    bool here;     // initialised by this adapter
    bool partner;  // initialised by the partner
  };
  for (const Row r : {Row{0, 1, false, true}, Row{1, 1, true, false}, Row{2, FSA_STS_NOT_DISK_OWNER, false, false},
                      Row{3, FSA_STS_NOT_DISK_OWNER, false, false}, Row{4, FSA_STS_NO_PARTNER_BUS, false, false}}) {
    SCOPED_TRACE(static_cast<int>(r.target));
    const std::string partnerBefore = emu.Control({"dump", "1", "disks"});
    FSA_STORAGE_DEVICE d = r.target == 4 ? Device(1, 0) : Device(0, r.target);
    EXPECT_EQ(FsaInitStorageDeviceForFsa(handle, 0, &d, 0), r.status);
    EXPECT_EQ(Initialised(0, r.target), r.here);
    if (r.partner) {
      EXPECT_TRUE(Initialised(1, 0));
    } else {
      EXPECT_EQ(emu.Control({"dump", "1", "disks"}), partnerBefore);
    }
  }
}
