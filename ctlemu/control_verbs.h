// Control verbs that later parts of the emulator add to the control socket,
// by name, next to the verbs the server answers itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ctlemu/dispatch.h"
#include "ctlemu/model.h"

namespace ctlemu {

// Carries out one request (its words, the verb first); false with the reason
// in `reply` for a refusal. The model is saved after a verb that succeeded.
using ControlVerbHandler = std::function<bool(EmulatorModel& model, EmulatorServices& services,
                                              const std::vector<std::string>& words,
                                              std::string* reply)>;

struct ControlVerbRow {
  std::string usage;
  ControlVerbHandler handler;
};

bool RegisterControlVerb(const std::string& verb, const std::string& usage,
                         ControlVerbHandler handler);
const ControlVerbRow* FindControlVerb(const std::string& verb);
// One usage line per registered verb.
std::string ControlVerbUsage();

}  // namespace ctlemu
