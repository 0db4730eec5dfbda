// Port-layer synchronisation: recursive mutexes, counting semaphores, threads
// and the millisecond sleep. Handles are opaque to the rest of the system.
#pragma once

#include "api/fsa_types.h"

// Mutexes: failures are thrown as FSA_STATUS (485 create, 486 time-out,
// 487 release, 488 destroy).
void* faos_CreateMutex(char* name);
int faos_WaitForAndGetMutex(void* h);
int faos_ReleaseMutex(void* h);
int faos_DestroyMutex(void* h);
int faux_locked(void* h);
// For a signal handler that ends the process (the console ending the screen):
// takes the mutex, waiting at most `limitMs` for another thread to let go, or
// answers 0; an owner that is the handler's own thread keeps it. It traces
// nothing, throws nothing, and what it takes is never released.
int faux_HoldMutexForSignal(void* h, unsigned limitMs);

// Semaphores: 489 create, 490 time-out, 491 post, 492 destroy. A wait of -1
// waits without limit; any finite wait gives up after 5000 ms.
void* faos_CreateSemaphore();
int faos_WaitForSemaphore(void* h, int ms);
int faos_SetSemaphore(void* h);
int faos_ResetSemaphore(void* h);
int faos_DestroySemaphore(void* h);

// Threads: 493 when a thread cannot be started.
unsigned long faos_CreateThread(void* (*fn)(void*), void* arg);
void faos_Sleep(unsigned ms);
void faos_SwitchThread();

// Threads that a caller waits for: the handle is opaque; the join waits for
// the thread's end and frees the handle. 493 when a thread cannot be started.
void* faos_CreateJoinableThread(void* (*fn)(void*), void* arg);
void faos_JoinThread(void* thread);
// Lets the thread end on its own, unwaited for, and frees the handle.
void faos_DetachThread(void* thread);

// Wake events: a waiter sleeps up to `ms` milliseconds or until the event
// is set, whichever comes first; once set, the event stays set. The wait
// answers 1 when the event is set, 0 when the time ran out. 489 when one
// cannot be created.
void* faos_CreateWakeEvent();
int faos_WaitWakeEvent(void* h, unsigned ms);
void faos_SetWakeEvent(void* h);
void faos_DestroyWakeEvent(void* h);

// Takes a mutex for the life of the object.
class FAUX_AUTORELEASE_MUTEX {
 public:
  explicit FAUX_AUTORELEASE_MUTEX(void* h) : m_h(h) { faos_WaitForAndGetMutex(m_h); }
  ~FAUX_AUTORELEASE_MUTEX() { faos_ReleaseMutex(m_h); }
  FAUX_AUTORELEASE_MUTEX(const FAUX_AUTORELEASE_MUTEX&) = delete;
  FAUX_AUTORELEASE_MUTEX& operator=(const FAUX_AUTORELEASE_MUTEX&) = delete;

 private:
  void* m_h;
};
