// The library frame: the handle table, the context record and its member
// caches, the guards and the entry sequence of every exported call.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/fa_context.h"
#include "api/fa_port_calls.h"

int g_bRunningAsService = 0;
int g_bClusterForAll = 0;
int g_bFsaNotThreadOwner = 0;

// In FSA_THROW_IT mode the status is thrown; in any other mode it is returned, so callers can
// propagate either way.
FSA_STATUS FSA_THROW(FSA_THROW_MODE mode, FSA_STATUS status) {
  if (mode == FSA_THROW_IT) throw status;
  return status;
}

// ---------------------------------------------------------------------------
// Handle table

namespace {

// Maps a public handle number to its context; entries are unordered.
struct HandleEntry {
  u32 handle;
  FSAAPI_CONTEXT* context;
};

HandleEntry* pHandleTable = nullptr;
u32 tableSize = 0;
u32 nextTableEntry = 0;
// Handle numbers start at 0x1000 and only increase. They are reset only when
// UtilFreeHandleResources frees the table.
u32 nextHandleToUse = 0x1000;
std::atomic<void*> utilAccessMutex{nullptr};

// The table mutex is made by whichever thread needs it first; a thread that
// loses the race destroys its own.
void* TableMutex() {
  // The mutex is created lazily; compare_exchange makes sure exactly one created mutex survives.
  void* m = utilAccessMutex.load();
  if (m != nullptr) return m;
  char name[] = "utilAccessMutex";
  void* made = faos_CreateMutex(name);
  void* expected = nullptr;
  // On a lost race, expected now holds the winner's mutex, which is the one returned.
  if (!utilAccessMutex.compare_exchange_strong(expected, made)) {
    faos_DestroyMutex(made);
    return expected;
  }
  return made;
}

// Holds the table mutex for its scope; it cannot be copied, so the lock is released exactly once.
class TableLock {
 public:
  TableLock() { UtilStartHandleAccess(); }
  ~TableLock() { UtilFinishHandleAccess(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

// Removes entry i by moving the last entry into its place.
void RemoveEntry(u32 i) {
  // Order is not kept. Removing slot 1 of 4 moves slot 3 into slot 1 and leaves 3 entries.
  nextTableEntry--;
  if (i != nextTableEntry) pHandleTable[i] = pHandleTable[nextTableEntry];
}

}  // namespace

void UtilStartHandleAccess() { faos_WaitForAndGetMutex(TableMutex()); }

void UtilFinishHandleAccess() {
  void* m = utilAccessMutex.load();
  if (m != nullptr) faos_ReleaseMutex(m);
}

u32 UtilCreateHandle(FSAAPI_CONTEXT* ctx) {
  TableLock lock;
  // The table grows by 10 entries each time it is full, e.g. the 11th handle grows it from 10 to
  // 20.
  if (nextTableEntry >= tableSize) {
    // A failed growth keeps the old table; the caller sees handle 0.
    void* grown = std::realloc(pHandleTable, (tableSize + 10) * sizeof(HandleEntry));
    if (grown == nullptr) return 0;
    pHandleTable = static_cast<HandleEntry*>(grown);
    tableSize += 10;
  }
  u32 handle = nextHandleToUse++;
  pHandleTable[nextTableEntry++] = HandleEntry{handle, ctx};
  return handle;
}

FSAAPI_CONTEXT* UtilGetContextFromHandle(void* handle) {
  u32 number = FsaHandleNumber(handle);
  // Number 0 is refused without taking the lock. The scan below does not stop at a match, so the
  // last matching entry wins.
  if (number == 0) return nullptr;
  TableLock lock;
  FSAAPI_CONTEXT* found = nullptr;
  for (u32 i = 0; i < nextTableEntry; i++) {
    if (pHandleTable[i].handle == number) found = pHandleTable[i].context;
  }
  return found;
}

int UtilDeleteHandle(void* handle) {
  u32 number = FsaHandleNumber(handle);
  TableLock lock;
  for (u32 i = 0; i < nextTableEntry; i++) {
    // The result is 1 only when another entry was moved into the freed slot. It is 0 when the
    // removed entry was last or no entry matched.
    if (pHandleTable[i].handle == number) {
      bool moved = i != nextTableEntry - 1;
      RemoveEntry(i);
      return moved ? 1 : 0;
    }
  }
  return 0;
}

// Lookup and removal happen under one lock, so a second close of the same handle finds nothing and
// gets null.
FSAAPI_CONTEXT* UtilGetContextFromHandleForClose(void* handle) {
  u32 number = FsaHandleNumber(handle);
  if (number == 0) return nullptr;
  TableLock lock;
  for (u32 i = 0; i < nextTableEntry; i++) {
    if (pHandleTable[i].handle == number) {
      FSAAPI_CONTEXT* ctx = pHandleTable[i].context;
      RemoveEntry(i);
      return ctx;
    }
  }
  return nullptr;
}

// The cache is stale from here on; a build running meanwhile is not taken
// as valid (the generation it started from has passed).
void UtilInvalidServerCache(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // Bumping the generation marks any cache built from an earlier generation as stale.
  if (ctx != nullptr) ctx->containerCacheGeneration.fetch_add(1);
}

std::vector<FSAAPI_CONTEXT*> UtilOpenContexts() {
  std::vector<FSAAPI_CONTEXT*> open;
  // No table is made for the asking: without its mutex there is none.
  if (utilAccessMutex.load() == nullptr) return open;
  TableLock lock;
  // The copy is taken under the lock; contexts closed afterwards may still be in the returned
  // list.
  for (u32 i = 0; i < nextTableEntry; i++) open.push_back(pHandleTable[i].context);
  return open;
}

int UtilFreeHandleResources() {
  {
    TableLock lock;
    if (pHandleTable != nullptr) {
      std::free(pHandleTable);
      pHandleTable = nullptr;
      tableSize = 0;
      nextTableEntry = 0;
      nextHandleToUse = 0x1000;
    }
  }
  // The mutex is detached before it is destroyed, so a later TableMutex call creates a fresh one.
  void* m = utilAccessMutex.exchange(nullptr);
  if (m != nullptr) faos_DestroyMutex(m);
  return 1;
}

// Service-side calls: no service runs in this program, so no context ever
// carries a service flag and these answer accordingly.
u32 UtilCheckClientPings() { return 0xFFFFFFFF; }

FSA_STATUS UtilTimeStampAdapter(void* handle) {
  // The answer is 1 for a known handle and 9 otherwise.
  return UtilGetContextFromHandle(handle) ? 1 : 9;
}

FSA_STATUS UtilGetServerRegHandle(void* handle, u32* out) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  // out is written even for an unknown handle, which gets 0.
  if (out != nullptr) *out = ctx ? ctx->serviceRegistration : 0;
  return ctx ? 1 : 9;
}

// ---------------------------------------------------------------------------
// Member caches and the context

FSA_CONTAINER_CACHE::FSA_CONTAINER_CACHE() { mutex = faos_CreateMutex(nullptr); }

FSA_CONTAINER_CACHE::~FSA_CONTAINER_CACHE() {
  std::free(entries);
  if (mutex != nullptr) faos_DestroyMutex(mutex);
}

FSA_ASYNC_FIB_CACHE::FSA_ASYNC_FIB_CACHE() { mutex = faos_CreateMutex(nullptr); }

FSA_ASYNC_FIB_CACHE::~FSA_ASYNC_FIB_CACHE() {
  // The list is freed while the mutex is held; the mutex is released before it is destroyed.
  if (mutex != nullptr) faos_WaitForAndGetMutex(mutex);
  while (head != nullptr) {
    FSA_ASYNC_FIB_NODE* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
  if (mutex != nullptr) {
    faos_ReleaseMutex(mutex);
    faos_DestroyMutex(mutex);
  }
}

FSA_PARTITION_LAYOUT_CACHE::FSA_PARTITION_LAYOUT_CACHE() { mutex = faos_CreateMutex(nullptr); }

FSA_PARTITION_LAYOUT_CACHE::~FSA_PARTITION_LAYOUT_CACHE() {
  std::free(buffer);
  if (mutex != nullptr) faos_DestroyMutex(mutex);
}

void FSA_PARTITION_LAYOUT_CACHE::FreePartitionLayoutCache() {
  // The buffer is freed under the cache mutex and set to null, so a second call does nothing.
  FAUX_AUTORELEASE_MUTEX hold(mutex);
  std::free(buffer);
  buffer = nullptr;
}

CTaskCallbackManager::CTaskCallbackManager() {
  mutex = faos_CreateMutex(nullptr);
  // If the semaphore throws, the mutex is destroyed here, because the destructor does not run for
  // an object whose constructor failed.
  try {
    semaphore = faos_CreateSemaphore();
  } catch (...) {
    faos_DestroyMutex(mutex);
    throw;
  }
}

CTaskCallbackManager::~CTaskCallbackManager() {
  std::free(entries);
  if (semaphore != nullptr) faos_DestroySemaphore(semaphore);
  if (mutex != nullptr) faos_DestroyMutex(mutex);
}

FSAAPI_CONTEXT::FSAAPI_CONTEXT()
    : connectionKind(FSA_CONN_LOCAL),
      accessMode(FSA_ACC_UNKNOWN),
      generalCallbackData(nullptr),
      scsiMethod(0),
      simulatorFlag(0) {
  // The cluster list and general information start zeroed, so clusterCount-bounded scans and the
  // OS and feature checks read zeros until they are filled.
  std::memset(cluster, 0, sizeof(cluster));
  std::memset(&generalInfo, 0, sizeof(generalInfo));
}

FSAAPI_CONTEXT::~FSAAPI_CONTEXT() {
  if (apiMutex != nullptr) {
    // A destroy failure is swallowed, because a destructor must not throw.
    try {
      faos_DestroyMutex(apiMutex);
    } catch (FSA_STATUS) {
    }
    apiMutex = nullptr;
  }
  delete reconnector;
  reconnector = nullptr;
}

// ---------------------------------------------------------------------------
// Guards and the entry sequence

FINISH_OPEN::~FINISH_OPEN() {
  // At the end of each entry the partition layout cache is freed; any thrown status is swallowed.
  if (m_ctx == nullptr) return;
  try {
    m_ctx->layoutCache.FreePartitionLayoutCache();
  } catch (FSA_STATUS) {
  }
}

CMutexObject::CMutexObject(void* mutex, int* busy, int useMutex)
    : m_mutex(mutex), m_owner(0), m_useMutex(useMutex && mutex != nullptr), m_busy(busy) {
  if (!m_useMutex) return;
  faos_WaitForAndGetMutex(m_mutex);
  // Only the guard that finds busy clear becomes owner and sets busy. A nested guard gives the
  // mutex back at once and leaves the release to the owner.
  if (*m_busy == 1) {
    faos_ReleaseMutex(m_mutex);  // an outer guard of this thread holds it
    m_owner = 0;
  } else {
    m_owner = 1;
    *m_busy = 1;
  }
}

CMutexObject::~CMutexObject() {
  if (m_useMutex && m_owner == 1) {
    *m_busy = 0;
    try {
      faos_ReleaseMutex(m_mutex);
    } catch (FSA_STATUS) {
    }
  }
}

// Suspend and Resume act only for the owning guard. They drop the mutex and busy flag, then take
// both back; non-owners do nothing.
void CMutexObject::Suspend() {
  if (m_useMutex && m_owner == 1) {
    *m_busy = 0;
    faos_ReleaseMutex(m_mutex);
  }
}

void CMutexObject::Resume() {
  if (m_useMutex && m_owner == 1) {
    faos_WaitForAndGetMutex(m_mutex);
    *m_busy = 1;
  }
}

FSA_STATUS FsaCheckAccessClass(u32 mode, FSA_ACCESS_CLASS cls) {
  switch (cls) {
    case FSA_CLASS_ANY_OPEN:
      // Each class answers 1 or its own refusal code, and an unknown class gives 123. For example,
      // mode 2 fails the read-write class with 122 but passes low-level.
      return (mode <= 6 || mode == 8 || mode == 9) ? 1 : 123;
    case FSA_CLASS_READ_WRITE:
      return (mode == 1 || mode == 3 || mode == 6) ? 1 : 122;
    case FSA_CLASS_LOW_LEVEL:
      return (mode == 1 || mode == 2 || mode == 3 || mode == 6 || mode == 8 || mode == 9) ? 1 : 124;
    case FSA_CLASS_TASK:
      return (mode == 1 || mode == 3 || mode == 6 || mode == 8 || mode == 9) ? 1 : 122;
    case FSA_CLASS_NONE:
      return 1;
  }
  return 123;
}

FSA_API_ENTRY::FSA_API_ENTRY(void* handle, FSA_ACCESS_CLASS cls, bool checkPaused, bool checkPeer) {
  // Checks run in this order: handle (9), access class, paused (129), peer online (512). Only
  // after all pass are the finish and mutex guards set up.
  m_ctx = UtilGetContextFromHandle(handle);
  if (m_ctx == nullptr) {
    m_status = 9;
    return;
  }
  m_status = FsaCheckAccessClass(m_ctx->accessMode, cls);
  if (m_status != 1) return;
  if (checkPaused && m_ctx->paused.load() != 0) {
    m_status = 129;
    return;
  }
  // Cluster-manager modes skip the peer check; it applies only with more than one cluster entry
  // and an online peer.
  if (checkPeer && m_ctx->accessMode != FSA_QRT_CLUSTER_MANAGER &&
      m_ctx->accessMode != FSA_QRT_LL_CLUSTER_MANAGER && m_ctx->clusterCount > 1 &&
      m_ctx->peerOnline.load() != 0) {
    m_status = 512;
    return;
  }
  m_finish.emplace(m_ctx);
  // No mutex is taken for remote connections or for the low-level read-only and utility modes.
  int useMutex = !(m_ctx->connectionKind == FSA_CONN_REMOTE ||
                   m_ctx->accessMode == FSA_ACC_LL_READ_ONLY || m_ctx->accessMode == FSA_ACC_UTILITY);
  try {
    m_mutex.emplace(m_ctx->apiMutex, &m_ctx->busy, useMutex);
  } catch (FSA_STATUS status) {
    // If the mutex fails, the finish guard is reset at once, which frees the layout cache before
    // the failing status is kept.
    m_finish.reset();
    m_status = status;
    return;
  }
  m_status = 1;
}

// ---------------------------------------------------------------------------
// Routing and small predicates

u32 FindAdapterHandleWithSerialNumber(FSAAPI_CONTEXT* ctx, u32 serial) {
  // The scan is bounded by both the count and the array size, and 0 means no match.
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; i++) {
    if (ctx->cluster[i].serial == serial) return ctx->cluster[i].handle;
  }
  return 0;
}

u32 FindAdapterHandleWithHandle(FSAAPI_CONTEXT* ctx, void* handle) {
  u32 number = FsaHandleNumber(handle);
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; i++) {
    if (ctx->cluster[i].handle == number) return ctx->cluster[i].serial;
  }
  return 0;
}

u32 GetRelevantAdapterForScsi(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device) {
  // The answer is 0 for a null device, for a device on this adapter, and for a serial not in the
  // cluster list.
  if (device == nullptr) return 0;
  if (device->adapterSerialNumber == ctx->generalInfo.serialNumber) return 0;
  return FindAdapterHandleWithSerialNumber(ctx, device->adapterSerialNumber);
}

u32 CT_GetInternalID(const tag_FSA_CONTAINER* c) { return c->number; }

u32 CT_GetInternalUID(const tag_FSA_CONTAINER* c) { return c->uid; }

int IsTopMostOsW2K(const FSAAPI_CONTEXT* ctx) {
  // The top-most OS type is used when nonzero; otherwise the host OS type is used.
  u32 os = ctx->generalInfo.topMostOSType != 0 ? ctx->generalInfo.topMostOSType
                                                : ctx->generalInfo.hostOSType;
  return os == 10;
}

int PCK_HasNoHostDriver(const FSAAPI_CONTEXT* ctx) {
  return ctx->connectionKind == FSA_CONN_LOCAL && ctx->simulatorFlag == 1;
}

void UtilPrintDebugFormatted(const char* format, ...) { (void)format; }

