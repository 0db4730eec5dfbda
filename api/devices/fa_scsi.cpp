// Device methods: the request (FIB 500, payload word 0 = 3), the drive
// handle in both directions, the verify and zero tasks, and the exported
// drive operation FsaStorageDevice.
#include "api/devices/fa_scsi.h"

#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_failover.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_blink.h"
#include "api/devices/fa_diskset.h"
#include "api/fa_api.h"
#include "api/fa_change_report.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "api/fa_paramchk.h"
#include "api/fa_platform_stubs.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

constexpr u32 kSliceTypeDos = 3;  // a slice holding a DOS partition

// Drive-handle fields: bus in bits 7-12, lun in bits 4-6, target in bits 0-3.
constexpr u32 kBusMask = 63;
constexpr u32 kLunMask = 7;
constexpr u32 kTargetMask = 15;
constexpr u32 kBusShift = 7;
constexpr u32 kLunShift = 4;

void StartTask(FSAAPI_CONTEXT* ctx, u32 task, int driveHandle, u32 repair) {
  SCSI_START_TASK request;
  std::memset(&request, 0, sizeof(request));
  request.task = task;
  request.repair = repair;
  request.driveHandle = static_cast<u32>(driveHandle);
  FSA_STATUS status =
      SCSI_sendfib(ctx, 0, SCSI_METHOD_START_TASK, &request, sizeof(request), 0);
  // A verify the controller will not start is usually one task too many.
  if (task == SCSI_TASK_VERIFY && status == FSA_STS_DEVICE_METHOD_FAILED)
    status = FSA_STS_VERIFY_NOT_STARTED;
  if (status != 1) throw status;
}

// A task is started only on a drive that is there and ready: a failed or
// missing drive is refused as such, before anything else is changed for
// the task (a zero's containers removed), rather than by the start's
// refusal, which names no cause.
void ThrowUnlessDriveReady(FSAAPI_CONTEXT* ctx, int driveHandle) {
  SCSI_IDENTIFICATION id;
  std::memset(&id, 0, sizeof(id));
  const FSA_STATUS status = SCSI_sendfib(ctx, driveHandle, SCSI_METHOD_IDENTIFY, &id, sizeof(id), 0);
  if (status == FSA_STS_DEVICE_METHOD_FAILED) throw FSA_STATUS{FSA_STS_NO_SUCH_DEVICE};
  if (status != FSA_STS_SUCCESS) throw status;
  if (!(id.flags & SCSI_IDENT_READY)) throw FSA_STATUS{FSA_STS_DEVICE_NOT_READY};
}

// Zero, once the checks of its operation have passed. A failure after the
// first container was deleted says that the drive was not zeroed.
void ZeroDrive(FSAAPI_CONTEXT* ctx, int driveHandle, bool removeContainers, const FSA_STORAGE_DEVICE& device) {
  PCK_ThrowIfScsiDeviceIs(ctx, driveHandle, PCK_SCSI_TASK_RUNNING);
  ThrowUnlessDriveReady(ctx, driveHandle);
  try {
    PCK_CheckAndRemoveActiveCtrs(ctx, driveHandle, removeContainers ? 1 : 0, 0);
    SCSI_StartZero(ctx, driveHandle);
  } catch (FSA_STATUS) {
    if (FA_ChangeReport(ctx).count != 0) FA_NoteDriveChange(ctx, FSA_CHG_DISK_NOT_CHANGED, device, 1);
    throw;
  }
}

FSA_STATUS StorageDevice(FSAAPI_CONTEXT* ctx, void* handle, const FSA_STORAGE_DEVICE* device,
                         u32 operation, void* arguments) {
  if (ctx->connectionKind == FSA_CONN_REMOTE)
    return NetworkStorageDevice(handle, device, operation, arguments);
  FSA_STORAGE_DEVICE mapped;
  u32 owner = ScsiAdapterHandle(ctx, device, &mapped);
  if (owner != 0) return FsaStorageDevice(FsaHandleFromNumber(owner), &mapped, operation, arguments);
  // An address that does not fit a drive handle would wrap onto another drive.
  if (!SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
  const int drive = SCSI_GetInternalID(ctx, device);
  const int slice = CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr);
  auto* args = static_cast<FSA_STORAGE_DEVICE_ARGS*>(arguments);
  switch (operation) {
    case FSA_SD_VERIFY:
    case FSA_SD_VERIFY_REPAIR:
      PCK_ThrowIfScsiDeviceIs(ctx, drive, PCK_SCSI_TASK_RUNNING);
      ThrowUnlessDriveReady(ctx, drive);
      SCSI_StartVerify(ctx, drive, operation == FSA_SD_VERIFY_REPAIR ? 1 : 0);
      return 1;
    case FSA_SD_ZERO_NO_DOS_NO_MBR:
      if (SCSI_hasDosPartition(ctx, slice)) return FSA_STS_DISK_HAS_RECORDS;
      [[fallthrough]];
    case FSA_SD_ZERO_NO_MBR:
      // A record that cannot be read may hold what the check protects: it
      // counts as present.
      if (CT_MbrExists(ctx, static_cast<u32>(slice)) != 0) return FSA_STS_DISK_HAS_RECORDS;
      ZeroDrive(ctx, drive, false, *device);
      return 1;
    case FSA_SD_ZERO:
    case FSA_SD_ZERO_REMOVING:
      ZeroDrive(ctx, drive, operation == FSA_SD_ZERO_REMOVING, *device);
      return 1;
    case FSA_SD_REMOVE_DEAD:
      // The removal's refusals (a locked or special partition) reach the caller.
      return CT_RemoveDeadPartitions(ctx, drive, args ? &args->deadPartition : nullptr, device);
    case FSA_SD_BLINK:
      if (args == nullptr) return FSA_STS_BAD_PARAMETER;
      SCSI_BlinkDrive(ctx, device, args->blinkSeconds);
      return 1;
    case FSA_SD_UNSUPPORTED:
      return FSA_STS_NOT_IMPLEMENTED;
    default:
      return FSA_STS_BAD_OPERATION;
  }
}

}  // namespace

FSA_STATUS SCSI_sendfibToTarget(FSAAPI_CONTEXT* ctx, u32 target, int object, u32 method,
                                void* data, int size, int throwOnError) {
  FSA_STATUS status;
  if (size < 0 || size > SCSI_MAX_METHOD_DATA) {
    UtilPrintDebugFormatted("Unable to send scsi command, command is too large\n");
    status = FSA_STS_METHOD_DATA_TOO_LONG;
  } else {
    _FIB fib = LibraryFib(ContainerCommand, static_cast<u16>(size + SCSI_METHOD_DATA_OFFSET));
    fib.Reserved20 = static_cast<u32>(object);
    FibSetPayloadWord(fib, 0, VM_DeviceMethod);
    FibSetPayloadWord(fib, 1, SCSI_METHOD_HEAD_WORD1);
    FibSetPayloadWord(fib, 2, target);
    FibSetPayloadWord(fib, 3, static_cast<u32>(object));
    FibSetPayloadWord(fib, 4, method);
    u8* place = fib.data + SCSI_METHOD_DATA_OFFSET;
    if (data != nullptr && size > 0) std::memcpy(place, data, static_cast<size_t>(size));
    status = FsaInternalSendReceiveFib(ctx, &fib, 0);
    if (status == 1) {
      if (data != nullptr && size > 0) std::memcpy(data, place, static_cast<size_t>(size));
      if (FibPayloadWord(fib, 0) != 0) status = FSA_STS_DEVICE_METHOD_FAILED;
    }
  }
  if (throwOnError && status != 1) throw status;
  return status;
}

FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, int object, u32 method, void* data, int size,
                        int throwOnError) {
  return SCSI_sendfibToTarget(ctx, ctx->scsiMethod, object, method, data, size, throwOnError);
}

int SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device) {
  (void)ctx;
  if (device->kind != 0) return -1;
  return static_cast<int>((device->scsi.bus & kBusMask) << kBusShift |
                          (device->scsi.lun & kLunMask) << kLunShift |
                          (device->scsi.target & kTargetMask));
}

void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* out, int driveHandle) {
  const u32 id = static_cast<u32>(driveHandle);
  std::memset(out, 0, sizeof(*out));
  out->kind = 0;
  out->scsi.bus = static_cast<u8>((id >> kBusShift) & kBusMask);
  out->scsi.target = static_cast<u8>(id & kTargetMask);
  out->scsi.lun = static_cast<u8>((id >> kLunShift) & kLunMask);
  // The drive belongs to the adapter that owns its disk set. The request
  // goes without the API mutex: the event thread converts ids too.
  FSA_DISK_SET_INFO info;
  u64 owner = 0;
  try {
    DS_GetDriveInfo(ctx, id, &info, nullptr);
    owner = info.ownerId;
  } catch (FSA_STATUS) {
  }
  out->scsi.adapterSerialNumber =
      owner != 0 ? FsaGetSerialFromDSOwner(owner) : ctx->generalInfo.serialNumber;
}

bool SCSI_AddressFits(const FSA_STORAGE_DEVICE* device) {
  return device->kind == 0 && device->scsi.bus <= kBusMask && device->scsi.target <= kTargetMask &&
         device->scsi.lun <= kLunMask;
}

int SCSI_hasDosPartition(FSAAPI_CONTEXT* ctx, int slice) {
  if (slice < 0) return 0;
  u32 sectors = 0, word7 = 0, word1 = 0, drive = 0, adapter = 0;
  _DSKSLICE_TYPE type = 0;
  CT_GetSliceInfo(ctx, static_cast<u32>(slice), &sectors, &word7, &word1, &drive, &adapter, &type);
  return type == kSliceTypeDos ? 1 : 0;
}

void SCSI_StartVerify(FSAAPI_CONTEXT* ctx, int driveHandle, int repair) {
  StartTask(ctx, SCSI_TASK_VERIFY, driveHandle, repair ? 1 : 0);
}

void SCSI_StartZero(FSAAPI_CONTEXT* ctx, int driveHandle) {
  StartTask(ctx, SCSI_TASK_ZERO, driveHandle, 0);
  // The drive's partition table goes with the zero: free space and
  // partitions read afterwards must come from the controller, not the cache.
  CT_InvalidateCache(ctx);
}

FSA_STATUS SCSI_BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, u32 seconds) {
  if (ctx->connectionKind == FSA_CONN_REMOTE) throw FSA_STATUS{NetworkBlinkDrive(ctx, device, seconds)};
  // Contexts opened in a mode without a blinker have nothing to blink with.
  if (ctx->blinkManager == nullptr) throw FSA_STATUS{FSA_STS_NOT_IMPLEMENTED};
  return ctx->blinkManager->BlinkDrive(ctx, device, seconds);
}

FSA_STATUS FsaStorageDevice(void* handle, const FSA_STORAGE_DEVICE* device, u32 operation,
                            void* arguments) {
  // The paused test comes last, once the call holds the adapter.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  // What the operation changed before a failure is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  if (device == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return StorageDevice(ctx, handle, device, operation, arguments);
  } catch (FSA_STATUS status) {
    return status;
  }
}
