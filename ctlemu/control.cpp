// The control verbs of a running emulator, as tests and demonstrations use
// them through the control socket.
#include <cerrno>
#include <cstring>

#include "ctlemu/control_verbs.h"
#include "ctlemu/server.h"
#include "port/fsa_aif.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// Pairs an errno symbol with its value, so that ParseErrno can accept the symbol in place of a
// number.
struct ErrnoName {
  const char* name;
  int value;
};
// ParseErrno scans this table in order. A name matches only when spelled exactly as listed, in
// upper case. Any errno not listed here must be given as its number.
const ErrnoName kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},       {"EACCES", EACCES},
    {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV},       {"EINVAL", EINVAL},
    {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC},       {"ETIMEDOUT", ETIMEDOUT}, {"ENOTSUP", ENOTSUP},
    {"EROFS", EROFS},   {"ECANCELED", ECANCELED}, {"EBADF", EBADF},
};

// Usage of the verbs built into Control. Both help and the unknown-verb reply append
// ControlVerbUsage(), which lists the verbs found through FindControlVerb.
const char* kUsage =
    "verbs: help | ping | stop | counters | state | request-log [clear] | step-clock MS\n"
    "  | set INDEX KEY VALUE | absent INDEX [on|off] | refuse-open INDEX ERRNO|off\n"
    "  | inject-ioctl-failure INDEX|any IOCTL ERRNO [COUNT [FIB-COMMAND]]\n"
    "  | delay INDEX|any IOCTL MS [COUNT [FIB-COMMAND]] | delay-save MS [COUNT]\n"
    "  | clear-injections\n"
    "  | raise-event INDEX AIF-COMMAND [WORD...]\n";

// Accepts an adapter index below kMaxAdapters. When allowAny is set, it also accepts the word
// "any", which it stores as -1.
bool ParseIndex(const std::string& text, int* out, bool allowAny) {
  if (allowAny && text == "any") {
    *out = -1;
    return true;
  }
  u32 v;
  if (!ParseU32(text, &v) || v >= static_cast<u32>(kMaxAdapters)) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

// Tries the symbolic names first and then a number. For example, "EIO" yields EIO and "5" yields
// 5, while "0", "4096" and "eio" are refused.
bool ParseErrno(const std::string& text, int* out) {
  for (const ErrnoName& e : kErrnos) {
    if (text == e.name) {
      *out = e.value;
      return true;
    }
  }
  u32 v;
  // Zero is never produced. refuse-open keeps 0 to mean off, and every injected failure therefore
  // carries a nonzero errno.
  if (ParseU32(text, &v) && v > 0 && v < 4096) {
    *out = static_cast<int>(v);
    return true;
  }
  return false;
}

// Dispatches on the first word. The built-in verbs are checked in order, then the verb table, and
// anything else is unknown. A false return means refused, and the reply then holds the reason.
// HandleControl adds the ok/error line.
bool Emulator::Control(const std::vector<std::string>& w, std::string* reply) {
  // Fills the reply with a newline-ended text and returns false, so each branch can end with
  // `return refuse(...)`.
  auto refuse = [&](const std::string& why) {
    *reply = why + "\n";
    return false;
  };
  // A request with no zero-ended word has no verb, so it gets the usage as an error.
  if (w.empty()) return refuse(kUsage);
  const std::string& verb = w[0];
  if (verb == "help") {
    *reply = std::string(kUsage) + ControlVerbUsage();
    return true;
  }
  if (verb == "ping") {
    *reply = "";
    return true;
  }
  if (verb == "stop") {
    Stop();
    *reply = "";
    return true;
  }
  // Service-wide counts come from Counts(). The per-adapter figures come from scanning every
  // session and receiver once for each adapter in the model. Sessions are reported under the name
  // "descriptors".
  if (verb == "counters") {
    const ServiceCounts n = Counts();
    json j;
    j["descriptors"] = n.sessions;
    j["receivers"] = n.receivers;
    j["connections"] = n.connections;
    j["pendingReplies"] = n.pendingReplies;
    j["pendingReplyBytes"] = n.pendingReplyBytes;
    j["queuedReplies"] = n.queuedReplies;
    j["blockedConnections"] = n.blockedConnections;
    j["droppedConnections"] = n.droppedConnections;
    j["unsavedChanges"] = n.unsavedChanges;
    j["invariantFailures"] = invariantFailures_;
    json per = json::object();
    for (auto& [index, a] : model_.adapters) {
      size_t d = 0, r = 0, q = 0;
      u64 dropped = 0;
      for (auto& [id, s] : sessions_)
        if (s.adapter == index) ++d;
      for (auto& [ch, rec] : receivers_) {
        if (rec.adapter != index) continue;
        ++r;
        q += rec.queue.size();
        dropped += rec.dropped;
      }
      // Keys are the adapter index as text, for example "0". An adapter with no sessions still
      // gets an entry, with zeros.
      per[std::to_string(index)] = {{"descriptors", d}, {"receivers", r}, {"queued", q},
                                    {"dropped", dropped}};
    }
    j["adapters"] = per;
    *reply = j.dump() + "\n";
    return true;
  }
  if (verb == "state") {
    *reply = SaveModel(model_).dump(1) + "\n";
    return true;
  }
  // Only "clear" as the second word empties the log. Any other extra word is ignored and the log
  // is printed, one entry a line.
  if (verb == "request-log") {
    if (w.size() > 1 && w[1] == "clear") {
      log_.clear();
      *reply = "";
      return true;
    }
    std::string out;
    for (const std::string& line : log_) out += line + "\n";
    *reply = out;
    return true;
  }
  if (verb == "step-clock") {
    u32 ms;
    if (w.size() != 2 || !ParseU32(w[1], &ms)) return refuse("usage: step-clock MS");
    // The model changes first and is saved at once, so the save precedes the reply that
    // HandleControl queues. The reply is the new clock value.
    AdvanceClock(model_, ms);
    SaveNow();
    *reply = std::to_string(model_.clockMs) + "\n";
    return true;
  }
  if (verb == "set") {
    int index;
    // The index is checked twice: ParseIndex checks its range, and the find below checks that the
    // adapter exists.
    if (w.size() != 4 || !ParseIndex(w[1], &index, false))
      return refuse("usage: set INDEX KEY VALUE");
    auto it = model_.adapters.find(index);
    if (it == model_.adapters.end()) return refuse("no adapter " + w[1]);
    std::string error;
    if (!SetAdapterValue(it->second, w[2], w[3], &error)) return refuse(error);
    SaveNow();
    *reply = "";
    return true;
  }
  if (verb == "absent") {
    int index;
    if (w.size() < 2 || w.size() > 3 || !ParseIndex(w[1], &index, false) ||
        (w.size() == 3 && w[2] != "on" && w[2] != "off"))
      return refuse("usage: absent INDEX [on|off]");
    // With only INDEX given, the adapter is made absent; "off" brings it back.
    SetAbsent(index, w.size() == 2 || w[2] == "on");
    *reply = "";
    return true;
  }
  if (verb == "refuse-open") {
    // err starts at 0 and "off" leaves it there, which clears openErrno. For example, "refuse-open
    // 1 EACCES" stores EACCES for adapter 1.
    int index, err = 0;
    if (w.size() != 3 || !ParseIndex(w[1], &index, false) ||
        (w[2] != "off" && !ParseErrno(w[2], &err)))
      return refuse("usage: refuse-open INDEX ERRNO|off");
    auto it = model_.adapters.find(index);
    if (it == model_.adapters.end()) return refuse("no adapter " + w[1]);
    it->second.openErrno = err;
    SaveNow();
    *reply = "";
    return true;
  }
  // Both verbs share this parsing. The third argument is an errno for inject-ioctl-failure and a
  // delay in milliseconds for delay. COUNT defaults to 1.
  if (verb == "inject-ioctl-failure" || verb == "delay") {
    Injection inj;
    u32 code, value, count = 1, command;
    if (w.size() < 4 || w.size() > 6 || !ParseIndex(w[1], &inj.adapter, true) ||
        !IoctlCodeFromName(w[2], &code))
      return refuse("usage: " + verb + " INDEX|any IOCTL " +
                    (verb == "delay" ? "MS" : "ERRNO") + " [COUNT [FIB-COMMAND]]");
    inj.code = code;
    if (verb == "delay") {
      // A delay above 600000 ms is refused.
      if (!ParseU32(w[3], &value) || value > 600000) return refuse("bad delay: " + w[3]);
      inj.delayMs = value;
    } else if (!ParseErrno(w[3], &inj.err)) {
      return refuse("unknown errno: " + w[3]);
    }
    // COUNT is taken as given, with 0 included.
    if (w.size() >= 5 && !ParseU32(w[4], &count)) return refuse("bad count: " + w[4]);
    inj.remaining = count;
    // A FIB command must fit in 16 bits, and it is accepted only when the ioctl is FSACTL_SENDFIB.
    // For any other ioctl the sixth word is refused even if the number is valid.
    if (w.size() == 6) {
      if (!ParseU32(w[5], &command) || command > 0xFFFF || code != FSACTL_SENDFIB)
        return refuse("bad FIB command: " + w[5]);
      inj.fibCommand = static_cast<int>(command);
    }
    // Injections accumulate; only clear-injections removes them.
    injections_.push_back(inj);
    *reply = "";
    return true;
  }
  if (verb == "delay-save") {
    // The next COUNT saves after a request wait MS; every reply waits with
    // them, so a kill in between loses only what nobody was told was done.
    u32 ms, count = 1;
    if (w.size() < 2 || w.size() > 3 || !ParseU32(w[1], &ms) || ms > kSaveDelayLimitMs ||
        (w.size() == 3 && !ParseU32(w[2], &count)))
      return refuse("usage: delay-save MS [COUNT]");
    saveDelayMs_ = ms;
    saveDelaysLeft_ = count;
    *reply = "";
    return true;
  }
  // Besides dropping every injection and the remaining save delays, a save already due (saveDueMs_
  // nonzero) is carried out now rather than left waiting.
  if (verb == "clear-injections") {
    injections_.clear();
    saveDelaysLeft_ = 0;
    if (saveDueMs_) SaveNow();
    *reply = "";
    return true;
  }
  if (verb == "raise-event") {
    int index;
    u32 command;
    if (w.size() < 3 || !ParseIndex(w[1], &index, false) || !ParseU32(w[2], &command))
      return refuse("usage: raise-event INDEX AIF-COMMAND [WORD...]");
    if (!PresentAdapter(index)) return refuse("no adapter " + w[1]);
    // Each extra word fills one 4-byte slot of the event's data, so at most AIF_DATA_SIZE / 4
    // words fit.
    const size_t maxWords = AIF_DATA_SIZE / 4;
    if (w.size() - 3 > maxWords) return refuse("too many words");
    // The data length is 4 per word; for example, two words give 8. Each value is copied in host
    // byte order at AIF_DATA_OFFSET plus 4 times its position.
    _FIB aif = MakeAif(command, static_cast<u32>(4 * (w.size() - 3)));
    for (size_t i = 3; i < w.size(); ++i) {
      u32 v;
      if (!ParseU32(w[i], &v)) return refuse("bad word: " + w[i]);
      std::memcpy(reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET + 4 * (i - 3), &v, 4);
    }
    // The count is taken before RaiseEvent. It is the number of receivers bound to this adapter at
    // that moment.
    size_t reached = 0;
    for (auto& [ch, r] : receivers_)
      if (r.adapter == index) ++reached;
    RaiseEvent(index, aif);
    *reply = std::to_string(reached) + "\n";
    return true;
  }
  // Table verbs get the model and the emulator. The model is saved only when the verb succeeds.
  if (const ControlVerbRow* row = FindControlVerb(verb)) {
    bool ok = row->handler(model_, *this, w, reply);
    if (ok) SaveNow();
    return ok;
  }
  return refuse("unknown verb: " + verb + "\n" + kUsage + ControlVerbUsage());
}

// A control request is its words, each ended by a zero byte; the reply is
// "ok\n" or "error\n" and the text.
void Emulator::HandleControl(Conn& c) {
  // Splits controlIn at each zero byte. Bytes after the last zero byte belong to no word and are
  // dropped.
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < c.controlIn.size(); ++i) {
    if (c.controlIn[i] == '\0') {
      words.push_back(c.controlIn.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string text;
  // Any invariant failure recorded while the verb ran turns the reply into an error carrying the
  // last failure's text, even if the verb itself succeeded.
  const u64 failuresBefore = invariantFailures_;
  bool ok = Control(words, &text);
  if (invariantFailures_ != failuresBefore) {
    ok = false;
    text = "invariant broken: " + lastInvariantFailure_ + "\n";
  }
  std::string out = (ok ? "ok\n" : "error\n") + text;
  // Queued whole and sent as the client takes it; the connection closes
  // once it is all gone. A client that does not read holds up only itself.
  c.closeAfterReply = true;
  Enqueue(c, out.data(), out.size(), 0);
}

}  // namespace ctlemu
