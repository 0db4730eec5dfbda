// The control verbs of the server itself: help, liveness, counters, the saved
// form, the request log, the clock, adapter settings, injected failures and
// delays, and raised events.
#include <cerrno>
#include <cstring>
#include <vector>

#include "ctlemu/control/verbs.h"
#include "ctlemu/service/server.h"
#include "port/fsa_aif.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// Accepts an adapter index below kMaxAdapters. When allowAny is set, it also accepts "any", which
// it stores as -1.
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

// inject-ioctl-failure and delay: INDEX|any IOCTL ERRNO|MS [COUNT [FIB-COMMAND]].
bool AddInjection(VerbCall& call, bool delay) {
  const std::vector<std::string>& w = call.words;
  Injection inj;
  u32 code, value, count = 1, command;
  // The second word may be "any". The fourth word is an errno or milliseconds, depending on delay.
  // COUNT defaults to 1.
  if (w.size() < 4 || w.size() > 6 || !ParseIndex(w[1], &inj.adapter, true) || !IoctlCodeFromName(w[2], &code))
    return call.Refuse("usage: " + w[0] + " INDEX|any IOCTL " + (delay ? "MS" : "ERRNO") +
                       " [COUNT [FIB-COMMAND]]");
  inj.code = code;
  if (delay) {
    if (!ParseU32(w[3], &value) || value > 600000) return call.Refuse("bad delay: " + w[3]);
    inj.delayMs = value;
  } else if (!ParseErrno(w[3], &inj.err)) {
    return call.Refuse("unknown errno: " + w[3]);
  }
  if (w.size() >= 5 && !ParseU32(w[4], &count)) return call.Refuse("bad count: " + w[4]);
  inj.remaining = count;
  if (w.size() == 6) {
    // A FIB command must fit in 16 bits and applies only to FSACTL_SENDFIB.
    if (!ParseU32(w[5], &command) || command > 0xFFFF || code != FSACTL_SENDFIB)
      return call.Refuse("bad FIB command: " + w[5]);
    inj.fibCommand = static_cast<int>(command);
  }
  call.server->Injected().Add(inj);
  return call.Done();
}

}  // namespace

// Lists only the table verbs' usage.
bool HelpVerb(VerbCall& call) { return call.Done(ControlVerbUsage()); }

bool PingVerb(VerbCall& call) { return call.Done(); }

bool StopVerb(VerbCall& call) {
  call.server->Stop();
  return call.Done();
}

// Takes no argument or one. The new model is built in a local variable first, so a file that fails
// to load leaves the running model untouched and refuses with the loader's reason.
bool ResetVerb(VerbCall& call) {
  if (call.words.size() > 2) return call.Refuse("usage: reset [CONFIG-FILE]");
  EmulatorModel model;
  if (call.words.size() == 2) {
    std::string why;
    if (!LoadModelFile(call.words[1], &model, &why)) return call.Refuse(why);
  } else {
    model = DefaultModel();
  }
  // Every client of the old model is disconnected, and the new one is saved
  // in place of the old, as when a new emulator starts in this directory.
  call.server->Reset(std::move(model));
  return call.Done();
}

// Every figure comes from the server's Counts(). lastSaveError appears only when it is not empty.
bool CountersVerb(VerbCall& call) {
  const ServiceCounts n = call.server->Counts();
  json j;
  j["descriptors"] = n.sessions;
  j["receivers"] = n.receivers;
  j["connections"] = n.connections;
  j["pendingReplies"] = n.pendingReplies;
  j["pendingReplyBytes"] = n.pendingReplyBytes;
  j["queuedReplies"] = n.queuedReplies;
  j["delayedReplies"] = n.delayedReplies;
  j["blockedConnections"] = n.blockedConnections;
  j["droppedConnections"] = n.droppedConnections;
  j["unsavedChanges"] = n.unsavedChanges;
  j["invariantFailures"] = n.invariantFailures;
  j["saveFailing"] = n.saveFailing;
  j["saveFailures"] = n.saveFailures;
  j["changesTakenBack"] = n.changesTakenBack;
  if (!n.lastSaveError.empty()) j["lastSaveError"] = n.lastSaveError;
  json per = json::object();
  // One entry per adapter in Counts(), keyed by the index as text.
  for (const auto& [index, a] : n.adapters)
    per[std::to_string(index)] = {{"descriptors", a.descriptors}, {"receivers", a.receivers},
                                  {"queued", a.queued}, {"dropped", a.dropped}};
  j["adapters"] = per;
  return call.Done(j.dump() + "\n");
}

bool StateVerb(VerbCall& call) { return call.Done(SaveModel(call.model).dump(1) + "\n"); }

// Any second word other than "clear" prints the log.
bool RequestLogVerb(VerbCall& call) {
  if (call.words.size() > 1 && call.words[1] == "clear") {
    call.server->Requests().Clear();
    return call.Done();
  }
  return call.Done(call.server->Requests().Text());
}

bool StepClockVerb(VerbCall& call) {
  u32 ms;
  // The reply is the clock value after the step.
  if (call.words.size() != 2 || !ParseU32(call.words[1], &ms)) return call.Refuse("usage: step-clock MS");
  AdvanceClock(call.model, ms);
  return call.Done(std::to_string(call.model.clockMs) + "\n");
}

bool SetVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  if (w.size() != 4) return call.Refuse("usage: set INDEX KEY VALUE");
  std::string error;
  if (!SetAdapterValue(*call.adapter, w[2], w[3], &error)) return call.Refuse(error);
  return call.Done();
}

// The index is parsed here and the change goes through the server's SetAbsent, not through
// call.adapter.
bool AbsentVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  int index;
  if (w.size() < 2 || w.size() > 3 || !ParseIndex(w[1], &index, false) ||
      (w.size() == 3 && w[2] != "on" && w[2] != "off"))
    return call.Refuse("usage: absent INDEX [on|off]");
  call.server->SetAbsent(index, w.size() == 2 || w[2] == "on");
  return call.Done();
}

bool RefuseOpenVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  int err = 0;
  // "off" leaves err at 0, which clears openErrno.
  if (w.size() != 3 || (w[2] != "off" && !ParseErrno(w[2], &err)))
    return call.Refuse("usage: refuse-open INDEX ERRNO|off");
  call.adapter->openErrno = err;
  return call.Done();
}

bool InjectIoctlFailureVerb(VerbCall& call) { return AddInjection(call, false); }

bool DelayVerb(VerbCall& call) { return AddInjection(call, true); }

bool DelaySaveVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 ms, count = 1;
  if (w.size() < 2 || w.size() > 3 || !ParseU32(w[1], &ms) || ms > kSaveDelayLimitMs ||
      (w.size() == 3 && !ParseU32(w[2], &count)))
    return call.Refuse("usage: delay-save MS [COUNT]");
  // MS is bounded by kSaveDelayLimitMs, and COUNT defaults to 1.
  call.server->DelaySaves(ms, count);
  return call.Done();
}

// "off" gives a count of 0, the same as "fail-save 0". clear-injections also calls FailSaves(0).
bool FailSaveVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 count = 0;
  if (w.size() != 2 || (w[1] != "off" && !ParseU32(w[1], &count)))
    return call.Refuse("usage: fail-save COUNT|off");
  call.server->FailSaves(count);
  return call.Done();
}

// Ends every failure, delay and hold a test asked for, of the server and of
// each controller, as help says: a reply or a save that an injected delay
// holds goes now. What the controller is (its disks, its settings, the jobs
// it runs) stays as it is.
bool ClearInjectionsVerb(VerbCall& call) {
  // Server-side holds end first: injections are dropped, held replies are released, and save
  // failures and save delays stop. Then each adapter's own fault settings are reset.
  call.server->Injected().Clear();
  call.server->ReleaseDelayedReplies();
  call.server->FailSaves(0);
  call.server->ClearSaveDelays();
  for (auto& [index, a] : call.model.adapters) {
    a.openErrno = 0;
    a.faults = FaultPlan{};
    a.flash.failPiece = 0;
    a.flash.failComplete = false;
    a.settings.configChangeEvery = 0;
    a.settings.configChangeCountdown = 0;
    // The stalled ids are collected before any is changed, so the walk over Active() does not
    // depend on what SetStalled changes.
    std::vector<u32> stalled;
    for (const Job& job : a.jobs.Active())
      if (job.stalled) stalled.push_back(job.id);
    for (u32 id : stalled) a.jobs.SetStalled(id, false);
  }
  // Host tool failures live in the model, not in an adapter, so they are cleared once.
  call.model.hostTools.failures.clear();
  return call.Done();
}

bool RaiseEventVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 command;
  if (w.size() < 3 || !ParseU32(w[2], &command)) return call.Refuse("usage: raise-event INDEX AIF-COMMAND [WORD...]");
  const size_t maxWords = AIF_DATA_SIZE / 4;
  // At most AIF_DATA_SIZE / 4 words, each filling 4 bytes of the event's data in host byte order.
  if (w.size() - 3 > maxWords) return call.Refuse("too many words");
  _FIB aif = MakeAif(command, static_cast<u32>(4 * (w.size() - 3)));
  for (size_t i = 3; i < w.size(); ++i) {
    u32 v;
    if (!ParseU32(w[i], &v)) return call.Refuse("bad word: " + w[i]);
    std::memcpy(reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET + 4 * (i - 3), &v, 4);
  }
  // The receivers it reached (none without a server).
  size_t reached = 0;
  // The receiver count is read before the event is raised, and it stays 0 when call.server is
  // null.
  if (call.server) reached = call.server->Counts().adapters[call.adapterIndex].receivers;
  call.services.RaiseEvent(call.adapterIndex, aif);
  return call.Done(std::to_string(reached) + "\n");
}

}  // namespace ctlemu
