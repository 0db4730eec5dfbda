// The server's saving: a change is saved before any reply leaves, at once
// or when an injected save delay ends, with the invariant check tests ask for.
#include <cstdio>

#include "ctlemu/model/invariants.h"
#include "ctlemu/service/server.h"
#include "ctlemu/service/state_store.h"

namespace ctlemu {

void Emulator::Changed() {
  ++changeSeq_;
  if (saveDueMs_) return;  // joins the save that waits already
  if (saveDelaysLeft_ > 0) {
    --saveDelaysLeft_;
    saveDueMs_ = MonotonicMs() + saveDelayMs_;
    return;
  }
  SaveNow();
}

void Emulator::SaveNow() {
  Save();
  // A save that failed is reported, and still ends the wait: replies held
  // for ever would stall every client.
  savedSeq_ = changeSeq_;
  saveDueMs_ = 0;
}

void Emulator::DelaySaves(u32 ms, u32 count) {
  saveDelayMs_ = ms;
  saveDelaysLeft_ = count;
}

void Emulator::ClearSaveDelays() {
  saveDelaysLeft_ = 0;
  if (saveDueMs_) SaveNow();
}

void Emulator::Save() {
  if (checkInvariants_) {
    for (const auto& [index, a] : model_.adapters) {
      for (const std::string& broken : CheckController(a)) {
        ++invariantFailures_;
        lastInvariantFailure_ = a.name + ": " + broken;
        std::fprintf(stderr, "ctlemu: invariant broken: %s\n", lastInvariantFailure_.c_str());
      }
    }
  }
  if (!saving_) return;
  std::string error;
  if (!SaveState(dir_, model_, &error)) std::fprintf(stderr, "ctlemu: cannot save state: %s\n", error.c_str());
}

}  // namespace ctlemu
