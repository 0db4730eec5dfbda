// Disk initialisation for container use: an old partition table refused
// unless the caller overwrites it, the containers that die with the disk
// checked, then the disk's tasks stopped when the caller asks, those
// containers removed, and the controller's own partition table written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_change_report.h"
#include "api/fa_paramchk.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"

namespace {

constexpr u32 kTaskRoom = AIF_MAX_JOB_DESCS;
constexpr int kNoPartnerBus = 255;
// Once its tasks were stopped, a disk is given this long to list none.
constexpr u32 kTasksGoneMs = 2000;
constexpr u32 kTasksGonePollMs = 100;

// Stops the tasks of a drive and sees each end; the API mutex is given up
// while a task is awaited. Each stop is noted in the change record; a stop
// the controller refuses throws 145 with the drive named, and the tasks
// stopped before it stay stopped.
void StopDriveTasks(FSAAPI_CONTEXT* ctx, u32 drive, const FSA_STORAGE_DEVICE& device, CMutexObject* guard) {
  FSA_TASK_DESCRIPTOR tasks[kTaskRoom];
  const u32 count = std::min(AIF_GetTaskListForScsi(ctx, drive, tasks), kTaskRoom);
  if (count == 0) return;
  for (u32 i = 0; i < count; ++i) {
    const FSA_STATUS stopped = AIF_StopTaskForChange(ctx, tasks[i].taskId, tasks[i].function);
    if (stopped != FSA_STS_SUCCESS) {
      FA_NoteRefusedDrive(ctx, device);
      throw stopped;
    }
    FA_NoteChange(ctx, FSA_CHG_TASK_STOPPED, tasks[i].taskId, FSA_NO_CONTAINER);
  }
  for (u32 i = 0; i < count; ++i) {
    try {
      WaitForTaskFinish(ctx, tasks[i].taskId, guard);
    } catch (FSA_STATUS) {
      // the check below tells whether anything still runs
    }
  }
  for (u32 waited = 0; waited < kTasksGoneMs && AIF_GetTaskListForScsi(ctx, drive, nullptr) > 0;
       waited += kTasksGonePollMs)
    faos_Sleep(kTasksGonePollMs);
}

// Whether a disk on a bus shared with the cluster partner is initialised
// here (0), or the status of doing it through the partner or refusing it.
FSA_STATUS InitThroughOwner(FSAAPI_CONTEXT* ctx, void* handle, int overwrite, const FSA_STORAGE_DEVICE* device,
                            int stopTasks, u32 drive, bool* handled) {
  *handled = true;
  if (ctx->connectionKind == FSA_CONN_REMOTE)
    return NetworkInitStorageDeviceForFsa(handle, overwrite, device, stopTasks);
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof(info));
  const FSA_STATUS status = FsaGetDriveInfo(handle, drive, &info, nullptr);
  if (status == FSA_STS_NOT_DISK_OWNER) return status;
  if (status != FSA_STS_SUCCESS) {
    if (!stopTasks) return status;
    *handled = false;
    return FSA_STS_SUCCESS;
  }
  void* partner = FsaHandleFromNumber(ctx->partnerHandle);
  if (info.ownerId == FsaGetOwnerId(handle)) {
    *handled = false;
    return FSA_STS_SUCCESS;
  }
  if (info.ownerId != FsaGetOwnerId(partner)) return FSA_STS_NOT_DISK_OWNER;
  FSA_STORAGE_DEVICE onPartner = *device;
  const int bus = FsaMapToPartnerBus(handle, device->scsi.bus);
  if (bus < 0 || bus == kNoPartnerBus) return FSA_STS_NO_PARTNER_BUS;
  onPartner.scsi.bus = static_cast<u8>(bus);
  return FsaInitStorageDeviceForFsa(partner, overwrite, &onPartner, stopTasks);
}

FSA_STATUS InitStorageDevice(FSAAPI_CONTEXT* ctx, void* handle, int overwrite, const FSA_STORAGE_DEVICE* device,
                             int stopTasks, CMutexObject* guard) {
  // An address that does not fit a drive handle would wrap onto another drive.
  if (!SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
  const u32 drive = static_cast<u32>(SCSI_GetInternalID(ctx, device));
  if (ctx->partnerHandle != 0 && SCD_BUS_SHARED(ctx, &device->scsi)) {
    bool handled = false;
    const FSA_STATUS status = InitThroughOwner(ctx, handle, overwrite, device, stopTasks, drive, &handled);
    if (handled) return status;
  }
  // Every check comes before the first change: the drive's tasks are
  // stopped only once the drive and the containers that go with it passed.
  if (!stopTasks && AIF_GetTaskListForScsi(ctx, drive, nullptr) > 0) return FSA_STS_CONTAINER_TASK_RUNNING;
  const int slice = CT_GetSliceFromDriveHandle(ctx, drive, 1, nullptr);
  const int mbr = CT_MbrExists(ctx, static_cast<u32>(slice));
  if (mbr == 2) return FSA_STS_NO_SUCH_DEVICE;
  if (!overwrite && !stopTasks && (mbr == 1 || SCSI_hasDosPartition(ctx, slice))) return FSA_STS_DISK_HAS_RECORDS;
  PCK_CheckActiveCtrsRemovable(ctx, static_cast<int>(drive), 1);

  if (stopTasks) StopDriveTasks(ctx, drive, *device, guard);
  if (AIF_GetTaskListForScsi(ctx, drive, nullptr) > 0) {
    FA_NoteRefusedDrive(ctx, *device);
    return FSA_STS_CONTAINER_TASK_RUNNING;
  }
  PCK_CheckAndRemoveActiveCtrs(ctx, static_cast<int>(drive), 1, stopTasks);

  // The controller reads its configuration again when the disk held
  // partitions of a container, or its old table cannot be read.
  bool reconfigure = false;
  if (mbr == 1) {
    SliceMBR old{};
    if (!CT_ReadMBR(ctx, static_cast<u32>(slice), &old)) {
      reconfigure = true;
    } else {
      const u32 count = std::min(old.recordCount, CT_MAX_PARTITIONS);
      std::vector<Partition> records(count);
      if (count != 0) CT_GetDiskPartitions(ctx, static_cast<u32>(slice), records.data(), count);
      for (const Partition& p : records) reconfigure = reconfigure || p.ownerSerial != 0;
    }
  }
  const FSA_STATUS written = CT_WriteMBR(ctx, static_cast<u32>(slice), ctx->generalInfo.word36);
  if (written != FSA_STS_SUCCESS) return written;
  CT_InvalidateCache(ctx);
  if (reconfigure) CT_ReConfig(ctx, 0);
  return FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS FsaInitStorageDeviceForFsa(void* handle, int overwrite, const FSA_STORAGE_DEVICE* device, int stopTasks) {
  // The paused test comes once the call holds the adapter.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  // What the operation changed before a failure is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  if (device == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_STATUS status;
  try {
    status = InitStorageDevice(ctx, handle, overwrite, device, stopTasks, entry.MutexGuard());
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  // A failure after the first change says that the disk was not initialised.
  if (status != FSA_STS_SUCCESS && FA_ChangeReport(ctx).count != 0)
    FA_NoteDriveChange(ctx, FSA_CHG_DISK_NOT_CHANGED, *device, 0);
  return status;
}
