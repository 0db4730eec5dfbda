// The request log of the adapters' requests and their answers.
#include "ctlemu/service/request_log.h"

#include <cstdio>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// A line is written as nlohmann::json would dump it (keys in byte order, no
// spaces) but straight into its string: a line for every request the
// adapters answer is made faster than a JSON object could be built.
class Line {
 public:
  Line() { text_.reserve(256); }
  std::string Take() {
    text_ += '}';
    return std::move(text_);
  }
  Line& Open(const char* key) {  // a nested object
    Key(key);
    text_ += '{';
    first_ = true;
    return *this;
  }
  Line& Close() {
    text_ += '}';
    first_ = false;
    return *this;
  }
  Line& Number(const char* key, u64 v) {
    Key(key);
    Digits(v);
    return *this;
  }
  Line& Signed(const char* key, int64_t v) {
    Key(key);
    if (v < 0) {
      text_ += '-';
      Digits(0 - static_cast<u64>(v));
    } else {
      Digits(static_cast<u64>(v));
    }
    return *this;
  }
  Line& String(const char* key, const char* v) {
    Key(key);
    text_ += '"';
    for (const char* c = v; *c; ++c) {
      if (*c == '"' || *c == '\\') text_ += '\\';
      text_ += *c;  // the names written are printable
    }
    text_ += '"';
    return *this;
  }
  // A FIB's header and its payload words up to the last nonzero one; the
  // status word of an answer between them.
  Line& Fib(const char* key, const _FIB& fib, bool status) {
    Open(key);
    Number("Command", fib.Command);
    Number("SenderSize", fib.SenderSize);
    Number("Size", fib.Size);
    Number("StructType", fib.StructType);
    Number("TransferFlags", fib.TransferFlags);
    Number("Word20", fib.Reserved20);
    if (status) Number("status", FibPayloadWord(fib, 0));
    u32 last = FSA_FIB_PAYLOAD_WORDS;
    while (last > 0 && FibPayloadWord(fib, last - 1) == 0) --last;
    Key("words");
    text_ += '[';
    for (u32 i = 0; i < last; ++i) {
      if (i) text_ += ',';
      Digits(FibPayloadWord(fib, i));
    }
    text_ += ']';
    return Close();
  }

 private:
  void Key(const char* key) {
    text_ += first_ ? "\"" : ",\"";
    first_ = false;
    text_ += key;
    text_ += "\":";
  }
  void Digits(u64 v) {
    char b[24];
    char* p = b + sizeof b;
    do {
      *--p = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    text_.append(p, static_cast<size_t>(b + sizeof b - p));
  }

  std::string text_ = "{";
  bool first_ = true;
};

const char* OpName(u32 op) {
  switch (op) {
    case EMU_OP_OPEN: return "open";
    case EMU_OP_ATTACH: return "attach";
    case EMU_OP_IOCTL: return "ioctl";
    case EMU_OP_OPEN_RECEIVER: return "open-receiver";
    case EMU_OP_GET_NEXT: return "get-next";
    case EMU_OP_HOST_DATA: return "host-data";
    default: return "unknown";
  }
}

}  // namespace

u64 RequestLog::Record(int adapter, u32 session, const EMU_LINK_REQUEST& rq, s32 result, u32 err,
                        const _FIB* reply) {
  ++seq_;
  // The keys in byte order, as the JSON form sorts them.
  Line line;
  line.Signed("adapter", adapter);
  const bool ioctl = rq.op == EMU_OP_IOCTL;
  if (ioctl || rq.op == EMU_OP_GET_NEXT || rq.op == EMU_OP_OPEN) line.Number("arg", rq.arg);
  line.Number("errno", err);
  if (ioctl && rq.code == FSACTL_SENDFIB && rq.length == sizeof(_FIB)) {
    _FIB fib;
    std::memcpy(&fib, rq.payload, sizeof(fib));
    line.Fib("fib", fib, false);
  }
  if (ioctl) {
    const std::string name = IoctlName(rq.code);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%x", rq.code);
    line.String("ioctl", name.empty() ? hex : name.c_str());
  }
  line.String("op", OpName(rq.op));
  line.Number("pid", rq.pid);
  // The answer: its status word is payload word 0 (the VM status of a
  // container command, whose own status is word 2).
  if (reply) line.Fib("reply", *reply, true);
  line.Signed("result", result);
  line.Number("seq", seq_);
  line.Number("session", session);
  line.Number("tid", rq.tid);
  if (lines_.size() >= kRequestLogLimit) lines_.pop_front();
  lines_.push_back(line.Take());
  return seq_;
}

void RequestLog::Amend(u64 seq, s32 result, u32 err) {
  // The entries are numbered without gaps; the newest is seq_.
  if (seq == 0 || seq > seq_ || seq_ - seq >= lines_.size()) return;
  std::string& line = lines_[lines_.size() - 1 - (seq_ - seq)];
  nlohmann::json e = nlohmann::json::parse(line);
  e["result"] = result;
  e["errno"] = err;
  e.erase("reply");
  e["unsaved"] = true;
  line = e.dump();
}

std::string RequestLog::Text() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

}  // namespace ctlemu
