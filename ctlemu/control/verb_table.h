// The control verbs of the emulator: one table of rows (name, usage,
// handler), served on the control socket and printed by `help`. A verb whose
// row names an adapter gets it looked up before its handler runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/model.h"

namespace ctlemu {

class Emulator;

// One control request as a verb's handler sees it.
struct VerbCall {
  EmulatorModel& model;
  EmulatorServices& services;
  Emulator* server;  // the running server; null where a verb runs on a model alone
  const std::vector<std::string>& words;  // the verb first
  std::string* reply;
  // The adapter words[1] names, for a row that names one.
  AdapterModel* adapter = nullptr;
  int adapterIndex = -1;

  // Refuses the request with `why`; false, for `return call.Refuse(...)`.
  bool Refuse(const std::string& why) {
    *reply = why + "\n";
    return false;
  }
  bool Done(const std::string& text = "") {
    *reply = text;
    return true;
  }
};
using VerbHandler = std::function<bool(VerbCall&)>;

// What a row's words[1] must name before its handler runs.
enum class VerbAdapter {
  None,     // nothing: the handler reads its own words
  Present,  // an adapter of the model that is present
  Known,    // an adapter of the model, present or pulled
};

struct ControlVerbRow {
  std::string name;
  std::string usage;          // the whole usage line, the verb first
  VerbHandler handler;        // null: a verb the ctlemu program carries out itself
  VerbAdapter adapter = VerbAdapter::None;
  bool needsServer = false;   // reaches the running server, not the model alone
  bool changesModel = true;   // the model is saved after it succeeds
};

// The handler of a verb added the older way: the model, the services and
// the words, the refusal's reason in `reply`.
using ControlVerbHandler = std::function<bool(EmulatorModel& model, EmulatorServices& services,
                                              const std::vector<std::string>& words,
                                              std::string* reply)>;

// Adds a row to the table (from a static initialiser of another file); a
// row of the same name replaces the earlier one.
bool RegisterControlVerb(ControlVerbRow row);
bool RegisterControlVerb(const std::string& verb, const std::string& usage,
                         ControlVerbHandler handler);

const ControlVerbRow* FindControlVerb(const std::string& verb);
// Every row, in table order (added rows after the built-in ones).
std::vector<const ControlVerbRow*> ControlVerbRows();
// The table as `help` prints it: one usage line per verb.
std::string ControlVerbUsage();

// Runs one control request: finds its row, looks its adapter up, refuses
// what cannot run here. `*changed` tells whether the model is to be saved.
bool RunControlVerb(EmulatorModel& model, EmulatorServices& services, Emulator* server,
                    const std::vector<std::string>& words, std::string* reply, bool* changed);

}  // namespace ctlemu
