// Signal handling: fatal signals end curses and the process, SIGWINCH asks
// for a reset, SIGHUP interrupts a blocked call and leaves the process running.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "port/faux_signals.h"
#include "port/faux_threads.h"
#include "port_test_util.h"
#include "support/thread_sanitizer.h"
#include "support/wait_until.h"

namespace {

struct ChildEnd {
  int signal = 0;    // the signal that ended it, 0 when it exited
  int exitCode = -1;
  std::string said;  // what it wrote to the pipe
};

int g_report = -1;
void ReportExit() {
  ssize_t rc = write(g_report, "exit;", 5);
  (void)rc;
}
void ReportReset() {
  ssize_t rc = write(g_report, "reset;", 6);
  (void)rc;
}

// Runs `body` in a child process whose hooks write into a pipe.
template <typename Body>
ChildEnd RunChild(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_report = fds[1];
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildEnd end;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) end.said.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
  return end;
}

struct FatalCase {
  int signal;
};

class FatalSignal : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalSignal, EndsCursesThenTheProcessBySameSignal) {
  SKIP_UNDER_THREAD_SANITIZER(kTsanHoldsSignalsBack);
  const int sig = GetParam().signal;
  ChildEnd end = RunChild([sig] {
    FsaUxInitSignal(ReportExit, ReportReset);
    raise(sig);
    ReportReset();  // not reached
  });
  EXPECT_EQ(end.signal, sig);
  EXPECT_EQ(end.said, "exit;");
}

INSTANTIATE_TEST_SUITE_P(Table, FatalSignal,
                         ::testing::Values(FatalCase{SIGTERM}, FatalCase{SIGINT},
                                           FatalCase{SIGABRT}, FatalCase{SIGFPE},
                                           FatalCase{SIGSYS}, FatalCase{SIGPWR}));

TEST(Signal, FatalSignalWithoutRegisteredHooksStillEndsTheProcess) {
  SKIP_UNDER_THREAD_SANITIZER(kTsanHoldsSignalsBack);
  ChildEnd end = RunChild([] {
    FsaUxInitSignal(nullptr, nullptr);
    raise(SIGTERM);
  });
  EXPECT_EQ(end.signal, SIGTERM);
  EXPECT_EQ(end.said, "");
}

TEST(Signal, WindowChangeAsksForAResetAndStaysCaught) {
  SKIP_UNDER_THREAD_SANITIZER(kTsanHoldsSignalsBack);
  ChildEnd end = RunChild([] {
    FsaUxInitSignal(ReportExit, ReportReset);
    raise(SIGWINCH);
    raise(SIGWINCH);
  });
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.said, "reset;reset;");
}

TEST(Signal, HangupLeavesTheProcessRunningAndIsTraced) {
  SKIP_UNDER_THREAD_SANITIZER(kTsanHoldsSignalsBack);
  TraceSession trace(4);
  ChildEnd end = RunChild([] {
    FsaUxInitSignal(ReportExit, ReportReset);
    raise(SIGHUP);
    raise(SIGHUP);
  });
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_EQ(end.said, "");
  std::string text = trace.text();
  EXPECT_NE(text.find("SIGNA -- faux_generalHandler[1:SIGHUP]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SIGNA <> faux_catchKillAifThread: received signal\n"), std::string::npos);
  EXPECT_NE(text.find("SIGNA -- faux_generalHandler: (SIGHUP) reset handler to GENERAL\n"),
            std::string::npos);
  EXPECT_NE(text.find("SIGNA -- faux_InitSignal[ 1:  SIGHUP: GENERAL:0x"), std::string::npos);
}

TEST(Signal, CpuLimitIsAbsorbedOnceThenTakesTheDefault) {
  ChildEnd end = RunChild([] {
    FsaUxInitSignal(ReportExit, ReportReset);
    raise(SIGXCPU);
    ssize_t rc = write(g_report, "first;", 6);
    (void)rc;
    raise(SIGXCPU);
  });
  EXPECT_EQ(end.signal, SIGXCPU);
  EXPECT_EQ(end.said, "first;");
}

std::atomic<int> g_readResult{0};
std::atomic<int> g_readErrno{0};

// SIGHUP must break a blocked call with EINTR rather than restart it: that is
// how the event thread's blocking driver wait is woken.
TEST(Signal, HangupInterruptsABlockedRead) {
  FsaUxInitSignal(nullptr, nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::promise<long> started;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    started.set_value(faux_ThreadSelf());
    char c;
    g_readResult = static_cast<int>(read(fds[0], &c, 1));
    g_readErrno = errno;
    done = true;
  });
  long thread = started.get_future().get();
  // The signal may land before the read blocks; send it again until the read
  // has returned (the pipe never gets data).
  const bool interrupted = WaitUntil([&] {
    // What faux_killAifThread does to the event thread.
    if (!done) pthread_kill(static_cast<pthread_t>(thread), SIGHUP);
    return done.load();
  });
  if (!interrupted) {
    ssize_t rc = write(fds[1], "x", 1);  // free the reader so the test can end
    (void)rc;
  }
  reader.join();
  close(fds[0]);
  close(fds[1]);
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(g_readResult, -1);
  EXPECT_EQ(g_readErrno, EINTR);
}

TEST(Signal, NamesComeFromTheTable) {
  EXPECT_STREQ(faux_mbSignalName(SIGHUP), "SIGHUP");
  EXPECT_STREQ(faux_mbSignalName(SIGWINCH), "SIGWINCH");
  EXPECT_STREQ(faux_mbSignalName(SIGXFSZ), "SIGXFSZ");
  EXPECT_EQ(faux_mbSignalName(9), nullptr);
  EXPECT_EQ(faux_mbSignalName(0), nullptr);
  int rows = 0;
  for (const FAUX_SIGNAL_ROW* row = faux_clsSignals; row->signal; ++row) ++rows;
  EXPECT_EQ(rows, 12) << "the table's thirteen rows less SIGEMT, which Linux lacks";
}

TEST(Signal, AHandlerCalledForASignalOutsideTheTableDoesNothing) {
  faux_generalHandler(SIGUSR2);
  SUCCEED();
}

}  // namespace
