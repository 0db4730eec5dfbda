// The emulated firmware's flash access (device method 82 to the flash
// component): the controller's identity, reading a region in pieces, and an
// image transfer (start, pieces, complete) staged in memory and written into
// its region only when it is completed whole, which also changes the build
// the controller reports. A refused piece or completion ends the transfer and
// leaves the flash as it was (the verb flash-fail makes a chosen piece fail).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/model/model.h"
#include "port/fsa_device.h"
#include "port/fsa_flash.h"

namespace ctlemu {

namespace {

// Status of a piece or completion the flash did not take.
constexpr u32 kFlashWriteFailed = 9;
// The factory image: its flash directory sits here, and the bytes after
// this share of the region are erased (0xFF).
constexpr size_t kFactoryDirectory = 64;
constexpr u8 kErased = 0xFF;

// Platforms of the controllers with a BIOS region of their own.
bool HasBiosRegion(const AdapterModel& a) {
  const u32 platform = a.identity.info[AIW_PLATFORM];
  return platform == 10 || platform == 12 || platform == 19;
}

u32& BuildWord(AdapterModel& a, bool bios) {
  return a.identity.info[(bios ? AIW_BIOS_REV : AIW_FIRMWARE_REV) + 1];
}

// A region as the factory wrote it: code bytes, a flash directory naming the
// build, and erased flash after them.
std::vector<u8> FactoryImage(u32 size, u32 build, bool bios) {
  std::vector<u8> image(size, kErased);
  const size_t used = size / 4 * 3;
  u32 x = bios ? 0xB105u : 0xF1A5u;
  for (size_t i = 0; i < used; ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<u8>(x >> 16);
  }
  // The model keeps every region large enough for the directory.
  static_assert(kFactoryDirectory + FLASH_DIRECTORY_SIZE <= kFlashSmallestRegion);
  if (image.size() < kFactoryDirectory + FLASH_DIRECTORY_SIZE) return image;
  u8* directory = image.data() + kFactoryDirectory;
  std::memset(directory, 0, FLASH_DIRECTORY_SIZE);
  std::memcpy(directory, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE);
  u32 sum = 0;
  for (u8 b : image) sum += b;
  sum &= 0xFFFF;
  std::memcpy(directory + FLASH_DIRECTORY_CHECKSUM, &sum, sizeof(sum));
  std::memcpy(directory + FLASH_DIRECTORY_BUILD, &build, sizeof(build));
  return image;
}

// The bytes of a region as a read sees them.
const std::vector<u8>& Region(AdapterModel& a, bool bios) {
  FlashImage& f = a.flash;
  BlobData& blob = bios ? f.bios : f.firmware;
  if (!blob.bytes.empty()) return blob.bytes;
  std::vector<u8>& factory = bios ? f.factoryBios : f.factoryFirmware;
  u32& madeFor = bios ? f.factoryBiosBuild : f.factoryFirmwareBuild;
  const u32 build = BuildWord(a, bios);
  if (factory.empty() || madeFor != build) {
    factory = FactoryImage(bios ? f.biosSize : f.firmwareSize, build, bios);
    madeFor = build;
  }
  return factory;
}

u32 RegionSize(AdapterModel& a, bool bios) { return static_cast<u32>(Region(a, bios).size()); }

void EndTransfer(FlashTransfer& t) { t = FlashTransfer{}; }

u32 Identity(AdapterModel& a, SCSI_FLASH_REQUEST& rq) {
  if (rq.offset != 0 || rq.length != 0) return kBadRequest;
  rq.offset = a.flash.identity[0];
  rq.length = a.flash.identity[1];
  return kMethodOk;
}

u32 Read(AdapterModel& a, SCSI_FLASH_REQUEST& rq, bool bios) {
  if (bios && !HasBiosRegion(a)) return kBadRequest;
  const std::vector<u8>& region = Region(a, bios);
  if (rq.length == 0 || rq.length > SCSI_FLASH_PIECE ||
      static_cast<u64>(rq.offset) + rq.length > region.size())
    return kBadRequest;
  std::memset(rq.data, 0, sizeof(rq.data));
  std::memcpy(rq.data, region.data() + rq.offset, rq.length);
  return kMethodOk;
}

u32 Start(AdapterModel& a, const SCSI_FLASH_REQUEST& rq, bool bios) {
  if (bios && !HasBiosRegion(a)) return kBadRequest;
  if (rq.offset != 0 || rq.length > RegionSize(a, bios)) return kBadRequest;
  // A new start replaces a transfer that was never completed.
  FlashTransfer& t = a.flash.transfer;
  EndTransfer(t);
  t.active = true;
  t.bios = bios;
  t.size = rq.length;
  t.staged.assign(rq.length, 0);
  return kMethodOk;
}

u32 Write(DeviceMethodCall& call, const SCSI_FLASH_REQUEST& rq) {
  FlashImage& f = call.adapter.flash;
  FlashTransfer& t = f.transfer;
  if (!t.active || rq.length == 0 || rq.length > SCSI_FLASH_PIECE || rq.offset > t.received ||
      static_cast<u64>(rq.offset) + rq.length > t.size)
    return kBadRequest;
  if (f.failPiece != 0 && --f.failPiece == 0) {
    call.changed = true;  // the knob is spent
    EndTransfer(t);
    return kFlashWriteFailed;
  }
  std::memcpy(t.staged.data() + rq.offset, rq.data, rq.length);
  t.received = std::max(t.received, rq.offset + rq.length);
  return kMethodOk;
}

// Writes the staged image into its region (the rest of the region erased)
// and takes the build its flash directory names.
u32 Complete(DeviceMethodCall& call, const SCSI_FLASH_REQUEST& rq) {
  AdapterModel& a = call.adapter;
  FlashImage& f = a.flash;
  FlashTransfer& t = f.transfer;
  if (rq.offset != 0 || rq.length != 0 || !t.active) return kBadRequest;
  if (f.failComplete || t.received != t.size) {
    if (f.failComplete) call.changed = true;
    f.failComplete = false;
    EndTransfer(t);
    return kFlashWriteFailed;
  }
  std::vector<u8> region(RegionSize(a, t.bios), kErased);
  std::copy(t.staged.begin(), t.staged.end(), region.begin());
  const u8* directory = nullptr;
  for (size_t i = 0; i + FLASH_DIRECTORY_SIZE <= t.size && !directory; ++i)
    if (std::memcmp(region.data() + i, FLASH_DIRECTORY_MARKER, FLASH_DIRECTORY_MARKER_SIZE) == 0)
      directory = region.data() + i;
  if (directory != nullptr) {
    u32 build;
    std::memcpy(&build, directory + FLASH_DIRECTORY_BUILD, sizeof(build));
    BuildWord(a, t.bios) = build;
    // A single flash image holds the BIOS too.
    if (!HasBiosRegion(a)) BuildWord(a, true) = build;
  }
  (t.bios ? f.bios : f.firmware).Set(std::move(region));
  EndTransfer(t);
  call.changed = true;
  return kMethodOk;
}

u32 Flash(DeviceMethodCall& call) {
  if (!DeviceTarget(call) || !MethodDataIs<SCSI_FLASH_REQUEST>(call) || call.object != SCSI_FLASH_COMPONENT)
    return kBadRequest;
  SCSI_FLASH_REQUEST rq = MethodData<SCSI_FLASH_REQUEST>(call);
  AdapterModel& a = call.adapter;
  u32 status = kBadRequest;
  switch (rq.function) {
    case SCSI_FLASH_IDENTITY: status = Identity(a, rq); break;
    case SCSI_FLASH_READ_FIRMWARE: status = Read(a, rq, false); break;
    case SCSI_FLASH_READ_BIOS: status = Read(a, rq, true); break;
    case SCSI_FLASH_START_FIRMWARE: status = Start(a, rq, false); break;
    case SCSI_FLASH_START_BIOS: status = Start(a, rq, true); break;
    case SCSI_FLASH_WRITE: status = Write(call, rq); break;
    case SCSI_FLASH_COMPLETE: status = Complete(call, rq); break;
    default: break;
  }
  if (status == kMethodOk) SetMethodData(call, rq);
  return status;
}

const DeviceMethodRow kMethods[] = {
    {SCSI_METHOD_FLASH, "FLASH", Flash},  // identity, read, and the image transfer
};

const bool kRegistered = (RegisterDeviceMethods(kMethods), true);

}  // namespace

}  // namespace ctlemu
