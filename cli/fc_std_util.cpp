// Handler support routines: whether an adapter is open, completing devices,
// free space and containers against the controller, choosing the cluster
// partner, and waiting for a controller task.
#include "cli/fc_std_util.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/vrencli.h"
#include "commands/fc_std_func.h"

FSA_STORAGE_DEVICE_SPACE fpUsed[FC_FREE_SPACE_RESERVATIONS];
u32 numFpUsed = 0;

namespace {

// More pieces than any controller's partition table holds: a walk that has
// not ended by then is not making progress.
constexpr int kMaxPartitionWalk = 4096;
// Status 24: "Too many elements were specified to create a container."
constexpr FSA_STATUS kTooManyElements = 24;
// Room of the task list read after a wait: ten descriptors.
constexpr u32 kWaitTaskListBytes = 10 * sizeof(FSA_TASK_DESCRIPTOR);

// Maintenance-mode and dirty-file-system words of the general information.
const u32& MaintenanceWord(const FSA_GENERAL_INFO& info) { return info.miscStatusFlag; }
const u32& DirtyFileSystemWord(const FSA_GENERAL_INFO& info) { return info.word35; }

int SameDevice(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.kind == b.kind && a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target &&
         a.scsi.lun == b.scsi.lun;
}

void CommandErrorF(CVrenCmdCLI* cli, const char* format, const char* a, const char* b = "") {
  int needed = std::snprintf(nullptr, 0, format, a, b);
  if (needed < 0) return;
  std::string text(static_cast<size_t>(needed), '\0');
  std::snprintf(text.data(), text.size() + 1, format, a, b);
  cli->DisplayCommandError(text.c_str());
}

// Takes the command's earlier reservations off the front of a piece.
void TakeOffReservations(FSA_PARTITION& piece) {
  for (int changed = 1; changed;) {
    changed = 0;
    for (u32 i = 0; i < numFpUsed; ++i) {
      const FSA_STORAGE_DEVICE_SPACE& r = fpUsed[i];
      if (r.size == 0 || !SameDevice(r.device, piece.device) || r.offset != piece.offset) continue;
      const u64 taken = r.size < piece.size ? r.size : piece.size;
      piece.offset += r.size;
      piece.size -= taken;
      changed = 1;
    }
  }
}

struct ContainerInfoBuffer {
  ContainerInfoBuffer() : bytes(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]()) {}
  FSA_CONTAINER_INFO* get() const { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  std::unique_ptr<u8[]> bytes;
};

FSA_STATUS ReadContainer(void* handle, const tag_FSA_CONTAINER& id, ContainerInfoBuffer& buffer) {
  if (!buffer.get()) return FSA_STS_NOT_IMPLEMENTED;
  return FsaGetContainerInfo(handle, 0, &id, buffer.get(), FSA_CONTAINER_INFO_MAX_SIZE);
}

// The failure line of a task by what it does.
const char* TaskFailureLine(FSA_TASK_FUNCTION function) {
  switch (function) {
    case 0: return "\nThe disk clear operation failed to complete successfully\n";
    case 1: return "\nThe disk verify task failed to completed successfully\n";
    case 9: return "\nThe raid5 scrub operation failed to complete successfully\n";
    case 14: return "\nThe reconfigure operation failed to complete successfully\n";
    case 15:
    case 16: return "\nThe format task failed to complete successfully\n";
    default: return "\nThe task failed to complete successfully\n";
  }
}

// The id of the first listed task of `function`; 0 when none is listed.
u32 FirstTaskOf(const FSA_TASK_DESCRIPTOR* list, u32 count, FSA_TASK_FUNCTION function) {
  const u32 listed = count < kWaitTaskListBytes / sizeof(FSA_TASK_DESCRIPTOR)
                         ? count
                         : static_cast<u32>(kWaitTaskListBytes / sizeof(FSA_TASK_DESCRIPTOR));
  for (u32 i = 0; i < listed; ++i)
    if (list[i].function == function) return list[i].taskId;
  return 0;
}

// What a waited-for task last reported; written on the adapter's event thread.
struct TaskWatch {
  std::atomic<u32> state{FSA_TASK_STATE_RUNNING};
  std::atomic<int> ended{0};
  std::mutex lock;
  std::condition_variable endSeen;

  // Waits at most `limit` for the task's final report; true once it came.
  bool WaitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock);
    return endSeen.wait_for(hold, limit, [this] { return ended.load() != 0; });
  }
};

// How long a wait that saw its task leave the controller gives the task's
// final report to arrive. The controller forgets a task a moment before that
// report reaches the event thread; without it a failed task would look like
// one that ended well.
constexpr std::chrono::milliseconds kFinalReportWait{5000};

// Status of the final report to a registration for one task.
constexpr FSA_STATUS kFinalReport = 99;

void WatchTask(FSA_STATUS code, const FSA_TASK_INFO* info, void* data) {
  TaskWatch* watch = static_cast<TaskWatch*>(data);
  if (!info || !watch) return;
  std::lock_guard<std::mutex> hold(watch->lock);
  watch->state = info->state;
  if (code == kFinalReport || (info->state != FSA_TASK_STATE_RUNNING && info->state != FSA_TASK_STATE_SUSPENDED)) {
    watch->ended = 1;
    watch->endSeen.notify_all();
  }
}

// Watches whose registration could not be taken away: a report may still
// reach them, so they stay for the life of the process.
void KeepForLateReports(TaskWatch* watch) {
  static std::mutex lock;
  static auto* kept = new std::vector<TaskWatch*>;
  std::lock_guard<std::mutex> hold(lock);
  try {
    kept->push_back(watch);
  } catch (const std::bad_alloc&) {
    // Not listed, but not freed either.
  }
}

// A wait's watch of its task and the progress registration that feeds it.
// The watch lives on the heap and goes only once the registration is surely
// gone: until then a report of the task may still reach it. Whatever ends
// the wait takes the registration away.
class WatchRegistration {
 public:
  WatchRegistration(const FC_TASK_CALLS& calls, void* handle) : calls_(calls), handle_(handle) {}
  ~WatchRegistration() {
    End();
    if (removed_) {
      delete watch_;
    } else if (watch_) {
      KeepForLateReports(watch_);
    }
  }
  WatchRegistration(const WatchRegistration&) = delete;
  WatchRegistration& operator=(const WatchRegistration&) = delete;

  // True when the task's reports reach the watch.
  bool Start(u32 task) {
    watch_ = new (std::nothrow) TaskWatch;
    if (!watch_) return false;
    task_ = task;
    registered_ = true;
    // A failed registration is taken away all the same (End): a library
    // that kept part of it must not call into a watch that is gone.
    return calls_.progress(handle_, task, 0, WatchTask, watch_) == FSA_STS_SUCCESS;
  }
  // No report reaches the watch afterwards; it can still be read.
  void End() {
    if (!registered_) return;
    registered_ = false;
    removed_ = calls_.progress(handle_, task_, 0, nullptr, nullptr) == FSA_STS_SUCCESS;
  }
  TaskWatch* Watch() const { return watch_; }

 private:
  const FC_TASK_CALLS& calls_;
  void* handle_;
  u32 task_ = 0;
  TaskWatch* watch_ = nullptr;
  bool registered_ = false;
  bool removed_ = true;
};

}  // namespace

int CheckAdapterOpen(CVrenCmdCLI* cli) {
  CFCCommonCommandInfo* info = cli->GetCommonInfo();
  if (!info->handle) {
    cli->DisplayCommandError("Adapter must be opened before this command is used.");
    return 0;
  }
  if (MaintenanceWord(info->generalInfo))
    cli->DisplayOutputF("************* Adapter In Maintenance Mode *************\n");
  if (DirtyFileSystemWord(info->generalInfo))
    cli->DisplayOutputF("*** Full Verify File System Required For Dirty File Systems ***\n");
  return 1;
}

void SetScsiDeviceDefault(CVrenCmdCLI* cli, CParamScsiDevice& device) {
  cli->GetCommonInfo()->defaultDevice = device;
}

int FixUpScsiDevice(CVrenCmdCLI* cli, CParamScsiDevice& device, int continuation) {
  CFCCommonCommandInfo* info = cli->GetCommonInfo();
  device.FillUnspecifiedComponents(continuation ? info->lastDevice : info->defaultDevice);
  info->lastDevice = device;
  return 1;
}

int FixUpFreeSpace(CVrenCmdCLI* cli, CParamFreeSpace& space, int continuation) {
  return FixUpFreeSpaceWith(cli, space, continuation, FsaGetFsaPartitionInfo);
}

int FixUpFreeSpaceWith(CVrenCmdCLI* cli, CParamFreeSpace& space, int continuation, FC_PARTITION_WALK walk) {
  if (!CheckAdapterOpen(cli)) return 0;
  CFCCommonCommandInfo* common = cli->GetCommonInfo();
  space.FillUnspecifiedScsiComponents(continuation ? common->lastDevice : common->defaultDevice);
  common->lastDevice = space.GetDevice();
  unsigned long long wantedOffset = 0, wantedSize = 0;
  const int offsetGiven = space.GetOffset(&wantedOffset);
  const int sizeGiven = space.GetSize(&wantedSize);
  if (!continuation) numFpUsed = 0;

  const FSA_STORAGE_DEVICE device = static_cast<const FSA_STORAGE_DEVICE>(space.GetDevice());
  enum { NOT_FOUND, FAILED, FOUND } result = NOT_FOUND;
  FSA_PARTITION request{device, 0, 0};
  FSA_PARTITION found{};
  int seenDevice = 0;
  for (int step = 0; step < kMaxPartitionWalk && result == NOT_FOUND; ++step) {
    FSA_PARTITION_INFO piece{};
    const FSA_STATUS walked = walk(common->handle, 1, &request, &piece);
    if (walked == FSA_STS_NO_MORE_PARTITIONS) break;
    // A walk the controller refused found nothing: its status says why.
    if (walked != FSA_STS_SUCCESS) return FsaCheckStatus(walked, cli);
    request = piece.partition;
    // The walk may begin before this device's pieces; it ends behind them.
    if (!SameDevice(piece.partition.device, device)) {
      if (seenDevice) break;
      continue;
    }
    seenDevice = 1;
    FSA_PARTITION candidate = piece.partition;
    TakeOffReservations(candidate);
    const int used = piece.state != FSA_PARTITION_STATE_FREE;
    if (offsetGiven && sizeGiven) {
      if (candidate.offset != wantedOffset || candidate.size != wantedSize) continue;
      if (used) {
        cli->DisplayCommandError("Specified free space is actually used.");
        result = FAILED;
      } else {
        found = candidate;
        result = FOUND;
      }
    } else if (used) {
      continue;
    } else if (sizeGiven) {
      if (candidate.size < wantedSize) continue;
      found = candidate;
      found.size = wantedSize;
      result = FOUND;
    } else {
      if (candidate.size < FC_FREE_SPACE_GRAIN) {
        CommandErrorF(cli, "There is less than 64K bytes left on device %s", space.GetDevice().GetFormattedText());
        result = FAILED;
      } else {
        found = candidate;
        found.size = candidate.size / FC_FREE_SPACE_GRAIN * FC_FREE_SPACE_GRAIN;
        result = FOUND;
      }
    }
  }

  if (result == FAILED) return 0;
  if (result == NOT_FOUND) {
    if (sizeGiven) {
      CFCString size(CParamInt(static_cast<long long>(wantedSize)).GetFormattedText());
      size.TrimTrailingSpaces();
      CommandErrorF(cli, "%s bytes cannot be found on device %s", size.GetString(),
                    space.GetDevice().GetFormattedText());
    } else {
      CommandErrorF(cli, "Free space %s cannot be located on adapter", space.GetFormattedText());
    }
    return 0;
  }
  // An unreserved piece could be handed out twice in one command.
  if (numFpUsed >= FC_FREE_SPACE_RESERVATIONS) return FsaCheckStatus(kTooManyElements, cli);
  space.SetOffset(found.offset);
  space.SetSize(found.size);
  fpUsed[numFpUsed++] = FSA_STORAGE_DEVICE_SPACE{device, found.offset, found.size};
  return 1;
}

int FixUpContainer(CVrenCmdCLI* cli, CParamContainer& container) {
  if (!CheckAdapterOpen(cli)) return 0;
  if (!container.Specified()) return 1;
  void* handle = cli->GetCommonInfo()->handle;
  const u32 index = container.AdapterIndexValid() ? container.GetAdapterIndex() : 0;
  u32 serial = 0;
  if (FsaGetSerialNumFromIndex(handle, index, &serial) != FSA_STS_SUCCESS) return 0;
  container.FillUnspecifiedComponents(serial);
  ContainerInfoBuffer buffer;
  if (ReadContainer(handle, container, buffer) == FSA_STS_SUCCESS) container.FillUid(buffer.get()->container.uid);
  return 1;
}

int FixUpExistingContainer(CVrenCmdCLI* cli, CParamContainer& container) {
  if (!FixUpContainer(cli, container)) return 0;
  if (container.AdapterIndexValid() || !container.Specified()) return 1;
  void* handle = cli->GetCommonInfo()->handle;
  const tag_FSA_CONTAINER asked = container;
  ContainerInfoBuffer buffer;
  int found = 0;
  u32 owner = asked.adapterSerialNumber;
  if (ReadContainer(handle, asked, buffer) == FSA_STS_SUCCESS) {
    tag_FSA_CONTAINER id = asked;
    id.adapterSerialNumber = buffer.get()->container.adapterSerialNumber;
    id.uid = buffer.get()->container.uid;
    container = id;
    owner = id.adapterSerialNumber;
    found = 1;
  }
  const u32 count = cli->GetClusteredCount();
  for (u32 index = 1; index < count; ++index) {
    void* partner = nullptr;
    u32 serial = 0;
    if (FsaGetHandleFromIndex(handle, index, &partner) != FSA_STS_SUCCESS || !partner) continue;
    if (FsaGetSerialNumFromIndex(handle, index, &serial) != FSA_STS_SUCCESS) continue;
    tag_FSA_CONTAINER id = asked;
    id.adapterSerialNumber = serial;
    if (ReadContainer(partner, id, buffer) != FSA_STS_SUCCESS) continue;
    const FSA_CONTAINER_INFO* info = buffer.get();
    if (info->diskSet.sharing != 1) continue;
    if (found && info->container.adapterSerialNumber != owner) {
      cli->DisplayOutputF("\nMultiple containers with container number %d found, please specify cluster partner number.",
                          static_cast<int>(asked.number));
      return 0;
    }
    id.adapterSerialNumber = info->container.adapterSerialNumber;
    id.uid = info->container.uid;
    container = id;
    owner = id.adapterSerialNumber;
    found = 1;
  }
  return 1;
}

int FixUpNewContainer(CVrenCmdCLI* cli, CParamContainer& container, u32 serial) {
  const int given = container.Specified();
  FixUpContainer(cli, container);
  if (serial != 0 && !given) container.FillserialNumber(serial);
  return 1;
}

void* CheckAdapterPartner(CVrenCmdCLI* cli, CParamInt* partner) {
  const long long count = cli->GetClusteredCount() ? cli->GetClusteredCount() : 1;
  const int given = partner && partner->Specified();
  if (count > 1 && !given) {
    cli->DisplayOutputF("\nClustered adapter, please specify adapter partner number\n");
    return nullptr;
  }
  const long long number = given ? static_cast<long long>(*partner) : 0;
  if (number < 0 || number > count - 1) {
    cli->DisplayOutputF(
        "\nClustered adapter specified is out of range, clustered adapter number must 0 thru %d inclusive\n",
        static_cast<int>(count - 1));
    return nullptr;
  }
  void* handle = nullptr;
  if (FsaGetHandleFromIndex(cli->GetCommonInfo()->handle, static_cast<u32>(number), &handle) != FSA_STS_SUCCESS)
    return nullptr;
  return handle;
}

FSA_STATUS CliWaitForTask(CVrenCmdCLI* cli, FSA_TASK_FUNCTION function, u32 taskId,
                          const tag_FSA_CONTAINER* container, const FSA_STORAGE_DEVICE* device, int* failed) {
  static const FC_TASK_CALLS library{FsaWaitForTaskComplete, FsaGetTaskList, FsaGetTaskDetails,
                                     FsaGetTaskProgress};
  return CliWaitForTaskWith(cli, library, function, taskId, container, device, failed);
}

FSA_STATUS CliWaitForTaskWith(CVrenCmdCLI* cli, const FC_TASK_CALLS& calls, FSA_TASK_FUNCTION function,
                              u32 taskId, const tag_FSA_CONTAINER* container, const FSA_STORAGE_DEVICE* device,
                              int* failed) {
  void* handle = cli->GetCommonInfo()->handle;
  if (function == FSA_TASK_UNKNOWN && taskId == 0) return calls.wait(handle, taskId, container, device);

  FSA_TASK_DESCRIPTOR list[kWaitTaskListBytes / sizeof(FSA_TASK_DESCRIPTOR)] = {};
  u32 count = 0;
  // The controller forgets a task once it has ended, so its end is also
  // watched through its own progress reports while the wait runs.
  u32 watched = taskId;
  if (function != FSA_TASK_UNKNOWN)
    watched = calls.list(handle, device, container, list, &count, kWaitTaskListBytes) == FSA_STS_SUCCESS
                  ? FirstTaskOf(list, count, function)
                  : 0;
  WatchRegistration registration(calls, handle);
  const bool watching = watched != 0 && registration.Start(watched);
  const FSA_STATUS waited = calls.wait(handle, taskId, container, device);

  count = 0;
  FSA_STATUS status = calls.list(handle, device, container, list, &count, kWaitTaskListBytes);
  if (status != FSA_STS_SUCCESS) return status;
  u32 id = taskId;
  if (function != FSA_TASK_UNKNOWN) id = FirstTaskOf(list, count, function);
  FSA_TASK_INFO info{};
  const bool detailed = id != 0 && (status = calls.details(handle, id, &info)) == FSA_STS_SUCCESS;
  // A task the controller no longer knows is judged by its final report,
  // which may still be on its way to the event thread.
  const bool forgotten = id == 0 || status == FSA_STS_TASK_FINISHED;
  TaskWatch* watch = watching ? registration.Watch() : nullptr;
  if (watch && waited == FSA_STS_SUCCESS && !detailed && forgotten) watch->WaitForEnd(kFinalReportWait);
  registration.End();

  u32 state = FSA_TASK_STATE_DONE;
  if (detailed) {
    state = info.state;
  } else if (watch && watch->ended && (id == 0 || id == watched)) {
    state = watch->state;
  } else if (id != 0) {
    return status;
  }
  // A task that has not ended was not waited for: the wait's status says why.
  if (state == FSA_TASK_STATE_RUNNING || state == FSA_TASK_STATE_SUSPENDED) return waited;
  // Only a task that ended well stays silent.
  if (state != FSA_TASK_STATE_DONE) {
    cli->DisplayOutputF("%s", TaskFailureLine(function));
    if (failed != nullptr) *failed = 1;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS OpenedFromCLIUser(CVrenCmdCLI* cli, void* handle, int owns) {
  CFCCommonCommandInfo* info = cli->GetCommonInfo();
  info->ownsAdapter = owns;
  info->handle = handle;
  FsaGetGeneralInformation(handle, &info->generalInfo);
  u32 count = 0;
  u32 serials[16] = {};
  if (FsaGetClusteredAdapters(handle, &count, serials, sizeof serials) == FSA_STS_SUCCESS) {
    cli->SetClusteredCount(count);
    for (u32 i = 0; i < cli->GetClusteredCount(); ++i) cli->GetClusteredSerials()[i] = serials[i];
  }
  return FsaGetTaskProgress(handle, 0, 0, TestCallback, cli);
}

FSA_STATUS CloseOpenAdapter(CVrenCmdCLI* cli) {
  void* handle = cli->GetCommonInfo()->handle;
  return handle ? FsaCloseAdapter(handle) : FSA_STS_SUCCESS;
}

void* GetHandleFromSerialNumber(CVrenCmdCLI* cli, u32 serial) {
  void* out = nullptr;
  if (FsaGetHandleFromSerial(cli->GetCommonInfo()->handle, serial, &out) != FSA_STS_SUCCESS) return nullptr;
  return out;
}
