// The control verbs of the job model: start, finish, fail, stop, stall and
// list jobs of an adapter.
#include <algorithm>

#include "ctlemu/control/verbs.h"
#include "ctlemu/model/jobs.h"
#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

// Turns a job request result into refusal text. Codes not listed get "refused".
const char* ResultText(u32 result) {
  switch (result) {
    case kJobRequestDone: return "";
    case kNoSuchJob: return "no such job";
    case kJobAlreadyFinished: return "job already finished";
    case kJobAlreadySuspended: return "job already suspended";
    case kJobAlreadyRunning: return "job already running";
    default: return "refused";
  }
}

// kJobRequestDone succeeds with no reply text; every other result is a refusal carrying
// ResultText.
bool Outcome(VerbCall& call, u32 result) {
  if (result == kJobRequestDone) return call.Done();
  return call.Refuse(ResultText(result));
}

// job-finish, job-fail, job-stop: INDEX ID.
bool EndJob(VerbCall& call, u32 finalStatus) {
  u32 id;
  if (call.words.size() != 3 || !ParseU32(call.words[2], &id))
    return call.Refuse("usage: " + call.words[0] + " INDEX ID");
  // The outcome is kept while SettleEndedJobs runs. SettleEndedJobs runs after each Finish call,
  // whether or not Finish succeeded.
  const bool done = Outcome(call, JobsOf(*call.adapter)->Finish(id, finalStatus));
  SettleEndedJobs(*call.adapter);
  return done;
}

}  // namespace

bool JobStartVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 type, target, total, rate = 0;
  if (w.size() < 5 || w.size() > 6 || !ParseU32(w[2], &type) || !ParseU32(w[3], &target) ||
      !ParseU32(w[4], &total) || (w.size() == 6 && !ParseU32(w[5], &rate)))
    return call.Refuse("usage: job-start INDEX TYPE TARGET TOTAL [RATE]");
  JobsPart* jobs = JobsOf(*call.adapter);
  // The default rate is a tenth of TOTAL, but at least 1. For example, TOTAL 250 gives 25, and
  // TOTAL 7 gives 1.
  if (w.size() == 5) rate = total / 10 > 0 ? total / 10 : 1;  // ten seconds of clock
  // A job runs on something the controller has.
  const AdapterModel& a = *call.adapter;
  // A container job needs an existing container numbered TARGET. A device job needs a disk whose
  // DriveHandle equals TARGET. Any other kind of job is not checked.
  const bool hasTarget =
      TargetKindOf(type) == JobTargetKind::Container ? a.containers.Find(target) != nullptr
      : TargetKindOf(type) == JobTargetKind::Device
          ? std::any_of(a.disks.list.begin(), a.disks.list.end(),
                        [target](const Disk& d) { return d.DriveHandle() == target; })
          : true;
  if (!hasTarget) return call.Refuse("the adapter has no target " + w[3] + " for a job of type " + w[2]);
  // Start returns null when the adapter has no room for another job. On success the reply is the
  // new job's id.
  Job* j = jobs->Start(type, target, total, rate, false);
  if (!j) return call.Refuse("the adapter runs as many jobs as it can");
  return call.Done(std::to_string(j->id) + "\n");
}

bool JobFinishVerb(VerbCall& call) { return EndJob(call, kJobCompleted); }
bool JobFailVerb(VerbCall& call) { return EndJob(call, kJobFailed); }
bool JobStopVerb(VerbCall& call) { return EndJob(call, kJobStopped); }

bool JobStallVerb(VerbCall& call) {
  const std::vector<std::string>& w = call.words;
  u32 id;
  if (w.size() < 3 || w.size() > 4 || !ParseU32(w[2], &id) || (w.size() == 4 && w[3] != "on" && w[3] != "off"))
    return call.Refuse("usage: job-stall INDEX ID [on|off]");
  // Without on or off, the job is stalled.
  return Outcome(call, JobsOf(*call.adapter)->SetStalled(id, w.size() == 3 || w[3] == "on"));
}

bool JobsVerb(VerbCall& call) {
  if (call.words.size() != 2) return call.Refuse("usage: jobs INDEX");
  // The reply is JobsPart::Save as JSON on one line.
  return call.Done(JobsOf(*call.adapter)->Save().dump() + "\n");
}

}  // namespace ctlemu
