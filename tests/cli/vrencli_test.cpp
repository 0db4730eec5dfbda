// The interpreter object: context mask, group stack and prompts, output
// layout, and SendLine with its matching, parameters and errors, on a small
// command tree made for these tests.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "cli/capture_cli.h"
#include "cli/vrencli.h"

namespace {

// What the last handler call saw.
struct Call {
  // Holds the stringized function name from HANDLER, so tests compare it with names such as
  // "DoClose".
  std::string handler;
  std::vector<std::string> positional;  // printed forms, "-" for unspecified
  std::vector<std::string> switches;    // "name=printed" for given switches
  // Used as the bound of Record's positional loop. Switches are not counted in it: "disk list 1
  // (0,2) (1:3:0)" gives 3, and "container create mmirror 1 2" gives 2.
  u32 parameterCount = 0;
};
// Global so that the free handler functions can append to it. SetUp clears it, and tests read the
// newest entry through calls.back().
std::vector<Call> calls;
// Every recorded handler returns this value, and SendLine passes it back as its own result. The
// exit case in ExactAndAbbreviatedCommands sets it to 0 to check that. SetUp resets it to 1.
int handlerResult = 1;

// Gives "?" when the entry or its value is absent and "-" when the value exists but was not given.
// Otherwise it gives the formatted text, for example "5" or "TRUE".
std::string Printed(CParamValue* v) {
  if (!v || !v->GetValue()) return "?";
  return v->GetValue()->Specified() ? v->GetValue()->GetFormattedText() : "-";
}

// Copies what a handler received into a Call. Positional entries are read by index in the order of
// the command's parameter string. Each named switch is then checked.
int Record(const char* name, CParamValueArray& params, const std::vector<const char*>& switchNames) {
  Call c;
  c.handler = name;
  c.parameterCount = params.GetParameterCount();
  for (u32 i = 0; i < params.GetParameterCount(); ++i) c.positional.push_back(Printed(params.P(static_cast<int>(i))));
  for (const char* s : switchNames) {
    // A switch name with no entry at all is recorded as "name missing", so a test sees it if
    // unspecified switches stop being filled in.
    if (!params.Exists(CFCString(s))) {
      c.switches.push_back(std::string(s) + " missing");
      continue;
    }
    // Only switches with a specified value are recorded. So a switches size of 1 means exactly one
    // named switch was given on the line.
    CParamValue* v = params.SW(CFCString(s));
    if (v->GetValue() && v->GetValue()->Specified()) c.switches.push_back(std::string(s) + "=" + Printed(v));
  }
  calls.push_back(c);
  return handlerResult;
}

// Defines a handler with the signature the command rows take. #Name makes the recorded name equal
// the function name. The variadic part lists the switch names Record should inspect, and it may be
// empty.
#define HANDLER(Name, ...)                                                                   \
  int Name(CVrenCmdCLI*, CParamValueArray& p) { return Record(#Name, p, {__VA_ARGS__}); }

HANDLER(DoClose)
HANDLER(DoExit)
HANDLER(DoOpen, "/readonly", "/domain", "/netware")
HANDLER(DoHistory)
HANDLER(DoToggle)
HANDLER(DoList)
HANDLER(DoLock)
HANDLER(DoLockAll)
HANDLER(DoMirror)
HANDLER(DoMmirror)
HANDLER(DoRaid5, "/cache", "/chunk_size", "/stripe_size", "/label")
HANDLER(DoDiskList)
HANDLER(DoDiskShow)
HANDLER(DoSetList)
HANDLER(DoBattery)
HANDLER(DoAll, "/integer", "/string")

extern const CVrenCmdCommandTable RootA, RootB, ContainerTable, CreateTable, DiskTable, DiskSetTable;

// /readonly has context word 0, which CompareContext always accepts in its cases. /domain (0x9)
// and /netware (0x1) are not offered on this host, as the Switches test checks.
const SVrenCmdSwitchEntry OpenSwitches[] = {
    {"/netware", "boolean", 0x1, 0},
    {"/readonly", "boolean", 0, 0},
    {"/domain", "string", 0x9, 0},
};
// The count passed here must equal the number of rows in the array above. The same holds for every
// table below.
const CVrenCmdSwitchTable OpenSwitchTable(OpenSwitches, 3);

// Parameter strings mark each type as required with "!", optional with "?" (given as "-" when left
// out), or repeated zero or more times with "~". toggle_more's 0x2 keeps it hidden. history_size's
// 0x4 is visible, which makes "h" ambiguous with help.
const SVrenCmdCommandEntry RootARows[] = {
    {"close", "", 0, DoClose, 0, nullptr, nullptr, 0},
    {"exit", "", 0, DoExit, 0, nullptr, nullptr, 0},
    {"open", "!string", 0, DoOpen, 0, nullptr, &OpenSwitchTable, 0},
    {"toggle_more", "", 0, DoToggle, 0x2, nullptr, nullptr, 0},
    {"history_size", "!integer", 0, DoHistory, 0x4, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable RootA(RootARows, 5);

// The two /chunk_size rows differ only in context word. On this host's mask, whose brand bits are
// 0x200, CompareContext shows the 0x200 row and hides the 0x500 row, so only one is live.
// /stripe_size is live only when the brand bits equal 0x200.
const SVrenCmdSwitchEntry Raid5Switches[] = {
    {"/cache", "boolean", 0, 0},
    {"/chunk_size", "integer", 0x500, 0},
    {"/chunk_size", "integer", 0x200, 0},
    {"/stripe_size", "integer", 0x200, 0},
    {"/label", "string", 0, 0},
};
const CVrenCmdSwitchTable Raid5SwitchTable(Raid5Switches, 5);

// Rows for the nested create group. "mi" is a unique prefix of mirror only, because mmirror starts
// "mm".
const SVrenCmdCommandEntry CreateRows[] = {
    {"mirror", "!container !scsi_device", 0, DoMirror, 0, nullptr, nullptr, 0},
    {"mmirror", "!container !scsi_device ~scsi_device", 0, DoMmirror, 0, nullptr, nullptr, 0},
    {"raid5", "!free_space ~free_space", 0, DoRaid5, 0, nullptr, &Raid5SwitchTable, 0},
};
const CVrenCmdCommandTable CreateTable(CreateRows, 3);

// list, lock and lockall share a prefix, which the abbreviation and exact-match tests rely on.
// create has no parameter string and no handler, only a sub-table, so it acts as a group. battery
// needs 0x00100000, which SetCurrentContext leaves clear on this host.
const SVrenCmdCommandEntry ContainerRows[] = {
    {"list", "?container", 0, DoList, 0, nullptr, nullptr, 0},
    {"lock", "!container", 0, DoLock, 0, nullptr, nullptr, 0},
    {"lockall", "", 0, DoLockAll, 0, nullptr, nullptr, 0},
    {"create", nullptr, 0, nullptr, 0, &CreateTable, nullptr, 0},
    {"battery", "", 0, DoBattery, 0x00100000, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable ContainerTable(ContainerRows, 5);

// show accepts "13 15", rejects 14 as an enclosure and rejects 16 as a fan. Its optional boolean
// is "-" when left out.
const SVrenCmdCommandEntry DiskRows[] = {
    {"list", "~scsi_device", 0, DoDiskList, 0, nullptr, nullptr, 0},
    {"show", "!enclosure !fan ?boolean", 0, DoDiskShow, 0, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable DiskTable(DiskRows, 2);

// Context 0x9 hides this row unless clusterForAll is set, as in the CompareContext cases.
const SVrenCmdCommandEntry DiskSetRows[] = {
    {"list", "", 0, DoSetList, 0x9, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable DiskSetTable(DiskSetRows, 1);

const SVrenCmdSwitchEntry AllSwitches[] = {
    {"/integer", "integer", 0, 0},
    {"/string", "string", 0, 0},
};
const CVrenCmdSwitchTable AllSwitchTable(AllSwitches, 2);

// Rows with nullptr parameters and handler open their sub-table as a group. disk_set itself is
// shown, since "disk_set list" fails at the subcommand and not at the command. "all" takes one of
// each parameter type for the echo test.
const SVrenCmdCommandEntry RootBRows[] = {
    {"container", nullptr, 0, nullptr, 0, &ContainerTable, nullptr, 0},
    {"disk", nullptr, 0, nullptr, 0, &DiskTable, nullptr, 0},
    {"disk_set", nullptr, 0, nullptr, 0xff, &DiskSetTable, nullptr, 0},
    {"all", "!boolean !integer !string !scsi_device !free_space ?container", 0, DoAll, 0, nullptr,
     &AllSwitchTable, 0},
};
const CVrenCmdCommandTable RootB(RootBRows, 4);

// A handler that runs out of memory part-way.
int DoHungry(CVrenCmdCLI* cli, CParamValueArray&) {
  // Output written before the throw stays in the buffer. The test expects "Started" ahead of the
  // command error that SendLine prints after catching std::bad_alloc.
  cli->DisplayOutputF("Started\n");
  throw std::bad_alloc();
}
const SVrenCmdCommandEntry HungryRows[] = {
    {"hungry", "", 0, DoHungry, 0, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable HungryTable(HungryRows, 1);

// Fixture sharing one CaptureCli per test, with root tables searched together. For example, "c" is
// ambiguous because close is in RootA and container is in RootB.
class SendLineTest : public ::testing::Test {
 protected:
  // Resets the globals the handlers and CompareContext read. It then computes this host's mask and
  // adds the two root tables.
  void SetUp() override {
    calls.clear();
    handlerResult = 1;
    clusterForAll = 0;
    cli.SetCurrentContext();
    cli.AddTablePointer(&RootA);
    cli.AddTablePointer(&RootB);
  }
  // clusterForAll is global and changes which rows CompareContext accepts, so leaving it set would
  // leak into later tests.
  void TearDown() override { clusterForAll = 0; }

  // Clears the captured output first, so each check sees only the output of this one line.
  int Send(const char* line) {
    cli.out.clear();
    return cli.SendLine(CFCString(line));
  }
  std::string Prompt() {
    CFCString p;
    cli.GetPrompt(p);
    return p.GetString();
  }
  // Builds the expected error block, with column counted in characters from 0. For example,
  // ("Ambiguous command", "  c", 2) puts two spaces after ">>> " so the caret sits under the c.
  static std::string ParsingError(const char* message, const char* line, int column) {
    return std::string("Parsing Error: <") + message + ">\n>>> " + line + "\n>>> " + std::string(column, ' ') +
           "^\n";
  }

  // Captures normal, async and status output in separate strings.
  CaptureCli cli;
};

}  // namespace

// ---------------------------------------------------------------------------
// Context

struct ContextCase {
  // Each field is copied into FSA_GENERAL_INFO: os to hostOSType, topOs to topMostOSType, oem to
  // oemFlavour, features to featureBits and battery to replyWord19.
  u32 os, topOs, oem;
  int open;
  u32 features, battery;
  u32 expected;
};

// By the table, hostOS 4, 3, 1, 10 and 7 give low bytes F4, F2, F1, F8 and FF. Opening the adapter
// with feature bit 0 turns 0xFFED04F8 into 0xFFE904F8. Without that bit, 0x00010000 is dropped as
// well, giving 0xFFE804F8. A battery word of 6 keeps 0x00080000, while 4 and 5 clear it.
TEST(Context, MaskFromGeneralInformation) {
  const ContextCase cases[] = {
      {4, 0, 2, 0, 0, 0, 0xFFEC04F4},  // this host, OEM other
      {4, 0, 3, 0, 0, 0, 0xFFEC01F4},
      {4, 0, 4, 0, 0, 0, 0xFFEC02F4},
      {5, 0, 0, 0, 0, 0, 0xFFEC04F4},
      {1, 0, 0, 0, 0, 0, 0xFFED04F1},
      {3, 0, 0, 0, 0, 0, 0xFFEC04F2},
      {10, 0, 0, 0, 0, 0, 0xFFED04F8},
      {7, 0, 0, 0, 0, 0, 0xFFED04FF},
      {4, 10, 0, 0, 0, 0, 0xFFED04F8},  // the second OS word wins when set
      // An open adapter: snapshot needs feature bit 0; cluster needs bit 1
      // and an NT host (never here); battery gone for words 4 and 5.
      {10, 0, 0, 1, 0x1, 0, 0xFFE904F8},
      {10, 0, 0, 1, 0x0, 0, 0xFFE804F8},
      {4, 0, 0, 1, 0x3, 4, 0xFFE004F4},
      {4, 0, 0, 1, 0x3, 5, 0xFFE004F4},
      {4, 0, 0, 1, 0x3, 6, 0xFFE804F4},
  };
  for (const auto& c : cases) {
    FSA_GENERAL_INFO info{};
    info.hostOSType = c.os;
    info.topMostOSType = c.topOs;
    info.oemFlavour = c.oem;
    info.featureBits = c.features;
    info.replyWord19 = c.battery;
    EXPECT_EQ(CVrenCmdCLI::ComputeContext(info, c.open, 0), c.expected)
        << "os " << c.os << " top " << c.topOs << " oem " << c.oem << " open " << c.open;
  }
  // With the third argument 1, feature bits 0x100 set 0x00100000 whether or not an adapter is
  // open. With feature bits 0 and an adapter open, that bit stays clear.
  FSA_GENERAL_INFO info{};
  info.hostOSType = 4;
  info.featureBits = 0x100;
  EXPECT_EQ(CVrenCmdCLI::ComputeContext(info, 0, 1) & 0x00100000u, 0x00100000u);
  EXPECT_EQ(CVrenCmdCLI::ComputeContext(info, 1, 1) & 0x00100000u, 0x00100000u);
  info.featureBits = 0;
  EXPECT_EQ(CVrenCmdCLI::ComputeContext(info, 1, 1) & 0x00100000u, 0u);
}

TEST(Context, ThisHostHasOsClassFourAndNoSnapshots) {
  CaptureCli cli;
  // Before SetCurrentContext the mask is all ones, so every row would pass.
  EXPECT_EQ(cli.GetCurrentContext(), 0xFFFFFFFFu);
  cli.SetCurrentContext();
  u32 mask = cli.GetCurrentContext();
  EXPECT_EQ(mask & 0xFF, 0xF4u);
  EXPECT_EQ(mask & 0x00130000u, 0u);
  EXPECT_EQ(mask & 0x000C0000u, 0x000C0000u);
  // This build's OEM flavour is 4: brand bit 0x200, and the whole mask with
  // no adapter open.
  EXPECT_EQ(cli.GetGeneralInfo().oemFlavour, 4u);
  EXPECT_EQ(mask, 0xFFEC02F4u);
}

struct CompareCase {
  u32 row;
  u32 context;
  int clusterForAll;
  int applies;
};

// CompareContext reads the global clusterForAll as well as its two arguments. For example, row 0x9
// fails with it clear and passes with it set. Row 0x500 passes with brand bits 0x400 and fails
// with 0x200, while row 0x200 passes with 0x200.
TEST(Context, CompareContextRule) {
  const CompareCase cases[] = {
      {0, 0xFFEC04F4, 0, 1},        {0xff00, 0xFFEC04F4, 0, 1},  {0x9, 0xFFEC04F4, 0, 0},
      {0x9, 0xFFEC04F4, 1, 1},      {0x2, 0xFFEC04F4, 1, 0},     {0x4, 0xFFEC04F4, 0, 1},
      {0x500, 0xFFEC04F4, 0, 1},    {0x500, 0xFFEC02F4, 0, 0},   {0x200, 0xFFEC02F4, 0, 1},
      {0x10609, 0xFFEC04F4, 0, 0},  {0x10609, 0xFFEC04F4, 1, 1}, {0x10409, 0xFFED04F1, 0, 1},
      {0x10409, 0xFFEC04F1, 0, 0},  {0x20000, 0xFFFDFFFF, 0, 0}, {0x100000, 0xFFEC04F4, 0, 0},
      {0x100209, 0xFFEC04F4, 1, 1}, {0x80000, 0xFFEC04F4, 0, 1}, {0xff0b, 0xFFEC04F4, 0, 0},
      {0xb, 0xFFEC04F4, 1, 1},      {0x50b, 0xFFEC02F4, 0, 0},
  };
  for (const auto& c : cases) {
    // Set before each call because CompareContext reads the global and not a parameter.
    clusterForAll = c.clusterForAll;
    EXPECT_EQ(CompareContext(c.row, c.context) != 0, c.applies != 0)
        << std::hex << "row " << c.row << " context " << c.context << " cfa " << c.clusterForAll;
  }
  clusterForAll = 0;
}

// ---------------------------------------------------------------------------
// Groups, prompts, output layout

TEST(Interpreter, GroupStackAndPrompts) {
  // The default group prompt shows the pushed command text, which keeps its trailing space. After
  // 21 pushes and 15 pops, the top is still "container ". That holds only if pushes past
  // FC_GROUP_STACK_SIZE are dropped and the capacity is 16.
  CaptureCli cli;
  CFCString p;
  cli.GetPrompt(p);
  EXPECT_STREQ(p.GetString(), "VRENCMD> ");
  cli.PopCommandTable();  // nothing happens at the top level
  EXPECT_EQ(cli.GetGroupDepth(), 0u);
  cli.PushCommandTable(&ContainerTable, CFCString("container "));
  cli.GetPrompt(p);
  EXPECT_STREQ(p.GetString(), "_container > ");
  EXPECT_EQ(cli.GetTopCommandTable(), &ContainerTable);
  EXPECT_STREQ(cli.GetTopCommand().GetString(), "container ");
  for (int i = 0; i < 20; ++i) cli.PushCommandTable(&DiskTable, CFCString("x "));
  EXPECT_EQ(cli.GetGroupDepth(), FC_GROUP_STACK_SIZE);
  for (int i = 0; i < 15; ++i) cli.PopCommandTable();
  EXPECT_STREQ(cli.GetTopCommand().GetString(), "container ");
  cli.PopCommandTable();
  EXPECT_EQ(cli.GetTopCommandTable(), nullptr);
  EXPECT_STREQ(cli.GetTopCommand().GetString(), "");

  // The first text is the root prompt and the second is the group format. %s takes the command
  // text "disk " and %% gives a literal %.
  cli.SetPrompt(CFCString("QVD0> "), CFCString("_%s%%> "));
  cli.GetPrompt(p);
  EXPECT_STREQ(p.GetString(), "QVD0> ");
  cli.PushCommandTable(&DiskTable, CFCString("disk "));
  cli.GetPrompt(p);
  EXPECT_STREQ(p.GetString(), "_disk %> ");
}

// A column past the line end puts the caret just after the last character. For "ab" with 99 the
// caret lands at column 2. DisplayI64 prints 16 zero-padded lowercase hex digits after 0x.
TEST(Interpreter, OutputLayouts) {
  CaptureCli cli;
  cli.DisplayParsingError("Unrecognized command", "foo bar", 4);
  EXPECT_EQ(cli.out, "Parsing Error: <Unrecognized command>\n>>> foo bar\n>>>     ^\n");
  cli.out.clear();
  cli.DisplayParsingError("x", "ab", 99);  // the caret stays on the line
  EXPECT_EQ(cli.out, "Parsing Error: <x>\n>>> ab\n>>>   ^\n");
  cli.out.clear();
  cli.DisplayCommandError("Bad thing");
  EXPECT_EQ(cli.out, "Command Error: <Bad thing>\n");
  cli.out.clear();
  cli.DisplayNoCommandError();
  EXPECT_EQ(cli.out, "Command not found.\n");
  cli.out.clear();
  cli.DisplayI64(0x0123456789ABCDEFull);
  EXPECT_EQ(cli.out, "0x0123456789abcdef");
  cli.out.clear();
  cli.InternalDisplayCleanLine("close \n");
  EXPECT_EQ(cli.out, "Executing: close \n");
  cli.DisplayAsyncOutputF("a%d", 1);
  cli.DisplayStatusOutputF("s%d", 2);
  EXPECT_EQ(cli.async, "a1");
  EXPECT_EQ(cli.status, "s2");
}

// Long texts are neither cut nor overrun; status texts are bounded.
TEST(Interpreter, LongOutputIsWhole) {
  // 5000 x's plus "!" give all 5001 characters. The status text stops at 1024. The parsing error
  // line holds all 5000 characters and 4999 caret spaces.
  CaptureCli cli;
  std::string big(5000, 'x');
  cli.DisplayOutputF("%s!", big.c_str());
  EXPECT_EQ(cli.out.size(), 5001u);
  cli.DisplayStatusOutputF("%s", big.c_str());
  EXPECT_EQ(cli.status.size(), 1024u);
  cli.out.clear();
  cli.DisplayParsingError("m", big.c_str(), 4999);
  EXPECT_EQ(cli.out.size(), std::string("Parsing Error: <m>\n>>> \n>>> ^\n").size() + 5000 + 4999);
}

// Only normal output and the echo reach the log. The status and async text do not. The echo is
// logged twice, first as "COMMAND: " and then as the "Executing: " line. The log is detached
// before reading, so nothing more is written to it.
TEST(Interpreter, OutputIsCopiedToTheLog) {
  CaptureCli cli;
  FILE* log = std::tmpfile();
  ASSERT_NE(log, nullptr);
  cli.SetLogFile(log);
  cli.DisplayOutputF("out %d\n", 1);
  cli.DisplayStatusOutputF("status\n");
  cli.DisplayAsyncOutputF("async\n");
  cli.InternalDisplayCleanLine("close \n");
  cli.SetLogFile(nullptr);
  std::rewind(log);
  char text[256] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, log);
  std::fclose(log);
  EXPECT_EQ(std::string(text, n), "out 1\nCOMMAND: close \nExecuting: close \n");
}

// ---------------------------------------------------------------------------
// SendLine

TEST_F(SendLineTest, BlankLinesAndComments) {
  // Empty, whitespace-only and "!" lines (leading blanks allowed) return 1, print nothing and call
  // no handler.
  EXPECT_EQ(Send(""), 1);
  EXPECT_EQ(Send("   \t"), 1);
  EXPECT_EQ(Send("! anything at all"), 1);
  EXPECT_EQ(Send("  !x"), 1);
  EXPECT_EQ(cli.out, "");
  EXPECT_TRUE(calls.empty());
}

// A command that runs out of memory fails with that status's text, and the
// interpreter goes on with the next line.
TEST_F(SendLineTest, ACommandOutOfMemoryFailsAlone) {
  // A third root table, added after the fixture's two.
  cli.AddTablePointer(&HungryTable);
  EXPECT_EQ(Send("hungry"), 0);
  EXPECT_EQ(cli.out,
            "Executing: hungry \nStarted\nCommand Error: <An internal structure could not be allocated; there is "
            "probably not enough memory available.>\n\n");
  // The next line runs normally, so the failed command left no state behind.
  EXPECT_EQ(Send("close"), 1);
  EXPECT_EQ(cli.out, "Executing: close \n\n");
}

// The echo gives the full command name plus a trailing space, and a blank line follows the
// handler. "CL" matches close without regard to case and is unique, while "c" alone is not.
TEST_F(SendLineTest, ExactAndAbbreviatedCommands) {
  EXPECT_EQ(Send("close"), 1);
  EXPECT_EQ(cli.out, "Executing: close \n\n");
  EXPECT_EQ(Send("CL"), 1);
  EXPECT_EQ(cli.out, "Executing: close \n\n");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].handler, "DoClose");
  handlerResult = 0;
  EXPECT_EQ(Send("exit"), 0);  // the handler's answer
}

// The caret sits at the start of the failing word after any leading blanks. After "help/" the
// whole switch word is matched, so "fullx" is rejected at column 5 although "/f" is accepted
// elsewhere.
TEST_F(SendLineTest, RootErrorsWithCarets) {
  EXPECT_EQ(Send("foo"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized command", "foo", 0));
  EXPECT_EQ(Send("  c"), 0);  // close and container
  EXPECT_EQ(cli.out, ParsingError("Ambiguous command", "  c", 2));
  EXPECT_EQ(Send("h"), 0);  // history_size, and h would be help
  EXPECT_EQ(cli.out, ParsingError("Ambiguous command", "h", 0));
  EXPECT_EQ(Send("help/x"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized switch for HELP command", "help/x", 5));
  EXPECT_EQ(Send("help/fullx"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized switch for HELP command", "help/fullx", 5));
  EXPECT_TRUE(calls.empty());
}

// Extra words after a command with no parameters give this plain message, with no caret block. In
// "container lists", column 14 is the final "s", which is rejected as list's optional container.
TEST_F(SendLineTest, TooManyParameters) {
  EXPECT_EQ(Send("close x"), 0);
  EXPECT_EQ(cli.out, "Too many parameters\n");
  EXPECT_EQ(Send("container lists"), 0);  // "list" matched, "s" left over
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find container", "container lists", 14));
  EXPECT_TRUE(calls.empty());
}

// A group word alone pushes the group, returns 0 and prints nothing. Commands inside the group
// echo with the group prefix. A blank line pops one level and changes nothing at the root.
TEST_F(SendLineTest, GroupsAndPrompts) {
  EXPECT_EQ(Send("container"), 0);
  EXPECT_EQ(cli.out, "");
  EXPECT_EQ(Prompt(), "_container > ");
  EXPECT_EQ(Send("list"), 1);
  EXPECT_EQ(cli.out, "Executing: container list \n\n");
  EXPECT_EQ(Send("lock 3"), 1);
  EXPECT_EQ(cli.out, "Executing: container lock 3 \n\n");
  EXPECT_EQ(Send(" "), 1);  // a blank line leaves one level
  EXPECT_EQ(Prompt(), "VRENCMD> ");
  EXPECT_EQ(Send(""), 1);
  EXPECT_EQ(Prompt(), "VRENCMD> ");
}

// One line naming two groups pushes a single level whose text is "container create ". The echo
// shows a container plainly and a scsi_device as (ID=...).
TEST_F(SendLineTest, TwoLevelsInOneStep) {
  EXPECT_EQ(Send("container create"), 0);
  EXPECT_EQ(cli.GetGroupDepth(), 1u);
  EXPECT_EQ(Prompt(), "_container create > ");
  EXPECT_EQ(Send("mi 1 2"), 1);
  EXPECT_EQ(cli.out, "Executing: container create mirror 1 (ID=2) \n\n");
  EXPECT_EQ(Send(""), 1);
  EXPECT_EQ(cli.GetGroupDepth(), 0u);
  // Entering step by step stacks two levels.
  Send("container");
  Send("create");
  EXPECT_EQ(cli.GetGroupDepth(), 2u);
  EXPECT_EQ(Prompt(), "_container create > ");
  Send("");
  EXPECT_EQ(Prompt(), "_container > ");
}

// Root commands still run inside a group, without changing the prompt. A root group word resets
// the stack to depth 1. An unknown word inside a group is reported as a subcommand at column 0.
TEST_F(SendLineTest, RootCommandsAndGroupsFromInsideAGroup) {
  Send("container");
  EXPECT_EQ(Send("disk list 1"), 1);
  EXPECT_EQ(cli.out, "Executing: disk list (ID=1) \n\n");
  EXPECT_EQ(Prompt(), "_container > ");
  EXPECT_EQ(Send("exit"), 1);
  EXPECT_EQ(calls.back().handler, "DoExit");
  EXPECT_EQ(Send("disk"), 0);  // replaces the stack
  EXPECT_EQ(cli.GetGroupDepth(), 1u);
  EXPECT_EQ(Prompt(), "_disk > ");
  EXPECT_EQ(Send("foo"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized subcommand", "foo", 0));
}

// Each caret points at the start of the failing subword, for example column 17 for "m" in
// "container create m".
TEST_F(SendLineTest, SubcommandErrors) {
  EXPECT_EQ(Send("container foo"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized subcommand", "container foo", 10));
  EXPECT_EQ(Send("container l"), 0);  // list, lock, lockall
  EXPECT_EQ(cli.out, ParsingError("Ambiguous subcommand", "container l", 10));
  EXPECT_EQ(Send("container create m"), 0);
  EXPECT_EQ(cli.out, ParsingError("Ambiguous subcommand", "container create m", 17));
  EXPECT_EQ(Send("container create zz 1"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized subcommand", "container create zz 1", 17));
  EXPECT_EQ(cli.GetGroupDepth(), 0u);  // a failed line changes no group
}

// An exact match ends the search even after a prefix ("lock" before "lockall").
TEST_F(SendLineTest, ExactMatchWinsOverEarlierPrefix) {
  // lockall is the exact match even though lock comes first and is its prefix. LOCK matches lock
  // without regard to case.
  EXPECT_EQ(Send("container lockall"), 1);
  EXPECT_EQ(calls.back().handler, "DoLockAll");
  EXPECT_EQ(Send("container LOCK 2"), 1);
  EXPECT_EQ(calls.back().handler, "DoLock");
}

// An omitted optional entry still occupies a slot, printed "-". A repeated type adds one entry per
// value and none when absent. The echo shows scsi_device forms (ID), (BUS,ID) and (BUS,ID,LUN).
TEST_F(SendLineTest, OptionalAndRepeatedParameters) {
  EXPECT_EQ(Send("container list"), 1);
  ASSERT_EQ(calls.back().positional.size(), 1u);
  EXPECT_EQ(calls.back().positional[0], "-");
  EXPECT_EQ(Send("container list 5"), 1);
  EXPECT_EQ(calls.back().positional[0], "5");
  EXPECT_EQ(Send("disk list"), 1);  // zero repeats
  EXPECT_EQ(calls.back().parameterCount, 0u);
  EXPECT_EQ(cli.out, "Executing: disk list \n\n");
  EXPECT_EQ(Send("disk list 1 (0,2) (1:3:0)"), 1);
  EXPECT_EQ(calls.back().parameterCount, 3u);
  EXPECT_EQ(cli.out, "Executing: disk list (ID=1) (BUS=0,ID=2) (BUS=1,ID=3,LUN=0) \n\n");
  EXPECT_EQ(Send("container create mmirror 1 2"), 1);
  EXPECT_EQ(calls.back().parameterCount, 2u);
  EXPECT_EQ(Send("disk show 13 15"), 1);
  EXPECT_EQ(cli.out, "Executing: disk show 13 15 \n\n");
  ASSERT_EQ(calls.back().positional.size(), 3u);
  EXPECT_EQ(calls.back().positional[2], "-");
}

// Carets point at the rejected value's start, or at the line end when a required value is missing
// (column 14). "(0 ,3)" and "1/0" are rejected at their first character. 64 is refused as a
// container.
TEST_F(SendLineTest, BadParameterCarets) {
  EXPECT_EQ(Send("container lock 64"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find container", "container lock 64", 15));
  EXPECT_EQ(Send("container lock"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find container", "container lock", 14));
  EXPECT_EQ(Send("disk list (0 ,3)"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find scsi_device", "disk list (0 ,3)", 10));
  EXPECT_EQ(Send("disk show 14 1"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find enclosure", "disk show 14 1", 10));
  EXPECT_EQ(Send("disk show 1 16"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find fan", "disk show 1 16", 12));
  EXPECT_EQ(Send("disk show 1 1 maybe"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find boolean", "disk show 1 1 maybe", 14));
  EXPECT_EQ(Send("history_size 1/0"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find integer", "history_size 1/0", 13));
  EXPECT_TRUE(calls.empty());
}

// A boolean switch alone means TRUE, "no" gives FALSE, and blanks around "=" and upper case are
// accepted. String values echo in double quotes. Giving /readonly twice leads to x being reported
// as a bad boolean at column 25.
TEST_F(SendLineTest, Switches) {
  EXPECT_EQ(Send("open /readonly qvd0"), 1);
  EXPECT_EQ(cli.out, "Executing: open /readonly=TRUE \"qvd0\" \n\n");
  ASSERT_EQ(calls.back().switches.size(), 1u);
  EXPECT_EQ(calls.back().switches[0], "/readonly=TRUE");  // /domain and /netware filled in, unspecified
  EXPECT_EQ(Send("open /re=no x"), 1);
  EXPECT_EQ(cli.out, "Executing: open /readonly=FALSE \"x\" \n\n");
  EXPECT_EQ(Send("open /READONLY = yes x"), 1);
  EXPECT_EQ(calls.back().switches[0], "/readonly=TRUE");
  // /domain and /netware are not offered on this host.
  EXPECT_EQ(Send("open /domain=x y"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized switch", "open /domain=x y", 6));
  EXPECT_EQ(Send("open /readonly /readonly x"), 0);
  EXPECT_EQ(cli.out, ParsingError("Bad parameter, expecting to find boolean", "open /readonly /readonly x", 25));
  EXPECT_EQ(Send("open x /readonly"), 0);  // switches come before positionals
  EXPECT_EQ(cli.out, "Too many parameters\n");
}

TEST_F(SendLineTest, SwitchAmbiguityAndBrandTwins) {
  // The bits 0xFF00 of the mask decide which brand-restricted switch rows are live.
  u32 brand = cli.GetCurrentContext() & 0xFF00;
  // "/c" matches /cache and the live /chunk_size, so it is ambiguous, with the caret on the name
  // after "/" at column 24. "64k" becomes 65,536, printed with commas and a trailing space.
  EXPECT_EQ(Send("container create raid5 /c=1 3"), 0);
  EXPECT_EQ(cli.out, ParsingError("Ambiguous switch", "container create raid5 /c=1 3", 24));
  EXPECT_EQ(Send("container create raid5 /chunk_size=64k 3"), 1);
  EXPECT_EQ(calls.back().switches.size(), 1u);
  EXPECT_EQ(calls.back().switches[0], "/chunk_size=65,536 ");
  EXPECT_EQ(Send("container create raid5 /st=1 3"), brand == 0x200 ? 1 : 0);
  // A string switch needs "=". Without it the caret goes to the next word, at column 30.
  // Single-quoted values are accepted and echoed in double quotes.
  EXPECT_EQ(Send("container create raid5 /label 3"), 0);
  EXPECT_EQ(cli.out, ParsingError("Expecting \"=\" after switch", "container create raid5 /label 3", 30));
  EXPECT_EQ(Send("container create raid5 /cache /label='a b' 3 ((1,4))"), 1);
  EXPECT_EQ(cli.out,
            "Executing: container create raid5 /cache=TRUE /label=\"a b\" (ID=3) (BUS=1,ID=4) \n\n");
  // A switch after a positional is read as the repeated free_space and rejected at column 25.
  EXPECT_EQ(Send("container create raid5 3 /label=x"), 0);
  EXPECT_EQ(cli.out,
            ParsingError("Bad parameter, expecting to find free_space", "container create raid5 3 /label=x", 25));
}

TEST_F(SendLineTest, EveryValueTypeInTheEcho) {
  // The echo evaluates each value: "4k" is 4,096, "2+3*4" is 20 by precedence, "yes" is TRUE and
  // "1M" is 1,048,576. The free_space pair prints as a device and a size.
  EXPECT_EQ(Send("all /integer=4k yes 2+3*4 \"a b\" (0:3:1) ((0,3,0),1M) 5"), 1);
  EXPECT_EQ(cli.out,
            "Executing: all /integer=4,096  TRUE 20  \"a b\" (BUS=0,ID=3,LUN=1) ((BUS=0,ID=3,LUN=0),1,048,576 ) 5 "
            "\n\n");
}

TEST_F(SendLineTest, ContextHidesRows) {
  // With clusterForAll clear, the 0x9 list row is hidden, so the subcommand is unknown at column
  // 9. The 0x2 toggle_more row is hidden as a command. battery stays hidden whatever clusterForAll
  // is.
  EXPECT_EQ(Send("disk_set list"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized subcommand", "disk_set list", 9));
  EXPECT_EQ(Send("toggle_more"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized command", "toggle_more", 0));
  EXPECT_EQ(Send("container battery"), 0);  // needs 0x100000, never set
  clusterForAll = 1;
  EXPECT_EQ(Send("disk_set list"), 1);
  EXPECT_EQ(calls.back().handler, "DoSetList");
  EXPECT_EQ(Send("toggle_more"), 0);  // OS class 0x2 stays hidden
}

// "help", "he" and "?" act as help words. A help switch such as "/f" may follow directly. A
// trailing "?" or help word also gives help.
TEST_F(SendLineTest, HelpForms) {
  // Help output itself belongs to the help printer; here only what SendLine
  // decides: it answers 0, runs nothing and echoes what it was asked.
  EXPECT_EQ(Send("help"), 0);
  EXPECT_EQ(cli.out.rfind("Executing: help\n", 0), 0u);
  EXPECT_EQ(Send("he"), 0);
  EXPECT_EQ(cli.out.rfind("Executing: help\n", 0), 0u);
  EXPECT_EQ(Send("? container"), 0);
  EXPECT_EQ(cli.out.rfind("Executing: container help\n", 0), 0u);
  EXPECT_EQ(Send("help/f container lock"), 0);
  EXPECT_EQ(cli.out.rfind("Executing: container lock help\n", 0), 0u);
  EXPECT_EQ(Send("close ?"), 0);
  EXPECT_EQ(Send("container ?"), 0);
  EXPECT_EQ(Send("container help"), 0);
  EXPECT_TRUE(calls.empty());
  Send("disk");
  // Help for a root group from inside another group leaves the stack at depth 1.
  EXPECT_EQ(Send("help container"), 0);
  EXPECT_EQ(cli.GetGroupDepth(), 1u);
  EXPECT_TRUE(calls.empty());
}

// Inside a group, a help word followed by one of the group's commands gives
// that command's help, not the group's whole list.
TEST_F(SendLineTest, HelpForACommandInsideAGroup) {
  // "help foo" fails at column 5, the word after the help word, as an unknown subcommand of the
  // current group. The group stack is left unchanged.
  Send("container");
  for (const char* line : {"help lock", "? lock", "help LOCK"}) {
    EXPECT_EQ(Send(line), 0) << line;
    EXPECT_EQ(cli.out.rfind("Executing: lock help\n", 0), 0u) << line << "\n" << cli.out;
    EXPECT_EQ(cli.out.find("lockall"), std::string::npos) << line << "\n" << cli.out;
  }
  EXPECT_EQ(Send("help create mirror"), 0);
  EXPECT_EQ(cli.out.rfind("Executing: create mirror help\n", 0), 0u) << cli.out;
  // The help word alone, or before a root group, lists the group itself.
  for (const char* line : {"help", "?", "help disk"}) {
    EXPECT_EQ(Send(line), 0) << line;
    EXPECT_NE(cli.out.find("lockall"), std::string::npos) << line << "\n" << cli.out;
  }
  EXPECT_EQ(Send("help foo"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized subcommand", "help foo", 5));
  EXPECT_EQ(cli.GetGroupDepth(), 1u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(SendLineTest, WordsStartingWithHelpAreNotHelp) {
  // A word that only begins with "help" is matched as a command name and fails at column 0.
  EXPECT_EQ(Send("helpful"), 0);
  EXPECT_EQ(cli.out, ParsingError("Unrecognized command", "helpful", 0));
}
