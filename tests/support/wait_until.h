// Waiting for a condition in a test: what is awaited is looked at again and
// again until it holds or a deadline on the steady clock passes, never for a
// counted number of sleeps, whose length grows with the machine's load.
#pragma once

#include <chrono>
#include <functional>

// How long a test waits for a condition before it gives up: far above what
// any awaited step takes on a machine whose every core is busy, and below
// the bound of a whole test (the watchdog's 120 seconds).
inline constexpr std::chrono::seconds kWaitBound{60};

// Looks at `done` until it holds, first at once and then after pauses that
// grow from 1 ms to 20 ms; true when it held, false when `bound` passed
// first. The last look is taken at the deadline itself.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kWaitBound);
