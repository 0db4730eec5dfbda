// The emulated controllers as a model: one controller object per adapter,
// owning its parts as typed members, apart from how requests reach it.
// Saved and loaded as JSON (configuration files and the saved state alike).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fsa_types.h"
#include "ctlemu/model/containers.h"
#include "ctlemu/model/controller_parts.h"
#include "ctlemu/model/disks.h"
#include "ctlemu/model/events.h"
#include "ctlemu/model/firmware_settings.h"
#include "ctlemu/model/host_disks.h"
#include "ctlemu/model/jobs.h"
#include "port/fsa_fib.h"

namespace ctlemu {

using json = nlohmann::json;

constexpr int kMaxAdapters = 16;
// The saved state's schema; a file of another version is refused.
constexpr u32 kSchemaVersion = 2;

// One emulated controller. A part reaches another through the controller:
// a failed disk degrades the containers it carries, and every change raises
// its events through `events`.
struct AdapterModel {
  AdapterModel();
  AdapterModel(AdapterModel&&) = default;
  AdapterModel& operator=(AdapterModel&&) = default;

  int index = 0;
  std::string name;  // the device name, qvd<index>
  bool present = true;
  int openErrno = 0;  // nonzero: every open of the device fails with it

  Identity identity;
  Settings settings;
  Disks disks;
  PartitionTable table;
  Containers containers;
  SpareLists spares;
  DiskSets diskSets;
  ClusterPart cluster;
  JobsPart jobs;
  Enclosures enclosures;
  NvramBattery nvram;
  CacheSettings caches;
  FlashImage flash;
  HistoryLogs logs;
  FaultPlan faults;
  FirmwareSettings firmware;
  HostDisks hostDisks;  // the host's disk devices of the containers
  // On the heap, so that parts keep their pointer to it when the controller moves.
  std::unique_ptr<EventSink> events;

  // Large data kept in files of their own beside the state.
  std::vector<Blob> Blobs();
  // Moves the clock of the parts that run on it.
  void Tick(u64 nowMs);
  // Writes the events raised since the last call into the current run's
  // history log; true when there were any.
  bool RecordHistory();
};

struct EmulatorModel {
  u64 clockMs = 0;
  std::map<int, AdapterModel> adapters;
  HostTools hostTools;  // the host disk tools' stand-ins, across adapters
};

// An adapter of index `index` with the default identity and no disks.
AdapterModel DefaultAdapter(int index);
// The built-in configuration: qvd0 with two channels of four disks, an
// enclosure and a battery.
EmulatorModel DefaultModel();

// JSON form, used for configuration files and the saved state alike; fields
// missing from a description take the defaults. A description may also seed
// containers, snapshots and reconfigurations ("containers"), built with the
// same code a create request uses. Load throws LoadError naming the field.
json SaveModel(const EmulatorModel& model);
EmulatorModel LoadModel(const json& description);
// The model a configuration file describes; false with the reason when the
// file cannot be read or describes no model.
bool LoadModelFile(const std::string& path, EmulatorModel* out, std::string* why);
json SaveAdapter(const AdapterModel& a);

// Changes one setting of an adapter by key ("info.N", "software.accept",
// "software.build", "driver.accept", "driver.build", "paused"). False with
// a reason for an unknown key or a bad value.
bool SetAdapterValue(AdapterModel& adapter, const std::string& key, const std::string& value,
                     std::string* error);

// Parses a decimal or 0x-prefixed number into u32; false when it is not one.
bool ParseU32(const std::string& text, u32* out);

// The configuration changed: a new configuration age, and its event to every
// receiver of the adapter. Every change of the configuration calls this, and
// nothing else moves the age but a request that writes it. Answers the new age.
u32 ConfigurationChanged(AdapterModel& a);

// Advances the model clock and tells every controller.
void AdvanceClock(EmulatorModel& model, u64 ms);

}  // namespace ctlemu
