// Refusing each changing request of a command in turn (refusal_steps.h).
#include "support/refusal_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

using nlohmann::json;

namespace {

// The emulator's bound on the bytes a container-configuration request may
// expect back: a request past it is refused before forced replies are taken.
constexpr u64 kCtReceiveLengthLimit = 65536;
// The CT payload's words: VM command, CT command, three parameters,
// handle, chunk, receive length.
constexpr size_t kCtCommandWord = 1, kCtReceiveLengthWord = 7;
// A device method's words: VM command, head, target, object, method.
constexpr size_t kMethodWord = 4;
// A container's flag while it is locked.
constexpr u64 kLockedFlag = 1ull << 31;

// Answers word `i` of a logged FIB's payload words, or 0 when the log lists fewer, so a short
// entry reads as zeros instead of throwing.
u64 Word(const json& words, size_t i) { return i < words.size() ? words[i].get<u64>() : 0; }

// Whether force-reply's `family` and `command` would count this FIB (a
// request the emulator dispatched without an errno).
bool CountedAs(const json& fib, const std::string& family, u32 command) {
  // A missing Command reads as 0 and missing words as an empty list, so such an entry falls
  // through the family checks with zeros.
  const u64 fibCommand = fib.value("Command", 0ull);
  const json& w = fib.contains("words") ? fib["words"] : json::array();
  if (family == "fib") return fibCommand == command;
  if (family == "cluster") return fibCommand == ClusterCommand && Word(w, 0) == command;
  if (family == "aif") return fibCommand == AifRequest && Word(w, 0) == command;
  // Every family left (ct, method, enclosure) is a container command, told apart by its VM command
  // in word 0.
  if (fibCommand != ContainerCommand) return false;
  // A CT request counts only with the exact CT FIB size, a command other than continue-data or
  // stop-data, and a receive length within the limit; one expecting 65537 bytes is refused earlier
  // and never becomes a step.
  if (family == "ct")
    return Word(w, 0) == VM_ContainerConfig && fib.value("Size", 0ull) == CT_FIB_SIZE &&
           Word(w, kCtCommandWord) == command && command != CT_CONTINUE_DATA && command != CT_STOP_DATA &&
           Word(w, kCtReceiveLengthWord) <= kCtReceiveLengthLimit;
  if (family == "method") return Word(w, 0) == VM_DeviceMethod && Word(w, kMethodWord) == command;
  if (family == "enclosure") return Word(w, 0) == VM_EnclosureMgt && Word(w, kCtCommandWord) == command;
  // An unknown family name matches nothing, so its kind never yields a step.
  return false;
}

// Puts a space between words and none in front: {"a", "b"} gives "a b".
std::string JoinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// ---------------------------------------------------------------------------
// The model's difference, read part by part.

struct Containers {
  // A number listed both online and offline lands in both sets, and its record is the offline one,
  // taken last.
  std::set<u32> online, offline, locked;
  std::map<u32, json> records;  // online and offline, by number
  bool Has(u32 n) const { return online.count(n) || offline.count(n); }
};

// A part that is not an object (a dump that failed to parse, or a part not read) gives no
// containers.
Containers ReadContainers(const json& part) {
  Containers c;
  if (!part.is_object()) return c;
  auto take = [&c](const json& record, bool online) {
    const u32 n = record.value("number", 0u);
    (online ? c.online : c.offline).insert(n);
    // The lock flag is read apart from online or offline, so a container can be in `locked` and in
    // either set.
    if (record.value("flags", 0ull) & kLockedFlag) c.locked.insert(n);
    c.records[n] = record;
  };
  for (const json& r : part.value("list", json::array())) take(r, true);
  // An offline entry wraps its record under "container", next to the entries that give its slices.
  for (const json& o : part.value("offline", json::array())) take(o["container"], false);
  return c;
}

// The slices an offline container's entries lie on.
std::set<u32> OfflineSlices(const json& part, u32 number) {
  // Gathers the slices of every offline entry with that number; an entry without a slice counts as
  // slice 0.
  std::set<u32> slices;
  if (!part.is_object()) return slices;
  for (const json& o : part.value("offline", json::array())) {
    if (o["container"].value("number", 0u) != number) continue;
    for (const json& e : o.value("entries", json::array())) slices.insert(e.value("slice", 0u));
  }
  return slices;
}

std::map<u64, json> ReadSets(const json& part) {
  // Keyed by set number, so a later set with the same number replaces an earlier one; a part that
  // is not an array gives none.
  std::map<u64, json> sets;
  if (part.is_array())
    for (const json& s : part) sets[s.value("number", 0ull)] = s;
  return sets;
}

std::set<u32> Slices(const json& set) {
  std::set<u32> out;
  // The order and duplicates of the set's slice list are dropped.
  for (const json& s : set.value("slices", json::array())) out.insert(s.get<u32>());
  return out;
}

std::map<u32, json> ReadJobs(const json& part) {
  // Jobs keyed by id; a job without one is kept as id 0.
  std::map<u32, json> jobs;
  if (part.is_object())
    for (const json& j : part.value("jobs", json::array())) jobs[j.value("id", 0u)] = j;
  return jobs;
}

// Job types whose target is a container.
bool TargetsContainer(u32 type) { return (type >= 101 && type <= 111) || (type >= 300 && type <= 303); }

std::set<u32> HostLocked(const json& part) {
  // The container numbers of host disks marked locked; a disk without a container counts as
  // container 0.
  std::set<u32> out;
  if (part.is_object())
    for (const json& d : part.value("disks", json::array()))
      if (d.value("locked", false)) out.insert(d.value("container", 0u));
  return out;
}

// A part as compared between two runs: disk sets without their numbers and
// stamps, which a create makes up.
json Unnumbered(const std::string& name, json part) {
  // Only disk sets lose fields; every other part is compared whole, and the copy taken by value
  // leaves the caller's part as it was.
  if (name == "diskSets" && part.is_array())
    for (json& s : part) s.erase("number"), s.erase("stamp");
  return part;
}

std::string Clipped(const json& j) {
  // Keeps the first 300 characters of the dump and marks the cut with "...".
  std::string text = j.dump();
  return text.size() <= 300 ? text : text.substr(0, 300) + "...";
}

// Where two parts differ: the differing entries of two lists (or fields of
// two objects), clipped.
std::string Difference(const json& a, const json& b) {
  std::string out;
  // Arrays of equal size are compared entry by entry: [1,2] against [1,3] gives " [1] 2 vs 3".
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) out += " [" + std::to_string(i) + "] " + Clipped(a[i]) + " vs " + Clipped(b[i]);
  } else if (a.is_object() && b.is_object()) {
    // Only keys of `a` are walked, so a field present in `b` alone is not reported.
    for (const auto& [key, value] : a.items())
      if (!b.contains(key) || b[key] != value) out += " " + key + ": " + Clipped(value) + " vs " + Clipped(b.value(key, json()));
  } else {
    // Different kinds or sizes are shown whole, each clipped.
    out = Clipped(a) + " vs " + Clipped(b);
  }
  return out;
}

const json& PartOr(const std::map<std::string, json>& parts, const std::string& name) {
  // A static null keeps the returned reference valid; a part not read reads as null, which the
  // readers above treat as empty.
  static const json none;
  auto it = parts.find(name);
  return it == parts.end() ? none : it->second;
}

class Said {
 public:
  // The lines as a set: lookups are exact, and repeated lines count once.
  explicit Said(const std::vector<std::string>& lines) : lines_(lines.begin(), lines.end()) {}
  bool Has(const std::string& line) const { return lines_.count(line) != 0; }
  // A line that starts with `head` and ends with `tail`.
  bool HasLike(const std::string& head, const std::string& tail) const {
    for (const std::string& l : lines_)
      if (l.size() >= head.size() + tail.size() && l.compare(0, head.size(), head) == 0 &&
          l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
        return true;
    return false;
  }

 private:
  std::set<std::string> lines_;
};

std::string N(u64 v) { return std::to_string(v); }

}  // namespace

// {"cluster", 5} gives "cluster 5".
std::string RequestKind::Name() const { return family + " " + std::to_string(command); }

std::string RefusalStep::Name() const {
  // Index 2 of kind cluster 5 with one earlier request of that kind gives "step 2 (cluster 5,
  // #1)".
  return "step " + std::to_string(index) + " (" + kind.Name() + ", #" + std::to_string(before) + ")";
}

std::vector<ChangingRequest> ChangingRequests(const std::string& logText, const std::vector<RequestKind>& kinds,
                                              int adapter) {
  std::vector<ChangingRequest> out;
  // One count per kind of the requests already met, which becomes each step's `before`.
  std::vector<u32> seen(kinds.size(), 0);
  std::istringstream lines(logText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Parsed without exceptions: a line that is not JSON is discarded and skipped.
    const json e = json::parse(line, nullptr, false);
    // The default of -1 skips entries without an adapter for any adapter a plan uses.
    if (e.is_discarded() || e.value("adapter", -1) != adapter || !e.contains("fib")) continue;
    // An errno answer (injected, a malformed FIB, a stopped controller)
    // comes before any forced reply is taken; an entry amended after the
    // fact was carried out.
    if (e.value("result", 0) != 0 && !e.value("unsaved", false)) continue;
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (!CountedAs(e["fib"], kinds[k].family, kinds[k].command)) continue;
      // The third matching request of a kind gets `before` 2, which Refuse hands to force-reply as
      // K.
      out.push_back({k, seen[k]++, e.value("seq", 0ull)});
      // An entry counts against the first kind it matches only, so kinds that overlap are not
      // counted twice.
      break;
    }
  }
  return out;
}

// The emulator is held by reference and must outlive this object.
RefusalSteps::RefusalSteps(EmulatorProcess& emu, RefusalPlan plan) : emu_(emu), plan_(std::move(plan)) {}

bool RefusalSteps::SetScene() {
  // Reset first, then the setup verbs, then the log is cleared, so the log holds only the requests
  // of the run that follows.
  if (!emu_.ResetTo(plan_.config)) {
    ADD_FAILURE() << "the emulator did not start over: " << emu_.Log();
    return false;
  }
  for (const std::vector<std::string>& verb : plan_.setup) {
    std::string reply;
    if (!emu_.Control(verb, &reply)) {
      // Stops at the first refused verb; the later verbs are not sent.
      ADD_FAILURE() << "verb refused: " << JoinWords(verb) << ": " << reply;
      return false;
    }
  }
  std::string reply;
  if (!emu_.Control({"request-log", "clear"}, &reply)) {
    ADD_FAILURE() << "request-log clear refused: " << reply;
    return false;
  }
  return true;
}

RefusalRun RefusalSteps::Run() {
  RefusalRun run;
  // Each named part is dumped; a dump that does not parse is stored as a discarded value and
  // compared as such.
  auto read = [this](std::map<std::string, json>* into) {
    for (const std::string& part : plan_.parts)
      (*into)[part] = json::parse(emu_.Query({"dump", std::to_string(plan_.adapter), part}), nullptr, false);
  };
  read(&run.before);
  std::string input = "open qvd0\n";
  // The commands run after opening the adapter, and a final exit ends the program.
  for (const std::string& c : plan_.commands) input += c + "\n";
  input += "exit\n";
  // The environment variable points the program at this emulator's directory.
  run.result = RunProgram(QrtcliPath(), plan_.startWords, input, {{"CTLEMU_DIR", emu_.Dir()}});
  read(&run.after);
  return run;
}

bool RefusalSteps::Survey() {
  // Steps are cleared first, so a failed survey leaves none for Refuse or ForEachStep.
  steps_.clear();
  if (!SetScene()) return false;
  unrefused_ = Run();
  std::string log;
  if (!emu_.Control({"request-log"}, &log)) {
    ADD_FAILURE() << "request-log refused: " << log;
    return false;
  }
  steps_ = ChangingRequests(log, plan_.changing, plan_.adapter);
  return true;
}

RefusalStep RefusalSteps::Refuse(size_t i) {
  RefusalStep step;
  // An index out of range records a failure and answers a default step with an empty run.
  if (i >= steps_.size()) {
    ADD_FAILURE() << "no step " << i << " of " << steps_.size();
    return step;
  }
  step.index = i;
  step.kind = plan_.changing[steps_[i].kind];
  step.before = steps_[i].before;
  if (!SetScene()) return step;
  // Refuses, with the kind's reply code, the request of that kind that has `before` others ahead
  // of it in the run.
  const std::vector<std::string> verb = {"force-reply", std::to_string(plan_.adapter), step.kind.family,
                                         std::to_string(step.kind.command), std::to_string(step.kind.refusal), "1",
                                         std::to_string(step.before)};
  std::string reply;
  if (!emu_.Control(verb, &reply)) {
    ADD_FAILURE() << "verb refused: " << JoinWords(verb) << ": " << reply;
    return step;
  }
  // Only the run part of the step is assigned, so the index, kind and count set above stay.
  static_cast<RefusalRun&>(step) = Run();
  return step;
}

size_t RefusalSteps::ForEachStep(const std::function<void(const RefusalStep&)>& check) {
  if (!Survey()) return 0;
  // Each step resets the emulator and sets the scene again, so no refusal carries over to the next
  // step.
  for (size_t i = 0; i < steps_.size(); ++i) check(Refuse(i));
  return steps_.size();
}

std::vector<std::string> ChangeLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // A line of spaces only is skipped; leading spaces are cut, and then trailing carriage returns
    // and spaces.
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line.erase(0, start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Only lines that begin "Done: " or "Not done: " are kept; "  Done: container 3 deleted.\r"
    // becomes "Done: container 3 deleted".
    if (line.rfind("Done: ", 0) != 0 && line.rfind("Not done: ", 0) != 0) continue;
    if (!line.empty() && line.back() == '.') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

StepCheck CheckStep(const RefusalRun& run, const RefusalRun* unrefused) {
  StepCheck check;
  std::vector<std::string>& faults = check.faults;
  // A nonzero status or a signal is a fault, but the rest of the checks still run.
  if (run.result.signal != 0 || run.result.exitStatus != 0)
    faults.push_back("the program ended with status " + std::to_string(run.result.exitStatus) + ", signal " +
                     std::to_string(run.result.signal));
  const std::vector<std::string> lines = ChangeLines(run.result.out);
  const Said said(lines);
  // A command error anywhere in the output counts as a reported failure, even with no change
  // lines.
  const bool failed = run.result.out.find("Command Error: <") != std::string::npos;

  // A container locked after the run but not before must be named as not unlocked, whichever
  // branch follows.
  const Containers cb = ReadContainers(PartOr(run.before, "containerRecords"));
  const Containers ca = ReadContainers(PartOr(run.after, "containerRecords"));
  // Left locked, on the controller or by the host: stuck unless named.
  for (u32 n : ca.locked)
    if (!cb.locked.count(n) && !said.Has("Not done: container " + N(n) + " unlocked"))
      faults.push_back("container " + N(n) + " was left locked and the output does not say so");
  // The same rule for disks the host holds locked.
  const std::set<u32> hb = HostLocked(PartOr(run.before, "hostDisks")), ha = HostLocked(PartOr(run.after, "hostDisks"));
  for (u32 n : ha)
    if (!hb.count(n) && !said.Has("Not done: container " + N(n) + " unlocked"))
      faults.push_back("the host's disk of container " + N(n) + " was left locked and the output does not say so");
  // No error and no change lines: the run absorbed its refusal.
  if (!failed && lines.empty()) {
    // Nothing reported: the refusal was absorbed, and the run must end as
    // the run with nothing refused did (sets compared without the numbers
    // and stamps a create makes up).
    if (unrefused == nullptr) return check;
    // Only parts this run read are compared, each against the same part of the unrefused run, or
    // null when that run lacks it.
    for (const auto& [name, part] : run.after) {
      const json& other = PartOr(unrefused->after, name);
      if (Unnumbered(name, part) != Unnumbered(name, other))
        faults.push_back("the commands reported no failure, yet " + name +
                         " ends unlike the run with nothing refused: " + Difference(part, other));
    }
    return check;
  }

  // The model is unchanged, stamps included, so any "Done:" line is false but for the two the
  // model cannot show.
  if (!run.Changed()) {
    // A container's quick clear and a drive's fresh MBR leave no trace the
    // model shows: saying them done is no fault.
    static const std::regex kUnseen(R"(Done: (file system of container \d+ cleared|disk \(\d+,\d+,\d+\) prepared))");
    for (const std::string& l : lines)
      if (l.rfind("Done: ", 0) == 0 && !std::regex_match(l, kUnseen))
        faults.push_back("the model is unchanged, yet the output says \"" + l + ".\"");
    return check;
  }

  // Set by every change the checks below handle; with none and nothing unphrased, a generic change
  // line is added at the end.
  bool phrased = false;  // a change this check reads was found
  // Containers gone, made, taken offline, brought back.
  std::set<u32> numbers;
  // Numbers from both runs, so containers gone and made are both seen.
  for (const auto& [n, r] : cb.records) numbers.insert(n);
  for (const auto& [n, r] : ca.records) numbers.insert(n);
  for (u32 n : numbers) {
    const std::string c = "container " + N(n);
    if (cb.Has(n) && !ca.Has(n)) {
      // A container gone is covered by its delete, by any move of it, or, when it was offline, by
      // its set's delete.
      phrased = true;
      // One kept offline goes with its set's delete.
      const bool withItsSet = cb.offline.count(n) && said.Has("Done: disk set deleted");
      if (!said.Has("Done: " + c + " deleted") && !said.HasLike("Done: " + c + " moved to ", "") && !withItsSet)
        faults.push_back(c + " is gone and the output does not say so");
    } else if (!cb.Has(n) && ca.Has(n)) {
      // A container made is covered by "made" or by a move whose target is its number.
      phrased = true;
      if (!said.Has("Done: " + c + " made") && !said.HasLike("Done: container ", " moved to " + N(n)))
        faults.push_back(c + " was made and the output does not say so");
    } else if (cb.online.count(n) && ca.offline.count(n)) {
      // Online to offline is covered by the container's own line or by its set's detach.
      phrased = true;
      if (!said.Has("Done: " + c + " taken offline") && !said.Has("Done: disk set detached"))
        faults.push_back(c + " was taken offline and the output does not say so");
    } else if (cb.offline.count(n) && ca.online.count(n)) {
      phrased = true;
      if (!said.Has("Done: disk set attached"))
        faults.push_back(c + " was brought online and the output does not say the set was attached");
    } else if (cb.Has(n) && ca.Has(n)) {
      // Present in both runs in the same state: records are compared with the lock flag cleared,
      // since the lock checks above already judged it.
      json b = cb.records.at(n), a = ca.records.at(n);
      b["flags"] = b.value("flags", 0ull) & ~kLockedFlag;
      a["flags"] = a.value("flags", 0ull) & ~kLockedFlag;
      if (b != a) check.unphrased.push_back(c + "'s record changed: " + b.dump() + " -> " + a.dump());
      else if (ca.locked.count(n) != cb.locked.count(n)) phrased = true;
    }
  }

  // Disk sets: drives out and in, attached and detached, owners.
  const json& disks = run.before.count("disks") ? run.before.at("disks") : PartOr(run.after, "disks");
  // Slices index the disks part (from before when read, else after): bus 0, target 2, lun 0 gives
  // "disk (0,02,0)"; a slice past the list is named "slice N".
  auto drive = [&disks](u32 slice) {
    if (!disks.is_array() || slice >= disks.size()) return "slice " + N(slice);
    char text[48];
    std::snprintf(text, sizeof text, "disk (%1u,%02u,%1u)", disks[slice].value("bus", 0u),
                  disks[slice].value("target", 0u), disks[slice].value("lun", 0u));
    return std::string(text);
  };
  const std::map<u64, json> sb = ReadSets(PartOr(run.before, "diskSets")), sa = ReadSets(PartOr(run.after, "diskSets"));
  // The slices of every set after the run, used later to test what the drive lines claim.
  std::set<u32> slicesAfter;
  for (const auto& [n, s] : sa)
    for (u32 slice : Slices(s)) slicesAfter.insert(slice);
  // Which set changes happened, used later to test what the set lines claim.
  bool attachedNow = false, detachedNow = false, ownerTaken = false, ownerReleased = false;
  for (const auto& [number, after] : sa) {
    const std::string set = "disk set " + N(number);
    auto was = sb.find(number);
    // A set new in this run has no slices before, so each of its drives counts as added.
    const std::set<u32> now = Slices(after), then = was == sb.end() ? std::set<u32>() : Slices(was->second);
    for (u32 slice : now)
      if (!then.count(slice)) {
        phrased = true;
        if (!said.Has("Done: " + drive(slice) + " added to the disk set"))
          faults.push_back(drive(slice) + " went into " + set + " and the output does not say so");
      }
    for (u32 slice : then)
      if (!now.count(slice)) {
        phrased = true;
        if (!said.Has("Done: " + drive(slice) + " removed from the disk set"))
          faults.push_back(drive(slice) + " left " + set + " and the output does not say so");
      }
    // For a new set only its attach is noted; its owner and other fields are not checked.
    if (was == sb.end()) {
      // A set this run made: its drives are named above; it may have been
      // attached here too (a create with init attaches it).
      attachedNow = attachedNow || after.value("attached", false);
      continue;
    }
    const json& before = was->second;
    // A change of the attached state must be named with the line of its direction.
    if (before.value("attached", false) != after.value("attached", false)) {
      phrased = true;
      const bool attached = after.value("attached", false);
      (attached ? attachedNow : detachedNow) = true;
      const std::string line = attached ? "Done: disk set attached" : "Done: disk set detached";
      if (!said.Has(line)) faults.push_back(set + (attached ? " was attached" : " was detached") + " and the output does not say so");
      // Its containers still offline after an attach: each is named.
      if (attached)
        for (u32 n : ca.offline) {
          const std::set<u32> on = OfflineSlices(PartOr(run.after, "containerRecords"), n);
          const bool inSet = std::any_of(on.begin(), on.end(), [&now](u32 s) { return now.count(s) != 0; });
          if (inSet && !said.Has("Not done: container " + N(n) + " brought online"))
            faults.push_back("container " + N(n) + " of " + set + " stayed offline and the output does not say so");
        }
    }
    if (before.value("owner", 0ull) != after.value("owner", 0ull)) {
      // An owner of 0 means the set has none, so a change to 0 is a release and any other change a
      // take.
      if (after.value("owner", 0ull) == 0) {
        phrased = ownerReleased = true;
        if (!said.Has("Done: ownership of the disk set released"))
          faults.push_back(set + "'s ownership was released and the output does not say so");
      } else {
        phrased = ownerTaken = true;
        if (!said.Has("Done: ownership of the disk set taken"))
          faults.push_back(set + "'s ownership was taken and the output does not say so");
      }
    }
    // Whatever else changed in the set, apart from slices, attachment, owner and update count, is
    // left for the test to judge.
    json b = before, a = after;
    for (const char* key : {"slices", "attached", "owner", "updateCount"}) b.erase(key), a.erase(key);
    if (b != a) check.unphrased.push_back(set + " changed: " + b.dump() + " -> " + a.dump());
  }
  bool setDeleted = false;
  // A set that vanished must be named; the line is one for any set, not per number.
  for (const auto& [number, before] : sb)
    if (!sa.count(number)) {
      phrased = setDeleted = true;
      if (!said.Has("Done: disk set deleted"))
        faults.push_back("disk set " + N(number) + " is gone and the output does not say so");
    }

  // Tasks that ended.
  const std::map<u32, json> jb = ReadJobs(PartOr(run.before, "jobs")), ja = ReadJobs(PartOr(run.after, "jobs"));
  // A job that ended is covered by its own stop line, or by the container it targets being gone.
  for (const auto& [id, job] : jb) {
    if (ja.count(id)) continue;
    phrased = true;
    const bool containerGone = TargetsContainer(job.value("type", 0u)) && !ca.Has(job.value("target", 0u));
    if (!said.Has("Done: task " + N(id) + " stopped") && !containerGone)
      faults.push_back("task " + N(id) + " ended and the output does not say so");
  }
  // A job started is reported but cannot be phrased as a fault.
  for (const auto& [id, job] : ja)
    if (!jb.count(id)) check.unphrased.push_back("task " + N(id) + " started");

  // What is said done must have been done.
  static const std::regex kNumbered(R"((Done|Not done): (container|task) (\d+) (.*))");
  // Drive lines carry bus, target and lun, each matched as digits.
  static const std::regex kDrive(R"((Done|Not done): disk \((\d+),(\d+),(\d+)\) (.*))");
  // Each change line is tested against the model; a line no pattern matches passes.
  for (const std::string& l : lines) {
    auto untrue = [&faults, &l] { faults.push_back("the output says \"" + l + ".\" but the model disagrees"); };
    std::smatch m;
    const bool done = l.rfind("Done: ", 0) == 0;
    if (std::regex_match(l, m, kNumbered)) {
      // The matched number is all digits, so it converts; a container or task number past u32
      // wraps in the cast.
      const u32 n = static_cast<u32>(std::stoul(m[3].str()));
      const std::string what = m[2].str() + " " + m[4].str();
      // "Done: container 3 deleted" with 3 still present is untrue; the unlocked and
      // brought-online lines are tested only in their "Not done" form.
      if ((what == "container deleted" && ca.Has(n)) || (what == "container made" && !ca.Has(n)) ||
          (what == "container taken offline" && ca.online.count(n)) ||
          (what == "container unlocked" && !done && !ca.locked.count(n)) ||
          (what == "container brought online" && !done && !ca.offline.count(n)) ||
          (what == "task stopped" && ja.count(n)))
        untrue();
    } else if (l == "Done: disk set attached") {
      if (!attachedNow) untrue();
    } else if (l == "Done: disk set detached") {
      if (!detachedNow) untrue();
    } else if (l == "Done: ownership of the disk set taken") {
      if (!ownerTaken) untrue();
    } else if (l == "Done: ownership of the disk set released") {
      if (!ownerReleased) untrue();
    } else if (l == "Done: disk set deleted") {
      if (!setDeleted) untrue();
    } else if (std::regex_match(l, m, kDrive)) {
      // A drive's line: its slice found by its address.
      const u32 b = static_cast<u32>(std::stoul(m[2].str())), t = static_cast<u32>(std::stoul(m[3].str())),
                lun = static_cast<u32>(std::stoul(m[4].str()));
      // The slice is found by the drive's address; when several disks share it, the last one wins.
      int slice = -1;
      for (size_t s = 0; disks.is_array() && s < disks.size(); ++s)
        if (disks[s].value("bus", 0u) == b && disks[s].value("target", 0u) == t && disks[s].value("lun", 0u) == lun)
          slice = static_cast<int>(s);
      // A drive line whose address is not among the disks is not judged.
      if (slice < 0) continue;
      const bool nowIn = slicesAfter.count(static_cast<u32>(slice)) != 0;
      // "Done: ... added" needs the drive in a set after the run and "Not done: ... added" needs
      // it out of every set; removal is the reverse.
      if ((m[5].str() == "added to the disk set" && done != nowIn) ||
          (m[5].str() == "removed from the disk set" && done == nowIn))
        untrue();
    }
  }
  // Lists the parts that differ when the model changed in a way no check above reads.
  if (!phrased && check.unphrased.empty()) {
    std::string parts;
    for (const auto& [name, before] : run.before)
      if (PartOr(run.after, name) != before) parts += (parts.empty() ? "" : ", ") + name;
    check.unphrased.push_back("the model changed in " + parts);
  }
  return check;
}
