// Adapter lock files: exclusivity between processes, sharing and release
// inside one process, and safe handling of what is found in /tmp.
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

// A unique adapter name per test, so tests running in parallel never share
// a lock file; the file is removed afterwards.
class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    m_name = "qt" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    m_path = std::string("/tmp/.") + m_name + "lock";
    unlink(m_path.c_str());
  }
  void TearDown() override {
    // Give back whatever a failed test left listed.
    for (int i = 0; i < 4; ++i) clsALH.ReleaseAdapter(name());
    struct stat st;
    if (lstat(m_path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode))
        rmdir(m_path.c_str());
      else
        unlink(m_path.c_str());
    }
  }
  const char* name() const { return m_name.c_str(); }
  const std::string& path() const { return m_path; }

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
  std::string m_name;
  std::string m_path;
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
  EXPECT_STREQ(b->getLockName(), "/tmp/.qvdblock");
  delete a;
  delete again;
}

TEST(LockName, ANameTooLongForThePathIsRefused) {
  CLock lock("an-adapter-name-far-too-long-for-the-path");
  EXPECT_STREQ(lock.getLockName(), "");
  EXPECT_THROW(lock.OpenLock("an-adapter-name-far-too-long-for-the-path"), FSA_STATUS);
}

}  // namespace
