// Reporting what a changing command did before it failed (fc_change_report.h).
#include "commands/fc_change_report.h"

#include <cstdio>

#include "cli/vrencli.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"
#include "console/fcux_misc.h"
#include "messages/intl_msg.h"

namespace {

// How a change is said. `done` changes were made and stay made; the others
// were to be made and were not. The format takes, in this order, what the
// change's `args` names: a, b, the drive ("disk (0,02,0)"), the text.
enum Args { kA, kAB, kBA, kDrive, kDriveA, kText };

// One row of the table: the change kind, whether it was made, which fields feed the format and in
// what order, and the format itself.
struct ChangeSentence {
  FSA_CHANGE_KIND kind;
  bool done;
  Args args;
  const char* format;
};

// Looked up by kind. A kind missing from the table prints no line.
const ChangeSentence kSentences[] = {
    {FSA_CHG_CONTAINER_DELETED, true, kA, "container %u deleted"},
    {FSA_CHG_CONTAINER_MADE, true, kA, "container %u made"},
    {FSA_CHG_CONTAINER_MOVED, true, kAB, "container %u moved to %u"},
    {FSA_CHG_CONTAINER_UNMIRRORED, true, kA, "mirror %u unmirrored"},
    {FSA_CHG_CONTAINER_ADDED, true, kAB, "container %u added to container %u"},
    {FSA_CHG_CONTAINER_OFFLINE, true, kA, "container %u taken offline"},
    {FSA_CHG_CONTAINER_STAYS_OFFLINE, false, kA, "container %u brought online"},
    {FSA_CHG_CONTAINER_LOCKED, false, kA, "container %u unlocked"},
    {FSA_CHG_CONTAINER_CLEARED, true, kA, "file system of container %u cleared"},
    {FSA_CHG_CONTAINER_READONLY, true, kA, "container %u made %s"},
    {FSA_CHG_MEMBER_DEAD, true, kBA, "member %u of container %u marked dead"},
    {FSA_CHG_PARTITION_REMOVED, true, kDriveA, "dead partition on %s removed from container %u"},
    {FSA_CHG_DRIVE_ADDED, true, kDrive, "%s added to the disk set"},
    {FSA_CHG_DRIVE_REMOVED, true, kDrive, "%s removed from the disk set"},
    {FSA_CHG_DRIVE_PREPARED, true, kDrive, "%s prepared"},
    {FSA_CHG_DRIVE_NOT_PREPARED, false, kDrive, "%s prepared"},
    {FSA_CHG_DRIVE_NOT_ADDED, false, kDrive, "%s added to the disk set"},
    {FSA_CHG_DRIVE_NOT_REMOVED, false, kDrive, "%s removed from the disk set"},
    {FSA_CHG_SPARE_ASSIGNED, true, kDriveA, "%s assigned as a hot spare"},
    {FSA_CHG_OWNERSHIP_TAKEN, true, kA, "ownership of the disk set taken"},
    {FSA_CHG_SET_ATTACHED, true, kA, "disk set attached"},
    {FSA_CHG_SET_DETACHED, true, kA, "disk set detached"},
    {FSA_CHG_TASK_STOPPED, true, kA, "task %u stopped"},
    {FSA_CHG_IO_DELAY_SET, true, kAB, "I/O delay of container %u set to %u"},
    {FSA_CHG_IMAGE_WRITTEN, true, kText, "%s image written"},
    {FSA_CHG_IMAGE_NOT_WRITTEN, false, kText, "%s image written"},
    {FSA_CHG_DISK_NOT_CHANGED, false, kDriveA, "%s %s"},
    {FSA_CHG_CLEAR_STARTED, true, kA, "clear of container %u started"},
    {FSA_CHG_MIRROR_SPLIT, true, kAB, "mirror %u split; the half split off is container %u"},
    {FSA_CHG_SPARE_REMOVED, true, kDriveA, "%s removed as a hot spare"},
    {FSA_CHG_SNAPSHOT_REMOVED, true, kA, "snapshot %u removed"},
    {FSA_CHG_CONTAINER_NOT_MOVED, false, kAB, "container %u moved to %u"},
    {FSA_CHG_SNAPSHOT_NOT_MADE, false, kA, "snapshot %u made again"},
    {FSA_CHG_CONTAINER_NOT_MOVED_BACK, false, kA, "container %u moved back"},
    {FSA_CHG_SET_DELETED, true, kA, "disk set deleted"},
    {FSA_CHG_OWNERSHIP_RELEASED, true, kA, "ownership of the disk set released"},
};

// Kinds whose b is the status that refused the change (0: none told).
bool CarriesRefusal(FSA_CHANGE_KIND kind) {
  // Only these two kinds put a refusal status in b; for other kinds b is a number or a flag.
  return kind == FSA_CHG_SNAPSHOT_NOT_MADE || kind == FSA_CHG_CONTAINER_NOT_MOVED_BACK;
}

void DriveText(const FSA_STORAGE_DEVICE& d, char* out, size_t room) {
  // Bus and lun are one digit wide at least, the target two, zero-padded: bus 0, target 2, lun 0
  // gives "disk (0,02,0)".
  std::snprintf(out, room, "disk (%1d,%02d,%1d)", d.scsi.bus, d.scsi.target, d.scsi.lun);
}

void ChangeLine(CVrenCmdCLI* cli, const FSA_CHANGE& c) {
  const ChangeSentence* s = nullptr;
  // The whole table is scanned, so if a kind appeared twice the later row would be the one used.
  for (const ChangeSentence& row : kSentences)
    if (row.kind == c.kind) s = &row;
  if (s == nullptr) return;
  char drive[32], text[FSA_CHANGE_TEXT_ROOM + 1], what[160];
  DriveText(c.drive, drive, sizeof drive);
  // Copies the change's text through a buffer one byte longer than its room, so the kText format
  // gets a terminated string.
  std::snprintf(text, sizeof text, "%s", c.text);
  // Made changes say "Done", changes that were due and not made say "Not done".
  const char* prefix = s->done ? "Done" : "Not done";
  switch (s->args) {
    case kA:
      // The read-only change fills its %s from b: nonzero reads "read-only", 0 "read-write".
      if (c.kind == FSA_CHG_CONTAINER_READONLY) {
        std::snprintf(what, sizeof what, s->format, c.a, c.b != 0 ? "read-only" : "read-write");
      } else {
        std::snprintf(what, sizeof what, s->format, c.a);
      }
      break;
    case kAB:
      std::snprintf(what, sizeof what, s->format, c.a, c.b);
      break;
    // The format names the member first, but the member is in b and the container in a.
    case kBA:
      std::snprintf(what, sizeof what, s->format, c.b, c.a);
      break;
    case kDrive:
      std::snprintf(what, sizeof what, s->format, drive);
      break;
    case kDriveA:
      // The disk-not-changed row's second %s comes from a: nonzero says "zeroed", 0 "initialized".
      if (c.kind == FSA_CHG_DISK_NOT_CHANGED) {
        std::snprintf(what, sizeof what, s->format, drive, c.a != 0 ? "zeroed" : "initialized");
      } else if (c.kind == FSA_CHG_SPARE_ASSIGNED && c.a != FSA_NO_CONTAINER) {
        std::snprintf(what, sizeof what, "%s assigned as a hot spare of container %u", drive, c.a);
      } else if (c.kind == FSA_CHG_SPARE_REMOVED && c.a != FSA_NO_CONTAINER) {
        std::snprintf(what, sizeof what, "%s removed as a hot spare of container %u", drive, c.a);
      } else {
        std::snprintf(what, sizeof what, s->format, drive, c.a);
      }
      break;
    case kText:
      std::snprintf(what, sizeof what, s->format, text);
      break;
  }
  // A change that was refused says by what, in the status's own words.
  if (CarriesRefusal(c.kind) && c.b != 0 && c.b != FSA_STS_SUCCESS) {
    // The refusal text is fetched in English, and the previous language is restored before
    // printing.
    void* language = SwitchToEnglish();
    char why[1024] = "";
    FsaGetErrorTextA(c.b, why);
    // Forces termination in case the text filled the buffer.
    why[sizeof why - 1] = '\0';
    SwitchToOldLanguage(language);
    cli->DisplayOutputF("%s: %s: %s\n", prefix, what, why);
    return;
  }
  cli->DisplayOutputF("%s: %s.\n", prefix, what);
}

}  // namespace

void ReportChanges(CVrenCmdCLI* cli, const FSA_CHANGE_REPORT& report) {
  // The printed entries never exceed the record's room, whatever count says. Changes beyond what
  // the record kept are summed in one "Done" line.
  const u32 count = report.count < FSA_CHANGE_ROOM ? report.count : FSA_CHANGE_ROOM;
  for (u32 i = 0; i < count; ++i) ChangeLine(cli, report.changes[i]);
  if (report.dropped != 0) cli->DisplayOutputF("Done: %u further changes.\n", report.dropped);
}

// On failure the change lines are printed first, then the status is reported with the refused
// object as its subject. With no refused object, the status is reported as FsaCheckStatus does.
int FsaCheckStatusWithChanges(FSA_STATUS status, CVrenCmdCLI* cli, const FSA_CHANGE_REPORT& report) {
  if (status == FSA_STS_SUCCESS) return 1;
  ReportChanges(cli, report);
  char subject[64];
  switch (report.refusedKind) {
    case FSA_REFUSED_CONTAINER:
      std::snprintf(subject, sizeof subject, "Container %u", report.refusedNumber);
      break;
    case FSA_REFUSED_DRIVE: {
      const FSA_SCSI_DEVICE& d = report.refusedDrive.scsi;
      std::snprintf(subject, sizeof subject, "Disk (%1d,%02d,%1d)", d.bus, d.target, d.lun);
      break;
    }
    case FSA_REFUSED_TASK:
      std::snprintf(subject, sizeof subject, "Task %u", report.refusedNumber);
      break;
    case FSA_REFUSED_IMAGE:
      // The image's name is cut to 31 characters, so "The ", the name and " image" fit the 64-byte
      // subject.
      std::snprintf(subject, sizeof subject, "The %.31s image", report.refusedText);
      break;
    default:
      return FsaCheckStatus(status, cli);
  }
  return FsaCheckStatusOf(status, cli, subject);
}

// The report is read only on failure and must be the record of the call that produced the status,
// so nothing may talk to the adapter in between.
int FsaCheckChangeStatus(FSA_STATUS status, CVrenCmdCLI* cli) {
  if (status == FSA_STS_SUCCESS) return 1;
  FSA_CHANGE_REPORT report;
  FsaGetChangeReport(Handle(cli), &report);
  return FsaCheckStatusWithChanges(status, cli, report);
}
