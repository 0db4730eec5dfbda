// Reading a running emulator's model from a test: one saved part of an
// adapter, and a container's record.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "api/fsa_types.h"
#include "support/emulator_fixture.h"

// One part of an adapter's model, as the emulator saves it.
inline nlohmann::json ModelPart(const EmulatorProcess& emu, const std::string& part, int adapter = 0) {
  return nlohmann::json::parse(emu.Query({"dump", std::to_string(adapter), part}));
}

// A container's record as the emulator keeps it (null: none).
inline nlohmann::json ContainerRecord(const EmulatorProcess& emu, u32 number, int adapter = 0) {
  const nlohmann::json records = ModelPart(emu, "containerRecords", adapter);
  for (const nlohmann::json& c : records["list"])
    if (c["number"] == number) return c;
  return nlohmann::json();
}
