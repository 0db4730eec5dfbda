// Wire record of the controller's flash access (device method 82 addressed
// to the flash component) and the directory a flash image carries, shared by
// the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

// The component the flash requests are addressed to (the method's object).
constexpr u32 SCSI_FLASH_COMPONENT = 0x10610299;
// Data bytes one flash request carries.
constexpr u32 SCSI_FLASH_PIECE = 224;

// Functions of a flash request.
constexpr u32 SCSI_FLASH_IDENTITY = 0x11;        // reply: the controller's two identity words
constexpr u32 SCSI_FLASH_START_FIRMWARE = 0x1205A;  // length: the whole image's size
constexpr u32 SCSI_FLASH_START_BIOS = 0x1206D;
constexpr u32 SCSI_FLASH_WRITE = 0x12033;        // one piece of the image being sent
constexpr u32 SCSI_FLASH_COMPLETE = 0x12066;     // commit the image sent (offset and length 0)
constexpr u32 SCSI_FLASH_READ_FIRMWARE = 0x12078;
constexpr u32 SCSI_FLASH_READ_BIOS = 0x120C8;

#pragma pack(push, 1)
// Method 82: request and reply in the same 236 bytes.
struct SCSI_FLASH_REQUEST {
  u32 offset;    // within the image (0 for the control functions)
  u32 length;    // data bytes of this request, or the image size of a start
  u32 function;
  u8 data[SCSI_FLASH_PIECE];  // bytes to write, or the bytes read
};
#pragma pack(pop)
static_assert(sizeof(SCSI_FLASH_REQUEST) == 236);

// A flash image may carry a directory that begins with this 32-byte marker
// (no terminator); from the marker's first byte, the u32 at
// FLASH_DIRECTORY_CHECKSUM holds the image's checksum and the one at
// FLASH_DIRECTORY_BUILD its build number.
constexpr char FLASH_DIRECTORY_MARKER[] = "*** CORVANE FLASH DIRECTORY *** ";
constexpr size_t FLASH_DIRECTORY_MARKER_SIZE = 32;
constexpr size_t FLASH_DIRECTORY_CHECKSUM = 36;
constexpr size_t FLASH_DIRECTORY_BUILD = 44;
constexpr size_t FLASH_DIRECTORY_SIZE = 48;  // the bytes of the directory that are read
static_assert(sizeof(FLASH_DIRECTORY_MARKER) == FLASH_DIRECTORY_MARKER_SIZE + 1);
