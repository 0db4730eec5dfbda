// The server's saving: a change is saved before any reply leaves, at once
// or when an injected save delay ends, with the invariant check tests ask for.
#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool Emulator::SaveNow() {
  const bool saved = Save();
  // A save that failed still ends the wait (replies held for ever would
  // stall every client), but what it held is answered as failed: nothing
  // is reported done that a restart would not show.
  savedSeq_ = changeSeq_;
  saveDueMs_ = 0;
  SettleHeldChanges(saved);
  return saved;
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
