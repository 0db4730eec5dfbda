// The per-adapter context of the access library (FSAAPI_CONTEXT), its member
// caches, the handle table and the guards every exported call runs under.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/fa_change_report.h"
#include "api/fsa_types.h"

struct FAUX_COMM_CONTEXT;  // the port layer's open channel of one adapter
struct _FIB;
class FSA_BLINK_MANAGER;
struct FSA_PARTITION_CACHE;  // the container services' partition cache record
class FSAAPI_CONTEXT;

// Thrown by the library's inner functions; exported calls catch it and return
// the code. The exception object is the status itself.
enum FSA_THROW_MODE : u32 { FSA_THROW_IT = 0, FSA_RETURN_IT = 1 };
FSA_STATUS FSA_THROW(FSA_THROW_MODE mode, FSA_STATUS status);

// Adapter handles travel as void* holding small numbers (4096 upward).
inline u32 FsaHandleNumber(const void* handle) {
  return static_cast<u32>(reinterpret_cast<uintptr_t>(handle));
}
inline void* FsaHandleFromNumber(u32 number) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(number));
}

// Connection kinds of a context.
constexpr u32 FSA_CONN_LOCAL = 0;
constexpr u32 FSA_CONN_REMOTE = 1;

// One entry of a context's cluster list; entry 0 is the adapter itself.
struct FSA_CLUSTER_ENTRY {
  u32 handle;
  u32 serial;
  u32 serialHigh;
};
constexpr u32 FSA_MAX_CLUSTER_ENTRIES = 16;

// The general callback: function, event mask and user data.
typedef FSA_STATUS (*FSA_GENERAL_CALLBACK)(u32 event, const void* details, void* data);

// Event-thread state of one context. Flags shared between the caller's thread
// and the event thread are atomics.
struct FSA_AIF_THREAD_STATE {
  std::atomic<u32> started{0};
  void* pollSlot = nullptr;       // receive slot of FsaPollForEvent
  // Receive slot of the event thread; whoever takes it out (the thread on
  // its way out, or the stopper) closes it.
  std::atomic<void*> threadSlot{nullptr};
  std::atomic<u32> waiting{0};
  unsigned long thread = 0;
  std::atomic<u32> stopRequested{0};
  void* wakeSema = nullptr;
  void* endedSema = nullptr;
  void* startSema = nullptr;
  // Set by the thread when its slot could not be opened, so the open fails.
  std::atomic<u32> startFailed{0};
  std::atomic<u32> startPosted{0};
};

// The general callback of an application (function, mask, user data), set
// and read together under its own mutex.
struct FSA_EVENT_REGISTRATION {
  FSA_EVENT_REGISTRATION();
  ~FSA_EVENT_REGISTRATION();
  FSA_EVENT_REGISTRATION(const FSA_EVENT_REGISTRATION&) = delete;
  FSA_EVENT_REGISTRATION& operator=(const FSA_EVENT_REGISTRATION&) = delete;
  void* callback = nullptr;  // an FSA_EVENT_CALLBACK
  u32 mask = 0;
  void* data = nullptr;
  void* mutex = nullptr;
};

// Unique-id table of containers read by CT_GetStandardID.
struct FSA_CONTAINER_CACHE {
  FSA_CONTAINER_CACHE();
  ~FSA_CONTAINER_CACHE();
  FSA_CONTAINER_CACHE(const FSA_CONTAINER_CACHE&) = delete;
  FSA_CONTAINER_CACHE& operator=(const FSA_CONTAINER_CACHE&) = delete;
  u32 count = 0;
  tag_FSA_CONTAINER* entries = nullptr;  // malloc'd array of count entries
  void* mutex = nullptr;
};

// FIFO of adapter-initiated FIBs received ahead of their dispatch.
// One queued event FIB.
struct FSA_ASYNC_FIB_NODE {
  unsigned char fib[512];
  FSA_ASYNC_FIB_NODE* next;
};
struct FSA_ASYNC_FIB_CACHE {
  FSA_ASYNC_FIB_CACHE();
  ~FSA_ASYNC_FIB_CACHE();
  FSA_ASYNC_FIB_CACHE(const FSA_ASYNC_FIB_CACHE&) = delete;
  FSA_ASYNC_FIB_CACHE& operator=(const FSA_ASYNC_FIB_CACHE&) = delete;
  // Queues a FIB (a progress FIB as one FIB per report), merging repeats.
  void PushOnList(const _FIB* fib);
  // Queues one FIB unless it repeats one queued; the caller holds the mutex.
  void PushSingleElement(const _FIB* fib);
  // 1 and the oldest FIB taken out, or 0 when none is queued.
  u8 GetFirstAsyncFib(_FIB* out);
  FSA_ASYNC_FIB_NODE* head = nullptr;
  FSA_ASYNC_FIB_NODE* tail = nullptr;
  void* mutex = nullptr;
};

// A buffer that lives no longer than one exported call (freed by FINISH_OPEN).
struct FSA_PARTITION_LAYOUT_CACHE {
  FSA_PARTITION_LAYOUT_CACHE();
  ~FSA_PARTITION_LAYOUT_CACHE();
  FSA_PARTITION_LAYOUT_CACHE(const FSA_PARTITION_LAYOUT_CACHE&) = delete;
  FSA_PARTITION_LAYOUT_CACHE& operator=(const FSA_PARTITION_LAYOUT_CACHE&) = delete;
  void FreePartitionLayoutCache();
  void* buffer = nullptr;
  void* mutex = nullptr;
};

// Task-progress callbacks of one context (the registration list is built
// with the task Part; the frame owns its mutex and semaphore).
class CTaskCallbackManager {
 public:
  CTaskCallbackManager();
  ~CTaskCallbackManager();
  CTaskCallbackManager(const CTaskCallbackManager&) = delete;
  CTaskCallbackManager& operator=(const CTaskCallbackManager&) = delete;
  void* mutex = nullptr;
  void* semaphore = nullptr;
  void* entries = nullptr;  // malloc'd ProgressCallbackInfo array
  u32 count = 0;
  u32 capacity = 0;
  // The task a waiter sleeps on, and whether its final report came since
  // the wait began (the semaphore only wakes; this flag decides).
  std::atomic<u32> awaitedTask{0};
  std::atomic<u32> awaitedEnded{0};

  // Defined with the task calls.
  void StartAccess();
  void FinishAccess();
  void AddCallback(const struct ProgressCallbackInfo* info);
  void RemoveCallback(u32 taskId);
  // Takes away the newest entry equal to `info` (task, callback, data), if
  // it is still there.
  void RemoveRegistration(const struct ProgressCallbackInfo* info);
  u32 DoCallback(FSAAPI_CONTEXT* ctx, FSAAPI_CONTEXT* receiving,
                 const struct AifJobProgressReport* report);
  // Waits until the task ended, at most limitMs (0: no limit); false when
  // the limit ran out first.
  bool WaitForTaskFinish(FSAAPI_CONTEXT* ctx, u32 taskId, class CMutexObject* guard, u32 limitMs);
};

class FSA_RECONNECTOR {
 public:
  FSA_RECONNECTOR() = default;
  virtual ~FSA_RECONNECTOR() = default;
  // Nothing reconnects on this platform.
  u32 Reconnect() { return 1; }
  static u32 ReconnectorThread(void*) { return 1; }
  u32 word0 = 0;
  u32 word1 = 0;
};

class FSAAPI_CONTEXT {
 public:
  FSAAPI_CONTEXT();
  virtual ~FSAAPI_CONTEXT();
  FSAAPI_CONTEXT(const FSAAPI_CONTEXT&) = delete;
  FSAAPI_CONTEXT& operator=(const FSAAPI_CONTEXT&) = delete;

  u32 connectionKind;          // FSA_CONN_LOCAL or FSA_CONN_REMOTE
  u32 handle = 0;
  u32 accessMode;              // FSA_ACCESS
  u32 serviceRegistration = 0;
  u32 zeroWord = 0;
  // Made by the first lookup on the caller's thread; the event thread reads
  // it too.
  std::atomic<FSA_PARTITION_CACHE*> partitionCache{nullptr};
  // Set by the container services that make the partition cache; close
  // frees the record through it.
  void (*partitionCacheFree)(FSA_PARTITION_CACHE*) = nullptr;
  FSA_GENERAL_CALLBACK generalCallback = nullptr;
  u32 generalCallbackMask = 0;
  void* generalCallbackData;
  u32 scsiMethod;
  u32 callerBuild = 0;
  u32 serviceContext = 0;
  u32 serviceClient = 0;
  u32 lastPingTime = 0;
  FSA_CLUSTER_ENTRY cluster[FSA_MAX_CLUSTER_ENTRIES];
  u32 clusterCount = 0;
  u32 isPartner = 0;
  FSAAPI_CONTEXT* primaryContext = nullptr;
  void* serviceNotify = nullptr;
  FSA_AIF_THREAD_STATE aif;
  CTaskCallbackManager taskCallbacks;
  std::atomic<u32> paused{0};
  FSA_GENERAL_INFO generalInfo;
  FSA_BLINK_MANAGER* blinkManager = nullptr;
  u32 eventUpdateSent = 0;
  void* apiMutex = nullptr;
  int busy = 0;
  u32 partnerHandle = 0;
  FAUX_COMM_CONTEXT* channel = nullptr;
  FSA_RECONNECTOR* reconnector = nullptr;
  u32 notThreadOwner = 0;
  std::atomic<u32> peerOnline{0};
  void* uiCallback[3] = {nullptr, nullptr, nullptr};
  FSA_CONTAINER_CACHE containerCache;
  FSA_ASYNC_FIB_CACHE asyncFibCache;
  FSA_PARTITION_LAYOUT_CACHE layoutCache;
  u32 simulatorFlag;           // 0 real adapter, 1 simulated
  // Context of the cluster partner whose events this context forwards.
  u32 peerContextPresent = 0;
  FSAAPI_CONTEXT* peerContext = nullptr;
  // The general callback in the form applications register it; the three
  // fields above carry the close notification to it.
  FSA_EVENT_REGISTRATION eventRegistration;
  // Bumped by every invalidation of the container cache; a rebuild marks the
  // cache valid only when the generation it started from is still current.
  std::atomic<u32> containerCacheGeneration{0};
  // Called by every invalidation of the container cache when set.
  void (*invalidationCallback)(void* argument) = nullptr;
  void* invalidationArgument = nullptr;
  // The container limit: a third of it is the partitions one disk may
  // carry, and it is the value a fresh MBR is written with.
  u32 containerLimit = 30;
  // The configuration count that reconfiguration relations of a partition
  // (its bytes 90, 91 and 106) are compared with.
  u32 configurationCount = 0;
  // What the outermost changing call now running, or the last one, refused
  // and changed (fa_change_report.h); changeDepth counts the changing calls
  // open on this context.
  FSA_CHANGE_REPORT changeReport{};
  u32 changeDepth = 0;
};

// Handle table.
u32 UtilCreateHandle(FSAAPI_CONTEXT* ctx);
FSAAPI_CONTEXT* UtilGetContextFromHandle(void* handle);
int UtilDeleteHandle(void* handle);
FSAAPI_CONTEXT* UtilGetContextFromHandleForClose(void* handle);
void UtilInvalidServerCache(void* handle);
int UtilFreeHandleResources();
// The contexts of the handles in the table now.
std::vector<FSAAPI_CONTEXT*> UtilOpenContexts();
void UtilStartHandleAccess();
void UtilFinishHandleAccess();
u32 UtilCheckClientPings();
FSA_STATUS UtilTimeStampAdapter(void* handle);
FSA_STATUS UtilGetServerRegHandle(void* handle, u32* out);

// Guards of one exported call.
class FINISH_OPEN {
 public:
  explicit FINISH_OPEN(FSAAPI_CONTEXT* ctx) : m_ctx(ctx) {}
  ~FINISH_OPEN();
  FINISH_OPEN(const FINISH_OPEN&) = delete;
  FINISH_OPEN& operator=(const FINISH_OPEN&) = delete;

 private:
  FSAAPI_CONTEXT* m_ctx;
};

// Holds the per-adapter API mutex for the outermost exported call of a
// thread. It records what it took, so that it gives back exactly that.
class CMutexObject {
 public:
  CMutexObject(void* mutex, int* busy, int useMutex);
  ~CMutexObject();
  CMutexObject(const CMutexObject&) = delete;
  CMutexObject& operator=(const CMutexObject&) = delete;
  // Drop and retake the hold around a long wait (task waits).
  void Suspend();
  void Resume();
  int Owner() const { return m_owner; }

 private:
  void* m_mutex;
  int m_owner;
  int m_useMutex;
  int* m_busy;
};

// Access classes of the entry sequence.
enum FSA_ACCESS_CLASS : u32 {
  FSA_CLASS_ANY_OPEN = 0,   // {0-6, 8, 9} else 123
  FSA_CLASS_READ_WRITE,     // {1, 3, 6} else 122
  FSA_CLASS_LOW_LEVEL,      // {1, 2, 3, 6, 8, 9} else 124
  FSA_CLASS_TASK,           // {1, 3, 6, 8, 9} else 122
  FSA_CLASS_NONE,           // no access check
};

// Status of an access-class check: 1 when the mode is in the class.
FSA_STATUS FsaCheckAccessClass(u32 accessMode, FSA_ACCESS_CLASS cls);

// The common entry sequence: lookup, access class, paused, peer, then the
// two guards for the rest of the scope. Check Status() before working. A
// call that only gives something back (a progress registration) skips the
// paused and peer checks, which would otherwise keep it.
class FSA_API_ENTRY {
 public:
  FSA_API_ENTRY(void* handle, FSA_ACCESS_CLASS cls, bool checkPaused = true, bool checkPeer = true);
  ~FSA_API_ENTRY() = default;
  FSA_API_ENTRY(const FSA_API_ENTRY&) = delete;
  FSA_API_ENTRY& operator=(const FSA_API_ENTRY&) = delete;
  FSA_STATUS Status() const { return m_status; }
  FSAAPI_CONTEXT* Context() const { return m_ctx; }
  CMutexObject* MutexGuard() { return m_mutex ? &*m_mutex : nullptr; }

 private:
  FSAAPI_CONTEXT* m_ctx = nullptr;
  FSA_STATUS m_status = 9;
  std::optional<FINISH_OPEN> m_finish;
  std::optional<CMutexObject> m_mutex;
};

// Routing to the owning cluster adapter (0: stay on this adapter).
u32 FindAdapterHandleWithSerialNumber(FSAAPI_CONTEXT* ctx, u32 serial);
u32 FindAdapterHandleWithHandle(FSAAPI_CONTEXT* ctx, void* handle);
u32 GetRelevantAdapterForScsi(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device);

// Container identity.
u32 CT_GetInternalID(const tag_FSA_CONTAINER* c);
u32 CT_GetInternalUID(const tag_FSA_CONTAINER* c);

// Small predicates.
int IsTopMostOsW2K(const FSAAPI_CONTEXT* ctx);
int PCK_HasNoHostDriver(const FSAAPI_CONTEXT* ctx);
void UtilPrintDebugFormatted(const char* format, ...);
void CT_DebugPrintStatus(int status);

// Process-wide flags.
extern int g_bRunningAsService;
extern int g_bClusterForAll;
extern int g_bFsaNotThreadOwner;
