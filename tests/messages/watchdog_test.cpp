// The watchdog every test program carries: a test that does not end within
// its bound ends the process, naming that test and each test of the process
// that was still to run, so that none of them is lost without a word. This
// program (the smallest of the test programs) runs itself for it, with a
// probe test that never ends and gives itself a bound of one second.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/test_watchdog.h"

namespace {

bool Probing() { return std::getenv("QRT_WATCHDOG_PROBE") != nullptr; }

TEST(WatchdogProbe, NeverEnds) {
  if (!Probing()) GTEST_SKIP() << "run by the watchdog's test only";
  BoundThisTest(std::chrono::seconds(1));
  for (;;) pause();
}

TEST(WatchdogProbe, ComesAfter) {
  if (!Probing()) GTEST_SKIP() << "run by the watchdog's test only";
}

TEST(WatchdogProbeLater, ComesLast) {
  if (!Probing()) GTEST_SKIP() << "run by the watchdog's test only";
}

TEST(Watchdog, NamesTheTestItEndsAndEveryTestItDrops) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const ProgramResult r = RunProgram(self, {"--gtest_filter=WatchdogProbe*.*"}, "",
                                     {{"QRT_WATCHDOG_PROBE", "1"}});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  for (const char* line : {"[  FAILED  ] WatchdogProbe.NeverEnds did not end within 1 seconds\n",
                           "[  FAILED  ] WatchdogProbe.ComesAfter was not run: the process ends with "
                           "WatchdogProbe.NeverEnds\n",
                           "[  FAILED  ] WatchdogProbeLater.ComesLast was not run: the process ends with "
                           "WatchdogProbe.NeverEnds\n",
                           "[  FAILED  ] 2 test(s) of this process were not run\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

}  // namespace
