// The diagnostic entry against the emulator: the size texts, the history
// logs as the controller keeps them (growing with its events, the restart
// that makes the current log the last one), the operations it refuses, and
// the configuration dump file: its layout, a file or link already in its
// place, and a slice that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_nvram.h"
#include "api/fa_api.h"
#include "api/fa_diagnostic.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

std::string DiagConfig() {
  json adapter{{"settings", {{"serialNumber", 0x123456}}},
               {"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}}})},
               {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0, 1}}, {"size", "64MiB"}}})}};
  return OneAdapterConfig(0, adapter);
}

void Collect(const char* text, void* data) {
  EXPECT_LT(std::strlen(text), 256u);
  static_cast<std::string*>(data)->append(text);
}

std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DiagnosticTest : public DeviceTest {
 protected:
  DiagnosticTest() : DeviceTest(DiagConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
    char pattern[] = "/tmp/qrt-diag-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    for (const std::string& f : made) unlink(f.c_str());
    rmdir(dir.c_str());
    DeviceTest::TearDown();
  }
  std::string Path(const std::string& name) {
    made.push_back(dir + "/" + name);
    return made.back();
  }
  FSA_STATUS Text(u32 mask, std::string* out) { return FsaDiagnostic(handle, FSA_DIAG_TEXT, &mask, Collect, out); }
  FSA_STATUS Dump(const std::string& path) {
    std::vector<char> name(path.begin(), path.end());
    name.push_back(0);
    return FsaDiagnostic(handle, FSA_DIAG_DUMP_CONFIG, name.data(), nullptr, nullptr);
  }

  std::string dir;
  std::vector<std::string> made;
};

TEST(DiagSizeString, FixedColumns) {
  const struct {
    int sectors;
    const char* text;
  } cases[] = {{1, "   0KB"},    {2048, "1024KB"},    {2050, " 1.0MB"},    {3000, " 1.5MB"},
               {4096, "   2MB"}, {2097152, "1024MB"}, {4194304, "   2GB"}, {5000000, " 2.4GB"},
               {0x7FFFFFFF, "1024.0GB"}, {-5, "  -2KB"}};
  for (const auto& c : cases) {
    char out[16];
    EXPECT_STREQ(FsaDiagSizeString(c.sectors, out), c.text) << c.sectors;
  }
}

// The current run's log grows with the controller's events.
TEST_F(DiagnosticTest, HistoryGrowsWithEvents) {
  std::string before;
  ASSERT_EQ(Text(FSA_DIAG_HISTORY_CURRENT, &before), 1u);
  EXPECT_EQ(before.find("Battery"), std::string::npos) << before;
  emu.Control({"battery", "0", "low"});
  std::string after;
  ASSERT_EQ(Text(FSA_DIAG_HISTORY_CURRENT, &after), 1u);
  // An empty entry after a line still carries its index.
  EXPECT_EQ(after, "\n\n *** HISTORY BUFFER FROM CURRENT CONTROLLER RUN ***\n\n[00]: Battery low (was ok)\n[01]: \n");
}

TEST_F(DiagnosticTest, RestartMakesTheCurrentLogTheLastOne) {
  emu.Control({"battery", "0", "low"});
  Close();
  emu.Control({"restart", "0"});
  Open();
  std::string both;
  ASSERT_EQ(Text(FSA_DIAG_HISTORY_LAST | FSA_DIAG_HISTORY_CURRENT, &both), 1u);
  EXPECT_EQ(both,
            "\n\n *** HISTORY BUFFER FROM LAST RUN ***\n\n[00]: Battery low (was ok)\n[01]: \n"
            "\n\n *** HISTORY BUFFER FROM CURRENT CONTROLLER RUN ***\n\n[00]: Controller started\n[01]: \n");
}

// The battery section reads the battery as it is now: a recondition
// discharges it on the controller's clock.
TEST_F(DiagnosticTest, BatteryReadingsMoveOnTheClock) {
  std::string before;
  ASSERT_EQ(FsaDiagnostic(handle, FSA_DIAG_BATTERY, nullptr, Collect, &before), 1u);
  EXPECT_NE(before.find("\nRemaining Capacity:        1900 mAh"), std::string::npos) << before;
  EXPECT_NE(before.find("\nCurrent:                   0 mA"), std::string::npos) << before;
  FSA_NVRAM_INFO info{};
  ASSERT_EQ(FsaNvram(handle, FSA_NVRAM_RECONDITION, &info), 1u);
  Step(1, 3 * 60 * 1000);
  std::string during;
  ASSERT_EQ(FsaDiagnostic(handle, FSA_DIAG_BATTERY, nullptr, Collect, &during), 1u);
  EXPECT_NE(during.find("\nRemaining Capacity:        1950 mAh"), std::string::npos) << "2000 mAh less 50" << during;
  EXPECT_NE(during.find("\nCurrent:                   1000 mA"), std::string::npos) << "discharging" << during;
  emu.Control({"battery", "0", "absent"});
  std::string none;
  ASSERT_EQ(FsaDiagnostic(handle, FSA_DIAG_BATTERY, nullptr, Collect, &none), 1u);
  EXPECT_NE(none.find("\nRemaining Capacity:        Unknown"), std::string::npos) << none;
}

TEST_F(DiagnosticTest, RefusedOperationsTouchNothing) {
  ClearLog();
  EXPECT_EQ(FsaDiagnostic(handle, 4, nullptr, Collect, nullptr), FSA_STS_BAD_OPERATION);
  EXPECT_EQ(FsaDiagnostic(handle, 6, nullptr, Collect, nullptr), FSA_STS_BAD_OPERATION);
  std::string none;
  EXPECT_EQ(Text(0, &none), 1u);
  EXPECT_EQ(none, "");
  EXPECT_TRUE(Fibs(ContainerCommand).empty());
}

// The file holds the count, the serial number, the NVRAM image in its room
// and each slice's configuration area with the disk's partition records.
TEST_F(DiagnosticTest, DumpFileLayout) {
  const std::string file = Path("dump.bin");
  ASSERT_EQ(Dump(file), 1u);
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "only the owner reads what the controller holds";
  const std::vector<char> bytes = FileBytes(file);
  ASSERT_EQ(bytes.size(), 2u * 65536 + 8704) << "139776 bytes for two slices";
  u32 slices = 0, serial = 0;
  std::memcpy(&slices, bytes.data(), 4);
  std::memcpy(&serial, bytes.data() + 4, 4);
  EXPECT_EQ(slices, 2u);
  EXPECT_EQ(serial, 0x123456u);
  for (size_t i = 12; i < 512; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Slice 1's area starts at 74240 with its MBR; the disk's partition
  // record follows in the area: the volume's second piece.
  const size_t slice1 = 8704 + 65536;
  u32 signature = 0;
  std::memcpy(&signature, bytes.data() + slice1, 4);
  EXPECT_EQ(signature, CT_MBR_SIGNATURE);
  Partition first{};
  std::memcpy(&first, bytes.data() + slice1 + 4 * 512, sizeof(first));
  EXPECT_EQ(first.container, 0u);
  EXPECT_EQ(first.memberPosition, 1u);
  EXPECT_NE(first.ownerSerial, 0u);
}

TEST_F(DiagnosticTest, DumpRefusesAFileOrLinkInItsPlace) {
  const std::string existing = Path("existing");
  { std::ofstream(existing) << "keep"; }
  const std::string target = Path("target");
  { std::ofstream(target) << "target"; }
  const std::string link = Path("link");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = Path("dangling");
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {existing, link, dangling, dir + "/no-such-dir/dump"})
    EXPECT_EQ(Dump(path), FSA_STS_DUMP_OPEN_FAILED) << path;
  EXPECT_EQ(std::string(FileBytes(existing).data(), 4), "keep");
  EXPECT_EQ(std::string(FileBytes(target).data(), 6), "target");
  EXPECT_NE(access((dir + "/nowhere").c_str(), F_OK), 0) << "nothing is created through a link";
}

// A slice that cannot be read leaves a full-length file of zeros.
TEST_F(DiagnosticTest, DumpWithAnUnreadableSlice) {
  emu.Control({"disk", "0", "1", "pull"});
  const std::string file = Path("partial.bin");
  EXPECT_EQ(Dump(file), FSA_STS_DUMP_READ_FAILED);
  const std::vector<char> bytes = FileBytes(file);
  ASSERT_EQ(bytes.size(), 2u * 65536 + 8704);
  for (char b : bytes) ASSERT_EQ(b, 0);
}

// A controller whose records make container 100 a member of itself: the
// tree shows it once and goes no further. Every container record it answers
// is a volume whose one member, partition 5, is a piece of container 100.
TEST_F(DiagnosticTest, AContainerThatNamesItselfIsShownOnce) {
  const auto ct = [](u32 command) { return std::to_string(command); };
  emu.Control({"force-reply", "0", "ct", ct(CT_GET_CONTAINER_COUNT), "1", "0"});
  emu.Control({"force-reply", "0", "ct", ct(CT_GET_CONTAINER_INFO), ct(CT_KIND_VOLUME), "0"});
  emu.Control({"force-word", "0", "ct", ct(CT_GET_CONTAINER_INFO), "0", "1", "0"});   // one member
  emu.Control({"force-word", "0", "ct", ct(CT_GET_CONTAINER_INFO), "20", "5", "0"});  // partition 5
  emu.Control({"force-reply", "0", "ct", ct(CT_GET_PARTITION_INFO), ct(CT_GET_PARTITION_OK), "0"});
  emu.Control({"force-word", "0", "ct", ct(CT_GET_PARTITION_INFO), "28", "2048", "0"});  // sectors
  emu.Control({"force-word", "0", "ct", ct(CT_GET_PARTITION_INFO), "40", "100", "0"});   // container 100
  emu.Control({"force-word", "0", "ct", ct(CT_GET_PARTITION_INFO), "56", "1", "0"});     // in a container
  std::string text;
  ASSERT_EQ(Text(FSA_DIAG_CONTAINERS, &text), 1u);
  size_t shown = 0;
  for (size_t at = text.find("\n100 "); at != std::string::npos; at = text.find("\n100 ", at + 1)) ++shown;
  EXPECT_EQ(shown, 1u) << text;
  EXPECT_NE(text.find("\n0     VOLUME"), std::string::npos) << text;
}

// A container count of 0xFFFFFFFF is not taken at its word: the container
// section asks for no more numbers than a controller can have (0 to 95).
// Every number is answered as an existing container, so that each one asked
// prints a line; a walk that goes past the last number is stopped by a
// failed request, so that the test ends at once.
struct WalkWatch {
  explicit WalkWatch(ApiEmulator* e) : emu(e) {}
  ApiEmulator* emu;
  std::set<unsigned long> shown;
  bool stopped = false;
};

void WatchWalk(const char* text, void* data) {
  auto* watch = static_cast<WalkWatch*>(data);
  if (!std::isdigit(static_cast<unsigned char>(text[0]))) return;
  const unsigned long n = std::strtoul(text, nullptr, 10);
  watch->shown.insert(n);
  if (n >= 96 && !watch->stopped) {
    watch->stopped = true;
    watch->emu->Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1"});
  }
}

TEST_F(DiagnosticTest, AnUnboundedContainerCountIsWalkedOnlyAsFarAsContainerNumbersGo) {
  const auto ct = [](u32 command) { return std::to_string(command); };
  emu.Control({"force-reply", "0", "ct", ct(CT_GET_CONTAINER_COUNT), "4294967295", "1"});
  emu.Control({"force-reply", "0", "ct", ct(CT_GET_CONTAINER_INFO), ct(CT_KIND_SNAPSHOT_RW), "0"});
  ClearLog();
  WalkWatch watch(&emu);
  u32 mask = FSA_DIAG_CONTAINERS;
  const FSA_STATUS status = FsaDiagnostic(handle, FSA_DIAG_TEXT, &mask, WatchWalk, &watch);
  emu.Control({"clear-injections"});
  EXPECT_FALSE(watch.stopped) << "the walk went past container number 95";
  EXPECT_EQ(status, 1u);
  ASSERT_EQ(watch.shown.size(), 96u);
  EXPECT_EQ(*watch.shown.rbegin(), 95u);
  // Each number was asked for once.
  std::set<u32> asked;
  size_t requests = 0;
  for (const json& f : SentFibs()) {
    if (f["words"].size() < 3 || f["words"][1] != CT_GET_CONTAINER_INFO) continue;
    ++requests;
    asked.insert(f["words"][2].get<u32>());
  }
  EXPECT_EQ(requests, 96u);
  EXPECT_EQ(asked.size(), 96u);
}

// A slice count that would size the dump beyond any controller is taken no
// further than the slices a drive handle can name: the memory is there, and
// the file's own failure is what the caller hears.
TEST_F(DiagnosticTest, DumpOfAnUnboundedSliceCount) {
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_GET_SLICE_COUNT), "4294967295"});
  EXPECT_EQ(Dump(dir + "/no-such-dir/dump"), FSA_STS_DUMP_OPEN_FAILED);
}

// A controller that keeps no log of a last run: the header is printed and
// the missing log ends the dump with its status.
class AbsentLogTest : public DeviceTest {
 protected:
  AbsentLogTest()
      : DeviceTest(OneAdapterConfig(
            0, json{{"disks", json::array({{{"bus", 0}, {"count", 1}, {"size", "1GiB"}}})},
                    {"history", {{"current", {"Controller started\n"}}, {"last", nullptr}}}})) {}
};

TEST_F(AbsentLogTest, TheMissingLogIsReported) {
  Open();
  u32 mask = FSA_DIAG_HISTORY_LAST | FSA_DIAG_HISTORY_CURRENT;
  std::string text;
  EXPECT_EQ(FsaDiagnostic(handle, FSA_DIAG_TEXT, &mask, Collect, &text), FSA_STS_NVLOG_NOT_FOUND);
  EXPECT_EQ(text, "\n\n *** HISTORY BUFFER FROM LAST RUN ***\n\n");
  mask = FSA_DIAG_HISTORY_CURRENT;
  text.clear();
  EXPECT_EQ(FsaDiagnostic(handle, FSA_DIAG_TEXT, &mask, Collect, &text), 1u);
  EXPECT_EQ(text, "\n\n *** HISTORY BUFFER FROM CURRENT CONTROLLER RUN ***\n\n[00]: Controller started\n[01]: \n");
  // A restart gives the controller its last run's log.
  Close();
  emu.Control({"restart", "0"});
  Open();
  mask = FSA_DIAG_HISTORY_LAST;
  text.clear();
  EXPECT_EQ(FsaDiagnostic(handle, FSA_DIAG_TEXT, &mask, Collect, &text), 1u);
  EXPECT_EQ(text, "\n\n *** HISTORY BUFFER FROM LAST RUN ***\n\n[00]: Controller started\n[01]: \n");
}

}  // namespace
