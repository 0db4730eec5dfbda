// The server's control socket: a request's words run through the verb
// table, and the reply goes back on the connection that asked.
#include "ctlemu/control/verb_table.h"
#include "ctlemu/service/server.h"

namespace ctlemu {

bool Emulator::Control(const std::vector<std::string>& words, std::string* reply) {
  bool changed = false;
  const bool ok = RunControlVerb(model_, *this, this, words, reply, &changed);
  // A change that cannot be saved is not reported done.
  if (changed && !SaveNow()) {
    *reply = "cannot save state: " + lastSaveError_ + "\n";
    return false;
  }
  return ok;
}

// A control request is its words, each ended by a zero byte; the reply is
// "ok\n" or "error\n" and the text.
void Emulator::HandleControl(Conn& c) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < c.controlIn.size(); ++i) {
    if (c.controlIn[i] == '\0') {
      words.push_back(c.controlIn.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string text;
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
