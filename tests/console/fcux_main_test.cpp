// Argument reading (doArgs) rule by rule, and the plain console's bounded
// line reading.
#include <gtest/gtest.h>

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
    std::vector<std::string> storage{"qrtcli"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    doArgs(static_cast<int>(storage.size()), argv.data(), &cliInstance);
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
    std::vector<std::string> storage{"qrtcli"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    CaptureCli cli;
    EXPECT_EQ(doArgs(static_cast<int>(storage.size()), argv.data(), &cli), 0) << c.named;
    EXPECT_EQ(cli.out,
              "Command Error: <The option '" + c.named + "' is longer than 29 characters; nothing was run.>\n");
  }
  ResetGlobals();
  std::vector<std::string> storage{"qrtcli", "-X" + std::string(27, 'a'), "x"};
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  CaptureCli cli;
  EXPECT_EQ(doArgs(3, argv.data(), &cli), 1);
  EXPECT_EQ(cli.out, "");
  ResetGlobals();
}

TEST(PlainConsole, ReadsBoundedLines) {
  std::string text = "abc\n\n" + std::string(50, 'x') + "\nlast";
  FILE* in = fmemopen(text.data(), text.size(), "r");
  ASSERT_NE(in, nullptr);
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(fcux_ReadPlainLine(in, buffer, 16), 1);
  EXPECT_STREQ(buffer, "abc");
  ASSERT_EQ(fcux_ReadPlainLine(in, buffer, 16), 1);
  EXPECT_STREQ(buffer, "");
  ASSERT_EQ(fcux_ReadPlainLine(in, buffer, 16), 1);  // cut to 15, the rest dropped
  EXPECT_EQ(std::string(buffer), std::string(15, 'x'));
  ASSERT_EQ(fcux_ReadPlainLine(in, buffer, 16), 1);  // a last line without its line feed
  EXPECT_STREQ(buffer, "last");
  EXPECT_EQ(fcux_ReadPlainLine(in, buffer, 16), 0);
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
