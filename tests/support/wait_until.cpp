// Waiting for a condition against a deadline on the steady clock.
#include "support/wait_until.h"

#include <algorithm>
#include <thread>

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  constexpr std::chrono::milliseconds kLongestPause{20};
  const Clock::time_point deadline = Clock::now() + bound;
  std::chrono::milliseconds pause{1};
  while (!done()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  return true;
}
