// The firmware's own settings of an emulated controller that the container-
// configuration commands read and change: boot parameters and their NV
// slots, the last-drive word, dump, trace and break switches, profile
// counters and the serial number the controller left the factory with.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/json_fields.h"
#include "port/fsa_ct.h"

namespace ctlemu {

constexpr u32 kNvParamSlots = 76;            // NV parameter slots the controller keeps
constexpr u32 kPlatformParamFlag = 0x80;     // parameter index bit of the platform table
constexpr u32 kNoDumpContainer = 0xFFFFFFFF;

// The profiler: one 8-byte entry {FIB command, clock ms} per request while it
// runs, kept in controller memory from kProfileAddress, at most
// kProfileMaxEntries.
constexpr u32 kProfileEntrySize = 8;
constexpr u32 kProfileMaxEntries = 256;
constexpr u32 kProfileAddress = 0x00800000;
// Interrupt moderation: the timer (microseconds) and the count (interrupts)
// the controller takes.
constexpr u32 kMaxModerationTimer = 0xFFFF;
constexpr u32 kMaxModerationCount = 0xFF;

// One tunable parameter of the firmware's tables.
struct FirmwareParam {
  u32 id;
  const char* name;  // fits the 60-byte text with its terminator
  u32 defaultValue;
};
const std::vector<FirmwareParam>& CommonParams();
const std::vector<FirmwareParam>& PlatformParams();
// The parameter a one-byte index names (bit 0x80: platform table), or nullptr.
const FirmwareParam* ParamByIndex(u32 index);
const FirmwareParam* ParamById(u32 id);

struct FirmwareSettings {
  u32 lastDrive = 0;
  std::map<u32, u32> values;  // parameter id -> value, where it differs from the default
  std::array<NvParam, kNvParamSlots> nvSlots;
  u32 factorySerial = 0;      // 0: the serial number was never changed
  u32 factorySerialHigh = 0;
  u32 dumpContainer = kNoDumpContainer;
  bool validDump = false;
  bool dumpsStopped = false;
  bool panicOnBreak = false;
  u32 breaks = 0;             // take-a-break requests answered
  bool dead = false;          // stopped at a break; answers nothing until restarted
  u32 dumpBytes = 0x12345;    // the size a forced dump leaves
  u32 moderationTimer = 100;
  u32 moderationCount = 8;
  bool profiling = false;
  std::vector<u32> profile;   // two words an entry: FIB command, clock ms

  u32 ProfileEntries() const { return static_cast<u32>(profile.size() / 2); }
  // Records one request while the profiler runs; false when nothing changed.
  bool RecordProfile(u32 command, u64 nowMs);
  // The byte of controller memory at `address` when the profile holds it.
  bool ProfileByte(u32 address, u8* out) const;

  FirmwareSettings();
  u32 Value(const FirmwareParam& p) const;
  json Save() const;
  void Load(const json& j, const std::string& where);
};

}  // namespace ctlemu
