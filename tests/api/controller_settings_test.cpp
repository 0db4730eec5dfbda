// Pause and resume of a controller's I/O, the bus reset and the controller's
// settings against the emulator: the requests each call sends, what the
// firmware's model holds afterwards, every other call refused while paused,
// the firmware's own pause ending on its clock, boot parameters in NV slots,
// the serial number, the break switches and the access each call needs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_scsi.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

class SettingsTest : public DeviceTest {
 protected:
  SettingsTest() : DeviceTest(OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 2}}})}})) {}

  // The parameter words of the container-configuration requests of a command.
  std::vector<std::vector<u32>> Requests(u32 command) {
    std::vector<std::vector<u32>> out;
    for (const json& f : Fibs(500))
      if (Word(f, 0) == VM_ContainerConfig && Word(f, 1) == command) out.push_back({Word(f, 2), Word(f, 3), Word(f, 4)});
    return out;
  }
  // What a second process's open sees: 301 while the firmware holds I/O paused.
  FSA_STATUS OpenElsewhere() {
    void* other = nullptr;
    FSA_STATUS status = OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &other);
    if (status == 1) FsaCloseAdapter(other);
    return status;
  }
  FSA_STATUS DescribeADrive() {
    FSA_STORAGE_DEVICE d = Device(0, 0);
    FSA_STORAGE_DEVICE_INFO info;
    return FsaGetStorageDeviceInfo(handle, 0, &d, &info);
  }
};

TEST_F(SettingsTest, PauseFencesTheLibraryUntilTheResume) {
  Open();
  ClearLog();
  ASSERT_EQ(FsaPauseResumeIo(handle, 150), 1u);
  EXPECT_EQ(Requests(CT_PAUSE_IO), (std::vector<std::vector<u32>>{{150, 0, 0}}));
  EXPECT_EQ(Model("pauseEndsMs"), 150000) << "paused for 150 s of the controller's clock";
  u32 state = 0;
  ASSERT_EQ(FsaPauseResumeIoStatus(handle, &state), 1u);
  EXPECT_EQ(state, FSA_STS_ADAPTER_PAUSED);

  // Every other call is refused while paused; a second pause sends nothing.
  EXPECT_EQ(DescribeADrive(), FSA_STS_ADAPTER_PAUSED);
  EXPECT_EQ(FsaResetScsiBus(handle, 0), FSA_STS_ADAPTER_PAUSED);
  u32 value = 0;
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "BootDelay", &value), FSA_STS_ADAPTER_PAUSED);
  ClearLog();
  EXPECT_EQ(FsaPauseResumeIo(handle, 10), FSA_STS_ADAPTER_PAUSED);
  EXPECT_TRUE(Fibs(500).empty());
  // The firmware says so to everyone: another process cannot open it now.
  EXPECT_EQ(OpenElsewhere(), 301u);

  // The resume of a pause this process made releases without pausing first.
  ClearLog();
  ASSERT_EQ(FsaPauseResumeIo(handle, 0), 1u);
  EXPECT_TRUE(Requests(CT_PAUSE_IO).empty());
  EXPECT_EQ(Requests(CT_RELEASE_IO).size(), 1u);
  EXPECT_EQ(Model("pauseEndsMs"), 0);
  ASSERT_EQ(FsaPauseResumeIoStatus(handle, &state), 1u);
  EXPECT_EQ(state, FSA_STS_NOT_PAUSED);
  EXPECT_EQ(DescribeADrive(), 1u);
  EXPECT_EQ(OpenElsewhere(), 1u);
}

TEST_F(SettingsTest, PauseLimitsAndResumeWithoutAPause) {
  Open();
  ClearLog();
  EXPECT_EQ(FsaPauseResumeIo(handle, 151), FSA_STS_PAUSE_TOO_LONG);
  EXPECT_TRUE(Fibs(500).empty());
  // A resume without a pause pauses first, then releases (the controller
  // answers "not paused" to neither: the pause it made is released).
  ASSERT_EQ(FsaPauseResumeIo(handle, 0), 1u);
  EXPECT_EQ(Requests(CT_PAUSE_IO), (std::vector<std::vector<u32>>{{150, 1, 0}}));
  EXPECT_EQ(Requests(CT_RELEASE_IO).size(), 1u);
  EXPECT_EQ(Model("pauseEndsMs"), 0);
  // A release answered "not paused" is still a resume.
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_RELEASE_IO), std::to_string(CT_RELEASE_NOT_PAUSED)});
  EXPECT_EQ(FsaPauseResumeIo(handle, 0), 1u);
  // Refusals of the controller.
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_PAUSE_IO), "12"});
  EXPECT_EQ(FsaPauseResumeIo(handle, 5), FSA_STS_CANNOT_PAUSE_IO);
  u32 state = 0;
  ASSERT_EQ(FsaPauseResumeIoStatus(handle, &state), 1u);
  EXPECT_EQ(state, FSA_STS_NOT_PAUSED) << "a refused pause leaves the library free";
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_RELEASE_IO), "12"});
  EXPECT_EQ(FsaPauseResumeIo(handle, 0), FSA_STS_CANNOT_RELEASE_IO);
}

TEST_F(SettingsTest, TheFirmwaresPauseEndsOnItsClockButTheLibrarysHoldDoesNot) {
  Open();
  ASSERT_EQ(FsaPauseResumeIo(handle, 2), 1u);
  EXPECT_EQ(OpenElsewhere(), 301u);
  Step(2);
  EXPECT_EQ(OpenElsewhere(), 1u) << "the firmware resumed by itself";
  EXPECT_EQ(DescribeADrive(), FSA_STS_ADAPTER_PAUSED) << "until this process resumes";
  ASSERT_EQ(FsaPauseResumeIo(handle, 0), 1u);
  EXPECT_EQ(DescribeADrive(), 1u);
}

TEST_F(SettingsTest, BusReset) {
  Open();
  ClearLog();
  EXPECT_EQ(FsaResetScsiBus(handle, 2), FSA_STS_NO_SUCH_CHANNEL);
  EXPECT_EQ(FsaResetScsiBus(handle, 0xFFFFFFFF), FSA_STS_NO_SUCH_CHANNEL);
  for (const json& f : Fibs(500)) EXPECT_NE(Word(f, 4), SCSI_METHOD_RESET_BUS) << "nothing was reset";
  ASSERT_EQ(FsaResetScsiBus(handle, 1), 1u);
  json channels = Model("cluster")["channels"];
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0]["resets"], 0);
  EXPECT_EQ(channels[1]["resets"], 1);
  ASSERT_EQ(FsaResetScsiBusEx(handle, 0, 0), 1u);
  EXPECT_EQ(Model("cluster")["channels"][0]["resets"], 1);
  EXPECT_EQ(FsaResetScsiBusEx(handle, 1, 0), FSA_STS_NO_SUCH_ADAPTER);
  u32 state = 0;
  EXPECT_EQ(FsaPauseResumeIoStatusEx(handle, 1, &state), FSA_STS_NO_SUCH_ADAPTER);
  ASSERT_EQ(FsaPauseResumeIoStatusEx(handle, 0, &state), 1u);
  EXPECT_EQ(state, FSA_STS_NOT_PAUSED);
}

struct AccessCase {
  const char* name;
  std::function<FSA_STATUS(void*)> call;
};

class ReadOnlyOpen : public SettingsTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(ReadOnlyOpen, RefusesChanges) {
  Open(FSA_ACC_READ_ONLY);
  ClearLog();
  EXPECT_EQ(GetParam().call(handle), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_TRUE(Fibs(500).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadOnlyOpen,
    ::testing::Values(
        AccessCase{"pause", [](void* h) { return FsaPauseResumeIo(h, 5); }},
        AccessCase{"resume", [](void* h) { return FsaPauseResumeIo(h, 0); }},
        AccessCase{"reset", [](void* h) { return FsaResetScsiBus(h, 0); }},
        AccessCase{"resetEx", [](void* h) { return FsaResetScsiBusEx(h, 0, 0); }},
        AccessCase{"statusEx", [](void* h) { u32 s; return FsaPauseResumeIoStatusEx(h, 0, &s); }},
        AccessCase{"setBoot", [](void* h) { u32 v = 1; return FsaAdapterParameters(h, FSA_PARAM_SET_BOOT, "BootDelay", &v); }},
        AccessCase{"setOther", [](void* h) { u32 v = 1; return FsaAdapterParameters(h, FSA_PARAM_SET_OTHER, "x", &v); }},
        AccessCase{"clearBoot", [](void* h) { return FsaAdapterParameters(h, FSA_PARAM_CLEAR_BOOT, nullptr, nullptr); }},
        AccessCase{"serial", [](void* h) { u32 a = 1, b = 2; return FsaControllerSerialNumber(h, 1, &a, &b); }},
        AccessCase{"panic", [](void* h) { return FsaSetPanicOnTakeABreak(h, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, ReadOnlyOpenStillReadsItsPausedState) {
  Open(FSA_ACC_READ_ONLY);
  u32 state = 0;
  ASSERT_EQ(FsaPauseResumeIoStatus(handle, &state), 1u);
  EXPECT_EQ(state, FSA_STS_NOT_PAUSED);
  u32 value = 0;
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "BootDelay", &value), 1u);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_OTHER, "BootDelay", &value), FSA_STS_NOT_IMPLEMENTED);
}

// The NV slots as the firmware holds them: {index, value} per slot.
std::vector<std::pair<u32, u32>> Slots(const json& firmware) {
  std::vector<std::pair<u32, u32>> out;
  for (const json& s : firmware["nvSlots"]) out.emplace_back(s[0].get<u32>(), s[1].get<u32>());
  return out;
}

TEST_F(SettingsTest, BootParametersLiveInNvSlots) {
  Open();
  u32 value = 0;
  // Without a slot a parameter shows its current value (common and platform tables).
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "ScsiBusResetDelay", &value), 1u);
  EXPECT_EQ(value, 2u);
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "AlarmEnabled", &value), 1u);
  EXPECT_EQ(value, 1u);
  // Unknown names, case included.
  value = 77;
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "bootdelay", &value), FSA_STS_NO_SUCH_BOOT_PARAM);
  EXPECT_EQ(value, 0u);
  value = 9;
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "NoSuchParam", &value), FSA_STS_NO_SUCH_BOOT_PARAM);
  EXPECT_EQ(Slots(Model("firmware"))[0].first, CT_NV_PARAM_FREE) << "nothing written";

  value = 9;
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "ScsiBusResetDelay", &value), 1u);
  value = 40;
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "FanPollInterval", &value), 1u);
  auto slots = Slots(Model("firmware"));
  EXPECT_EQ(slots[0], std::make_pair(1u, 9u));
  EXPECT_EQ(slots[1], std::make_pair(0x80u, 40u));
  // Setting it again overwrites its own slot.
  value = 11;
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "ScsiBusResetDelay", &value), 1u);
  slots = Slots(Model("firmware"));
  EXPECT_EQ(slots[0], std::make_pair(1u, 11u));
  EXPECT_EQ(slots[2].first, CT_NV_PARAM_FREE);
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "ScsiBusResetDelay", &value), 1u);
  EXPECT_EQ(value, 11u);

  // Clear frees every slot; the parameters show their current values again.
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_CLEAR_BOOT, nullptr, nullptr), 1u);
  for (const auto& s : Slots(Model("firmware"))) EXPECT_EQ(s, std::make_pair(CT_NV_PARAM_FREE, 0u));
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "ScsiBusResetDelay", &value), 1u);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(FsaAdapterParameters(handle, 5, "ScsiBusResetDelay", &value), FSA_STS_BAD_OPERATION);
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_OTHER, "ScsiBusResetDelay", &value), FSA_STS_NOT_IMPLEMENTED);
}

// A controller whose NV slots are seeded: slot 1 holds BootDelay (index 0)
// and slot 0 is free; or every slot holds another parameter.
std::string SlotsConfig(bool full) {
  json slots = json::array();
  for (int i = 0; i < 76; ++i) slots.push_back(full ? json::array({1, 3}) : json::array({255, 0}));
  if (!full) slots[1] = json::array({0, 30});
  return OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 1}}})}, {"firmware", {{"nvSlots", slots}}}});
}

class SeededSlots : public DeviceTest {
 protected:
  SeededSlots() : DeviceTest(SlotsConfig(false)) {}
};
class FullSlots : public DeviceTest {
 protected:
  FullSlots() : DeviceTest(SlotsConfig(true)) {}
};

TEST_F(SeededSlots, AFreeSlotBeforeAParametersOwnIsTaken) {
  Open();
  u32 value = 0;
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "BootDelay", &value), 1u);
  EXPECT_EQ(value, 30u) << "a slot's value wins over the current one";
  value = 8;
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "BootDelay", &value), 1u);
  const auto slots = Slots(Model("firmware"));
  EXPECT_EQ(slots[0], std::make_pair(0u, 8u));
  EXPECT_EQ(slots[1], std::make_pair(0u, 30u));
  ASSERT_EQ(FsaAdapterParameters(handle, FSA_PARAM_GET_BOOT, "BootDelay", &value), 1u);
  EXPECT_EQ(value, 8u) << "the first slot that names it";
}

TEST_F(FullSlots, NothingIsWrittenWhenEverySlotIsTaken) {
  Open();
  u32 value = 8;
  EXPECT_EQ(FsaAdapterParameters(handle, FSA_PARAM_SET_BOOT, "BootDelay", &value), FSA_STS_BOOT_PARAM_SLOTS_FULL);
  for (const auto& s : Slots(Model("firmware"))) EXPECT_EQ(s, std::make_pair(1u, 3u));
}

TEST_F(SettingsTest, SerialNumberSetAndRestored) {
  Open();
  u32 low = 0x00ABCDEF, high = 0xFAFAF001;
  ASSERT_EQ(FsaControllerSerialNumber(handle, 1, &low, &high), 1u);
  EXPECT_EQ(Model("settings")["serialNumber"], 0x00ABCDEF);
  low = high = 0;
  ASSERT_EQ(FsaControllerSerialNumber(handle, 2, &low, &high), 1u);
  EXPECT_EQ(low, 0x00C0FFEEu);
  EXPECT_EQ(high, 0xFAFAF001u);
  EXPECT_EQ(Model("settings")["serialNumber"], 0x00C0FFEE);
  low = 5;
  high = 6;
  EXPECT_EQ(FsaControllerSerialNumber(handle, 3, &low, &high), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(low, 5u) << "the words come back as they were";
  // The controller refuses a serial number of 0: not reported as success.
  low = 0;
  EXPECT_EQ(FsaControllerSerialNumber(handle, 1, &low, &high), FSA_STS_FAILURE);
  EXPECT_EQ(Model("settings")["serialNumber"], 0x00C0FFEE);
}

TEST_F(SettingsTest, BreakSwitches) {
  Open();
  ASSERT_EQ(FsaSetPanicOnTakeABreak(handle, 1), 1u);
  EXPECT_EQ(Model("firmware")["panicOnBreak"], true);
  ASSERT_EQ(FsaSetPanicOnTakeABreak(handle, 0), 1u);
  EXPECT_EQ(Model("firmware")["panicOnBreak"], false);
  ASSERT_EQ(FsaSetPanicOnTakeABreak(handle, 3), 1u);
  EXPECT_EQ(Model("firmware")["breaks"], 1);
  EXPECT_EQ(Fibs(TakeABreakPt).size(), 1u);
  tag_FSA_CONTAINER c{0, 0, 0};
  EXPECT_EQ(FsaExposeNewPhysicalSpace(handle, &c), 1u);
  EXPECT_EQ(FsaSetUiThreadCallBack(handle, 1, 2, 3), 1u);
  EXPECT_EQ(ctx->uiCallback[2], reinterpret_cast<void*>(3));
}

}  // namespace
