// The host disks of an emulated controller: the stand-in host tools' runs,
// their saved form and invariants.
#include "ctlemu/model/host_disks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>

#include "ctlemu/model/model.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// The instance the host's tools name when the driver answers none.
constexpr int kToolInstanceForNone = 99;

// The host disk the driver makes for a container.
HostDisk FreshDisk(u32 container) {
  // Places the disk from the container's number: container 17 gives bus 1, target 1. The other
  // flags keep their defaults, so a fresh disk is neither locked, deleted nor unmapped.
  HostDisk d;
  d.valid = true;
  d.bus = static_cast<s32>(container / kHostDiskTargetsPerBus);
  d.target = static_cast<s32>(container % kHostDiskTargetsPerBus);
  d.lun = 0;
  return d;
}


// sdiadd -n: a scan of every adapter.
HostToolResult AddDisks(EmulatorModel& model) {
  u32 added = 0;
  // Adapters that are not present are skipped; the counts of the others are summed.
  for (auto& [index, a] : model.adapters)
    if (a.present) added += ExposeHostVisibleContainers(a);
  return {0, std::to_string(added) + " disks added"};
}

bool ParseDevice(const std::string& text, int* instance, int* bus, int* target, int* lun) {
  int used = 0;
  // %n stores how many characters were read and does not count toward the four conversions.
  // Requiring it to equal the text's length refuses trailing text.
  if (std::sscanf(text.c_str(), "c%db%dt%dd%d%n", instance, bus, target, lun, &used) != 4 ||
      used != static_cast<int>(text.size()))
    return false;
  // %d accepts signs and leading spaces, so these characters are refused here; "c0b1t2d0" parses,
  // while "c0b-1t2d0" and "c0b+1t2d0" do not.
  return text.find_first_of("+- ") == std::string::npos;
}

// sdirm -n cXbYtZdW: takes the named disk off the host.
HostToolResult RemoveDisk(EmulatorModel& model, const std::string& device) {
  int instance, bus, target, lun;
  if (!ParseDevice(device, &instance, &bus, &target, &lun))
    return {kToolExitUsage, "sdirm: bad device name " + device};
  for (auto& [index, a] : model.adapters) {
    const s32 own = a.hostDisks.instance;
    // The named instance matches the adapter's own. An adapter whose driver answers no instance
    // (-1) is named 99 by the tools, as HostDiskDeviceName prints it.
    if (!a.present || !(own == instance || (own == kNoHostInstance && instance == kToolInstanceForNone))) continue;
    for (auto& [number, d] : a.hostDisks.byContainer) {
      // Only a known disk still on the host can be removed. The first match is marked unmapped and
      // stays in the map, so sdiadd can give it a fresh disk later.
      if (d.valid && !d.unmapped && d.bus == bus && d.target == target && d.lun == lun) {
        d.unmapped = true;
        return {0, device + " removed"};
      }
    }
  }
  return {kToolExitNoDevice, "sdirm: no disk " + device};
}

}  // namespace

// The disk's name on the host: cXbYtZdW, at most the driver's ten bytes.
std::string HostDiskDeviceName(s32 instance, const HostDisk& d) {
  char name[48];
  // An instance of -1 is printed as 99, the number the tools use; 48 bytes hold any four ints.
  std::snprintf(name, sizeof name, "c%db%dt%dd%d", instance == kNoHostInstance ? kToolInstanceForNone : instance,
                d.bus, d.target, d.lun);
  return name;
}

u32 ExposeHostVisibleContainers(AdapterModel& a) {
  u32 added = 0;
  // The smallest of the host-visible limit, the container count and 24 bounds which container
  // numbers get a disk.
  const u32 limit = std::min({a.settings.hostVisibleLimit, a.settings.containerCount, kHostDiskLimit});
  for (const auto& [number, container] : a.containers.byNumber) {
    if (number >= limit) continue;
    HostDisk& d = a.hostDisks.byContainer[number];
    // A live disk (known, not deleted, not unmapped) is kept. Any other disk is replaced whole,
    // which also clears its locked flag.
    if (d.valid && !d.deleted && !d.unmapped) continue;
    d = FreshDisk(number);
    ++added;
  }
  return added;
}

const std::vector<std::string>& HostToolNames() {
  static const std::vector<std::string> names = {"sdiadd", "sdirm"};
  return names;
}

HostToolResult RunHostTool(EmulatorModel& model, const std::string& tool, const std::vector<std::string>& args) {
  HostToolResult result;
  const bool add = tool == "sdiadd";
  // sdiadd takes exactly "-n"; sdirm takes "-n" and a device name.
  if (add ? args.size() != 1 || args[0] != "-n" : args.size() != 2 || args[0] != "-n") {
    result = {kToolExitUsage, add ? "usage: sdiadd -n" : "usage: sdirm -n cXbYtZdW"};
  } else if (auto f = model.hostTools.failures.find(tool); f != model.hostTools.failures.end()) {
    result = {f->second.code, tool + ": failure asked by a test"};
    if (--f->second.remaining == 0) model.hostTools.failures.erase(f);
  } else {
    result = add ? AddDisks(model) : RemoveDisk(model, args[1]);
  }
  // Every run is logged with its exit code, whatever the outcome; beyond 64, the oldest runs are
  // dropped.
  auto& runs = model.hostTools.runs;
  runs.push_back(HostToolRun{tool, args, result.exitCode});
  while (runs.size() > kMaxHostToolRuns) runs.pop_front();
  return result;
}

json HostDisks::Save() const {
  json disks = json::array();
  for (const auto& [number, d] : byContainer)
    disks.push_back({{"container", number}, {"valid", d.valid}, {"locked", d.locked}, {"deleted", d.deleted},
                     {"unmapped", d.unmapped}, {"bus", d.bus}, {"target", d.target}, {"lun", d.lun}});
  return json{{"instance", instance}, {"disks", disks}};
}

void HostDisks::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  int own = instance;
  // The instance is read through an int and bounded to -1..98, since 99 is the name the tools give
  // to "no instance".
  f.Int("instance", &own, kNoHostInstance, kToolInstanceForNone - 1);
  instance = own;
  // Disks are cleared even when "disks" is absent, so such a load leaves none.
  byContainer.clear();
  if (const json* disks = f.Array("disks", kHostDiskLimit)) {
    for (size_t i = 0; i < disks->size(); ++i) {
      Fields e((*disks)[i], Indexed(f.Path("disks"), i));
      u32 number = 0;
      // The container is required, since a default of 0 would name a real container.
      if (!e.Has("container")) e.Fail("container", "is missing");
      e.U32("container", &number, 0, kHostDiskLimit - 1);
      HostDisk d;
      e.Bool("valid", &d.valid);
      e.Bool("locked", &d.locked);
      e.Bool("deleted", &d.deleted);
      e.Bool("unmapped", &d.unmapped);
      // The address is read through ints; -1 is allowed, meaning the disk has no address yet.
      int bus = d.bus, target = d.target, lun = d.lun;
      e.Int("bus", &bus, -1, 255);
      e.Int("target", &target, -1, 255);
      e.Int("lun", &lun, -1, 255);
      d.bus = bus;
      d.target = target;
      d.lun = lun;
      e.Done();
      // Two entries for the same container are refused, since the map keeps one disk per
      // container.
      if (!byContainer.emplace(number, d).second) e.Fail("container", std::to_string(number) + " is given twice");
    }
  }
  f.Done();
}

json HostTools::Save() const {
  json r = json::array();
  for (const HostToolRun& run : runs) r.push_back({{"tool", run.tool}, {"args", run.args}, {"exit", run.exitCode}});
  json fails = json::array();
  for (const auto& [tool, f] : failures) fails.push_back({{"tool", tool}, {"code", f.code}, {"remaining", f.remaining}});
  return json{{"runs", r}, {"failures", fails}};
}

void HostTools::Load(const json& j, const std::string& where) {
  Fields f(j, where);
  runs.clear();
  failures.clear();
  if (const json* list = f.Array("runs", kMaxHostToolRuns)) {
    for (size_t i = 0; i < list->size(); ++i) {
      Fields e((*list)[i], Indexed(f.Path("runs"), i));
      HostToolRun run;
      u32 tool = 0;
      e.Choice("tool", HostToolNames(), &tool);
      run.tool = HostToolNames()[tool];
      if (const json* args = e.Array("args", kMaxHostToolArgs)) {
        for (size_t k = 0; k < args->size(); ++k) {
          if (!(*args)[k].is_string()) e.Fail("args", "holds a value that is not text");
          run.args.push_back((*args)[k].get<std::string>());
        }
      }
      e.U32("exit", &run.exitCode, 0, kMaxToolExitCode);
      e.Done();
      runs.push_back(run);
    }
  }
  if (const json* list = f.Array("failures", HostToolNames().size())) {
    for (size_t i = 0; i < list->size(); ++i) {
      Fields e((*list)[i], Indexed(f.Path("failures"), i));
      u32 tool = 0;
      HostToolFailure failure;
      e.Choice("tool", HostToolNames(), &tool);
      // Code 0 would be a success, so a failure's code is 1 or more. Remaining must be at least 1,
      // because RunHostTool decrements before testing for zero, and a zero would wrap past it
      // rather than be erased.
      e.U32("code", &failure.code, 1, kMaxToolExitCode);
      e.U32("remaining", &failure.remaining, 1);
      e.Done();
      // A tool listed twice keeps its later failure.
      failures[HostToolNames()[tool]] = failure;
    }
  }
  f.Done();
}

void CheckHostDisks(const AdapterModel& a, std::vector<std::string>& out) {
  std::set<std::tuple<s32, s32, s32>> addresses;
  for (const auto& [number, d] : a.hostDisks.byContainer) {
    const std::string disk = "host disk of container " + std::to_string(number) + ": ";
    // The container count is checked for every disk before unknown and unmapped disks are skipped.
    if (number >= a.settings.containerCount) out.push_back(disk + "is beyond the adapter's container count");
    if (!d.valid || d.unmapped) continue;
    if (d.bus < 0 || d.target < 0 || d.lun < 0) out.push_back(disk + "a known disk has no address");
    // Only live disks must hold distinct addresses; a deleted one still counts here.
    if (!addresses.insert({d.bus, d.target, d.lun}).second) out.push_back(disk + "shares its address");
  }
}

}  // namespace ctlemu
