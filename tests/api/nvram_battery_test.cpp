// NVRAM and battery against the emulator: the state of each battery state,
// cache buffers no container owns, clearing them, a recondition that ends
// on the emulator's clock, the new-battery notice and its device method,
// the battery's readings, and the refusals with what they leave.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_nvram.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"
#include "port/fsa_fib.h"
#include "port/fsa_nvram.h"

namespace {

using nlohmann::json;

// 10 * 60 * 1000 = 600000 ms, so stepping 599999 ms leaves the recondition running and one more ms
// ends it, with 600 seconds recorded.
constexpr u32 kReconditionMs = 10 * 60 * 1000;  // the emulator's recondition

// One 1 GiB disk carries a 64 MiB volume as container 0. Each key of more is set at the adapter's
// top level, replacing a key of the same name, as the "caches" key of OrphanNvramTest does.
std::string NvramConfig(const json& more = json::object()) {
  json adapter{{"disks", json::array({{{"bus", 0}, {"count", 1}, {"size", "1GiB"}}})},
               {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}}})}};
  for (auto it = more.begin(); it != more.end(); ++it) adapter[it.key()] = it.value();
  return OneAdapterConfig(0, adapter);
}

class NvramTest : public DeviceTest {
 protected:
  explicit NvramTest(const std::string& config = NvramConfig()) : DeviceTest(config) {}
  // Every test starts with an open handle. A test that needs other access closes it and opens
  // again.
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  // The 0xEE fill makes any field the library leaves unwritten read 0xEEEEEEEE, which is how the
  // state test shows the newBattery word is untouched. A status other than 1 is recorded as a
  // failure, but the info is still returned.
  FSA_NVRAM_INFO State() {
    FSA_NVRAM_INFO info;
    std::memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_STATE, &info), 1u);
    return info;
  }
  json Nvram() { return Model("nvram"); }
};

struct StateCase {
  const char* name;
  const char* battery;  // the emulator's battery verb
  u32 nvramState;       // as reported
  u32 batteryState;     // FSA_BATTERY_STATE
};

class NvramStateTest : public NvramTest, public ::testing::WithParamInterface<StateCase> {};

// Each battery state as the library reports it; an NVRAM the battery cannot
// protect is not checked.
TEST_P(NvramStateTest, ReportsTheBatteryAndTheNvram) {
  const StateCase& c = GetParam();
  // ClearLog after setting the battery, so the log holds only the FIBs of the state request. That
  // is one NuFileSystem FIB of 56 bytes.
  emu.Control({"battery", "0", c.battery});
  ClearLog();
  const FSA_NVRAM_INFO info = State();
  EXPECT_EQ(info.nvramState, c.nvramState);
  EXPECT_EQ(info.battery, c.batteryState);
  // 8u << 20 is 8 MiB.
  EXPECT_EQ(info.nvramSize, 8u << 20);
  EXPECT_EQ(info.value428, 0u);
  EXPECT_EQ(info.newBattery, 0xEEEEEEEEu) << "the input word is left alone";
  const std::vector<json> sent = Fibs(NuFileSystem);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["Size"], 56);
  EXPECT_EQ(Word(sent[0], 0), FS_REQUEST_NVRAM);
  EXPECT_EQ(Word(sent[0], 1), FS_NVRAM_STATE);
}

// Each test is named by its case's name field. Only the "ok" battery reports the NVRAM enabled;
// every other state reports it not checked.
INSTANTIATE_TEST_SUITE_P(
    Battery, NvramStateTest,
    ::testing::Values(StateCase{"Absent", "absent", FS_NVRAM_NOT_CHECKED, FSA_BATTERY_NONE},
                      StateCase{"Ok", "ok", FS_NVRAM_ENABLED, FSA_BATTERY_NORMAL},
                      StateCase{"Low", "low", FS_NVRAM_NOT_CHECKED, FSA_BATTERY_LOW},
                      StateCase{"Reconditioning", "reconditioning", FS_NVRAM_NOT_CHECKED, FSA_BATTERY_RECONDITIONING}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// Cache buffers of a container number that names no container make the
// NVRAM's state an error while the controller reports it enabled; clearing
// the NVRAM releases them (and only them).
class OrphanNvramTest : public NvramTest {
 protected:
  // Container 0 exists and owns 4 raw buffers. The "12" entry, with 9 raw buffers and 1 dirty,
  // names no container of the configuration.
  OrphanNvramTest()
      : NvramTest(NvramConfig({{"caches", {{"buffers", {{"0", {{"raw", 4}}}, {"12", {{"raw", 9}, {"dirty", 1}}}}}}}})) {}
};

TEST_F(OrphanNvramTest, BuffersNoContainerOwnsAreAnErrorUntilCleared) {
  FSA_NVRAM_INFO info = State();
  EXPECT_EQ(info.nvramState, FS_NVRAM_ERROR);
  EXPECT_EQ(info.battery, FSA_BATTERY_NORMAL);
  // Clearing drops only entry "12"; container 0's 4 raw buffers stay, and the state turns from
  // error to enabled.
  ASSERT_EQ(FsaNvram(handle, FSA_NVRAM_CLEAR, nullptr), 1u);
  const json buffers = Model("caches")["buffers"];
  EXPECT_FALSE(buffers.contains("12"));
  EXPECT_EQ(buffers["0"]["raw"], 4);
  EXPECT_EQ(State().nvramState, FS_NVRAM_ENABLED);
  // Nothing left to release: still done.
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_CLEAR, nullptr), 1u);
}

TEST_F(OrphanNvramTest, ChangesNeedAReadWriteOpen) {
  Close();
  Open(FSA_ACC_READ_ONLY);
  // The whole adapter dump is compared before and after, so the three refused changes are shown to
  // alter nothing in the emulator. Reading the state still works with the read-only handle.
  const std::string before = emu.Control({"dump", "0"});
  FSA_NVRAM_INFO info{};
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_CLEAR, nullptr), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_NEW_BATTERY, &info), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(emu.Control({"dump", "0"}), before);
  EXPECT_EQ(State().nvramState, FS_NVRAM_ERROR) << "the state can be read";
}

TEST_F(NvramTest, AReconditionRunsOnTheClockAndEnds) {
  EventRecorder heard;
  // The recorder hears two battery events: the first, at the start, carries the reconditioning
  // state, and the second, when the clock ends it, carries the normal state.
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, FSA_EVENT_BATTERY, EventRecorder::Callback, &heard), 1u);
  FSA_NVRAM_INFO info{};
  ClearLog();
  ASSERT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), 1u);
  const std::vector<json> sent = Fibs(NuFileSystem);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Word(sent[0], 1), FS_NVRAM_RECONDITION);
  EXPECT_EQ(Nvram()["battery"], "reconditioning");
  EXPECT_EQ(State().battery, FSA_BATTERY_RECONDITIONING);
  EXPECT_TRUE(heard.WaitFor(FSA_EVENT_BATTERY));
  EXPECT_EQ(heard.Last(FSA_EVENT_BATTERY).details.w[1], FSA_BATTERY_RECONDITIONING);

  // A second one cannot start while the first runs.
  const json running = Nvram();
  // The NVRAM model compared equal before and after shows the refused second recondition left the
  // first one's end time and readings alone.
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), FSA_STS_NVRAM_COMMAND_REFUSED);
  EXPECT_EQ(Nvram(), running);

  // One millisecond short of the recondition's length it still runs. The final millisecond ends
  // it, zeroing reconditionEndsMs and filling the charge.
  Step(1, kReconditionMs - 1);
  EXPECT_EQ(Nvram()["battery"], "reconditioning");
  Step(1, 1);
  const json ended = Nvram();
  EXPECT_EQ(ended["battery"], "ok");
  EXPECT_EQ(ended["reconditionEndsMs"], 0);
  EXPECT_EQ(ended["lastReconditionSeconds"], kReconditionMs / 1000);
  EXPECT_EQ(ended["remainingMah"], ended["fullChargeMah"]);
  EXPECT_EQ(State().battery, FSA_BATTERY_NORMAL);
  EXPECT_TRUE(heard.WaitFor(FSA_EVENT_BATTERY, 2));
  EXPECT_EQ(heard.Last(FSA_EVENT_BATTERY).details.w[1], FSA_BATTERY_NORMAL);
}

// The parameter is the emulator's battery verb applied before the recondition request.
class ReconditionRefusalTest : public NvramTest, public ::testing::WithParamInterface<const char*> {};

// Only a battery in order can be reconditioned; a refusal changes nothing.
TEST_P(ReconditionRefusalTest, LeavesTheBatteryAsItWas) {
  emu.Control({"battery", "0", GetParam()});
  const json before = Nvram();
  FSA_NVRAM_INFO info{};
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), FSA_STS_NVRAM_COMMAND_REFUSED);
  EXPECT_EQ(Nvram(), before);
}

INSTANTIATE_TEST_SUITE_P(Battery, ReconditionRefusalTest, ::testing::Values("absent", "low", "reconditioning"));

// The new-battery notice goes as the battery's device method, to its own
// target word, without changing the context's.
TEST_F(NvramTest, ANewBatteryIsRecorded) {
  // The battery is made low first so the notice's effect, the battery back to ok with a
  // design-level full charge, is visible. ctx->scsiMethod is saved to show the call leaves the
  // context's target word unchanged.
  emu.Control({"battery", "0", "low"});
  const u32 scsiMethod = ctx->scsiMethod;
  FSA_NVRAM_INFO info{};
  // Only the low 16 bits reach the model: 0x12345 is recorded as 0x2345.
  info.newBattery = 0x12345;
  ClearLog();
  ASSERT_EQ(FsaNvram(handle, FSA_NVRAM_NEW_BATTERY, &info), 1u);
  const std::vector<json> sent = Fibs(ContainerCommand);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Word(sent[0], 0), VM_DeviceMethod);
  // Word 2 carries the battery's target word, word 3 is zero, and word 4 the new-battery method,
  // in a 22-byte FIB.
  EXPECT_EQ(Word(sent[0], 2), SCSI_METHOD_TARGET_BATTERY);
  EXPECT_EQ(Word(sent[0], 3), 0u);
  EXPECT_EQ(Word(sent[0], 4), SCSI_METHOD_NEW_BATTERY);
  EXPECT_EQ(sent[0]["Size"], 22);
  EXPECT_EQ(ctx->scsiMethod, scsiMethod);
  const json n = Nvram();
  EXPECT_EQ(n["newBatteryParameter"], 0x2345) << "16 bits of the parameter";
  EXPECT_EQ(n["battery"], "ok");
  EXPECT_EQ(n["fullChargeMah"], n["designMah"]);
  EXPECT_EQ(n["lastReconditionSeconds"], 0);

  // A null info is refused before anything is sent. An absent battery makes the notice fail and
  // leaves the model unchanged.
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_NEW_BATTERY, nullptr), FSA_STS_BAD_PARAMETER);
  emu.Control({"battery", "0", "absent"});
  const json absent = Nvram();
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_NEW_BATTERY, &info), FSA_STS_NEW_BATTERY_FAILED);
  EXPECT_EQ(Nvram(), absent);
}

TEST_F(NvramTest, RequestsTheCallerCannotMakeSendNothing) {
  FSA_NVRAM_INFO info{};
  ClearLog();
  // An operation value of 5, a null info for a state request and adapter index 1 through
  // FsaNvramEx are each refused with no FIB sent. Index 0 through FsaNvramEx then reads the state
  // as FsaNvram does.
  EXPECT_EQ(FsaNvram(handle, static_cast<FSA_NVRAM_OPERATION>(5), &info), FSA_STS_BAD_OPERATION);
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_STATE, nullptr), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaNvramEx(handle, 1, FSA_NVRAM_STATE, &info), FSA_STS_NO_SUCH_ADAPTER);
  EXPECT_TRUE(Fibs(NuFileSystem).empty());
  EXPECT_TRUE(Fibs(ContainerCommand).empty());
  EXPECT_EQ(FsaNvram(nullptr, FSA_NVRAM_STATE, &info), FSA_STS_INVALID_HANDLE);
  ASSERT_EQ(FsaNvramEx(handle, 0, FSA_NVRAM_STATE, &info), 1u);
  EXPECT_EQ(info.battery, FSA_BATTERY_NORMAL);
}

// The controller's two reply statuses: a failed request and a refused command.
TEST_F(NvramTest, TheControllersRefusalsReachTheCaller) {
  FSA_NVRAM_INFO info{};
  // A forced reply on the NuFileSystem command turns the state request into REQUEST_FAILED.
  // Separately, an absent battery makes the controller refuse the recondition, and stepping the
  // clock shows none began.
  emu.Control({"force-reply", "0", "fib", std::to_string(NuFileSystem), "1"});
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_STATE, &info), FSA_STS_NVRAM_REQUEST_FAILED);
  emu.Control({"battery", "0", "absent"});
  EXPECT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), FSA_STS_NVRAM_COMMAND_REFUSED);
  emu.Control({"step-clock", "1"});
  EXPECT_EQ(Nvram()["battery"], "absent");
}

// field names a key of the emulator's battery model whose value the reading must equal; when it is
// empty, value is compared instead.
struct ReadingCase {
  u32 method;
  int bytes;
  const char* field;  // of the emulator's battery, "" for a value the case gives
  u32 value;
};

// The battery's readings (the battery display's methods) answer from the
// battery; without a battery each method fails.
TEST_F(NvramTest, TheBatteryReadingsAnswerFromTheBattery) {
  // A reconditioning battery discharges, so its current reads 0xFC18, which is 65536 - 1000, the
  // 16-bit form of -1000 mA.
  emu.Control({"battery", "0", "reconditioning"});
  const json n = Nvram();
  const ReadingCase cases[] = {
      {SCSI_METHOD_BATTERY_TEMPERATURE, 2, "temperatureDeciKelvin", 0},
      {SCSI_METHOD_BATTERY_CURRENT, 2, "", 0xFC18},  // -1000 mA while it discharges
      {SCSI_METHOD_BATTERY_REMAINING, 2, "remainingMah", 0},
      {SCSI_METHOD_BATTERY_FULL_CHARGE, 2, "fullChargeMah", 0},
      {SCSI_METHOD_BATTERY_DESIGN, 2, "designMah", 0},
      {SCSI_METHOD_BATTERY_SPEC, 2, "specInfo", 0},
      {SCSI_METHOD_BATTERY_SERIAL, 2, "serialNumber", 0},
      {SCSI_METHOD_BATTERY_LAST_RECONDITION, 4, "lastReconditionSeconds", 0},
      {SCSI_METHOD_BATTERY_NEXT_RECONDITION, 4, "nextReconditionSeconds", 0},
  };
  for (const ReadingCase& c : cases) {
    SCOPED_TRACE(c.method);
    u32 value = 0;
    // Each method succeeds only with its own byte count on the battery's target word. An 8-byte
    // buffer fails, and so does SCSI_sendfib, which sends the method without that target word.
    ASSERT_EQ(SCSI_sendfibToTarget(ctx, SCSI_METHOD_TARGET_BATTERY, 0, c.method, &value, c.bytes, 0), 1u);
    EXPECT_EQ(value, c.field[0] ? n[c.field].get<u32>() : c.value);
    u8 wrongLength[8] = {};
    EXPECT_EQ(SCSI_sendfibToTarget(ctx, SCSI_METHOD_TARGET_BATTERY, 0, c.method, wrongLength, sizeof(wrongLength), 0),
              FSA_STS_DEVICE_METHOD_FAILED);
    EXPECT_EQ(SCSI_sendfib(ctx, 0, c.method, &value, c.bytes, 0), FSA_STS_DEVICE_METHOD_FAILED)
        << "only on the battery's target word";
  }
  // With the battery absent, even the design reading fails.
  emu.Control({"battery", "0", "absent"});
  u32 value = 0;
  EXPECT_EQ(SCSI_sendfibToTarget(ctx, SCSI_METHOD_TARGET_BATTERY, 0, SCSI_METHOD_BATTERY_DESIGN, &value, 2, 0),
            FSA_STS_DEVICE_METHOD_FAILED);
}

}  // namespace
