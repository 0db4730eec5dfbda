// The table of control verbs, in the order `help` lists them, and the one
// lookup of a verb and of the adapter it names.
#include "ctlemu/control/verb_table.h"

#include "ctlemu/control/verbs.h"

namespace ctlemu {

namespace {

// The constants below name the columns of each row in BuiltinRows, so a row reads as words:
// kServer and kModel fill needsServer, kSaves and kShows fill changesModel.
constexpr VerbAdapter kNone = VerbAdapter::None;
constexpr VerbAdapter kPresent = VerbAdapter::Present;
constexpr VerbAdapter kKnown = VerbAdapter::Known;
constexpr bool kServer = true, kModel = false;    // needsServer
constexpr bool kSaves = true, kShows = false;     // changesModel

// Built on the first call as a function-local static, so any lookup finds the rows ready. The
// order here is the order `help` prints them in. The wait-ready row has no handler, so
// RunControlVerb lists it but refuses to run it.
const std::vector<ControlVerbRow>& BuiltinRows() {
  static const std::vector<ControlVerbRow> rows = {
      // name, usage, handler, adapter, needs the server, changes the model
      {"help", "help", HelpVerb, kNone, kModel, kShows},
      {"wait-ready", "wait-ready [SECONDS]  (the ctlemu program: until the emulator answers)", nullptr, kNone, kModel, kShows},
      {"ping", "ping", PingVerb, kNone, kModel, kShows},
      {"stop", "stop", StopVerb, kNone, kServer, kShows},
      {"reset", "reset [CONFIG-FILE]  (starts over as a new emulator would, from the file or the default)", ResetVerb, kNone, kServer, kShows},
      {"counters", "counters", CountersVerb, kNone, kServer, kShows},
      {"state", "state", StateVerb, kNone, kModel, kShows},
      {"request-log", "request-log [clear]", RequestLogVerb, kNone, kServer, kShows},
      {"step-clock", "step-clock MS", StepClockVerb, kNone, kModel, kSaves},
      {"set", "set INDEX KEY VALUE", SetVerb, kKnown, kModel, kSaves},
      {"absent", "absent INDEX [on|off]", AbsentVerb, kNone, kServer, kShows},
      {"refuse-open", "refuse-open INDEX ERRNO|off", RefuseOpenVerb, kKnown, kModel, kSaves},
      {"inject-ioctl-failure", "inject-ioctl-failure INDEX|any IOCTL ERRNO [COUNT [FIB-COMMAND]]", InjectIoctlFailureVerb, kNone, kServer, kShows},
      {"delay", "delay INDEX|any IOCTL MS [COUNT [FIB-COMMAND]]", DelayVerb, kNone, kServer, kShows},
      {"delay-save", "delay-save MS [COUNT]", DelaySaveVerb, kNone, kServer, kShows},
      {"fail-save", "fail-save COUNT|off  (the next COUNT saves fail: their changes are answered EIO and taken back)", FailSaveVerb, kNone, kServer, kShows},
      {"clear-injections", "clear-injections  (ends injected ioctl failures and delays, save delays and failures (a held reply or save goes now), refused opens, forced replies and words, flash failures, config-change every N, stalled jobs and host-tool failures)", ClearInjectionsVerb, kNone, kServer, kSaves},
      {"raise-event", "raise-event INDEX AIF-COMMAND [WORD...]", RaiseEventVerb, kPresent, kModel, kShows},
      {"disk", "disk INDEX SLICE fail|pull|insert", DiskVerb, kPresent, kModel, kSaves},
      {"force-reply", "force-reply INDEX fib|ct|method|cluster|aif|enclosure COMMAND CODE [COUNT [AFTER]]", ForceReplyVerb, kPresent, kModel, kSaves},
      {"force-word", "force-word INDEX ct|method COMMAND OFFSET VALUE [COUNT]  (a word of the reply's data, after the command ran; COUNT 0: every reply)", ForceWordVerb, kPresent, kModel, kSaves},
      {"old-firmware", "old-firmware INDEX on|off", OldFirmwareVerb, kPresent, kModel, kSaves},
      {"config-change", "config-change INDEX [every N]  (a change elsewhere: now, or before every N-th CT request)", ConfigChangeVerb, kPresent, kModel, kSaves},
      {"battery", "battery INDEX absent|low|ok|reconditioning", BatteryVerb, kPresent, kModel, kSaves},
      {"enclosure", "enclosure INDEX EMP fan|power N ok|failed|absent, or enclosure INDEX EMP temperature N DEGREES", EnclosureVerb, kPresent, kModel, kSaves},
      {"dump", "dump INDEX [PART]", DumpVerb, kPresent, kModel, kShows},
      {"restart", "restart INDEX", RestartVerb, kPresent, kModel, kSaves},
      {"break", "break INDEX overlap|uid|member|size  (tests: the invariant check)", BreakVerb, kPresent, kModel, kSaves},
      {"flash-fail", "flash-fail INDEX piece N | complete | off  (the Nth write piece from now, or the next completion, fails and ends its transfer)", FlashFailVerb, kPresent, kModel, kSaves},
      {"job-start", "job-start INDEX TYPE TARGET TOTAL [RATE]", JobStartVerb, kPresent, kModel, kSaves},
      {"job-finish", "job-finish INDEX ID", JobFinishVerb, kPresent, kModel, kSaves},
      {"job-fail", "job-fail INDEX ID", JobFailVerb, kPresent, kModel, kSaves},
      {"job-stop", "job-stop INDEX ID", JobStopVerb, kPresent, kModel, kSaves},
      {"job-stall", "job-stall INDEX ID [on|off]", JobStallVerb, kPresent, kModel, kSaves},
      {"jobs", "jobs INDEX", JobsVerb, kPresent, kModel, kShows},
      {"host-tool", "host-tool sdiadd|sdirm [ARGS...]  (the stand-in host tools)", HostToolVerb, kNone, kModel, kSaves},
      {"host-disk", "host-disk INDEX CONTAINER open|closed", HostDiskVerb, kPresent, kModel, kSaves},
      {"host-instance", "host-instance INDEX -1..98", HostInstanceVerb, kPresent, kModel, kSaves},
      {"host-tool-fail", "host-tool-fail sdiadd|sdirm CODE [COUNT]", HostToolFailVerb, kNone, kModel, kSaves},
      {"host-tool-runs", "host-tool-runs [clear]", HostToolRunsVerb, kNone, kModel, kSaves},
  };
  // A reference to the static, so every caller sees the same rows and their addresses stay put.
  return rows;
}

// Rows other files add.
std::vector<ControlVerbRow>& AddedRows() {
  // A function-local static is built on first use. RegisterControlVerb can therefore run from
  // another file's static initialiser, whatever order the files are initialised in.
  static std::vector<ControlVerbRow> rows;
  return rows;
}

// Looks up the adapter words[1] names, as the row asks.
bool LookUpAdapter(const ControlVerbRow& row, VerbCall& call) {
  // LookUpAdapter runs only for rows whose adapter is not None. It leaves call.adapter and
  // call.adapterIndex set only when it returns true.
  const std::vector<std::string>& w = call.words;
  if (w.size() < 2) return call.Refuse("usage: " + row.usage);
  u32 index;
  // The index must parse as an unsigned number below kMaxAdapters before the map is searched.
  if (!ParseU32(w[1], &index) || index >= static_cast<u32>(kMaxAdapters))
    return call.Refuse("bad adapter index: " + w[1]);
  auto it = call.model.adapters.find(static_cast<int>(index));
  // A Known row accepts an adapter that is in the map but not present. A Present row refuses it.
  // For example, with adapter 1 pulled, `set 1 KEY VALUE` gets through, while `disk 1 0 fail` is
  // answered "no adapter 1".
  if (it == call.model.adapters.end() || (row.adapter == VerbAdapter::Present && !it->second.present))
    return call.Refuse("no adapter " + w[1]);
  // The pointer points into model.adapters, and a std::map entry keeps its address until it is
  // erased.
  call.adapter = &it->second;
  call.adapterIndex = static_cast<int>(index);
  return true;
}

}  // namespace

// Only added rows are searched, so the built-in rows are never changed. A built-in name is
// shadowed through FindControlVerb instead. It always returns true, so the result can initialise a
// static.
bool RegisterControlVerb(ControlVerbRow row) {
  for (ControlVerbRow& r : AddedRows()) {
    if (r.name == row.name) {
      // Replacing the row in place keeps its first position in the listing, so registering the
      // same name twice does not list it twice.
      r = std::move(row);
      return true;
    }
  }
  AddedRows().push_back(std::move(row));
  return true;
}

// This older handler type has no adapter lookup. The row keeps its defaults: adapter None,
// needsServer false and changesModel true, so the model is saved after each success.
bool RegisterControlVerb(const std::string& verb, const std::string& usage, ControlVerbHandler handler) {
  ControlVerbRow row;
  row.name = verb;
  row.usage = usage;
  // The lambda captures the handler by value, so the row keeps its own copy after the caller's
  // handler goes away.
  row.handler = [handler](VerbCall& call) {
    return handler(call.model, call.services, call.words, call.reply);
  };
  return RegisterControlVerb(std::move(row));
}

// Added rows are searched first, so an added row named like a built-in one is found in its place.
const ControlVerbRow* FindControlVerb(const std::string& verb) {
  for (const ControlVerbRow& r : AddedRows())
    if (r.name == verb) return &r;
  for (const ControlVerbRow& r : BuiltinRows())
    if (r.name == verb) return &r;
  return nullptr;
}

// FindControlVerb(r.name) == &r holds only when no added row shadows the built-in one. A shadowed
// built-in is therefore left out, and its replacement is listed among the added rows, after all
// built-ins. For example, an added "ping" appears at the end of `help`, not third.
std::vector<const ControlVerbRow*> ControlVerbRows() {
  std::vector<const ControlVerbRow*> out;
  for (const ControlVerbRow& r : BuiltinRows())
    if (FindControlVerb(r.name) == &r) out.push_back(&r);
  for (const ControlVerbRow& r : AddedRows()) out.push_back(&r);
  return out;
}

// Every row from ControlVerbRows gets one indented line, followed by the fixed notes on how INDEX,
// SLICE, EMP and N are counted.
std::string ControlVerbUsage() {
  std::string out = "verbs:\n";
  for (const ControlVerbRow* r : ControlVerbRows()) out += "  " + r->usage + "\n";
  // The verbs count parts as the configuration lists them; the program shows
  // them by address, in another order.
  out +=
      "numbers:\n"
      "  INDEX  the adapter: 0 is qvd0, 1 is qvd1, ...\n"
      "  SLICE  a disk, by its place in the configuration's \"disks\" list, from 0\n"
      "         (an entry with \"count\" gives that many targets in a row); the program\n"
      "         shows a disk as C:ID:L, its bus (channel), target (SCSI id) and LUN.\n"
      "         By default slices 0-3 are 0:00:0-0:03:0 and 4-7 are 1:00:0-1:03:0;\n"
      "         `dump INDEX disks` lists the disks in slice order with bus, target, lun\n"
      "  EMP    an enclosure, by its place in the configuration's \"enclosures\" list,\n"
      "         from 0: the program's enclosure ID (B:ID:L is its processor's address)\n"
      "  N      a fan, power supply or temperature sensor of that enclosure, from 0:\n"
      "         the program's Fan, Power or Sensor number\n";
  return out;
}

// The checks run in a fixed order: no words, unknown verb, no handler, no server, then the adapter
// lookup. Only a request that passes all of them reaches the handler, and each refusal leaves the
// reason in *reply.
bool RunControlVerb(EmulatorModel& model, EmulatorServices& services, Emulator* server,
                    const std::vector<std::string>& words, std::string* reply, bool* changed) {
  *changed = false;
  // The handler can only run after the checks above, which use call to write their refusals, so
  // call is built first.
  VerbCall call{model, services, server, words, reply};
  if (words.empty()) return call.Refuse(ControlVerbUsage());
  const ControlVerbRow* row = FindControlVerb(words[0]);
  if (!row) return call.Refuse("unknown verb: " + words[0] + "\n" + ControlVerbUsage());
  if (!row->handler) return call.Refuse(words[0] + " is carried out by the ctlemu program");
  if (row->needsServer && !server) return call.Refuse(words[0] + " needs a running emulator");
  // LookUpAdapter has already written its refusal into *reply, so false is returned as it is.
  if (row->adapter != VerbAdapter::None && !LookUpAdapter(*row, call)) return false;
  const bool ok = row->handler(call);
  *changed = ok && row->changesModel;
  return ok;
}

}  // namespace ctlemu
