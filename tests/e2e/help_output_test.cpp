// Help as qrtcli prints it in plain mode: the command tree, full help and
// single-command help, wrapped to the 79-column plain width.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/plain_output.h"
#include "support/run_program.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Help(const std::string& input) {
  ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, input);
  EXPECT_EQ(r.exitStatus, 1);
  return StripBanner(r.out);
}

}  // namespace

TEST(HelpOutput, TreeFitsThePlainWidth) {
  const std::string out = Help("help\n");
  const std::string start = "VRENCMD> \nExecuting: help\nclose - ";
  ASSERT_EQ(out.compare(0, start.size(), start), 0) << out.substr(0, 200);
  std::vector<std::string> lines = Lines(out);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 79u) << line;

  // Four blanks deeper per group level; continuation lines hang under the text.
  const std::string mirror = "        container create mirror - ";
  size_t at = out.find("\n" + mirror);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find("\n    container create - "), std::string::npos);
  EXPECT_NE(out.find("\ncontainer - "), std::string::npos);
  // A head of 34 characters hangs its continuation at 79 / 3 = 26.
  size_t next = out.find('\n', at + 1);
  const std::string continuation = out.substr(next + 1, out.find('\n', next + 1) - next - 1);
  EXPECT_EQ(continuation.compare(0, 26, std::string(26, ' ')), 0) << continuation;
  EXPECT_NE(continuation[26], ' ') << continuation;
}

TEST(HelpOutput, SingleCommandHelp) {
  struct Case {
    std::string line;
    std::string expected;  // the whole output of the line, up to the next prompt
  };
  const Case cases[] = {
      {"close ?",
       "close - Closes the currently opened controller when all access is completed.\n"
       "  FORMAT - close\n"},
      {"container create mmirror ?",
       "container create mmirror - Creates a multilevel container of mirror sets from\n"
       "                          a multilevel container of single entry volume sets.\n"
       "  FORMAT - container create mmirror {container} {scsi_device}\n"
       "           [{scsi_device}...]\n"
       "    /io_delay - Specifies the number of milliseconds between each I/O used for\n"
       "                the mirror create.\n"
       "    /wait - Specifies synchronous mirror create operation.\n"},
      {"container list ?",
       "container list - Lists the containers or the specified container on a\n"
       "                 controller.\n"
       "  FORMAT - container list [{container}]\n"
       "    /all - Lists all of the containers on the controller.\n"
       "    /full - Lists all details for the containers.\n"},
  };
  for (const Case& c : cases) {
    const std::string out = Help(c.line + "\n");
    EXPECT_EQ(out, "VRENCMD> \n" + c.expected + "VRENCMD> ") << c.line;
  }
}

TEST(HelpOutput, FullHelpListsSummaries) {
  const std::string out = Help("help/full\n");
  // A group row: its title line, then the summary of each command in it.
  EXPECT_NE(out.find("\ncontainer create - Container creation commands.\n"
                     "container create mirror - "),
            std::string::npos)
      << out.substr(0, 2000);
  EXPECT_NE(out.find("\n  FORMAT - close\n"), std::string::npos);
  for (const std::string& line : Lines(out)) EXPECT_LE(line.size(), 79u) << line;
}

// Inside a group the group's own table answers the help word with its
// command list, named as they are typed there.
TEST(HelpOutput, HelpInsideAGroupListsTheGroup) {
  const std::string out = Help("container create\nhelp\n");
  EXPECT_EQ(out.compare(0, 56, "VRENCMD> \n_container create > \nExecuting: help\nmirror - "), 0) << out;
  EXPECT_NE(out.find("\nmmirror - Creates a multilevel container of mirror sets from a multilevel\n"
                     "          container of single entry volume sets.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("\nclose - "), std::string::npos);
}
