// The event thread of an open adapter: its start (open waits until it
// listens), its receive loop, and its stop (close waits until it ended).
#include <cstring>

#include "api/fa_api.h"
#include "api/fa_internal.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"

namespace {

// Status of a start whose thread found no free receive slot.
constexpr FSA_STATUS kNoReceiveSlot = 6;

// Takes the thread's receive slot out of the context and closes it; the
// thread and the stopper may both try, only one finds it.
void CloseThreadSlot(FSAAPI_CONTEXT* ctx) {
  void* slot = ctx->aif.threadSlot.exchange(nullptr);
  if (slot == nullptr) return;
  try {
    faos_CloseAIFReceiveChannel(ctx, slot);
  } catch (FSA_STATUS) {
    // the slot is freed all the same
  }
}

void PostStartOnce(FSAAPI_CONTEXT* ctx) {
  if (ctx->aif.startSema == nullptr || ctx->aif.startPosted.exchange(1) != 0) return;
  try {
    faos_SetSemaphore(ctx->aif.startSema);
  } catch (FSA_STATUS) {
  }
}

void DestroySemaphore(void*& sema) {
  if (sema == nullptr) return;
  try {
    faos_DestroySemaphore(sema);
  } catch (FSA_STATUS) {
  }
  sema = nullptr;
}

}  // namespace

u32 AdapterWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib) {
  FSA_AIF_THREAD_STATE& aif = ctx->aif;
  if (aif.stopRequested.load() != 0) return 0;
  aif.waiting = 1;
  if (aif.threadSlot.load() == nullptr) {
    void* slot = nullptr;
    try {
      slot = faos_OpenAIFReceiveChannel(ctx);
    } catch (FSA_STATUS status) {
      aif.startFailed = status;
    }
    if (slot == nullptr) {
      if (aif.startFailed.load() == 0) aif.startFailed = kNoReceiveSlot;
      aif.waiting = 0;
      PostStartOnce(ctx);
      return 0;
    }
    aif.threadSlot.store(slot);
    // A stop that began before the slot was stored cannot have closed it.
    if (aif.stopRequested.load() != 0) {
      CloseThreadSlot(ctx);
      aif.waiting = 0;
      PostStartOnce(ctx);
      return 0;
    }
  }
  if (!ctx->serviceContext && !ctx->notThreadOwner) PostStartOnce(ctx);

  void* slot = aif.threadSlot.load();
  if (slot == nullptr) {
    aif.waiting = 0;
    return 0;
  }
  // Hosts of other families drain the channel into the FIB cache first; on a
  // UNIX host every FIB is taken by the blocking fetch below.
  if (!FsaIsUnixOS(FsaGetOSType())) {
    for (;;) {
      _FIB queued;
      std::memset(&queued, 0, sizeof(queued));
      int got = faos_GetAIF(ctx, slot, 0, &queued);
      if (got == FAUX_AIF_RECEIVED) ctx->asyncFibCache.PushOnList(&queued);
      if (got != FAUX_AIF_CLOSING) aif.waiting = 0;
      if (got != FAUX_AIF_RECEIVED) break;
    }
  }
  if (ctx->asyncFibCache.GetFirstAsyncFib(fib)) return 1;
  int result = faos_GetAIF(ctx, slot, 1, fib);
  if (result != FAUX_AIF_CLOSING) aif.waiting = 0;
  return result == FAUX_AIF_RECEIVED ? 1 : 0;
}

void* AIF_FibThreadProcessing(void* arg) {
  FSAAPI_CONTEXT* ctx = static_cast<FSAAPI_CONTEXT*>(arg);
  for (;;) {
    _FIB fib;
    std::memset(&fib, 0, sizeof(fib));
    u32 got = 0;
    try {
      got = InternalWaitAndGetAsyncFib(ctx, &fib);
    } catch (FSA_STATUS status) {
      FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "-- AIF_FibThreadProcessing: wait ended by status %u\n",
                         status);
    }
    if (!got) break;
    // Nothing thrown while an event is handled may end the thread.
    try {
      if (ctx->peerContextPresent && ctx->peerContext != nullptr) {
        AIF_ParseAndProcessFib(ctx->peerContext, ctx, &fib);
      }
      AIF_ParseAndProcessFib(ctx, nullptr, &fib);
    } catch (FSA_STATUS status) {
      FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "-- AIF_FibThreadProcessing: event dropped, status %u\n",
                         status);
    } catch (...) {
      FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "-- AIF_FibThreadProcessing: event dropped\n");
    }
  }
  // A slot the thread still holds (its fetch failed) is closed by the thread.
  if (ctx->aif.stopRequested.load() == 0) CloseThreadSlot(ctx);
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "<- AIF_FibThreadProcessing\n");
  // The post is the thread's last act: the stopper may delete the context
  // and destroy the semaphore the moment it lands (a post reads nothing of
  // either after it).
  void* ended = ctx->aif.endedSema;
  if (ended != nullptr) {
    try {
      faos_SetSemaphore(ended);
    } catch (FSA_STATUS) {
    }
  }
  return nullptr;
}

u32 AIF_StartThreadProcessing(FSAAPI_CONTEXT* ctx) {
  FSA_AIF_THREAD_STATE& aif = ctx->aif;
  if (aif.started.load() == 1) return 1;
  if (ctx->simulatorFlag == 0) aif.threadSlot.store(nullptr);
  aif.started = 1;
  aif.stopRequested = 0;
  aif.startFailed = 0;
  aif.startPosted = 0;
  aif.wakeSema = faos_CreateSemaphore();
  aif.endedSema = faos_CreateSemaphore();
  if (ctx->notThreadOwner) return 1;

  aif.startSema = faos_CreateSemaphore();
  aif.thread = faos_CreateThread(AIF_FibThreadProcessing, ctx);
  try {
    faos_WaitForSemaphore(aif.startSema, 180000);
  } catch (FSA_STATUS status) {
    // The thread may still be on its way into the driver: stop it and wait
    // for its end before the open gives the context back.
    AIF_StopThreadProcessing(ctx);
    throw status;
  }
  FSA_STATUS failed = aif.startFailed.load();
  if (failed != 0) {
    AIF_StopThreadProcessing(ctx);
    throw failed;
  }
  return 1;
}

void AIF_StopThreadProcessing(FSAAPI_CONTEXT* ctx) {
  FSA_AIF_THREAD_STATE& aif = ctx->aif;
  if (ctx->connectionKind == FSA_CONN_REMOTE && aif.started.load() == 0 &&
      aif.stopRequested.load() == 0) {
    return;
  }
  aif.stopRequested = 1;
  FSA_STATUS wake = 1;
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    wake = NetworkCancelAsyncFib(ctx);
  } else if (ctx->simulatorFlag == 1) {
    if (aif.wakeSema != nullptr) faos_SetSemaphore(aif.wakeSema);
  } else {
    CloseThreadSlot(ctx);
  }
  // Wait only for a loop that actually runs: a thread of ours (a service
  // that never ran its loop would leave the wait without end).
  bool threadRuns = aif.startSema != nullptr && aif.thread != 0;
  if (aif.endedSema != nullptr && wake == 1 && threadRuns) {
    faos_WaitForSemaphore(aif.endedSema, -1);
  }
  if (aif.endedSema != nullptr) {
    DestroySemaphore(aif.wakeSema);
    DestroySemaphore(aif.endedSema);
  }
  DestroySemaphore(aif.startSema);
  aif.thread = 0;
  aif.started = 0;
  aif.stopRequested = 0;
}

// Service-side entries: a host service runs the loop on its own thread.
FSA_STATUS FsaAIFThreadProcessing(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  AIF_FibThreadProcessing(ctx);
  return 1;
}

FSA_STATUS FsaAIFStopThreadProcessing(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 9;
  try {
    AIF_StopThreadProcessing(ctx);
  } catch (FSA_STATUS status) {
    return status;
  }
  return 1;
}

// Stops a host service's loop by closing its receive slot; it does not wait.
FSA_STATUS AIF_StopServerThreadProcessing(void* handle) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_LOW_LEVEL);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->aif.threadSlot.load() != nullptr) {
    ctx->aif.stopRequested = 1;
    CloseThreadSlot(ctx);
  }
  return 1;
}
