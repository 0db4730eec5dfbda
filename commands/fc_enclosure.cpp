// The enclosure commands: list the enclosure processors and their
// configuration, show their fans, power supplies, slots, temperatures and
// general status, and set the alarm, door, fans, power supplies, monitor
// interval, temperature threshold and slots. Each builds one request block
// and prints fixed-width tables from the reply it carries back.
#include <cstdio>
#include <cstring>

#include "api/devices/fa_enclosure.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Enclosure numbers run from 0 to 13: a controller's count is not followed
// further.
constexpr int kMaxEnclosures = 14;
// The component number meaning every component. Range counts the enclosure's components for it,
// and the set commands pass it to ask for status of all.
constexpr u32 kAll = ECM_ALL_COMPONENTS;
// It is also refused as a new slot id by DoEnclosureSetScsiid.
constexpr u32 kReservedScsiId = 7;  // the controller's own id

// Selects which count EnclosureGetComponentCount returns from the configuration reply. Any other
// value gets -1.
enum ComponentKind { kFans = 1, kPowerSupplies = 2, kSlots = 3, kSensors = 4, kDoors = 5, kSpeaker = 6 };

// The block is zeroed, so any parameter or data byte not set here goes out as 0. parameter2
// carries a component and parameter3 a value such as an interval, threshold or SCSI id.
FSA_ENCLOSURE_MGT Request(u32 command, u32 sub, u32 enclosure, u32 second, u32 third = 0) {
  FSA_ENCLOSURE_MGT block;
  std::memset(&block, 0, sizeof(block));
  block.command = command;
  block.subCommand = sub;
  block.enclosure = enclosure;
  block.parameter2 = second;
  block.parameter3 = third;
  return block;
}

// Copying the word out avoids reading an unaligned u32 straight from the byte array.
u32 DataWord(const FSA_ENCLOSURE_MGT& block, u32 offset) {
  u32 v;
  std::memcpy(&v, block.data + offset, sizeof(v));
  return v;
}

// The reference points into `block.data`, so it is valid only while that block lives.
const EcmConfigReply& Config(const FSA_ENCLOSURE_MGT& block) {
  return *reinterpret_cast<const EcmConfigReply*>(block.data);
}
const EcmStatusReply& Status(const FSA_ENCLOSURE_MGT& block) {
  return *reinterpret_cast<const EcmStatusReply*>(block.data);
}

// A component count as the controller gave it, cut to the room its
// records have.
int Clamped(u32 count) { return count > ECM_MAX_COMPONENTS ? static_cast<int>(ECM_MAX_COMPONENTS) : static_cast<int>(count); }

// Returns 0 without a handle, -1 after printing a failed request, and otherwise the count capped
// at kMaxEnclosures: a reply of 20 gives 14. Callers treat anything below 1 as no enclosures.
int EnclosureGetEMPCount(CVrenCmdCLI* cli) {
  void* handle = Handle(cli);
  if (handle == nullptr) return 0;
  FSA_ENCLOSURE_MGT block = Request(ECM_CMD_PROCESSOR_COUNT, ECM_SUB_COUNT, 0, 0);
  const FSA_STATUS status = FsaEnclosureMgt(handle, &block);
  if (status != FSA_STS_SUCCESS) {
    FsaCheckStatus(status, cli);
    return -1;
  }
  const u32 count = DataWord(block, 0);
  return count > static_cast<u32>(kMaxEnclosures) ? kMaxEnclosures : static_cast<int>(count);
}

int EnclosureGetComponentCount(CVrenCmdCLI* cli, u32 enclosure, int kind) {
  // Each call sends its own configuration request, so listing all components costs an extra round
  // trip.
  FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG, enclosure, 0);
  const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
  if (status != FSA_STS_SUCCESS) {
    FsaCheckStatus(status, cli);
    return -1;
  }
  const EcmConfigReply& c = Config(block);
  switch (kind) {
    case kFans: return Clamped(c.fans);
    case kPowerSupplies: return Clamped(c.powerSupplies);
    case kSlots: return Clamped(c.slots);
    case kSensors: return Clamped(c.sensors);
    case kDoors: return Clamped(c.doors);
    // The speaker is counted as present or absent, 1 or 0.
    case kSpeaker: return c.speaker != 0 ? 1 : 0;
  }
  return -1;
}

// "B:ID:L" of the enclosure processor; empty when it cannot be read.
int FormatEnclosureScsiId(CVrenCmdCLI* cli, u32 enclosure, char* text, size_t room) {
  // Cleared first, so a failed read leaves an empty address in the row. Callers ignore the 0/1
  // result.
  text[0] = 0;
  FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG, enclosure, 0);
  if (FsaEnclosureMgt(Handle(cli), &block) != FSA_STS_SUCCESS) return 0;
  const EcmConfigReply& c = Config(block);
  // Printed as one bus digit, two target digits and one lun digit, as in 0:06:0.
  std::snprintf(text, room, "%1d:%02d:%1d", c.bus, c.target, c.lun);
  return 1;
}

void Header(CVrenCmdCLI* cli, const char* columns, const char* dashes) {
  cli->DisplayOutputF("\n");
  cli->DisplayOutputF("Enclosure\n");
  cli->DisplayOutputF("%s", columns);
  cli->DisplayOutputF("%s", dashes);
}

// The components a printer shows: one, or all the enclosure has.
bool Range(CVrenCmdCLI* cli, u32 enclosure, u32 component, int kind, u32* first, u32* end) {
  // A single component must be below ECM_MAX_COMPONENTS, which keeps the status arrays in range;
  // component 3 gives first 3 and end 4. Its presence in the enclosure is not checked.
  if (component != kAll) {
    if (component >= ECM_MAX_COMPONENTS) return false;
    *first = component;
    *end = component + 1;
    return true;
  }
  // For all components the range is 0 to the clamped count. A count of 0 still returns true,
  // giving an empty range; only a failed request returns false.
  const int count = EnclosureGetComponentCount(cli, enclosure, kind);
  if (count < 0) return false;
  *first = 0;
  *end = static_cast<u32>(count);
  return true;
}

// The start of a component listing: the enclosure's address, the header
// (unless the caller prints none) and the components to list; false when
// there are none to list.
struct Rows {
  // Left empty when the configuration cannot be read.
  char address[32];
  u32 first = 0;
  u32 end = 0;
};
// The address is read and the header printed before the range is known. A failed count therefore
// leaves a header with no rows under it.
bool StartRows(CVrenCmdCLI* cli, u32 enclosure, u32 component, int kind, int noHeader, const char* columns,
               const char* dashes, Rows* rows) {
  FormatEnclosureScsiId(cli, enclosure, rows->address, sizeof(rows->address));
  if (!noHeader) Header(cli, columns, dashes);
  return Range(cli, enclosure, component, kind, &rows->first, &rows->end);
}

using Printer = void (*)(CVrenCmdCLI*, const FSA_ENCLOSURE_MGT&, u32, u32, int);

// The component argument is unused; one row describes the whole enclosure.
void EnclosurePrintEnclosure(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32, int noHeader) {
  char address[32];
  FormatEnclosureScsiId(cli, enclosure, address, sizeof(address));
  if (!noHeader)
    Header(cli, "ID (B:ID:L) UpTime D:H:M   PowerCycle Interval Door     Alarm \n",
           "----------- -------------- ---------- -------- -------- ----- \n");
  const EcmStatusReply& s = Status(block);
  // Uptime is split into days, hours and minutes. 1530 minutes gives 1530/1440 = 1 day and 90
  // minutes, printed as 1:01:30.
  const u32 minutes = s.upMinutes;
  cli->DisplayOutputF("%2d  %s  %8d:%02d:%02d ", enclosure, address, minutes / 1440, (minutes % 1440) / 60,
                      minutes % 60);
  cli->DisplayOutputF("%8d    %5d   ", s.powerCycles, s.intervalSeconds);
  // Door values other than these three print nothing in this column.
  switch (s.door) {
    case ECM_DOOR_UNKNOWN: cli->DisplayOutputF("UNKNOWN  "); break;
    case ECM_DOOR_LOCKED: cli->DisplayOutputF("LOCKED   "); break;
    case ECM_DOOR_UNLOCKED: cli->DisplayOutputF("UNLOCKED "); break;
  }
  cli->DisplayOutputF(s.alarm != 0 ? "ON     " : "OFF    ");
  cli->DisplayOutputF("\n");
}

void EnclosurePrintFan(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32 component, int noHeader) {
  Rows r;
  if (!StartRows(cli, enclosure, component, kFans, noHeader, "ID (B:ID:L) Fan Status       \n",
                 "----------- --- -------------\n", &r))
    return;
  // Every i here is below ECM_MAX_COMPONENTS, either through Clamped or through Range's check, so
  // the fan index stays inside the reply arrays.
  for (u32 i = r.first; i < r.end; ++i) {
    cli->DisplayOutputF("%2d  %s  %2d   ", enclosure, r.address, i);
    switch (Status(block).fan[i]) {
      case ECM_FAN_UNKNOWN: cli->DisplayOutputF("UNKNOWN      "); break;
      case ECM_FAN_OK: cli->DisplayOutputF("OK           "); break;
      case ECM_FAN_BAD: cli->DisplayOutputF("BAD          "); break;
      case ECM_FAN_NOT_INSTALLED: cli->DisplayOutputF("NOT INSTALLED"); break;
    }
    cli->DisplayOutputF("\n");
  }
}

void EnclosurePrintPower(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32 component, int noHeader) {
  Rows r;
  if (!StartRows(cli, enclosure, component, kPowerSupplies, noHeader, "ID (B:ID:L) Power State        Status \n",
                 "----------- ----- ------------ -------\n", &r))
    return;
  for (u32 i = r.first; i < r.end; ++i) {
    cli->DisplayOutputF("%2d  %s  %2d     ", enclosure, r.address, i);
    // Each case prints both the state and the status column together.
    switch (Status(block).power[i]) {
      case ECM_POWER_UNKNOWN: cli->DisplayOutputF("UNKNOWN       UNKNOWN"); break;
      case ECM_POWER_ON_OK: cli->DisplayOutputF("ON            OK     "); break;
      case ECM_POWER_OFF_OK: cli->DisplayOutputF("OFF           OK     "); break;
      case ECM_POWER_ON_BAD: cli->DisplayOutputF("ON            BAD    "); break;
      case ECM_POWER_OFF_BAD: cli->DisplayOutputF("OFF           BAD    "); break;
      case ECM_POWER_INSTALLED_UNKNOWN: cli->DisplayOutputF("INSTALLED     UNKNOWN"); break;
      case ECM_POWER_NOT_INSTALLED: cli->DisplayOutputF("NOT INSTALLED -------"); break;
    }
    cli->DisplayOutputF("\n");
  }
}

// One slot flag bit and the words it prints. `set` is printed when the bit is on and `clear` when
// it is off; a null word prints nothing.
struct SlotFlagWord {
  u32 bit;
  const char* set;
  const char* clear;
};
// Table order is print order. Flags with OK and OCCUPIED on and ACTIVATED off print "OK
// NOTACTIVATE ": OCCUPIED prints nothing when on, and the clear bits in between have no words.
const SlotFlagWord kSlotFlagWords[] = {
    {ECM_SLOT_OK, "OK ", "ERROR "},
    {ECM_SLOT_FAULTY, "FAULTY ", nullptr},
    {ECM_SLOT_REBUILD, "REBUILD ", nullptr},
    {ECM_SLOT_FAILED, "FAILED ", nullptr},
    {ECM_SLOT_CRITICAL, "CRITICAL ", nullptr},
    {ECM_SLOT_SCRUB, "SCRUB ", nullptr},
    {ECM_SLOT_WARNING, "WARNING ", nullptr},
    {ECM_SLOT_UNCONFIGURED, "UNCONFIG ", nullptr},
    {ECM_SLOT_HOT_SPARE, "HOTSPARE ", nullptr},
    {ECM_SLOT_REBUILD_STOPPED, "REBUILDSTOP ", nullptr},
    {ECM_SLOT_OCCUPIED, nullptr, "EMPTY "},
    {ECM_SLOT_READY_FOR_CHANGE, "I/R READY ", nullptr},
    {ECM_SLOT_ACTIVATED, "ACTIVATE ", "NOTACTIVATE "},
};

void EnclosurePrintSlot(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32 component, int noHeader) {
  Rows r;
  if (!StartRows(cli, enclosure, component, kSlots, noHeader,
                 "ID (B:ID:L) Slot scsiId Insert  Status                                    \n",
                 "----------- ---- ------ ------- ------------------------------------------\n", &r))
    return;
  const EcmStatusReply& s = Status(block);
  for (u32 i = r.first; i < r.end; ++i) {
    // The listing of all slots uses one space less after the slot number than a single slot does.
    cli->DisplayOutputF(component == kAll ? "%2d  %s  %2d  " : "%2d  %s  %2d   ", enclosure, r.address, i);
    // This is the device address currently assigned to the slot, the same target
    // DoEnclosureSetScsiid checks a new id against.
    const EcmSlotAddress& a = s.slotAddress[i];
    cli->DisplayOutputF(" %1d:%02d:%1d  ", a.bus, a.target, a.lun);
    cli->DisplayOutputF("%4d   ", s.insertCount[i]);
    for (const SlotFlagWord& w : kSlotFlagWords) {
      const char* word = (s.slotFlags[i] & w.bit) != 0 ? w.set : w.clear;
      if (word != nullptr) cli->DisplayOutputF("%s", word);
    }
    cli->DisplayOutputF("\n");
  }
}

void EnclosurePrintTemperature(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32 component,
                               int noHeader) {
  Rows r;
  if (!StartRows(cli, enclosure, component, kSensors, noHeader,
                 "ID (B:ID:L) Sensor Temperature Threshold Status   \n",
                 "----------- ------ ----------- --------- -------- \n", &r))
    return;
  const EcmStatusReply& s = Status(block);
  for (u32 i = r.first; i < r.end; ++i) {
    // Only the listing of all sensors adds the "F" unit. The threshold is one value for the whole
    // enclosure, repeated on every sensor row.
    if (component == kAll)
      cli->DisplayOutputF("%2d  %s  %2d      %3d F         %3d    ", enclosure, r.address, i, s.temperature[i],
                          s.threshold);
    else
      cli->DisplayOutputF("%2d  %s  %2d       %3d          %3d   ", enclosure, r.address, i, s.temperature[i],
                          s.threshold);
    // The normal or abnormal status is also per enclosure, not per sensor.
    cli->DisplayOutputF(s.temperatureStatus != 0 ? "ABNORMAL" : "NORMAL  ");
    cli->DisplayOutputF("\n");
  }
}

// A NUL-terminated copy of a text field of the reply.
template <size_t N>
void PrintField(CVrenCmdCLI* cli, const char (&field)[N]) {
  // Reply text fields are fixed arrays that may fill every byte, so the copy adds its own
  // terminator.
  char text[N + 1];
  std::memcpy(text, field, N);
  text[N] = 0;
  cli->DisplayOutputF("%s ", text);
}

// The component argument is unused. `full` adds the id, vendor, product and firmware columns.
void EnclosurePrintConfig(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure, u32, int noHeader,
                          int full) {
  char address[32];
  FormatEnclosureScsiId(cli, enclosure, address, sizeof(address));
  if (!noHeader) {
    cli->DisplayOutputF("\n                       \n");
    cli->DisplayOutputF("Enclosure\n");
    if (full) {
      cli->DisplayOutputF(
          "ID (B:ID:L) Fan Power Slot Sensor Door Speaker  Standard Diagnostic EnclosureId      VendorId ProductId        Firmware\n");
      cli->DisplayOutputF(
          "----------- --- ----- ---- ------ ---- -------- -------- ---------- ---------------- -------- ---------------- --------\n");
    } else {
      cli->DisplayOutputF("ID (B:ID:L) Fan Power Slot Sensor Door Speaker  Standard Diagnostic \n");
      cli->DisplayOutputF("----------- --- ----- ---- ------ ---- -------- -------- ---------- \n");
    }
  }
  const EcmConfigReply& c = Config(block);
  cli->DisplayOutputF("%2d  %s  %2d   %2d   %2d    %2d    %2d  ", enclosure, address, c.fans, c.powerSupplies,
                      c.slots, c.sensors, c.doors);
  cli->DisplayOutputF(c.speaker != 0 ? "   Yes  " : "   No   ");
  // Any standard other than SAF-TE prints UNKNOWN.
  cli->DisplayOutputF(c.standard == ECM_STANDARD_SAFTE ? "  SAF-TE  " : "  UNKNOWN ");
  switch (c.diagnostic) {
    case ECM_DIAGNOSTIC_UNKNOWN: cli->DisplayOutputF(" UNKNOWN    "); break;
    case ECM_DIAGNOSTIC_PASSED: cli->DisplayOutputF(" PASSED     "); break;
    case ECM_DIAGNOSTIC_FAILED: cli->DisplayOutputF(" FAILED     "); break;
  }
  if (full) {
    // The 64-bit id is printed as two 32-bit halves, the high one space-padded and the low one
    // zero-padded. 0x0000000100000002 prints as "       100000002".
    cli->DisplayOutputF("%8x", static_cast<u32>(c.enclosureId >> 32));
    cli->DisplayOutputF("%08x ", static_cast<u32>(c.enclosureId));
    PrintField(cli, c.vendor);
    PrintField(cli, c.product);
    PrintField(cli, c.firmware);
  }
  cli->DisplayOutputF("\n");
}

void EnclosurePrintAllStatus(CVrenCmdCLI* cli, const FSA_ENCLOSURE_MGT& block, u32 enclosure) {
  // All five tables come from the one status block fetched for this enclosure, each with its own
  // header. The component printers still send their own configuration requests for address and
  // counts.
  EnclosurePrintEnclosure(cli, block, enclosure, kAll, 0);
  EnclosurePrintFan(cli, block, enclosure, kAll, 0);
  EnclosurePrintPower(cli, block, enclosure, kAll, 0);
  EnclosurePrintSlot(cli, block, enclosure, kAll, 0);
  EnclosurePrintTemperature(cli, block, enclosure, kAll, 0);
}

// `show fan`, `show power`, `show slot` and `show temperature`.
int ShowComponents(CVrenCmdCLI* cli, CParamValueArray& params, u32 command, u32 sub, Printer print) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent component = Positional<CParamComponent>(params, 1);
  // With neither positional given, every enclosure is shown with all components. Only the first
  // prints the header (i != 0 suppresses it), and a failed enclosure is reported and skipped.
  if (!enclosure.Specified() && !component.Specified()) {
    const int count = EnclosureGetEMPCount(cli);
    if (count < 1) {
      cli->DisplayOutputF("No enclosures found.\n");
      return 0;
    }
    for (int i = 0; i < count; ++i) {
      FSA_ENCLOSURE_MGT block = Request(command, sub, static_cast<u32>(i), kAll);
      if (FsaEnclosureMgt(Handle(cli), &block) == FSA_STS_SUCCESS)
        print(cli, block, static_cast<u32>(i), kAll, i != 0);
      else
        cli->DisplayOutputF("\n%2d Attempt to communicate with the enclosure failed!!\n\n", i);
    }
    // The loop returns 1 even when some enclosures could not be reached.
    return 1;
  }
  // Giving only a component shows it in enclosure 0; giving only an enclosure shows all of its
  // components.
  const u32 e = enclosure.Specified() ? static_cast<FSA_ENCLOSURE>(enclosure) : 0;
  const u32 c = component.Specified() ? static_cast<FSA_COMPONENT>(component) : kAll;
  FSA_ENCLOSURE_MGT block = Request(command, sub, e, c);
  const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  print(cli, block, e, c, 0);
  return 1;
}

// The set, activate, identify and prepare commands: one request, its status.
int Send(CVrenCmdCLI* cli, FSA_ENCLOSURE_MGT block) {
  // The block is taken by value because the controller writes its reply into it; only the status
  // is kept.
  return FsaCheckStatus(FsaEnclosureMgt(Handle(cli), &block), cli);
}

bool Given(const CParamBase& p) { return p.Specified() != 0; }

}  // namespace

int DoEnclosureList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const int all = SwitchBool(params, "/all", 0);
  const int full = SwitchBool(params, "/full", 0);
  // One enclosure is listed only when it is named and /all is not given; /all lists every
  // enclosure even when one is named.
  if (Given(enclosure) && !all) {
    const u32 e = enclosure;
    FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG, e, 0);
    const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
    if (status != FSA_STS_SUCCESS) {
      cli->DisplayOutputF("enclosure %d not found.\n", e);
      return FsaCheckStatus(status, cli);
    }
    EnclosurePrintConfig(cli, block, e, 0, 0, full);
    return 1;
  }
  const int count = EnclosureGetEMPCount(cli);
  if (count < 1) {
    cli->DisplayOutputF("No enclosures found.\n");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG, static_cast<u32>(i), 0);
    const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
    // Unlike the show commands, a failed enclosure here ends the listing with that status.
    if (status != FSA_STS_SUCCESS) {
      cli->DisplayOutputF("Enclosure %d not found.\n", i);
      return FsaCheckStatus(status, cli);
    }
    // The header is printed only before the first enclosure.
    EnclosurePrintConfig(cli, block, static_cast<u32>(i), 0, i != 0, full);
  }
  return 1;
}

int DoEnclosureShowStatus(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  if (Given(enclosure)) {
    const u32 e = enclosure;
    // One status request with kAll carries everything EnclosurePrintAllStatus prints.
    FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_STATUS, e, kAll);
    const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    EnclosurePrintAllStatus(cli, block, e);
    return 1;
  }
  const int count = EnclosureGetEMPCount(cli);
  if (count < 1) {
    cli->DisplayOutputF("No enclosures found.\n");
    return 0;
  }
  for (int i = 0; i < count; ++i) {
    FSA_ENCLOSURE_MGT block = Request(ECM_CMD_ENCLOSURE, ECM_SUB_STATUS, static_cast<u32>(i), kAll);
    if (FsaEnclosureMgt(Handle(cli), &block) == FSA_STS_SUCCESS)
      EnclosurePrintAllStatus(cli, block, static_cast<u32>(i));
    else
      cli->DisplayOutputF("\n!!Attempt to communicate with enclosure number %d failed!!\n\n", i);
  }
  return 1;
}

int DoEnclosureShowFan(CVrenCmdCLI* cli, CParamValueArray& params) {
  return ShowComponents(cli, params, ECM_CMD_FAN, ECM_SUB_FAN_STATUS, EnclosurePrintFan);
}

int DoEnclosureShowPower(CVrenCmdCLI* cli, CParamValueArray& params) {
  return ShowComponents(cli, params, ECM_CMD_POWER, ECM_SUB_POWER_STATUS, EnclosurePrintPower);
}

int DoEnclosureShowSlot(CVrenCmdCLI* cli, CParamValueArray& params) {
  return ShowComponents(cli, params, ECM_CMD_SLOT, ECM_SUB_SLOT_STATUS, EnclosurePrintSlot);
}

int DoEnclosureShowTemperature(CVrenCmdCLI* cli, CParamValueArray& params) {
  return ShowComponents(cli, params, ECM_CMD_TEMPERATURE, ECM_SUB_TEMPERATURE_STATUS, EnclosurePrintTemperature);
}

int DoEnclosureSetAlarm(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  // A missing enclosure returns 0 with nothing printed and no request sent.
  if (!Given(enclosure)) return 0;
  // Without /on the alarm is turned off.
  const u32 sub = SwitchBool(params, "/on", 0) ? ECM_SUB_ALARM_ON : ECM_SUB_ALARM_OFF;
  return Send(cli, Request(ECM_CMD_ENCLOSURE, sub, enclosure, 0));
}

int DoEnclosureSetDoor(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent door = Positional<CParamComponent>(params, 1);
  if (!Given(enclosure) || !Given(door)) return 0;
  // Without /lock the door is unlocked.
  const u32 sub = SwitchBool(params, "/lock", 0) ? ECM_SUB_DOOR_LOCK : ECM_SUB_DOOR_UNLOCK;
  return Send(cli, Request(ECM_CMD_ENCLOSURE, sub, enclosure, door));
}

int DoEnclosureSetFan(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent fan = Positional<CParamComponent>(params, 1);
  const CParamInt speed = Positional<CParamInt>(params, 2);
  if (!Given(enclosure) || !Given(fan)) return 0;
  u32 sub = ECM_SUB_FAN_DEFAULT;
  // /off takes precedence over any speed.
  if (SwitchBool(params, "/off", 0)) {
    sub = ECM_SUB_FAN_OFF;
  } else if (speed.Specified()) {
    const long long s = speed;
    // Speeds 1 to 3 map to the subcommands after ECM_SUB_FAN_OFF: speed 2 sends ECM_SUB_FAN_OFF +
    // 2. Any other speed, or none, silently sends ECM_SUB_FAN_DEFAULT.
    if (s >= 1 && s <= 3) sub = ECM_SUB_FAN_OFF + static_cast<u32>(s);
  }
  return Send(cli, Request(ECM_CMD_FAN, sub, enclosure, fan));
}

int DoEnclosureSetInterval(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamInt seconds = Positional<CParamInt>(params, 0);
  if (!seconds.Specified()) return 0;
  u32 interval = 0;
  if (!TypedWord(cli, seconds, &interval)) return 0;
  // The interval applies to no particular enclosure: enclosure 0 is sent, with the seconds in
  // parameter3.
  return Send(cli, Request(ECM_CMD_ENCLOSURE, ECM_SUB_SET_INTERVAL, 0, 0, interval));
}

int DoEnclosureSetPower(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent supply = Positional<CParamComponent>(params, 1);
  if (!Given(enclosure) || !Given(supply)) return 0;
  const u32 sub = SwitchBool(params, "/off", 0) ? ECM_SUB_POWER_OFF : ECM_SUB_POWER_ON;
  return Send(cli, Request(ECM_CMD_POWER, sub, enclosure, supply));
}

int DoEnclosureSetTemperature(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamInt degree = Positional<CParamInt>(params, 1);
  if (!Given(enclosure) || !degree.Specified()) return 0;
  u32 threshold = 0;
  if (!TypedWord(cli, degree, &threshold)) return 0;
  // The threshold travels in parameter3; parameter2 is left 0.
  return Send(cli, Request(ECM_CMD_TEMPERATURE, ECM_SUB_SET_THRESHOLD, enclosure, 0, threshold));
}

int DoEnclosureSetScsiid(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent slot = Positional<CParamComponent>(params, 1);
  const CParamInt deviceId = Positional<CParamInt>(params, 2);
  if (!Given(enclosure) || !Given(slot) || !deviceId.Specified()) return 0;
  // Checked against the slots as the word it is sent in.
  u32 id = 0;
  if (!TypedWord(cli, deviceId, &id)) return 0;
  const u32 e = enclosure;
  // The slot count bounds the scan of slot addresses below; a failed count ends the command with
  // 0.
  const int slots = EnclosureGetComponentCount(cli, e, kSlots);
  if (slots < 0) return 0;
  FSA_ENCLOSURE_MGT block = Request(ECM_CMD_SLOT, ECM_SUB_SLOT_STATUS, e, kAll);
  const FSA_STATUS status = FsaEnclosureMgt(Handle(cli), &block);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  bool inUse = id == kReservedScsiId;
  // The id is in use when it equals any slot's current target, or the reserved id.
  for (int i = 0; i < slots; ++i) inUse = inUse || id == Status(block).slotAddress[i].target;
  if (inUse) return FsaCheckStatus(FSA_STS_SCSI_ID_IN_USE, cli);
  u32 state = 0;
  // The controller's I/O must already be paused before a slot's id can change. Any other state is
  // refused with FSA_STS_NOT_PAUSED.
  const FSA_STATUS paused = FsaPauseResumeIoStatus(Handle(cli), &state);
  if (paused != FSA_STS_SUCCESS) return FsaCheckStatus(paused, cli);
  if (state != FSA_STS_ADAPTER_PAUSED) return FsaCheckStatus(FSA_STS_NOT_PAUSED, cli);
  // The slot goes in parameter2 and the new id in parameter3.
  return Send(cli, Request(ECM_CMD_SLOT, ECM_SUB_SLOT_SET_ID, e, slot, id));
}

int DoEnclosureActivateSlot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent slot = Positional<CParamComponent>(params, 1);
  if (!Given(enclosure) || !Given(slot)) return 0;
  return Send(cli, Request(ECM_CMD_SLOT, ECM_SUB_SLOT_ACTIVATE, enclosure, slot));
}

int DoEnclosureIdentifySlot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent slot = Positional<CParamComponent>(params, 1);
  if (!Given(enclosure) || !Given(slot)) return 0;
  // /stop ends identification; without it identification starts.
  const u32 sub = SwitchBool(params, "/stop", 0) ? ECM_SUB_SLOT_IDENTIFY_STOP : ECM_SUB_SLOT_IDENTIFY;
  return Send(cli, Request(ECM_CMD_SLOT, sub, enclosure, slot));
}

int DoEnclosurePrepareSlot(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamEnclosure enclosure = Positional<CParamEnclosure>(params, 0);
  const CParamComponent slot = Positional<CParamComponent>(params, 1);
  if (!Given(enclosure) || !Given(slot)) return 0;
  return Send(cli, Request(ECM_CMD_SLOT, ECM_SUB_SLOT_PREPARE, enclosure, slot));
}
