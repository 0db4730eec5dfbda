// A record of how long the suite's bounded waits take against their bounds.
// With QRT_TEST_BOUND_LOG naming a file, every program run, condition wait,
// control-socket exchange and test notes one line there:
//   test <TAB> what <TAB> milliseconds taken <TAB> milliseconds allowed <TAB> met
// ("met" is 0 when the bound was reached). A bound only guards against a
// hang, so on a quiet machine nothing should come within a twentieth of it;
// the log shows what does:
//   awk -F'\t' '$5 && $3 * 20 > $4' "$QRT_TEST_BOUND_LOG"
// Without the variable nothing is written.
#pragma once

#include <chrono>

// Where a bounded wait was called from: `CallSite where = CallSite::Here()`
// as a function's last parameter names its caller's line.
struct CallSite {
  const char* file;
  int line;
  static CallSite Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) { return {file, line}; }
};

void NoteBoundedWait(const char* what, std::chrono::steady_clock::duration took,
                     std::chrono::steady_clock::duration bound, bool met);
