// Thread identities, the deadlines of the port layer's blocking waits and
// the pauses of its polls.
#pragma once

#include <time.h>

// ThreadSanitizer (as clang 14 has it) does not see the waits that name
// their clock (pthread_mutex_clocklock, sem_clockwait): it misses the order
// they give and reports races on what they guard. Built with it, the port
// layer's timed waits use their real-time forms, which it sees; every other
// build keeps the monotonic clock, which a change of the system time does
// not move.
#if defined(__SANITIZE_THREAD__)
#define FAUX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FAUX_THREAD_SANITIZER 1
#endif
#endif
#ifndef FAUX_THREAD_SANITIZER
#define FAUX_THREAD_SANITIZER 0
#endif
// The clock of the deadlines below.
constexpr clockid_t FAUX_WAIT_CLOCK = FAUX_THREAD_SANITIZER ? CLOCK_REALTIME : CLOCK_MONOTONIC;

// Waits for a mutex or a semaphore block on it until a deadline and end the
// moment it is given. A wait with a limit asks here first whether that limit
// has passed already; only a test's hook says yes (the real clock never
// does), so tests reach the 120 s and 5 s limits without waiting for them.
bool faux_WaitLimitPassesAtOnce(unsigned limitMs);
// The FAUX_WAIT_CLOCK time `ms` milliseconds from now.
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
