// Thread identities, the deadlines of the port layer's blocking waits and
// the pauses of its polls.
#pragma once

#include <time.h>

// Waits for a mutex or a semaphore block on it until a deadline and end the
// moment it is given. A wait with a limit asks here first whether that limit
// has passed already; only a test's hook says yes (the real clock never
// does), so tests reach the 120 s and 5 s limits without waiting for them.
bool faux_WaitLimitPassesAtOnce(unsigned limitMs);
// The CLOCK_MONOTONIC time `ms` milliseconds from now.
struct timespec faux_DeadlineIn(unsigned ms);

// Called with the limit of a wait that would block: true makes the limit
// pass at once (the wait gives up), false lets the wait block for real.
// Null restores the real clock. Returns the previous hook.
typedef bool (*FAUX_WAIT_LIMIT_HOOK)(unsigned limitMs);
FAUX_WAIT_LIMIT_HOOK faux_SetWaitLimitHook(FAUX_WAIT_LIMIT_HOOK hook);

// The pauses that are not waits for anything: a poll of an event slot that
// found nothing, a failed request tried again.
void faux_PollSleep(unsigned ms);

// Replaces those pauses (tests count them instead of sleeping); null
// restores the real sleep. Returns the previous replacement.
typedef void (*FAUX_SLEEP_HOOK)(unsigned ms);
FAUX_SLEEP_HOOK faux_SetSleepHook(FAUX_SLEEP_HOOK hook);

// The calling thread as faos_CreateThread reports threads: the value that
// faux_killAifThread takes.
long faux_ThreadSelf();

// The calling thread's small number for trace lines and mutex owners
// (the kernel's thread id).
int faux_ThreadTraceId();

// Stack size of the threads the port layer starts.
constexpr unsigned long FAUX_THREAD_STACK_SIZE = 256 * 1024;
