// The emulator's services for tests that run a model in process: events go
// nowhere and the clock stands at 0.
#pragma once

#include "ctlemu/firmware/dispatch.h"

namespace ctlemu {

class NoServices : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override {}
  u64 NowMs() const override { return 0; }
};

}  // namespace ctlemu
