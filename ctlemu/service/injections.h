// Failures and delays that tests inject into the driver's answers: an ioctl
// that fails with an errno, or a reply held back, for one adapter or any.
#pragma once

#include <string>
#include <vector>

#include "api/fsa_types.h"

namespace ctlemu {

struct Injection {
  int adapter = -1;  // -1: any
  u32 code = 0;
  int fibCommand = -1;  // -1: any (SENDFIB only)
  int err = 0;          // fail with this errno, or
  u32 delayMs = 0;      // answer this much later
  u32 remaining = 1;    // 0: until cleared
};

class Injections {
 public:
  void Add(const Injection& injection) { list_.push_back(injection); }
  void Clear() { list_.clear(); }
  // The first injection for this request, used up by one (true when one
  // matched); `out` is a harmless one otherwise.
  bool Match(int adapter, u32 code, int fibCommand, Injection* out);

 private:
  std::vector<Injection> list_;
};

// Parses an errno given by name ("EIO") or number; false when unknown.
bool ParseErrno(const std::string& text, int* out);

}  // namespace ctlemu
