// Emulator configurations for the disk-set tests: one controller on shared
// buses of 16 drives of 1 GiB (slice s is bus s / 16, target s % 16), with
// the sets, containers and jobs a test describes.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "api/fsa_types.h"

namespace disk_set_config {

using nlohmann::json;

// This controller's owner id (its serial words 16 and 0x123456), and
// another controller's.
constexpr u64 kOwnId = 0x1000123456;
constexpr u64 kOtherId = 0x2000abcdef;

inline json Set(u32 number, const char* label, const std::vector<u32>& slices, bool attached = true,
                u64 owner = kOwnId) {
  return {{"number", number}, {"creator", kOwnId}, {"label", label}, {"owner", owner}, {"attached", attached},
          {"updateCount", 1}, {"stamp", 8489288442441728ull}, {"slices", slices}};
}
inline json Volume(u32 number, u32 slice, const char* size = "16MiB") {
  return {{"kind", "volume"}, {"number", number}, {"disks", {slice}}, {"size", size}};
}
inline json Mirror(u32 number, u32 first, u32 second) {
  return {{"kind", "mirror"}, {"number", number}, {"disks", {first, second}}, {"size", "16MiB"},
          {"mirrorState", "normal"}};
}
// A volume of the member containers.
inline json OfContainers(u32 number, const std::vector<u32>& members) {
  return {{"kind", "volume"}, {"number", number}, {"members", members}};
}

// The controller with `buses` shared buses of 16 drives (the last with
// `lastBusDrives`).
inline json Config(const json& sets, const json& containers, const json& jobs = json::array(), u32 buses = 2,
                   u32 lastBusDrives = 16) {
  json disks = json::array(), channels = json::array();
  for (u32 b = 0; b < buses; ++b) {
    disks.push_back({{"bus", b}, {"count", b + 1 == buses ? lastBusDrives : 16}, {"size", "1GiB"}});
    channels.push_back({{"shared", true}, {"partnerBus", b}});
  }
  json adapter = {{"index", 0},
                  {"info", {{"1", 2}, {"2", 4}, {"3", 100}, {"6", 67108864}, {"21", 3}}},
                  {"buses", buses},
                  {"settings", {{"serialNumber", 0x123456}, {"serialNumberHigh", 16}}},
                  {"disks", disks},
                  {"diskSets", sets},
                  {"cluster", {{"channels", channels}}},
                  {"battery", "ok"},
                  {"containers", containers},
                  {"jobs", jobs}};
  return {{"adapters", {adapter}}};
}

// `config` with its last bus no longer shared: the sets there are private.
inline json WithPrivateLastBus(json config) {
  config["adapters"][0]["cluster"]["channels"].back()["shared"] = false;
  return config;
}

}  // namespace disk_set_config
