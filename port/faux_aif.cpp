// The adapter event receive channel: three receive slots per adapter
// channel, the wait for the next AIF and the close that wakes a waiter.
#include "port/faux_aif.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "api/fa_context.h"
#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_driver.h"
#include "port/faux_hwcomm.h"
#include "port/faux_signals.h"
#include "port/faux_status.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"
#include "port/fsa_ioctl.h"

u32 nGlobalAIFCount = 0;

namespace {

constexpr FSA_STATUS kStsNotImplemented = 66;
constexpr int kWaitMs = 50;
// A close waits this long for the waiter before it signals it again.
constexpr int kDoneWaitMs = 5000;

std::mutex g_idMutex;

u32 NextSlotId() {
  std::lock_guard<std::mutex> lock(g_idMutex);
  u32 id = nGlobalAIFCount++;
  if (nGlobalAIFCount >= 10000) nGlobalAIFCount = 0;
  return id;
}

// The slot when it is one of the channel's three, else null.
FAUX_AIF_CONTEXT* SlotOf(FAUX_COMM_CONTEXT* channel, void* slot) {
  if (!channel || !slot) return nullptr;
  for (FAUX_AIF_CONTEXT& s : channel->aif)
    if (&s == slot) return &s;
  return nullptr;
}

void FailIoctl(const char* where, const char* ioctlName, const char* traceFormat, int err) {
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, traceFormat, err, faux_ErrnoText(err));
  faux_FmtString(FAUX_MSG_IOCTL_FORMAT, FAUX_MSG_IOCTL_TEXT, ioctlName, err, faux_ErrnoText(err));
  FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- %s: throw FSA_STS_UX_IOCTL_FAILED\n", where);
  throw static_cast<FSA_STATUS>(FSA_STS_UX_IOCTL_FAILED);
}

// Signals the waiter while it is still inside faos_GetAIF: the flag is read
// under the "aif" mutex, so the thread cannot have left (and ended) yet.
void SignalWaiter(FAUX_COMM_CONTEXT* channel, FAUX_AIF_CONTEXT* s) {
  FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
  if (s->waiting && s->waitFlag == 1) faux_killAifThread(s->ownerThread);
}

}  // namespace

FAUX_AIF_CONTEXT::FAUX_AIF_CONTEXT() : id(NextSlotId()) {
  wakeSema = faos_CreateSemaphore();
  try {
    doneSema = faos_CreateSemaphore();
  } catch (...) {
    faos_DestroySemaphore(wakeSema);
    throw;
  }
}

FAUX_AIF_CONTEXT::~FAUX_AIF_CONTEXT() {
  try {
    faos_DestroySemaphore(doneSema);
  } catch (...) {
  }
  try {
    faos_DestroySemaphore(wakeSema);
  } catch (...) {
  }
}

void FAUX_AIF_CONTEXT::setAifThread() { ownerThread = faux_ThreadSelf(); }

FAUX_COMM_CONTEXT::FAUX_COMM_CONTEXT() {
  char name[] = "aif";
  aifMutex = faos_CreateMutex(name);
}

FAUX_COMM_CONTEXT::~FAUX_COMM_CONTEXT() {
  try {
    faos_DestroyMutex(aifMutex);
  } catch (...) {
  }
  aifMutex = nullptr;
}

int faux_killAifThread(long thread) {
  FsaUxDbgFilePrintf(FAUX_MOD_SIGNAL, 2, "-- faux_killAifThread[%d:%s]\n", 1, "SIGHUP");
  return pthread_kill(static_cast<pthread_t>(thread), SIGHUP);
}

void* faux_OpenAIFReceiveChannel(FAUX_COMM_CONTEXT* channel, int simulated) {
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "-> faos_OpenAIFReceiveChannel\n");
  if (simulated == 1) {
    FsaUxDbgFilePrintf(FAUX_MOD_THROW, 2, "-- faos_OpenAIFReceiveChannel: throw FSA_STS_NOT_IMPLEMENTED\n");
    throw kStsNotImplemented;
  }
  if (!channel) return nullptr;
  FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
  FAUX_AIF_CONTEXT* taken = nullptr;
  for (FAUX_AIF_CONTEXT& s : channel->aif) {
    if (!s.inUse) {
      s.inUse = 1;
      taken = &s;
      break;
    }
  }
  if (taken) {
    u32 handle = 0;
    if (faux_DriverIoctl(channel->fd, FSACTL_OPEN_GET_ADAPTER_FIB, &handle) < 0) {
      int err = errno;
      taken->inUse = 0;
      FailIoctl("faos_OpenAIFReceiveChannel", "OPEN_GET_ADAPTER_FIB",
                "-- faos_OpenAIFReceiveChannel, Failed FSACTL_OPEN_GET_ADAPTER_FIB, errno=%d:%s\n", err);
    }
    taken->channel = handle;
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3,
                       "-- faos_OpenAIFReceiveChannel, Passed FSACTL_OPEN_GET_ADAPTER_FIB,  [CHANNEL=0x%08lx]\n",
                       static_cast<unsigned long>(handle));
    taken->setAifThread();
  }
  faux_InitSignal();
  if (taken)
    FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "<- faos_OpenAIFReceiveChannel:(AIF=%d%s)\n",
                       static_cast<int>(taken->id), taken->getWaitCode());
  return taken;
}

int faux_GetAIF(FAUX_COMM_CONTEXT* channel, void* slot, int wait, _FIB* fib) {
  FAUX_AIF_CONTEXT* s = SlotOf(channel, slot);
  if (s)
    FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "-> faos_GetAIF: (AIF=%d%s), wait=%s\n", static_cast<int>(s->id),
                       s->getWaitCode(), wait ? "TRUE" : "FALSE");
  if (!s) return FAUX_AIF_NOT_OPEN;
  FSA_GET_NEXT_AIF_REQUEST request;
  {
    FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
    if (!s->inUse) return FAUX_AIF_NOT_OPEN;
    if (s->closing) return FAUX_AIF_CLOSING;
    s->waiting = 1;
    s->waitFlag = static_cast<u32>(wait);
    s->setAifThread();
    request.channel = s->channel;
  }
  request.wait = static_cast<u32>(wait);
  request.fib = static_cast<u64>(reinterpret_cast<uintptr_t>(fib));

  int result = FAUX_AIF_RECEIVED;
  for (;;) {
    if (faux_DriverIoctl(channel->fd, FSACTL_GET_NEXT_ADAPTER_FIB, &request) == 0) {
      FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_GetAIF, Passed FSACTL_GET_NEXT_ADAPTER_FIB\n");
      result = FAUX_AIF_RECEIVED;
      break;
    }
    int err = errno;
    bool closing;
    {
      FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
      closing = s->closing != 0;
    }
    if (closing) err = EINTR;
    if (err == EINTR) {
      FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_GetAIF, Passed FSACTL_GET_NEXT_ADAPTER_FIB, ioclt with EINTR:%s\n",
                         faux_ErrnoText(EINTR));
      result = FAUX_AIF_RECEIVED;
      if (closing) {
        faos_WaitForSemaphore(s->wakeSema, -1);
        break;
      }
      continue;  // a stray signal does not end the wait
    }
    if (err == EAGAIN) {
      FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_GetAIF, Passed FSACTL_GET_NEXT_ADAPTER_FIB, ioclt with EAGAIN:%s\n",
                         faux_ErrnoText(EAGAIN));
      result = FAUX_AIF_NOTHING_QUEUED;
      faux_PollSleep(kWaitMs);
      break;
    }
    FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3, "-- faos_GetAIF, Failed ioctl:FSACTL_GET_NEXT_ADAPTER_FIB, errno=%d:%s\n",
                       err, faux_ErrnoText(err));
    faux_PollSleep(kWaitMs);
  }
  {
    FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
    if (s->closing) {
      faos_SetSemaphore(s->doneSema);
      result = FAUX_AIF_CLOSING;
    }
    s->waitFlag = 0;
    s->waiting = 0;
  }
  // A poll that found nothing pauses once more, so a polling caller does not
  // spin; an event or a close is handed back at once.
  if (result == FAUX_AIF_NOTHING_QUEUED) faux_PollSleep(kWaitMs);
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "<- faos_GetAIF: (AIF=%d%s)\n", static_cast<int>(s->id), s->getWaitCode());
  return result;
}

void faux_CloseAIFReceiveChannel(FAUX_COMM_CONTEXT* channel, void* slot) {
  FAUX_AIF_CONTEXT* s = SlotOf(channel, slot);
  if (!s) {
    FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "<- faos_CloseAIFReceiveChannel: (AIF=%d%s)\n", -1, "");
    return;
  }
  // The waiting flag is read where the closing flag is set: a waiter posts
  // "done" exactly when a closer found it inside and waits for it. The
  // waiter writes the flags the trace line shows: they are read here too.
  bool waiting;
  {
    FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
    FsaUxDbgFilePrintf(FAUX_MOD_AIF, 2, "-> faos_CloseAIFReceiveChannel: (AIF=%d%s), AifInUse=%s\n",
                       static_cast<int>(s->id), s->getWaitCode(), s->waiting ? "YES" : "NO");
    s->closing = 1;
    waiting = s->waiting != 0;
  }
  if (waiting) {
    SignalWaiter(channel, s);
    // Wakes a wait in the emulator even when the signal came too early.
    faux_DriverCancelWait(channel->fd, s->channel);
    faos_SetSemaphore(s->wakeSema);
    for (;;) {
      try {
        faos_WaitForSemaphore(s->doneSema, kDoneWaitMs);
        break;
      } catch (FSA_STATUS) {
        SignalWaiter(channel, s);  // a signal that came before the wait began is lost
      }
    }
  }
  int rc = faux_DriverIoctl(channel->fd, FSACTL_CLOSE_GET_ADAPTER_FIB, faux_DriverValueArg(s->channel));
  int err = errno;
  FsaUxDbgFilePrintf(FAUX_MOD_IOCTL, 3,
                     "-- faos_CloseAIFReceiveChannel, Called FSACTL_CLOSE_GET_ADAPTER_FIB, [CHANNEL=0x%08lx], stat: %d\n",
                     static_cast<unsigned long>(s->channel), rc);
  const char* waitCode;
  {
    FAUX_AUTORELEASE_MUTEX guard(channel->aifMutex);
    s->channel = 0;
    s->closing = 0;
    s->inUse = 0;
    waitCode = s->getWaitCode();
  }
  if (rc < 0)
    FailIoctl("faos_CloseAIFReceiveChannel", "CLOSE_GET_ADAPTER_FIB",
              "-- faos_CloseAIFReceiveChannel, Failed ioctl:FSACTL_CLOSE_GET_ADAPTER_FIB, errno=%d:%s\n", err);
  FsaUxDbgFilePrintf(FAUX_MOD_AIF, 3, "<- faos_CloseAIFReceiveChannel: (AIF=%d%s)\n", static_cast<int>(s->id),
                     waitCode);
}

void* faos_OpenAIFReceiveChannel(FSAAPI_CONTEXT* ctx) {
  if (!ctx) return nullptr;
  return faux_OpenAIFReceiveChannel(ctx->channel, static_cast<int>(ctx->simulatorFlag));
}

int faos_GetAIF(FSAAPI_CONTEXT* ctx, void* slot, int wait, _FIB* fib) {
  return faux_GetAIF(ctx ? ctx->channel : nullptr, slot, wait, fib);
}

void faos_CloseAIFReceiveChannel(FSAAPI_CONTEXT* ctx, void* slot) {
  faux_CloseAIFReceiveChannel(ctx ? ctx->channel : nullptr, slot);
}
