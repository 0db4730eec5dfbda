// Thread identities and the polling sleep shared by the port layer's waits.
#pragma once

// Every polling wait of the port layer (mutexes, semaphores, lock files)
// sleeps through this call, 50 ms at a time.
void faux_PollSleep(unsigned ms);

// Replaces the polling sleep (tests count the steps instead of sleeping);
// null restores the real sleep. Returns the previous replacement.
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
