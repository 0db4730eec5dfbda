// The interpreter's help layout and command lists, script files and output
// log, run in-process against a small fixture command tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/capture_cli.h"
#include "cli/fc_table.h"
#include "cli/vrencli.h"

namespace fs = std::filesystem;

namespace {

// Message ids with short texts, so the fixture's help lines never wrap.
constexpr u32 kShortId = 1227;   // "(SPC,Entr,C,Q)"
constexpr u32 kMediumId = 1226;  // "(<SPACEBAR>,<Enter>,<C>,<Q>)"

// Counts runs of the fixture's handler. SetUp clears it, and some tests clear it again partway
// through, so each check counts only the command lines run since then.
int handlerCalls = 0;
// The handler for every runnable fixture row. It ignores its arguments and answers 1, so the tests
// can check only how many lines actually reached a command.
int Record(CVrenCmdCLI*, CParamValueArray&) {
  ++handlerCalls;
  return 1;
}

// Only /wait shows up in full help. The FC_CTX_NEVER row is kept to prove that such a switch is
// left out.
const SVrenCmdSwitchEntry kSwitchRows[] = {
    {"/wait", "boolean", 0, kShortId},
    {"/never", "integer", FC_CTX_NEVER, kShortId},  // never offered: not listed
};
// The count must match the rows above; the table reads that many entries from the array.
const CVrenCmdSwitchTable kSwitches(kSwitchRows, 2);

// The syntax string appears in full help as "{container} [{integer}] [{scsi_device}...]". So '!'
// marks a required parameter, '?' an optional one and '~' an optional, repeatable one.
const SVrenCmdCommandEntry kGroupRows[] = {
    {"zcmd", "!container ?integer ~scsi_device", kShortId, Record, 0, nullptr, &kSwitches, 0},
};
const CVrenCmdCommandTable kGroup(kGroupRows, 1);

// zgroup has no syntax and no handler, only the subtable, so entering it opens kGroup. zhidden is
// FC_CTX_NEVER and must be missing from every list.
const SVrenCmdCommandEntry kRootRows[] = {
    {"zrec", "", kShortId, Record, 0, nullptr, nullptr, 0},
    {"zgroup", nullptr, kMediumId, nullptr, 0, &kGroup, nullptr, 0},
    {"zhidden", "", kShortId, Record, FC_CTX_NEVER, nullptr, nullptr, 0},
};
const CVrenCmdCommandTable kRoot(kRootRows, 3);

// Splits on LF the way getline does. "a\nb" gives {"a", "b"}, a final LF adds no empty element,
// and a lone "\n" gives {""}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Read in binary so CR and NUL bytes in the file are compared exactly as written.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Interpreter : public ::testing::Test {
 protected:
  // The directory name includes the process id and the test name, so concurrent runs never share
  // files. It is removed first in case a crashed run left it behind.
  void SetUp() override {
    handlerCalls = 0;
    dir_ = fs::temp_directory_path() /
           ("qrt_console_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cli_.SetCurrentContext();  // the context of no open adapter
    // Without the root table, SendLine and ExecFromFile would find none of zrec, zgroup or
    // zhidden.
    cli_.AddTablePointer(&kRoot);
  }
  // Logging stops before the directory is removed, so a log left open by a failed assertion is
  // closed first.
  void TearDown() override {
    cli_.StopLoggingOutput();
    fs::remove_all(dir_);
  }

  // The temporary stream is flushed and closed at the end of its statement, so the file is
  // complete before the path is returned. Binary mode keeps CR LF and NUL bytes as given.
  fs::path Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  CaptureCli cli_;
  fs::path dir_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Help layout

TEST(HelpLayout, WrapsWithAHangingIndent) {
  struct Case {
    int width, indent;
    const char* title;
    const char* text;
    std::vector<std::string> lines;
  };
  // The first case traces like this: the head "ab - " is 5 wide and "ab - one two three" is 18, so
  // adding " four" would reach 23, over 20. "four" therefore wraps to the 5-blank indent. In the
  // fourth case the head is 8+12+3=23 wide, but the continuation indent is capped at 10, a third
  // of 30.
  const Case cases[] = {
      {20, 0, "ab", "one two three four five six", {"ab - one two three", "     four five six"}},
      // No blank within the room: cut there, no character lost.
      {20, 0, "", "abcdefghijklmnopqrstuvwxyz", {"abcdefghijklmnopqrst", "uvwxyz"}},
      // A text that just fits stays on one line.
      {10, 0, "", "abcd fghij", {"abcd fghij"}},
      // The hanging indent is at most a third of the width.
      {30, 8, "abcdefghijkl", "one two three", {"        abcdefghijkl - one", "          two three"}},
      {79, 2, "FORMAT", "close", {"  FORMAT - close"}},
      {79, 0, "", "", {""}},
      // A screen narrower than the head still makes progress.
      {1, 0, "t", "abc def", {"t - ", "a", "b", "c", "d", "e", "f"}},
  };
  // A fresh CaptureCli per case keeps one case's output from running into the next.
  for (const Case& c : cases) {
    CaptureCli cli;
    cli.DisplayHelp(c.indent, c.width, c.title, c.text);
    EXPECT_EQ(Lines(cli.out), c.lines) << c.title << ": " << c.text;
  }
}

TEST(HelpLayout, ContinuationIndentOfADeepTitle) {
  CaptureCli cli;
  const std::string text =
      "Creates a mirror set from a single entry volume set, copying every block of the first container to the new "
      "member before the mirror is in use.";
  // The head is 4+23+3=30 columns, but the continuation indent is capped at a third of 79, which
  // is 26.
  cli.DisplayHelp(4, 79, "container create mirror", text.c_str());
  std::vector<std::string> lines = Lines(cli.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].compare(0, 30, "    container create mirror - "), 0) << lines[0];
  std::string words = lines[0].substr(30);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].compare(0, 26, std::string(26, ' ')), 0) << lines[i];
    // The first non-blank at column 26 proves the indent is exactly 26, not just at least 26.
    EXPECT_NE(lines[i][26], ' ') << lines[i];
    // Joining the pieces with single blanks rebuilds the text only if no word was lost, split or
    // given extra blanks.
    words.append(" ").append(lines[i], 26);
  }
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_EQ(words, text);
}

// ---------------------------------------------------------------------------
// Command lists and summary help

TEST_F(Interpreter, CommandListIsATreeOfVisibleRows) {
  // With the last argument 0, each visible row gets one line. Rows of a subtable are indented by 4
  // and prefixed with their group's name.
  kRoot.OutputHelp(&cli_, CFCString(""), 0, 0);
  EXPECT_EQ(cli_.out,
            "zrec - (SPC,Entr,C,Q)\n"
            "zgroup - (<SPACEBAR>,<Enter>,<C>,<Q>)\n"
            "    zgroup zcmd - (SPC,Entr,C,Q)\n");
}

TEST_F(Interpreter, FullHelpGivesEverySummary) {
  // With the last argument 1, each runnable row adds a FORMAT line built from its syntax and one
  // line per listed switch. A group row adds only its own summary.
  kRoot.OutputHelp(&cli_, CFCString(""), 0, 1);
  EXPECT_EQ(cli_.out,
            "zrec - (SPC,Entr,C,Q)\n"
            "  FORMAT - zrec\n"
            "zgroup - (<SPACEBAR>,<Enter>,<C>,<Q>)\n"
            "zgroup zcmd - (SPC,Entr,C,Q)\n"
            "  FORMAT - zgroup zcmd {container} [{integer}] [{scsi_device}...]\n"
            "    /wait - (SPC,Entr,C,Q)\n");
}

TEST_F(Interpreter, SummaryTitleLeavesEchoedSwitchesOut) {
  // The FORMAT line keeps the echoed "/wait=TRUE" but drops the trailing blanks; the title line
  // shows only the command words.
  kGroup.OutputSummaryHelp(&cli_, CFCString("zgroup zcmd /wait=TRUE  "), 0);
  std::vector<std::string> lines = Lines(cli_.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "zgroup zcmd - (SPC,Entr,C,Q)");
  EXPECT_EQ(lines[1], "  FORMAT - zgroup zcmd /wait=TRUE {container} [{integer}] [{scsi_device}...]");
}

TEST_F(Interpreter, HelpThroughSendLineIsLogged) {
  const fs::path log = dir_ / "help.log";
  // StartLoggingOutput answers 1 when the log is open; the help text written through SendLine must
  // then appear in the log unchanged.
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  cli_.SendLine(CFCString("zgroup ?"));
  cli_.StopLoggingOutput();
  EXPECT_EQ(cli_.out, "zgroup zcmd - (SPC,Entr,C,Q)\n");
  EXPECT_EQ(ReadFile(log), cli_.out);
}

// ---------------------------------------------------------------------------
// Script files

TEST_F(Interpreter, ScriptRunsEveryLine) {
  // CR LF endings, a comment, an empty line and a last line without LF.
  fs::path script = Write("lines.scr", "zrec\r\n! zrec in a comment\n\nzrec\nzrec");
  // Three calls: the line starting with '!' and the empty line run nothing, while the CR LF line
  // and the last line without LF each run.
  EXPECT_EQ(cli_.ExecFromFile(script.c_str()), 0u);
  EXPECT_EQ(handlerCalls, 3);
}

TEST_F(Interpreter, ScriptNameInQuotesWithABlank) {
  fs::path script = Write("my script.scr", "zrec\n");
  const std::string quoted = std::string("\"").append(script.string()).append("\"");
  // The quotes let the blank stay part of the name. A blank after '@' is also allowed, as the next
  // call shows.
  EXPECT_EQ(cli_.SendLine(CFCString(("@" + quoted).c_str())), 1);
  EXPECT_EQ(handlerCalls, 1);

  const std::string missing = std::string("\"").append((dir_ / "no such.scr").string()).append("\"");
  EXPECT_EQ(cli_.SendLine(CFCString(("@ " + missing).c_str())), 0);
  // The message quotes the name as typed, quotes included.
  EXPECT_NE(cli_.out.find("The file '" + missing + "' was not found.\n"), std::string::npos) << cli_.out;
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(Interpreter, OverlongScriptLineIsRefusedNotSplit) {
  // The first 511 characters of this line would be a complete command.
  const std::string longLine = "zrec" + std::string(596, ' ');
  const std::string fits = "zrec" + std::string(507, ' ');
  fs::path script = Write("long.scr", longLine + "\n" + fits + "\nzrec\n");
  EXPECT_EQ(cli_.ExecFromFile(script.c_str()), 0u);
  EXPECT_EQ(handlerCalls, 2);
  EXPECT_NE(cli_.out.find("Line 1 of '" + script.string() + "' is longer than 511 characters and was not run.\n"),
            std::string::npos)
      << cli_.out;
}

TEST_F(Interpreter, ScriptLineWithANulIsRefused) {
  // Cut at the NUL the line would be a complete command; whole it is not one.
  fs::path script = Write("nul.scr", std::string("zrec") + '\0' + " extra\nzrec\n");
  EXPECT_EQ(cli_.ExecFromFile(script.c_str()), 0u);
  EXPECT_EQ(handlerCalls, 1);
  EXPECT_NE(cli_.out.find("Line 1 of '" + script.string() + "' holds a NUL character and was not run.\n"),
            std::string::npos)
      << cli_.out;
}

TEST_F(Interpreter, ScriptWhoseLineNeverEndsIsStopped) {
  // A device that never ends a line would otherwise be read for ever.
  EXPECT_EQ(cli_.ExecFromFile("/dev/zero"), 2u);
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_NE(cli_.out.find("Line 1 of '/dev/zero' does not end within 65536 characters; the script was stopped.\n"),
            std::string::npos)
      << cli_.out;
}

TEST_F(Interpreter, ScriptLineLimit) {
  struct Case {
    int lines;
    unsigned result;
    int calls;
  };
  // 4097 lines all run and give 0. With 4098 lines all of them run but the answer is 2, and a
  // 4099th line is never run.
  const Case cases[] = {{4097, 0, 4097}, {4098, 2, 4098}, {4099, 2, 4098}};
  for (const Case& c : cases) {
    handlerCalls = 0;
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "zrec\n";
    // The same name is rewritten for each case, so every case reads only its own line count.
    fs::path script = Write("many.scr", text);
    EXPECT_EQ(cli_.ExecFromFile(script.c_str()), c.result) << c.lines;
    EXPECT_EQ(handlerCalls, c.calls) << c.lines;
  }
}

TEST_F(Interpreter, ScriptThatRunsItselfIsRefusedAtOnce) {
  // Run twice at every level, such a script would double its work 16 times.
  fs::path script = dir_ / "self.scr";
  Write("self.scr", "zrec\n@" + script.string() + "\n@" + script.string() + "\nzrec\n");
  // Two calls come from the outer run's zrec lines. Each nested '@' line is refused once, so no
  // deeper copy runs and the depth limit is never reached.
  EXPECT_EQ(cli_.SendLine(CFCString(std::string("@").append(script.string()).c_str())), 1);
  EXPECT_EQ(handlerCalls, 2);
  const std::string refusal = "The script '" + script.string() + "' was not run: it is already running.\n";
  size_t first = cli_.out.find(refusal);
  ASSERT_NE(first, std::string::npos) << cli_.out;
  size_t second = cli_.out.find(refusal, first + 1);
  ASSERT_NE(second, std::string::npos) << cli_.out;
  EXPECT_EQ(cli_.out.find(refusal, second + 1), std::string::npos);
  EXPECT_EQ(cli_.out.find("16 deep"), std::string::npos);
  EXPECT_EQ(cli_.out.find("terminated by user"), std::string::npos);

  // Nesting is counted per chain: a fresh script runs normally afterwards.
  handlerCalls = 0;
  fs::path plain = Write("plain.scr", "zrec\n");
  EXPECT_EQ(cli_.ExecFromFile(plain.c_str()), 0u);
  EXPECT_EQ(handlerCalls, 1);
}

// Three calls: a's zrec and b's two. The third run of a, reached through the link and "sub/..", is
// recognised as the same file and refused.
TEST_F(Interpreter, ScriptRunningIsKnownByItsFileNotItsSpelling) {
  // a runs b, which runs a again through a link and an odd path.
  fs::path a = dir_ / "a.scr";
  fs::path link = dir_ / "link.scr";
  fs::create_directories(dir_ / "sub");
  const std::string again = (dir_ / "sub" / ".." / "link.scr").string();
  Write("a.scr", "zrec\n@" + (dir_ / "." / "b.scr").string() + "\n");
  Write("b.scr", "zrec\n@" + again + "\nzrec\n");
  fs::create_symlink(a, link);
  EXPECT_EQ(cli_.ExecFromFile(a.c_str()), 0u);
  EXPECT_EQ(handlerCalls, 3);
  EXPECT_NE(cli_.out.find("The script '" + again + "' was not run: it is already running.\n"), std::string::npos)
      << cli_.out;

  // Scripts that differ still nest, up to the depth limit.
  handlerCalls = 0;
  cli_.out.clear();
  auto name = [](int i) {
    std::string n = "n";
    n.append(std::to_string(i)).append(".scr");
    return n;
  };
  // This builds a chain n0 to n17 of distinct files. n0 to n15 run, giving 16 calls, and n16 is
  // refused by the depth limit, so n17 is never reached.
  for (int i = 0; i < 17; ++i) Write(name(i), "zrec\n@" + (dir_ / name(i + 1)).string() + "\n");
  Write(name(17), "zrec\n");
  EXPECT_EQ(cli_.ExecFromFile((dir_ / name(0)).c_str()), 0u);
  EXPECT_EQ(handlerCalls, 16);
  EXPECT_NE(cli_.out.find("' was not run: scripts may run other scripts only 16 deep.\n"), std::string::npos)
      << cli_.out;
}

TEST_F(Interpreter, ScriptPathThatIsNoFileIsReportedAsMissing) {
  const std::string name = dir_.string();
  // A directory can be opened but not read as a script, and it gets the same message and answer 0
  // as a name that does not exist.
  EXPECT_EQ(cli_.SendLine(CFCString(("@" + name).c_str())), 0);
  EXPECT_EQ(cli_.out, "The file '" + name + "' was not found.\n");
}

TEST_F(Interpreter, ScriptReadErrorIsReportedNotTakenForItsEnd) {
  // Reading this file from its start fails (nothing is mapped at address 0).
  const char* unreadable = "/proc/self/mem";
  EXPECT_EQ(cli_.SendLine(CFCString((std::string("@") + unreadable).c_str())), 0);
  EXPECT_EQ(handlerCalls, 0);
  // The text between the parentheses is the system's reason, so the test checks only the parts
  // around it.
  EXPECT_NE(cli_.out.find("Line 1 of '/proc/self/mem' could not be read ("), std::string::npos) << cli_.out;
  EXPECT_NE(cli_.out.find("); the script was stopped.\n"), std::string::npos) << cli_.out;
  EXPECT_EQ(cli_.out.find("was not found"), std::string::npos) << cli_.out;
}

TEST_F(Interpreter, GroupEnteredInAScriptStaysEntered) {
  fs::path script = Write("group.scr", "zgroup\n");
  cli_.SendLine(CFCString(std::string("@").append(script.string()).c_str()));
  CFCString prompt;
  // Entering a group from a script changes the interpreter's current table for later commands, and
  // the prompt shows it.
  cli_.GetPrompt(prompt);
  EXPECT_STREQ(prompt.GetString(), "_zgroup > ");
}

// ---------------------------------------------------------------------------
// Output log

TEST_F(Interpreter, LogHoldsOutputAndCommandsButNoStatus) {
  const fs::path log = dir_ / "out.log";
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  cli_.DisplayOutputF("%s %d\n", "value", 7);
  cli_.SendLine(CFCString("zrec"));
  cli_.DisplayStatusOutputF("progress %d%%\n", 50);
  cli_.DisplayAsyncOutputF("async\n");
  EXPECT_EQ(cli_.StopLoggingOutput(), 1);
  // The second stop finds no log and answers 0.
  EXPECT_EQ(cli_.StopLoggingOutput(), 0);
  cli_.DisplayOutputF("after the end\n");
  // Ordinary output is logged. Each command adds "COMMAND:" and "Executing:" lines and then a
  // blank line. Status and async output are never logged, and nothing is written after the log
  // stops.
  EXPECT_EQ(ReadFile(log), "value 7\nCOMMAND: zrec \nExecuting: zrec \n\n");
}

TEST_F(Interpreter, LogAppendsOrStartsAfresh) {
  const fs::path log = dir_ / "a.log";
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  cli_.DisplayOutputF("one\n");
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 1), 1);  // closes the first, then appends
  cli_.DisplayOutputF("two\n");
  cli_.StopLoggingOutput();
  EXPECT_EQ(ReadFile(log), "one\ntwo\n");
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  cli_.DisplayOutputF("three\n");
  cli_.StopLoggingOutput();
  EXPECT_EQ(ReadFile(log), "three\n");
}

TEST_F(Interpreter, LogThatCannotBeOpened) {
  const fs::path log = dir_ / "kept.log";
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  cli_.DisplayOutputF("kept\n");
  // A failed open answers 0 and also ends the earlier log, so no log is left open and "not logged"
  // is not written to kept.log.
  EXPECT_EQ(cli_.StartLoggingOutput((dir_ / "missing" / "x.log").c_str(), 0), 0);
  EXPECT_EQ(cli_.GetLogFile(), nullptr);
  cli_.DisplayOutputF("not logged\n");
  EXPECT_EQ(ReadFile(log), "kept\n");
}

TEST_F(Interpreter, LogIsWrittenLineByLine) {
  const fs::path log = dir_ / "live.log";
  ASSERT_EQ(cli_.StartLoggingOutput(log.c_str(), 0), 1);
  // No StopLoggingOutput before the read: TearDown closes the log.
  cli_.DisplayOutputF("first line\n");
  // Readable before the log is closed, as it would be after a crash.
  EXPECT_EQ(ReadFile(log), "first line\n");
}
