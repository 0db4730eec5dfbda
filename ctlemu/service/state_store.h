// The emulator's saved state: one JSON file in the run directory, replaced
// atomically (temporary file written, renamed over the old one), with each
// adapter's large data (flash image, NVRAM image, logs) in files of their
// own beside it, rewritten only when they change.
#pragma once

#include <optional>
#include <string>

#include "ctlemu/model/model.h"

namespace ctlemu {

constexpr const char* kStateFileName = "state.json";

// A written and renamed file survives the emulator being stopped or killed
// at any moment; with `sync` each save also waits until the files are on the
// disk, so that they survive the machine's crash too (at several
// milliseconds a change). Off unless ctlemu is started with --fsync.
void SetStateSync(bool sync);

// Writes the model; false with a reason when it could not be saved.
bool SaveState(const std::string& dir, EmulatorModel& model, std::string* error);
// The saved model, nothing when there is none; throws LoadError (naming the
// field) on a damaged or foreign file.
std::optional<EmulatorModel> LoadState(const std::string& dir);

}  // namespace ctlemu
