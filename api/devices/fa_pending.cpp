// Library calls whose services are not built yet. The storage-device
// description answers, for one given device, only what the drive says of
// itself (identification, capacity, blinking) so that a drive can be told
// from an address with nothing behind it; the enumeration and the rest of
// the description (states, slice, disk set) answer 66 until the device
// information is built.
#include <cstring>

#include "api/devices/fa_blink.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"

FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                   FSA_STORAGE_DEVICE_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (next != 0) return FSA_STS_NOT_IMPLEMENTED;
  if (device == nullptr || info == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    std::memset(info, 0, sizeof(*info));
    if (!SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
    const int drive = SCSI_GetInternalID(ctx, device);
    SCSI_IDENTIFICATION id;
    std::memset(&id, 0, sizeof(id));
    SCSI_sendfib(ctx, drive, SCSI_METHOD_IDENTIFY, &id, sizeof(id), 1);
    info->device = *device;
    info->device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
    info->deviceType = id.peripheral & 0x1F;
    info->ready = (id.flags & SCSI_IDENT_READY) ? 1 : 0;
    info->removable = (id.removable & SCSI_IDENT_REMOVABLE) ? 1 : 0;
    std::memcpy(info->vendor, id.vendor, sizeof(info->vendor));
    std::memcpy(info->product, id.product, sizeof(info->product));
    std::memcpy(info->revision, id.revision, sizeof(info->revision));
    std::memcpy(info->identification, id.serial, sizeof(info->identification));
    if (info->ready && info->deviceType == SCSI_TYPE_DISK) {
      SCSI_CAPACITY capacity;
      std::memset(&capacity, 0, sizeof(capacity));
      if (SCSI_sendfib(ctx, drive, SCSI_METHOD_CAPACITY, &capacity, sizeof(capacity), 0) == 1) {
        info->blockCount = capacity.blockCount;
        info->blockSize = capacity.blockSize;
      }
    } else {
      info->accessState = 2;  // not a ready disk
    }
    if (ctx->blinkManager != nullptr) info->blinking = ctx->blinkManager->IsDriveBlinking(device);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}
