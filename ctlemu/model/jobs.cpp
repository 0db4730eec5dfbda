// The job model of the emulated controller: jobs progress on the model
// clock, send a progress report whenever they move, and end with exactly one
// final report; finished jobs are remembered for the adapter's queries.
#include "ctlemu/model/jobs.h"

#include <algorithm>
#include <cstring>

#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

// Caps the sent_ record of reports; once it holds 4096, each new report pushes out the oldest, so
// tests only ever see the latest 4096.
constexpr size_t kSentLimit = 4096;

// Writes every Job field under the short keys that LoadJob reads back; the two must stay in step,
// since Fields::Done refuses any key that LoadJob does not ask for.
json SaveJob(const Job& j) {
  return json{{"id", j.id},       {"type", j.type},
              {"target", j.target}, {"status", j.status},
              {"total", j.total}, {"done", j.done},
              {"word28", j.word28}, {"word32", j.word32},
              {"rate", j.ratePerSecond}, {"stalled", j.stalled},
              {"host", j.hostJob}, {"stopAsked", j.stopAsked},
              {"carry", j.carryMilliWork}, {"failAt", j.failAt},
              {"refusesStop", j.refusesStop}};
}

Job LoadJob(const json& s, const std::string& where) {
  Fields f(s, where);
  Job j;
  f.U32("id", &j.id);
  f.U32("type", &j.type);
  f.U32("target", &j.target);
  f.U32("status", &j.status);
  f.U32("total", &j.total);
  // "done" is range-checked against the total just read, so "total" must be read before it; a
  // saved job with done above its total is refused.
  f.U32("done", &j.done, 0, j.total);
  f.U32("word28", &j.word28);
  f.U32("word32", &j.word32);
  f.U32("rate", &j.ratePerSecond);
  f.Bool("stalled", &j.stalled);
  f.Bool("host", &j.hostJob);
  f.Bool("stopAsked", &j.stopAsked);
  // Only 0 to 999 is taken, because Tick keeps the carry as a remainder of 1000.
  f.U64("carry", &j.carryMilliWork, 0, 999);
  f.U32("failAt", &j.failAt);
  f.Bool("refusesStop", &j.refusesStop);
  f.Done();
  // A saved active job must still be running or suspended; any status from 0 to 99 counts as final
  // and is refused here.
  if (j.Final()) f.Fail("status", std::to_string(j.status) + " is a final status, not a running job's");
  return j;
}

}  // namespace

AifJobProgressReport Job::Report() const {
  AifJobProgressReport r;
  // Zeroes the whole report first, so fields the job does not set, and any padding, go out as
  // zero.
  std::memset(&r, 0, sizeof(r));
  r.desc.jobId = id;
  r.desc.jobType = type;
  r.desc.target = target;
  r.status = status;
  r.total = total;
  r.done = done;
  r.passThrough1 = word28;
  r.passThrough2 = word32;
  return r;
}

// Types 2-5 give Device, 101-111 and 300-303 give Container, and every other type gives None; for
// example, type 300 gives Container and type 6 gives None.
JobTargetKind TargetKindOf(u32 jobType) {
  if (jobType >= 2 && jobType <= 5) return JobTargetKind::Device;
  if ((jobType >= 101 && jobType <= 111) || (jobType >= 300 && jobType <= 303))
    return JobTargetKind::Container;
  return JobTargetKind::None;
}

_FIB ProgressAif(const AifJobProgressReport& report) {
  _FIB aif = MakeAif(AifCmdJobProgress, sizeof(report));
  // The report is copied byte for byte into the AIF's payload, starting AIF_DATA_OFFSET bytes into
  // the _FIB.
  std::memcpy(reinterpret_cast<u8*>(&aif) + AIF_DATA_OFFSET, &report, sizeof(report));
  return aif;
}

JobsPart* JobsOf(AdapterModel& adapter) { return &adapter.jobs; }

json JobsPart::Save() const {
  json active = json::array();
  for (const Job& j : active_) active.push_back(SaveJob(j));
  return json{{"nextId", nextId_}, {"lastMs", lastMs_}, {"jobs", active}, {"finished", finished_}};
}

void JobsPart::Load(const json& saved, const std::string& where) {
  Fields f(saved, where);
  // Clears both lists first, so a load replaces what the part held; sent_ and ended_ keep their
  // contents.
  active_.clear();
  finished_.clear();
  // nextId_ is read with a lower bound of 1, because 0 is never handed out as a job id.
  f.U32("nextId", &nextId_, 1);
  f.U64("lastMs", &lastMs_);
  if (const json* jobs = f.Array("jobs", kMaxActiveJobs)) {
    for (size_t i = 0; i < jobs->size(); ++i) {
      const std::string at = Indexed(f.Path("jobs"), i);
      Job j = LoadJob((*jobs)[i], at);
      // A job given without an id takes the next one.
      if (j.id == 0) j.id = nextId_;
      // Find sees only the jobs pushed so far, so this catches two saved jobs with one id,
      // including an id given to a job that had none.
      if (Find(j.id)) throw LoadError(at + ".id: " + std::to_string(j.id) + " is given twice");
      active_.push_back(j);
      // Raises nextId_ to one past the loaded id when that is higher; for example, jobs 3 and 7
      // leave it at 8 unless a higher value was saved.
      nextId_ = std::max(nextId_, j.id + 1);
      if (nextId_ == 0) nextId_ = 1;
    }
  }
  std::vector<u32> finished;
  f.U32List("finished", &finished, kFinishedJobsKept);
  finished_.assign(finished.begin(), finished.end());
  f.Done();
}

void JobsPart::SendReport(const Job& job) {
  AifJobProgressReport report = job.Report();
  if (sent_.size() >= kSentLimit) sent_.pop_front();
  sent_.push_back(report);
  // Without a bound sink, the report is only kept in sent_.
  if (sink_) sink_->Raise(ProgressAif(report));
}

// Must run after the job's final SendReport, because the erase invalidates the Job reference that
// callers hold. ended_ stops growing at kFinishedJobsKept until TakeEnded empties it, while
// finished_ keeps the most recent ids by dropping the oldest.
void JobsPart::Retire(size_t index) {
  if (ended_.size() < kFinishedJobsKept) ended_.push_back(active_[index]);
  if (finished_.size() >= kFinishedJobsKept) finished_.pop_front();
  finished_.push_back(active_[index].id);
  active_.erase(active_.begin() + static_cast<long>(index));
}

Job* JobsPart::Start(u32 type, u32 target, u32 total, u32 ratePerSecond, bool hostJob) {
  // With kMaxActiveJobs running or suspended jobs, no job starts and nothing is reported.
  if (active_.size() >= kMaxActiveJobs) return nullptr;
  Job j;
  j.id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;  // 0 means "every task" to the API
  j.type = type;
  j.target = target;
  j.total = total;
  j.ratePerSecond = ratePerSecond;
  j.hostJob = hostJob;
  active_.push_back(j);
  // Each job's first report goes out as it starts, with status running and done 0.
  SendReport(active_.back());
  // The pointer is into active_ and stays valid only until active_ next grows or loses a job.
  return &active_.back();
}

std::vector<Job> JobsPart::TakeEnded() {
  std::vector<Job> out;
  // Swapping hands the list over and leaves ended_ empty for the jobs that end next.
  out.swap(ended_);
  return out;
}

Job* JobsPart::Find(u32 id) {
  for (Job& j : active_)
    if (j.id == id) return &j;
  return nullptr;
}

bool JobsPart::IsFinished(u32 id) const {
  return std::find(finished_.begin(), finished_.end(), id) != finished_.end();
}

u32 JobsPart::Suspend(u32 id) {
  Job* j = Find(id);
  // A job that is no longer active but is still among the remembered ids answers 5; an id never
  // seen, or one dropped from the last kFinishedJobsKept, answers 4.
  if (!j) return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
  if (j->status == kJobSuspended) return kJobAlreadySuspended;
  j->status = kJobSuspended;
  SendReport(*j);
  return kJobRequestDone;
}

u32 JobsPart::Resume(u32 id) {
  Job* j = Find(id);
  if (!j) return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
  // Any active job that is not running is suspended, so this sets it running again.
  if (j->status == kJobRunning) return kJobAlreadyRunning;
  j->status = kJobRunning;
  SendReport(*j);
  return kJobRequestDone;
}

u32 JobsPart::Stop(u32 id) {
  Job* j = Find(id);
  if (!j) return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
  // The refusal is checked before the host-job case, so a host job that refuses a stop is not
  // marked either.
  if (j->refusesStop) return kStopRefused;
  if (j->hostJob) {
    j->stopAsked = true;  // the host ends it at its next update
    return kJobRequestDone;
  }
  // A controller job ends at once with status 3 and its final report.
  return Finish(id, kJobStopped);
}

u32 JobsPart::Finish(u32 id, u32 finalStatus) {
  for (size_t i = 0; i < active_.size(); ++i) {
    Job& j = active_[i];
    if (j.id != id) continue;
    // A final status outside 1 to 99, such as 0 or 102, is taken as completed; completion also
    // sets done to total, so Finish(id, 0) on a job at 40 of 1000 reports 1000 of 1000.
    j.status = (finalStatus >= 1 && finalStatus <= kLastFinalStatus) ? finalStatus : kJobCompleted;
    if (j.status == kJobCompleted) j.done = j.total;
    SendReport(j);
    // Retire comes after the report, so the report reads the job before it is erased.
    Retire(i);
    return kJobRequestDone;
  }
  return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
}

u32 JobsPart::HostUpdate(u32 id, u32 done, u32* stopFlag) {
  *stopFlag = 0;
  Job* j = Find(id);
  // The stop flag was already cleared, so every early return leaves it at 0.
  if (!j) return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
  if (!j->hostJob) return kNotAHostJob;
  // Clamps the host's count to the total; the job stays active even at its total, so the host must
  // end it with Finish.
  j->done = std::min(done, j->total);
  *stopFlag = j->stopAsked ? 1 : 0;
  SendReport(*j);
  return kJobRequestDone;
}

u32 JobsPart::SetStalled(u32 id, bool stalled) {
  Job* j = Find(id);
  if (!j) return IsFinished(id) ? kJobAlreadyFinished : kNoSuchJob;
  // Only the flag changes and no report is sent; Tick skips a stalled job until it is released.
  j->stalled = stalled;
  return kJobRequestDone;
}

void JobsPart::Tick(u64 nowMs) {
  // A clock that stands still or goes back moves nothing, and lastMs_ still takes the new value.
  const u64 dt = nowMs > lastMs_ ? nowMs - lastMs_ : 0;
  lastMs_ = nowMs;
  if (dt == 0) return;
  for (size_t i = 0; i < active_.size();) {
    Job& j = active_[i];
    // Only running controller jobs move here; suspended, stalled and host jobs keep their carry
    // for later.
    if (j.status != kJobRunning || j.stalled || j.hostJob) {
      ++i;
      continue;
    }
    // Work in thousandths, so that slow jobs still move over many steps.
    const u64 milli = j.carryMilliWork + dt * j.ratePerSecond;
    // Example: at 100 per second, a 15 ms step gives 1500 thousandths, so 1 unit of work with 500
    // carried; the next 15 ms step gives 2000, so 2 units and no carry.
    const u64 work = milli / 1000;
    j.carryMilliWork = milli % 1000;
    // A step with no whole unit sends no report, unless the job is already at its total (a total
    // of 0) and must still end.
    if (work == 0 && j.done < j.total) {
      ++i;
      continue;
    }
    // The sum is taken in 64 bits and capped at the total, so a large step cannot wrap done.
    const u64 reached = std::min<u64>(static_cast<u64>(j.done) + work, j.total);
    j.done = static_cast<u32>(reached);
    // failAt wins over completion: with failAt 500 and a step from 450 to 600, done is set back to
    // 500 and the job fails.
    if (j.failAt != 0 && j.done >= j.failAt) {
      j.done = j.failAt;
      j.status = kJobFailed;
    } else if (j.done >= j.total) {
      j.status = kJobCompleted;
    }
    SendReport(j);
    // A final job leaves active_, so i is not advanced and the next job slides into slot i.
    if (j.Final()) {
      Retire(i);
    } else {
      ++i;
    }
  }
}

}  // namespace ctlemu
