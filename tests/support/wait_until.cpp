// Waiting for a condition against a deadline on the steady clock.
#include "support/wait_until.h"

#include <algorithm>
#include <string>
#include <thread>

#include "support/bound_log.h"

namespace {

// Labels the wait by caller's file name and line, as "wait foo_test.cpp:42".
std::string Place(const CallSite& where) {
  const std::string file = where.file;
  return "wait " + file.substr(file.rfind('/') + 1) + ":" + std::to_string(where.line);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound, CallSite where) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kLongestPause{20};
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + bound;
  std::chrono::milliseconds pause{1};
  while (!done()) {
    const Clock::time_point now = Clock::now();
    // The deadline is checked only after a failed look, so even a zero bound looks at `done` once.
    if (now >= deadline) {
      NoteBoundedWait(Place(where).c_str(), now - start, bound, false);
      return false;
    }
    // Each sleep is clipped to the time left, so the last look falls at the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Pauses double from 1 ms to 1, 2, 4, 8 and 16 ms, then stay at 20 ms.
    pause = std::min(pause * 2, kLongestPause);
  }
  NoteBoundedWait(Place(where).c_str(), Clock::now() - start, bound, true);
  return true;
}
