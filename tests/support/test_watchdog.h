// The bound of the running test (tests/support/test_watchdog.cpp ends a test
// that runs past it, with its process).
#pragma once

#include <chrono>

// Gives the running test `bound` from now instead of the usual bound: for a
// test whose many program starts need more on a machine whose every core is
// busy. It still guards against a hang.
void BoundThisTest(std::chrono::seconds bound);
