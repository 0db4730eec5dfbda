// The emulated controllers' model: defaults, settings and the JSON form.
#include "ctlemu/model.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ctlemu {

namespace {

// Built on first use, like the verb table, so parts registered from other files' static
// initialisers are kept whatever order those files are initialised in.
std::map<std::string, ModelPartFactory>& PartFactories() {
  static std::map<std::string, ModelPartFactory> factories;
  return factories;
}

u32 RevisionWord(const FsaRevision& r) {
  u32 w;
  // The word is the struct's first four bytes as they lie in memory, so its value follows
  // FsaRevision's field order. The build goes into the next info word separately.
  std::memcpy(&w, &r, 4);
  return w;
}

FsaRevision MakeRevision(u8 major, u8 minor, u8 type, u8 dash, u32 build) {
  FsaRevision r;
  r.dash = dash;
  r.type = type;
  r.minor = minor;
  r.major = major;
  r.build = build;
  return r;
}

json SaveRevision(const FsaRevision& r) {
  return json{{"major", r.major}, {"minor", r.minor}, {"type", r.type}, {"dash", r.dash},
              {"build", r.build}};
}

// A missing or non-object value gives the fallback unchanged. Within an object, each absent key
// keeps the fallback's field.
FsaRevision LoadRevision(const json& j, const FsaRevision& fallback) {
  FsaRevision r = fallback;
  if (!j.is_object()) return r;
  r.major = j.value("major", r.major);
  r.minor = j.value("minor", r.minor);
  r.type = j.value("type", r.type);
  r.dash = j.value("dash", r.dash);
  r.build = j.value("build", r.build);
  return r;
}

void MakeParts(AdapterModel& a) {
  // Each adapter gets its own fresh part from every factory registered so far, keyed by the part's
  // name.
  for (auto& [name, factory] : PartFactories()) a.parts[name] = factory();
}

}  // namespace

bool RegisterModelPart(const std::string& name, ModelPartFactory factory) {
  PartFactories()[name] = std::move(factory);
  return true;
}

bool ParseU32(const std::string& text, u32* out) {
  // Signs are refused because strtoull would accept "-1" and wrap it to a huge value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 takes C prefixes, so "0x10" gives 16 and "010" gives 8. The whole text must be
  // consumed, so "12a" fails, and "4294967296" fails the range check.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno || !end || *end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(v);
  return true;
}

AdapterModel DefaultAdapter(int index) {
  AdapterModel a;
  a.index = index;
  a.name = "qvd" + std::to_string(index);
  const FsaRevision firmware = MakeRevision(2, 4, 4, 0, 4574);
  const FsaRevision hardware = MakeRevision(1, 0, 0, 0, 1);
  a.info[AIW_PLATFORM] = 19;
  a.info[AIW_CPU_FAMILY] = 2;
  a.info[AIW_CPU_VARIANT] = 1;
  a.info[AIW_CPU_MHZ] = 100;
  a.info[AIW_WORD4] = 0;
  a.info[AIW_WORD5] = 0;
  // 32u << 20 is 33554432 bytes, which is 32 MiB.
  a.info[AIW_MEMORY_SIZE] = 32u << 20;
  a.info[AIW_FIRMWARE_REV] = RevisionWord(firmware);
  a.info[AIW_FIRMWARE_REV + 1] = firmware.build;
  a.info[AIW_HARDWARE_REV] = RevisionWord(hardware);
  a.info[AIW_HARDWARE_REV + 1] = hardware.build;
  // The BIOS reports the same revision and build as the firmware.
  a.info[AIW_BIOS_REV] = RevisionWord(firmware);
  a.info[AIW_BIOS_REV + 1] = firmware.build;
  a.info[AIW_CLUSTER_MODE] = 0;
  a.info[AIW_CLUSTER_QUALIFIER] = 0;
  a.info[AIW_WORD17] = 1;
  a.info[AIW_WORD18] = 0;
  a.info[AIW_OEM] = 3;  // the controller's own number for this flavour
  a.softwareRevision = firmware;
  a.driverRevision = MakeRevision(2, 4, 4, 0, 4574);
  // A default adapter has no disks. Only DefaultModel adds them, so an adapter loaded from JSON
  // has just the disks it lists.
  MakeParts(a);
  return a;
}

EmulatorModel DefaultModel() {
  EmulatorModel m;
  AdapterModel a = DefaultAdapter(0);
  // 2 buses times 4 targets gives eight disks of 4ull << 30 = 4294967296 bytes each. For example,
  // bus 1 target 2 gets serial "EMU120001".
  for (u32 bus = 0; bus < 2; ++bus) {
    for (u32 target = 0; target < 4; ++target) {
      DiskModel d;
      d.bus = bus;
      d.target = target;
      d.sizeBytes = 4ull << 30;
      d.vendor = "QVDEMU";
      d.product = "EMUDISK-4G";
      d.serial = "EMU" + std::to_string(bus) + std::to_string(target) + "0001";
      a.disks.push_back(d);
    }
  }
  m.adapters.emplace(0, std::move(a));
  return m;
}

json SaveModel(const EmulatorModel& model) {
  json adapters = json::array();
  for (const auto& [index, a] : model.adapters) {
    json disks = json::array();
    for (const DiskModel& d : a.disks) {
      disks.push_back({{"bus", d.bus}, {"target", d.target}, {"lun", d.lun},
                       {"sizeBytes", d.sizeBytes}, {"vendor", d.vendor}, {"product", d.product},
                       {"serial", d.serial}, {"state", d.state}});
    }
    json parts = json::object();
    // Each part writes its own JSON through Save, under the part's registered name.
    for (const auto& [name, part] : a.parts) parts[name] = part->Save();
    adapters.push_back({{"index", a.index},
                        {"present", a.present},
                        {"openErrno", a.openErrno},
                        {"info", a.info},
                        {"softwareAccept", a.softwareAccept},
                        {"softwareRevision", SaveRevision(a.softwareRevision)},
                        {"driverAccept", a.driverAccept},
                        {"driverRevision", SaveRevision(a.driverRevision)},
                        {"paused", a.paused},
                        {"buses", a.buses},
                        {"devicesPerBus", a.devicesPerBus},
                        {"disks", disks},
                        {"parts", parts}});
  }
  return json{{"clockMs", model.clockMs}, {"adapters", adapters}};
}

EmulatorModel LoadModel(const json& description) {
  if (!description.is_object()) throw std::runtime_error("the description is not a JSON object");
  EmulatorModel m;
  m.clockMs = description.value("clockMs", u64{0});
  // A description with no "adapters" key yields the whole default model, disks included.
  if (!description.contains("adapters")) return DefaultModel();
  const json& list = description.at("adapters");
  if (!list.is_array()) throw std::runtime_error("\"adapters\" is not an array");
  for (const json& j : list) {
    int index = j.at("index").get<int>();
    // Adapter indexes must be unique and lie in 0 to kMaxAdapters-1. A bad entry throws and aborts
    // the whole load.
    if (index < 0 || index >= kMaxAdapters)
      throw std::runtime_error("adapter index " + std::to_string(index) + " is not 0 to 15");
    if (m.adapters.count(index))
      throw std::runtime_error("adapter index " + std::to_string(index) + " given twice");
    // Starting from the default adapter means any key left out keeps its default value.
    AdapterModel a = DefaultAdapter(index);
    a.present = j.value("present", a.present);
    a.openErrno = j.value("openErrno", a.openErrno);
    if (j.contains("info")) {
      const json& info = j.at("info");
      if (info.is_array()) {
        // An array sets words from word 0 onward. Extra entries are ignored, and a shorter array
        // leaves the later words at their defaults.
        for (size_t i = 0; i < info.size() && i < a.info.size(); ++i) a.info[i] = info[i].get<u32>();
      } else if (info.is_object()) {  // {"15": 1} sets single words
        for (auto it = info.begin(); it != info.end(); ++it) {
          u32 word;
          // Keys go through ParseU32, so "0x0f" names word 15. A word past the table throws rather
          // than being skipped.
          if (!ParseU32(it.key(), &word) || word >= a.info.size())
            throw std::runtime_error("bad info word " + it.key());
          a.info[word] = it.value().get<u32>();
        }
      }
    }
    a.softwareAccept = j.value("softwareAccept", a.softwareAccept);
    a.softwareRevision = LoadRevision(j.value("softwareRevision", json()), a.softwareRevision);
    a.driverAccept = j.value("driverAccept", a.driverAccept);
    a.driverRevision = LoadRevision(j.value("driverRevision", json()), a.driverRevision);
    a.paused = j.value("paused", a.paused);
    // buses and devicesPerBus are read before the disks because each disk's bus and target are
    // checked against them. The lun is not checked.
    a.buses = j.value("buses", a.buses);
    a.devicesPerBus = j.value("devicesPerBus", a.devicesPerBus);
    if (j.contains("disks")) {
      for (const json& dj : j.at("disks")) {
        DiskModel d;
        d.bus = dj.value("bus", 0u);
        d.target = dj.value("target", 0u);
        d.lun = dj.value("lun", 0u);
        d.sizeBytes = dj.value("sizeBytes", u64{1} << 30);
        d.vendor = dj.value("vendor", std::string("QVDEMU"));
        d.product = dj.value("product", std::string("EMUDISK"));
        d.serial = dj.value("serial", std::string());
        d.state = dj.value("state", std::string("ready"));
        if (d.bus >= a.buses || d.target >= a.devicesPerBus)
          throw std::runtime_error("a disk lies outside the adapter's buses");
        a.disks.push_back(d);
      }
    }
    if (j.contains("parts") && j.at("parts").is_object()) {
      for (auto it = j.at("parts").begin(); it != j.at("parts").end(); ++it) {
        auto p = a.parts.find(it.key());
        // Part names that no factory registered are ignored. Parts the JSON leaves out keep their
        // fresh factory state.
        if (p != a.parts.end()) p->second->Load(it.value());
      }
    }
    m.adapters.emplace(index, std::move(a));
  }
  return m;
}

bool SetAdapterValue(AdapterModel& a, const std::string& key, const std::string& value,
                     std::string* error) {
  u32 v;
  // The value is parsed before the key is looked at, so a bad value reports "not a number" even
  // for an unknown key. error may be null.
  if (!ParseU32(value, &v)) {
    if (error) *error = "not a number: " + value;
    return false;
  }
  // "info.N" sets word N. For example, key "info.3" with value "0x64" sets word 3 to 100.
  if (key.rfind("info.", 0) == 0) {
    u32 word;
    if (!ParseU32(key.substr(5), &word) || word >= a.info.size()) {
      if (error) *error = "no such adapter-information word: " + key;
      return false;
    }
    a.info[word] = v;
  } else if (key == "software.accept") {
    a.softwareAccept = v;
  } else if (key == "software.build") {
    a.softwareRevision.build = v;
  } else if (key == "driver.accept") {
    a.driverAccept = v;
  } else if (key == "driver.build") {
    a.driverRevision.build = v;
  } else if (key == "paused") {
    a.paused = v;
  } else {
    if (error) *error = "unknown setting: " + key;
    return false;
  }
  return true;
}

void AdvanceClock(EmulatorModel& model, u64 ms) {
  model.clockMs += ms;
  // Every part of every adapter is ticked with the new absolute clock, not the step. A step of 0
  // still ticks them.
  for (auto& [index, a] : model.adapters)
    for (auto& [name, part] : a.parts) part->Tick(model.clockMs);
}

}  // namespace ctlemu
