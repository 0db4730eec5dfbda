// The registry of added control verbs, and the verbs of the job model:
// start, finish, fail, stop, stall and list jobs of an adapter.
#include <algorithm>
#include <map>

#include "ctlemu/control_verbs.h"
#include "ctlemu/jobs.h"
#include "ctlemu/model.h"

namespace ctlemu {

namespace {

// A function-local static is built on first use, so registrations made from other files' static
// initialisers, such as the host verbs', find the table ready whatever order those files are
// initialised in.
std::map<std::string, ControlVerbRow>& VerbTable() {
  static std::map<std::string, ControlVerbRow> table;
  return table;
}

bool Refuse(std::string* reply, const std::string& why) {
  *reply = why + "\n";
  return false;
}

// The jobs of the adapter named by words[1].
JobsPart* AdapterJobs(EmulatorModel& model, EmulatorServices&, const std::vector<std::string>& w,
                      std::string* reply) {
  // The index is taken from words[1] by every job verb. The adapter must exist and be present,
  // otherwise the reply already holds the refusal when nullptr comes back.
  u32 index;
  if (w.size() < 2 || !ParseU32(w[1], &index)) {
    Refuse(reply, "bad adapter index");
    return nullptr;
  }
  auto it = model.adapters.find(static_cast<int>(index));
  if (it == model.adapters.end() || !it->second.present) {
    Refuse(reply, "no adapter " + w[1]);
    return nullptr;
  }
  return JobsOf(it->second);
}

// Turns a result code from the jobs part into reply text. Code 1 is success and has empty text,
// and any code not listed reads as "refused".
const char* ResultText(u32 result) {
  switch (result) {
    case 1: return "";
    case 4: return "no such job";
    case 5: return "job already finished";
    case 6: return "job already suspended";
    case 7: return "job already running";
    default: return "refused";
  }
}

// Success leaves an empty reply and returns true. Any other code becomes a refusal line, and the
// caller returns false.
bool Outcome(u32 result, std::string* reply) {
  if (result == 1) {
    *reply = "";
    return true;
  }
  return Refuse(reply, ResultText(result));
}

bool JobStart(EmulatorModel& model, EmulatorServices& services, const std::vector<std::string>& w,
              std::string* reply) {
  u32 type, target, total, rate = 0;
  if (w.size() < 5 || w.size() > 6 || !ParseU32(w[2], &type) || !ParseU32(w[3], &target) ||
      !ParseU32(w[4], &total) || (w.size() == 6 && !ParseU32(w[5], &rate)))
    return Refuse(reply, "usage: job-start INDEX TYPE TARGET TOTAL [RATE]");
  JobsPart* jobs = AdapterJobs(model, services, w, reply);
  if (!jobs) return false;
  // Without RATE the job takes about ten clock steps. For example, TOTAL 250 gives rate 25, while
  // TOTAL 5 gives 5/10 = 0, so the rate is raised to 1.
  if (w.size() == 5) rate = total / 10 > 0 ? total / 10 : 1;  // ten seconds of clock
  // A job runs on something the controller has.
  u32 index = 0;
  // AdapterJobs has already parsed words[1] and found the adapter, so this parse cannot fail and
  // at() below finds the entry.
  ParseU32(w[1], &index);
  const AdapterModel& a = model.adapters.at(static_cast<int>(index));
  // Container jobs need a container with that number, and device jobs need a disk whose drive
  // handle equals TARGET. Jobs of any other target kind accept any TARGET.
  const bool hasTarget =
      TargetKindOf(type) == JobTargetKind::Container ? a.containers.Find(target) != nullptr
      : TargetKindOf(type) == JobTargetKind::Device
          ? std::any_of(a.disks.list.begin(), a.disks.list.end(),
                        [target](const Disk& d) { return d.DriveHandle() == target; })
          : true;
  if (!hasTarget) return Refuse(reply, "the adapter has no target " + w[3] + " for a job of type " + w[2]);
  // A null job means the adapter is full. On success the reply is the new job's id.
  Job* j = jobs->Start(type, target, total, rate, false);
  if (!j) return Refuse(reply, "the adapter runs as many jobs as it can");
  *reply = std::to_string(j->id) + "\n";
  return true;
}

// job-finish, job-fail, job-stop: INDEX ID.
ControlVerbHandler EndVerb(const std::string& verb, u32 finalStatus) {
  // Builds one handler per ending verb, capturing the verb for its usage text and the status the
  // job ends with.
  return [verb, finalStatus](EmulatorModel& model, EmulatorServices& services,
                             const std::vector<std::string>& w, std::string* reply) {
    u32 id;
    if (w.size() != 3 || !ParseU32(w[2], &id)) return Refuse(reply, "usage: " + verb + " INDEX ID");
    JobsPart* jobs = AdapterJobs(model, services, w, reply);
    if (!jobs) return false;
    const bool done = Outcome(jobs->Finish(id, finalStatus), reply);
    u32 index = 0;
    ParseU32(w[1], &index);
    // Settling runs after every Finish attempt, including a refused one. The reply set by Outcome
    // is kept.
    SettleEndedJobs(model.adapters.at(static_cast<int>(index)));
    return done;
  };
}

bool JobStall(EmulatorModel& model, EmulatorServices& services, const std::vector<std::string>& w,
              std::string* reply) {
  u32 id;
  if (w.size() < 3 || w.size() > 4 || !ParseU32(w[2], &id) ||
      (w.size() == 4 && w[3] != "on" && w[3] != "off"))
    return Refuse(reply, "usage: job-stall INDEX ID [on|off]");
  JobsPart* jobs = AdapterJobs(model, services, w, reply);
  if (!jobs) return false;
  // Without a fourth word the job is stalled. Only "off" clears the stall.
  return Outcome(jobs->SetStalled(id, w.size() == 3 || w[3] == "on"), reply);
}

bool JobList(EmulatorModel& model, EmulatorServices& services, const std::vector<std::string>& w,
             std::string* reply) {
  if (w.size() != 2) return Refuse(reply, "usage: jobs INDEX");
  JobsPart* jobs = AdapterJobs(model, services, w, reply);
  if (!jobs) return false;
  *reply = jobs->Save().dump() + "\n";
  return true;
}

const bool kVerbsRegistered = [] {
  RegisterJobHandlers();
  RegisterControlVerb("job-start", "job-start INDEX TYPE TARGET TOTAL [RATE]", JobStart);
  RegisterControlVerb("job-finish", "job-finish INDEX ID", EndVerb("job-finish", kJobCompleted));
  RegisterControlVerb("job-fail", "job-fail INDEX ID", EndVerb("job-fail", kJobFailed));
  RegisterControlVerb("job-stop", "job-stop INDEX ID", EndVerb("job-stop", kJobStopped));
  RegisterControlVerb("job-stall", "job-stall INDEX ID [on|off]", JobStall);
  RegisterControlVerb("jobs", "jobs INDEX", JobList);
  return true;
}();

}  // namespace

bool RegisterControlVerb(const std::string& verb, const std::string& usage,
                         ControlVerbHandler handler) {
  // Assignment through operator[] means registering a verb a second time replaces its usage and
  // handler. It returns true so it can initialise a const bool.
  VerbTable()[verb] = ControlVerbRow{usage, std::move(handler)};
  return true;
}

const ControlVerbRow* FindControlVerb(const std::string& verb) {
  auto it = VerbTable().find(verb);
  // The pointer stays valid as later verbs are registered, because std::map never moves existing
  // entries when inserting.
  return it == VerbTable().end() ? nullptr : &it->second;
}

std::string ControlVerbUsage() {
  std::string out;
  // std::map keeps the verbs sorted, so the usage lines come out in alphabetical order of verb,
  // not registration order.
  for (const auto& [verb, row] : VerbTable()) out += "  | " + row.usage + "\n";
  return out;
}

}  // namespace ctlemu
