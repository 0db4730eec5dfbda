// Adapter lock files: exclusivity between processes, sharing and release
// inside one process, where the lock lives, and safe handling of what is
// found at its path.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

TEST_F(LockFile, ASymbolicLinkIsNeverFollowed) {
  TempDir dir;
  std::string target = dir.file("planted");
  ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
  CountedSleep sleep;
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    clsALH.TakeAdapter(name(), FSA_ACC_READ_WRITE);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  EXPECT_EQ(status, FSA_STS_UX_LOCK_OPEN_FAILED);
  EXPECT_NE(access(target.c_str(), F_OK), 0) << "nothing was created through the link";
}

TEST_F(LockFile, AFileThatCannotBeOpenedIsRetriedFor120SecondsThen475) {
  ASSERT_EQ(mkdir(path().c_str(), 0700), 0);  // a directory is never a lock file
  CountedSleep sleep;
  FSA_STATUS status = FSA_STS_SUCCESS;
  try {
    clsALH.QuerryAdapter(name());
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  EXPECT_EQ(status, FSA_STS_UX_LOCK_OPEN_FAILED);
  EXPECT_EQ(CountedSleep::steps(), 2400);
  char text[FSA_ERROR_TEXT_SIZE] = {};
  FsaGetErrorTextA(FSA_STS_UX_LOCK_OPEN_FAILED, text);
  EXPECT_EQ(std::string(text).rfind("Failed to open adapter lock file, ", 0), 0u) << text;
  EXPECT_EQ(std::string(text).find("nnn"), std::string::npos) << text;
}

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
