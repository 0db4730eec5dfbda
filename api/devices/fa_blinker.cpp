// The drive blinker: the list of blinking drives of one adapter and the
// worker thread of each, which reads three random blocks a second for as
// long as its drive's time lasts.
#include "api/devices/fa_blink.h"

#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "port/faux_debug.h"
#include "port/faux_sync.h"
#include "port/faux_threads.h"

struct FSA_BLINK_SHARED {
  FSA_BLINK_SHARED() {
    mutex = faos_CreateMutex(nullptr);
    try {
      closing = faos_CreateWakeEvent();
      allEnded = faos_CreateWakeEvent();
    } catch (FSA_STATUS) {
      if (closing != nullptr) faos_DestroyWakeEvent(closing);
      faos_DestroyMutex(mutex);
      throw;
    }
  }
  ~FSA_BLINK_SHARED() {
    faos_DestroyWakeEvent(allEnded);
    faos_DestroyWakeEvent(closing);
    try {
      faos_DestroyMutex(mutex);
    } catch (FSA_STATUS) {
    }
  }
  FSA_BLINK_SHARED(const FSA_BLINK_SHARED&) = delete;
  FSA_BLINK_SHARED& operator=(const FSA_BLINK_SHARED&) = delete;

  struct Worker {
    u64 id;
    void* thread;
    bool ended;
  };

  // Guards everything below (recursive).
  void* mutex = nullptr;
  // Set when the blinker stops: sleeping workers wake and end at once.
  void* closing = nullptr;
  // Set by the last worker to end once the blinker stops.
  void* allEnded = nullptr;
  bool stopping = false;
  tag_Blinker_Control_Entry* first = nullptr;
  FSAAPI_CONTEXT* context = nullptr;
  std::vector<Worker> workers;
  int workerCount = 0;
  u64 nextWorkerId = 1;
  // What the last worker left behind passes the context to.
  FSAAPI_CONTEXT* handedOver = nullptr;
  void (*dispose)(FSAAPI_CONTEXT*) = nullptr;

  void Unlink(tag_Blinker_Control_Entry* entry) {
    FAUX_AUTORELEASE_MUTEX hold(mutex);
    if (entry->prev != nullptr) {
      entry->prev->next = entry->next;
    } else {
      first = entry->next;
    }
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    delete entry;
  }
};

namespace {

constexpr u32 kReadsPerRound = 3;
constexpr u32 kReadPauseMs = 333;
constexpr int kBlockBytes = 512;

struct WorkerStart {
  std::shared_ptr<FSA_BLINK_SHARED> shared;
  tag_Blinker_Control_Entry* entry;
  u64 workerId;
};

bool SameDrive(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

// Each worker draws its blocks from a generator of its own.
std::minstd_rand WorkerGenerator(u64 workerId, int driveHandle) {
  static std::atomic<u32> salt{0x2545F491};
  const u32 seed = salt.fetch_add(0x9E3779B9) ^ static_cast<u32>(workerId * 2654435761u) ^
                   static_cast<u32>(driveHandle);
  return std::minstd_rand(seed == 0 ? 1 : seed);
}

}  // namespace

FSA_BLINK_MANAGER::FSA_BLINK_MANAGER() : m_shared(std::make_shared<FSA_BLINK_SHARED>()) {}

FSA_BLINK_MANAGER::~FSA_BLINK_MANAGER() {
  // A manager that left workers behind has handed the context over; they
  // keep the shared part.
  Stop();
}

bool FSA_BLINK_MANAGER::Stop() {
  FSA_BLINK_SHARED& s = *m_shared;
  bool waitFor = false;
  {
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    if (!s.stopping) {
      s.stopping = true;
      for (tag_Blinker_Control_Entry* e = s.first; e != nullptr; e = e->next) e->remaining = 0;
    }
    waitFor = s.workerCount > 0;
  }
  // Workers asleep between reads wake now; one inside a controller call
  // ends when the call returns, which the wait gives a limit.
  faos_SetWakeEvent(s.closing);
  if (waitFor && !faux_WaitLimitPassesAtOnce(FSA_BLINK_STOP_WAIT_MS))
    faos_WaitWakeEvent(s.allEnded, FSA_BLINK_STOP_WAIT_MS);
  std::vector<FSA_BLINK_SHARED::Worker> workers;
  std::vector<FSA_STORAGE_DEVICE> behind;
  {
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    workers.swap(s.workers);
    for (tag_Blinker_Control_Entry* e = s.first; e != nullptr; e = e->next) behind.push_back(e->device);
  }
  for (FSA_BLINK_SHARED::Worker& w : workers) {
    if (w.ended) {
      faos_JoinThread(w.thread);
    } else {
      faos_DetachThread(w.thread);
    }
  }
  for (const FSA_STORAGE_DEVICE& d : behind)
    FsaUxDbgFilePrintf(FAUX_MOD_THREAD, 1,
                       "-- FSA_BLINK_MANAGER: the blink worker of (%u,%u,%u) did not end within %u ms; left behind\n",
                       d.scsi.bus, d.scsi.target, d.scsi.lun, FSA_BLINK_STOP_WAIT_MS);
  return behind.empty();
}

void FSA_BLINK_MANAGER::HandOver(FSAAPI_CONTEXT* ctx, void (*dispose)(FSAAPI_CONTEXT*)) {
  FSA_BLINK_SHARED& s = *m_shared;
  {
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    if (s.workerCount > 0) {
      s.handedOver = ctx;
      s.dispose = dispose;
      return;
    }
  }
  dispose(ctx);
}

tag_Blinker_Control_Entry* FSA_BLINK_MANAGER::LocateDeviceEntry(const FSA_STORAGE_DEVICE* device) {
  for (tag_Blinker_Control_Entry* e = m_shared->first; e != nullptr; e = e->next)
    if (SameDrive(e->device, *device)) return e;
  return nullptr;
}

void FSA_BLINK_MANAGER::AddDeviceEntry(tag_Blinker_Control_Entry* entry) {
  FSA_BLINK_SHARED& s = *m_shared;
  FAUX_AUTORELEASE_MUTEX hold(s.mutex);
  entry->prev = nullptr;
  entry->next = s.first;
  if (s.first != nullptr) s.first->prev = entry;
  s.first = entry;
}

void FSA_BLINK_MANAGER::UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry) { m_shared->Unlink(entry); }

int FSA_BLINK_MANAGER::IsDriveBlinking(const FSA_STORAGE_DEVICE* device) {
  FAUX_AUTORELEASE_MUTEX hold(m_shared->mutex);
  return LocateDeviceEntry(device) != nullptr ? 1 : 0;
}

int FSA_BLINK_MANAGER::WorkerCount() {
  FAUX_AUTORELEASE_MUTEX hold(m_shared->mutex);
  return m_shared->workerCount;
}

FSA_STATUS FSA_BLINK_MANAGER::BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                                         u32 seconds) {
  FSA_BLINK_SHARED& s = *m_shared;
  // Workers that have ended are joined.
  std::vector<void*> ended;
  {
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    if (s.context == nullptr) s.context = ctx;
    for (size_t i = 0; i < s.workers.size();) {
      if (s.workers[i].ended) {
        ended.push_back(s.workers[i].thread);
        s.workers.erase(s.workers.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  for (void* thread : ended) faos_JoinThread(thread);
  // An unknown drive is refused before anything changes.
  FSA_STORAGE_DEVICE_INFO scratch;
  FSA_STATUS described =
      FsaGetStorageDeviceInfo(FsaHandleFromNumber(ctx->handle), 0, device, &scratch);
  if (described != 1) throw described;

  FAUX_AUTORELEASE_MUTEX hold(s.mutex);
  if (tag_Blinker_Control_Entry* blinking = LocateDeviceEntry(device)) {
    blinking->remaining = seconds;
    return 1;
  }
  if (seconds == 0) return 1;
  // Room for the worker's slot first: a started worker is always joined.
  s.workers.reserve(s.workers.size() + 1);
  auto* entry = new (std::nothrow) tag_Blinker_Control_Entry{};
  auto* start = new (std::nothrow) WorkerStart{m_shared, entry, s.nextWorkerId};
  if (entry == nullptr || start == nullptr) {
    delete entry;
    delete start;
    throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  }
  entry->remaining = seconds;
  entry->device = *device;
  AddDeviceEntry(entry);
  s.workerCount++;
  void* thread = nullptr;
  try {
    thread = faos_CreateJoinableThread(FAB_WorkerRoutine, start);
  } catch (FSA_STATUS) {
    // No worker serves the entry: it goes at once, so the drive does not
    // read as blinking for ever, and the caller hears why.
    s.workerCount--;
    s.Unlink(entry);
    delete start;
    throw;
  }
  s.workers.push_back(FSA_BLINK_SHARED::Worker{s.nextWorkerId++, thread, false});
  return 1;
}

namespace {

// True once the blinker stops: no new controller call is started then.
bool Stopping(const FSA_BLINK_SHARED& s) { return faos_WaitWakeEvent(s.closing, 0) != 0; }

// One worker's blinking; returns when its time is up, the blinker stops or
// the drive cannot be read.
void Blink(FSA_BLINK_SHARED& s, tag_Blinker_Control_Entry* entry, u64 workerId) {
  FSAAPI_CONTEXT* ctx = s.context;
  const int drive = SCSI_GetInternalID(ctx, &entry->device);
  if (Stopping(s)) return;
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr);
  if (Stopping(s)) return;
  SCSI_CAPACITY capacity;
  std::memset(&capacity, 0, sizeof(capacity));
  if (SCSI_sendfib(ctx, drive, SCSI_METHOD_CAPACITY, &capacity, sizeof(capacity), 0) != 1 ||
      capacity.blockCount == 0) {
    return;
  }
  std::minstd_rand random = WorkerGenerator(workerId, drive);
  char block[kBlockBytes];
  for (;;) {
    for (u32 i = 0; i < kReadsPerRound; i++) {
      if (faos_WaitWakeEvent(s.closing, kReadPauseMs)) return;
      const u32 at = static_cast<u32>(random() % capacity.blockCount);
      try {
        CT_ReadData(ctx, block, kBlockBytes, slice, at);
      } catch (FSA_STATUS) {
        // A failed read still made the light flash, or the drive is gone:
        // the next round tells.
      }
    }
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    if (entry->remaining == 0) return;
    if (entry->remaining != FSA_BLINK_UNTIL_STOPPED) entry->remaining--;
  }
}

}  // namespace

void* FAB_WorkerRoutine(void* startArgument) {
  WorkerStart start = *static_cast<WorkerStart*>(startArgument);
  delete static_cast<WorkerStart*>(startArgument);
  FSA_BLINK_SHARED& s = *start.shared;
  // Nothing the worker calls may end the process or skip the unlinking below.
  try {
    Blink(s, start.entry, start.workerId);
  } catch (...) {
  }
  FSAAPI_CONTEXT* handedOver = nullptr;
  void (*dispose)(FSAAPI_CONTEXT*) = nullptr;
  try {
    FAUX_AUTORELEASE_MUTEX hold(s.mutex);
    s.Unlink(start.entry);
    s.workerCount--;
    for (FSA_BLINK_SHARED::Worker& w : s.workers)
      if (w.id == start.workerId) w.ended = true;
    if (s.stopping && s.workerCount == 0) {
      faos_SetWakeEvent(s.allEnded);
      handedOver = s.handedOver;
      dispose = s.dispose;
      s.dispose = nullptr;
    }
  } catch (FSA_STATUS) {
  }
  // The last worker left behind by a closed adapter lets its context go.
  if (dispose != nullptr) dispose(handedOver);
  return nullptr;
}
