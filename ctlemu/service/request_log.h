// The request log: every request the adapters were sent, with its header,
// its FIB and what it was answered (the result and errno of the call, and
// the words of the FIB the controller answered), one JSON object a line,
// bounded.
#pragma once

#include <deque>
#include <string>

#include "api/fsa_types.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"

namespace ctlemu {

constexpr size_t kRequestLogLimit = 20000;

class RequestLog {
 public:
  // `reply` is the FIB answered in place, for a FIB the controller answered.
  // Answers the entry's number.
  u64 Record(int adapter, u32 session, const EMU_LINK_REQUEST& rq, s32 result, u32 err,
             const _FIB* reply = nullptr);
  // A request whose answer changed after it was logged (its change could
  // not be saved): the entry shows the answer that left.
  void Amend(u64 seq, s32 result, u32 err);
  void Clear() { lines_.clear(); }
  // The entries, oldest first, one a line.
  std::string Text() const;

 private:
  std::deque<std::string> lines_;
  u64 seq_ = 0;
};

}  // namespace ctlemu
