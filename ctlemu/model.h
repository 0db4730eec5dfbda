// The emulated controllers as a model: what each adapter is, holds and
// answers, apart from how requests reach it. Saved and loaded as JSON.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/fsa_types.h"
#include "port/fsa_fib.h"

namespace ctlemu {

using json = nlohmann::json;

constexpr int kMaxAdapters = 16;

// A piece of an adapter's model kept by a later part of the emulator
// (containers, tasks, enclosures...). Each registered kind is made for every
// adapter, saved with it and told when the model clock moves.
class ModelPart {
 public:
  virtual ~ModelPart() = default;
  virtual json Save() const = 0;
  virtual void Load(const json& saved) = 0;
  virtual void Tick(u64 nowMs) {}
};
using ModelPartFactory = std::function<std::unique_ptr<ModelPart>()>;
// Registers a kind of part under a name (call from a static initialiser).
bool RegisterModelPart(const std::string& name, ModelPartFactory factory);

struct DiskModel {
  u32 bus = 0;
  u32 target = 0;
  u32 lun = 0;
  u64 sizeBytes = 0;
  std::string vendor;
  std::string product;
  std::string serial;
  std::string state = "ready";
};

struct AdapterModel {
  AdapterModel() = default;
  AdapterModel(AdapterModel&&) = default;
  AdapterModel& operator=(AdapterModel&&) = default;

  int index = 0;
  std::string name;  // the device name, qvd<index>
  bool present = true;
  int openErrno = 0;  // nonzero: every open of the device fails with it

  // Answer words of the adapter-information request (command 703).
  std::array<u32, AIW_COUNT> info{};
  // Check-revision answer (command 701): accept flag and software revision.
  u32 softwareAccept = 1;
  FsaRevision softwareRevision{};
  // Driver revision check: accept flag and the driver's revision.
  u32 driverAccept = 1;
  FsaRevision driverRevision{};
  u32 paused = 0;  // IsAdapterPaused (704) answer

  u32 buses = 2;
  u32 devicesPerBus = 16;
  std::vector<DiskModel> disks;

  std::map<std::string, std::unique_ptr<ModelPart>> parts;

  template <class T>
  T* Part(const std::string& partName) {
    auto it = parts.find(partName);
    return it == parts.end() ? nullptr : dynamic_cast<T*>(it->second.get());
  }
};

struct EmulatorModel {
  u64 clockMs = 0;
  std::map<int, AdapterModel> adapters;
};

// An adapter of index `index` with the default identity and no disks.
AdapterModel DefaultAdapter(int index);
// The built-in configuration: qvd0 with two channels of four disks.
EmulatorModel DefaultModel();

// JSON form, used for configuration files and the saved state alike; fields
// missing from a description take the defaults. Load throws
// std::runtime_error (or a json exception) on a malformed description.
json SaveModel(const EmulatorModel& model);
EmulatorModel LoadModel(const json& description);

// Changes one setting of an adapter by key ("info.N", "software.accept",
// "software.build", "driver.accept", "driver.build", "paused"). False with
// a reason for an unknown key or a bad value.
bool SetAdapterValue(AdapterModel& adapter, const std::string& key, const std::string& value,
                     std::string* error);

// Parses a decimal or 0x-prefixed number into u32; false when it is not one.
bool ParseU32(const std::string& text, u32* out);

// Advances the model clock and tells every part.
void AdvanceClock(EmulatorModel& model, u64 ms);

}  // namespace ctlemu
