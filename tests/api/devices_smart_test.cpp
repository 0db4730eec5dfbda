// SMART settings and defect lists against the emulator: each drive's page
// read back, settings written into the drive's model and announced to every
// client, the checks of a setting in their order, a drive that does not take
// what it was sent, update and clear of the SMART state, the walk over all
// drives, and defect lists read in requests of 15 entries at most, their
// count taken no further than a drive's list can hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_smart.h"
#include "api/devices/fa_scsi.h"

namespace {

using nlohmann::json;

// Builds count block numbers spaced 1009 apart from first; Blocks(100, 31) gives 100, 1109, 2118
// and so on up to 30370, and the defect test recomputes each entry with the same formula.
std::vector<u32> Blocks(u32 first, u32 count) {
  std::vector<u32> out;
  for (u32 i = 0; i < count; ++i) out.push_back(first + 1009 * i);
  return out;
}

// Seeds bus 0 so that each target is one case: 0 has full SMART with a noted state, drive errors
// and both defect lists; 1 has no SMART; 2 has every setting fixed; 3 ignores what it is sent; 4
// is failed; 5 is pulled.
std::string SmartConfig() {
  // Marks all seven settings unchangeable, so every changeable flag read from target 2 is 0.
  const json allFixed = {{"mrie", false}, {"dexcpt", false}, {"logerr", false}, {"perf", false},
                         {"reportCount", false}, {"interval", false}, {"test", false}};
  json disks = json::array({
      {{"bus", 0}, {"target", 0}, {"size", "1GiB"},
       {"smart", {{"mrie", 4}, {"logerr", 1}, {"interval", 3000}, {"reportCount", 2}, {"state", 1},
                  {"driveErrors", 5}}},
       {"defects", {{"primary", Blocks(100, 31)}, {"grown", {7, 64000}}}}},
      {{"bus", 0}, {"target", 1}, {"size", "1GiB"}, {"smart", {{"supported", false}}}},
      {{"bus", 0}, {"target", 2}, {"size", "1GiB"}, {"smart", {{"mrie", 3}, {"changeable", allFixed}}}},
      {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"smart", {{"ignoresSelect", true}}}},
      {{"bus", 0}, {"target", 4}, {"size", "1GiB"}, {"state", "failed"}},
      {{"bus", 0}, {"target", 5}, {"size", "1GiB"}, {"state", "pulled"}},
  });
  // The enclosure at target 6 is not a disk: reads report it as unsupported, and the walk still
  // lists it.
  json enclosures = json::array({{{"bus", 0}, {"target", 6}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"enclosures", enclosures}});
}

class SmartTest : public DeviceTest {
 protected:
  SmartTest() : DeviceTest(SmartConfig()) {}

  // The 0xA5 fill makes any field the library leaves unwritten show as nonzero instead of passing
  // as a zero.
  FSA_SMART_DATA Read(u8 target, FSA_STATUS expected = 1) {
    FSA_STORAGE_DEVICE d = Device(0, target);
    FSA_SMART_DATA data;
    std::memset(&data, 0xA5, sizeof(data));
    EXPECT_EQ(FsaGetSmartDeviceInfo(handle, 0, &d, &data), expected) << "target " << int(target);
    return data;
  }
  // The call takes a non-const pointer, so the copy keeps wanted as the caller built it for reuse
  // in later calls.
  FSA_STATUS Set(u8 target, const FSA_SMART_DATA& wanted) {
    FSA_STORAGE_DEVICE d = Device(0, target);
    FSA_SMART_DATA copy = wanted;
    return FsaSetSmartDeviceInfo(handle, 0, &d, &copy);
  }
  // The slice index equals the target here because the disks are listed on bus 0 in target order.
  json Smart(size_t slice) { return Model("disks")[slice]["smart"]; }
  // The SMART change events the library sent (event broadcasts of FIB 700).
  std::vector<std::vector<u32>> Announcements() {
    // Keeps words 2 to 6 of each SMART change broadcast, so the result's index 0 is the event's
    // word 2.
    std::vector<std::vector<u32>> out;
    for (const json& f : Fibs(700))
      if (Word(f, 0) == 107 && Word(f, 1) == FSA_EVENT_SMART_CHANGED)
        out.push_back({Word(f, 2), Word(f, 3), Word(f, 4), Word(f, 5), Word(f, 6)});
    return out;
  }
  // Counts FIB 500 method requests (word 0 is 3) whose word 4 names the method; the comparison
  // adds 0 or 1.
  size_t MethodRequests(u32 method) {
    size_t n = 0;
    for (const json& f : Fibs(500)) n += Word(f, 0) == 3 && Word(f, 4) == method;
    return n;
  }
};

TEST_F(SmartTest, ReadsTheDrivesPageAndState) {
  Open();
  FSA_SMART_DATA d = Read(0);
  EXPECT_EQ(d.supported, 1u);
  EXPECT_EQ(d.device.kind, 0u);
  EXPECT_EQ(d.device.scsi.target, 0u);
  EXPECT_EQ(d.mrie, 4u);
  EXPECT_EQ(d.logerr, 1u);
  EXPECT_EQ(d.dexcpt, 0u);
  EXPECT_EQ(d.perf, 0u);
  EXPECT_EQ(d.test, 0u);
  EXPECT_EQ(d.interval, 3000u);
  EXPECT_EQ(d.reportCount, 2u);
  EXPECT_EQ(d.state, 1u);
  for (u32 w : {d.mrieChangeable, d.dexcptChangeable, d.logerrChangeable, d.perfChangeable, d.reportCountChangeable,
                d.intervalChangeable, d.testChangeable})
    EXPECT_EQ(w, 1u);
  // Target 2 answers with its own MRIE of 3 and every changeable flag cleared.
  FSA_SMART_DATA fixed = Read(2);
  EXPECT_EQ(fixed.supported, 1u);
  EXPECT_EQ(fixed.mrie, 3u);
  for (u32 w : {fixed.mrieChangeable, fixed.dexcptChangeable, fixed.logerrChangeable, fixed.perfChangeable,
                fixed.reportCountChangeable, fixed.intervalChangeable, fixed.testChangeable})
    EXPECT_EQ(w, 0u);
  // Without SMART, failed, or not a disk at all: not supported, the address kept.
  for (u8 target : {1, 4, 6}) {
    FSA_SMART_DATA none = Read(target);
    EXPECT_EQ(none.supported, 0u) << int(target);
    EXPECT_EQ(none.mrie, 0u) << int(target);
    EXPECT_EQ(none.device.scsi.target, target);
  }
  Read(5, FSA_STS_DEVICE_METHOD_FAILED);  // a pulled drive does not answer
  // Bus 64 is beyond what a drive handle can name, so the device is refused before any request is
  // sent.
  FSA_STORAGE_DEVICE far = Device(64, 0);
  FSA_SMART_DATA data;
  EXPECT_EQ(FsaGetSmartDeviceInfo(handle, 0, &far, &data), FSA_STS_NO_SUCH_DEVICE);
  // A null device with mode 0 is a bad parameter, while with mode 1 it starts the walk.
  EXPECT_EQ(FsaGetSmartDeviceInfo(handle, 0, nullptr, &data), FSA_STS_BAD_PARAMETER);
}

TEST_F(SmartTest, WalksEveryDeviceThatAnswers) {
  Open();
  std::vector<int> targets;
  FSA_SMART_DATA d;
  // Mode 1 with a null device gives the first device; each later call passes the one before, until
  // NO_MORE_DEVICES.
  FSA_STATUS status = FsaGetSmartDeviceInfo(handle, 1, nullptr, &d);
  // The bound of 16 ends the loop if the walk never reports its end.
  while (status == 1 && targets.size() < 16) {
    targets.push_back(d.device.scsi.target);
    // A separate copy, so the device passed in is not the buffer the same call overwrites.
    const FSA_STORAGE_DEVICE previous = d.device;
    status = FsaGetSmartDeviceInfo(handle, 1, &previous, &d);
  }
  EXPECT_EQ(status, FSA_STS_NO_MORE_DEVICES);
  // Only the pulled target 5 is skipped; the unsupported drives 1 and 4 and the enclosure still
  // answer.
  EXPECT_EQ(targets, (std::vector<int>{0, 1, 2, 3, 4, 6}));
}

TEST_F(SmartTest, SettingChangesTheDriveAndIsAnnounced) {
  Open();
  // Starting from the page read back keeps every unchanged field at the drive's current value.
  FSA_SMART_DATA want = Read(0);
  want.mrie = 6;
  want.dexcpt = 1;
  want.logerr = 0;
  want.perf = 1;
  want.interval = 5000;
  want.reportCount = 9;
  // Clearing the log leaves only the requests and broadcasts this Set causes.
  ClearLog();
  ASSERT_EQ(Set(0, want), 1u);
  json s = Smart(0);
  EXPECT_EQ(s["mrie"], 6);
  EXPECT_EQ(s["dexcpt"], 1);
  EXPECT_EQ(s["logerr"], 0);
  EXPECT_EQ(s["perf"], 1);
  EXPECT_EQ(s["interval"], 5000);
  EXPECT_EQ(s["reportCount"], 9);
  // Written twice: saved values, then current ones.
  EXPECT_EQ(MethodRequests(SCSI_METHOD_MODE_SELECT_IE), 2u);
  const std::vector<std::vector<u32>> sent = Announcements();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0], 0u);   // the drive: kind 0
  EXPECT_EQ(sent[0][1], 0u);   // bus 0, target 0, lun 0
  EXPECT_EQ(sent[0][3], 5u);
  // The last announced word is the adapter's serial number.
  EXPECT_EQ(sent[0][4], ctx->generalInfo.serialNumber);
}

struct SetCase {
  const char* name;
  u8 target;
  // Applied to the page read from the drive, so each case differs from the current values only by
  // what it changes.
  void (*change)(FSA_SMART_DATA&);
  FSA_STATUS status;
};

class SetRefusals : public SmartTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetRefusals, LeaveTheDriveAsItWas) {
  const SetCase& c = GetParam();
  Open();
  // The model is taken before the read so that any change by the refused Set shows in the final
  // comparison.
  const json before = Smart(c.target);
  FSA_SMART_DATA want = Read(c.target);
  c.change(want);
  ClearLog();
  EXPECT_EQ(Set(c.target, want), c.status);
  // A drive that is not taking its settings still receives the mode selects, so their count is
  // checked only for the refusals caught before any write.
  if (c.status != FSA_STS_SMART_NOT_TAKEN) {
    EXPECT_EQ(MethodRequests(SCSI_METHOD_MODE_SELECT_IE), 0u);
  }
  EXPECT_EQ(Smart(c.target), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetRefusals,
    ::testing::Values(
        SetCase{"mrie1", 0, [](FSA_SMART_DATA& d) { d.mrie = 1; }, FSA_STS_SMART_BAD_MRIE},
        SetCase{"mrie2", 0, [](FSA_SMART_DATA& d) { d.mrie = 2; }, FSA_STS_SMART_BAD_MRIE},
        SetCase{"mrie7", 0, [](FSA_SMART_DATA& d) { d.mrie = 7; }, FSA_STS_SMART_BAD_MRIE},
        SetCase{"fixedMrie", 2, [](FSA_SMART_DATA& d) { d.mrie = 1; }, FSA_STS_SMART_MRIE_FIXED},
        SetCase{"fixedDexcpt", 2, [](FSA_SMART_DATA& d) { d.dexcpt = 1; }, FSA_STS_SMART_DEXCPT_FIXED},
        SetCase{"fixedLogerr", 2, [](FSA_SMART_DATA& d) { d.logerr = 1; }, FSA_STS_SMART_LOGERR_FIXED},
        SetCase{"fixedPerf", 2, [](FSA_SMART_DATA& d) { d.perf = 1; }, FSA_STS_SMART_PERF_FIXED},
        SetCase{"fixedInterval", 2, [](FSA_SMART_DATA& d) { d.interval = 1; }, FSA_STS_SMART_INTERVAL_FIXED},
        SetCase{"fixedTest", 2, [](FSA_SMART_DATA& d) { d.test = 1; }, FSA_STS_SMART_TEST_FIXED},
        SetCase{"fixedReportCount", 2, [](FSA_SMART_DATA& d) { d.reportCount = 1; },
                FSA_STS_SMART_REPORT_COUNT_FIXED},
        // The MRIE is checked for changeability first, then for its value.
        SetCase{"fixedAndBadMrie", 2, [](FSA_SMART_DATA& d) { d.mrie = 7; }, FSA_STS_SMART_MRIE_FIXED},
        SetCase{"notSupported", 1, [](FSA_SMART_DATA&) {}, FSA_STS_SMART_NOT_SUPPORTED},
        SetCase{"failedDrive", 4, [](FSA_SMART_DATA&) {}, FSA_STS_SMART_NOT_SUPPORTED},
        SetCase{"notTaken", 3, [](FSA_SMART_DATA& d) { d.mrie = 5; }, FSA_STS_SMART_NOT_TAKEN}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixed settings refuse only a change: writing back the values just read succeeds.
TEST_F(SmartTest, SameValuesOnAFixedDriveAreSet) {
  Open();
  ASSERT_EQ(Set(2, Read(2)), 1u);
  EXPECT_EQ(Smart(2)["mrie"], 3);
}

TEST_F(SmartTest, UpdateAndClearOfTheState) {
  Open();
  FSA_STORAGE_DEVICE d = Device(0, 0);
  // The update is refused while the drive's MRIE is 4; it needs MRIE 6 set first.
  EXPECT_EQ(FsaUpdateSmartDevice(handle, &d), FSA_STS_SMART_UPDATE_NEEDS_MRIE6);
  FSA_SMART_DATA want = Read(0);
  want.mrie = 6;
  ASSERT_EQ(Set(0, want), 1u);
  ClearLog();
  ASSERT_EQ(FsaUpdateSmartDevice(handle, &d), 1u);
  // The drive's noted errors, 5, become the SMART state, and the state is announced once.
  EXPECT_EQ(Smart(0)["state"], 5) << "the state takes over what the drive noted";
  EXPECT_EQ(Read(0).state, 5u);
  EXPECT_EQ(Announcements().size(), 1u);
  // Clearing resets both the state and the drive's error count and makes a second announcement.
  ASSERT_EQ(FsaClearSmartDevice(handle, &d), 1u);
  EXPECT_EQ(Smart(0)["state"], 0);
  EXPECT_EQ(Smart(0)["driveErrors"], 0);
  EXPECT_EQ(Announcements().size(), 2u);
  FSA_STORAGE_DEVICE none = Device(0, 1);
  // The drive without SMART refuses the update before sending anything, but the clear reaches the
  // drive and fails there.
  EXPECT_EQ(FsaUpdateSmartDevice(handle, &none), FSA_STS_SMART_NOT_SUPPORTED);
  EXPECT_EQ(FsaClearSmartDevice(handle, &none), FSA_STS_DEVICE_METHOD_FAILED);
  Close();
  // A read-only open refuses both the clear and the setting.
  Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaClearSmartDevice(handle, &d), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Set(0, want), FSA_STS_NEEDS_READ_WRITE);
}

TEST_F(SmartTest, DefectListsInRequestsOfFifteen) {
  Open();
  FSA_STORAGE_DEVICE d = Device(0, 0);
  u32 count = 0;
  ClearLog();
  // A null array asks for the count only, and no defect data is requested.
  ASSERT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, nullptr, 0), 1u);
  EXPECT_EQ(count, 31u);
  EXPECT_EQ(MethodRequests(SCSI_METHOD_DEFECT_DATA), 0u) << "no array: the count only";

  std::vector<FSA_DISK_DEFECT> defects(31);
  ClearLog();
  ASSERT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, defects.data(), 31), 1u);
  std::vector<u32> asked;
  for (const json& f : Fibs(500))
    if (Word(f, 0) == 3 && Word(f, 4) == SCSI_METHOD_DEFECT_DATA) asked.push_back(Word(f, 9));
  // Word 9 is the number of entries each request asks for: 31 entries go as 15, 15 and 1.
  EXPECT_EQ(asked, (std::vector<u32>{15, 15, 1}));
  // Block 100 + 1009 i on 16 heads of 63 sectors.
  for (u32 i = 0; i < 31; ++i) {
    const u32 block = 100 + 1009 * i;
    // For i = 1, block 1109 gives cylinder 1109 / 1008 = 1, head 17 % 16 = 1 and sector 1109 % 63
    // = 38.
    EXPECT_EQ(defects[i].cylinder, block / (16 * 63)) << i;
    EXPECT_EQ(defects[i].head, block / 63 % 16) << i;
    EXPECT_EQ(defects[i].sector, block % 63) << i;
  }
  ASSERT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_GROWN, &count, defects.data(), 31), 1u);
  EXPECT_EQ(count, 2u);
  // The second grown defect, block 64000, lies on cylinder 63.
  EXPECT_EQ(defects[1].cylinder, 64000u / 1008);

  // Too small an array is filled and then refused; an unknown list sends nothing.
  std::vector<FSA_DISK_DEFECT> small(20);
  // Thirty-one entries do not fit in 20: the first 20 are filled before the refusal.
  EXPECT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, small.data(), 20), FSA_STS_BUFFER_TOO_SMALL);
  // Entry 19 is block 19271, which lies on cylinder 19.
  EXPECT_EQ(small[19].cylinder, (100 + 1009 * 19) / 1008);
  ClearLog();
  // List kind 2 is neither primary nor grown; it is refused with no method request sent.
  EXPECT_EQ(FsaGetDiskDefects(handle, &d, 2, &count, nullptr, 0), FSA_STS_BAD_OPERATION);
  EXPECT_TRUE(Fibs(500).empty());
  FSA_STORAGE_DEVICE failed = Device(0, 4);
  // The failed drive's defect request fails at the drive.
  EXPECT_EQ(FsaGetDiskDefects(handle, &failed, FSA_DEFECTS_GROWN, &count, nullptr, 0), FSA_STS_DEVICE_METHOD_FAILED);
}

// A controller that counts more defects than a drive's list can hold: the
// count is taken no further than that room, so that no caller sizes its
// records by the controller's word; the list is still named by the count
// the controller gave.
TEST_F(SmartTest, ADefectCountBeyondAnyListIsClamped) {
  Open();
  FSA_STORAGE_DEVICE d = Device(0, 0);
  const u32 reported = 0xFFFFFFF0u;
  // Forces the controller's defect count reply to 0xFFFFFFF0.
  emu.Control({"force-word", "0", "method", std::to_string(SCSI_METHOD_DEFECT_SIZE), "0", std::to_string(reported), "2"});
  u32 count = 0;
  ASSERT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, nullptr, 0), 1u);
  // The reported count is clamped to the room of a drive's list, SCSI_MAX_DEFECTS.
  EXPECT_EQ(count, SCSI_MAX_DEFECTS);
  std::vector<FSA_DISK_DEFECT> defects(SCSI_MAX_DEFECTS);
  ClearLog();
  // The drive's real list is shorter: it refuses the count it never gave.
  EXPECT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, defects.data(), SCSI_MAX_DEFECTS),
            FSA_STS_DEVICE_METHOD_FAILED);
  // The count stays clamped even when the data request fails.
  EXPECT_EQ(count, SCSI_MAX_DEFECTS);
  std::vector<u32> named;
  for (const json& f : Fibs(500))
    if (Word(f, 0) == 3 && Word(f, 4) == SCSI_METHOD_DEFECT_DATA) named.push_back(Word(f, 7));
  EXPECT_EQ(named, (std::vector<u32>{reported}));
  // Once the controller answers truly again, so does the call.
  ASSERT_EQ(FsaGetDiskDefects(handle, &d, FSA_DEFECTS_PRIMARY, &count, defects.data(), SCSI_MAX_DEFECTS), 1u);
  // The drive's true primary count of 31 comes back.
  EXPECT_EQ(count, 31u);
}

}  // namespace
