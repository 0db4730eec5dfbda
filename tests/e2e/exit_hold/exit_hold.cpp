// A library that, preloaded into a program (LD_PRELOAD), holds the end of the
// program's exit for a second, after the program's static objects have been
// destroyed: a thread of the program still running then reads what they
// freed where the sanitizers see it. When QRT_EXIT_HOLD_MARK names a file, it
// is created as the hold begins, so that a test can act at that moment.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// A preloaded library's destructors run after the program's own, which the
// exit runs first.
__attribute__((destructor)) void HoldExit() {
  const char* mark = std::getenv("QRT_EXIT_HOLD_MARK");
  if (mark != nullptr && *mark != '\0') {
    const int fd = open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
  }
  struct timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace
