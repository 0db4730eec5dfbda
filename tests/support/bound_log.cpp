// The record of bounded waits (bound_log.h): one line a wait, appended.
#include "support/bound_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

void NoteBoundedWait(const char* what, std::chrono::steady_clock::duration took,
                     std::chrono::steady_clock::duration bound, bool met) {
  const char* path = std::getenv("QRT_TEST_BOUND_LOG");
  if (!path || !*path) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name =
      test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("(outside a test)");
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  char line[1024];
  const int n = std::snprintf(line, sizeof line, "%s\t%s\t%lld\t%lld\t%d\n", name.c_str(), what,
                              static_cast<long long>(duration_cast<milliseconds>(took).count()),
                              static_cast<long long>(duration_cast<milliseconds>(bound).count()), met ? 1 : 0);
  if (n <= 0) return;
  // One write of a whole line to a file opened for appending: the lines of
  // the processes ctest runs side by side never interleave.
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (write(fd, line, length) < 0) {
    // Only a measurement: a failed write loses one line.
  }
  close(fd);
}
