// Counting semaphores over POSIX semaphores; a wait blocks until a count is
// posted or its limit has passed.
#include <semaphore.h>

#include <atomic>
#include <cerrno>

#include "port/faux_debug.h"
#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"

namespace {

// Source of the ids that the trace lines show. The compare-exchange loop gives each constructor
// its own id even when several run at once, since a failed exchange reloads `id` and tries again.
// Ids wrap after 9999: a constructor that reads 9999 takes id 9999 and leaves 0 for the next one.
std::atomic<u32> nGlobalSemaCount{0};

// Cap on every wait except the endless one; the `ms` a caller passes is not used as a limit.
constexpr unsigned kSemaWaitLimitMs = 5000;

class CSemaHandle {
 public:
  CSemaHandle() {
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> CSemaHandle\n");
    u32 id = nGlobalSemaCount.load();
    u32 next;
    do {
      next = id + 1 >= 10000 ? 0 : id + 1;
    } while (!nGlobalSemaCount.compare_exchange_weak(id, next));
    m_id = id;
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- CSemaHandle\n");
  }
  ~CSemaHandle() { FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<> ~CSemaHandle\n"); }
  CSemaHandle(const CSemaHandle&) = delete;
  CSemaHandle& operator=(const CSemaHandle&) = delete;

  // The semaphore is shared only between threads of this process (pshared 0) and starts at count
  // 0, so the first wait blocks until a post. Failure is returned, not thrown, so that
  // faos_CreateSemaphore can delete the half-built handle before it throws FSA_STS_UX_SEMA_CREATE.
  bool create() {
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> CreateSemaphore\n");
    if (sem_init(&m_sema, 0, 0) != 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- CreateSemaphore: throw FSA_STS_UX_SEMA_CREATE\n");
      return false;
    }
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> InitializePthMutex\n");
    m_extra = 0;
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-- InitializePthMutex, Success\n");
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- InitializePthMutex\n");
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- CreateSemaphore:(%d,%d,%d)\n", m_id, value(), 0);
    return true;
  }

  // With `ms` of -1 the wait never ends until a post comes; any other value waits up to
  // kSemaWaitLimitMs. The method either returns 1 or throws FSA_STS_UX_SEMA_WAIT.
  int wait(int ms) {
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> WaitForSemaphore:(%d,%d,%d)\n", m_id, value(), 0);
    // A count that was already posted is taken at once, so no deadline is computed.
    bool taken = sem_trywait(&m_sema) == 0;
    if (!taken) {
      // A signal (SIGHUP to the event thread) does not end the wait.
      int rc;
      if (ms == -1) {
        do {
          rc = sem_wait(&m_sema);
        } while (rc != 0 && errno == EINTR);
        taken = rc == 0;
      } else if (!faux_WaitLimitPassesAtOnce(kSemaWaitLimitMs)) {
        // Every finite wait is cut to 5 s.
        const struct timespec deadline = faux_DeadlineIn(kSemaWaitLimitMs);
        // The deadline is fixed before the loop, so a retry after EINTR does not lengthen the
        // total wait past 5 s.
        do {
#if FAUX_THREAD_SANITIZER
          rc = sem_timedwait(&m_sema, &deadline);
#else
          rc = sem_clockwait(&m_sema, FAUX_WAIT_CLOCK, &deadline);
#endif
        } while (rc != 0 && errno == EINTR);
        taken = rc == 0;
      }
    }
    if (!taken) {
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- WaitForSemaphore: throw FSA_STS_UX_SEMA_WAIT\n");
      throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_WAIT);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- WaitForSemaphore:(%d,%d,%d)\n", m_id, value(), 0);
    return 1;
  }

  int post() {
    // Once posted, the waiter may destroy the semaphore at once: everything
    // the exit trace needs is read before the post.
    const int id = m_id;
    // The exit trace prints this count plus one, which can differ from the real count once a
    // waiter has taken the post.
    const int count = value();
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> SetSemaphore:(%d,%d,%d)\n", id, count, 0);
    int rc = sem_post(&m_sema);
    if (rc != 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- SetSemaphore: throw FSA_STS_UX_SEMA_POST, ret: %d\n",
                         rc);
      throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_POST);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- SetSemaphore:(%d,%d,%d)\n", id, count + 1, 0);
    return 1;
  }

  // Only traces: the count is left as it is, and a post that is not yet taken stays pending.
  int reset() {
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> ResetSemaphore:(%d,%d,%d)\n", m_id, value(), 0);
    return 1;
  }

  void destroy() {
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "-> DestroySemaphore:(%d,%d,%d)\n", m_id, value(), 0);
    if (sem_destroy(&m_sema) != 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- DestroySemaphore: throw FSA_STS_UX_SEMA_DESTROY\n");
      throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_DESTROY);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_SEMA, 4, "<- DestroySemaphore:(%d,%d,%d)\n", m_id, 0, 0);
  }

  // For the trace only. If sem_getvalue fails, the result is 0.
  int value() {
    int v = 0;
    sem_getvalue(&m_sema, &v);
    return v;
  }

 private:
  u32 m_id = 0;
  sem_t m_sema;
  u32 m_extra = 0;
};

}  // namespace

// Gives an opaque handle that the caller owns. It is passed to the other faos_ semaphore calls and
// must end with faos_DestroySemaphore.
void* faos_CreateSemaphore() {
  CSemaHandle* h = new CSemaHandle();
  if (!h->create()) {
    delete h;
    throw static_cast<FSA_STATUS>(FSA_STS_UX_SEMA_CREATE);
  }
  return h;
}

int faos_WaitForSemaphore(void* h, int ms) { return static_cast<CSemaHandle*>(h)->wait(ms); }

int faos_SetSemaphore(void* h) { return static_cast<CSemaHandle*>(h)->post(); }

int faos_ResetSemaphore(void* h) { return static_cast<CSemaHandle*>(h)->reset(); }

// A null handle is accepted and gives 1 without doing anything. The semaphore is destroyed before
// its holder is freed.
int faos_DestroySemaphore(void* h) {
  if (!h) return 1;
  CSemaHandle* s = static_cast<CSemaHandle*>(h);
  s->destroy();
  delete s;
  return 1;
}
