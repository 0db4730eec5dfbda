// The emulated controller's jobs (the API's tasks): what runs, how far it
// has come on the model clock, how it ends, and the progress reports it
// sends as events through the adapter's event sink. One per controller.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ctlemu/model/events.h"
#include "ctlemu/model/json_fields.h"
#include "port/fsa_aif.h"

namespace ctlemu {

// Job statuses as progress reports carry them; 99 and below are final.
constexpr u32 kJobCompleted = 1;
constexpr u32 kJobStopped = 3;
constexpr u32 kJobFailed = 4;
constexpr u32 kJobSuspended = 101;
constexpr u32 kJobRunning = 102;
constexpr u32 kLastFinalStatus = 99;
// Word-1 results of a request on a job.
constexpr u32 kJobRequestDone = 1;
constexpr u32 kStopRefused = 2;            // a stop the adapter refuses
constexpr u32 kNotAHostJob = 2;            // a host update of the controller's own job
constexpr u32 kNoSuchJob = 4;
constexpr u32 kJobAlreadyFinished = 5;
constexpr u32 kJobAlreadySuspended = 6;
constexpr u32 kJobAlreadyRunning = 7;

// Finished jobs the adapter still answers "already finished" for.
constexpr size_t kFinishedJobsKept = 128;
// The most jobs one adapter runs at once (a job list reply holds 29).
constexpr size_t kMaxActiveJobs = 29;

struct Job {
  u32 id = 0;
  u32 type = 0;    // the adapter's job type (2-5 device, 101-111 container, 300-303 host)
  u32 target = 0;  // internal device id or internal container number
  u32 status = kJobRunning;
  u32 total = 1000;
  u32 done = 0;
  u32 word28 = 0;  // the report's two trailing words
  u32 word32 = 0;
  u32 ratePerSecond = 100;  // work per second of model clock
  bool stalled = false;     // makes no progress until released
  bool hostJob = false;     // progresses only when its host reports
  bool stopAsked = false;   // a host job told to stop at its next update
  u64 carryMilliWork = 0;   // work in thousandths not yet done
  u32 failAt = 0;           // nonzero: fails once done reaches this much
  bool refusesStop = false; // a stop request is refused (word-1 result 2)

  bool Final() const { return status <= kLastFinalStatus; }
  AifJobProgressReport Report() const;
};

enum class JobTargetKind { Device, Container, None };
JobTargetKind TargetKindOf(u32 jobType);

struct AdapterModel;

class JobsPart {
 public:
  json Save() const;
  // Reads the saved form: {"nextId", "lastMs", "jobs": [...], "finished": [...]}.
  void Load(const json& saved, const std::string& where);
  void Tick(u64 nowMs);

  // The sink reports go out through (the controller's).
  void BindSink(EventSink* sink) { sink_ = sink; }

  // Starts a job; nullptr when the adapter runs as many as it can.
  Job* Start(u32 type, u32 target, u32 total, u32 ratePerSecond, bool hostJob);
  Job* Find(u32 id);              // running or suspended jobs
  bool IsFinished(u32 id) const;  // remembered as finished
  const std::vector<Job>& Active() const { return active_; }

  // Changes that send a report; each answers a word-1 result of the AIF
  // requests (1 done, 4 no such job, 5 finished, 6 suspended, 7 running).
  u32 Suspend(u32 id);
  u32 Resume(u32 id);
  u32 Stop(u32 id);
  u32 Finish(u32 id, u32 finalStatus);
  u32 HostUpdate(u32 id, u32 done, u32* stopFlag);
  u32 SetStalled(u32 id, bool stalled);

  // Every report sent, in order (tests read it; bounded).
  const std::deque<AifJobProgressReport>& Sent() const { return sent_; }

  // The jobs that reached a final status since the last call, oldest
  // first, so that the controller carries out what their end leaves behind.
  std::vector<Job> TakeEnded();

 private:
  void SendReport(const Job& job);
  void Retire(size_t index);

  std::vector<Job> active_;
  std::deque<u32> finished_;
  u32 nextId_ = 1;
  u64 lastMs_ = 0;
  EventSink* sink_ = nullptr;
  std::deque<AifJobProgressReport> sent_;
  std::vector<Job> ended_;  // at most kFinishedJobsKept
};

// The jobs of an adapter.
JobsPart* JobsOf(AdapterModel& adapter);

// An AIF of command 2 carrying one report.
_FIB ProgressAif(const AifJobProgressReport& report);

}  // namespace ctlemu
