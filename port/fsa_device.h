// Wire records of the controller's device methods (FIB command 500, payload
// word 0 = 3): the method numbers, the request head and the data blocks the
// library and the emulator exchange, shared by both.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

// Payload head of a device-method request: {3, 9, method target word, the
// object (drive handle, 0 or a component), method}; data from payload byte 20.
constexpr u32 SCSI_METHOD_HEAD_WORD1 = 9;
constexpr u32 SCSI_METHOD_DATA_OFFSET = 20;   // payload byte of the method data
constexpr int SCSI_MAX_METHOD_DATA = 456;     // FIB bytes 52 to 507
// The method target word of the battery methods; every other method goes to
// the target word the adapter reported at open (container command 64).
constexpr u32 SCSI_METHOD_TARGET_BATTERY = 3;

// Method numbers, with the data length each is sent with.
constexpr u32 SCSI_METHOD_NEXT_DEVICE = 1;          // 12: enumeration step
constexpr u32 SCSI_METHOD_IDENTIFY = 5;             // 108: identification record
constexpr u32 SCSI_METHOD_CAPACITY = 6;             // 12: block count and size
constexpr u32 SCSI_METHOD_BUS_INFO = 9;             // 32: buses and devices per bus
constexpr u32 SCSI_METHOD_MODE_SENSE_IE = 0x11;     // 140: informational-exceptions page
constexpr u32 SCSI_METHOD_MODE_SELECT_IE = 0x12;    // 140
constexpr u32 SCSI_METHOD_RESET_BUS = 0x16;         // 4: the bus to reset
constexpr u32 SCSI_METHOD_START_TASK = 0x30;        // 40: verify or zero a drive
constexpr u32 SCSI_METHOD_DEFECT_SIZE = 0x41;       // 12
constexpr u32 SCSI_METHOD_DEFECT_DATA = 0x42;       // 140
constexpr u32 SCSI_METHOD_SMART_STATE = 0x43;       // 8
constexpr u32 SCSI_METHOD_SMART_CLEAR = 0x44;       // 4
constexpr u32 SCSI_METHOD_SMART_UPDATE = 0x46;      // 8
constexpr u32 SCSI_METHOD_FLASH = 0x52;             // 236: flash image access
constexpr u32 SCSI_METHOD_SOFT_ERRORS = 0x55;       // 240
// Battery methods (target word 3), 2 bytes each unless marked.
constexpr u32 SCSI_METHOD_BATTERY_TEMPERATURE = 0x8;
constexpr u32 SCSI_METHOD_BATTERY_CURRENT = 0x20;
constexpr u32 SCSI_METHOD_BATTERY_REMAINING = 0x70;
constexpr u32 SCSI_METHOD_BATTERY_FULL_CHARGE = 0x80;
constexpr u32 SCSI_METHOD_BATTERY_DESIGN = 0xF0;
constexpr u32 SCSI_METHOD_BATTERY_SPEC = 0x100;
constexpr u32 SCSI_METHOD_BATTERY_SERIAL = 0x80000;
constexpr u32 SCSI_METHOD_BATTERY_LAST_RECONDITION = 0x800;   // 4
constexpr u32 SCSI_METHOD_BATTERY_NEXT_RECONDITION = 0xA0000; // 4
constexpr u32 SCSI_METHOD_NEW_BATTERY = 0xF0000;

// Page of the informational-exceptions methods (17 and 18), the page
// controls a request names, and the flag bits of the page.
constexpr u8 SCSI_IE_PAGE_CODE = 0x1C;
constexpr u8 SCSI_IE_PAGE_LENGTH = 10;      // page bytes after the code and length
constexpr u8 SCSI_MODE_BLOCK_LENGTH = 12;   // byte 8 of a mode block
constexpr u8 SCSI_PAGE_CURRENT = 0;
constexpr u8 SCSI_PAGE_CHANGEABLE = 1;
constexpr u8 SCSI_PAGE_SAVED = 3;
constexpr u8 SCSI_PAGE_CONTROL_SHIFT = 6;
constexpr u8 SCSI_IE_LOGERR = 1u << 0;
constexpr u8 SCSI_IE_TEST = 1u << 2;
constexpr u8 SCSI_IE_DEXCPT = 1u << 3;
constexpr u8 SCSI_IE_PERF = 1u << 7;
constexpr u8 SCSI_IE_MRIE_MASK = 0x0F;
// Method 68 and 70 requests.
constexpr u32 SCSI_SMART_CLEAR_REQUEST = 1;
constexpr u32 SCSI_SMART_UPDATE_REQUEST = 7;
// Defect lists: method 66 names one by letter and reads this many entries
// a request at most.
constexpr u8 SCSI_DEFECT_PRIMARY = 'p';
constexpr u8 SCSI_DEFECT_GROWN = 'g';
constexpr u32 SCSI_DEFECTS_PER_REQUEST = 15;
// The most entries a drive's defect list holds: its 16-bit byte length
// counts 8-byte entries.
constexpr u32 SCSI_MAX_DEFECTS = 0xFFFF / sizeof(u64);

// Tasks of the start-task method.
constexpr u32 SCSI_TASK_VERIFY = 4;
constexpr u32 SCSI_TASK_ZERO = 6;

// Peripheral device types of the identification record.
constexpr u8 SCSI_TYPE_DISK = 0;
constexpr u8 SCSI_TYPE_PROCESSOR = 3;

#pragma pack(push, 1)
// Method 1: the device after `from` (mode 2) or the first one (mode 1).
struct SCSI_NEXT_DEVICE {
  u32 next;  // reply: the drive handle found
  u32 from;
  u32 mode;
};

// Method 5: what a device says of itself.
struct SCSI_IDENTIFICATION {
  char vendor[8];
  char product[16];
  char revision[4];
  u8 reserved28[8];
  u8 peripheral;       // 36: device type in bits 0-4
  u8 reserved37[7];
  u32 removable;       // 44: bit 31 set for removable media
  u8 reserved48[12];
  char serial[20];     // 60
  u8 flags;            // 80: bit 1 the device is ready
  u8 reserved81[11];
  u32 bus;             // 92
  u32 target;
  u32 lun;
  u8 transfer;         // 104: bit 0 and bit 2 name the transfer kind
  u8 width;            // 105: bit 0 wide
  u8 rate;             // 106
  u8 reserved107;
};

// Method 6: the drive's capacity.
struct SCSI_CAPACITY {
  u32 blockCount;
  u32 blockSize;
  u32 reserved;
};

// Method 48: start a verify or zero task; the FIB's object word is 0 and the
// drive travels in the record.
struct SCSI_START_TASK {
  u32 task;         // SCSI_TASK_VERIFY or SCSI_TASK_ZERO
  u32 reserved4;
  u32 repair;       // verify: 1 repairs what it finds
  u32 driveHandle;
  u32 reserved16[6];
};
// The informational-exceptions page (12 bytes): code, length, flags, MRIE
// in bits 0-3, then the interval timer and the report count, big-endian.
struct SCSI_IE_PAGE {
  u8 code;
  u8 length;
  u8 flags;
  u8 mrie;
  u8 interval[4];
  u8 reportCount[4];
};

// Method 17 (MODE SENSE): byte 0 the page code with the page control in
// bits 6-7, byte 8 the block length; the reply's page from byte 9.
struct SCSI_MODE_SENSE_IE {
  u8 control;
  u8 reserved1[7];
  u8 blockLength;
  SCSI_IE_PAGE page;
  u8 reserved21[119];
};

// Method 18 (MODE SELECT): as method 17, with the page from byte 10.
struct SCSI_MODE_SELECT_IE {
  u8 control;
  u8 reserved1[7];
  u8 blockLength;
  u8 reserved9;
  SCSI_IE_PAGE page;
  u8 reserved22[118];
};

// Method 67: the SMART state the controller keeps for a drive.
struct SCSI_SMART_STATE {
  u32 state;
  u32 reserved;
};

// Method 70: asks the controller to bring a drive's SMART state up to date.
struct SCSI_SMART_UPDATE {
  u32 request;  // SCSI_SMART_UPDATE_REQUEST
  u32 reserved;
};

// Method 65: the lengths of a drive's two defect lists and the token that
// method 66 names them by.
struct SCSI_DEFECT_SIZE {
  u32 primaryCount;
  u32 grownCount;
  u32 token;
};

// One defect as the drive reports it: cylinder (3 bytes) and sector (4),
// big-endian, and the head.
struct SCSI_DEFECT_ENTRY {
  u8 cylinder[3];
  u8 head;
  u8 sector[4];
};

// Method 66: up to 15 entries of one list from `first` on.
struct SCSI_DEFECT_DATA {
  u8 list;  // SCSI_DEFECT_PRIMARY or SCSI_DEFECT_GROWN
  u8 reserved1[3];
  u32 token;
  u32 listCount;
  u32 first;
  u32 number;
  SCSI_DEFECT_ENTRY entries[SCSI_DEFECTS_PER_REQUEST];
};

// Method 85: the controller's soft-error reporting, request and reply in the
// same 240 bytes.
constexpr u32 SCSI_SOFT_ERROR_SHOW = 5;      // sub-function: the controller's state
constexpr u32 SCSI_SOFT_ERROR_SET = 6;       // sub-function: set the state (0, 1, 2)
constexpr u32 SCSI_SOFT_ERROR_LIST = 7;      // sub-function: the disks, a page at a time
constexpr u32 SCSI_SOFT_ERROR_DONE = 0;      // result
constexpr u32 SCSI_SOFT_ERROR_FAILED = 2;    // result
constexpr u32 SCSI_SOFT_ERROR_MORE = 3;      // result of a list page: more disks follow
constexpr u32 SCSI_SOFT_ERROR_PAGE = 28;     // disk entries one reply holds
constexpr u8 SCSI_SOFT_ERROR_DISK_SET = 1u << 0;        // the disk reports soft errors
constexpr u8 SCSI_SOFT_ERROR_DISK_SUPPORTED = 1u << 1;  // the disk can report them
struct SCSI_SOFT_ERROR_DISK {
  u8 bus;
  u8 target;
  u8 lun;
  u8 flags;    // SCSI_SOFT_ERROR_DISK_SET, SCSI_SOFT_ERROR_DISK_SUPPORTED
  u32 index;   // the controller's index of the disk; a page starts after it
};
struct SCSI_SOFT_ERROR_REQUEST {
  u32 function;  // SCSI_SOFT_ERROR_SHOW, _SET or _LIST
  u32 value;     // set: the state; list: entries wanted (0: the total); reply: state or count
  u32 start;     // list: the index to start from
  u32 result;    // reply: SCSI_SOFT_ERROR_DONE, _FAILED or _MORE
  SCSI_SOFT_ERROR_DISK disks[SCSI_SOFT_ERROR_PAGE];
};
#pragma pack(pop)

constexpr u8 SCSI_IDENT_READY = 1u << 1;
constexpr u32 SCSI_IDENT_REMOVABLE = 1u << 31;

static_assert(sizeof(SCSI_NEXT_DEVICE) == 12);
static_assert(sizeof(SCSI_IDENTIFICATION) == 108);
static_assert(offsetof(SCSI_IDENTIFICATION, peripheral) == 36);
static_assert(offsetof(SCSI_IDENTIFICATION, removable) == 44);
static_assert(offsetof(SCSI_IDENTIFICATION, serial) == 60);
static_assert(offsetof(SCSI_IDENTIFICATION, flags) == 80);
static_assert(offsetof(SCSI_IDENTIFICATION, bus) == 92);
static_assert(offsetof(SCSI_IDENTIFICATION, transfer) == 104);
static_assert(offsetof(SCSI_IDENTIFICATION, rate) == 106);
static_assert(sizeof(SCSI_CAPACITY) == 12);
static_assert(sizeof(SCSI_START_TASK) == 40);
static_assert(offsetof(SCSI_START_TASK, repair) == 8);
static_assert(offsetof(SCSI_START_TASK, driveHandle) == 12);
static_assert(sizeof(SCSI_IE_PAGE) == 12);
static_assert(sizeof(SCSI_MODE_SENSE_IE) == 140);
static_assert(offsetof(SCSI_MODE_SENSE_IE, blockLength) == 8);
static_assert(offsetof(SCSI_MODE_SENSE_IE, page) == 9);
static_assert(sizeof(SCSI_MODE_SELECT_IE) == 140);
static_assert(offsetof(SCSI_MODE_SELECT_IE, page) == 10);
static_assert(sizeof(SCSI_SMART_STATE) == 8);
static_assert(sizeof(SCSI_SMART_UPDATE) == 8);
static_assert(sizeof(SCSI_DEFECT_SIZE) == 12);
static_assert(sizeof(SCSI_DEFECT_ENTRY) == 8);
static_assert(sizeof(SCSI_DEFECT_DATA) == 140);
static_assert(offsetof(SCSI_DEFECT_DATA, entries) == 20);
static_assert(sizeof(SCSI_SOFT_ERROR_DISK) == 8);
static_assert(sizeof(SCSI_SOFT_ERROR_REQUEST) == 240);
static_assert(offsetof(SCSI_SOFT_ERROR_REQUEST, result) == 12);
static_assert(offsetof(SCSI_SOFT_ERROR_REQUEST, disks) == 16);
