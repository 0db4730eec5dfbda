// End-to-end runs of qrtcli in plain mode through pipes: each scenario in
// scenarios/ is an argument list, an input and the expected output (after the
// start-up banner) and exit status; further cases check what a scenario file
// cannot state exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/plain_output.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Found from the path this source was compiled under rather than from the working directory, so
// the scenarios are located wherever the test binary runs.
fs::path ScenarioDir() { return fs::path(__FILE__).parent_path() / "scenarios"; }

// Each scenario is named by its ".out" file, and the stem becomes the test name. A missing
// directory only sets `ec`, so the list is empty instead of throwing. The names are sorted because
// directory order is unspecified.
std::vector<std::string> ScenarioNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ScenarioDir(), ec))
    if (e.path().extension() == ".out") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

// With the default empty input, the program reaches end of standard input at once.
ProgramResult RunQrtcli(const std::vector<std::string>& args, const std::string& input = "") {
  return RunProgram(QrtcliPath(), args, input);
}

// Builds the error block the program prints: the message in angle brackets, the echoed line, then
// a caret after `column` spaces. For example, column 10 under "container foo" puts the caret
// beneath the 'f', since "container " is 10 characters.
std::string ParsingError(const std::string& message, const std::string& line, int column) {
  return "Parsing Error: <" + message + ">\n>>> " + line + "\n>>> " + std::string(column, ' ') + "^\n";
}

class Scenario : public ::testing::TestWithParam<std::string> {};

}  // namespace

// The ".args" file gives one argument per line, so a line with spaces stays one argument. The
// ".in" and ".status" files are optional. The ".out" file is required and compared only with what
// follows the banner, which must be present.
TEST_P(Scenario, Runs) {
  const fs::path base = ScenarioDir() / GetParam();
  std::vector<std::string> args;
  {
    std::istringstream lines(ReadFile(base.string() + ".args"));
    std::string line;
    while (std::getline(lines, line)) args.push_back(line);
  }
  std::string input = fs::exists(base.string() + ".in") ? ReadFile(base.string() + ".in") : "";
  // When no ".status" file exists, the expected status is 1, which is the status the program ends
  // with when its input runs out.
  int status = 1;
  if (fs::exists(base.string() + ".status")) status = std::stoi(ReadFile(base.string() + ".status"));
  ProgramResult r = RunQrtcli(args, input);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, status);
  bool banner = false;
  EXPECT_EQ(StripBanner(r.out, &banner), ReadFile(base.string() + ".out"));
  EXPECT_TRUE(banner);
}

// The file stem is used as the test name, so gtest requires each stem to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(E2e, Scenario, ::testing::ValuesIn(ScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// With "-s" and no input, only the prompt follows the banner, and the end of input gives status 1.
TEST(E2e, BannerIsEightyDashesWide) {
  ProgramResult r = RunQrtcli({"-s"});
  bool banner = false;
  EXPECT_EQ(StripBanner(r.out, &banner), "VRENCMD> ");
  EXPECT_TRUE(banner);
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(E2e, NoArgumentsStillReachThePrompt) {
  ProgramResult r = RunQrtcli({}, "");
  EXPECT_EQ(StripBanner(r.out), "VRENCMD> ");
  EXPECT_EQ(r.exitStatus, 1);
}

// "-h" anywhere, even after a command or after "-s", prints the usage and exits 0 before the
// console starts. No prompt is shown, and the "close" on stdin is never read as a command.
TEST(E2e, UsageEndsWithStatusZeroBeforeAnyCommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"container", "foo", "-h"}, {"-s", "-h"}}) {
    ProgramResult r = RunQrtcli(args, "close\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.find("Parsing Error"), std::string::npos);
    EXPECT_EQ(r.out.find("VRENCMD> "), std::string::npos);
    EXPECT_EQ(r.out.compare(0, 2, "\n\n"), 0) << r.out;
  }
}

// The trace file cannot be opened: the status text is shown and the program
// ends before the console starts.
TEST(E2e, TraceFileThatCannotBeOpened) {
  ProgramResult r = RunQrtcli({"-L3", "-F/nonexistent/dir/x", "-s"}, "close\n");
  EXPECT_EQ(r.exitStatus, 0);
  // The error is the very first output: no banner precedes it.
  EXPECT_EQ(r.out.compare(0, 16, "Command Error: <"), 0) << r.out;
  EXPECT_EQ(r.out.find("VRENCMD> "), std::string::npos);
  EXPECT_EQ(r.out.find("-----"), std::string::npos);
}

// An option that does not fit its buffer is named, and nothing runs: no
// console, no command.
TEST(E2e, OverlongOptionRunsNothing) {
  ProgramResult r = RunQrtcli({"-F/tmp/a-directory-with-a-long-name/t.log", "container", "list"}, "close\n");
  EXPECT_EQ(r.exitStatus, 1);
  // The whole output is this one line, so no banner was printed either.
  EXPECT_EQ(r.out,
            "Command Error: <The option '-F/tmp/a-directory-with-a-long-name/t.log' is longer than 29 characters; "
            "nothing was run.>\n");
}

// Every value type, normalised in the echo line.
TEST(E2e, EchoOfEveryValueType) {
  // The echo shows each value normalised: 4k becomes 4,096, yes becomes TRUE, 2+3*4 becomes 20
  // (multiplication first), a triple becomes BUS/ID/LUN fields, and 1M becomes 1,048,576.
  ProgramResult r = RunQrtcli({"-s", "ttbl"}, "clitest all /integer=4k yes 2+3*4 \"a b\" (0:3:1) ((0,3,0),1M) 5\n");
  EXPECT_NE(r.out.find("\nExecuting: clitest all /integer=4,096  TRUE 20  \"a b\" (BUS=0,ID=3,LUN=1) "
                       "((BUS=0,ID=3,LUN=0),1,048,576 ) 5 \n"),
            std::string::npos)
      << r.out;
}

TEST(E2e, RepeatedItemTakesZeroOrMore) {
  ProgramResult r = RunQrtcli({"-s", "ttbl"}, "clitest rptbool\nclitest rptbool y n 1\n");
  EXPECT_NE(r.out.find("\nExecuting: clitest rptbool \n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nExecuting: clitest rptbool TRUE FALSE TRUE \n"), std::string::npos) << r.out;
}

TEST(E2e, GroupsEchoTheirNames) {
  // "container" alone enters the group prompt. "list" then runs as "container list", a fully named
  // "disk list" still runs inside the group, and the empty line leaves the group for the top
  // prompt.
  ProgramResult r = RunQrtcli({"-s"}, "container\nlist\ndisk list\n\n");
  std::string out = StripBanner(r.out);
  // The 24 characters are the 9-character top prompt, a newline, the 13-character group prompt and
  // its newline.
  EXPECT_EQ(out.compare(0, 24, "VRENCMD> \n_container > \n"), 0) << out;
  EXPECT_NE(out.find("Executing: container list \n"), std::string::npos) << out;
  EXPECT_NE(out.find("Executing: disk list \n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 23), "_container > \nVRENCMD> ") << out;
}

TEST(E2e, CommandLineCommandsRunInOrderThenExit) {
  // ":" separates commands given on the command line. They run in order and the program then exits
  // with status 1 without reading "close". The second echo keeps a trailing space, which the first
  // lacks.
  ProgramResult r = RunQrtcli({"container", "foo:disk", "foo"}, "close\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(StripBanner(r.out), std::string("\n")
                                    .append(ParsingError("Unrecognized subcommand", "container foo", 10))
                                    .append("\n")
                                    .append(ParsingError("Unrecognized subcommand", "disk foo ", 5)));
}

TEST(E2e, CommandLineTooLongRunsNothing) {
  std::vector<std::string> args{"container"};
  // The joined text is "container" plus 120 copies of " list-list", 9 + 1200 = 1209 characters.
  for (int i = 0; i < 120; ++i) args.push_back("list-list");
  ProgramResult r = RunQrtcli(args);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(StripBanner(r.out),
            "Command Error: <The commands given on the command line are too long; none was run.>\n");
}

// A line longer than the command buffer is refused whole, and its rest does
// not become a second command; the next line runs.
TEST(E2e, OverlongInputLineIsRefused) {
  std::string line = "container foo" + std::string(2000, 'x') + "\n";
  // "Too many parameters" proves that the line after the refused one was parsed as "close x", and
  // that no part of the 2000 x's ran as a command.
  ProgramResult r = RunQrtcli({"-s"}, line + "close x\n");
  EXPECT_EQ(StripBanner(r.out), "VRENCMD> \nLine 1 of standard input is longer than 1023 characters and was not run.\n"
                                "VRENCMD> \nToo many parameters\nVRENCMD> ");
  EXPECT_EQ(r.exitStatus, 1);
}
