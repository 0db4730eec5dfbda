// Handler support routines: the open-adapter check, device defaults, free
// space located against the adapter's pieces, the cluster partner, and the
// report after a task wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/fc_std_util.h"
#include "commands/recording_cli.h"

namespace {

// Any non-null handle: these routines only pass it on.
void* const kSomeHandle = reinterpret_cast<void*>(4096);

template <class T>
T ParseParam(const char* text) {
  T value;
  int pos = 0;
  EXPECT_TRUE(value.Parse(CFCString(text), pos)) << text;
  return value;
}

TEST(CheckAdapterOpen, NoAdapter) {
  RecordingCli cli;
  EXPECT_EQ(CheckAdapterOpen(&cli), 0);
  EXPECT_EQ(cli.out, "Command Error: <Adapter must be opened before this command is used.>\n");
}

TEST(CheckAdapterOpen, Banners) {
  struct Case {
    u32 maintenance, dirty;
    const char* out;
  } cases[] = {
      {0, 0, ""},
      {1, 0, "************* Adapter In Maintenance Mode *************\n"},
      {0, 7, "*** Full Verify File System Required For Dirty File Systems ***\n"},
      {2, 1,
       "************* Adapter In Maintenance Mode *************\n"
       "*** Full Verify File System Required For Dirty File Systems ***\n"},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    cli.GetCommonInfo()->handle = kSomeHandle;
    cli.GetCommonInfo()->generalInfo.miscStatusFlag = c.maintenance;
    cli.GetCommonInfo()->generalInfo.word35 = c.dirty;
    EXPECT_EQ(CheckAdapterOpen(&cli), 1);
    EXPECT_EQ(cli.out, c.out);
  }
}

TEST(FixUpScsiDevice, FirstFromDefaultLaterFromLast) {
  RecordingCli cli;
  // At start the default device is bus 0, ID 0, LUN 0.
  CParamScsiDevice first = ParseParam<CParamScsiDevice>("3");
  EXPECT_EQ(FixUpScsiDevice(&cli, first, 0), 1);
  EXPECT_STREQ(first.GetFormattedText(), "(BUS=0,ID=3,LUN=0)");

  CParamScsiDevice def = ParseParam<CParamScsiDevice>("(1,5,2)");
  SetScsiDeviceDefault(&cli, def);
  CParamScsiDevice second = ParseParam<CParamScsiDevice>("4");
  FixUpScsiDevice(&cli, second, 0);
  EXPECT_STREQ(second.GetFormattedText(), "(BUS=1,ID=4,LUN=2)");

  CParamScsiDevice given = ParseParam<CParamScsiDevice>("(2,6,1)");
  FixUpScsiDevice(&cli, given, 0);
  CParamScsiDevice continued = ParseParam<CParamScsiDevice>("7");
  FixUpScsiDevice(&cli, continued, 1);
  EXPECT_STREQ(continued.GetFormattedText(), "(BUS=2,ID=7,LUN=1)") << "bus and LUN of the previous device";
  EXPECT_EQ(cli.out, "");
}

// ---------------------------------------------------------------------------
// Free space against a made-up adapter: pieces sorted by device and offset,
// walked as the partition information does (the element at or after the one
// passed back, the following one when it is the one just returned).

struct Piece {
  u8 bus, target;
  u64 offset, size;
  u32 state;  // 0 free
};

constexpr u64 K = 1024, M = K * K, G = M * K;
constexpr u32 kUsed = 1;

std::vector<Piece> pieces = {
    {0, 1, 0, 64 * K, kUsed},
    {0, 1, 64 * K, G + 12345, 0},
    {0, 2, 0, 60 * K, 0},
    {0, 2, 1 * M, 100 * M, 0},
    {0, 3, 0, G, kUsed},
};

bool Before(const Piece& p, const FSA_PARTITION& q) {
  if (p.bus != q.device.scsi.bus) return p.bus < q.device.scsi.bus;
  if (p.target != q.device.scsi.target) return p.target < q.device.scsi.target;
  return p.offset < q.offset;
}

FSA_STATUS FakeWalk(void*, int next, const FSA_PARTITION* partition, FSA_PARTITION_INFO* info) {
  size_t i = 0;
  while (i < pieces.size() && Before(pieces[i], *partition)) ++i;
  if (i < pieces.size() && next && pieces[i].offset == partition->offset && pieces[i].size == partition->size &&
      pieces[i].bus == partition->device.scsi.bus && pieces[i].target == partition->device.scsi.target)
    ++i;
  if (i >= pieces.size()) return 13;
  *info = FSA_PARTITION_INFO{};
  info->partition.device.scsi.bus = pieces[i].bus;
  info->partition.device.scsi.target = pieces[i].target;
  info->partition.offset = pieces[i].offset;
  info->partition.size = pieces[i].size;
  info->state = pieces[i].state;
  return 1;
}

// A walk the controller answers with a status; with `afterPieces`, only
// after its first answer (the used gigabyte of disk 3).
FSA_STATUS g_walkStatus = 1;
bool g_afterPieces = false;
FSA_STATUS RefusedWalk(void* handle, int next, const FSA_PARTITION* partition, FSA_PARTITION_INFO* info) {
  if (g_afterPieces && partition->size == 0) return FakeWalk(handle, next, partition, info);
  return g_walkStatus;
}

struct FreeSpaceCase {
  const char* text;
  int continuation;
  int result;
  u64 offset, size;  // of a located piece
  const char* out;
};

void RunFreeSpaceCases(const std::vector<FreeSpaceCase>& cases) {
  RecordingCli cli;
  cli.GetCommonInfo()->handle = kSomeHandle;
  for (const FreeSpaceCase& c : cases) {
    cli.Clear();
    CParamFreeSpace space = ParseParam<CParamFreeSpace>(c.text);
    EXPECT_EQ(FixUpFreeSpaceWith(&cli, space, c.continuation, FakeWalk), c.result) << c.text;
    EXPECT_EQ(cli.Out(), c.out) << c.text;
    if (c.result != 1) continue;
    unsigned long long offset = 0, size = 0;
    EXPECT_TRUE(space.GetOffset(&offset));
    EXPECT_TRUE(space.GetSize(&size));
    EXPECT_EQ(offset, c.offset) << c.text;
    EXPECT_EQ(size, c.size) << c.text;
  }
}

TEST(FixUpFreeSpace, WholePieceRoundedToTheGrain) {
  RunFreeSpaceCases({{"1", 0, 1, 64 * K, G, ""}});
  EXPECT_EQ(numFpUsed, 1u);
}

TEST(FixUpFreeSpace, LaterItemsStartBehindEarlierReservations) {
  RunFreeSpaceCases({
      {"((0,1,0),512M)", 0, 1, 64 * K, 512 * M, ""},
      {"((0,1,0),256M)", 1, 1, 64 * K + 512 * M, 256 * M, ""},
      // The rest of the piece, cut to the grain.
      {"(1)", 1, 1, 64 * K + 768 * M, 256 * M, ""},
      {"(1)", 1, 0, 0, 0, "Command Error: <There is less than 64K bytes left on device (BUS=0,ID=1,LUN=0)>\n"},
  });
  // A new command starts with an empty table: the piece is whole again.
  RunFreeSpaceCases({{"((0,1,0),512M)", 0, 1, 64 * K, 512 * M, ""}});
}

TEST(FixUpFreeSpace, Refusals) {
  RunFreeSpaceCases({
      {"((0,1,0),2G)", 0, 0, 0, 0,
       "Command Error: <2,147,483,648 bytes cannot be found on device (BUS=0,ID=1,LUN=0)>\n"},
      // The first free piece decides, even when a later one is larger.
      {"2", 0, 0, 0, 0, "Command Error: <There is less than 64K bytes left on device (BUS=0,ID=2,LUN=0)>\n"},
      {"3", 0, 0, 0, 0, "Command Error: <Free space (BUS=0,ID=3,LUN=0) cannot be located on adapter>\n"},
      {"9", 0, 0, 0, 0, "Command Error: <Free space (BUS=0,ID=9,LUN=0) cannot be located on adapter>\n"},
  });
}

TEST(FixUpFreeSpace, SizeSkipsSmallerPieces) {
  RunFreeSpaceCases({{"((0,2,0),10M)", 0, 1, 1 * M, 10 * M, ""}});
}

TEST(FixUpFreeSpace, OffsetAndSizeMustMatchAPiece) {
  RecordingCli cli;
  cli.GetCommonInfo()->handle = kSomeHandle;
  CParamFreeSpace used = ParseParam<CParamFreeSpace>("((0,3,0),1G)");
  used.SetOffset(0);
  EXPECT_EQ(FixUpFreeSpaceWith(&cli, used, 0, FakeWalk), 0);
  EXPECT_EQ(cli.Out(), "Command Error: <Specified free space is actually used.>\n");

  cli.Clear();
  CParamFreeSpace exact = ParseParam<CParamFreeSpace>("((0,2,0),100M)");
  exact.SetOffset(1 * M);
  EXPECT_EQ(FixUpFreeSpaceWith(&cli, exact, 0, FakeWalk), 1);
  EXPECT_EQ(cli.Out(), "");

  cli.Clear();
  CParamFreeSpace misplaced = ParseParam<CParamFreeSpace>("((0,2,0),100M)");
  misplaced.SetOffset(2 * M);
  EXPECT_EQ(FixUpFreeSpaceWith(&cli, misplaced, 0, FakeWalk), 0);
  EXPECT_EQ(cli.Out(), "Command Error: <104,857,600 bytes cannot be found on device (BUS=0,ID=2,LUN=0)>\n");
}

TEST(FixUpFreeSpace, ReservationTableNeverOverflows) {
  RecordingCli cli;
  cli.GetCommonInfo()->handle = kSomeHandle;
  for (u32 i = 0; i < FC_FREE_SPACE_RESERVATIONS; ++i) {
    CParamFreeSpace space = ParseParam<CParamFreeSpace>("((0,1,0),1M)");
    ASSERT_EQ(FixUpFreeSpaceWith(&cli, space, i != 0, FakeWalk), 1) << i;
  }
  CParamFreeSpace extra = ParseParam<CParamFreeSpace>("((0,1,0),1M)");
  EXPECT_EQ(FixUpFreeSpaceWith(&cli, extra, 1, FakeWalk), 0);
  EXPECT_EQ(cli.Out(), "Command Error: <Too many elements were specified to create a container.>\n");
  EXPECT_EQ(numFpUsed, FC_FREE_SPACE_RESERVATIONS);
}

TEST(FixUpFreeSpace, NeedsAnOpenAdapter) {
  RecordingCli cli;
  CParamFreeSpace space = ParseParam<CParamFreeSpace>("1");
  EXPECT_EQ(FixUpFreeSpaceWith(&cli, space, 0, FakeWalk), 0);
  EXPECT_EQ(cli.Out(), "Command Error: <Adapter must be opened before this command is used.>\n");
}

// Only a walk that ended finds nothing; a walk the controller refused
// reports why, whether it refused the first piece or a later one.
TEST(FixUpFreeSpace, RefusedWalkReportsItsStatus) {
  struct Case {
    FSA_STATUS status;
    bool afterPieces;
    const char* out;
  } cases[] = {
      {13, false, "Command Error: <1,048,576 bytes cannot be found on device (BUS=0,ID=3,LUN=0)>\n"},
      {13, true, "Command Error: <1,048,576 bytes cannot be found on device (BUS=0,ID=3,LUN=0)>\n"},
      {129, false,
       "Command Error: <The controller is paused. It must be resumed before the request can be executed.>\n"},
      {129, true,
       "Command Error: <The controller is paused. It must be resumed before the request can be executed.>\n"},
      {2, false, "Command Error: <The requested controller is not responding.>\n"},
      {66, false, "Command Error: <The routine called with the specified parameters is not implemented yet.>\n"},
  };
  RecordingCli cli;
  cli.GetCommonInfo()->handle = kSomeHandle;
  for (const Case& c : cases) {
    cli.Clear();
    g_walkStatus = c.status;
    g_afterPieces = c.afterPieces;
    CParamFreeSpace space = ParseParam<CParamFreeSpace>("((0,3,0),1M)");
    EXPECT_EQ(FixUpFreeSpaceWith(&cli, space, 0, RefusedWalk), 0) << c.status;
    EXPECT_EQ(cli.Out(), c.out) << c.status;
  }
  g_walkStatus = 1;
  g_afterPieces = false;
}

// ---------------------------------------------------------------------------
// The cluster partner.

TEST(CheckAdapterPartner, ChoosingAPartner) {
  struct Case {
    u32 clustered;
    int given;
    long long partner;
    const char* out;
  } cases[] = {
      {2, 0, 0, "\nClustered adapter, please specify adapter partner number\n"},
      {2, 1, 2, "\nClustered adapter specified is out of range, clustered adapter number must 0 thru 1 inclusive\n"},
      {1, 1, -1, "\nClustered adapter specified is out of range, clustered adapter number must 0 thru 0 inclusive\n"},
      {1, 1, 1, "\nClustered adapter specified is out of range, clustered adapter number must 0 thru 0 inclusive\n"},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    cli.SetClusteredCount(c.clustered);
    CParamInt partner;
    if (c.given) partner = c.partner;
    EXPECT_EQ(CheckAdapterPartner(&cli, &partner), nullptr);
    EXPECT_EQ(cli.out, c.out);
  }
}

// ---------------------------------------------------------------------------
// After a task wait.

struct FakeTasks {
  FSA_STATUS waitStatus = 1, listStatus = 1, detailsStatus = 1;
  std::vector<FSA_TASK_INFO> tasks;
  int waits = 0, lists = 0;
  // The registration for one task, and what the wait does to that task.
  u32 watchedId = 0;
  FSA_TASK_CALLBACK callback = nullptr;
  void* data = nullptr;
  int registrations = 0, removals = 0;
  int endDuringWait = 0;   // the task sends its final report and is forgotten
  int reportAfterWait = 0; // the task is forgotten; its final report comes later, from another thread
  u32 finalState = FSA_TASK_STATE_DONE;
  // What a registration answers (the fake keeps it either way), and a removal.
  FSA_STATUS registerStatus = 1, removeStatus = 1;
  FSA_STATUS listAfterWait = 0;  // what the list answers once the wait ended (0: as before)
};
FakeTasks fake;

// The event thread of a fake adapter: delivers a final report late, as a
// report still on its way does, to a watch that is still registered.
struct LateReport {
  std::mutex lock;
  std::condition_variable removed;
  std::thread thread;
};
LateReport late;

FSA_STATUS FakeWait(void*, u32, const tag_FSA_CONTAINER*, const FSA_STORAGE_DEVICE*) {
  ++fake.waits;
  if (fake.listAfterWait != 0) fake.listStatus = fake.listAfterWait;
  if (fake.endDuringWait && fake.callback) {
    for (size_t i = 0; i < fake.tasks.size(); ++i) {
      if (fake.tasks[i].task.taskId != fake.watchedId) continue;
      FSA_TASK_INFO final = fake.tasks[i];
      final.state = fake.finalState;
      fake.callback(99, &final, fake.data);
      fake.tasks.erase(fake.tasks.begin() + static_cast<long>(i));
      break;
    }
  }
  if (fake.reportAfterWait && fake.callback) {
    for (size_t i = 0; i < fake.tasks.size(); ++i) {
      if (fake.tasks[i].task.taskId != fake.watchedId) continue;
      FSA_TASK_INFO final = fake.tasks[i];
      final.state = fake.finalState;
      fake.tasks.erase(fake.tasks.begin() + static_cast<long>(i));
      late.thread = std::thread([final] {
        std::unique_lock<std::mutex> hold(late.lock);
        // A wait that drops its watch at once never hears the report.
        if (late.removed.wait_for(hold, std::chrono::milliseconds(200), [] { return fake.removals > 0; })) return;
        FSA_TASK_INFO report = final;
        fake.callback(99, &report, fake.data);
      });
      break;
    }
  }
  return fake.waitStatus;
}
FSA_STATUS FakeList(void*, const FSA_STORAGE_DEVICE*, const tag_FSA_CONTAINER*, FSA_TASK_DESCRIPTOR* list, u32* count,
                    u32 bytes) {
  ++fake.lists;
  if (fake.listStatus != 1) return fake.listStatus;
  *count = static_cast<u32>(fake.tasks.size());
  for (u32 i = 0; i < *count && i < bytes / sizeof(FSA_TASK_DESCRIPTOR); ++i) list[i] = fake.tasks[i].task;
  return 1;
}
FSA_STATUS FakeDetails(void*, u32 id, FSA_TASK_INFO* info) {
  if (fake.detailsStatus != 1) return fake.detailsStatus;
  for (const FSA_TASK_INFO& t : fake.tasks)
    if (t.task.taskId == id) {
      *info = t;
      return 1;
    }
  return 111;  // already finished
}
FSA_STATUS FakeProgress(void*, u32 id, u32, FSA_TASK_CALLBACK callback, void* data) {
  if (!callback) {
    std::lock_guard<std::mutex> hold(late.lock);
    ++fake.removals;
    if (fake.removeStatus != 1) return fake.removeStatus;
    fake.callback = nullptr;
    late.removed.notify_all();
    return 1;
  }
  ++fake.registrations;
  fake.watchedId = id;
  fake.callback = callback;
  fake.data = data;
  return fake.registerStatus;
}
const FC_TASK_CALLS kFakeCalls{FakeWait, FakeList, FakeDetails, FakeProgress};

FSA_TASK_INFO TaskOf(u32 id, u32 function, u32 state) {
  FSA_TASK_INFO t{};
  t.task.taskId = id;
  t.task.function = function;
  t.state = state;
  return t;
}

TEST(CliWaitForTask, FailureLineOnlyForATaskThatDidNotEndWell) {
  struct Case {
    u32 function;
    u32 state;
    const char* out;
  } cases[] = {
      {0, FSA_TASK_STATE_DONE, ""},
      {1, FSA_TASK_STATE_DONE, ""},
      {9, FSA_TASK_STATE_DONE, ""},
      {0, FSA_TASK_STATE_FAILED, "\nThe disk clear operation failed to complete successfully\n"},
      {1, FSA_TASK_STATE_FAILED, "\nThe disk verify task failed to completed successfully\n"},
      {9, FSA_TASK_STATE_FAILED, "\nThe raid5 scrub operation failed to complete successfully\n"},
      {14, FSA_TASK_STATE_FAILED, "\nThe reconfigure operation failed to complete successfully\n"},
      {15, FSA_TASK_STATE_FAILED, "\nThe format task failed to complete successfully\n"},
      {16, FSA_TASK_STATE_FAILED, "\nThe format task failed to complete successfully\n"},
      {7, FSA_TASK_STATE_FAILED, "\nThe task failed to complete successfully\n"},
      {7, FSA_TASK_STATE_STOPPED, "\nThe task failed to complete successfully\n"},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    fake = FakeTasks();
    fake.tasks = {TaskOf(4, 12, FSA_TASK_STATE_FAILED), TaskOf(5, c.function, c.state)};
    tag_FSA_CONTAINER container{1, 0, 0};
    EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, static_cast<FSA_TASK_FUNCTION>(c.function), 0, &container, nullptr),
              1u);
    EXPECT_EQ(cli.out, c.out) << c.function << "/" << c.state;
    EXPECT_EQ(fake.waits, 1);
  }
}

TEST(CliWaitForTask, TaskForgottenOnceEndedIsJudgedByItsFinalReport) {
  struct Case {
    u32 finalState;
    const char* out;
  } cases[] = {
      {FSA_TASK_STATE_DONE, ""},
      {FSA_TASK_STATE_FAILED, "\nThe raid5 scrub operation failed to complete successfully\n"},
      {FSA_TASK_STATE_STOPPED, "\nThe raid5 scrub operation failed to complete successfully\n"},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    fake = FakeTasks();
    fake.tasks = {TaskOf(4, 1, FSA_TASK_STATE_RUNNING), TaskOf(8, 9, FSA_TASK_STATE_RUNNING)};
    fake.endDuringWait = 1;
    fake.finalState = c.finalState;
    tag_FSA_CONTAINER container{2, 0, 0};
    EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_RAID5_SCRUB, 0, &container, nullptr), 1u);
    EXPECT_EQ(cli.out, c.out) << c.finalState;
    EXPECT_EQ(fake.watchedId, 8u) << "the scrub, not the first task listed";
    EXPECT_EQ(fake.registrations, 1);
    EXPECT_EQ(fake.removals, 1) << "the watch ends with the wait";
  }

  // A task named by id whose details are gone once it ended.
  RecordingCli cli;
  fake = FakeTasks();
  fake.tasks = {TaskOf(6, 14, FSA_TASK_STATE_RUNNING)};
  fake.endDuringWait = 1;
  fake.finalState = FSA_TASK_STATE_FAILED;
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_UNKNOWN, 6, nullptr, nullptr), 1u);
  EXPECT_EQ(cli.out, "\nThe task failed to complete successfully\n");
}

TEST(CliWaitForTask, FinalReportThatArrivesAfterTheTaskIsForgottenIsWaitedFor) {
  // The controller has forgotten the failed task by the time the wait asks
  // for it again, while its final report is still on the way: the failure
  // must still be reported, not taken for a task that ended well.
  RecordingCli cli;
  fake = FakeTasks();
  fake.tasks = {TaskOf(8, 1, FSA_TASK_STATE_RUNNING)};
  fake.reportAfterWait = 1;
  fake.finalState = FSA_TASK_STATE_FAILED;
  FSA_STORAGE_DEVICE disk{};
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, &disk), 1u);
  late.thread.join();
  EXPECT_EQ(cli.out, "\nThe disk verify task failed to completed successfully\n");
  EXPECT_EQ(fake.removals, 1) << "the watch ends with the wait";
}

// The watch a wait registers is taken away whatever ends the wait, also
// when the registration answered a failure but was kept; a watch whose
// removal fails stays for the reports that can still reach it.
TEST(CliWaitForTask, TheWatchIsTakenAwayWhateverEndsTheWait) {
  const FSA_STATUS kLost = 481;  // a transport failure
  struct Case {
    FSA_STATUS registerStatus, waitStatus, listAfterWait, result;
  } cases[] = {
      {kLost, kLost, 1, kLost},      // neither the first reports nor the wait could be read
      {kLost, 1, 1, 1},              // the task ended well all the same
      {1, kLost, kLost, kLost},      // the controller lost during the wait
      {kLost, kLost, kLost, kLost},
  };
  for (const Case& c : cases) {
    RecordingCli cli;
    fake = FakeTasks();
    fake.tasks = {TaskOf(8, 1, c.waitStatus == 1 ? FSA_TASK_STATE_DONE : FSA_TASK_STATE_RUNNING)};
    fake.registerStatus = c.registerStatus;
    fake.waitStatus = c.waitStatus;
    fake.listAfterWait = c.listAfterWait;
    FSA_STORAGE_DEVICE disk{};
    EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, &disk), c.result)
        << c.registerStatus << "/" << c.waitStatus << "/" << c.listAfterWait;
    EXPECT_EQ(fake.registrations, 1);
    EXPECT_EQ(fake.removals, 1);
    EXPECT_EQ(fake.callback, nullptr) << "no report reaches a wait that ended";
  }

  // The removal fails: a report that comes later still finds its watch.
  RecordingCli cli;
  fake = FakeTasks();
  fake.tasks = {TaskOf(8, 1, FSA_TASK_STATE_RUNNING)};
  fake.waitStatus = kLost;
  fake.removeStatus = 129;
  FSA_STORAGE_DEVICE disk{};
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, &disk), kLost);
  ASSERT_NE(fake.callback, nullptr);
  FSA_TASK_INFO report = TaskOf(8, 1, FSA_TASK_STATE_DONE);
  fake.callback(99, &report, fake.data);
}

TEST(CliWaitForTask, StatusesAndAbsentTasks) {
  RecordingCli cli;
  // Kind 20 without a task id: the wait's own status.
  fake = FakeTasks();
  fake.waitStatus = 100;
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_UNKNOWN, 0, nullptr, nullptr), 100u);
  EXPECT_EQ(fake.lists, 0);

  // No task of that kind to be seen: nothing to report.
  fake = FakeTasks();
  fake.tasks = {TaskOf(3, 1, FSA_TASK_STATE_FAILED)};
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_RAID5_SCRUB, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(fake.registrations, 0);

  // Kind 20 with a task id reads that task.
  fake = FakeTasks();
  fake.tasks = {TaskOf(3, 1, FSA_TASK_STATE_FAILED)};
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_UNKNOWN, 3, nullptr, nullptr), 1u);
  EXPECT_EQ(cli.out, "\nThe task failed to complete successfully\n");

  cli.out.clear();
  fake = FakeTasks();
  fake.listStatus = 129;
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, nullptr), 129u);
  fake = FakeTasks();
  fake.tasks = {TaskOf(3, 1, FSA_TASK_STATE_DONE)};
  fake.detailsStatus = 9;
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, nullptr), 9u);
  // A wait that failed leaves the task running: its status, and no verdict on the task.
  fake = FakeTasks();
  fake.tasks = {TaskOf(3, 1, FSA_TASK_STATE_RUNNING)};
  fake.waitStatus = 129;
  EXPECT_EQ(CliWaitForTaskWith(&cli, kFakeCalls, FSA_TASK_SCSI_VERIFY, 0, nullptr, nullptr), 129u);
  EXPECT_EQ(cli.out, "") << "statuses are the caller's to report";
}

}  // namespace
