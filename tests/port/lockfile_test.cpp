// Adapter lock files: exclusivity between processes, sharing and release
// inside one process, where the lock lives, and safe handling of what is
// found at its path.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "messages/intl_msg.h"
#include "port/faux_lockfile.h"
#include "port/faux_status.h"
#include "port_test_util.h"

namespace {

constexpr int kReadOnly = 2;
constexpr int kReadWrite = 3;

// Each test has a run directory of its own, as an emulator has: the lock
// files of its adapters live there, so no other test or program meets them.
class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* before = getenv("CTLEMU_DIR");
    m_savedDir = before ? before : "";
    m_hadDir = before != nullptr;
    setenv("CTLEMU_DIR", m_dir.path().c_str(), 1);
    m_path = m_dir.file(".qvd0lock");
  }
  void TearDown() override {
    // Give back whatever a failed test left listed.
    for (int i = 0; i < 4; ++i) clsALH.ReleaseAdapter(name());
    if (m_hadDir)
      setenv("CTLEMU_DIR", m_savedDir.c_str(), 1);
    else
      unsetenv("CTLEMU_DIR");
  }
  const char* name() const { return "qvd0"; }
  const std::string& path() const { return m_path; }
  const TempDir& dir() const { return m_dir; }

  // Runs `probe` in a second process with a lock handler of its own and
  // returns its answer (0 to 255).
  template <typename Probe>
  int InOtherProcess(Probe probe) {
    pid_t pid = fork();
    if (pid == 0) {
      int answer;
      {
        CAdapterLockHandler own;
        answer = probe(own);
      }
      _exit(answer);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int OtherQuery() {
    return InOtherProcess([this](CAdapterLockHandler& h) { return h.QuerryAdapter(name()); });
  }
  int OtherTake(FSA_ACCESS access = FSA_ACC_READ_WRITE) {
    return InOtherProcess([this, access](CAdapterLockHandler& h) {
      return h.TakeAdapter(name(), access);
    });
  }

 private:
  TempDir m_dir;
  std::string m_path;
  std::string m_savedDir;
  bool m_hadDir = false;
};

TEST_F(LockFile, ReadWriteOpenCreatesTheFileAndKeepsItAfterRelease) {
  mode_t old = umask(077);
  EXPECT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
  umask(old);
  struct stat st {};
  ASSERT_EQ(lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "every process must be able to lock it";
  EXPECT_EQ(ReadFile(path()), path()) << "the file holds its own path";
  clsALH.ReleaseAdapter(name());
  EXPECT_EQ(access(path().c_str(), F_OK), 0) << "the file is never removed";
}

TEST_F(LockFile, ASecondProcessSeesTheAdapterReadOnlyAndCannotTakeIt) {
  ASSERT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
  EXPECT_EQ(OtherQuery(), kReadOnly);
  EXPECT_EQ(OtherTake(), 0);
  EXPECT_EQ(OtherTake(FSA_ACC_READ_ONLY), 1) << "read-only opens take no lock";
  EXPECT_EQ(clsALH.QuerryAdapter(name()), kReadWrite) << "the holder sees its own adapter free";
  EXPECT_EQ(clsALH.QuerryAdapter(name()), kReadWrite) << "and its query did not drop the lock";
  EXPECT_EQ(OtherTake(), 0);
  clsALH.ReleaseAdapter(name());
  EXPECT_EQ(OtherQuery(), kReadWrite);
  EXPECT_EQ(OtherTake(), 1);
}

TEST_F(LockFile, TheLockStaysUntilTheLastReadWriteUserReleasesIt) {
  ASSERT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
  ASSERT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
  clsALH.ReleaseAdapter(name(), FSA_ACC_READ_ONLY);  // a read-only close gives nothing back
  clsALH.ReleaseAdapter(name());
  EXPECT_EQ(OtherTake(), 0) << "one read-write open is still there";
  clsALH.ReleaseAdapter(name());
  EXPECT_EQ(OtherTake(), 1);
}

TEST_F(LockFile, OnlyReadWriteTakesTheLock) {
  for (FSA_ACCESS mode : {FSA_ACC_READ_ONLY, FSA_ACC_LL_READ_ONLY, FSA_ACC_LL_READ_WRITE,
                            FSA_ACC_UTILITY, FSA_ACC_SNAPSHOT}) {
    EXPECT_EQ(clsALH.TakeAdapter(name(), mode), 1) << mode;
    EXPECT_NE(access(path().c_str(), F_OK), 0) << "no file was touched for mode " << mode;
  }
  EXPECT_EQ(clsALH.QuerryAdapter(name()), kReadWrite);
  EXPECT_EQ(access(path().c_str(), F_OK), 0) << "the query creates the file";
}

TEST_F(LockFile, TheLockGoesWithAProcessThatDies) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    CAdapterLockHandler own;
    char answer = static_cast<char>(own.TakeAdapter(name(), FSA_ACC_READ_WRITE));
    if (write(ready[1], &answer, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(clsALH.QuerryAdapter(name()), kReadOnly);
  EXPECT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(clsALH.QuerryAdapter(name()), kReadWrite);
  EXPECT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
}

// What is found at the lock's path and cannot become a lock file by
// waiting: the open fails at once with 475 and the errno in its text.
struct UnusableLockCase {
  const char* label;
  bool (*plant)(const std::string& path);  // false when it could not be made
  int err;                                 // the errno the text names
  bool asAnotherUser;                      // opened by a user without rights
};

bool PlantDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }
bool PlantFifo(const std::string& path) { return mkfifo(path.c_str(), 0666) == 0; }
bool PlantLink(const std::string& path) {
  return symlink((path + "-target").c_str(), path.c_str()) == 0;
}
bool PlantPrivateFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  close(fd);
  // Its directory may be entered by anyone; the file itself may not be opened.
  return chmod(path.substr(0, path.rfind('/')).c_str(), 0755) == 0 && chmod(path.c_str(), 0) == 0;
}

void PrintTo(const UnusableLockCase& c, std::ostream* os) { *os << c.label; }

class UnusableLockFile : public LockFile, public ::testing::WithParamInterface<UnusableLockCase> {};

TEST_P(UnusableLockFile, FailsAtOnceWith475AndItsErrno) {
  const UnusableLockCase& c = GetParam();
  ASSERT_TRUE(c.plant(path())) << strerror(errno);
  // The answer: the status thrown (1 for none), the pauses taken, the text.
  auto attempt = [this] {
    CountedSleep sleep;
    FSA_STATUS status = FSA_STS_SUCCESS;
    try {
      clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE);
    } catch (FSA_STATUS thrown) {
      status = thrown;
    }
    char text[FSA_ERROR_TEXT_SIZE] = {};
    FsaGetErrorTextA(FSA_STS_UX_LOCK_OPEN_FAILED, text);
    return std::to_string(status) + " " + std::to_string(CountedSleep::steps()) + " " + text;
  };
  std::string answer;
  if (!c.asAnotherUser) {
    answer = attempt();
  } else {
    // A process of its own that has given up root's rights, if it had them.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
      std::string a = attempt();
      ssize_t n = write(fds[1], a.data(), a.size());
      _exit(n == static_cast<ssize_t>(a.size()) ? 0 : 3);
    }
    close(fds[1]);
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string text = std::string(strerror(c.err)).substr(0, 30);
  EXPECT_EQ(answer.substr(0, answer.find(" Failed")), "475 0") << answer;
  EXPECT_NE(answer.find("Failed to open adapter lock file, " +
                        std::string(c.err < 100 ? " " : "") + std::to_string(c.err) + "=" + text),
            std::string::npos)
      << answer;
  EXPECT_NE(access((path() + "-target").c_str(), F_OK), 0) << "nothing was created through a link";
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UnusableLockFile,
    ::testing::Values(UnusableLockCase{"symbolic_link", PlantLink, ELOOP, false},
                      UnusableLockCase{"directory", PlantDirectory, EISDIR, false},
                      UnusableLockCase{"fifo", PlantFifo, EINVAL, false},
                      UnusableLockCase{"no_permission", PlantPrivateFile, EACCES, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LockFile, ListKeepsOneEntryPerPathInOrder) {
  CAdapterLockHandler list;
  auto* a = new CLock("qvda");
  auto* b = new CLock("qvdb");
  auto* again = new CLock("qvda");
  EXPECT_EQ(list.addAdapter(a), a);
  EXPECT_EQ(list.addAdapter(b), b);
  EXPECT_EQ(list.addAdapter(again), a) << "the listed entry answers";
  EXPECT_EQ(list.getTopAdapter(), a);
  EXPECT_EQ(list.getLastAdapter(), b);
  CLock* previous = nullptr;
  EXPECT_EQ(list.findAdapterInList(again, &previous), a);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(list.findAdapterInList(b, &previous), b);
  EXPECT_EQ(previous, a);
  EXPECT_EQ(list.delAdapter(again), a);
  EXPECT_EQ(list.getTopAdapter(), b);
  EXPECT_EQ(list.delAdapter(again), nullptr);
  EXPECT_EQ(std::string(b->getLockName()), dir().file(".qvdblock"));
  delete a;
  delete again;
}

TEST(LockName, ANameTooLongForThePathIsRefused) {
  const std::string name(FAUX_LOCK_PATH_ROOM, 'q');
  CLock lock(name.c_str());
  EXPECT_STREQ(lock.getLockName(), "");
  EXPECT_THROW(lock.OpenLock(name.c_str()), FSA_STATUS);
}

// A device file's lock stays in /tmp (/dev/null stands in for a device
// file); an emulated adapter's lock is in its emulator's run directory.
TEST_F(LockFile, TheLockLivesBesideItsController) {
  EXPECT_STREQ(faux_LockDirectory("null"), "/tmp");
  EXPECT_EQ(std::string(faux_LockDirectory(name())), dir().path());
  EXPECT_EQ(std::string(CLock("null").getLockName()), "/tmp/.nulllock");
  EXPECT_EQ(std::string(CLock(name()).getLockName()), path());
}

// Two emulators are two controllers: holding qvd0 of one leaves qvd0 of
// the other free.
TEST_F(LockFile, AdaptersOfTwoEmulatorsNeverShareALock) {
  ASSERT_EQ(clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE), 1);
  EXPECT_EQ(OtherTake(), 0);
  TempDir other;
  setenv("CTLEMU_DIR", other.path().c_str(), 1);
  EXPECT_EQ(OtherQuery(), kReadWrite);
  EXPECT_EQ(OtherTake(), 1);
  EXPECT_EQ(access(other.file(".qvd0lock").c_str(), F_OK), 0);
  setenv("CTLEMU_DIR", dir().path().c_str(), 1);
  EXPECT_EQ(OtherTake(), 0) << "the first emulator's adapter is still held";
}

}  // namespace
