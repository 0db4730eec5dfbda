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
  u32 dumpBytes = 0x12345;    // the size a forced dump leaves

  FirmwareSettings();
  u32 Value(const FirmwareParam& p) const;
  json Save() const;
  void Load(const json& j, const std::string& where);
};

}  // namespace ctlemu
