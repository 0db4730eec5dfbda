// The consistency check of a whole emulated controller: what a real
// controller never lets happen, checked after every change when tests ask
// for it, and on every load.
#pragma once

#include <string>
#include <vector>

namespace ctlemu {

struct AdapterModel;

// Each broken invariant as a sentence; empty when the controller is sound.
std::vector<std::string> CheckController(const AdapterModel& a);

}  // namespace ctlemu
