// What a test cannot check in the ThreadSanitizer build (scripts/build.sh
// tsan), and the skip that says so there. The build is told at compile time.
#pragma once

#include <gtest/gtest.h>

#include "port/faux_threads.h"

// It holds a signal back until the thread that gets it next enters a call
// it intercepts: a raised signal is handled after the code it should
// interrupt (or not at all before the process ends).
constexpr const char* kTsanHoldsSignalsBack =
    "ThreadSanitizer delivers a raised signal late, at the thread's next intercepted call";
// A child forked from a process that runs threads dies when it starts one.
constexpr const char* kTsanNoThreadsAfterFork =
    "ThreadSanitizer lets no child forked from a threaded process start a thread";

// Ends the test as skipped, with `why`, in the ThreadSanitizer build.
#define SKIP_UNDER_THREAD_SANITIZER(why) \
  if (FAUX_THREAD_SANITIZER) GTEST_SKIP() << (why)
