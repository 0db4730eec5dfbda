// The drive blinker: the list of blinking drives of one adapter and the
// worker thread of each, which reads three random blocks a second for as
// long as its drive's time lasts.
#include "api/devices/fa_blink.h"

#include <atomic>
#include <cstring>
#include <new>
#include <random>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "port/faux_sync.h"

namespace {

constexpr u32 kReadsPerRound = 3;
constexpr u32 kReadPauseMs = 333;
constexpr int kBlockBytes = 512;

struct WorkerStart {
  FSA_BLINK_MANAGER* manager;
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

FSA_BLINK_MANAGER::FSA_BLINK_MANAGER() {
  m_mutex = faos_CreateMutex(nullptr);
  try {
    m_closing = faos_CreateWakeEvent();
  } catch (FSA_STATUS) {
    faos_DestroyMutex(m_mutex);
    throw;
  }
}

FSA_BLINK_MANAGER::~FSA_BLINK_MANAGER() {
  std::vector<Worker> workers;
  {
    FAUX_AUTORELEASE_MUTEX hold(m_mutex);
    for (tag_Blinker_Control_Entry* e = m_first; e != nullptr; e = e->next) e->remaining = 0;
    workers.swap(m_workers);
  }
  // Workers asleep between reads wake now; each ends and is waited for, so
  // that none outlives the context it reads through.
  faos_SetWakeEvent(m_closing);
  for (Worker& w : workers) faos_JoinThread(w.thread);
  faos_DestroyWakeEvent(m_closing);
  try {
    faos_DestroyMutex(m_mutex);
  } catch (FSA_STATUS) {
  }
}

tag_Blinker_Control_Entry* FSA_BLINK_MANAGER::LocateDeviceEntry(const FSA_STORAGE_DEVICE* device) {
  for (tag_Blinker_Control_Entry* e = m_first; e != nullptr; e = e->next)
    if (SameDrive(e->device, *device)) return e;
  return nullptr;
}

void FSA_BLINK_MANAGER::AddDeviceEntry(tag_Blinker_Control_Entry* entry) {
  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  entry->prev = nullptr;
  entry->next = m_first;
  if (m_first != nullptr) m_first->prev = entry;
  m_first = entry;
}

void FSA_BLINK_MANAGER::UnlinkAndFreeEntry(tag_Blinker_Control_Entry* entry) {
  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  if (entry->prev != nullptr) {
    entry->prev->next = entry->next;
  } else {
    m_first = entry->next;
  }
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  delete entry;
}

int FSA_BLINK_MANAGER::IsDriveBlinking(const FSA_STORAGE_DEVICE* device) {
  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  return LocateDeviceEntry(device) != nullptr ? 1 : 0;
}

int FSA_BLINK_MANAGER::WorkerCount() {
  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  return m_workerCount;
}

void FSA_BLINK_MANAGER::WorkerEnded(tag_Blinker_Control_Entry* entry, u64 workerId) {
  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  UnlinkAndFreeEntry(entry);
  m_workerCount--;
  for (Worker& w : m_workers)
    if (w.id == workerId) w.ended = true;
}

void FSA_BLINK_MANAGER::JoinEnded() {
  std::vector<void*> ended;
  {
    FAUX_AUTORELEASE_MUTEX hold(m_mutex);
    for (size_t i = 0; i < m_workers.size();) {
      if (m_workers[i].ended) {
        ended.push_back(m_workers[i].thread);
        m_workers.erase(m_workers.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  for (void* thread : ended) faos_JoinThread(thread);
}

FSA_STATUS FSA_BLINK_MANAGER::BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                                         u32 seconds) {
  if (m_context == nullptr) m_context = ctx;
  JoinEnded();
  // An unknown drive is refused before anything changes.
  FSA_STORAGE_DEVICE_INFO scratch;
  FSA_STATUS described =
      FsaGetStorageDeviceInfo(FsaHandleFromNumber(ctx->handle), 0, device, &scratch);
  if (described != 1) throw described;

  FAUX_AUTORELEASE_MUTEX hold(m_mutex);
  if (tag_Blinker_Control_Entry* blinking = LocateDeviceEntry(device)) {
    blinking->remaining = seconds;
    return 1;
  }
  if (seconds == 0) return 1;
  // Room for the worker's slot first: a started worker is always joined.
  m_workers.reserve(m_workers.size() + 1);
  auto* entry = new (std::nothrow) tag_Blinker_Control_Entry{};
  auto* start = new (std::nothrow) WorkerStart{this, entry, m_nextWorkerId};
  if (entry == nullptr || start == nullptr) {
    delete entry;
    delete start;
    throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  }
  entry->remaining = seconds;
  entry->device = *device;
  AddDeviceEntry(entry);
  m_workerCount++;
  void* thread = nullptr;
  try {
    thread = faos_CreateJoinableThread(FAB_WorkerRoutine, start);
  } catch (FSA_STATUS) {
    // No worker serves the entry: it goes at once, so the drive does not
    // read as blinking for ever, and the caller hears why.
    m_workerCount--;
    UnlinkAndFreeEntry(entry);
    delete start;
    throw;
  }
  m_workers.push_back(Worker{m_nextWorkerId++, thread, false});
  return 1;
}

namespace {

// One worker's blinking; returns when its time is up, the manager closes or
// the drive cannot be read.
void Blink(FSAAPI_CONTEXT* ctx, tag_Blinker_Control_Entry* entry, void* mutex, void* closing,
           u64 workerId) {
  const int drive = SCSI_GetInternalID(ctx, &entry->device);
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr);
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
      if (faos_WaitWakeEvent(closing, kReadPauseMs)) return;
      const u32 at = static_cast<u32>(random() % capacity.blockCount);
      try {
        CT_ReadData(ctx, block, kBlockBytes, slice, at);
      } catch (FSA_STATUS) {
        // A failed read still made the light flash, or the drive is gone:
        // the next round tells.
      }
    }
    FAUX_AUTORELEASE_MUTEX hold(mutex);
    if (entry->remaining == 0) return;
    if (entry->remaining != FSA_BLINK_UNTIL_STOPPED) entry->remaining--;
  }
}

}  // namespace

void* FAB_WorkerRoutine(void* startArgument) {
  WorkerStart start = *static_cast<WorkerStart*>(startArgument);
  delete static_cast<WorkerStart*>(startArgument);
  FSA_BLINK_MANAGER* manager = start.manager;
  // Nothing the worker calls may end the process or skip the unlinking below.
  try {
    Blink(manager->m_context, start.entry, manager->m_mutex, manager->m_closing, start.workerId);
  } catch (...) {
  }
  manager->WorkerEnded(start.entry, start.workerId);
  return nullptr;
}
