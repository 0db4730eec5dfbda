// The mail commands: the mail server and, per controller event, the message
// sent when it happens. The events are named by switches, which
// GetMailFlags turns into one record per event.
#include <cstring>
#include <vector>

#include "api/fa_platform_stubs.h"
#include "api/fsa_status.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_mail.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Event classes.
constexpr u32 kConfigChange = 0x4;
// Each class is one distinct bit. Events sharing a class, such as the battery, enclosure,
// container and smart ones, are told apart only by the subEvent number in kEvents, so a class
// alone never names a single event for those four.
constexpr u32 kAdapterFailure = 0x10;
constexpr u32 kContainerChange = 0x20;
constexpr u32 kDriveLetterChange = 0x40;
constexpr u32 kFileSystemChange = 0x80;
constexpr u32 kContainerEvent = 0x100;
constexpr u32 kPaused = 0x400;
constexpr u32 kResumed = 0x800;
constexpr u32 kFailoverChange = 0x1000;
constexpr u32 kEnclosureEvent = 0x2000;
constexpr u32 kBatteryEvent = 0x4000;
constexpr u32 kSmartEvent = 0x100000;

// One row per mail event. The eventClass and subEvent pair is what every library call receives,
// name is copied into the record's name field, and singleSwitch is the command-line switch that
// selects just this row.
struct MailEvent {
  u32 eventClass;
  u32 subEvent;
  const char* name;
  const char* singleSwitch;
};

// Every event, in the order "/all" lists them.
const MailEvent kEvents[] = {
    {kConfigChange, 0, "ConfigChange", "/config_change"},
    {kAdapterFailure, 0, "AdapterFailure", "/adapter_failure"},
    {kContainerChange, 0, "ContainerChange", "/container_change"},
    {kDriveLetterChange, 0, "DriveLetterChange", "/drive_letter"},
    {kFileSystemChange, 0, "FileSystemChange", "/file_system"},
    {kPaused, 0, "Paused", "/pause"},
    {kResumed, 0, "Resumed", "/resumed"},
    {kFailoverChange, 0, "FailoverChange", "/failover_change"},
    {kBatteryEvent, 1, "Battery Dead", "/battery_dead"},
    {kBatteryEvent, 2, "Battery Low, Improving", "/battery_low_improving"},
    {kBatteryEvent, 3, "Battery Low, Degrading", "/battery_low_degrading"},
    {kBatteryEvent, 4, "Battery good", "/battery_good"},
    {kBatteryEvent, 5, "Battery Reconditioning", "/battery_recondition_start"},
    {kBatteryEvent, 8, "battery good finished recondition", "/battery_good_finished_recondition"},
    {kBatteryEvent, 7, "battery low finished recondition", "/battery_low_finished_recondition"},
    {kBatteryEvent, 6, "battery dead finished recondition", "/battery_dead_finished_recondition"},
    {kEnclosureEvent, 1, "Enclosure Fan Failure", "/enclosure_fan"},
    {kEnclosureEvent, 2, "Enclosure Power Supply Failure", "/enclosure_power"},
    {kEnclosureEvent, 3, "Enclosure Abnormal Temperature", "/enclosure_temp_abnormal"},
    {kEnclosureEvent, 4, "Enclosure Temperature above threshold", "/enclosure_temp_over"},
    {kEnclosureEvent, 18, "Enclosure fan status change", "/enclosure_fan_change"},
    {kEnclosureEvent, 19, "Enclosure power supply change", "/enclosure_power_change"},
    {kContainerEvent, 1, "NoMirror", "/not_mirror"},
    {kContainerEvent, 2, "MirrorNoSpace", "/mirror_no_space"},
    {kContainerEvent, 3, "NoUnMirror", "/no_unmirror"},
    {kContainerEvent, 4, "FailoverStarted", "/mirror_failover"},
    {kContainerEvent, 7, "MirrorNoCreate", "/mirror_no_create"},
    {kContainerEvent, 8, "MirrorNoFailover", "/mirror_no_failover"},
    {kContainerEvent, 9, "MirrorDriveFailure", "/mirror_drive_failure"},
    {kContainerEvent, 10, "R5RebuildStart", "/r5_rebuild_start"},
    {kContainerEvent, 11, "R5RebuildRestart", "/r5_rebuild_restart"},
    {kContainerEvent, 12, "R5DriveFailure", "/r5_drive_failure"},
    {kContainerEvent, 13, "R5NoRebuild", "/r5_no_rebuild"},
    {kContainerEvent, 14, "R5NoScrub", "/r5_no_scrub"},
    {kContainerEvent, 15, "R5NoFailover", "/r5_no_failover"},
    {kContainerEvent, 16, "R5NoSpace", "/r5_no_space"},
    {kContainerEvent, 19, "R5RebuildDone", "/r5_rebuild_done"},
    {kContainerEvent, 17, "SSAlmostFull", "/ss_almost_full"},
    {kContainerEvent, 18, "SSFull", "/ss_full"},
    {kSmartEvent, 0, "Smart fpt exceeded", "/smart_fpt_exceeded"},
    {kSmartEvent, 1, "smart fpt exceeded test", "/smart_fpt_test"},
    {kSmartEvent, 2, "Smart Warning", "/smart_warning"},
    {kSmartEvent, 3, "Temperature warning", "/smart_warning_temp"},
    {kSmartEvent, 4, "Degraded Warning", "/smart_warning_degraded"},
};
// Pins the table at 44 rows. The group arrays below address rows by position from 1, up to row 44,
// so adding, removing or reordering rows shifts which event every group number means. For example,
// row 23 is NoMirror only while the table keeps its present order.
static_assert(std::size(kEvents) == 44);

// The events of the group switches, by their row number (from 1) above.
const int kContainerGroup[] = {23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
// The adapter failure, the four enclosure failure and temperature rows (17–20), the mirror rows
// 23–29, the raid-5 failure rows 32–36, and the two snapshot rows 38–39. The rebuild start,
// restart and done rows (30, 31, 37) are left out. Rows shared with /container are added a second
// time when both switches are given.
const int kFatalGroup[] = {2, 17, 18, 19, 20, 23, 24, 25, 26, 27, 28, 29, 32, 33, 34, 35, 36, 38, 39};
const int kBatteryGroup[] = {9, 10, 11, 12, 13, 14, 15, 16};
const int kSmartGroup[] = {40, 41, 42, 43, 44};

// The single switches in the order their records follow the groups' ones.
const char* const kSingleOrder[] = {
    "/config_change", "/adapter_failure", "/battery_dead", "/battery_low_improving", "/battery_low_degrading",
    "/battery_good", "/battery_recondition_start", "/battery_good_finished_recondition",
    "/battery_low_finished_recondition", "/battery_dead_finished_recondition", "/container_change", "/drive_letter",
    "/file_system", "/pause", "/resumed", "/failover_change", "/enclosure_fan", "/enclosure_power",
    "/enclosure_temp_abnormal", "/enclosure_temp_over", "/enclosure_fan_change", "/enclosure_power_change",
    "/not_mirror", "/mirror_no_space", "/no_unmirror", "/mirror_failover", "/mirror_no_create",
    "/mirror_no_failover", "/mirror_drive_failure", "/r5_rebuild_start", "/r5_rebuild_restart",
    "/r5_drive_failure", "/r5_no_rebuild", "/r5_no_scrub", "/r5_no_failover", "/r5_no_space", "/r5_rebuild_done",
    "/smart_fpt_exceeded", "/smart_fpt_test", "/smart_warning", "/smart_warning_temp", "/smart_warning_degraded",
    "/ss_almost_full", "/ss_full"};
// Same count as kEvents, but in its own order; the snapshot switches come last here, after the
// smart ones. This order, not the table's, fixes where single-switch records land.
static_assert(std::size(kSingleOrder) == 44);

// Appends records while there is room; counts them all.
class Records {
 public:
  // The caller owns out, which must hold room entries. Records only writes into it and never frees
  // it.
  Records(MAIL_MESSAGE_MASK* out, int room) : out_(out), room_(room) {}
  void Add(const MailEvent& e, const char* name) {
    // Past the room, nothing is written but count_ still grows, so Count reports how many records
    // were asked for. For example, with room 60 and 70 requested, entries 0–59 are filled and
    // Count returns 70, which EventRecords then rejects.
    if (count_ < room_) {
      MAIL_MESSAGE_MASK& r = out_[count_];
      std::memset(&r, 0, sizeof(r));
      r.eventClass = e.eventClass;
      r.subEvent = e.subEvent;
      // The memset above zeroes the whole record and strncpy copies at most one byte less than the
      // field, so the name always ends in a terminator even when it is cut.
      std::strncpy(r.name, name, sizeof(r.name) - 1);
    }
    ++count_;
  }
  void AddRows(const int* rows, size_t n) {
    // Rows count from 1, so a 0 in a group array would read before the start of kEvents.
    for (size_t i = 0; i < n; ++i) Add(kEvents[rows[i] - 1], kEvents[rows[i] - 1].name);
  }
  int Count() const { return count_; }

 private:
  MAIL_MESSAGE_MASK* out_;
  int room_;
  int count_ = 0;
};

const MailEvent& EventOfSwitch(const char* name) {
  for (const MailEvent& e : kEvents)
    if (std::strcmp(e.singleSwitch, name) == 0) return e;
  // Every name in kSingleOrder appears in kEvents, so GetMailFlags always finds a row and never
  // gets this fallback to the first row.
  return kEvents[0];
}

// The computer and domain switches: null when not given.
struct Where {
  const char* computer;
  const char* domain;
};
Where WhereOf(CParamValueArray& params) { return {SwitchString(params, "/computer"), SwitchString(params, "/domain")}; }

// The string's storage lives in keep, so the returned pointer is valid only while the caller's
// CParamString lives and is not reassigned. A missing argument yields an empty text rather than
// null.
const char* StringAt(CParamValueArray& params, int index, CParamString& keep) {
  keep = Positional<CParamString>(params, index);
  return keep.Specified() ? keep.GetString() : "";
}

// The records of a command's event switches; 0 after reporting when they
// are more than the room holds.
int EventRecords(CVrenCmdCLI* cli, CParamValueArray& params, MAIL_MESSAGE_MASK* records, int forceAll, int* count) {
  *count = GetMailFlags(params, records, forceAll);
  // A count above the room means GetMailFlags dropped the records past it, so the command is
  // refused instead of acting on only part of what was named.
  if (*count > MAIL_RECORD_ROOM) {
    cli->DisplayCommandError("Too many mail events were named at once; name at most 60.");
    return 0;
  }
  return 1;
}

// Prints a long text in pieces that each fit one formatted output.
void PrintLong(CVrenCmdCLI* cli, const char* text) {
  constexpr size_t kPiece = 512;
  const size_t length = std::strlen(text);
  // Each piece is printed with a precision of 512, so at most 512 characters per call. A body of
  // 1100 characters prints as pieces starting at offsets 0, 512 and 1024, of 512, 512 and 76
  // characters; an empty body prints nothing.
  for (size_t at = 0; at < length; at += kPiece) cli->DisplayOutputF("%.512s", text + at);
}

}  // namespace

int GetMailFlags(CParamValueArray& params, MAIL_MESSAGE_MASK* records, int forceAll) {
  Records out(records, MAIL_RECORD_ROOM);
  auto on = [&params](const char* name) { return SwitchBool(params, name, 0) != 0; };
  // /all or forceAll returns every row in table order with the table's names, and every group and
  // single switch is then ignored.
  if (forceAll || on("/all")) {
    for (const MailEvent& e : kEvents) out.Add(e, e.name);
    return out.Count();
  }
  // The groups are added first, in the fixed order container, fatal, battery, smart, then the
  // single switches. The same event can be added more than once, and each copy is counted.
  if (on("/container")) out.AddRows(kContainerGroup, std::size(kContainerGroup));
  if (on("/fatal")) out.AddRows(kFatalGroup, std::size(kFatalGroup));
  if (on("/battery")) out.AddRows(kBatteryGroup, std::size(kBatteryGroup));
  if (on("/smart")) out.AddRows(kSmartGroup, std::size(kSmartGroup));
  for (const char* name : kSingleOrder) {
    if (!on(name)) continue;
    const MailEvent& e = EventOfSwitch(name);
    // The single switch names this event by its own spelling.
    out.Add(e, e.eventClass == kDriveLetterChange ? "DriverLetterChange" : e.name);
  }
  // The count can exceed MAIL_RECORD_ROOM, which is how callers detect that records were dropped.
  return out.Count();
}

int DoMailSetServer(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  CParamString server;
  return FsaCheckStatus(FsaMailSetMailServerA(w.computer, w.domain, StringAt(params, 0, server)), cli);
}

int DoMailSetMessage(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  CParamString recipientText, subjectText;
  const char* recipient = StringAt(params, 0, recipientText);
  const char* subject = StringAt(params, 1, subjectText);
  // Sized to the room GetMailFlags writes into, so no record can land past the end.
  std::vector<MAIL_MESSAGE_MASK> records(MAIL_RECORD_ROOM);
  int count = 0;
  if (!EventRecords(cli, params, records.data(), 0, &count)) return 0;
  if (count == 0) {
    cli->DisplayOutputF("\n");
    cli->DisplayOutputF("No mail messages were set because no messages were specified.\n");
    return 1;
  }
  constexpr u32 kBodyRoom = 2048;
  std::vector<char> body(kBodyRoom, 0);
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int i = 0; i < count && status == FSA_STS_SUCCESS; ++i) {
    const MAIL_MESSAGE_MASK& r = records[static_cast<size_t>(i)];
    status = FsaMailGetDefaultMessageA(w.computer, w.domain, r.eventClass, r.subEvent, kBodyRoom, body.data());
    if (status != FSA_STS_SUCCESS) break;
    // The last byte is forced to a terminator before the text is passed on, in case the call
    // filled all 2048 bytes.
    body[kBodyRoom - 1] = '\0';
    status = FsaMailSetEventMessageA(w.computer, w.domain, r.eventClass, r.subEvent, recipient, subject, body.data());
  }
  return FsaCheckStatus(status, cli);
}

int DoMailClearMessage(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  std::vector<MAIL_MESSAGE_MASK> records(MAIL_RECORD_ROOM);
  int count = 0;
  if (!EventRecords(cli, params, records.data(), 0, &count)) return 0;
  if (count == 0) {
    cli->DisplayOutputF("\n");
    cli->DisplayOutputF("No mail messages were cleared because none were specified.\n");
    return 1;
  }
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (int i = 0; i < count && status == FSA_STS_SUCCESS; ++i) {
    const MAIL_MESSAGE_MASK& r = records[static_cast<size_t>(i)];
    status = FsaMailClearEventA(w.computer, w.domain, r.eventClass, r.subEvent);
  }
  return FsaCheckStatus(status, cli);
}

int DoMailShowMessage(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  constexpr u32 kNameRoom = 257;
  constexpr u32 kBodyRoom = 2049;
  std::vector<char> recipient(kNameRoom), subject(kNameRoom), body(kBodyRoom);
  std::vector<MAIL_MESSAGE_MASK> records(MAIL_RECORD_ROOM);
  int count = 0;
  if (!EventRecords(cli, params, records.data(), 0, &count)) return 0;
  // Passing forceAll makes GetMailFlags ignore the switches and list all 44 events.
  if (count == 0) count = GetMailFlags(params, records.data(), 1);
  FSA_STATUS status = FSA_STS_SUCCESS;
  bool shown = false;
  for (int i = 0; i < count; ++i) {
    const MAIL_MESSAGE_MASK& r = records[static_cast<size_t>(i)];
    // Clearing the buffers before each call keeps an earlier event's text from showing if a call
    // leaves them untouched.
    recipient[0] = subject[0] = body[0] = '\0';
    status = FsaMailGetEventInfoA(w.computer, w.domain, r.eventClass, r.subEvent, kNameRoom, kNameRoom, kBodyRoom,
                                  recipient.data(), subject.data(), body.data());
    // A failing event is skipped without output, and the loop goes on to the next one.
    if (status != FSA_STS_SUCCESS) continue;
    recipient[kNameRoom - 1] = subject[kNameRoom - 1] = body[kBodyRoom - 1] = '\0';
    cli->DisplayOutputF("Message  : %s\n", r.name);
    cli->DisplayOutputF("To       : %s\n", recipient.data());
    cli->DisplayOutputF("Subject  : %s\n", subject.data());
    cli->DisplayOutputF("Body     : ");
    PrintLong(cli, body.data());
    cli->DisplayOutputF("\n\n");
    shown = true;
  }
  // Only the last event's status survives the loop. If at least one event was shown and the last
  // simply had no configuration, that is not reported as an error; any other last failure still
  // is. For example, if three of 44 events are configured and the 44th is not, the three are shown
  // and the command succeeds.
  if (shown && status == FSA_STS_NO_EVENT_CONFIGURATION) status = FSA_STS_SUCCESS;
  return FsaCheckStatus(status, cli);
}

int DoMailShowServer(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  constexpr u32 kServerRoom = 257;
  std::vector<char> server(kServerRoom, 0);
  const FSA_STATUS status = FsaMailGetServerNameA(w.computer, w.domain, kServerRoom, server.data());
  if (status == FSA_STS_SUCCESS) {
    // Terminated at the last byte before printing, so a name that fills all 257 bytes is cut to
    // 256 characters.
    server[kServerRoom - 1] = '\0';
    cli->DisplayOutputF("Mail Server : %s\n", server.data());
  }
  return FsaCheckStatus(status, cli);
}

int DoMailTest(CVrenCmdCLI* cli, CParamValueArray& params) {
  const Where w = WhereOf(params);
  CParamString recipient;
  return FsaCheckStatus(FsaMailSendTestMessageA(w.computer, w.domain, StringAt(params, 0, recipient),
                                                "A test message.", "This is a test mail message.  -Kestrel Deck."),
                        cli);
}
