// Wire records of the controller's NVRAM request, a file-system request
// (FIB command 300): the 56-byte request and the 436-byte reply, shared by
// the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

// Request class of the NVRAM request (payload word 0) and its sub-commands.
constexpr u32 FS_REQUEST_NVRAM = 30;
constexpr u32 FS_NVRAM_STATE = 1;          // report the NVRAM and battery state
constexpr u32 FS_NVRAM_RECONDITION = 10;   // start a battery recondition

// NVRAM states as the controller and the library number them alike.
constexpr u32 FS_NVRAM_DISABLED = 0;
constexpr u32 FS_NVRAM_ENABLED = 1;
constexpr u32 FS_NVRAM_ERROR = 2;
constexpr u32 FS_NVRAM_NOT_CHECKED = 3;  // battery low or dead
constexpr u32 FS_NVRAM_UNKNOWN = 4;

// Battery codes as the controller numbers them (the library's numbering
// differs: FSA_NVRAM_INFO).
constexpr u32 FS_BATTERY_NONE = 0;  // none or dead
constexpr u32 FS_BATTERY_LOW = 1;
constexpr u32 FS_BATTERY_NORMAL = 2;
constexpr u32 FS_BATTERY_RECONDITIONING = 3;

#pragma pack(push, 1)
struct FsNvramRequest {
  u32 request;     // FS_REQUEST_NVRAM
  u32 subCommand;  // FS_NVRAM_STATE or FS_NVRAM_RECONDITION
  u32 zero[12];
};

struct FsNvramReply {
  u32 responseStatus;  // nonzero: the request failed
  u32 commandStatus;   // nonzero: the controller refused the command
  u32 nvramState;      // FS_NVRAM_*
  u32 batteryCode;     // FS_BATTERY_*
  u8 reserved[412];
  u32 value428;        // passed on to the caller unread
  u32 nvramSize;       // bytes
};
#pragma pack(pop)

static_assert(sizeof(FsNvramRequest) == 56);
static_assert(sizeof(FsNvramReply) == 436);
static_assert(offsetof(FsNvramReply, batteryCode) == 12);
static_assert(offsetof(FsNvramReply, value428) == 428);
static_assert(offsetof(FsNvramReply, nvramSize) == 432);
