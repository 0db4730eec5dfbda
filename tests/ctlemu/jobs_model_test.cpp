// The emulator's job model and its AIF requests, in process: progress on the
// model clock, exactly one final report per job, finished jobs remembered,
// the request table of FIB 700, host jobs, the broadcast and the job verbs.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "ctlemu/control/verb_table.h"
#include "ctlemu/model/jobs.h"

namespace ctlemu {
namespace {

// Keeps every event the model raises, with the adapter index it was raised for, so tests can read
// the reports back afterwards; the clock it gives is always 0.
class RecordingServices : public EmulatorServices {
 public:
  void RaiseEvent(int adapterIndex, const _FIB& aif) override {
    adapters.push_back(adapterIndex);
    events.push_back(aif);
  }
  u64 NowMs() const override { return 0; }
  std::vector<int> adapters;
  std::vector<_FIB> events;

  // Copies the 32-bit word at byte `offset` of a recorded event instead of casting, so the offset
  // need not be aligned for a u32. events.at throws when the event index is past the end.
  u32 Word(size_t event, u32 offset) const {
    u32 v;
    std::memcpy(&v, reinterpret_cast<const u8*>(&events.at(event)) + offset, 4);
    return v;
  }
  // Copies the progress report out of an event's data area, which starts at AIF_DATA_OFFSET. It
  // only means something for events whose command word is AifCmdJobProgress, which ReportsOf
  // checks before calling it.
  AifJobProgressReport Report(size_t event) const {
    AifJobProgressReport r;
    std::memcpy(&r, reinterpret_cast<const u8*>(&events.at(event)) + AIF_DATA_OFFSET, sizeof(r));
    return r;
  }
  // The reports of one job, in order.
  std::vector<AifJobProgressReport> ReportsOf(u32 job) const {
    std::vector<AifJobProgressReport> out;
    for (size_t i = 0; i < events.size(); ++i)
      if (Word(i, AIF_COMMAND_OFFSET) == AifCmdJobProgress && Report(i).desc.jobId == job)
        out.push_back(Report(i));
    return out;
  }
};

class JobModel : public ::testing::Test {
 protected:
  // The built-in and job handlers are registered before any FIB is dispatched or verb run, so
  // DispatchFib and RunControlVerb find them.
  void SetUp() override {
    RegisterBuiltinHandlers();
    RegisterJobHandlers();
    // Adapter 3 with the RAID-5s (containers 2 to 4) and disks jobs run on.
    model = LoadModel(json::parse(R"({"adapters":[{"index":3,
        "disks":[{"count":3},{"bus":1,"target":5}],
        "containers":[{"kind":"raid5","number":2,"disks":[0,1,2]},
                      {"kind":"raid5","number":3,"disks":[0,1,2]},
                      {"kind":"raid5","number":4,"disks":[0,1,2]}]}]})"));
    // JobsOf answers null when the adapter has no job part; every test here relies on adapter 3
    // having one.
    jobs = JobsOf(adapter());
    ASSERT_NE(jobs, nullptr);
    // Connecting the recorder is what lets the adapter's events reach services;
    // ConfiguredJobsReportOnceTheAdapterIsKnown shows reports wait while nothing is connected.
    adapter().events->Connect(3, &services);
    services.events.clear();  // the seeding's own configuration events
    services.adapters.clear();
  }
  AdapterModel& adapter() { return model.adapters.at(3); }

  // Sends one AIF request; answers the reply FIB.
  _FIB Request(std::vector<u32> words, u16 size = 68) {
    // Zeroing the FIB makes payload words past those given read as 0. Size defaults to 68;
    // ListsReportAndTheirFilters passes 2 to make the dispatch fail with EINVAL.
    _FIB fib;
    std::memset(&fib, 0, sizeof(fib));
    fib.TransferFlags = FIB_XFER_SENT;
    fib.Command = AifRequest;
    fib.StructType = FIB_STRUCT_TFIB;
    fib.Size = size;
    fib.SenderSize = FSA_FIB_SIZE;
    for (u32 i = 0; i < words.size(); ++i) FibSetPayloadWord(fib, i, words[i]);
    // DispatchFib answers in place: the reply is read back from the same fib, and its return code
    // is kept in last.
    FibCall call{adapter(), fib, services};
    last = DispatchFib(call);
    return fib;
  }
  // Runs a control verb against the model with a null third argument; reply gets the verb's text
  // and the changed flag is discarded.
  bool Verb(std::vector<std::string> words, std::string* reply) {
    bool changed = false;
    return RunControlVerb(model, services, nullptr, words, reply, &changed);
  }

  EmulatorModel model;
  RecordingServices services;
  JobsPart* jobs = nullptr;
  int last = 0;
};

TEST_F(JobModel, ProgressOnTheClockEndsWithOneFinalReport) {
  // Start's arguments, as the reports and the saved rate bear out: job type 106, target 2, total
  // 200, rate 50 a second. The id it hands out is never 0 here.
  Job* j = jobs->Start(106, 2, 200, 50, false);
  ASSERT_NE(j, nullptr);
  const u32 id = j->id;
  EXPECT_NE(id, 0u);
  for (int step = 0; step < 8; ++step) AdvanceClock(model, 1000);
  std::vector<AifJobProgressReport> r = services.ReportsOf(id);
  // Start, 50, 100, 150, then 200 as the one final report; later steps send nothing.
  ASSERT_EQ(r.size(), 5u);
  std::vector<u32> done;
  for (const auto& x : r) done.push_back(x.done);
  EXPECT_EQ(done, (std::vector<u32>{0, 50, 100, 150, 200}));
  for (size_t i = 0; i + 1 < r.size(); ++i) EXPECT_EQ(r[i].status, kJobRunning);
  EXPECT_EQ(r.back().status, kJobCompleted);
  EXPECT_EQ(r.back().desc.jobType, 106u);
  EXPECT_EQ(r.back().desc.target, 2u);
  for (int a : services.adapters) EXPECT_EQ(a, 3);
  // A finished job leaves the running list but stays remembered: Find gives null, IsFinished
  // holds, and a 103 request for it answers 5 in word 1.
  EXPECT_EQ(jobs->Find(id), nullptr);
  EXPECT_TRUE(jobs->IsFinished(id));
  _FIB fib = Request({103, id});
  EXPECT_EQ(FibPayloadWord(fib, 1), 5u);
}

TEST_F(JobModel, SlowJobsMoveOverManyStepsAndZeroWorkEndsAtOnce) {
  Job* slow = jobs->Start(3, 0x85, 10, 3, false);  // 3 per second, stepped by 100 ms
  const u32 slowId = slow->id;
  // A job with total 0 has nothing to do: its start report is followed by the final one, two
  // reports in all.
  Job* empty = jobs->Start(101, 1, 0, 5, false);
  const u32 emptyId = empty->id;
  // 40 steps of 100 ms make 4 seconds, room for 12 units at 3 a second. The slow job still ends at
  // exactly its total of 10.
  for (int i = 0; i < 40; ++i) AdvanceClock(model, 100);
  std::vector<AifJobProgressReport> r = services.ReportsOf(slowId);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().status, kJobCompleted);
  EXPECT_EQ(r.back().done, 10u);
  std::vector<AifJobProgressReport> e = services.ReportsOf(emptyId);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e.back().status, kJobCompleted);
}

TEST_F(JobModel, StalledJobsWaitAndFailedJobsEndOnce) {
  std::string reply;
  // Its words after the adapter, 3, are type 106, target 4, total 100 and rate 10. The reply is
  // the new id followed by one more character, which stoul ignores.
  ASSERT_TRUE(Verb({"job-start", "3", "106", "4", "100", "10"}, &reply)) << reply;
  const u32 id = static_cast<u32>(std::stoul(reply));
  // The id goes back with the reply's last character, its newline, cut off.
  ASSERT_TRUE(Verb({"job-stall", "3", reply.substr(0, reply.size() - 1)}, &reply)) << reply;
  // While stalled, 5000 ms move the job not at all. After job-stall with off, one 1000 ms step at
  // rate 10 brings it to 10.
  AdvanceClock(model, 5000);
  EXPECT_EQ(jobs->Find(id)->done, 0u);
  std::string ids = std::to_string(id);
  ASSERT_TRUE(Verb({"job-stall", "3", ids, "off"}, &reply)) << reply;
  AdvanceClock(model, 1000);
  EXPECT_EQ(jobs->Find(id)->done, 10u);
  ASSERT_TRUE(Verb({"job-fail", "3", ids}, &reply)) << reply;
  // A job already failed cannot be failed again; the refusal comes with its own text.
  EXPECT_FALSE(Verb({"job-fail", "3", ids}, &reply));
  EXPECT_EQ(reply, "job already finished\n");
  EXPECT_FALSE(Verb({"job-finish", "3", "999"}, &reply));
  EXPECT_EQ(reply, "no such job\n");
  // Also refused: a job-start with too few words, and one for adapter 9, which this model lacks.
  EXPECT_FALSE(Verb({"job-start", "3", "106"}, &reply));
  EXPECT_FALSE(Verb({"job-start", "9", "106", "1", "1"}, &reply));
  AdvanceClock(model, 5000);
  std::vector<AifJobProgressReport> r = services.ReportsOf(id);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r.back().status, kJobFailed);
  u32 finals = 0;
  // Statuses up to kLastFinalStatus are final ones. Exactly one such report shows that the later
  // clock steps sent no second ending after the failure.
  for (const auto& x : r) finals += x.status <= kLastFinalStatus ? 1 : 0;
  EXPECT_EQ(finals, 1u);
}

TEST_F(JobModel, ListsReportAndTheirFilters) {
  const u32 a = jobs->Start(106, 2, 100, 1, false)->id;   // container 2
  const u32 b = jobs->Start(3, 0x85, 100, 1, false)->id;  // device 0x85
  const u32 c = jobs->Start(101, 2, 100, 1, false)->id;   // container 2
  // A list reply has 40 bytes before its entries. The full list takes 16 bytes a job, so b's id
  // sits 4 words after a's at word 2.
  _FIB all = Request({100});
  EXPECT_EQ(FibPayloadWord(all, 0), 0u);
  EXPECT_EQ(all.Size, 40u + 3 * 16);
  EXPECT_EQ(FibPayloadWord(all, 2), a);
  EXPECT_EQ(FibPayloadWord(all, 6), b);
  _FIB ctr = Request({101, 2});
  // The container and device lists take 36 bytes a job, 9 words, so c follows a at word 11.
  // Container 2 holds a and c; device 0x85 only b.
  EXPECT_EQ(ctr.Size, 40u + 2 * 36);
  EXPECT_EQ(FibPayloadWord(ctr, 2), a);
  EXPECT_EQ(FibPayloadWord(ctr, 2 + 9), c);
  _FIB dev = Request({102, 0x85});
  EXPECT_EQ(dev.Size, 40u + 36);
  EXPECT_EQ(FibPayloadWord(dev, 2), b);
  // Device 2 has no job, so its reply is the 40 bytes before the entries alone.
  EXPECT_EQ(Request({102, 2}).Size, 40u);
  _FIB one = Request({103, b});
  EXPECT_EQ(FibPayloadWord(one, 1), 1u);
  // A one-job reply is 76 bytes, with the job's status at word 6. Word 1 is 1 for a known id and 4
  // for an unknown one, as 777 shows.
  EXPECT_EQ(one.Size, 76u);
  EXPECT_EQ(FibPayloadWord(one, 2 + 4), kJobRunning);
  EXPECT_EQ(FibPayloadWord(Request({103, 777}), 1), 4u);
  EXPECT_EQ(FibPayloadWord(Request({555}), 0), 1u);  // not understood
  // With Size 2 the dispatch itself returns EINVAL rather than answering in the fib.
  Request({100}, 2);
  EXPECT_EQ(last, EINVAL);
}

// A series of requests on one fresh job, each with the word-1 result expected, and the status the
// job's last progress report must carry.
struct OperationCase {
  std::vector<std::pair<u32, u32>> steps;  // request code, expected word-1 result
  u32 finalStatus;                         // of the job's last report
};

class JobOperations : public JobModel, public ::testing::WithParamInterface<OperationCase> {};

// Each case starts a type-106 job on target 2 with total 100 and rate 1. No clock step is taken,
// so only the requests change it.
TEST_P(JobOperations, ResultsAndReports) {
  const u32 id = jobs->Start(106, 2, 100, 1, false)->id;
  for (auto [code, result] : GetParam().steps) {
    _FIB reply = Request({code, id});
    EXPECT_EQ(FibPayloadWord(reply, 1), result) << "request " << code;
  }
  EXPECT_EQ(services.ReportsOf(id).back().status, GetParam().finalStatus);
}

// Read from the cases: 105 leaves the job suspended and answers 6 when repeated. 106 brings it
// back to running, but answers 7 without a 105 before it. 104 stops the job; after that 104, 105,
// 106 and 103 all answer 5.
INSTANTIATE_TEST_SUITE_P(
    Table, JobOperations,
    ::testing::Values(OperationCase{{{105, 1}, {105, 6}}, kJobSuspended},
                      OperationCase{{{105, 1}, {106, 1}, {106, 7}}, kJobRunning},
                      OperationCase{{{106, 7}}, kJobRunning},
                      OperationCase{{{104, 1}, {104, 5}, {105, 5}, {106, 5}, {103, 5}}, kJobStopped},
                      OperationCase{{{105, 1}, {104, 1}}, kJobStopped}));

TEST_F(JobModel, HostJobsFollowTheirHost) {
  // Request 108 answers 0 in word 0, 1 in word 1 and the new id in word 2. The job's type, 300,
  // and target, 5, come from payload words 3 and 4, as the last report shows.
  _FIB start = Request({108, 120, 0, 300, 5, 0, 1000});
  ASSERT_EQ(FibPayloadWord(start, 0), 0u);
  ASSERT_EQ(FibPayloadWord(start, 1), 1u);
  const u32 id = FibPayloadWord(start, 2);
  AdvanceClock(model, 10000);  // host jobs move only when the host says so
  EXPECT_EQ(jobs->Find(id)->done, 0u);
  // Request 109 sets done to 400 and answers 1. Reply word 2 is 0 here and 1 once 104 has been
  // sent.
  _FIB update = Request({109, id, 400, 0, 0});
  EXPECT_EQ(FibPayloadWord(update, 1), 1u);
  EXPECT_EQ(FibPayloadWord(update, 2), 0u);
  EXPECT_EQ(FibPayloadWord(Request({104, id}), 1), 1u);  // asks the host to stop
  update = Request({109, id, 500, 0, 0});
  EXPECT_EQ(FibPayloadWord(update, 2), 1u);
  // 110 answers 1 the first time and 5 afterwards. A 109 after it also gets 5, and an unknown id
  // gets 4.
  EXPECT_EQ(FibPayloadWord(Request({110, id, 3}), 1), 1u);
  EXPECT_EQ(FibPayloadWord(Request({110, id, 3}), 1), 5u);
  EXPECT_EQ(FibPayloadWord(Request({109, id, 600, 0, 0}), 1), 5u);
  EXPECT_EQ(FibPayloadWord(Request({110, 4242, 1}), 1), 4u);
  // Four reports: the start, 400, 500 and a final one with kJobStopped; the refused 600 update
  // adds none.
  std::vector<AifJobProgressReport> r = services.ReportsOf(id);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].done, 400u);
  EXPECT_EQ(r.back().status, kJobStopped);
  EXPECT_EQ(r.back().desc.jobType, 300u);
  EXPECT_EQ(r.back().desc.target, 5u);
  // An adapter job is not finished by a host.
  const u32 own = jobs->Start(106, 2, 100, 1, false)->id;
  // 110 on a job the adapter started itself answers 2.
  EXPECT_EQ(FibPayloadWord(Request({110, own, 1}), 1), 2u);
}

TEST_F(JobModel, BroadcastReachesEveryReceiverAsAnApiEvent) {
  std::vector<u32> words = {107, 0x10000};
  // Word 1 is 0x10000, then 15 detail words, 60 bytes.
  for (u32 i = 0; i < 15; ++i) words.push_back(0x100 + i);  // 60 bytes of details
  words.push_back(0xEEEE);  // beyond the 60 bytes: not carried
  _FIB reply = Request(words);
  EXPECT_EQ(FibPayloadWord(reply, 0), 0u);
  ASSERT_EQ(services.events.size(), 1u);
  // Exactly one API report is raised. Its data has 0x10000 at byte 40 and the details from byte 44
  // on, so 0x10E, the fifteenth, sits at byte 100. Byte 104 stays 0 because the extra word is
  // dropped.
  EXPECT_EQ(services.Word(0, AIF_COMMAND_OFFSET), static_cast<u32>(AifCmdAPIReport));
  EXPECT_EQ(services.Word(0, 40), 0x10000u);
  EXPECT_EQ(services.Word(0, 44), 0x100u);
  EXPECT_EQ(services.Word(0, 44 + 56), 0x10Eu);
  EXPECT_EQ(services.Word(0, 44 + 60), 0u);
  // Size counts 40 + 4 + 320 bytes, not only the 60 detail bytes carried.
  EXPECT_EQ(services.events[0].Size, 40u + 4 + 320);
}

TEST_F(JobModel, StateSurvivesSaveAndLoad) {
  const u32 running = jobs->Start(106, 2, 100, 7, false)->id;
  const u32 ended = jobs->Start(106, 3, 100, 7, false)->id;
  jobs->Finish(ended, kJobCompleted);
  jobs->Suspend(running);
  // The JSON round trip gives a separate model. The suspended job keeps its status and rate 7, the
  // finished one is still remembered, and the next id comes out above ended's.
  EmulatorModel copy = LoadModel(SaveModel(model));
  JobsPart* again = JobsOf(copy.adapters.at(3));
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->Find(running), nullptr);
  EXPECT_EQ(again->Find(running)->status, kJobSuspended);
  EXPECT_EQ(again->Find(running)->ratePerSecond, 7u);
  EXPECT_TRUE(again->IsFinished(ended));
  const u32 next = again->Start(2, 1, 10, 1, false)->id;
  EXPECT_GT(next, ended);
}

TEST_F(JobModel, ConfiguredJobsReportOnceTheAdapterIsKnown) {
  json config = json::parse(R"({"adapters":[{"index":5,"disks":[{"count":3}],
      "containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}],
      "jobs":[{"id":7,"type":106,"target":2,"total":100,"rate":50}]}]})");
  EmulatorModel m = LoadModel(config);
  JobsPart* configured = JobsOf(m.adapters.at(5));
  ASSERT_NE(configured->Find(7), nullptr);
  AdvanceClock(m, 1000);  // nobody to tell yet: the report waits
  RecordingServices late;
  // Once connected, the held 50 arrives together with the second step's final 100: two reports,
  // and no start report for a configured job.
  m.adapters.at(5).events->Connect(5, &late);
  AdvanceClock(m, 1000);
  std::vector<AifJobProgressReport> r = late.ReportsOf(7);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].done, 50u);
  EXPECT_EQ(r[1].done, 100u);
  EXPECT_EQ(r[1].status, kJobCompleted);
}

}  // namespace
}  // namespace ctlemu
