// The request log: every request the adapters were sent, with its header,
// its FIB and what it was answered, one JSON object a line, bounded.
#pragma once

#include <deque>
#include <string>

#include "api/fsa_types.h"
#include "port/fsa_emulink.h"

namespace ctlemu {

constexpr size_t kRequestLogLimit = 20000;

class RequestLog {
 public:
  void Record(int adapter, u32 session, const EMU_LINK_REQUEST& rq, s32 result, u32 err);
  void Clear() { lines_.clear(); }
  // The entries, oldest first, one a line.
  std::string Text() const;

 private:
  std::deque<std::string> lines_;
  u64 seq_ = 0;
};

}  // namespace ctlemu
