// Waiting for a condition in a test: what is awaited is looked at again and
// again until it holds or a deadline on the steady clock passes, never for a
// counted number of sleeps, whose length grows with the machine's load.
#pragma once

#include <chrono>
#include <functional>

#include "support/bound_log.h"

// How long a test waits for a condition before it gives up: only a hang
// reaches it. What a test waits for takes at most a twentieth of it on a
// quiet machine (the longest, five seconds, is the program's own wait for a
// thread that will not stop), so that a machine whose every core is busy
// stays far from it; it is below the bound of a whole test (the watchdog's).
inline constexpr std::chrono::seconds kWaitBound{120};

// Looks at `done` until it holds, first at once and then after pauses that
// grow from 1 ms to 20 ms; true when it held, false when `bound` passed
// first. The last look is taken at the deadline itself. The time it took is
// noted under `where` (support/bound_log.h).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound,
               CallSite where = CallSite::Here());
