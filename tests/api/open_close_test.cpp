// Adapter open, close and enumeration against the controller emulator: the
// open's request sequence, every revision and refusal status, nothing left
// behind by a failed open, and read-write exclusivity between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_enum.h"
#include "api/api_emulator.h"
#include "port/fsa_fib.h"
#include "support/thread_sanitizer.h"

namespace {

using nlohmann::json;

// Opens through FsaOpenAdapter2 with no host, password or callbacks and returns its status
// unchanged. The caller's build defaults to 4574, which is the build the revision table below
// treats as current. On every call, through any path, the partner handle must come back as null.
FSA_STATUS Open(const char* name, FSA_ACCESS mode, void** handle, unsigned build = 4574) {
  *handle = nullptr;
  // The partner starts out non-null so that the check below proves the open wrote null into it.
  // Starting at null would pass even if the open never touched it.
  void* partner = reinterpret_cast<void*>(1);
  FSA_STATUS status = FsaOpenAdapter2(name, nullptr, build, mode, 0, nullptr, nullptr, handle,
                                      &partner);
  EXPECT_EQ(partner, nullptr);
  return status;
}

// FIB commands (and CT command or VM word) sent through the driver, in order.
std::vector<std::string> SentFibs(ApiEmulator& emu) {
  // Only log entries that carry a "fib" are kept, so ioctls and other operations in the log are
  // skipped. The order of the log is kept.
  std::vector<std::string> out;
  for (const json& e : emu.RequestLog()) {
    if (!e.contains("fib")) continue;
    const json& f = e["fib"];
    std::string text = std::to_string(f["Command"].get<int>());
    const json& w = f["words"];
    // Command 500 with words [2, 64, ...] renders as "500/2/64". A command 500 with fewer than two
    // words, and every other command, renders as its bare number.
    if (f["Command"] == 500 && w.size() >= 2) {
      text += "/" + std::to_string(w[0].get<u32>()) + "/" + std::to_string(w[1].get<u32>());
    }
    out.push_back(text);
  }
  return out;
}


TEST(AdapterOpen, SequenceAndGeneralInformation) {
  // Each setting reappears below. Serial 0x5151 comes back as the serial number and as the one
  // clustered serial. A containerCount of 24 gives a highest container number of 23. The limit of
  // 20, maintenance 1 and SCSI method 5 each come back unchanged.
  json ct{{"serialNumber", 0x5151}, {"containerCount", 24}, {"hostVisibleLimit", 20},
          {"maintenance", 1}, {"scsiMethod", 5}};
  ApiEmulator emu(OneAdapterConfig(0, {{"settings", ct}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  // In these tests a status of 1 is success.
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  // The handle is checked only as a number. It must not be a small value below 4096.
  EXPECT_GE(reinterpret_cast<uintptr_t>(handle), 4096u);

  // The order is exact, repeats included. 703 is sent twice, and the 500 requests appear in the
  // order their second word lists.
  std::vector<std::string> expected{"703", "704", "500/2/64", "701", "703", "500/3/9",
                                    "500/2/73", "500/2/87", "500/2/4"};
  EXPECT_EQ(SentFibs(emu), expected);
  std::vector<u32> flags;
  bool revCheck = false, receiver = false;
  for (const json& e : emu.RequestLog()) {
    // Transfer flags are collected in the same order as SentFibs, so flags.front() belongs to the
    // first "703".
    if (e.contains("fib")) flags.push_back(e["fib"]["TransferFlags"].get<u32>());
    std::string ioctl = e.value("ioctl", "");
    if (ioctl == "MINIPORT_REV_CHECK") revCheck = true;
    if (ioctl == "OPEN_GET_ADAPTER_FIB" || e.value("op", "") == "open-receiver") receiver = true;
  }
  ASSERT_FALSE(flags.empty());
  EXPECT_EQ(flags.front(), 1u) << "the port layer's own adapter-information request";
  // Every FIB after the first carries 0x00100001, not only the ones the open sends itself.
  for (size_t i = 1; i < flags.size(); i++) EXPECT_EQ(flags[i], 0x00100001u);
  EXPECT_TRUE(revCheck);
  // The receiver can show up either as the ioctl or as the emulator's "open-receiver" operation.
  // Exactly one receiver is counted for the process.
  EXPECT_TRUE(receiver) << "a read-only open runs the event thread";
  EXPECT_EQ(emu.Process().Counter("receivers"), 1);

  FSA_GENERAL_INFO gi;
  ASSERT_EQ(FsaGetGeneralInformation(handle, &gi), 1u);
  EXPECT_EQ(std::wstring(gi.adapterName), L"QVD0");
  EXPECT_EQ(std::wstring(gi.hostName), L".");
  EXPECT_EQ(gi.serialNumber, 0x5151u);
  EXPECT_EQ(gi.serialNumberHigh, 0xFAFAF001u);
  EXPECT_EQ(gi.miscStatusFlag, 1u);
  // This is the configured container count minus one: 24 - 1 = 23.
  EXPECT_EQ(gi.highestContainerNumber, 23u);
  EXPECT_EQ(gi.containerCountSecond, 20u);
  EXPECT_EQ(gi.numberOfBuses, 2u);
  EXPECT_EQ(gi.adapterType, 11u);
  EXPECT_EQ(gi.oemFlavour, 4u);
  EXPECT_EQ(gi.hostOSType, 4u);
  EXPECT_EQ(gi.word36, 30u);
  EXPECT_EQ(gi.alwaysOne, 1u);
  EXPECT_EQ(gi.bufferSize, 0xA00000u);
  EXPECT_EQ(gi.accessMode, 0u);
  // Sixteen 512-byte sectors, which is 8192 bytes.
  EXPECT_EQ(gi.minChunkSize, 16u * 512);
  EXPECT_EQ(gi.apiRevision.build, 4574u);
  EXPECT_EQ(gi.miniportDriverRevision.build, 4574u);
  EXPECT_EQ(FsaGetScsiMethod(handle), 5u);
  // Sixteen u32 serials take 64 bytes, which is the size passed as the last argument.
  u32 serials[16], count = 0;
  EXPECT_EQ(FsaGetClusteredAdapters(handle, &count, serials, 64), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(serials[0], 0x5151u);

  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  // A second close of the same handle is refused with 9 rather than succeeding again.
  EXPECT_EQ(FsaCloseAdapter(handle), 9u);
  // Called after the close, this confirms that the close released everything the open took,
  // including the receiver thread.
  emu.ExpectNothingLeft();
}

TEST(AdapterOpen, HandlesIncreaseAndModeTwoHasNoEventThread) {
  ApiEmulator emu(OneAdapterConfig(0));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* first = nullptr;
  void* second = nullptr;
  // In LL read-only mode no receiver is started, unlike the read-only open in the test above.
  ASSERT_EQ(Open("qvd0", FSA_ACC_LL_READ_ONLY, &first), 1u);
  EXPECT_EQ(emu.Process().Counter("receivers"), 0);
  ASSERT_EQ(FsaCloseAdapter(first), 1u);
  void* partner = nullptr;
  // A name qualified by domain and server, together with a domain argument, is refused with 234.
  EXPECT_EQ(FsaOpenAdapter2("\\\\\\dom\\\\srv\\qvd0", "dom2", 4574, FSA_ACC_READ_ONLY, 0,
                            nullptr, nullptr, &second, &partner),
            234u);
  // A single leading backslash still names the local adapter. Mode 10 is accepted, and its
  // effective mode is checked below.
  ASSERT_EQ(Open("\\qvd0", static_cast<FSA_ACCESS>(10), &second), 1u);
  // Handle numbers are not reused. The test expects the number after first, even though first was
  // closed and an open was refused in between.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second), reinterpret_cast<uintptr_t>(first) + 1);
  FSA_GENERAL_INFO gi;
  FsaGetGeneralInformation(second, &gi);
  EXPECT_EQ(gi.accessMode, 0u) << "mode 10 opens read-only";
  ASSERT_EQ(FsaCloseAdapter(second), 1u);
  emu.ExpectNothingLeft();
}

// One row of the revision and refusal table. The label becomes the test's name, adapter is merged
// into the emulated adapter's description, and name and build are passed to the open. Status is
// the result the open must give.
struct RefusalCase {
  const char* label;
  json adapter;           // fields of the adapter's description
  const char* name;
  unsigned build;
  FSA_STATUS status;
};

class OpenRevisionAndRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A successful row must return a handle that then closes with 1. A refused row must leave the
// handle null.
TEST_P(OpenRevisionAndRefusal, FailsWithItsStatusAndLeavesNothing) {
  const RefusalCase& c = GetParam();
  ApiEmulator emu(OneAdapterConfig(0, c.adapter));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(Open(c.name, FSA_ACC_READ_WRITE, &handle, c.build), c.status);
  if (c.status == 1) {
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  } else {
    EXPECT_EQ(handle, nullptr);
  }
  // This check runs on both outcomes, so a refused open must not leave a receiver, a lock or a
  // context behind.
  emu.ExpectNothingLeft();
}

// A failed read-write open gives its lock back.
TEST(AdapterOpen, FailedReadWriteOpenReleasesTheLock) {
  // The adapter starts paused, so the first read-write open is refused with 301.
  ApiEmulator emu(OneAdapterConfig(0, {{"paused", 1}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  EXPECT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 301u);
  emu.ExpectNothingLeft();
  // Unpausing adapter 0 lets the same read-write open through. That only works if the refused open
  // released the read-write lock.
  emu.Control({"set", "0", "paused", "0"});
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  emu.ExpectNothingLeft();
}

// Each row changes one thing: one field of the adapter, the caller's build, or the name. Software
// build 2119 is refused with 85 while 2120 opens, so 2120 is the lowest accepted build. The
// refused settings 73 and 87 are the same CT requests seen in the open's sequence ("500/2/73",
// "500/2/87"). "\\\\host" in source is the name \\host, a host with no adapter after it.
const RefusalCase kRefusals[] = {
    {"paused", {{"paused", 1}}, "qvd0", 4574, 301},
    {"old_software", {{"softwareRevision", {{"build", 2119}}}}, "qvd0", 4574, 85},
    {"software_2120", {{"softwareRevision", {{"build", 2120}}}}, "qvd0", 4574, 1},
    {"refusing_software", {{"softwareAccept", 0}}, "qvd0", 4574, 88},
    {"refusing_driver", {{"driverAccept", 0}}, "qvd0", 4574, 87},
    {"old_driver", {{"driverRevision", {{"build", 2119}}}}, "qvd0", 4574, 84},
    {"old_caller", json::object(), "qvd0", 2119, 82},
    {"clustered", {{"info", {{"15", 1}}}}, "qvd0", 4574, 575},
    {"clustered_qualified", {{"info", {{"15", 2}, {"16", 1}}}}, "qvd0", 4574, 575},
    {"params_refused", {{"settings", {{"refused", {73}}}}}, "qvd0", 4574, 37},
    {"misc_refused", {{"settings", {{"refused", {87}}}}}, "qvd0", 4574, 37},
    {"wrong_prefix", json::object(), "foo0", 4574, 473},
    {"absent", json::object(), "qvd3", 4574, 3},
    {"empty_adapter", json::object(), "\\\\host", 4574, 8},
    {"other_host", json::object(), "\\\\elsewhere\\qvd0", 4574, 514},
};

// Each instance is named after its label, for example Cases/OpenRevisionAndRefusal.old_driver/0
// style names.
INSTANTIATE_TEST_SUITE_P(Cases, OpenRevisionAndRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(AdapterOpen, ClusteredAdapterOpensWithClusterForAll) {
  // Info word 15 set to 1 is the "clustered" row of the table, which a plain read-write open
  // refuses with 575.
  ApiEmulator emu(OneAdapterConfig(0, {{"info", {{"15", 1}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  FsaSetClusterForAll();
  void* handle = nullptr;
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  u32 serials[16], count = 0;
  EXPECT_EQ(FsaGetClusteredAdapters(handle, &count, serials, 64), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  // g_bClusterForAll is a global, so it must be cleared again for later tests in the same process.
  // Otherwise the clustered refusal row would open.
  g_bClusterForAll = 0;
}

// The event thread's start gives up after 5 s; the open then fails with 490
// and waits for the thread before it gives the context back.
TEST(AdapterOpen, EventThreadStartTimeoutLeavesNothing) {
  ApiEmulator emu(OneAdapterConfig(0));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  // This delays the receiver's OPEN_GET_ADAPTER_FIB on adapter 0 by longer than the 5 s the start
  // waits.
  emu.Control({"delay", "0", "OPEN_GET_ADAPTER_FIB", "6500", "1"});
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 490u);
  EXPECT_EQ(handle, nullptr);
  emu.ExpectNothingLeft();
  // A later open in the same emulator succeeds, so the delay held up only the first open and the
  // failed open left the adapter usable.
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

// Read-write opens are exclusive between processes; read-only opens are not.
TEST(AdapterOpen, ReadWriteIsExclusiveBetweenProcesses) {
  // fork() from a process that already runs threads is skipped under the thread sanitizer.
  SKIP_UNDER_THREAD_SANITIZER(kTsanNoThreadsAfterFork);
  ApiEmulator emu(OneAdapterConfig(0));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  // toChild holds the child back until the parent owns the read-write open. toParent carries the
  // child's two statuses back as bytes.
  int toChild[2], toParent[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(toParent), 0);
  // The child is made before this process opens anything, so it shares no
  // lock state with it.
  pid_t child = fork();
  if (child == 0) {
    char go;
    // The child waits for the parent's "g". A short read exits with 100, and the two status bytes
    // are then never written.
    if (read(toChild[0], &go, 1) != 1) _exit(100);
    void* h = nullptr;
    void* partner = nullptr;
    unsigned char results[2];
    // Each status is narrowed to a byte. The expected values, 134 and 1, both fit.
    results[0] = static_cast<unsigned char>(
        FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_READ_WRITE, 0, nullptr, nullptr, &h, &partner));
    results[1] = static_cast<unsigned char>(
        FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_READ_ONLY, 0, nullptr, nullptr, &h, &partner));
    // Only a read-only handle the child actually got is closed. The read-write attempt is expected
    // to fail.
    if (results[1] == 1) FsaCloseAdapter(h);
    (void)!write(toParent[1], results, 2);
    // _exit skips atexit handlers and stdio flushing, so the child does not run the test
    // framework's teardown twice.
    _exit(0);
  }
  void* handle = nullptr;
  // The parent takes the read-write open before signalling, so the child's read-write attempt
  // always meets a held lock.
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  unsigned char results[2] = {0, 0};
  ASSERT_EQ(read(toParent[0], results, 2), 2);
  int status = 0;
  // Reaping the child keeps it from lingering as a zombie after the test.
  waitpid(child, &status, 0);
  EXPECT_EQ(results[0], 134) << "second process, read-write";
  EXPECT_EQ(results[1], 1) << "second process, read-only";
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  close(toChild[0]);
  close(toChild[1]);
  close(toParent[0]);
  close(toParent[1]);
}

TEST(AdapterOpen, RawFibAndMemoryDump) {
  ApiEmulator emu(OneAdapterConfig(0));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* ro = nullptr;
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_ONLY, &ro), 1u);
  _FIB fib{};
  fib.TransferFlags = FIB_XFER_LIBRARY;
  fib.Command = IsAdapterPaused;
  fib.StructType = 1;
  fib.Size = 4;
  // FsaSendReceiveFib is refused on a read-only handle, so no command reaches the adapter.
  EXPECT_EQ(FsaSendReceiveFib(ro, &fib), 124u) << "read-only opens are refused raw sends";

  std::string path = emu.Dir() + "/dump.bin";
  // The log is cleared so that only the dump's own memory requests are counted below.
  emu.Control({"request-log", "clear"});
  ASSERT_EQ(FsaReadAdapterMemory(ro, 0x1000, 1300, 0, path.c_str()), 1u);
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bytes.size(), 1300u);
  for (u32 i = 0; i < bytes.size(); i++) {
    u32 a = 0x1000 + i;
    // The emulator's memory byte at address a is the low byte of (a*31) ^ (a>>8). For a = 0x1000
    // this is 0x1F000 ^ 0x10 = 0x1F010, so the byte is 0x10.
    ASSERT_EQ(bytes[i], static_cast<unsigned char>((a * 31u) ^ (a >> 8))) << i;
  }
  std::vector<u32> addresses;
  for (const json& e : emu.RequestLog()) {
    if (!e.contains("fib")) continue;
    const json& w = e["fib"]["words"];
    // A memory request is recognised by CT_GET_MEMORY in word 1, and word 2 holds its start
    // address.
    if (w.size() >= 8 && w[1] == CT_GET_MEMORY) addresses.push_back(w[2].get<u32>());
  }
  // The 1300 bytes are read in pieces that start 512 bytes apart, at 0x1000, 0x1200 and 0x1400.
  // That gives 512 + 512 + 276 = 1300 bytes.
  EXPECT_EQ(addresses, (std::vector<u32>{0x1000, 0x1200, 0x1400}));
  // Without overwrite, an existing dump file is refused with 414 and left at its 1300 bytes.
  EXPECT_EQ(FsaReadAdapterMemory(ro, 0, 16, 0, path.c_str()), 414u);
  EXPECT_EQ(std::filesystem::file_size(path), 1300u) << "an existing dump is left alone";
  // With overwrite, a length of 0 still succeeds and truncates the file to empty.
  EXPECT_EQ(FsaReadAdapterMemory(ro, 0, 0, 1, path.c_str()), 1u);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  EXPECT_EQ(FsaCloseAdapter(ro), 1u);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The memory dump is for its owner only, whatever the umask, and is never
// written through a link: with overwrite a regular file is replaced, while a
// link is refused and left as it was, with what it points to.
TEST(AdapterOpen, MemoryDumpIsOwnerOnlyAndNeverWrittenThroughALink) {
  ApiEmulator emu(OneAdapterConfig(0));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* ro = nullptr;
  ASSERT_EQ(Open("qvd0", FSA_ACC_READ_ONLY, &ro), 1u);
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new directory's path.
  char pattern[] = "/tmp/qrt-memdump-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // Under umask 022 a plain create would give 0644. A 0600 result therefore shows that the dump
  // sets its own mode. The previous mask is kept so it can be restored.
  const mode_t mask = umask(022);
  // lstat does not follow links, so a link reports S_IFLNK. A path that cannot be read gives 0.
  const auto mode = [](const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  };

  const std::string fresh = dir + "/fresh";
  EXPECT_EQ(FsaReadAdapterMemory(ro, 0x1000, 64, 0, fresh.c_str()), 1u);
  EXPECT_EQ(mode(fresh) & 0777, 0600u);
  const std::string old = dir + "/old";
  { std::ofstream(old) << "an older dump"; }
  // The old file starts at 0644, so the 0600 check after the overwrite shows that replacing a file
  // also resets its mode.
  chmod(old.c_str(), 0644);
  EXPECT_EQ(FsaReadAdapterMemory(ro, 0x1000, 64, 1, old.c_str()), 1u);
  EXPECT_EQ(mode(old) & 0777, 0600u) << "the replaced file is the owner's only";
  // The replaced file holds the same 64 bytes as a fresh dump of the same address.
  EXPECT_EQ(FileText(old), FileText(fresh));

  const std::string target = dir + "/target";
  { std::ofstream(target) << "not a dump"; }
  const std::string link = dir + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string dangling = dir + "/dangling";
  ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);
  // Both link kinds are tried in both modes. Without overwrite a link counts as an existing file;
  // with overwrite it is refused as not created. A dangling link is treated the same way as one
  // whose target exists.
  for (int overwrite : {0, 1}) {
    EXPECT_EQ(FsaReadAdapterMemory(ro, 0x1000, 64, overwrite, link.c_str()),
              overwrite ? FSA_STS_DUMP_FILE_NOT_CREATED : FSA_STS_DUMP_FILE_EXISTS);
    EXPECT_EQ(FsaReadAdapterMemory(ro, 0x1000, 64, overwrite, dangling.c_str()),
              overwrite ? FSA_STS_DUMP_FILE_NOT_CREATED : FSA_STS_DUMP_FILE_EXISTS);
  }
  EXPECT_TRUE(S_ISLNK(mode(link)));
  EXPECT_EQ(FileText(target), "not a dump");
  EXPECT_EQ(mode(target) & 0777, 0644u);
  EXPECT_TRUE(S_ISLNK(mode(dangling)));
  // The dangling link's target still does not exist, so no open created it through the link.
  EXPECT_NE(access((dir + "/nowhere").c_str(), F_OK), 0) << "nothing is created through a link";
  // A directory in the path's place is no file to replace.
  const std::string sub = dir + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  // With overwrite, a directory at the path is refused as not created rather than replaced.
  EXPECT_EQ(FsaReadAdapterMemory(ro, 0x1000, 64, 1, sub.c_str()), FSA_STS_DUMP_FILE_NOT_CREATED);

  // The umask is restored before cleanup so the process's mask is back for later tests.
  umask(mask);
  // unlink removes the links themselves and leaves their targets alone. The target is unlinked
  // separately.
  for (const std::string& f : {fresh, old, target, link, dangling}) unlink(f.c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
  EXPECT_EQ(FsaCloseAdapter(ro), 1u);
}

// Multi-packet replies: the open works when every reply comes in packets,
// and a reply longer than the caller's area is refused, not copied past it.
TEST(ContainerTransport, MultiPacketRepliesAndTheirBound) {
  // With multiPacketAlways every reply comes in packets. The general information must still match
  // the values a single-packet open gives.
  ApiEmulator emu(OneAdapterConfig(0, {{"settings", {{"multiPacketAlways", true}}}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(Open("qvd0", FSA_ACC_LL_READ_ONLY, &handle), 1u);
  FSA_GENERAL_INFO gi;
  FsaGetGeneralInformation(handle, &gi);
  EXPECT_EQ(gi.minChunkSize, 16u * 512);
  EXPECT_EQ(gi.serialNumberHigh, 0xFAFAF001u);

  // The context is taken from the handle so the CT transport can be called directly.
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  // The area is 100 usable bytes plus 16 guard bytes, all set to 0xCD. All 116 bytes must still
  // read 0xCD after the refusal, so not even the first 100 were written.
  std::vector<u8> area(100 + 16, 0xCD);
  unsigned int p0 = 0;
  emu.Control({"request-log", "clear"});
  EXPECT_EQ(CT_SendReceiveFIB(ctx, CT_CONTAINER_OPTIONS, &p0, nullptr, nullptr, nullptr, 0,
                              area.data(), 100, 0),
            FSA_STS_CT_REPLY_TOO_LONG);
  for (size_t i = 0; i < area.size(); i++) ASSERT_EQ(area[i], 0xCD) << i;
  std::vector<std::string> sent = SentFibs(emu);
  // The expected requests are the container-options request (73) and then the stop (84), with no
  // continuation in between.
  EXPECT_EQ(sent, (std::vector<std::string>{"500/2/73", "500/2/84"}))
      << "the refused reply is still ended with a stop request";

  // A receive area of 840 bytes takes two continuation packets.
  std::vector<u8> big(840, 0);
  p0 = 0;
  emu.Control({"request-log", "clear"});
  // The expected requests are one 73, two continuations (83) and one stop (84).
  EXPECT_EQ(CT_SendReceiveFIB(ctx, CT_CONTAINER_OPTIONS, &p0, nullptr, nullptr, nullptr, 0,
                              big.data(), 840, 1),
            1u);
  EXPECT_EQ(p0, CT_PARAMETERS_OK) << "parameter 0 gets the announcement's final value";
  EXPECT_EQ(SentFibs(emu),
            (std::vector<std::string>{"500/2/73", "500/2/83", "500/2/83", "500/2/84"}));
  // The area is read as 4-byte words, so word 11 starts at byte 44.
  EXPECT_EQ(big[4 * 11], 16) << "word 11 of the parameters";

  // A send length above one packet is refused before anything is sent.
  std::vector<u8> send(433, 0);
  // An oversized send throws an FSA_STATUS rather than returning one.
  EXPECT_THROW(CT_SendReceiveFIB(ctx, CT_CONTAINER_OPTIONS, &p0, nullptr, nullptr, send.data(),
                                 433, nullptr, 0, 1),
               FSA_STATUS);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

// Records what the enumeration callback saw: one "name|type" string per adapter, and how many
// final calls arrived. answer is what the callback returns for each adapter.
struct EnumSeen {
  std::vector<std::wstring> names;
  int finals = 0;
  FSA_STATUS answer = 1;
};

// A status of 4 marks the final call, which must carry no info and always returns 1. Every other
// call records the adapter and returns the chosen answer, so the test can end the enumeration
// early.
FSA_STATUS Collect(FSA_STATUS status, FSA_ADAPTER_ENUM_INFO* info, void* data) {
  EnumSeen* seen = static_cast<EnumSeen*>(data);
  if (status == 4) {
    seen->finals++;
    EXPECT_EQ(info, nullptr);
    return 1;
  }
  seen->names.push_back(std::wstring(info->adapterName) + L"|" + info->adapterTypeText);
  return seen->answer;
}

TEST(Enumeration, ListsAdaptersInOrderThenEnds) {
  // The adapters at index 3 and 5 are listed in index order, as qvd3 and qvd5.
  json config{{"adapters", json::array({{{"index", 3}}, {{"index", 5}}})}};
  ApiEmulator emu(config.dump());
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  EnumSeen seen;
  EXPECT_EQ(FsaEnumAdaptersA(nullptr, nullptr, &seen, Collect), 1u);
  EXPECT_EQ(seen.names, (std::vector<std::wstring>{L"qvd3|QV-3400", L"qvd5|QV-3400"}));
  EXPECT_EQ(seen.finals, 1);

  EnumSeen stopped;
  // Answering 6 to the first adapter stops the enumeration. No second adapter and no final call
  // follow, yet the overall status is still 1.
  stopped.answer = 6;
  EXPECT_EQ(FsaEnumAdaptersA(".", nullptr, &stopped, Collect), 1u);
  EXPECT_EQ(stopped.names.size(), 1u);
  EXPECT_EQ(stopped.finals, 0);

  EnumSeen remote;
  // Enumerating another host is refused with 514, the same status an open on another host gives.
  EXPECT_EQ(FsaEnumAdaptersA("otherhost", nullptr, &remote, Collect), 514u);

  FSA_ADAPTER_ENUM_INFO info;
  // No adapter exists at index 4, which gives 3. Index 5 is present and gives 1.
  EXPECT_EQ(FsaGetLocalAdapterInfo(4, &info), 3u);
  EXPECT_EQ(FsaGetLocalAdapterInfo(5, &info), 1u);
}

TEST(Enumeration, NoAdapterGivesThree) {
  // The only adapter is marked absent. The status is 3, and the final callback still comes exactly
  // once.
  json config{{"adapters", json::array({{{"index", 7}, {"present", false}}})}};
  ApiEmulator emu(config.dump());
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  EnumSeen seen;
  EXPECT_EQ(FsaLocalEnumAdapters(&seen, Collect), 3u);
  EXPECT_TRUE(seen.names.empty());
  EXPECT_EQ(seen.finals, 1);
}

}  // namespace
