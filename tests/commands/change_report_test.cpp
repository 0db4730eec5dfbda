// The change record of a changing library call and its one printed form:
// the changes made and left, those not made, then the error after the
// object the refusal was found for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/fa_change_report.h"
#include "api/fa_context.h"
#include "cli/fc_types.h"
#include "cli/fc_table.h"
#include "commands/fc_change_report.h"
#include "commands/recording_cli.h"

namespace {

// Only the SCSI bus and target are set and the rest stays zero, so the printed forms below show
// such a drive as (bus,two-digit target,0); for example, Drive(0, 2) prints as (0,02,0).
FSA_STORAGE_DEVICE Drive(u8 bus, u8 target) {
  FSA_STORAGE_DEVICE d{};
  d.scsi.bus = bus;
  d.scsi.target = target;
  return d;
}

// The first scope's record outlives its close. The next outermost scope clears it, while a scope
// nested inside that one keeps appending. The record therefore ends with containers 1, task 9 and
// container 2 in that order, and the depth returns to 0 once every scope has closed.
TEST(ChangeRecord, TheOutermostCallStartsItAfreshAndNestedCallsAddToIt) {
  FSAAPI_CONTEXT ctx;
  {
    FSA_CHANGE_SCOPE first(&ctx);
    FA_NoteChange(&ctx, FSA_CHG_CONTAINER_DELETED, 4);
    // The refusal noted here is cleared too: the next outermost scope's record starts at
    // FSA_REFUSED_NONE.
    FA_NoteRefusedContainer(&ctx, 5);
  }
  // The record is still readable after the scope ends, so a caller can print it once the changing
  // call has returned.
  EXPECT_EQ(FA_ChangeReport(&ctx).count, 1u);
  {
    FSA_CHANGE_SCOPE outer(&ctx);
    EXPECT_EQ(FA_ChangeReport(&ctx).count, 0u);
    EXPECT_EQ(FA_ChangeReport(&ctx).refusedKind, FSA_REFUSED_NONE);
    FA_NoteChange(&ctx, FSA_CHG_CONTAINER_DELETED, 1);
    {
      FSA_CHANGE_SCOPE inner(&ctx);
      FA_NoteChange(&ctx, FSA_CHG_TASK_STOPPED, 9, 1);
    }
    FA_NoteChange(&ctx, FSA_CHG_CONTAINER_DELETED, 2);
  }
  const FSA_CHANGE_REPORT& r = FA_ChangeReport(&ctx);
  ASSERT_EQ(r.count, 3u);
  EXPECT_EQ(r.changes[1].kind, FSA_CHG_TASK_STOPPED);
  EXPECT_EQ(r.changes[2].a, 2u);
  EXPECT_EQ(ctx.changeDepth, 0u);
}

// A change is forgotten only when its kind and both numbers match. Filling then counts the
// overflow: one change is left, and FSA_CHANGE_ROOM + 2 more are noted. That makes FSA_CHANGE_ROOM
// + 3 in all, of which FSA_CHANGE_ROOM are kept and 3 are dropped.
TEST(ChangeRecord, AChangeUndoneIsForgottenAndAFullRecordCountsTheRest) {
  FSAAPI_CONTEXT ctx;
  FSA_CHANGE_SCOPE scope(&ctx);
  FA_NoteChange(&ctx, FSA_CHG_CONTAINER_MOVED, 3, 60);
  FA_NoteChange(&ctx, FSA_CHG_CONTAINER_MOVED, 4, 61);
  FA_ForgetChange(&ctx, FSA_CHG_CONTAINER_MOVED, 3, 60);
  FA_ForgetChange(&ctx, FSA_CHG_CONTAINER_MOVED, 7, 1);  // never noted: nothing goes
  ASSERT_EQ(FA_ChangeReport(&ctx).count, 1u);
  EXPECT_EQ(FA_ChangeReport(&ctx).changes[0].a, 4u);
  for (u32 i = 0; i < FSA_CHANGE_ROOM + 2; ++i) FA_NoteChange(&ctx, FSA_CHG_CONTAINER_DELETED, i);
  EXPECT_EQ(FA_ChangeReport(&ctx).count, FSA_CHANGE_ROOM);
  EXPECT_EQ(FA_ChangeReport(&ctx).dropped, 3u);
}

// Both the change's text and the refused image's text are cut to FSA_CHANGE_TEXT_ROOM - 1
// characters, which leaves room for the terminator.
TEST(ChangeRecord, AnOverlongImageNameIsCut) {
  FSAAPI_CONTEXT ctx;
  FSA_CHANGE_SCOPE scope(&ctx);
  const std::string longName(100, 'x');
  FA_NoteTextChange(&ctx, FSA_CHG_IMAGE_WRITTEN, longName.c_str());
  FA_NoteRefusedImage(&ctx, longName.c_str());
  EXPECT_EQ(std::strlen(FA_ChangeReport(&ctx).changes[0].text), FSA_CHANGE_TEXT_ROOM - 1);
  EXPECT_EQ(std::strlen(FA_ChangeReport(&ctx).refusedText), FSA_CHANGE_TEXT_ROOM - 1);
}

TEST(ChangeReportForm, SuccessPrintsNothing) {
  FSA_CHANGE_REPORT r{};
  r.count = 1;
  r.changes[0].kind = FSA_CHG_CONTAINER_DELETED;
  RecordingCli cli;
  // A status of 1 is success: the function returns 1 and prints nothing, even though a change is
  // recorded.
  EXPECT_EQ(FsaCheckStatusWithChanges(1, &cli, r), 1);
  EXPECT_EQ(cli.out, "");
}

TEST(ChangeReportForm, EveryChangeIsOneLineBeforeTheErrorThatNamesTheRefusedObject) {
  // The table also pins down how the second number and the first number choose a wording. A member
  // number is shown for a dead member, and a nonzero status on a refused snapshot or move back
  // appends that status's text. FSA_NO_CONTAINER drops the "of container" clause for spares, and 1
  // against 0 chooses "zeroed" against "initialized" for an unchanged disk.
  struct Case {
    FSA_CHANGE change;
    const char* line;
  } cases[] = {
      {{FSA_CHG_CONTAINER_DELETED, 0, 0, {}, ""}, "Done: container 0 deleted."},
      {{FSA_CHG_CONTAINER_MOVED, 2, 62, {}, ""}, "Done: container 2 moved to 62."},
      {{FSA_CHG_CONTAINER_ADDED, 2, 0, {}, ""}, "Done: container 2 added to container 0."},
      {{FSA_CHG_CONTAINER_STAYS_OFFLINE, 3, 0, {}, ""}, "Not done: container 3 brought online."},
      {{FSA_CHG_CONTAINER_LOCKED, 3, 0, {}, ""}, "Not done: container 3 unlocked."},
      {{FSA_CHG_CONTAINER_READONLY, 1, 1, {}, ""}, "Done: container 1 made read-only."},
      {{FSA_CHG_MEMBER_DEAD, 4, 1, {}, ""}, "Done: member 1 of container 4 marked dead."},
      {{FSA_CHG_DRIVE_REMOVED, 0, 0, Drive(0, 2), ""}, "Done: disk (0,02,0) removed from the disk set."},
      {{FSA_CHG_DRIVE_NOT_ADDED, 0, 0, Drive(1, 14), ""}, "Not done: disk (1,14,0) added to the disk set."},
      {{FSA_CHG_SPARE_ASSIGNED, FSA_NO_CONTAINER, 0, Drive(0, 7), ""}, "Done: disk (0,07,0) assigned as a hot spare."},
      {{FSA_CHG_SPARE_ASSIGNED, 3, 0, Drive(0, 7), ""},
       "Done: disk (0,07,0) assigned as a hot spare of container 3."},
      {{FSA_CHG_OWNERSHIP_TAKEN, 0, 0, {}, ""}, "Done: ownership of the disk set taken."},
      {{FSA_CHG_OWNERSHIP_RELEASED, 0, 0, {}, ""}, "Done: ownership of the disk set released."},
      {{FSA_CHG_SET_DELETED, 0, 0, {}, ""}, "Done: disk set deleted."},
      {{FSA_CHG_TASK_STOPPED, 12, 1, {}, ""}, "Done: task 12 stopped."},
      {{FSA_CHG_IMAGE_WRITTEN, 0, 0, {}, "BIOS"}, "Done: BIOS image written."},
      {{FSA_CHG_IMAGE_NOT_WRITTEN, 0, 0, {}, "firmware"}, "Not done: firmware image written."},
      {{FSA_CHG_DISK_NOT_CHANGED, 1, 0, Drive(0, 0), ""}, "Not done: disk (0,00,0) zeroed."},
      {{FSA_CHG_DISK_NOT_CHANGED, 0, 0, Drive(0, 0), ""}, "Not done: disk (0,00,0) initialized."},
      {{FSA_CHG_CLEAR_STARTED, 3, 0, {}, ""}, "Done: clear of container 3 started."},
      {{FSA_CHG_MIRROR_SPLIT, 1, 0, {}, ""}, "Done: mirror 1 split; the half split off is container 0."},
      {{FSA_CHG_SPARE_REMOVED, FSA_NO_CONTAINER, 0, Drive(1, 1), ""}, "Done: disk (1,01,0) removed as a hot spare."},
      {{FSA_CHG_SPARE_REMOVED, 0, 0, Drive(1, 1), ""},
       "Done: disk (1,01,0) removed as a hot spare of container 0."},
      {{FSA_CHG_SNAPSHOT_REMOVED, 6, 0, {}, ""}, "Done: snapshot 6 removed."},
      {{FSA_CHG_CONTAINER_NOT_MOVED, 60, 6, {}, ""}, "Not done: container 60 moved to 6."},
      {{FSA_CHG_SNAPSHOT_NOT_MADE, 6, 0, {}, ""}, "Not done: snapshot 6 made again."},
      // A change that was refused says why, in the words of its status.
      {{FSA_CHG_SNAPSHOT_NOT_MADE, 6, FSA_STS_CONTAINER_LOCKED, {}, ""},
       "Not done: snapshot 6 made again: The operation cannot be done because the specified container is locked."},
      {{FSA_CHG_CONTAINER_NOT_MOVED_BACK, 6, FSA_STS_CONTAINER_LOCKED, {}, ""},
       "Not done: container 6 moved back: The operation cannot be done because the specified container is locked."},
  };
  // Each case records exactly one change with container 3 refused. The failing status 42 makes the
  // function return 0, print the change as the first line, and then print the error naming the
  // refused container.
  for (const Case& c : cases) {
    FSA_CHANGE_REPORT r{};
    r.count = 1;
    r.changes[0] = c.change;
    r.refusedKind = FSA_REFUSED_CONTAINER;
    r.refusedNumber = 3;
    RecordingCli cli;
    EXPECT_EQ(FsaCheckStatusWithChanges(42, &cli, r), 0);
    const std::string out = cli.Out();
    EXPECT_EQ(out.substr(0, out.find('\n')), c.line);
    EXPECT_NE(out.find("\nCommand Error: <Container 3: "), std::string::npos) << out;
  }
}

// No change is recorded here, so the error is the first line. Every field is filled with the same
// values, so each kind shows which field it reads: the number for a task, the drive for a disk,
// the text for an image. FSA_REFUSED_NONE adds no object and starts straight with the status text.
TEST(ChangeReportForm, TheRefusedObjectOfEachKind) {
  struct Case {
    FSA_REFUSED_KIND kind;
    const char* start;
  } cases[] = {
      {FSA_REFUSED_NONE, "Command Error: <The "},
      {FSA_REFUSED_DRIVE, "Command Error: <Disk (1,05,0): "},
      {FSA_REFUSED_TASK, "Command Error: <Task 7: "},
      {FSA_REFUSED_IMAGE, "Command Error: <The firmware image: "},
  };
  for (const Case& c : cases) {
    FSA_CHANGE_REPORT r{};
    r.refusedKind = c.kind;
    r.refusedNumber = 7;
    r.refusedDrive = Drive(1, 5);
    std::strcpy(r.refusedText, "firmware");
    RecordingCli cli;
    EXPECT_EQ(FsaCheckStatusWithChanges(42, &cli, r), 0);
    // rfind with a position of 0 can only match at the start, so this checks that the output
    // begins with the expected prefix.
    EXPECT_EQ(cli.Out().rfind(c.start, 0), 0u) << cli.Out();
  }
}

// A command that fails before it reaches a changing call.
int FailsAtOnce(CVrenCmdCLI* cli, CParamValueArray&) { return FsaCheckChangeStatus(FSA_STS_BAD_PARAMETER, cli); }

// The record left below holds a deletion and a refused container 5, as a failed changing call
// would leave it. A command run through the table must print only its own failure, with no "Done:"
// line and no container prefix.
TEST(ChangeReportForm, EachCommandStartsWithAnEmptyRecord) {
  ApiEmulator emu("");
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  RecordingCli cli;
  // Commands find the adapter through the interpreter's common information, so the opened handle
  // is stored there.
  cli.GetCommonInfo()->handle = handle;
  // An earlier command's record, as a changing call that failed leaves it.
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  ASSERT_NE(ctx, nullptr);
  {
    FSA_CHANGE_SCOPE scope(ctx);
    FA_NoteChange(ctx, FSA_CHG_CONTAINER_DELETED, 4);
    FA_NoteRefusedContainer(ctx, 5);
  }
  // The table has one row, whose handler is FailsAtOnce; the row is run by its index, 0.
  static const SVrenCmdCommandEntry rows[] = {{"fails", "", 0, FailsAtOnce, 0, nullptr, nullptr, 0}};
  const CVrenCmdCommandTable table(rows, 1);
  CParamValueArray params;
  EXPECT_EQ(table.ExecuteCommand(&cli, 0, params), 0);
  EXPECT_EQ(cli.Out().find("Done:"), std::string::npos) << cli.Out();
  // The whole output is the bad-parameter error in its plain form, with no object, because nothing
  // refused was recorded for this command.
  EXPECT_EQ(cli.Out(), "Command Error: <One of the parameters specified is bad.>\n");
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

}  // namespace
