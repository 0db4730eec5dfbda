// Argument reading (doArgs) rule by rule, and the plain console's bounded
// line reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/capture_cli.h"
#include "console/fcux_main.h"
#include "console/fcux_misc.h"
#include "console/fcux_termio.h"

namespace {

struct ArgsCase {
  std::vector<std::string> args;  // after the program name
  std::vector<int> kept;          // indices (from 1) left as command text
  int fancy, exitWhenDone, leftOvers, dki, test, cluster, qa;
  char separator;
};

void ResetGlobals() {
  bUseFancyDisplayRoutines = 1;
  bExitWhenDone = 1;
  bLeftOvers = 0;
  bDkiTable = 0;
  bTestTable = 0;
  clusterForAll = 0;
  std::strcpy(mbSeparator, ":");
  setQATestingModeFalse();
}

// A writable argument vector: the program name, then `args`.
struct Argv {
  explicit Argv(const std::vector<std::string>& args) : storage{"qrtcli"} {
    storage.insert(storage.end(), args.begin(), args.end());
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(storage.size()); }
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

}  // namespace

TEST(DoArgs, RulesInOrder) {
  const ArgsCase cases[] = {
      {{}, {}, 1, 1, 0, 0, 0, 0, 0, ':'},
      {{"dki", "ttbl", "clusterforall"}, {}, 1, 1, 0, 1, 1, 1, 0, ':'},
      {{"-k"}, {}, 0, 0, 0, 0, 0, 0, 0, ':'},
      {{"-s"}, {}, 0, 1, 0, 0, 0, 0, 0, ':'},
      {{"-qa"}, {}, 0, 0, 0, 0, 0, 0, 1, ':'},
      {{"container", "list"}, {1, 2}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"container", "-L"}, {1, 2}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"-s", "-L"}, {2}, 0, 1, 0, 0, 0, 0, 0, ':'},
      {{"ab"}, {1}, 1, 1, 0, 0, 0, 0, 0, ':'},  // a last two-character word sets nothing
      {{"-d", ","}, {}, 1, 1, 0, 0, 0, 0, 0, ','},
      {{"-d,"}, {}, 1, 1, 0, 0, 0, 0, 0, ','},
      {{"-d','"}, {}, 1, 1, 0, 0, 0, 0, 0, ','},
      {{"-d'x\""}, {}, 1, 1, 0, 0, 0, 0, 0, ':'},
      {{"-dab"}, {}, 1, 1, 0, 0, 0, 0, 0, ':'},
      {{"-d", "dki", "x"}, {3}, 0, 1, 1, 0, 0, 0, 0, ':'},  // the value is taken whatever it is
      {{"-L", "0", "x"}, {3}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"-L0", "-Mall", "x"}, {3}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"-Lfoo", "x"}, {1, 2}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"-M", "nonsense", "x"}, {1, 2, 3}, 0, 1, 1, 0, 0, 0, 0, ':'},
      {{"-X" + std::string(27, 'a'), "x"}, {1, 2}, 0, 1, 1, 0, 0, 0, 0, ':'},  // 29 characters fit
      {{"x", "-k", "y"}, {1, 3}, 0, 0, 1, 0, 0, 0, 0, ':'},
  };
  for (const auto& c : cases) {
    ResetGlobals();
    Argv a(c.args);
    std::vector<std::string>& storage = a.storage;
    std::vector<char*>& argv = a.argv;
    doArgs(a.Count(), argv.data(), &cliInstance);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    std::vector<int> kept;
    for (size_t i = 1; i < storage.size(); ++i)
      if (argv[i]) kept.push_back(static_cast<int>(i));
    EXPECT_EQ(kept, c.kept) << label;
    EXPECT_EQ(bUseFancyDisplayRoutines, c.fancy) << label;
    EXPECT_EQ(bExitWhenDone, c.exitWhenDone) << label;
    EXPECT_EQ(bLeftOvers, c.leftOvers) << label;
    EXPECT_EQ(bDkiTable, c.dki) << label;
    EXPECT_EQ(bTestTable, c.test) << label;
    EXPECT_EQ(clusterForAll, c.cluster) << label;
    EXPECT_EQ(fcos_IsQATesting(), c.qa) << label;
    EXPECT_EQ(mbSeparator[0], c.separator) << label;
    EXPECT_EQ(mbSeparator[1], '\0') << label;
    // Arguments left in place are unchanged (the trace parser works on a copy).
    for (int i : kept) EXPECT_STREQ(argv[i], storage[i].c_str()) << label;
  }
  ResetGlobals();
}

// An option cut to its 30-byte buffer would be another option (a trace file
// cut short, say): it is refused by name, and the program runs nothing.
TEST(DoArgs, OptionLongerThanItsBufferIsRefused) {
  const std::string path = "/tmp/a-directory-with-a-long-name/t.log";
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"-F" + path, "open", "qvd0"}, "-F" + path},
      {{"-s", "-F", path, "open"}, "-F" + path},  // the value as the next argument
      {{"-d", std::string(30, ',')}, "-d" + std::string(30, ',')},
      {{"-Xunknown-option-thirty-chars!", "close"}, "-Xunknown-option-thirty-chars!"},
  };
  for (const Case& c : cases) {
    ResetGlobals();
    Argv a(c.args);
    CaptureCli cli;
    EXPECT_EQ(doArgs(a.Count(), a.argv.data(), &cli), 0) << c.named;
    EXPECT_EQ(cli.out,
              "Command Error: <The option '" + c.named + "' is longer than 29 characters; nothing was run.>\n");
  }
  ResetGlobals();
  Argv fits({"-X" + std::string(27, 'a'), "x"});
  CaptureCli cli;
  EXPECT_EQ(doArgs(fits.Count(), fits.argv.data(), &cli), 1);
  EXPECT_EQ(cli.out, "");
  ResetGlobals();
}

// A line that does not fit the buffer, or holds a NUL character, is read to
// its end and refused whole: a part of it would be another command.
TEST(PlainConsole, ReadsWholeLinesOrRefusesThem) {
  struct Case {
    int result;
    std::string line;
  };
  const std::string fits(15, 'x');
  const std::string text = "abc\n\n" + fits + "\n" + std::string(16, 'y') + "\n" + std::string(50, 'z') +
                           "\nab" + std::string(1, '\0') + " cd\nafter\nlast";
  const Case cases[] = {
      {FCUX_INPUT_LINE, "abc"},       {FCUX_INPUT_LINE, ""},      {FCUX_INPUT_LINE, fits},
      {FCUX_INPUT_TOO_LONG, ""},      {FCUX_INPUT_TOO_LONG, ""},  {FCUX_INPUT_HOLDS_NUL, ""},
      {FCUX_INPUT_LINE, "after"},     {FCUX_INPUT_LINE, "last"},  // a last line without its line feed
      {FCUX_INPUT_ENDED, ""},
  };
  FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  ASSERT_NE(in, nullptr);
  int index = 0;
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(fcux_ReadPlainLine(in, buffer, 16), c.result) << "line " << index;
    EXPECT_EQ(std::string(buffer), c.line) << "line " << index;
    ++index;
  }
  std::fclose(in);
}

TEST(PlainConsole, OutputToDisplayToggles) {
  fcux_InitOutputToScreen();
  EXPECT_EQ(fcos_TestOutputToDisplay(), 1);
  fcos_TurnOffOutputToDisplay();
  EXPECT_EQ(fcos_TestOutputToDisplay(), 0);
  fcos_ForceOutputToDisplay();
  EXPECT_EQ(fcos_TestOutputToDisplay(), 1);
  EXPECT_EQ(fcos_getScreenWidth(), 79);
}

// The event thread's status report is written only between whole lines of
// the command output: one that comes in the middle of a table row waits for
// the row to end; at the start of a line it is written (and flushed) at once.
TEST(PlainConsole, StatusReportWaitsForTheEndOfTheLine) {
  char path[] = "/tmp/qrt-plain-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  dup2(file, STDOUT_FILENO);
  auto written = [&] {
    std::string text(4096, '\0');
    const ssize_t n = pread(file, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  };
  const char* report = "Stat:OK!, Task:   1, Func:R5S Ctr: 1, State:RUN  13.0%\n";

  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "start\n");
  fcux_PrintStatus(report);
  const std::string atOnce = written();
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "    1   ");
  fcux_PrintStatus(report);
  fcux_PrintStatus("Stat:UNK, Task:   2, Func:SCV Ctr:  , State:DNE 100.0%");  // made a line of its own
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "Scrub ");
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "   13.0%\n");
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "next\n");
  std::fflush(stdout);
  const std::string all = written();

  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(file);
  unlink(path);
  EXPECT_EQ(atOnce, std::string("start\n") + report);
  EXPECT_EQ(all, std::string("start\n") + report + "    1   Scrub    13.0%\n" + report +
                     "Stat:UNK, Task:   2, Func:SCV Ctr:  , State:DNE 100.0%\n" + "next\n");
}
