// Port-help calls: the port layer's sleep, semaphores and mutexes exported to
// the command interpreter as ordinary status calls.
#include "api/fa_port_calls.h"
#include "api/fa_string.h"

namespace {

// Runs a port-layer call, turning a thrown status into the returned one.
template <typename Fn>
FSA_STATUS Guarded(Fn fn) {
  try {
    return fn();
  } catch (FSA_STATUS status) {
    return status;
  }
}

}  // namespace

FSA_STATUS FsaPHSleep(u32 ms) {
  return Guarded([&] {
    faos_Sleep(ms);
    return FSA_STATUS{1};
  });
}

// The port layer's debugger break stops the process; nothing in this program
// asks for one, so the call only reports success.
FSA_STATUS FsaPHBreakInDebugger() { return 1; }

FSA_STATUS FsaPHCreateSemaphore(void** semaphore) {
  return Guarded([&] {
    void* s = faos_CreateSemaphore();
    if (semaphore != nullptr) *semaphore = s;
    return FSA_STATUS{1};
  });
}

FSA_STATUS FsaPHSetSemaphore(void* semaphore) {
  return Guarded([&] { return faos_SetSemaphore(semaphore) ? FSA_STATUS{1} : FSA_STATUS{6}; });
}

FSA_STATUS FsaPHWaitForSemaphore(void* semaphore) {
  return Guarded(
      [&] { return faos_WaitForSemaphore(semaphore, -1) ? FSA_STATUS{1} : FSA_STATUS{6}; });
}

FSA_STATUS FsaPHDestroySemaphore(void* semaphore) {
  return Guarded([&] { return faos_DestroySemaphore(semaphore) ? FSA_STATUS{1} : FSA_STATUS{6}; });
}

FSA_STATUS FsaPHCreateMutex(void** mutex) {
  return Guarded([&] {
    void* m = faos_CreateMutex(nullptr);
    if (mutex != nullptr) *mutex = m;
    return FSA_STATUS{1};
  });
}

FSA_STATUS FsaPHWaitForMutex(void* mutex) {
  return Guarded([&] {
    faos_WaitForAndGetMutex(mutex);
    return FSA_STATUS{1};
  });
}

FSA_STATUS FsaPHReleaseMutex(void* mutex) {
  return Guarded([&] {
    if (!faos_ReleaseMutex(mutex)) {
      FsaUxDbgFilePrintf(FAUX_MOD_MUTEX, 2, "-- FsaPHReleaseMutex: release refused\n");
    }
    return FSA_STATUS{1};
  });
}

FSA_STATUS FsaPHDestroyMutex(void* mutex) {
  return Guarded([&] {
    faos_DestroyMutex(mutex);
    return FSA_STATUS{1};
  });
}
