// The host's side of an emulated controller: the disk devices the host's
// driver holds for the controller's containers (what the driver's disk query
// answers and its disk delete changes), and the host disk tools' stand-ins,
// which tell the emulator what the host sees.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "ctlemu/model/json_fields.h"

namespace ctlemu {

struct AdapterModel;
struct EmulatorModel;

// Containers below this number have a host disk device.
constexpr u32 kHostDiskLimit = 24;
// A container's host disk sits at bus number / 16, target number % 16, LUN 0.
constexpr u32 kHostDiskTargetsPerBus = 16;
// The stand-in tools' runs the emulator remembers, newest last.
constexpr size_t kMaxHostToolRuns = 64;
constexpr size_t kMaxHostToolArgs = 16;
constexpr u32 kMaxToolExitCode = 255;
// Exit codes of the stand-in tools.
constexpr u32 kToolExitNoDevice = 1;
constexpr u32 kToolExitUsage = 2;
// The driver's instance when it answers none.
constexpr s32 kNoHostInstance = -1;

// One container's disk as the host's driver knows it.
struct HostDisk;
// The disk's name on the host: cXbYtZdW, at most the driver's ten bytes.
std::string HostDiskDeviceName(s32 instance, const HostDisk& d);

struct HostDisk {
  bool valid = false;     // the driver knows the disk
  bool locked = false;    // open or mounted on the host
  bool deleted = false;   // marked deleted by the driver's disk delete
  bool unmapped = false;  // taken off the host by sdirm
  s32 bus = -1;
  s32 target = -1;
  s32 lun = -1;
};

// Per adapter: the driver's instance for it and the host disks by container.
struct HostDisks {
  s32 instance = 0;  // -1: the driver answers no instance
  std::map<u32, HostDisk> byContainer;

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// One run of a stand-in tool: its name, its arguments and its exit code.
struct HostToolRun {
  std::string tool;
  std::vector<std::string> args;
  u32 exitCode = 0;
};
// A failure tests ask of a tool: its next runs exit with this code.
struct HostToolFailure {
  u32 code = 1;
  u32 remaining = 1;
};
// Host-wide: the tools' runs and the failures asked of them.
struct HostTools {
  std::deque<HostToolRun> runs;
  std::map<std::string, HostToolFailure> failures;  // by tool name

  json Save() const;
  void Load(const json& j, const std::string& where);
};

// "sdiadd" and "sdirm".
const std::vector<std::string>& HostToolNames();

// A stand-in tool's run carried out on the model: sdiadd -n gives every
// host-visible container without a live host disk a fresh one; sdirm -n
// cXbYtZdW takes that disk off the host. A bad argument list, an unknown
// device or a failure asked by a test changes nothing.
struct HostToolResult {
  u32 exitCode = 0;
  std::string message;
};
HostToolResult RunHostTool(EmulatorModel& model, const std::string& tool,
                           const std::vector<std::string>& args);

// Gives every container the host sees (below the host-visible limit and
// below 24) a fresh disk unless it has a live one, as the host's driver does
// when it loads and sdiadd does after; the number of disks made.
u32 ExposeHostVisibleContainers(AdapterModel& a);

// The host disks' invariants, as sentences added to `out`.
void CheckHostDisks(const AdapterModel& a, std::vector<std::string>& out);

}  // namespace ctlemu
