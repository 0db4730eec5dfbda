// Wire records of the controller's enclosure-management service (FIB 500,
// VM command 12): the command words, the enclosure statuses, and the
// configuration and status replies of an enclosure processor, shared by the
// library and the emulator. The request travels in a CT_PAYLOAD (fsa_ct.h):
// word 1 carries command << 16 | sub-command, words 2-4 the parameters, and
// the reply's word 0 is the enclosure status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/fsa_types.h"

// Enclosure commands (the high half of the command word).
constexpr u32 ECM_CMD_PROCESSOR_COUNT = 1;
constexpr u32 ECM_CMD_ENCLOSURE = 2;
constexpr u32 ECM_CMD_SLOT = 3;
constexpr u32 ECM_CMD_FAN = 4;
constexpr u32 ECM_CMD_POWER = 5;
constexpr u32 ECM_CMD_TEMPERATURE = 6;
constexpr u32 ECM_CMD_LIMIT = 102;  // commands are below this

// Sub-commands. An even sub-command of a pair switches on, the odd one off.
constexpr u32 ECM_SUB_COUNT = 0;
constexpr u32 ECM_SUB_CONFIG = 0x240;
constexpr u32 ECM_SUB_STATUS = 0x280;
constexpr u32 ECM_SUB_ALARM_ON = 0x100;
constexpr u32 ECM_SUB_ALARM_OFF = 0x101;
constexpr u32 ECM_SUB_DOOR_LOCK = 0x114;
constexpr u32 ECM_SUB_DOOR_UNLOCK = 0x115;
constexpr u32 ECM_SUB_SET_INTERVAL = 0x117;
constexpr u32 ECM_SUB_SLOT_ACTIVATE = 0x400;
constexpr u32 ECM_SUB_SLOT_PREPARE = 0x401;
constexpr u32 ECM_SUB_SLOT_IDENTIFY = 0x402;
constexpr u32 ECM_SUB_SLOT_IDENTIFY_STOP = 0x403;
constexpr u32 ECM_SUB_SLOT_SET_ID = 0x404;
constexpr u32 ECM_SUB_SLOT_STATUS = 0x483;
constexpr u32 ECM_SUB_FAN_OFF = 0x600;
constexpr u32 ECM_SUB_FAN_SPEED_1 = 0x601;
constexpr u32 ECM_SUB_FAN_SPEED_3 = 0x603;
constexpr u32 ECM_SUB_FAN_DEFAULT = 0x604;
constexpr u32 ECM_SUB_FAN_STATUS = 0x680;
constexpr u32 ECM_SUB_POWER_ON = 0x800;
constexpr u32 ECM_SUB_POWER_OFF = 0x801;
constexpr u32 ECM_SUB_POWER_STATUS = 0x880;
constexpr u32 ECM_SUB_SET_THRESHOLD = 0x1000;
constexpr u32 ECM_SUB_TEMPERATURE_STATUS = 0x1081;
constexpr u32 ECM_SUB_LIMIT = 0x8002;  // the highest sub-command

// Where a sub-command's data goes: sub-command AND ECM_DATA_CLASS_MASK.
constexpr u32 ECM_DATA_CLASS_MASK = 0xC0C0;
constexpr u32 ECM_DATA_WORD = 0x0000;         // a 4-byte reply
constexpr u32 ECM_DATA_CONFIG = 0x0040;       // the 132-byte configuration
constexpr u32 ECM_DATA_STATUS = 0x0080;       // the 332-byte status
constexpr u32 ECM_DATA_TO_CALLER = 0x4000;    // a reply into the caller's buffer
constexpr u32 ECM_DATA_FROM_CALLER = 0x8000;  // request data from the caller's buffer
// A sub-command with one of these bits only reads.
constexpr u32 ECM_READ_ONLY_BITS = 0x40E0;

constexpr u32 ECM_CONFIG_REPLY_SIZE = 132;
constexpr u32 ECM_STATUS_REPLY_SIZE = 332;
constexpr u32 ECM_ALL_COMPONENTS = 0xFFFFFFFF;  // the second parameter of a status request
constexpr u32 ECM_MAX_COMPONENTS = 16;          // room for each kind in the records

// Enclosure statuses (reply payload word 0).
constexpr u32 ECM_STS_OK = 0;
constexpr u32 ECM_STS_NO_SUCH_PROCESSOR = 16;
constexpr u32 ECM_STS_ENCLOSURE_FAILED = 17;
constexpr u32 ECM_STS_BAD_COMMAND = 18;
constexpr u32 ECM_STS_BAD_SUBCOMMAND = 19;
constexpr u32 ECM_STS_BAD_PARAMETER = 20;
constexpr u32 ECM_STS_FAILED = 21;
constexpr u32 ECM_STS_NOT_SUPPORTED = 22;
constexpr u32 ECM_STS_OFFLINE = 23;

constexpr u32 ECM_STANDARD_SAFTE = 16;
constexpr u32 ECM_DIAGNOSTIC_UNKNOWN = 0;
constexpr u32 ECM_DIAGNOSTIC_PASSED = 1;
constexpr u32 ECM_DIAGNOSTIC_FAILED = 2;

// Fan status bytes.
constexpr u8 ECM_FAN_UNKNOWN = 0;
constexpr u8 ECM_FAN_OK = 1;
constexpr u8 ECM_FAN_BAD = 2;
constexpr u8 ECM_FAN_NOT_INSTALLED = 4;
// Power-supply status bytes.
constexpr u8 ECM_POWER_UNKNOWN = 0;
constexpr u8 ECM_POWER_ON_OK = 1;
constexpr u8 ECM_POWER_OFF_OK = 2;
constexpr u8 ECM_POWER_ON_BAD = 4;
constexpr u8 ECM_POWER_OFF_BAD = 8;
constexpr u8 ECM_POWER_INSTALLED_UNKNOWN = 16;
constexpr u8 ECM_POWER_NOT_INSTALLED = 32;
// Door word.
constexpr u32 ECM_DOOR_UNKNOWN = 0;
constexpr u32 ECM_DOOR_LOCKED = 1;
constexpr u32 ECM_DOOR_UNLOCKED = 2;

// Slot status flags.
constexpr u32 ECM_SLOT_OK = 1u << 0;
constexpr u32 ECM_SLOT_FAULTY = 1u << 1;
constexpr u32 ECM_SLOT_REBUILD = 1u << 2;
constexpr u32 ECM_SLOT_FAILED = 1u << 3;
constexpr u32 ECM_SLOT_CRITICAL = 1u << 4;
constexpr u32 ECM_SLOT_SCRUB = 1u << 5;
constexpr u32 ECM_SLOT_WARNING = 1u << 6;
constexpr u32 ECM_SLOT_UNCONFIGURED = 1u << 7;
constexpr u32 ECM_SLOT_HOT_SPARE = 1u << 8;
constexpr u32 ECM_SLOT_REBUILD_STOPPED = 1u << 9;
constexpr u32 ECM_SLOT_OCCUPIED = 1u << 24;  // clear: the slot is empty
constexpr u32 ECM_SLOT_READY_FOR_CHANGE = 1u << 25;  // prepared for insertion or removal
constexpr u32 ECM_SLOT_ACTIVATED = 1u << 26;

// Enclosure events: notification code 13 with the processor in word 1, the
// component in word 2 and one of these codes in word 3.
constexpr u32 ECM_NOTIFY_ENCLOSURE = 13;
constexpr u32 ECM_EVENT_FAN_FAILED = 1;
constexpr u32 ECM_EVENT_POWER_FAILED = 2;
constexpr u32 ECM_EVENT_TEMPERATURE_ABNORMAL = 3;
constexpr u32 ECM_EVENT_TEMPERATURE_OVER = 4;
constexpr u32 ECM_EVENT_FAN_CHANGED = 18;
constexpr u32 ECM_EVENT_POWER_CHANGED = 19;

#pragma pack(push, 1)
// The configuration of one enclosure processor (sub-command 0x240).
struct EcmConfigReply {
  u32 standard;           // ECM_STANDARD_SAFTE
  u32 fans;
  u32 powerSupplies;
  u32 slots;
  u32 doors;
  u32 sensors;
  u32 speaker;            // nonzero: there is one
  u32 reserved28;
  u8 bus;                 // the processor's own address
  u8 target;
  u8 lun;
  u8 reserved35[9];
  u8 diagnostic;          // ECM_DIAGNOSTIC_*
  char vendor[8];
  char product[16];
  char firmware[4];
  u8 reserved73[3];
  u64 enclosureId;
  u8 reserved84[48];
};

struct EcmSlotAddress {
  u8 bus;
  u8 target;
  u8 lun;
  u8 reserved[5];
};

// The state of one enclosure processor and its components; every status
// sub-command answers this whole record.
struct EcmStatusReply {
  u32 upMinutes;
  u32 powerCycles;
  u32 alarm;              // nonzero: sounding
  u32 temperatureStatus;  // nonzero: abnormal
  u32 threshold;          // degrees
  u32 intervalSeconds;    // how often the controller polls the processor
  u32 reserved24;
  u8 fan[ECM_MAX_COMPONENTS];    // ECM_FAN_*
  u8 power[ECM_MAX_COMPONENTS];  // ECM_POWER_*
  u32 door;                      // ECM_DOOR_*
  u8 reserved64[12];
  int16_t temperature[ECM_MAX_COMPONENTS];
  EcmSlotAddress slotAddress[ECM_MAX_COMPONENTS];
  u16 insertCount[ECM_MAX_COMPONENTS];
  u32 slotFlags[ECM_MAX_COMPONENTS];
};
#pragma pack(pop)

static_assert(sizeof(EcmConfigReply) == ECM_CONFIG_REPLY_SIZE);
static_assert(offsetof(EcmConfigReply, bus) == 32);
static_assert(offsetof(EcmConfigReply, diagnostic) == 44);
static_assert(offsetof(EcmConfigReply, vendor) == 45);
static_assert(offsetof(EcmConfigReply, product) == 53);
static_assert(offsetof(EcmConfigReply, firmware) == 69);
static_assert(offsetof(EcmConfigReply, enclosureId) == 76);
static_assert(sizeof(EcmStatusReply) == ECM_STATUS_REPLY_SIZE);
static_assert(offsetof(EcmStatusReply, fan) == 28);
static_assert(offsetof(EcmStatusReply, power) == 44);
static_assert(offsetof(EcmStatusReply, door) == 60);
static_assert(offsetof(EcmStatusReply, temperature) == 76);
static_assert(offsetof(EcmStatusReply, slotAddress) == 108);
static_assert(offsetof(EcmStatusReply, insertCount) == 236);
static_assert(offsetof(EcmStatusReply, slotFlags) == 268);
