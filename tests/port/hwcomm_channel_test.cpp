// The adapter channel against a real emulator: enumeration, open and close,
// the FIB send with its header rewrite, the driver revision check and the
// read-write lock between processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "port/faux_driver.h"
#include "port/faux_hwcomm.h"
#include "port/faux_lockfile.h"
#include "port/faux_status.h"
#include "support/emulator_fixture.h"
#include "tests/port/hwcomm_support.h"

namespace {

_FIB LibraryFib(u16 command) {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_LIBRARY;
  fib.Command = command;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = 4;
  return fib;
}

// The last request-log line that sent FIB `command`, or "".
std::string LastFibLogLine(const EmulatorProcess& emu, int command) {
  std::string log = emu.Query({"request-log"});
  std::string found;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    std::string line = log.substr(start, end - start);
    if (line.find("\"Command\":" + std::to_string(command) + ",") != std::string::npos) found = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

class ChannelTest : public ::testing::Test {
 protected:
  explicit ChannelTest(const std::string& config = "") : emu(config) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
  }
  FAUX_COMM_CONTEXT* OpenReadOnly(const wchar_t* name = L"qvd0") {
    FAUX_COMM_CONTEXT* ch = nullptr;
    EXPECT_EQ(1, faux_OpenChannel(name, FSA_ACC_READ_ONLY, &ch));
    return ch;
  }
  EmulatorProcess emu;
};

TEST_F(ChannelTest, OpenInAnyCaseSendAndClose) {
  FAUX_COMM_CONTEXT* ch = OpenReadOnly(L"QVD0");
  ASSERT_NE(nullptr, ch);
  EXPECT_STREQ("qvd0", ch->name);
  EXPECT_GE(ch->fd, 0);
  EXPECT_EQ(1, emu.Counter("descriptors"));
  // The open asked the adapter for its information itself, with flags 1.
  std::string open703 = LastFibLogLine(emu, 703);
  EXPECT_NE(std::string::npos, open703.find("\"TransferFlags\":1,")) << open703;
  EXPECT_NE(std::string::npos, open703.find("\"Size\":4,")) << open703;
  EXPECT_NE(std::string::npos, open703.find("\"SenderSize\":512,")) << open703;

  _FIB fib = LibraryFib(IsAdapterPaused);
  fib.SenderSize = 7;
  fib.Reserved20 = 0xDEADBEEF;
  EXPECT_EQ(FSA_STS_SUCCESS, faux_SendReceiveFIB(ch, &fib));
  EXPECT_EQ(FIB_XFER_SENT, fib.TransferFlags);
  EXPECT_EQ(FIB_STRUCT_TFIB, fib.StructType);
  EXPECT_EQ(512, fib.SenderSize);
  EXPECT_EQ(0u, fib.Reserved20);
  EXPECT_EQ(0u, FibPayloadWord(fib, 0));  // not paused
  std::string sent = LastFibLogLine(emu, 704);
  EXPECT_NE(std::string::npos, sent.find("\"TransferFlags\":1048577,")) << sent;
  EXPECT_NE(std::string::npos, sent.find("\"Word20\":0,")) << sent;

  faux_CloseChannel(ch);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
}

TEST_F(ChannelTest, FailedSendReturns479WithTheIoctlAndErrnoInItsText) {
  FAUX_COMM_CONTEXT* ch = OpenReadOnly();
  ASSERT_NE(nullptr, ch);
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO"}));
  _FIB fib = LibraryFib(IsAdapterPaused);
  EXPECT_EQ(479u, faux_SendReceiveFIB(ch, &fib));
  // The header is rewritten whether the ioctl succeeded or not.
  EXPECT_EQ(FIB_XFER_SENT, fib.TransferFlags);
  EXPECT_EQ(512, fib.SenderSize);
  std::string text = StatusText(479);
  EXPECT_NE(std::string::npos, text.find("SENDFIB")) << text;
  EXPECT_NE(std::string::npos, text.find("Input/output error")) << text;
  // No channel at all: a failure too, never a crash or a success.
  EXPECT_EQ(479u, faux_SendReceiveFIB(nullptr, &fib));
  EXPECT_EQ(479u, faux_SendReceiveFIB(ch, nullptr));
  faux_CloseChannel(ch);
}

TEST_F(ChannelTest, NameWithoutThePrefixFailsBeforeAnyFileIsTouched) {
  emu.Control({"request-log", "clear"});
  FAUX_COMM_CONTEXT* ch = nullptr;
  EXPECT_EQ(473u, StatusOf([&] { faux_OpenChannel(L"foo0", FSA_ACC_READ_WRITE, &ch); }));
  EXPECT_EQ(nullptr, ch);
  EXPECT_EQ("", emu.Query({"request-log"}));
  // A name longer than 16 characters is cut to 16 before it is used.
  EXPECT_EQ(0, faux_OpenChannel(L"qvd0000000000000999", FSA_ACC_READ_ONLY, &ch));
}

TEST_F(ChannelTest, OpenFailuresByErrno) {
  FAUX_COMM_CONTEXT* ch = nullptr;
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "EACCES"}));
  EXPECT_EQ(484u, StatusOf([&] { faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &ch); }));
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "ENXIO"}));
  EXPECT_EQ(0, faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &ch));
  ASSERT_TRUE(emu.Control({"refuse-open", "0", "off"}));
  EXPECT_EQ(0, faux_OpenChannel(L"qvd3", FSA_ACC_READ_ONLY, &ch));  // no such device
  EXPECT_EQ(nullptr, ch);

  // A device that opens but does not answer: 479, and nothing is left open.
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "ENOTTY", "1", "703"}));
  EXPECT_EQ(479u, StatusOf([&] { faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &ch); }));
  EXPECT_EQ(nullptr, ch);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
}

// The run directory holds the adapter's socket and lock file: another
// user who could have put them there (by owning the directory, a link to
// it, or being let write it) has the open refused with the reason, before
// any lock is taken or anything reaches the socket.
TEST_F(ChannelTest, ARunDirectoryAnotherUserCouldWriteIsNotFollowed) {
  const std::string dir = emu.Dir();
  char linkParent[] = "/tmp/qrt-run-link-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(linkParent));
  const std::string link = std::string(linkParent) + "/emu";
  // However the test ends, the process follows its emulator again and the link goes.
  struct Restore {
    const EmulatorProcess& emu;
    std::string link, parent;
    ~Restore() {
      emu.UseForThisProcess();
      unlink(link.c_str());
      rmdir(parent.c_str());
    }
  } restore{emu, link, linkParent};
  ASSERT_EQ(0, symlink(dir.c_str(), link.c_str()));
  const bool root = geteuid() == 0;  // only root can give a file away
  struct Case {
    const char* name;
    bool needsRoot;
    std::function<bool()> make, undo;
    std::string runDir;
    const char* reason;
  };
  const std::vector<Case> cases{
      {"writable by all", false, [&] { return chmod(dir.c_str(), 0777) == 0; },
       [&] { return chmod(dir.c_str(), 0700) == 0; }, dir, "run dir writable by others"},
      // The group of user nobody (a group of the owner's own alone is the owner's).
      {"writable by another user's group", true,
       [&] { return chown(dir.c_str(), -1, 65534) == 0 && chmod(dir.c_str(), 0770) == 0; },
       [&] { return chown(dir.c_str(), -1, getegid()) == 0 && chmod(dir.c_str(), 0700) == 0; }, dir,
       "run dir writable by others"},
      {"another user's", true, [&] { return chown(dir.c_str(), 65534, -1) == 0; },
       [&] { return chown(dir.c_str(), geteuid(), -1) == 0; }, dir, "run dir is another user's"},
      {"a link of another user's", true, [&] { return lchown(link.c_str(), 65534, -1) == 0; },
       [&] { return lchown(link.c_str(), geteuid(), -1) == 0; }, link, "run dir is another user's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    setenv("CTLEMU_DIR", c.runDir.c_str(), 1);
    unlink((dir + "/.qvd0lock").c_str());  // the last case's
    ASSERT_TRUE(c.make());
    emu.Control({"request-log", "clear"});
    FAUX_COMM_CONTEXT* ch = nullptr;
    EXPECT_EQ(FSA_STS_UX_LOCK_OPEN_FAILED, StatusOf([&] { faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &ch); }));
    EXPECT_EQ(nullptr, ch);
    if (ch) faux_CloseChannel(ch);
    EXPECT_EQ("Failed to open adapter lock file,  13=" + std::string(c.reason) + ".",
              StatusText(FSA_STS_UX_LOCK_OPEN_FAILED));
    // The driver boundary refuses it too (the adapters' enumeration opens there).
    errno = 0;
    EXPECT_EQ(-1, faux_DriverOpen("/dev/qvd0", O_RDONLY));
    EXPECT_EQ(EACCES, errno);
    EXPECT_NE(0, access((dir + "/.qvd0lock").c_str(), F_OK));
    EXPECT_EQ("", emu.Query({"request-log"}));
    EXPECT_EQ(0, emu.Counter("descriptors"));
    // Made as the emulator makes it again, the same directory is followed.
    ASSERT_TRUE(c.undo());
    ch = OpenReadOnly();
    EXPECT_NE(nullptr, ch);
    faux_CloseChannel(ch);
  }
}

// Descriptor 0 is a descriptor like any other.
TEST_F(ChannelTest, ChannelOnDescriptorZeroWorksAndClosesOnlyItself) {
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  close(0);
  FAUX_COMM_CONTEXT* ch = OpenReadOnly();
  ASSERT_NE(nullptr, ch);
  EXPECT_EQ(0, ch->fd);
  _FIB fib = LibraryFib(RequestAdapterInfo);
  EXPECT_EQ(FSA_STS_SUCCESS, faux_SendReceiveFIB(ch, &fib));
  faux_CloseChannel(ch);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
  dup2(savedStdin, 0);
  close(savedStdin);
}

// Several threads send on one channel; every answer comes back to its sender.
TEST_F(ChannelTest, ConcurrentSendersGetTheirOwnAnswers) {
  FAUX_COMM_CONTEXT* ch = OpenReadOnly();
  ASSERT_NE(nullptr, ch);
  std::atomic<int> mismatches{0}, failures{0};
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (u32 i = 0; i < 100; ++i) {
        _FIB fib = LibraryFib(999);  // unknown to the firmware: payload echoed
        FibSetPayloadWord(fib, 5, t);
        FibSetPayloadWord(fib, 6, i);
        if (faux_SendReceiveFIB(ch, &fib) != FSA_STS_SUCCESS) ++failures;
        if (FibPayloadWord(fib, 5) != t || FibPayloadWord(fib, 6) != i) ++mismatches;
        if (FibPayloadWord(fib, 0) != 0xFFFF) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(0, mismatches.load());
  faux_CloseChannel(ch);
}

struct RevisionCase {
  const char* accept;
  const char* build;
  FSA_STATUS expected;
};
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << "accept " << c.accept << " build " << c.build; }

class DriverRevision : public ChannelTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(DriverRevision, AcceptFlagThenBuild) {
  ASSERT_TRUE(emu.Control({"set", "0", "driver.accept", GetParam().accept}));
  ASSERT_TRUE(emu.Control({"set", "0", "driver.build", GetParam().build}));
  FAUX_COMM_CONTEXT* ch = OpenReadOnly();
  ASSERT_NE(nullptr, ch);
  FsaRevision rev{};
  EXPECT_EQ(GetParam().expected, faux_CheckDriverCompatibility(ch, &rev));
  if (GetParam().expected == FSA_STS_SUCCESS) {
    EXPECT_EQ(std::stoul(GetParam().build), rev.build);
    EXPECT_EQ(2, rev.major);
  }
  faux_CloseChannel(ch);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverRevision,
                         ::testing::Values(RevisionCase{"0", "9999", 87}, RevisionCase{"1", "2119", 84},
                                           RevisionCase{"1", "2120", 1}, RevisionCase{"1", "4574", 1},
                                           RevisionCase{"1", "9999", 1}, RevisionCase{"1", "0", 84}));

TEST_F(ChannelTest, FailedRevisionCheckThrows479NamingTheIoctl) {
  FAUX_COMM_CONTEXT* ch = OpenReadOnly();
  ASSERT_NE(nullptr, ch);
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "0", "MINIPORT_REV_CHECK", "EIO"}));
  EXPECT_EQ(479u, StatusOf([&] { faux_CheckDriverCompatibility(ch, nullptr); }));
  EXPECT_NE(std::string::npos, StatusText(479).find("FSACTL_MINIPORT_REV_CHECK")) << StatusText(479);
  faux_CloseChannel(ch);
}

class EnumerationTest : public ChannelTest {
 protected:
  EnumerationTest()
      : ChannelTest(EmulatorConfig({Adapter(1, "\"openErrno\":13"), Adapter(3, "\"present\":false"),
                                    Adapter(5, "\"info\":{\"15\":2,\"16\":7,\"17\":1234,\"18\":5678}"),
                                    Adapter(9, "\"info\":{\"15\":2,\"16\":0,\"0\":5}")})) {}
};

TEST_F(EnumerationTest, FindsTheNextAdapterThatAnswers) {
  FSA_ADAPTER_ENUM_INFO info;
  // Absent indexes are skipped quietly, a refusing device is skipped.
  EXPECT_EQ(5, faos_GetAdapterInfo(0, &info));
  EXPECT_EQ(5, faos_GetAdapterInfo(3, &info));
  EXPECT_STREQ(L"qvd5", info.adapterName);
  EXPECT_EQ(11u, info.adapterType);  // platform 19 with the controller's flavour 3
  EXPECT_EQ(1u, info.clustered);     // mode 2 with a qualifier
  EXPECT_EQ(1234u, info.answerWord17);
  EXPECT_EQ(5678u, info.answerWord18);
  EXPECT_NE(0, info.hostName[0]);
  EXPECT_EQ(0, info.reserved[0]);
  EXPECT_EQ(9, faos_GetAdapterInfo(6, &info));
  EXPECT_EQ(0u, info.clustered);  // mode 2 without a qualifier
  EXPECT_EQ(4u, info.adapterType);
  EXPECT_EQ(-1, faos_GetAdapterInfo(10, &info));
  EXPECT_EQ(-1, faos_GetAdapterInfo(16, &info));
  EXPECT_EQ(-1, faos_GetAdapterInfo(0xFFFFFFFF, &info));
  // Enumeration opens read-only, one request each, and leaves nothing open.
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
}

TEST_F(EnumerationTest, ADeviceThatDoesNotAnswerEndsTheWalkWith479) {
  ASSERT_TRUE(emu.Control({"inject-ioctl-failure", "5", "SENDFIB", "ENOTTY"}));
  FSA_ADAPTER_ENUM_INFO info;
  EXPECT_EQ(479u, StatusOf([&] { faos_GetAdapterInfo(0, &info); }));
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
}

// Read-write opens are exclusive between processes; read-only opens are not.
// The lock lives in this test's emulator run directory, so no other program
// on the machine can hold it.
using LockTest = ChannelTest;

// A second process that opens qvd0 read-write and holds it until released.
// Whatever happens in it, it ends with _exit (it never runs on into the
// test's own code), and the parent sees its end at once: its pipe ends are
// closed in the parent, so a child that died reads as end of file.
class LockHolder {
 public:
  LockHolder() {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild_[1]);
      close(toParent_[0]);
      char b = 'n';
      FAUX_COMM_CONTEXT* c = nullptr;
      try {
        if (faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &c) == 1) b = 'y';
      } catch (FSA_STATUS status) {
        b = 's';  // the status is what the parent reports
        status_ = status;
      } catch (...) {
        b = 'x';
      }
      if (write(toParent_[1], &b, 1) != 1) _exit(2);
      if (b == 's' && write(toParent_[1], &status_, sizeof status_) != sizeof status_) _exit(2);
      if (read(toChild_[0], &b, 1) != 1) _exit(3);
      try {
        if (c) faux_CloseChannel(c);
      } catch (...) {
      }
      b = 'c';
      if (write(toParent_[1], &b, 1) != 1) _exit(2);
      _exit(0);
    }
    close(toChild_[0]);
    close(toParent_[1]);
    toChild_[0] = toParent_[1] = -1;
  }
  ~LockHolder() {
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]})
      if (fd >= 0) close(fd);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Empty when the child holds the lock, else what went wrong in it.
  std::string Failure() {
    if (pid_ <= 0) return "the holder process could not be started";
    char b = 0;
    if (read(toParent_[0], &b, 1) != 1) return "the holder process ended without an answer";
    if (b == 'y') return "";
    if (b == 's' && read(toParent_[0], &status_, sizeof status_) == sizeof status_)
      return "the holder's open threw status " + std::to_string(status_);
    return b == 'n' ? "the holder's open failed" : "the holder's open threw";
  }
  // Tells the child to close and waits for its end.
  void Release() {
    char b = 'r';
    if (pid_ > 0 && write(toChild_[1], &b, 1) == 1 && read(toParent_[0], &b, 1) == 1) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  int toChild_[2] = {-1, -1};
  int toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  FSA_STATUS status_ = 0;
};

TEST_F(LockTest, ReadWriteOpenIsExclusiveBetweenProcesses) {
  LockHolder other;
  const std::string failure = other.Failure();
  ASSERT_EQ(failure, "");
  FAUX_COMM_CONTEXT* ch = nullptr;
  EXPECT_EQ(134u, StatusOf([&] { faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &ch); }));
  EXPECT_EQ(nullptr, ch);
  // A read-only open takes no lock and is not refused.
  ASSERT_EQ(1, faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &ch));
  faux_CloseChannel(ch);
  other.Release();

  ASSERT_EQ(1, faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &ch));
  // A second read-write open in the same process shares the lock.
  FAUX_COMM_CONTEXT* second = nullptr;
  ASSERT_EQ(1, faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &second));
  faux_CloseChannel(second);
  faux_CloseChannel(ch);
  EXPECT_TRUE(emu.WaitForCounter("descriptors", 0));
  // The lock file is the emulator's, beside its sockets.
  EXPECT_EQ(0, access((emu.Dir() + "/.qvd0lock").c_str(), F_OK));
}

// No emulator run directory: the adapter is absent, and no lock file is
// made anywhere for it.
TEST(LockAbsent, AnAdapterWithoutAControllerIsNotOpenedAndTakesNoLock) {
  const std::string dir = "/tmp/qrt-no-such-run-directory-" + std::to_string(getpid());
  setenv("CTLEMU_DIR", dir.c_str(), 1);
  FAUX_COMM_CONTEXT* ch = nullptr;
  EXPECT_EQ(0, faux_OpenChannel(L"qvd0", FSA_ACC_READ_WRITE, &ch));
  EXPECT_EQ(nullptr, ch);
  EXPECT_NE(0, access(dir.c_str(), F_OK));
  unsetenv("CTLEMU_DIR");
}

}  // namespace
