// The server's saving: a change is saved before any reply leaves, at once
// or when an injected save delay ends, with the invariant check tests ask for.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "ctlemu/model/invariants.h"
#include "ctlemu/model/json_fields.h"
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

bool Emulator::SaveNow() {
  const bool saved = Save();
  // A save that failed still ends the wait (replies held for ever would
  // stall every client), but what it held is answered as failed and taken
  // back: nothing is reported done, or kept, that a restart would not show.
  savedSeq_ = changeSeq_;
  saveDueMs_ = 0;
  SettleHeldChanges(saved);
  if (saved) {
    haveSaved_ = true;
  } else {
    ReturnToSavedModel();
  }
  return saved;
}

// The model goes back to what the run directory holds, as a restart would
// find it; the connections and sessions stay. Until a save succeeds again,
// every change is taken back like this and answered EIO, so the adapter
// takes no change while its saves fail. Nothing to go back to (no save made
// since the start or a reset, saving off, or a saved state that no longer
// loads) leaves the model as it is.
void Emulator::ReturnToSavedModel() {
  if (!saving_ || !haveSaved_) return;
  std::optional<EmulatorModel> saved;
  try {
    saved = LoadState(dir_);
  } catch (const LoadError& e) {
    std::fprintf(stderr, "ctlemu: cannot return to the saved state: %s\n", e.what());
    return;
  }
  if (!saved) return;
  model_ = std::move(*saved);
  ++changesTakenBack_;
  for (auto& [index, a] : model_.adapters) a.events->Connect(index, this);
  // An adapter pulled or put back by the change taken back returns to
  // where it was.
  std::vector<int> bound;
  for (const auto& [index, fd] : listeners_) bound.push_back(index);
  for (int index : bound) {
    const auto it = model_.adapters.find(index);
    if (it != model_.adapters.end() && it->second.present) continue;
    UnbindAdapter(index);
    for (auto& [fd, c] : conns_)
      if (c.kind != ConnKind::Control && c.adapter == index) c.drop = true;
  }
  for (auto& [index, a] : model_.adapters) {
    if (!a.present || !started_ || listeners_.count(index)) continue;
    std::string error;
    if (!BindAdapter(index, &error)) std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
  }
}

void Emulator::SettleHeldChanges(bool saved) {
  for (auto& [fd, c] : conns_) {
    for (OutMessage& m : c.out) {
      if (!m.change) continue;
      m.change = false;
      if (saved || m.sent != 0) continue;
      EMU_LINK_REPLY rp;
      std::memset(&rp, 0, EMU_LINK_REPLY_HEADER);
      rp.magic = EMU_LINK_MAGIC;
      rp.result = -1;
      rp.error = EIO;
      c.outBytes -= m.bytes.size();
      m.bytes.assign(reinterpret_cast<const u8*>(&rp), reinterpret_cast<const u8*>(&rp) + EMU_LINK_REPLY_HEADER);
      c.outBytes += m.bytes.size();
      log_.Amend(m.logSeq, -1, EIO);
    }
  }
}

void Emulator::DelaySaves(u32 ms, u32 count) {
  saveDelayMs_ = ms;
  saveDelaysLeft_ = count;
}

void Emulator::ClearSaveDelays() {
  saveDelaysLeft_ = 0;
  if (saveDueMs_) SaveNow();
}

bool Emulator::Save() {
  if (checkInvariants_) {
    for (const auto& [index, a] : model_.adapters) {
      for (const std::string& broken : CheckController(a)) {
        ++invariantFailures_;
        lastInvariantFailure_ = a.name + ": " + broken;
        std::fprintf(stderr, "ctlemu: invariant broken: %s\n", lastInvariantFailure_.c_str());
      }
    }
  }
  std::string error;
  bool saved = true;
  if (failSavesLeft_ > 0) {
    --failSavesLeft_;
    error = "an injected failure (fail-save)";
    saved = false;
  } else if (saving_) {
    saved = SaveState(dir_, model_, &error);
  }
  if (saved) {
    saveFailing_ = false;
    return true;
  }
  saveFailing_ = true;
  ++saveFailures_;
  lastSaveError_ = error;
  std::fprintf(stderr, "ctlemu: cannot save state: %s\n", error.c_str());
  return false;
}

}  // namespace ctlemu
