// The event side without an adapter: dispatch of one FIB by its AIF command
// (with counts from a hostile Size), the FIFO of received FIBs with its
// merging rules, and the parsing of notifications into events.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/fa_async.h"
#include "api/fa_internal.h"

namespace {

// Builds a zeroed FIB with Command 700, the AIF command at AIF_COMMAND_OFFSET and the words from
// AIF_DATA_OFFSET on. Size counts every word given, but the copy stops at FSA_FIB_SIZE, so an
// overlong list is cut off in the body while Size still claims all of it.
_FIB Aif(u32 command, const std::vector<u32>& words) {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.Command = 700;
  fib.Size = static_cast<u16>(AIF_DATA_OFFSET + 4 * words.size());
  std::memcpy(reinterpret_cast<u8*>(&fib) + AIF_COMMAND_OFFSET, &command, 4);
  for (size_t i = 0; i < words.size() && AIF_DATA_OFFSET + 4 * i + 4 <= FSA_FIB_SIZE; ++i)
    std::memcpy(reinterpret_cast<u8*>(&fib) + AIF_DATA_OFFSET + 4 * i, &words[i], 4);
  return fib;
}

// One job progress report: nine words, 36 bytes. Word 0 is the job id, word 4 the status (102 or
// 101 below) and word 6 the amount done, as the queue test reads back through desc.jobId and done.
std::vector<u32> ReportWords(u32 job, u32 status, u32 done) {
  return {job, 106, 1, 0, status, 100, done, 0, 0};
}

std::vector<u32> Concat(std::vector<std::vector<u32>> parts) {
  std::vector<u32> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each callback appends the report's task id, so the vector shows both the order and the number of
// reports dispatched.
std::vector<u32> g_heardJobs;
void HeardJob(FSA_STATUS, const FSA_TASK_INFO* info, void*) { g_heardJobs.push_back(info->task.taskId); }

TEST(AifDispatch, ProgressReportsInOrderAndCountsClampedToTheFib) {
  FSAAPI_CONTEXT ctx;
  // Registered on the context's task callbacks; HeardJob hears every report the dispatcher hands
  // on.
  ProgressCallbackInfo all{0, HeardJob, 0, 0, nullptr};
  ctx.taskCallbacks.AddCallback(&all);
  g_heardJobs.clear();
  // Three reports in one FIB (Size = data offset + 108) come out as three callbacks in FIB order.
  _FIB three = Aif(2, Concat({ReportWords(1, 102, 1), ReportWords(2, 102, 2), ReportWords(3, 102, 3)}));
  AIF_ParseAndProcessFib(&ctx, nullptr, &three);
  EXPECT_EQ(g_heardJobs, (std::vector<u32>{1, 2, 3}));

  g_heardJobs.clear();
  // A FIB with no words, and then one whose Size of 12 is below the data offset, both dispatch
  // nothing.
  _FIB none = Aif(2, {});
  AIF_ParseAndProcessFib(&ctx, nullptr, &none);
  none.Size = 12;  // below the data offset: nothing
  AIF_ParseAndProcessFib(&ctx, nullptr, &none);
  EXPECT_TRUE(g_heardJobs.empty());

  // A Size far beyond the FIB reads no more than the 13 reports it can hold.
  _FIB huge = Aif(2, {});
  // Thirteen 36-byte reports fill 468 bytes after the data offset. With Size 0xFFFF, the count is
  // clamped to the reports the FIB can hold, so exactly 13 are heard and the last is job 100 + 12
  // = 112.
  for (u32 i = 0; i < 13; ++i) {
    std::vector<u32> w = ReportWords(100 + i, 102, i);
    std::memcpy(reinterpret_cast<u8*>(&huge) + AIF_DATA_OFFSET + 36 * i, w.data(), 36);
  }
  huge.Size = 0xFFFF;
  AIF_ParseAndProcessFib(&ctx, nullptr, &huge);
  ASSERT_EQ(g_heardJobs.size(), 13u);
  EXPECT_EQ(g_heardJobs.back(), 112u);

  // Driver events and unknown commands reach nobody.
  g_heardJobs.clear();
  // AIF commands 4 and 9 carry the same report words but reach no progress callback.
  _FIB driver = Aif(4, ReportWords(5, 102, 1));
  AIF_ParseAndProcessFib(&ctx, nullptr, &driver);
  _FIB unknown = Aif(9, ReportWords(5, 102, 1));
  AIF_ParseAndProcessFib(&ctx, nullptr, &unknown);
  EXPECT_TRUE(g_heardJobs.empty());
}

// Drains the cache through GetFirstAsyncFib, optionally keeping copies, and returns how many FIBs
// were queued; the cache is empty afterwards.
u32 QueuedCount(FSA_ASYNC_FIB_CACHE& cache, std::vector<_FIB>* out) {
  _FIB fib;
  u32 n = 0;
  while (cache.GetFirstAsyncFib(&fib)) {
    if (out) out->push_back(fib);
    ++n;
  }
  return n;
}

TEST(AsyncFibCache, ProgressSplitsPerReportAndMergesTheSameJobAndStatus) {
  FSA_ASYNC_FIB_CACHE cache;
  // The three-report FIB is split into one queued FIB per report. Job 7 with the same status 102
  // merges into its queued entry, so its done goes from 10 to 55, while status 101 is queued
  // apart: 3 + 1 = 4 FIBs, each sized data offset + 36.
  _FIB three = Aif(2, Concat({ReportWords(7, 102, 10), ReportWords(8, 102, 20), ReportWords(9, 102, 30)}));
  cache.PushOnList(&three);
  _FIB again = Aif(2, ReportWords(7, 102, 55));  // same job, same status: merged
  cache.PushOnList(&again);
  _FIB suspended = Aif(2, ReportWords(7, 101, 56));  // other status: queued
  cache.PushOnList(&suspended);
  std::vector<_FIB> got;
  ASSERT_EQ(QueuedCount(cache, &got), 4u);
  for (const _FIB& f : got) EXPECT_EQ(f.Size, AIF_DATA_OFFSET + 36);
  AifJobProgressReport first;
  std::memcpy(&first, reinterpret_cast<const u8*>(&got[0]) + AIF_DATA_OFFSET, sizeof(first));
  EXPECT_EQ(first.desc.jobId, 7u);
  EXPECT_EQ(first.done, 55u);
  AifJobProgressReport second;
  std::memcpy(&second, reinterpret_cast<const u8*>(&got[1]) + AIF_DATA_OFFSET, sizeof(second));
  EXPECT_EQ(second.desc.jobId, 8u);
  // Draining the last entry leaves both list ends null.
  EXPECT_EQ(cache.head, nullptr);
  EXPECT_EQ(cache.tail, nullptr);
}

TEST(AsyncFibCache, RepeatedNotificationsMergeOnlyForTheirCodes) {
  FSA_ASYNC_FIB_CACHE cache;
  // Code 3 pushed twice is queued once, and code 2 twice is queued twice. Codes {4,1} and {4,2}
  // both stay, while a second {4,1} merges with the queued one even with {4,2} between them,
  // giving 2.
  _FIB code3 = Aif(1, {3, 0, 0});
  cache.PushOnList(&code3);
  cache.PushOnList(&code3);
  EXPECT_EQ(QueuedCount(cache, nullptr), 1u);
  _FIB code2 = Aif(1, {2, 0, 0});
  cache.PushOnList(&code2);
  cache.PushOnList(&code2);
  EXPECT_EQ(QueuedCount(cache, nullptr), 2u);
  _FIB a = Aif(1, {4, 1}), b = Aif(1, {4, 2});  // other container: both
  cache.PushOnList(&a);
  cache.PushOnList(&b);
  cache.PushOnList(&a);
  EXPECT_EQ(QueuedCount(cache, nullptr), 2u);
  // Left queued at destruction: freed by the cache (ASan checks).
  cache.PushOnList(&a);
}

// usable is the parse's expected return; details lists the (word index, value) pairs checked in
// the event details.
struct NotifyCase {
  const char* name;
  std::vector<u32> words;
  u32 usable;
  u32 event;
  std::vector<std::pair<u32, u32>> details;  // word index, value
};

class NotifyParse : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(NotifyParse, EventAndDetails) {
  const NotifyCase& c = GetParam();
  FSAAPI_CONTEXT ctx;
  // The serial and the highest container number feed the expected details: w3 of battery and
  // enclosure events holds 0x5151, and alerts above container 31 are refused.
  ctx.generalInfo.serialNumber = 0x5151;
  ctx.generalInfo.highestContainerNumber = 31;
  // Words beyond a case's own stay zero in the 82-word notification.
  u32 notify[82] = {};
  for (size_t i = 0; i < c.words.size(); ++i) notify[i] = c.words[i];
  // Preset so that a parse which leaves the event unset shows up; for an unusable case nothing
  // past the return value is checked.
  u32 event = 0xDEAD;
  FSA_EVENT_DETAILS d;
  EXPECT_EQ(ParseAifEventNotifyFib(&ctx, nullptr, notify, &event, &d), c.usable);
  if (!c.usable) return;
  EXPECT_EQ(event, c.event);
  for (auto [index, value] : c.details) EXPECT_EQ(d.w[index], value) << "w" << index;
}

// For example, {7, 3, 7} gives event 0x100 for container 3 with code 4 in w3 and the serial in w2,
// while code 5 gives 2 and code 9 is unusable. An alert for container 31 is kept, but 40 is beyond
// the highest. Codes 2, 17 and above 21 parse as usable with event 0.
INSTANTIATE_TEST_SUITE_P(
    Table, NotifyParse,
    ::testing::Values(
        NotifyCase{"ContainerEvent7", {7, 3, 7}, 1, 0x100, {{0, 3}, {2, 0x5151}, {3, 4}}},
        NotifyCase{"ContainerEvent5", {7, 3, 5}, 1, 0x100, {{3, 2}}},
        NotifyCase{"ContainerEventUnknown", {7, 3, 9}, 0, 0, {}},
        NotifyCase{"ContainerDeleted", {12, 4}, 1, 0x100, {{0, 4}, {3, 19}}},
        NotifyCase{"AlertInRange", {11, 31}, 1, 0x1000, {{0, 31}}},
        NotifyCase{"AlertBeyondHighest", {11, 40}, 0, 0, {}},
        NotifyCase{"BatteryOneFromZero", {14, 0, 1, 0}, 1, 0x4000, {{0, 0}, {1, 2}, {2, 2}, {3, 0x5151}}},
        NotifyCase{"BatteryZeroFromThree", {14, 0, 0, 3}, 1, 0x4000, {{0, 1}, {1, 0}, {2, 6}}},
        NotifyCase{"BatteryUnknown", {14, 0, 9, 1}, 1, 0x4000, {{0, 2}, {1, 0}, {2, 0}}},
        NotifyCase{"EnclosureKept", {13, 6, 7, 12}, 1, 0x2000, {{0, 6}, {1, 7}, {2, 12}, {3, 0x5151}}},
        NotifyCase{"Enclosure26", {13, 6, 7, 26}, 1, 0x2000, {{2, 20}}},
        NotifyCase{"Enclosure20", {13, 6, 7, 20}, 1, 0x2000, {{0, 6}, {2, 0}, {3, 0}}},
        // Code 22 on the device of word 2 (bus 1, LUN 0, ID 3).
        NotifyCase{"EnclosureDevice", {13, 6, (1u << 7) | 3u, 22}, 1, 0x100000, {{0, 0}, {1, 0x00000301}, {3, 1}}},
        NotifyCase{"Range", {20, 13, 1, 5, 2, 6}, 1, 0x400000, {{0, 5}, {1, 1}, {2, 6}, {3, 2}, {8, 15}, {9, 0x5151}}},
        NotifyCase{"RangeOtherKind", {20, 40}, 1, 0x400000, {{8, 100}}},
        NotifyCase{"Paused", {9}, 1, 0x400, {}},
        NotifyCase{"PeerUp", {19, 1}, 1, 0x2000000, {{0, 2}}},
        NotifyCase{"PeerDown", {19, 2}, 1, 0x2000000, {{0, 1}}},
        NotifyCase{"ContainerDevice", {21, 2, 41, 5}, 1, 0x4000000, {{0, 2}, {3, 0}, {4, 0x00000500}, {6, 0}}},
        NotifyCase{"AdapterDefined", {1, 0xAA, 0xBB}, 1, 0x10, {{0, 0xAA}, {1, 0xBB}}},
        NotifyCase{"Nothing2", {2, 1}, 1, 0, {}},
        NotifyCase{"Nothing17", {17}, 1, 0, {}},
        NotifyCase{"NothingAbove21", {22}, 1, 0, {}}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

}  // namespace
