// Argument reading (doArgs) rule by rule, and the plain console's bounded
// line reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// A line ends at its LF, and a CR before it is no part of it: a line typed
// on a system that ends lines with CR LF runs as it does from a script.
TEST(PlainConsole, LineEndingsReadAsInAScript) {
  struct Case {
    const char* name;
    std::string input;
    int result;
    std::string line;
  };
  const std::string fits(15, 'x');
  const Case cases[] = {
      {"LF", "close\n", FCUX_INPUT_LINE, "close"},
      {"CR LF", "close\r\n", FCUX_INPUT_LINE, "close"},
      {"CR at the end of the input", "close\r", FCUX_INPUT_LINE, "close"},
      {"no line end", "close", FCUX_INPUT_LINE, "close"},
      {"CR LF alone", "\r\n", FCUX_INPUT_LINE, ""},
      {"two CRs", "close\r\r\n", FCUX_INPUT_LINE, "close"},
      {"a CR inside the line ends its text", "close\rx y\n", FCUX_INPUT_LINE, "close"},
      {"a full buffer before CR LF", fits + "\r\n", FCUX_INPUT_LINE, fits},
      {"too long before CR LF", fits + "y\r\n", FCUX_INPUT_TOO_LONG, ""},
      {"NUL behind the CR", std::string("close\r\0\n", 8), FCUX_INPUT_HOLDS_NUL, ""},
  };
  for (const Case& c : cases) {
    // The next line is read whole after each case.
    const std::string text = c.input + (c.input.back() == '\n' ? "next\n" : "");
    FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    ASSERT_NE(in, nullptr);
    char buffer[16];
    EXPECT_EQ(fcux_ReadPlainLine(in, buffer, 16), c.result) << c.name;
    EXPECT_EQ(std::string(buffer), c.line) << c.name;
    if (c.input.back() == '\n') {
      EXPECT_EQ(fcux_ReadPlainLine(in, buffer, 16), FCUX_INPUT_LINE) << c.name;
      EXPECT_EQ(std::string(buffer), "next") << c.name;
    }
    EXPECT_EQ(fcux_ReadPlainLine(in, buffer, 16), FCUX_INPUT_ENDED) << c.name;
    std::fclose(in);
  }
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

namespace {

// Standard output sent to a temporary file until Finish, so a test can read
// what the plain console wrote (and its failures still reach the terminal).
class StdoutInFile {
 public:
  StdoutInFile() {
    file_ = mkstemp(path_);
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (file_ >= 0 && saved_ >= 0) dup2(file_, STDOUT_FILENO);
  }
  ~StdoutInFile() {
    Finish();
    if (file_ >= 0) {
      close(file_);
      unlink(path_);
    }
  }
  bool Ok() const { return file_ >= 0 && saved_ >= 0; }
  // What has reached the file (the stream is not flushed first).
  std::string Written() const {
    std::string text(1 << 16, '\0');
    const ssize_t n = pread(file_, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
  }
  // Gives standard output back and answers all that was written.
  std::string Finish() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
      saved_ = -1;
    }
    return Written();
  }

 private:
  char path_[32] = "/tmp/qrt-plain-XXXXXX";
  int file_ = -1;
  int saved_ = -1;
};

std::string Report(int task) {
  char text[64];
  std::snprintf(text, sizeof text, "Stat:OK!, Task:%4d, Func:SCV Ctr:  , State:RUN  10.0%%\n", task);
  return text;
}

}  // namespace

// The event thread's status report is written only between whole lines of
// the command output: one that comes in the middle of a table row waits for
// the row to end; at the start of a line it is written (and flushed) at once.
TEST(PlainConsole, StatusReportWaitsForTheEndOfTheLine) {
  StdoutInFile out;
  ASSERT_TRUE(out.Ok());
  const char* report = "Stat:OK!, Task:   1, Func:R5S Ctr: 1, State:RUN  13.0%\n";

  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "start\n");
  fcux_PrintStatus(report);
  const std::string atOnce = out.Written();
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "    1   ");
  fcux_PrintStatus(report);
  fcux_PrintStatus("Stat:UNK, Task:   2, Func:SCV Ctr:  , State:DNE 100.0%");  // made a line of its own
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "Scrub ");
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "   13.0%\n");
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "next\n");
  const std::string all = out.Finish();

  EXPECT_EQ(atOnce, std::string("start\n") + report);
  EXPECT_EQ(all, std::string("start\n") + report + "    1   Scrub    13.0%\n" + report +
                     "Stat:UNK, Task:   2, Func:SCV Ctr:  , State:DNE 100.0%\n" + "next\n");
}

// However many reports come while a line is written, every one follows it,
// in the order they came.
TEST(PlainConsole, EveryReportHeldBehindALineFollowsIt) {
  StdoutInFile out;
  ASSERT_TRUE(out.Ok());
  std::string reports;
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "    1   Scrub");
  for (int task = 1; task <= 200; ++task) {
    fcux_PrintStatus(Report(task).c_str());
    reports += Report(task);
  }
  fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "  10.0%\nnext\n");
  EXPECT_EQ(out.Finish(), "    1   Scrub  10.0%\n" + reports + "next\n");
}

// Reports still held behind an unfinished line when the program ends are
// written, on lines of their own, before it ends.
TEST(PlainConsole, HeldReportsAreWrittenAsTheProgramEnds) {
  char path[] = "/tmp/qrt-plain-end-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The copy leaves as soon as the program's own ending is done, before
    // the test framework's teardown, which is the parent's.
    std::atexit([] { _exit(0); });
    dup2(file, STDOUT_FILENO);
    fcux_PrintOutput(FCUX_PAGING_ON, FCUX_DISPLAY_TEXT, "Container 1 created");
    fcux_PrintStatus(Report(1).c_str());
    fcux_PrintStatus(Report(2).c_str());
    fcos_exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  char buffer[512];
  const ssize_t n = pread(file, buffer, sizeof buffer, 0);
  close(file);
  unlink(path);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "Container 1 created\n" + Report(1) + Report(2));
}
