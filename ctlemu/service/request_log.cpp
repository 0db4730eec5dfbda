// The request log of the adapters' requests and their answers.
#include "ctlemu/service/request_log.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "ctlemu/firmware/dispatch.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

std::string Hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%x", v);
  return b;
}

// A FIB's header and its payload words up to the last nonzero one.
nlohmann::json FibJson(const _FIB& fib) {
  nlohmann::json f;
  f["TransferFlags"] = fib.TransferFlags;
  f["Command"] = fib.Command;
  f["StructType"] = fib.StructType;
  f["Size"] = fib.Size;
  f["SenderSize"] = fib.SenderSize;
  f["Word20"] = fib.Reserved20;
  u32 last = 0;
  for (u32 i = 0; i < FSA_FIB_PAYLOAD_WORDS; ++i)
    if (FibPayloadWord(fib, i)) last = i + 1;
  nlohmann::json words = nlohmann::json::array();
  for (u32 i = 0; i < last; ++i) words.push_back(FibPayloadWord(fib, i));
  f["words"] = words;
  return f;
}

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
  nlohmann::json e;
  e["seq"] = ++seq_;
  e["adapter"] = adapter;
  e["pid"] = rq.pid;
  e["tid"] = rq.tid;
  e["session"] = session;
  e["op"] = OpName(rq.op);
  if (rq.op == EMU_OP_IOCTL) {
    std::string name = IoctlName(rq.code);
    e["ioctl"] = name.empty() ? Hex(rq.code) : name;
    e["arg"] = rq.arg;
  } else if (rq.op == EMU_OP_GET_NEXT || rq.op == EMU_OP_OPEN) {
    e["arg"] = rq.arg;
  }
  if (rq.op == EMU_OP_IOCTL && rq.code == FSACTL_SENDFIB && rq.length == sizeof(_FIB)) {
    _FIB fib;
    std::memcpy(&fib, rq.payload, sizeof(fib));
    e["fib"] = FibJson(fib);
  }
  // The answer: its status word is payload word 0 (the VM status of a
  // container command, whose own status is word 2).
  if (reply) {
    nlohmann::json r = FibJson(*reply);
    r["status"] = FibPayloadWord(*reply, 0);
    e["reply"] = r;
  }
  e["result"] = result;
  e["errno"] = err;
  if (lines_.size() >= kRequestLogLimit) lines_.pop_front();
  lines_.push_back(e.dump());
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
