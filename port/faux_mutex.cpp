// Recursive, owner-tracked mutexes over POSIX mutexes; a wait blocks until
// the mutex is free or 120 s have passed.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "port/faux_debug.h"
#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"

namespace {

// Ids only tell handles apart in the trace; they repeat after 9999.
std::atomic<u32> nGlobalMutexCount{0};

// Returns the value before the step and stores the next one, wrapping 9999 to 0. On failure
// compare_exchange_weak reloads id, so a lost race recomputes next from the newer value.
u32 nextMutexId() {
  u32 id = nGlobalMutexCount.load();
  u32 next;
  do {
    next = id + 1 >= 10000 ? 0 : id + 1;
  } while (!nGlobalMutexCount.compare_exchange_weak(id, next));
  return id;
}

constexpr unsigned kMutexWaitLimitMs = 120000;

// The recursion is kept here rather than in the POSIX mutex, which is initialised with default
// attributes. A repeated take by the owner only raises m_lockCount.
class CMutexHandle {
 public:
  explicit CMutexHandle(const char* name) : m_id(nextMutexId()) {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "-> CMutexHandle\n");
    // A null name is stored as an empty copy, so the traces always have a text to print.
    const char* src = name ? name : "";
    m_name = new char[std::strlen(src) + 1];
    std::strcpy(m_name, src);
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "<- CMutexHandle:%s\n", m_name);
  }
  ~CMutexHandle() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "-> ~CMutexHandle:%s\n", m_name);
    delete[] m_name;
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "<- ~CMutexHandle\n");
  }
  CMutexHandle(const CMutexHandle&) = delete;
  CMutexHandle& operator=(const CMutexHandle&) = delete;

  bool createMutex() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "-> createMutex\n");
    bool ok = pthread_mutex_init(&m_mutex, nullptr) == 0;
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "<- createMutex-(%d,%d,%d:%s)\n", m_id, owner(), count(),
                       m_name);
    return ok;
  }

  void destroyMutex() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "-> destroyMutex-(%d,%d,%d:%s)\n", m_id, owner(), count(),
                       m_name);
    // A failed destroy throws before faos_DestroyMutex reaches its delete, so the handle stays
    // allocated.
    if (pthread_mutex_destroy(&m_mutex) != 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- destroyMutex: throw FSA_STS_UX_MUTEX_DESTROY\n");
      throw static_cast<FSA_STATUS>(FSA_STS_UX_MUTEX_DESTROY);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "<- destroyMutex-(%d,%d,%d:%s)\n", m_id, owner(), count(),
                       m_name);
  }

  int waitForAndGetMutex() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "-> waitForAndGetMutex-(%d,%d,%d:%s) OKToLock=%s\n", m_id,
                       owner(), count(), m_name, count() == 0 ? "TRUE" : "FALSE");
    const int self = faux_ThreadTraceId();
    // Only the owner writes its own id here, so comparing with ourselves is safe.
    if (m_owner.load(std::memory_order_relaxed) == self) {
      // A repeated take by the owner adds one level without touching the POSIX mutex. Each level
      // needs its own release.
      m_lockCount.fetch_add(1, std::memory_order_relaxed);
      FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 2,
                         "-- waitForAndGetMutex: current thread already locked mutex\n");
    } else {
      // Read only to choose the trace text of a failure; it can change before the trylock.
      const bool wasLocked = m_locked.load(std::memory_order_relaxed) != 0;
      // The trylock skips the timed wait when the mutex is free. Otherwise, unless
      // faux_WaitLimitPassesAtOnce answers nonzero for the limit, lockWithin waits up to 120 s.
      // Failing both throws FSA_STS_UX_MUTEX_GET_LOCK.
      bool taken = pthread_mutex_trylock(&m_mutex) == 0;
      if (!taken && !faux_WaitLimitPassesAtOnce(kMutexWaitLimitMs)) taken = lockWithin(kMutexWaitLimitMs);
      if (!taken) {
        FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2,
                           wasLocked ? "-- waitForAndGetMutex: mutex is already locked, waiting to "
                                       "lock: throw FSA_STS_UX_MUTEX_GET_LOCK\n"
                                     : "-- waitForAndGetMutex: mutex is not locked, waiting to "
                                       "lock: throw FSA_STS_UX_MUTEX_GET_LOCK\n");
        throw static_cast<FSA_STATUS>(FSA_STS_UX_MUTEX_GET_LOCK);
      }
      // The records are written only once the POSIX mutex is held, so an owner id is never
      // recorded for a thread that did not get it.
      m_locked.store(1, std::memory_order_relaxed);
      m_lockCount.store(1, std::memory_order_relaxed);
      m_owner.store(self, std::memory_order_relaxed);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "<- waitForAndGetMutex-(%d,%d,%d:%s)\n", m_id, owner(),
                       count(), m_name);
    return 1;
  }

  // For a signal handler that ends the process: waits at most `limitMs` for
  // another thread to let go, writes no trace (the writer is not safe in a
  // handler) and throws nothing. What it takes is never given back.
  int holdForSignal(unsigned limitMs) {
    // The owner case returns 1 without raising the count, since what this takes is never given
    // back.
    const int self = faux_ThreadTraceId();
    if (m_owner.load(std::memory_order_relaxed) == self) return 1;
    if (!lockWithin(limitMs)) return 0;
    m_locked.store(1, std::memory_order_relaxed);
    m_lockCount.store(1, std::memory_order_relaxed);
    m_owner.store(self, std::memory_order_relaxed);
    return 1;
  }

  int releaseMutex() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "-> releaseMutex-(%d,%d,%d:%s), OKToUnlock=%s\n", m_id,
                       owner(), count(), m_name, count() == 1 ? "TRUE" : "FALSE");
    // A thread that is not the owner changes nothing and gets 0, whether another thread holds the
    // mutex or nobody does.
    if (m_owner.load(std::memory_order_relaxed) != faux_ThreadTraceId()) {
      FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5,
                         m_locked.load(std::memory_order_relaxed)
                             ? "- releaseMutex, MutexIsLocked by someone other than current "
                               "thread: returning false\n"
                             : "- releaseMutex, unlock an unlocked mutex, should not happen: "
                               "returning false\n");
      return 0;
    }
    // Example: three takes by one thread leave the count at 3. The first two releases step it to 2
    // and then 1; the third clears the records and unlocks.
    if (m_lockCount.load(std::memory_order_relaxed) <= 1) {
      // Clear the owner record before unlocking: afterwards another thread owns it.
      m_owner.store(-1, std::memory_order_relaxed);
      m_lockCount.store(0, std::memory_order_relaxed);
      m_locked.store(0, std::memory_order_relaxed);
      // The moment it is unlocked, the thread that takes it may destroy it
      // (the last user of what it guards): the closing line is written first,
      // and nothing of the object is read after the unlock.
      FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "<- releaseMutex-(%d,%d,%d:%s)\n", m_id, -1, 0, m_name);
      if (pthread_mutex_unlock(&m_mutex) != 0) {
        FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2,
                           "-- releaseMutex: current thread locked mutex but couldn't unlock, throw "
                           "FSA_STS_UX_MUTEX_RELEASE\n");
        throw static_cast<FSA_STATUS>(FSA_STS_UX_MUTEX_RELEASE);
      }
      return 1;
    }
    // Only the owner reaches this step, with a count above 1, so the count stays at least 1
    // afterwards.
    m_lockCount.fetch_sub(1, std::memory_order_relaxed);
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "- releaseMutex, decrementing lock count\n");
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 5, "<- releaseMutex-(%d,%d,%d:%s)\n", m_id, owner(), count(),
                       m_name);
    return 1;
  }

  // The answer is a snapshot. The trylock also answers busy when the calling thread itself holds
  // the mutex, and another thread may take or release it right after.
  int locked() {
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "-> locked-(%d,%d,%d:%s)\n", m_id, owner(), count(),
                       m_name);
    int isLocked = 1;
    if (pthread_mutex_trylock(&m_mutex) == 0) {
      pthread_mutex_unlock(&m_mutex);  // it was free: leave it free
      isLocked = 0;
    }
    FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 4, "<- locked-(%d,%d,%d:%s), is %s\n", m_id, owner(), count(),
                       m_name, isLocked ? "Locked" : "Not Locked");
    return isLocked;
  }

 private:
  // Blocks until the mutex is had or `ms` have passed.
  bool lockWithin(unsigned ms) {
    // The deadline is absolute, so a retry after EINTR keeps the original limit instead of
    // starting a new one.
    const struct timespec deadline = faux_DeadlineIn(ms);
    int rc;
    do {
#if FAUX_THREAD_SANITIZER
      // pthread_mutex_timedlock measures the deadline on CLOCK_REALTIME, while
      // pthread_mutex_clocklock measures it on the clock named by FAUX_WAIT_CLOCK.
      rc = pthread_mutex_timedlock(&m_mutex, &deadline);
#else
      rc = pthread_mutex_clocklock(&m_mutex, FAUX_WAIT_CLOCK, &deadline);
#endif
    } while (rc == EINTR);
    return rc == 0;
  }

  int owner() const { return m_owner.load(std::memory_order_relaxed); }
  int count() const { return static_cast<int>(m_lockCount.load(std::memory_order_relaxed)); }

  u32 m_id;
  char* m_name = nullptr;
  pthread_mutex_t m_mutex;
  // These three are atomics because other threads read them for traces and owner checks without
  // holding the mutex. In m_owner, -1 means no owner.
  std::atomic<u32> m_locked{0};
  std::atomic<u32> m_lockCount{0};
  std::atomic<int> m_owner{-1};
};

}  // namespace

// If pthread_mutex_init fails, the handle is deleted and FSA_STS_UX_MUTEX_CREATE is thrown.
// Otherwise the caller holds the opaque handle until faos_DestroyMutex.
void* faos_CreateMutex(char* name) {
  CMutexHandle* h = new CMutexHandle(name);
  if (!h->createMutex()) {
    delete h;
    throw static_cast<FSA_STATUS>(FSA_STS_UX_MUTEX_CREATE);
  }
  return h;
}

int faos_WaitForAndGetMutex(void* h) { return static_cast<CMutexHandle*>(h)->waitForAndGetMutex(); }

int faos_ReleaseMutex(void* h) { return static_cast<CMutexHandle*>(h)->releaseMutex(); }

// A null handle gives 0. Otherwise the POSIX mutex is destroyed first, and the handle is freed
// only when that did not throw.
int faos_DestroyMutex(void* h) {
  if (!h) return 0;
  CMutexHandle* m = static_cast<CMutexHandle*>(h);
  m->destroyMutex();
  delete m;
  return 1;
}

// A null handle answers 0, here and in faux_HoldMutexForSignal.
int faux_locked(void* h) { return h ? static_cast<CMutexHandle*>(h)->locked() : 0; }

int faux_HoldMutexForSignal(void* h, unsigned limitMs) {
  return h ? static_cast<CMutexHandle*>(h)->holdForSignal(limitMs) : 0;
}
