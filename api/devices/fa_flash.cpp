// The controller's flash: reading its images into a new UFI file, and
// writing a loaded set's images into it (or comparing them with it). Every
// request is device method 82 to the flash component, one piece of at most
// 224 bytes at a time.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "api/devices/fa_flash.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_change_report.h"
#include "api/fa_context.h"
#include "port/fsa_device.h"
#include "port/fsa_flash.h"

namespace {

// The room the images are read into.
constexpr int kBiosRoom = 0x10000;
constexpr int kFirmwareRoom = 0x200000;
// The build a saved set names when its firmware carries no flash directory.
constexpr u32 kUnknownBuild = 9999;
// Image ids: firmware and BIOS of the two-image controllers (two
// generations), and the single image of each one-image controller.
constexpr u32 kFirmwareImage = 1;
constexpr u32 kBiosImage = 2;
constexpr u32 kUnusedImage = 3;
constexpr u32 kFirmwareImage2 = 5;
constexpr u32 kBiosImage2 = 6;
constexpr u32 kLastImageId = 11;

FSA_STATUS FlashRequest(FSAAPI_CONTEXT* ctx, SCSI_FLASH_REQUEST* rq) {
  return SCSI_sendfib(ctx, static_cast<int>(SCSI_FLASH_COMPONENT), SCSI_METHOD_FLASH, rq, sizeof(*rq), 0);
}

FSA_STATUS ControlRequest(FSAAPI_CONTEXT* ctx, u32 length, u32 function) {
  SCSI_FLASH_REQUEST rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.length = length;
  rq.function = function;
  return FlashRequest(ctx, &rq);
}

// The controller's two identity words; false when the request failed.
bool ReadIdentity(FSAAPI_CONTEXT* ctx, u32 words[2]) {
  SCSI_FLASH_REQUEST rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.function = SCSI_FLASH_IDENTITY;
  if (FlashRequest(ctx, &rq) != FSA_STS_SUCCESS) {
    UtilPrintDebugFormatted("Firmware Save: Error, SCSI_sendfib failed\n");
    return false;
  }
  words[0] = rq.offset;
  words[1] = rq.length;
  return true;
}

// Reads up to `length` bytes of an image with `function`; the bytes read
// (a failed request ends the image there).
int ReadImage(FSAAPI_CONTEXT* ctx, u32 function, unsigned char* dest, int length) {
  int offset = 0;
  while (offset < length) {
    const int n = std::min(length - offset, static_cast<int>(SCSI_FLASH_PIECE));
    SCSI_FLASH_REQUEST rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.offset = static_cast<u32>(offset);
    rq.length = static_cast<u32>(n);
    rq.function = function;
    if (FlashRequest(ctx, &rq) != FSA_STS_SUCCESS) break;
    std::memcpy(dest + offset, rq.data, static_cast<size_t>(n));
    offset += n;
  }
  return offset;
}

}  // namespace

int readBIOS(FSAAPI_CONTEXT* ctx, unsigned char* dest, int length) {
  return ReadImage(ctx, SCSI_FLASH_READ_BIOS, dest, length);
}

int readFLASH(FSAAPI_CONTEXT* ctx, unsigned char* dest, int length) {
  return ReadImage(ctx, SCSI_FLASH_READ_FIRMWARE, dest, length);
}

// Sends an image in pieces and completes the transfer. 0 when every piece
// went and the transfer was completed; otherwise nonzero, and a transfer
// with a failed piece is never completed, so the flash keeps its image.
int flash_chunks(const unsigned char* data, int size, FSAAPI_CONTEXT* ctx) {
  int offset = 0;
  int remaining = size;
  while (remaining > 0) {
    const int n = std::min(remaining, static_cast<int>(SCSI_FLASH_PIECE));
    SCSI_FLASH_REQUEST rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.offset = static_cast<u32>(offset);
    rq.length = static_cast<u32>(n);
    rq.function = SCSI_FLASH_WRITE;
    std::memcpy(rq.data, data + offset, static_cast<size_t>(n));
    if (FlashRequest(ctx, &rq) != FSA_STS_SUCCESS) {
      UtilPrintDebugFormatted("Firmware Update: Error Sending command to adapter at offset: %d, size = %d\n", offset, n);
      return remaining;
    }
    offset += n;
    remaining -= n;
  }
  if (ControlRequest(ctx, 0, SCSI_FLASH_COMPLETE) != FSA_STS_SUCCESS) {
    UtilPrintDebugFormatted("Scsi Flash: Error Sending command to complete flash transfer\n");
    return -1;
  }
  return 0;
}

// Reads an image back and compares it: 0 when equal; -1 when a piece
// differs; the bytes left when a read failed.
int compare_chunks(const unsigned char* data, int size, u32 readFunction, FSAAPI_CONTEXT* ctx) {
  int offset = 0;
  int remaining = size;
  while (remaining >= 1) {
    const int n = std::min(remaining, static_cast<int>(SCSI_FLASH_PIECE));
    SCSI_FLASH_REQUEST rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.offset = static_cast<u32>(offset);
    rq.length = static_cast<u32>(n);
    rq.function = readFunction;
    if (FlashRequest(ctx, &rq) != FSA_STS_SUCCESS) {
      UtilPrintDebugFormatted("Scsi Flash: Error Sending command to adapter at offset: %d, size = %d\n", offset, n);
      return remaining;
    }
    if (std::memcmp(rq.data, data + offset, static_cast<size_t>(n)) != 0) {
      UtilPrintDebugFormatted("Compare Error in block starting at offset: %d (%#x)\n", offset, offset);
      return -1;
    }
    offset += n;
    remaining -= n;
  }
  return 0;
}

namespace {

struct SaveLayout {
  bool twoImages;
  u32 firmwareId;
  u32 biosId;  // two-image controllers only
};

// What the save reads for an adapter type; false for a type it cannot save.
bool LayoutFor(u32 type, SaveLayout* out) {
  switch (type) {
    case 7: case 8: *out = {true, kFirmwareImage, kBiosImage}; return true;
    case 10: case 11: case 12: *out = {true, kFirmwareImage2, kBiosImage2}; return true;
    case 9: *out = {false, 4, 0}; return true;
    case 14: *out = {false, 7, 0}; return true;
    case 15: *out = {false, 8, 0}; return true;
    case 16: *out = {false, 9, 0}; return true;
    case 17: *out = {false, 10, 0}; return true;
    case 13: *out = {false, 11, 0}; return true;
    default: return false;
  }
}

u32 BuildOf(const std::vector<unsigned char>& image) {
  const unsigned char* directory = locateFlashDirectory(image.data(), static_cast<int>(image.size()));
  if (directory == nullptr) return kUnknownBuild;
  u32 build;
  std::memcpy(&build, directory + FLASH_DIRECTORY_BUILD, sizeof(build));
  return build;
}

FSA_STATUS ReadFlashToFile(FSAAPI_CONTEXT* ctx, const char* fileName) {
  u32 words[2];
  if (!ReadIdentity(ctx, words)) return FSA_STS_FLASH_IDENTITY_FAILED;
  const controller_id_t id{{words[0] & 0xFFFF, words[0] >> 16, words[1] & 0xFFFF, words[1] >> 16}};
  SaveLayout layout;
  // A type whose flash layout is not known is refused, not saved as nothing.
  if (!LayoutFor(ctx->generalInfo.adapterType, &layout)) return FSA_STS_NOT_SUPPORTED;
  UtilPrintDebugFormatted("Reading flash image from controller...");

  std::vector<unsigned char> bios;
  std::vector<unsigned char> firmware;
  try {
    if (layout.twoImages) {
      bios.resize(kBiosRoom);
      const int got = readBIOS(ctx, bios.data(), kBiosRoom);
      if (got == 0) {
        UtilPrintDebugFormatted("Firmware Save: Error, cannot read BIOS\n");
        return FSA_STS_FLASH_READ_EMPTY;
      }
      bios.resize(static_cast<size_t>(got));
    }
    firmware.resize(kFirmwareRoom);
  } catch (const std::bad_alloc&) {
    return FSA_STS_OUT_OF_MEMORY;
  }
  const int got = readFLASH(ctx, firmware.data(), kFirmwareRoom);
  if (got == 0) {
    UtilPrintDebugFormatted("Firmware Save: Error, cannot read KERNEL\n");
    return FSA_STS_FLASH_READ_EMPTY;
  }
  firmware.resize(static_cast<size_t>(got));

  UFI_IMAGE_ROW rows[2];
  u32 count = 0;
  if (layout.twoImages) rows[count++] = {layout.biosId, static_cast<u32>(bios.size()), bios.data()};
  rows[count++] = {layout.firmwareId, static_cast<u32>(firmware.size()), firmware.data()};
  UFI_FILE_HEADER header;
  UFI_IMAGE_HEADER images[2];
  createHeader(id, rows, count, BuildOf(firmware), &header, images);
  const int written = writeUFIToFile(fileName, header, images, rows, count);
  if (written >= 0) return FSA_STS_SUCCESS;
  return written == -5 ? FSA_STS_FLASH_FILE_EXISTS : FSA_STS_FLASH_FILE_WRITE_FAILED;
}

// The name a change report gives an image of this id.
const char* ImageName(u32 imageId) {
  if (imageId == kBiosImage || imageId == kBiosImage2) return "BIOS";
  if (imageId == kFirmwareImage || imageId == kFirmwareImage2) return "firmware";
  return "flash";
}

// Reads a whole region as it stands, for writing it back: pieces of the
// full size while they are answered, then smaller ones, so that a region
// that does not end on a whole piece is read to its last byte. The bytes
// read (none when the first request failed).
std::vector<unsigned char> ReadRegion(FSAAPI_CONTEXT* ctx, u32 function, int room) {
  std::vector<unsigned char> region(static_cast<size_t>(room));
  int offset = 0;
  int piece = static_cast<int>(SCSI_FLASH_PIECE);
  while (offset < room) {
    const int n = std::min(room - offset, piece);
    SCSI_FLASH_REQUEST rq;
    std::memset(&rq, 0, sizeof(rq));
    rq.offset = static_cast<u32>(offset);
    rq.length = static_cast<u32>(n);
    rq.function = function;
    if (FlashRequest(ctx, &rq) != FSA_STS_SUCCESS) {
      if (n == 1) break;
      piece = n / 2;
      continue;
    }
    std::memcpy(region.data() + offset, rq.data, static_cast<size_t>(n));
    offset += n;
  }
  region.resize(static_cast<size_t>(offset));
  return region;
}

// One image of a set as the update handles it.
struct ImageStep {
  u32 imageId;
  bool bios;
  const unsigned char* data;
  int size;
  std::vector<unsigned char> before;  // the region as it was, when it was read
  bool completed = false;             // its transfer was completed
};

// Sends one image whole (start, pieces, completion): true when the
// transfer was completed.
bool WriteImage(FSAAPI_CONTEXT* ctx, bool bios, const unsigned char* data, int size) {
  const u32 startFunction = bios ? SCSI_FLASH_START_BIOS : SCSI_FLASH_START_FIRMWARE;
  if (ControlRequest(ctx, static_cast<u32>(size), startFunction) != FSA_STS_SUCCESS) {
    UtilPrintDebugFormatted("Firmware Update: Error Sending command to start flash transfer\n");
    return false;
  }
  if (flash_chunks(data, size, ctx) != 0) {
    UtilPrintDebugFormatted("Firmware Update: Error writing data, skipping image\n");
    return false;
  }
  return true;
}

// After an image failed: each image already completed is written back
// from what was read before the update, the last first. An image that
// cannot be written back stays written, and the record then names it and
// every image not written, so the administrator knows what the controller
// holds.
void PutBack(FSAAPI_CONTEXT* ctx, std::vector<ImageStep>& steps, size_t failed) {
  bool left = false;
  for (size_t i = failed + 1; i-- > 0;) {
    ImageStep& s = steps[i];
    if (!s.completed) continue;
    const u32 readFunction = s.bios ? SCSI_FLASH_READ_BIOS : SCSI_FLASH_READ_FIRMWARE;
    // A region read shorter than the image that went into it was not read
    // whole: it is not written back.
    const int size = static_cast<int>(s.before.size());
    if (size >= s.size && size != 0 && WriteImage(ctx, s.bios, s.before.data(), size) &&
        compare_chunks(s.before.data(), size, readFunction, ctx) == 0) {
      UtilPrintDebugFormatted("Firmware Update: %s written back\n", ImageIDDescription(s.imageId));
      s.completed = false;
      continue;
    }
    left = true;
  }
  if (!left) return;
  for (const ImageStep& s : steps)
    FA_NoteTextChange(ctx, s.completed ? FSA_CHG_IMAGE_WRITTEN : FSA_CHG_IMAGE_NOT_WRITTEN, ImageName(s.imageId));
  FA_NoteRefusedImage(ctx, ImageName(steps[failed].imageId));
}

FSA_STATUS UpdateFlashImages(FSAAPI_CONTEXT* ctx, const unsigned char* set, bool update) {
  // The header of the set given, never that of an earlier load or save.
  UFI_FILE_HEADER header;
  std::memcpy(&header, set, sizeof(header));
  u32 words[2];
  if (!ReadIdentity(ctx, words)) return FSA_STS_FLASH_IDENTITY_FAILED;
  const bool sameController = words[0] == ((header.identity[1] << 16) | (header.identity[0] & 0xFFFF)) &&
                              words[1] == ((header.identity[3] << 16) | (header.identity[2] & 0xFFFF));
  if (!sameController) {
    if (update) {
      UtilPrintDebugFormatted("Firmware Update: Error file does not match controller type:\n");
      return FSA_STS_FLASH_WRONG_CONTROLLER;
    }
    UtilPrintDebugFormatted("Firmware Update: Warning file does not match controller type:\n");
  }
  // Images of kinds this program does not know are skipped; a set of
  // nothing else has nothing to write or compare, which is no success.
  std::vector<ImageStep> steps;
  for (u32 i = 0; i < header.imageCount; ++i) {
    UFI_IMAGE_HEADER image;
    std::memcpy(&image, set + sizeof(UFI_FILE_HEADER) + sizeof(UFI_IMAGE_HEADER) * i, sizeof(image));
    if (image.imageId < kFirmwareImage || image.imageId > kLastImageId || image.imageId == kUnusedImage) {
      UtilPrintDebugFormatted("Unknown ImageID %d.  Skipping...\n", static_cast<int>(image.imageId));
      continue;
    }
    const bool bios = image.imageId == kBiosImage || image.imageId == kBiosImage2;
    steps.push_back(ImageStep{image.imageId, bios, set + image.offset, static_cast<int>(image.size), {}});
  }
  if (steps.empty()) return FSA_STS_FLASH_NO_IMAGE_FOR_CONTROLLER;
  // Each image completed before another is written is read first, so that
  // a later failure can write it back: the controller's images are
  // completed one by one, and a controller left with a new image beside an
  // old one may not start.
  if (update) {
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      try {
        steps[i].before = ReadRegion(ctx, steps[i].bios ? SCSI_FLASH_READ_BIOS : SCSI_FLASH_READ_FIRMWARE,
                                     steps[i].bios ? kBiosRoom : kFirmwareRoom);
      } catch (const std::bad_alloc&) {
        return FSA_STS_OUT_OF_MEMORY;
      }
    }
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    ImageStep& s = steps[i];
    const u32 readFunction = s.bios ? SCSI_FLASH_READ_BIOS : SCSI_FLASH_READ_FIRMWARE;
    if (update) {
      UtilPrintDebugFormatted("Writing %s: \n", ImageIDDescription(s.imageId));
      // An image that cannot be sent whole is an update that failed: it is
      // never completed and nothing after it is written.
      if (!WriteImage(ctx, s.bios, s.data, s.size)) {
        PutBack(ctx, steps, i);
        return FSA_STS_FIRMWARE_WRITE_FAILED;
      }
      s.completed = true;
    } else {
      UtilPrintDebugFormatted("Compare %s: \n", ImageIDDescription(s.imageId));
    }
    if (compare_chunks(s.data, s.size, readFunction, ctx) != 0) {
      if (!update) return FSA_STS_FLASH_COMPARE_DIFFERS;
      PutBack(ctx, steps, i);
      return FSA_STS_FLASH_VERIFY_FAILED;
    }
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS FsaReadFlashToFile(void* handle, const char* fileName) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (fileName == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return ReadFlashToFile(entry.Context(), fileName);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaUpdateFlashImages(unsigned char* buffer, u32 bufferSize, unsigned int mode, void* handle) {
  // Writing the flash needs a read-write open; comparing does not.
  FSA_API_ENTRY entry(handle, mode == 1 ? FSA_CLASS_READ_WRITE : FSA_CLASS_ANY_OPEN);
  // A failure after an image was completed is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (mode > 1 || buffer == nullptr) return FSA_STS_BAD_PARAMETER;
  // The set is checked again where it lies: every image inside it and its
  // checksums whole, so nothing is sent from beyond it.
  const FSA_STATUS checked = UFI_CheckSet(buffer, bufferSize);
  if (checked != FSA_STS_SUCCESS) return checked;
  try {
    return UpdateFlashImages(entry.Context(), buffer, mode == 1);
  } catch (FSA_STATUS status) {
    return status;
  }
}
