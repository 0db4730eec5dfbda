// The adapter event receive channel: up to three receive slots per open
// adapter, a wait for the next adapter-initiated FIB, and a close that wakes
// a blocked waiter.
#pragma once

#include "api/fsa_types.h"
#include "port/fsa_fib.h"

class FSAAPI_CONTEXT;
struct FAUX_COMM_CONTEXT;

// Results of faos_GetAIF.
constexpr int FAUX_AIF_RECEIVED = 0;
constexpr int FAUX_AIF_NOTHING_QUEUED = 1;
constexpr int FAUX_AIF_CLOSING = 2;
constexpr int FAUX_AIF_NOT_OPEN = 3;

// Slot ids come from a process-wide counter that starts again at 0 at 10000.
extern u32 nGlobalAIFCount;

// One receive slot; three are members of each adapter channel. Flags and the
// driver channel are read and written under the channel's "aif" mutex.
struct FAUX_AIF_CONTEXT {
  FAUX_AIF_CONTEXT();   // takes the next id, creates both semaphores
  ~FAUX_AIF_CONTEXT();  // destroys both semaphores
  FAUX_AIF_CONTEXT(const FAUX_AIF_CONTEXT&) = delete;
  FAUX_AIF_CONTEXT& operator=(const FAUX_AIF_CONTEXT&) = delete;

  int WaitOnIoctl() const { return waitFlag == 1; }
  void setWaitOnIoctl(int wait) { waitFlag = static_cast<u32>(wait); }
  const char* getWaitCode() const { return waitFlag ? "w" : ""; }
  void setAifThread();
  long getAifThread() const { return ownerThread; }
  u32 getAIFID() const { return id; }

  u32 id;
  long ownerThread = -1;  // pthread id of the opener or of the last waiter
  u32 inUse = 0;
  u32 channel = 0;        // driver channel handle, 0 when closed
  u32 waiting = 0;        // a thread is inside faos_GetAIF ("AifInUse")
  u32 waitFlag = 0;       // the wait argument of the current faos_GetAIF
  u32 closing = 0;
  void* wakeSema = nullptr;  // posted by the closer
  void* doneSema = nullptr;  // posted by a waiter that leaves during a close
};

// The library's calls (the slot pointer is the handle it keeps).
void* faos_OpenAIFReceiveChannel(FSAAPI_CONTEXT* ctx);
int faos_GetAIF(FSAAPI_CONTEXT* ctx, void* slot, int wait, _FIB* fib);
void faos_CloseAIFReceiveChannel(FSAAPI_CONTEXT* ctx, void* slot);

// The same operations on a channel record; `simulated` is the context's
// simulator flag. The faos_ calls above take the channel from the context.
void* faux_OpenAIFReceiveChannel(FAUX_COMM_CONTEXT* channel, int simulated);
int faux_GetAIF(FAUX_COMM_CONTEXT* channel, void* slot, int wait, _FIB* fib);
void faux_CloseAIFReceiveChannel(FAUX_COMM_CONTEXT* channel, void* slot);

// Sends SIGHUP to one thread (the waiter blocked in the driver).
int faux_killAifThread(long thread);
