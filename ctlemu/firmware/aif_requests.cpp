// The adapter's answers to AIF requests (FIB command 700): job lists and
// reports, suspend, resume and stop, host jobs, and the broadcast of an API
// event to every receiver of the adapter.
#include <cerrno>
#include <cstring>

#include "ctlemu/model/jobs.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

// Request codes.
constexpr u32 kListAll = 100;
constexpr u32 kListContainer = 101;
constexpr u32 kListDevice = 102;
constexpr u32 kReportJob = 103;
constexpr u32 kStopJob = 104;
constexpr u32 kSuspendJob = 105;
constexpr u32 kResumeJob = 106;
constexpr u32 kBroadcast = 107;
constexpr u32 kStartHostJob = 108;
constexpr u32 kUpdateHostJob = 109;
constexpr u32 kFinishHostJob = 110;

// Word 0 of a reply: carried out, or not understood.
constexpr u32 kCarriedOut = 0;
constexpr u32 kNotUnderstood = 1;
// The API event a broadcast carries: its bit, then 60 bytes of details
// from the request and zeros up to the 320 bytes of a details record.
constexpr u32 kBroadcastDetailBytes = 60;
constexpr u32 kEventDetailsBytes = 320;

constexpr u32 kMaxDescs = (FSA_FIB_SIZE - AIF_DATA_OFFSET) / sizeof(AifJobDesc);
constexpr u32 kMaxReports = (FSA_FIB_SIZE - AIF_DATA_OFFSET) / sizeof(AifJobProgressReport);

void Answer(_FIB& fib, u32 transport, u32 result, u32 dataBytes) {
  std::memset(fib.data, 0, sizeof(fib.data));
  FibSetPayloadWord(fib, 0, transport);
  FibSetPayloadWord(fib, 1, result);
  fib.Size = static_cast<u16>(AIF_DATA_OFFSET + dataBytes);
}

void PutRecord(_FIB& fib, u32 index, const void* record, u32 size) {
  std::memcpy(reinterpret_cast<u8*>(&fib) + AIF_DATA_OFFSET + index * size, record, size);
}

int HandleAifRequest(FibCall& call) {
  _FIB& fib = call.fib;
  if (fib.Size < 4) return EINVAL;
  JobsPart* jobs = JobsOf(call.adapter);
  const u32 code = FibPayloadWord(fib, 0);
  u32 arg[6];
  for (u32 i = 0; i < 6; ++i) arg[i] = FibPayloadWord(fib, 1 + i);
  // A result forced on this sub-command answers it without carrying it out.
  u32 forced;
  if (call.adapter.faults.Take(FaultFamily::AifRequest, code, &forced)) {
    Answer(fib, kCarriedOut, forced, 0);
    call.changed = true;
    return 0;
  }

  switch (code) {
    case kListAll: {
      std::vector<AifJobDesc> descs;
      for (const Job& j : jobs->Active()) {
        if (descs.size() >= kMaxDescs) break;
        descs.push_back(j.Report().desc);
      }
      Answer(fib, kCarriedOut, 1, static_cast<u32>(descs.size() * sizeof(AifJobDesc)));
      for (u32 i = 0; i < descs.size(); ++i) PutRecord(fib, i, &descs[i], sizeof(AifJobDesc));
      return 0;
    }
    case kListContainer:
    case kListDevice: {
      const JobTargetKind kind =
          code == kListContainer ? JobTargetKind::Container : JobTargetKind::Device;
      std::vector<AifJobProgressReport> reports;
      for (const Job& j : jobs->Active()) {
        if (reports.size() >= kMaxReports) break;
        if (TargetKindOf(j.type) == kind && j.target == arg[0]) reports.push_back(j.Report());
      }
      Answer(fib, kCarriedOut, 1,
             static_cast<u32>(reports.size() * sizeof(AifJobProgressReport)));
      for (u32 i = 0; i < reports.size(); ++i)
        PutRecord(fib, i, &reports[i], sizeof(AifJobProgressReport));
      return 0;
    }
    case kReportJob: {
      const Job* j = jobs->Find(arg[0]);
      if (j == nullptr) {
        Answer(fib, kCarriedOut, jobs->IsFinished(arg[0]) ? 5 : 4, 0);
        return 0;
      }
      AifJobProgressReport r = j->Report();
      Answer(fib, kCarriedOut, 1, sizeof(r));
      PutRecord(fib, 0, &r, sizeof(r));
      return 0;
    }
    case kStopJob:
      Answer(fib, kCarriedOut, jobs->Stop(arg[0]), 0);
      call.changed = true;
      return 0;
    case kSuspendJob:
      Answer(fib, kCarriedOut, jobs->Suspend(arg[0]), 0);
      call.changed = true;
      return 0;
    case kResumeJob:
      Answer(fib, kCarriedOut, jobs->Resume(arg[0]), 0);
      call.changed = true;
      return 0;
    case kBroadcast: {
      _FIB aif = MakeAif(AifCmdAPIReport, 4 + kEventDetailsBytes);
      u8* raw = reinterpret_cast<u8*>(&aif);
      std::memcpy(raw + AIF_DATA_OFFSET, &arg[0], 4);
      std::memcpy(raw + AIF_DATA_OFFSET + 4, fib.data + 8, kBroadcastDetailBytes);
      call.adapter.events->Raise(aif);
      Answer(fib, kCarriedOut, 1, 0);
      return 0;
    }
    case kStartHostJob: {
      // {120, 0, first (the job type), second (its container), -, total}
      const u32 total = arg[5] != 0 ? arg[5] : 1000;
      Job* j = jobs->Start(arg[2], arg[3], total, 0, true);
      if (j == nullptr) {
        Answer(fib, kCarriedOut, 2, 0);
        return 0;
      }
      const u32 id = j->id;
      Answer(fib, kCarriedOut, 1, 4);
      FibSetPayloadWord(fib, 2, id);
      call.changed = true;
      return 0;
    }
    case kUpdateHostJob: {
      u32 stop = 0;
      const u32 result = jobs->HostUpdate(arg[0], arg[1], &stop);
      Answer(fib, kCarriedOut, result, 4);
      FibSetPayloadWord(fib, 2, stop);
      call.changed = true;
      return 0;
    }
    case kFinishHostJob: {
      Job* j = jobs->Find(arg[0]);
      u32 result;
      if (j != nullptr && !j->hostJob) {
        result = 2;  // only a host finishes its own jobs
      } else {
        // Completion code 3 stops the job; any other completes it.
        result = jobs->Finish(arg[0], arg[1] == 3 ? kJobStopped : kJobCompleted);
      }
      Answer(fib, kCarriedOut, result, 0);
      call.changed = true;
      return 0;
    }
    default:
      Answer(fib, kNotUnderstood, 0, 0);
      return 0;
  }
}

}  // namespace

void RegisterAifRequestHandler() {
  if (!FindFibHandler(AifRequest)) RegisterFibHandler(AifRequest, "AifRequest", HandleAifRequest);
}

void RegisterJobHandlers() { RegisterAifRequestHandler(); }

namespace {
const bool kRegistered = (RegisterAifRequestHandler(), true);
}  // namespace

}  // namespace ctlemu
