// Device methods against the emulator: each seeded drive (present, blank,
// failed, pulled, absent) and the enclosure processor answer identification
// and capacity from their own model; the enumeration order; the data-length
// limit; the bus reset; drive handles both ways; FsaStorageDevice's refusals;
// a verify and a zero started and stepped on the emulator's clock to their
// final reports, with the zero's effect on the model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/device_emulator.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"

namespace {

using nlohmann::json;

std::string DevicesConfig() {
  json disks = json::array({
      {{"bus", 0}, {"target", 0}, {"size", "1GiB"}},                          // slice 0
      {{"bus", 0}, {"target", 1}, {"size", "1GiB"}, {"initialised", false}},  // blank
      {{"bus", 0}, {"target", 2}, {"size", "1GiB"}, {"state", "failed"}},
      {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"state", "pulled"}},
      {{"bus", 1}, {"target", 0}, {"size", "1GiB"}},  // slice 4: carries a container
      {{"bus", 1}, {"target", 1}, {"size", "2GiB"}, {"vendor", "ACME"}, {"serial", "SN-51"}},
  });
  json containers = json::array({{{"kind", "volume"}, {"disks", {4}}, {"size", "64MiB"}}});
  json enclosures = json::array({{{"bus", 1}, {"target", 6}, {"slotCount", 2}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}, {"enclosures", enclosures}});
}

class DeviceMethodTest : public DeviceTest {
 protected:
  DeviceMethodTest() : DeviceTest(DevicesConfig()) {}
};

struct DeviceCase {
  const char* name;
  u8 bus, target;
  FSA_STATUS identify;
  u8 type;
  bool ready;
  FSA_STATUS capacity;
  u32 blocks;
};

class DeviceMethodCases : public DeviceMethodTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceMethodCases, IdentificationAndCapacityComeFromTheDrivesModel) {
  const DeviceCase& c = GetParam();
  Open();
  const int drive = Handle(c.bus, c.target);
  SCSI_IDENTIFICATION id;
  std::memset(&id, 0xA5, sizeof(id));
  ASSERT_EQ(SCSI_sendfib(ctx, drive, SCSI_METHOD_IDENTIFY, &id, sizeof(id), 0), c.identify);
  if (c.identify == 1) {
    EXPECT_EQ(id.peripheral & 0x1F, c.type);
    EXPECT_EQ((id.flags & SCSI_IDENT_READY) != 0, c.ready);
    EXPECT_EQ(id.bus, c.bus);
    EXPECT_EQ(id.target, c.target);
    EXPECT_EQ(id.lun, 0u);
  }
  SCSI_CAPACITY capacity{};
  EXPECT_EQ(SCSI_sendfib(ctx, drive, SCSI_METHOD_CAPACITY, &capacity, sizeof(capacity), 0), c.capacity);
  if (c.capacity == 1) {
    EXPECT_EQ(capacity.blockCount, c.blocks);
    EXPECT_EQ(capacity.blockSize, 512u);
  }
  // A throwing caller gets the same status thrown.
  if (c.capacity != 1) {
    try {
      SCSI_sendfib(ctx, drive, SCSI_METHOD_CAPACITY, &capacity, sizeof(capacity), 1);
      ADD_FAILURE() << "nothing thrown";
    } catch (FSA_STATUS thrown) {
      EXPECT_EQ(thrown, c.capacity);
    }
  }
}

constexpr u32 k1GiB = (1u << 30) / 512;
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceMethodCases,
    ::testing::Values(DeviceCase{"present", 0, 0, 1, SCSI_TYPE_DISK, true, 1, k1GiB},
                      DeviceCase{"blank", 0, 1, 1, SCSI_TYPE_DISK, true, 1, k1GiB},
                      DeviceCase{"failed", 0, 2, 1, SCSI_TYPE_DISK, false, 72, 0},
                      DeviceCase{"pulled", 0, 3, 72, 0, false, 72, 0},
                      DeviceCase{"absent", 0, 9, 72, 0, false, 72, 0},
                      DeviceCase{"larger", 1, 1, 1, SCSI_TYPE_DISK, true, 1, 2 * k1GiB},
                      DeviceCase{"enclosure", 1, 6, 1, SCSI_TYPE_PROCESSOR, true, 72, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceMethodTest, IdentificationCarriesTheDrivesOwnTexts) {
  Open();
  SCSI_IDENTIFICATION id{};
  ASSERT_EQ(SCSI_sendfib(ctx, Handle(1, 1), SCSI_METHOD_IDENTIFY, &id, sizeof(id), 0), 1u);
  EXPECT_EQ(std::string(id.vendor, 8), "ACME    ");
  EXPECT_EQ(std::string(id.serial, 5), "SN-51");
  // The storage-device description of one drive reads the same record.
  FSA_STORAGE_DEVICE d = Device(1, 1);
  FSA_STORAGE_DEVICE_INFO info;
  ASSERT_EQ(FsaGetStorageDeviceInfo(handle, 0, &d, &info), 1u);
  EXPECT_EQ(std::string(info.vendor, 4), "ACME");
  EXPECT_EQ(info.blockCount, 2 * k1GiB);
  EXPECT_EQ(info.ready, 1u);
  FSA_STORAGE_DEVICE absent = Device(0, 9);
  EXPECT_EQ(FsaGetStorageDeviceInfo(handle, 0, &absent, &info), 72u);
}

TEST_F(DeviceMethodTest, EnumerationGoesByBusTargetLunAndSkipsPulledDrives) {
  Open();
  std::vector<int> seen;
  SCSI_NEXT_DEVICE step{0, 0, 1};
  while (SCSI_sendfib(ctx, 0, SCSI_METHOD_NEXT_DEVICE, &step, sizeof(step), 0) == 1) {
    seen.push_back(static_cast<int>(step.next));
    step = SCSI_NEXT_DEVICE{0, step.next, 2};
    ASSERT_LT(seen.size(), 16u);
  }
  EXPECT_EQ(seen, (std::vector<int>{Handle(0, 0), Handle(0, 1), Handle(0, 2), Handle(1, 0),
                                    Handle(1, 1), Handle(1, 6)}));
  // A mode the method does not know is refused.
  SCSI_NEXT_DEVICE bad{0, 0, 3};
  EXPECT_EQ(SCSI_sendfib(ctx, 0, SCSI_METHOD_NEXT_DEVICE, &bad, sizeof(bad), 0), 72u);
}

TEST_F(DeviceMethodTest, MethodDataBeyondOneFibIsNeverSent) {
  Open();
  struct LengthCase {
    int length;
    FSA_STATUS status;
    size_t sent;
  };
  // 456 bytes travel (an unknown method is refused by the controller); more,
  // or a negative length, give 71 with nothing sent.
  const LengthCase cases[] = {{456, 72, 1}, {457, 71, 0}, {-1, 71, 0}};
  std::vector<u8> data(480, 0x5A);
  for (const LengthCase& c : cases) {
    ClearLog();
    EXPECT_EQ(SCSI_sendfib(ctx, 0, 0x7777, data.data(), c.length, 0), c.status) << c.length;
    std::vector<json> fibs = Fibs(500);
    ASSERT_EQ(fibs.size(), c.sent) << c.length;
    if (c.sent) {
      EXPECT_EQ(fibs[0]["Size"], c.length + 20);
      EXPECT_EQ(Word(fibs[0], 0), 3u);
      EXPECT_EQ(Word(fibs[0], 1), 9u);
      EXPECT_EQ(Word(fibs[0], 2), ctx->scsiMethod);
      EXPECT_EQ(Word(fibs[0], 4), 0x7777u);
    }
  }
}

TEST_F(DeviceMethodTest, BusResetCountsOnTheResetBusOnly) {
  Open();
  u32 bus = 1;
  ASSERT_EQ(SCSI_sendfib(ctx, 0, SCSI_METHOD_RESET_BUS, &bus, sizeof(bus), 0), 1u);
  json channels = Model("cluster")["channels"];
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]["resets"], 0);
  EXPECT_EQ(channels[1]["resets"], 1);
  bus = 2;  // the adapter has two buses
  EXPECT_EQ(SCSI_sendfib(ctx, 0, SCSI_METHOD_RESET_BUS, &bus, sizeof(bus), 0), 72u);
  EXPECT_EQ(Model("cluster")["channels"], channels);
}

TEST_F(DeviceMethodTest, DriveHandlesBothWays) {
  Open();
  struct HandleCase {
    FSA_STORAGE_DEVICE device;
    int handle;
  };
  const HandleCase cases[] = {
      {Device(5, 3, 1), 659},       {Device(0, 0, 0), 0},   {Device(63, 15, 7), 8191},
      {Device(64, 0, 0), 0},        // the bus wraps
      {Device(1, 0, 0, 1), -1},     // not a SCSI device
  };
  for (const HandleCase& c : cases) {
    EXPECT_EQ(SCSI_GetInternalID(ctx, &c.device), c.handle);
    if (c.handle < 0 || c.device.scsi.bus > 63) continue;
    FSA_STORAGE_DEVICE back;
    SCSI_GetStandardID(ctx, &back, c.handle);
    EXPECT_EQ(back.kind, 0u);
    EXPECT_EQ(back.scsi.bus, c.device.scsi.bus);
    EXPECT_EQ(back.scsi.target, c.device.scsi.target);
    EXPECT_EQ(back.scsi.lun, c.device.scsi.lun);
    // Drives in no disk set belong to this adapter.
    EXPECT_EQ(back.scsi.adapterSerialNumber, ctx->generalInfo.serialNumber);
  }
}

struct OperationCase {
  const char* name;
  FSA_STORAGE_DEVICE device;
  u32 operation;
  bool withArguments;
  FSA_STATUS status;
};

class StorageDeviceRefusals : public DeviceMethodTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(StorageDeviceRefusals, NothingStarts) {
  const OperationCase& c = GetParam();
  Open();
  FSA_STORAGE_DEVICE_ARGS args{};
  EXPECT_EQ(FsaStorageDevice(handle, &c.device, c.operation, c.withArguments ? &args : nullptr), c.status);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 0u);
  // No disk lost what it carried.
  for (const json& d : Model("disks")) EXPECT_EQ(d["records"].size(), d["mbrRecordCount"]);
  EXPECT_EQ(Model("disks")[0]["initialised"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StorageDeviceRefusals,
    ::testing::Values(
        OperationCase{"unsupported", Device(0, 0), FSA_SD_UNSUPPORTED, true, 66},
        OperationCase{"unknownOperation", Device(0, 0), 9, true, 92},
        OperationCase{"blinkWithoutArguments", Device(0, 0), FSA_SD_BLINK, false, 7},
        OperationCase{"busBeyondHandle", Device(64, 0), FSA_SD_VERIFY, true, 12},
        OperationCase{"targetBeyondHandle", Device(0, 16), FSA_SD_VERIFY, true, 12},
        OperationCase{"notScsi", Device(0, 0, 0, 1), FSA_SD_VERIFY, true, 12},
        OperationCase{"absentDrive", Device(0, 9), FSA_SD_VERIFY, true, 12},
        OperationCase{"zeroOverMbr", Device(0, 0), FSA_SD_ZERO_NO_MBR, true, 20},
        OperationCase{"zeroOverMbrOrDos", Device(0, 0), FSA_SD_ZERO_NO_DOS_NO_MBR, true, 20},
        // A record that cannot be read counts as present.
        OperationCase{"zeroOverUnreadableMbr", Device(0, 2), FSA_SD_ZERO_NO_MBR, true, 20},
        OperationCase{"zeroOverUnreadableMbrOrDos", Device(0, 2), FSA_SD_ZERO_NO_DOS_NO_MBR, true, 20},
        // A failed drive is not ready, a pulled one not there: for a
        // verify, and for a zero before any container is removed for it.
        OperationCase{"verifyOfFailedDrive", Device(0, 2), FSA_SD_VERIFY, true, FSA_STS_DEVICE_NOT_READY},
        OperationCase{"verifyOfPulledDrive", Device(0, 3), FSA_SD_VERIFY_REPAIR, true, FSA_STS_NO_SUCH_DEVICE},
        OperationCase{"zeroOfFailedDrive", Device(0, 2), FSA_SD_ZERO_REMOVING, true, FSA_STS_DEVICE_NOT_READY},
        OperationCase{"zeroOfPulledDrive", Device(0, 3), FSA_SD_ZERO, true, FSA_STS_NO_SUCH_DEVICE}),
    [](const auto& info) { return std::string(info.param.name); });

// A verify of a ready drive that the controller does not start is one task
// too many, as a rule.
TEST_F(DeviceMethodTest, AVerifyTheControllerRefusesWasNotStarted) {
  Open();
  emu.Control({"force-reply", "0", "method", std::to_string(SCSI_METHOD_START_TASK), "5", "1"});
  FSA_STORAGE_DEVICE d = Device(0, 0);
  EXPECT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), FSA_STS_VERIFY_NOT_STARTED);
  EXPECT_TRUE(Model("jobs")["jobs"].empty());
}

TEST_F(DeviceMethodTest, StorageDeviceNeedsAReadWriteOpenAndADevice) {
  Open(FSA_ACC_READ_ONLY);
  FSA_STORAGE_DEVICE d = Device(0, 0);
  EXPECT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), 122u);
  Close();
  Open();
  EXPECT_EQ(FsaStorageDevice(handle, nullptr, FSA_SD_VERIFY, nullptr), 7u);
  EXPECT_EQ(FsaStorageDevice(FsaHandleFromNumber(77), &d, FSA_SD_VERIFY, nullptr), 9u);
}

bool Ended(const std::vector<HeardReport>& heard) {
  for (const HeardReport& h : heard)
    if (h.info.state == FSA_TASK_STATE_DONE) return true;
  return false;
}

TEST_F(DeviceMethodTest, VerifyRunsAsATaskToItsFinalReport) {
  Open();
  ProgressRecorder progress;
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  FSA_STORAGE_DEVICE d = Device(0, 0);
  ClearLog();
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), 1u);
  // The request: method 48 on object 0, the drive in the record.
  std::vector<json> starts;
  for (const json& f : Fibs(500))
    if (Word(f, 0) == 3 && Word(f, 4) == SCSI_METHOD_START_TASK) starts.push_back(f);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(Word(starts[0], 3), 0u);
  EXPECT_EQ(Word(starts[0], 5), SCSI_TASK_VERIFY);
  EXPECT_EQ(Word(starts[0], 7), 0u);
  EXPECT_EQ(Word(starts[0], 8), static_cast<u32>(Handle(0, 0)));

  json jobs = Model("jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["type"], 3);
  EXPECT_EQ(jobs[0]["target"], Handle(0, 0));
  // A second task on the drive is refused while the first runs.
  EXPECT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY_REPAIR, nullptr), 270u);

  Step(5);  // a 1 GiB drive takes four seconds of model clock
  ASSERT_TRUE(progress.WaitUntil(Ended));
  const HeardReport last = progress.Heard().back();
  EXPECT_EQ(last.info.state, FSA_TASK_STATE_DONE);
  EXPECT_EQ(last.info.progress, 1000u);
  EXPECT_EQ(last.info.task.function, FSA_TASK_SCSI_VERIFY);
  EXPECT_EQ(last.info.task.device.scsi.bus, 0u);
  EXPECT_EQ(last.info.task.device.scsi.target, 0u);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 0u);
  // A verify does not change what the drive holds.
  EXPECT_EQ(Model("disks")[0]["initialised"], true);

  // With repair, the task is the repairing verify.
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY_REPAIR, nullptr), 1u);
  EXPECT_EQ(Model("jobs")["jobs"][0]["type"], 4);
  FSA_TASK_DESCRIPTOR list[2];
  u32 count = 0;
  ASSERT_EQ(FsaGetTaskList(handle, &d, nullptr, list, &count, sizeof(list)), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].function, FSA_TASK_SCSI_VERIFY_FIX);
  Close();  // no report may reach the recorder once it is gone
}

TEST_F(DeviceMethodTest, ZeroClearsTheDriveAndRunsToItsFinalReport) {
  Open();
  ProgressRecorder progress;
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  ASSERT_EQ(Model("disks")[0]["initialised"], true);
  // The drive's free space, as the library sees it before the zero.
  FSA_PARTITION first{};
  first.device.scsi.bus = 0;
  first.device.scsi.target = 0;
  FSA_PARTITION_INFO piece{};
  ASSERT_EQ(FsaGetFsaPartitionInfo(handle, 0, &first, &piece), 1u);
  SCSI_StartZero(ctx, Handle(0, 0));
  // Read afresh afterwards: the zeroed drive has no pieces left.
  EXPECT_NE(FsaGetFsaPartitionInfo(handle, 0, &first, &piece), 1u);
  json disk = Model("disks")[0];
  EXPECT_EQ(disk["initialised"], false);
  EXPECT_EQ(disk["mbrRecordCount"], 0);
  EXPECT_EQ(disk["records"].size(), 0u);
  json jobs = Model("jobs")["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["type"], 2);

  Step(5);
  ASSERT_TRUE(progress.WaitUntil(Ended));
  EXPECT_EQ(progress.Heard().back().info.task.function, FSA_TASK_SCSI_ZERO);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 0u);

  // A drive that carries a container is not zeroed under it.
  const json before = Model("disks")[4];
  ASSERT_GT(before["records"].size(), 0u);
  try {
    SCSI_StartZero(ctx, Handle(1, 0));
    ADD_FAILURE() << "zero started";
  } catch (FSA_STATUS thrown) {
    EXPECT_EQ(thrown, 72u);
  }
  EXPECT_EQ(Model("disks")[4], before);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 0u);
  Close();
}

}  // namespace
