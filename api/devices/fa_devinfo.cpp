// Controller and storage-device information: general information of the
// cluster's adapters and the partner, file-system data, the SCSI channels,
// paused queries, and the description (or enumeration) of storage devices.
#include "api/devices/fa_devinfo.h"

#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_blink.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_async.h"
#include "api/fa_platform_stubs.h"
#include "port/fsa_ct.h"

namespace {

// Access states of a storage-device description.
constexpr u32 kAccessUsable = 0;
// These access and disk states are written into each description by DescribeOne and
// DescribeSharedDisk.
constexpr u32 kAccessNotReadyDisk = 2;
constexpr u32 kAccessNotReachable = 3;
// Disk states.
constexpr u32 kDiskPlain = 0;
constexpr u32 kDiskHasMbr = 1;
constexpr u32 kDiskDos = 2;
constexpr u32 kDiskUnreadable = 3;
constexpr u32 kDiskOtherHost = 4;
constexpr u32 kDiskSpecial = 5;
// Enclosure-processor kinds.
constexpr u32 kProcessorSafTe = 1;
constexpr u32 kProcessorOther = 2;
constexpr u32 kProcessorPpcmgr = 3;
// Slice types.
constexpr u32 kSliceDos = 3;
constexpr u32 kSliceSpecial = 7;
// Peripheral types beyond disk and processor that the description knows.
constexpr u32 kTypeEnclosureServices = 14;
// Identification bits of the transfer.
constexpr u8 kTransferFast = 1u << 0;
constexpr u8 kTransferSlowOther = 1u << 2;
constexpr u8 kWide = 1u << 0;
// The enumeration's next-device modes.
constexpr u32 kFirstDevice = 1;
constexpr u32 kDeviceAfter = 2;
// No more devices than the drive handle can name: a walk that has not
// ended by then is not making progress.
constexpr int kMaxDevicesWalked = 64 * 16 * 8;
// Written into the lun bits of a drive handle so the walk resumes after the last lun of a target.
constexpr u32 kLastLun = 7;

// Compares only the prefix's bytes, so `field` needs no terminator; a prefix longer than `room`
// never matches.
bool StartsWith(const char* field, size_t room, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return n <= room && std::memcmp(field, prefix, n) == 0;
}

// Channel type of every channel of an adapter type.
u32 ChannelTypeOfAdapter(u32 adapterType) {
  if (adapterType == 5) return FSA_CHANNEL_ULTRA_WIDE;
  if (adapterType >= 7 && adapterType <= 9) return FSA_CHANNEL_ULTRA2_LVD;
  if (adapterType >= 10 && adapterType <= 17) return FSA_CHANNEL_ULTRA160;
  return FSA_CHANNEL_NO_INFO;
}

// Bus kind of a controller bus code.
u32 BusKindOfCode(u8 code) {
  switch (code) {
    case 1: return 0;
    case 0: return 1;
    case 2: return 2;
    case 3: return 3;
    default: return 4;
  }
}

// Transfer class of a drive from its rate and the identification's bits.
u32 TransferClass(u32 rate, u8 transfer, bool wide) {
  if (rate >= 151) return FSA_CHANNEL_ULTRA160;
  if (rate >= 61) return FSA_CHANNEL_ULTRA2_LVD;
  if (transfer & kTransferFast) return wide ? FSA_CHANNEL_ULTRA_WIDE : FSA_CHANNEL_ULTRA;
  if (transfer & kTransferSlowOther) return wide ? FSA_CHANNEL_FAST_WIDE : FSA_CHANNEL_FAST;
  return wide ? FSA_CHANNEL_SLOW_WIDE : FSA_CHANNEL_SLOW;
}

// The position of a drive handle in enumeration order (bus, target, lun).
u32 WalkOrder(u32 drive) { return ((drive >> 7) & 63) << 7 | (drive & 15) << 3 | ((drive >> 4) & 7); }

// What becomes of one device: described, or skipped by the enumeration
// (continuing after `resumeFrom`).
struct Outcome {
  bool described;
  FSA_STATUS status;
  u32 resumeFrom;
};
Outcome Described(FSA_STATUS status) { return Outcome{true, status, 0}; }
Outcome Skipped(u32 from) { return Outcome{false, 1, from}; }

// No capacity, blinking, rate or disk set: what cannot be used is not sized.
void ClearUsage(FSA_STORAGE_DEVICE_INFO* info) {
  info->blockCount = 0;
  info->blockSize = 0;
  info->blinking = 0;
  info->transferRate = 0;
  std::memset(&info->diskSet, 0, sizeof(info->diskSet));
}

// A disk that is shared with (or owned by) another controller.
FSA_STATUS DescribeSharedDisk(FSAAPI_CONTEXT* ctx, void* handle, FSA_STORAGE_DEVICE_INFO* info,
                              u32 sliceType, bool* goOn) {
  *goOn = false;
  if (sliceType == kSliceDos && info->diskSet.creatorId == 0) {
    info->diskState = kDiskDos;
    info->accessState = kAccessNotReachable;
    return 1;
  }
  const u64 owner = info->diskSet.ownerId;
  if (owner == FsaGetOwnerId(handle)) {
    *goOn = true;
    return 1;
  }
  // A partner handle of 0 means there is no partner, so ownership is compared only against a
  // configured partner.
  if (ctx->partnerHandle != 0 && owner == FsaGetOwnerId(FsaHandleFromNumber(ctx->partnerHandle))) {
    FSA_STORAGE_DEVICE mapped;
    // The partner numbers the disk by its own buses, so the address is mapped before the partner
    // is asked.
    if (FsaMapToPartnersPerspective(handle, &info->device, &mapped) != 1) {
      info->diskState = kDiskUnreadable;
      info->accessState = kAccessNotReachable;
      return 1;
    }
    FSA_STORAGE_DEVICE_INFO partner;
    std::memset(&partner, 0, sizeof(partner));
    if (FsaGetStorageDeviceInfo(FsaHandleFromNumber(ctx->partnerHandle), 0, &mapped, &partner) != 1) {
      info->diskState = kDiskPlain;
      info->accessState = kAccessNotReachable;
      return 1;
    }
    // The partner's view of its own disk replaces the local states, and the adapter serial number
    // becomes the partner's.
    info->accessState = partner.accessState;
    info->diskState = partner.diskState;
    info->taskRunning = partner.taskRunning;
    info->failoverCount = partner.failoverCount;
    info->diskSet.attached = partner.diskSet.attached;
    info->device.scsi.adapterSerialNumber = partner.device.scsi.adapterSerialNumber;
    return 1;
  }
  // An owner that is neither this controller nor the partner is another host.
  info->diskState = kDiskOtherHost;
  info->accessState = kAccessNotReachable;
  return 1;
}

// Describes the device at a drive handle; with `walking` set a device
// without a slice (or another lun of an enclosure processor) is skipped.
Outcome DescribeOne(FSAAPI_CONTEXT* ctx, void* handle, u32 drive, bool walking, FSA_STORAGE_DEVICE_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  SCSI_IDENTIFICATION id;
  std::memset(&id, 0, sizeof(id));
  SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_IDENTIFY, &id, sizeof(id), 1);
  info->device.kind = 0;
  info->device.scsi.bus = static_cast<u8>(id.bus);
  info->device.scsi.target = static_cast<u8>(id.target);
  info->device.scsi.lun = static_cast<u8>(id.lun);
  info->device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  // The low five bits of the peripheral byte are the SCSI device type.
  info->deviceType = id.peripheral & 0x1F;
  info->ready = (id.flags & SCSI_IDENT_READY) ? 1 : 0;
  info->removable = (id.removable & SCSI_IDENT_REMOVABLE) ? 1 : 0;
  std::memcpy(info->vendor, id.vendor, sizeof(info->vendor));
  std::memcpy(info->product, id.product, sizeof(info->product));
  std::memcpy(info->revision, id.revision, sizeof(info->revision));
  std::memcpy(info->identification, id.serial, sizeof(info->identification));

  // Anything that is not both ready and a disk ends here, with usage cleared.
  if (!(info->ready && info->deviceType == SCSI_TYPE_DISK)) {
    info->accessState = kAccessNotReadyDisk;
    info->diskState = kDiskPlain;
    ClearUsage(info);
    const u32 type = info->deviceType;
    if (type != SCSI_TYPE_PROCESSOR && type != kTypeEnclosureServices) return Described(1);
    const bool ppcmgr = StartsWith(info->product, sizeof(info->product), "PPCMGR");
    if (type == kTypeEnclosureServices || ppcmgr) {
      // When walking, a non-zero lun is skipped with its lun bits set to 7. Example: handle 0xA3
      // resumes from 0xF3 (bus 1, target 3, lun 7), so the walk moves past the other luns of the
      // same enclosure.
      info->processorKind = kProcessorPpcmgr;
      // The other luns of such a processor are the same enclosure.
      if (walking && id.lun != 0) return Skipped((drive & ~(7u << 4)) | kLastLun << 4);
    } else {
      info->processorKind =
          StartsWith(info->product, sizeof(info->product), "SAF-TE") ? kProcessorSafTe : kProcessorOther;
    }
    // Enclosure-services devices are reported with the processor type, and `processorKind` tells
    // them apart.
    info->deviceType = SCSI_TYPE_PROCESSOR;
    return Described(1);
  }

  SCSI_CAPACITY capacity;
  std::memset(&capacity, 0, sizeof(capacity));
  // A disk whose capacity cannot be read is reported as unreadable and not ready, not as a failure
  // of the call.
  if (SCSI_sendfib(ctx, static_cast<int>(drive), SCSI_METHOD_CAPACITY, &capacity, sizeof(capacity), 0) != 1) {
    info->diskState = kDiskUnreadable;
    info->accessState = kAccessNotReadyDisk;
    ClearUsage(info);
    return Described(1);
  }
  // A negative value means the drive has no slice, which is checked only after the shared and
  // special cases.
  const int slice = CT_GetSliceFromDriveHandle(ctx, drive, 0, nullptr);
  u32 sliceType = 0;
  if (slice >= 0) {
    u32 sectors = 0, word7 = 0, word1 = 0, sliceDrive = 0;
    CT_GetSliceInfo(ctx, static_cast<u32>(slice), &sectors, &word7, &word1, &sliceDrive, nullptr, &sliceType);
    info->sliceValues[0] = sectors;
    info->sliceValues[1] = word7;
  }
  info->blockCount = capacity.blockCount;
  info->blockSize = capacity.blockSize;
  // A wide bus moves two bytes per transfer, so the rate is doubled.
  info->transferRate = (id.width & kWide) ? 2u * id.rate : id.rate;
  info->transferClass = TransferClass(info->transferRate, id.transfer, (id.width & kWide) != 0);
  // Without a blink manager, `blinking` keeps the zero from the memset above.
  if (ctx->blinkManager != nullptr) info->blinking = ctx->blinkManager->IsDriveBlinking(&info->device);
  info->shared = DS_GetDriveInfo(ctx, drive, &info->diskSet, nullptr) == 1 ? 1 : 0;

  if (info->shared) {
    bool goOn = false;
    FSA_STATUS status = DescribeSharedDisk(ctx, handle, info, sliceType, &goOn);
    // Only a disk that this controller owns goes on to the slice checks below.
    if (!goOn) return Described(status);
  }
  if (sliceType == kSliceSpecial) {
    info->diskState = kDiskSpecial;
    info->accessState = kAccessNotReachable;
    return Described(1);
  }
  // A direct query for a drive without a slice fails even though `info` has already been filled; a
  // walk skips it and resumes after this drive.
  if (slice < 0) return walking ? Skipped(drive) : Described(FSA_STS_NO_SUCH_DEVICE);

  info->accessState = kAccessUsable;
  const int mbr = CT_MbrExists(ctx, static_cast<u32>(slice));
  // An MBR result of 1 gives an MBR disk and 2 an unreadable one; any other result gives DOS for a
  // DOS slice, otherwise plain.
  info->diskState = mbr == 1 ? kDiskHasMbr : mbr == 2 ? kDiskUnreadable : sliceType == kSliceDos ? kDiskDos : kDiskPlain;
  if (info->diskState == kDiskUnreadable) {
    info->accessState = kAccessNotReadyDisk;
    ClearUsage(info);
    return Described(1);
  }
  info->failoverCount = CT_GetSliceFailoverCount(ctx, static_cast<u32>(slice));
  info->taskRunning = AIF_GetTaskListForScsi(ctx, drive, nullptr) > 0 ? 1 : 0;
  return Described(1);
}

// Remote connections are forwarded over the network. With `next` 0 one device is looked up, on the
// adapter that owns it; otherwise the controller is walked for the next device that describes.
FSA_STATUS StorageDeviceInfo(FSAAPI_CONTEXT* ctx, void* handle, int next, const FSA_STORAGE_DEVICE* device,
                             FSA_STORAGE_DEVICE_INFO* info) {
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkGetStorageDeviceInfo(handle, next, device, info);
  if (next == 0) {
    if (device == nullptr) return FSA_STS_BAD_PARAMETER;
    FSA_STORAGE_DEVICE mapped;
    // A non-zero owner means the device belongs to another adapter, which is asked with its own
    // address; its bus number is then mapped back to local numbering when a mapping exists.
    if (u32 owner = ScsiAdapterHandle(ctx, device, &mapped)) {
      FSA_STATUS status = FsaGetStorageDeviceInfo(FsaHandleFromNumber(owner), 0, &mapped, info);
      if (status == 1) {
        const int local = FsaMapPartnerToLocalBus(handle, info->device.scsi.bus);
        if (local >= 0) info->device.scsi.bus = static_cast<u8>(local);
      }
      return status;
    }
    // An address that does not fit a drive handle would wrap onto another drive.
    if (!SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
    return DescribeOne(ctx, handle, static_cast<u32>(SCSI_GetInternalID(ctx, device)), false, info).status;
  }
  // Without a device the walk starts at the first device; otherwise it starts after the given
  // device's drive handle.
  if (device != nullptr && !SCSI_AddressFits(device)) return FSA_STS_NO_SUCH_DEVICE;
  SCSI_NEXT_DEVICE step{0, device ? static_cast<u32>(SCSI_GetInternalID(ctx, device)) : 0,
                        device ? kDeviceAfter : kFirstDevice};
  for (int walked = 0; walked < kMaxDevicesWalked; ++walked) {
    // The start of each step is kept so the reply can be checked for forward progress.
    const u32 from = step.from;
    const FSA_STATUS sent = SCSI_sendfib(ctx, 0, SCSI_METHOD_NEXT_DEVICE, &step, sizeof(step), 0);
    if (sent != 1) return SCSI_NextDeviceEnd(sent);
    // A controller that does not move on has no more to show.
    if (step.mode == kDeviceAfter && WalkOrder(step.next) <= WalkOrder(from)) return FSA_STS_NO_MORE_DEVICES;
    Outcome o = DescribeOne(ctx, handle, step.next, true, info);
    if (o.described) return o.status;
    // The next step resumes from the skipped device's resume point, which may jump past the rest
    // of an enclosure's luns.
    step = SCSI_NEXT_DEVICE{0, o.resumeFrom, kDeviceAfter};
  }
  return FSA_STS_NO_MORE_DEVICES;
}

}  // namespace

// Resolves `index` to a cluster member's handle and asks that member for its general information;
// a failed lookup's status is returned and nothing is asked.
FSA_STATUS FsaGetGeneralInformationEx(void* handle, u32 index, FSA_GENERAL_INFO* info) {
  void* member = nullptr;
  FSA_STATUS status = FsaGetHandleFromIndex(handle, index, &member);
  if (status != 1) return status;
  return FsaGetGeneralInformation(member, info);
}

FSA_STATUS FsaGetPartnerGeneralInformation(void* handle, u32 unused, FSA_GENERAL_INFO* info) {
  (void)unused;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  const u32 partner = ctx != nullptr ? ctx->partnerHandle : 0;
  // Handle 0 gives the defaults.
  return FsaGetGeneralInformation(FsaHandleFromNumber(partner), info);
}

// The container's owning adapter is asked first, then the network for remote connections, then the
// local controller; an FSA_STATUS thrown underneath becomes the return value.
FSA_STATUS FsaGetFileSystemData(void* handle, const tag_FSA_CONTAINER* container,
                                FSA_FILE_SYSTEM_PARAMETERS* parameters, FSA_FILE_SYSTEM_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    if (u32 owner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaGetFileSystemData(FsaHandleFromNumber(owner), container, parameters, info);
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkGetFileSystemData(handle, container, parameters, info);
    return faos_XVBGetFileSystemData(ctx, CT_GetInternalID(container), parameters, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Reports up to FSA_MAX_CHANNELS channels, passing the callback the channel count with each one; a
// null callback only runs the query. Without bus information the call reports not implemented.
FSA_STATUS FsaEnumChannels(void* handle, void* user, FSA_CHANNEL_CALLBACK callback) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    FSA_BUS_INFO bus;
    std::memset(&bus, 0, sizeof(bus));
    if (SCSI_sendfib(ctx, 0, SCSI_METHOD_BUS_INFO, &bus, sizeof(bus), 0) != 1) return FSA_STS_NOT_IMPLEMENTED;
    // The record describes ten channels at most.
    const u32 channels = bus.numberOfBuses < FSA_MAX_CHANNELS ? bus.numberOfBuses : FSA_MAX_CHANNELS;
    u32 pairs[2 * FSA_MAX_CHANNELS];
    // `count` tells the cluster query how many channel pairs `pairs` can hold.
    u32 count = FSA_MAX_CHANNELS;
    u64 id = 0;
    u32 sharedMask = 0;
    if (FsaGetClusterInfo(handle, nullptr, nullptr, &id, &sharedMask, &count, pairs) != 1) {
      // Without cluster information every partner field reads as all ones and no channel is
      // shared.
      std::memset(pairs, 0xFF, sizeof(pairs));
      sharedMask = 0;
    }
    const u32 type = ChannelTypeOfAdapter(ctx->generalInfo.adapterType);
    for (u32 i = 0; i < channels; ++i) {
      FSA_CHANNEL_ENUM_INFO c;
      std::memset(&c, 0, sizeof(c));
      c.channel = i;
      // The host ID is read as a signed byte, so a byte of 0xFF arrives as -1.
      c.hostId = static_cast<signed char>(bus.hostId[i]);
      c.targets = bus.devicesPerBus;
      c.channelType = type;
      c.maxUsageType = FSA_CHANNEL_NO_INFO;
      c.shared = (sharedMask >> i) & 1;
      c.partnerChannel = pairs[2 * i];
      c.partnerWord = pairs[2 * i + 1];
      c.busKind = BusKindOfCode(bus.busCode[i]);
      if (callback != nullptr) callback(channels, &c, user);
    }
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Reports 1 when the context's paused flag is non-zero and 0 otherwise.
FSA_STATUS FsaIsAdapterPaused(void* handle, int* paused) {
  // Asked while paused too: the call exists to tell.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != 1) return entry.Status();
  if (paused == nullptr) return FSA_STS_BAD_PARAMETER;
  *paused = entry.Context()->paused.load() != 0 ? 1 : 0;
  return 1;
}

// Asks each cluster member in turn, up to FSA_MAX_CLUSTER_ENTRIES, and stops at the first error or
// the first paused member. `*paused` is written only on success, and it is 0 when the cluster has
// no members.
FSA_STATUS FsaIsAdapterPausedEx(void* handle, int* paused) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != 1) return entry.Status();
  if (paused == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  FSA_STATUS status = 1;
  int any = 0;
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES && status == 1 && !any; ++i)
    status = FsaIsAdapterPaused(FsaHandleFromNumber(ctx->cluster[i].handle), &any);
  if (status == 1) *paused = any;
  return status;
}

// `info` is required in every mode. `device` may be null only when walking (`next` non-zero), and
// an FSA_STATUS thrown underneath becomes the return value.
FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                   FSA_STORAGE_DEVICE_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return StorageDeviceInfo(entry.Context(), handle, next, device, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}
