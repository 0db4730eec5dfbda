// Threads, the millisecond sleep and the polling sleep on POSIX threads.
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "port/faux_debug.h"
#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"

namespace {

// Kept atomic so a test can swap the hook while other threads read it; each reader gets either the
// old or the new hook.
std::atomic<FAUX_SLEEP_HOOK> g_sleepHook{nullptr};
std::atomic<FAUX_WAIT_LIMIT_HOOK> g_waitLimitHook{nullptr};

// Heap record that carries the entry point and its argument to the new thread; the trampoline
// frees it only after a successful pthread_create, otherwise the creator does.
struct ThreadStart {
  void* (*fn)(void*);
  void* arg;
};

// A status thrown out of a thread would end the process: stop it here.
void* threadTrampoline(void* p) {
  // Copies, then frees the record before running fn, so a thread that runs for a long time does
  // not hold it.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  try {
    return start.fn(start.arg);
  } catch (FSA_STATUS status) {
    FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 2, "-- faos_CreateThread: thread ended by status %u\n",
                       status);
  }
  return nullptr;
}

}  // namespace

void faos_Sleep(unsigned ms) {
  // poll() with no descriptors; a signal may end it early, so sleep out the rest.
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  long long left = ms;
  while (left > 0) {
    // poll answers 0 when the time is up and -1 with EINTR when a signal cut it short; any other
    // failure ends the sleep early. A zero ms never polls.
    if (poll(nullptr, 0, static_cast<int>(left)) == 0) return;
    if (errno != EINTR) return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The time already slept, measured from the monotonic start. A negative nanosecond difference
    // still sums correctly: start 1.9 s, now 2.1 s gives 1000 - 800 = 200 ms done.
    long long done = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    left = static_cast<long long>(ms) - done;
  }
}

void faos_SwitchThread() {
  FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 3, "-> faos_SwitchThread\n");
  // Gives the processor up by sleeping a fixed 50 ms.
  faos_Sleep(50);
  FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 2, "<- faos_SwitchThread\n");
}

void faux_PollSleep(unsigned ms) {
  // The hook is read on each call, so setting it takes effect for the next pause.
  FAUX_SLEEP_HOOK hook = g_sleepHook.load();
  if (hook)
    hook(ms);
  else
    faos_Sleep(ms);
}

FAUX_SLEEP_HOOK faux_SetSleepHook(FAUX_SLEEP_HOOK hook) { return g_sleepHook.exchange(hook); }

bool faux_WaitLimitPassesAtOnce(unsigned limitMs) {
  FAUX_WAIT_LIMIT_HOOK hook = g_waitLimitHook.load();
  // With no hook installed this is always false.
  return hook && hook(limitMs);
}

struct timespec faux_DeadlineIn(unsigned ms) {
  struct timespec t;
  clock_gettime(FAUX_WAIT_CLOCK, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // One carry is enough because both parts stay below 1e9 ns. Example: ms 1500 at 10 s 700000000
  // ns gives 11 s 1200000000 ns, then 12 s 200000000 ns.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

FAUX_WAIT_LIMIT_HOOK faux_SetWaitLimitHook(FAUX_WAIT_LIMIT_HOOK hook) {
  return g_waitLimitHook.exchange(hook);
}

long faux_ThreadSelf() { return static_cast<long>(pthread_self()); }

// The kernel's id for this thread, not the pthread_t.
int faux_ThreadTraceId() { return static_cast<int>(syscall(SYS_gettid)); }

unsigned long faos_CreateThread(void* (*fn)(void*), void* arg) {
  FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 3, "-> faos_CreateThread\n");
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, FAUX_THREAD_STACK_SIZE);
  // Detached: the thread frees its own resources when it ends, and the returned id cannot be
  // joined.
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  ThreadStart* start = nullptr;
  if (rc == 0) {
    // With nothrow, an allocation failure takes the same path as a failed create, as ENOMEM.
    start = new (std::nothrow) ThreadStart{fn, arg};
    rc = start ? pthread_create(&thread, &attr, threadTrampoline, start) : ENOMEM;
  }
  // Destroyed on both paths, since a started thread no longer depends on the attributes.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 3, "-- Failed FAUX_THREAD_CREATE, thread errno=%d\n", rc);
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- faos_CreateThread: throw FSA_STS_UX_THREAD_CREATE\n");
    throw static_cast<FSA_STATUS>(FSA_STS_UX_THREAD_CREATE);
  }
  FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 3, "-- Passed FAUX_THREAD_CREATE\n");
  FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 2, "<- faos_CreateThread, created thread=%d\n",
                     static_cast<int>(thread));
  return static_cast<unsigned long>(thread);
}

// ---------------------------------------------------------------------------
// Joinable threads and wake events.

namespace {

// Boxes the pthread_t behind the opaque handle. faos_JoinThread or faos_DetachThread each free it,
// so a handle takes exactly one of them.
struct JoinableThread {
  pthread_t thread;
};

struct WakeEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Guarded by mutex; once true it is never cleared.
  bool set = false;
};

}  // namespace

void* faos_CreateJoinableThread(void* (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) rc = pthread_attr_setstacksize(&attr, FAUX_THREAD_STACK_SIZE);
  JoinableThread* handle = nullptr;
  ThreadStart* start = nullptr;
  if (rc == 0) {
    handle = new (std::nothrow) JoinableThread{};
    start = new (std::nothrow) ThreadStart{fn, arg};
    // Either allocation failing becomes ENOMEM; deleting the other, possibly null, pointer is
    // harmless.
    rc = (handle && start) ? pthread_create(&handle->thread, &attr, threadTrampoline, start) : ENOMEM;
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    delete handle;
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2,
                       "-- faos_CreateJoinableThread: throw FSA_STS_UX_THREAD_CREATE, errno=%d\n", rc);
    throw static_cast<FSA_STATUS>(FSA_STS_UX_THREAD_CREATE);
  }
  return handle;
}

void faos_JoinThread(void* thread) {
  auto* handle = static_cast<JoinableThread*>(thread);
  if (handle == nullptr) return;
  pthread_join(handle->thread, nullptr);
  delete handle;
}

void faos_DetachThread(void* thread) {
  auto* handle = static_cast<JoinableThread*>(thread);
  if (handle == nullptr) return;
  pthread_detach(handle->thread);
  delete handle;
}

void* faos_CreateWakeEvent() {
  auto* e = new (std::nothrow) WakeEvent;
  if (e == nullptr) throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_CREATE);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The condition waits on FAUX_WAIT_CLOCK so the deadline from faux_DeadlineIn is read on the
  // same clock.
  pthread_condattr_setclock(&attr, FAUX_WAIT_CLOCK);
  bool ok = pthread_mutex_init(&e->mutex, nullptr) == 0;
  if (ok && pthread_cond_init(&e->cond, &attr) != 0) {
    pthread_mutex_destroy(&e->mutex);
    ok = false;
  }
  pthread_condattr_destroy(&attr);
  if (!ok) {
    delete e;
    throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_CREATE);
  }
  return e;
}

int faos_WaitWakeEvent(void* h, unsigned ms) {
  auto* e = static_cast<WakeEvent*>(h);
  // Taken before locking, so time spent waiting for the mutex counts against ms.
  const struct timespec deadline = faux_DeadlineIn(ms);
  pthread_mutex_lock(&e->mutex);
  // The loop absorbs spurious wake-ups. The answer comes from the flag, so a set that lands at the
  // deadline still gives 1.
  while (!e->set) {
    if (pthread_cond_timedwait(&e->cond, &e->mutex, &deadline) == ETIMEDOUT) break;
  }
  const int set = e->set ? 1 : 0;
  pthread_mutex_unlock(&e->mutex);
  return set;
}

void faos_SetWakeEvent(void* h) {
  auto* e = static_cast<WakeEvent*>(h);
  pthread_mutex_lock(&e->mutex);
  e->set = true;
  // Broadcast wakes every waiter, not just one.
  pthread_cond_broadcast(&e->cond);
  pthread_mutex_unlock(&e->mutex);
}

void faos_DestroyWakeEvent(void* h) {
  auto* e = static_cast<WakeEvent*>(h);
  if (e == nullptr) return;
  // No thread may still be waiting on the event when it is destroyed.
  pthread_cond_destroy(&e->cond);
  pthread_mutex_destroy(&e->mutex);
  delete e;
}
