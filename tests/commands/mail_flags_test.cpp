// The event records the mail commands make from their switches: the order
// of the groups and single switches, duplicates kept, "/all" alone, and a
// command that names more events than the records hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/vrencli.h"
#include "commands/fc_mail.h"

namespace {

// Collects the text passed to DisplayOutput in out; asynchronous and status output are dropped.
class Capture : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { out += text; }
  void DisplayAsyncOutput(const char*) override {}
  void DisplayStatusOutput(const char*) override {}
  std::string out;
};

// Decode is a plain handler with no link back to the test, so it leaves the decoded names and
// their count here for the fixture to read.
std::vector<std::string> g_names;
int g_count = 0;

int Decode(CVrenCmdCLI*, CParamValueArray& params) {
  std::vector<MAIL_MESSAGE_MASK> records(MAIL_RECORD_ROOM);
  // The returned count can exceed the records given (62 against MAIL_RECORD_ROOM in the last
  // test), so the loop below stops at whichever is smaller.
  g_count = GetMailFlags(params, records.data(), 0);
  g_names.clear();
  // Each record reads as class/sub-event and name, e.g. "16384/1 Battery Dead".
  for (int i = 0; i < g_count && i < MAIL_RECORD_ROOM; ++i)
    g_names.push_back(std::to_string(records[i].eventClass) + "/" + std::to_string(records[i].subEvent) + " " +
                      records[i].name);
  return 1;
}

// Every switch is boolean, so "/battery_dead=false" parses and names nothing instead of being
// rejected.
const SVrenCmdSwitchEntry kSwitches[] = {
    {"/all", "boolean", 0, 0},          {"/container", "boolean", 0, 0},   {"/fatal", "boolean", 0, 0},
    {"/battery", "boolean", 0, 0},      {"/smart", "boolean", 0, 0},       {"/battery_dead", "boolean", 0, 0},
    {"/drive_letter", "boolean", 0, 0}, {"/pause", "boolean", 0, 0},       {"/ss_full", "boolean", 0, 0},
    {"/config_change", "boolean", 0, 0},   {"/adapter_failure", "boolean", 0, 0},
    {"/battery_good", "boolean", 0, 0},    {"/not_mirror", "boolean", 0, 0},  {"/mirror_no_space", "boolean", 0, 0},
    {"/r5_no_space", "boolean", 0, 0},     {"/smart_warning", "boolean", 0, 0},
    {"/battery_low_improving", "boolean", 0, 0}, {"/battery_low_degrading", "boolean", 0, 0},
};
const CVrenCmdSwitchTable kSwitchTable(kSwitches, std::size(kSwitches));
// One command, "decode", which runs Decode with the switches of kSwitchTable.
const SVrenCmdCommandEntry kRows[] = {{"decode", "", 0, Decode, 0, nullptr, &kSwitchTable, 0}};
const CVrenCmdCommandTable kRoot(kRows, 1);

class MailFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    cli.SetCurrentContext();
    cli.AddTablePointer(&kRoot);
  }
  void Decode(const char* line) {
    g_names.clear();
    // -1 marks a line that never reached the handler, so a parse failure cannot pass for a command
    // that named nothing (0).
    g_count = -1;
    cli.SendLine(CFCString(line));
  }
  Capture cli;
};

TEST_F(MailFlags, SingleSwitchesFollowTheGroupsAndDuplicatesStay) {
  Decode("decode /battery_dead /battery");
  // Nine records: the battery group's own and one more for the single switch, so Battery Dead
  // appears at both ends.
  ASSERT_EQ(g_count, 9);
  EXPECT_EQ(g_names.front(), "16384/1 Battery Dead") << "the battery group comes first";
  EXPECT_EQ(g_names.back(), "16384/1 Battery Dead") << "the single switch after the groups";
  Decode("decode /drive_letter /config_change");
  // Records come in a fixed order, not the typed one: config change is first although it was given
  // last.
  EXPECT_EQ(g_names, (std::vector<std::string>{"4/0 ConfigChange", "64/0 DriverLetterChange"}));
  Decode("decode /battery_dead=false");
  EXPECT_EQ(g_count, 0) << "a switch given as false names nothing";
}

TEST_F(MailFlags, AllNamesEveryEventOnceWhateverElseIsGiven) {
  Decode("decode /all /pause /smart");
  // With /all the other switches add nothing: 44 records, none repeated.
  ASSERT_EQ(g_count, 44);
  EXPECT_EQ(g_names[0], "4/0 ConfigChange");
  EXPECT_EQ(g_names[3], "64/0 DriveLetterChange");
  EXPECT_EQ(g_names[43], "1048576/4 Degraded Warning");
}

TEST_F(MailFlags, MoreEventsThanRecordsAreCountedNotStored) {
  // 17 + 19 + 8 + 5 group records and the three single ones.
  Decode("decode /container /fatal /battery /smart /battery_dead /ss_full /pause");
  EXPECT_EQ(g_count, 52);
  Decode(
      "decode /container /fatal /battery /smart /battery_dead /ss_full /pause /drive_letter /config_change "
      "/adapter_failure /battery_good /not_mirror /mirror_no_space /r5_no_space /smart_warning "
      "/battery_low_improving /battery_low_degrading");
  EXPECT_EQ(g_count, 62) << "every event named is counted";
  // Decode stores names only up to MAIL_RECORD_ROOM, however many the count says.
  EXPECT_EQ(g_names.size(), static_cast<size_t>(MAIL_RECORD_ROOM)) << "only the room is written";
}

}  // namespace
