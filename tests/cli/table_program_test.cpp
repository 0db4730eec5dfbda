// Which commands the running program offers: the start-up words dki, ttbl and
// clusterforall and the context masks decide what a command line may name.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

struct OfferedCase {
  std::vector<std::string> args;  // start-up words, then the command line
  bool recognised;                // the line reaches a handler or enters a group
};

void PrintTo(const OfferedCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << '"' << a << "\" ";
  *os << (c.recognised ? "recognised" : "refused");
}

class ProgramOffers : public testing::TestWithParam<OfferedCase> {};

TEST_P(ProgramOffers, RecognisesOnlyOfferedCommands) {
  const OfferedCase& c = GetParam();
  ProgramResult r = RunProgram(QrtcliPath(), c.args, "", {}, 30);
  ASSERT_EQ(r.signal, 0) << r.err;
  const bool refused = r.out.find("Parsing Error") != std::string::npos ||
                       r.out.find("not available from the current context") != std::string::npos;
  std::string line;
  for (const auto& a : c.args) line += a + " ";
  EXPECT_EQ(!refused, c.recognised) << line << "\n" << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    CommandTree, ProgramOffers,
    testing::Values(
        // Root tables registered by start-up words.
        OfferedCase{{"config showcache"}, false},
        OfferedCase{{"dki", "config showcache"}, true},
        OfferedCase{{"clitest list"}, false},
        OfferedCase{{"ttbl", "clitest list"}, true},
        OfferedCase{{"ttbl", "clutest GetAdapterByDiskSet 1 2"}, true},
        OfferedCase{{"xwcq", "clitest list"}, false},
        // Rows of other operating-system classes.
        OfferedCase{{"history_size 20"}, true},
        OfferedCase{{"toggle_more"}, false},
        OfferedCase{{"clusterforall", "toggle_more"}, false},
        OfferedCase{{"remote list"}, false},
        OfferedCase{{"clusterforall", "remote list"}, true},
        OfferedCase{{"mail show server"}, false},
        OfferedCase{{"clusterforall", "mail show server"}, true},
        OfferedCase{{"disk_set"}, true},
        OfferedCase{{"disk_set list"}, false},
        OfferedCase{{"clusterforall", "disk_set attach 1 2"}, true},
        OfferedCase{{"disk zero 0"}, false},
        OfferedCase{{"clusterforall", "disk zero 0"}, true},
        // Features the context lacks.
        OfferedCase{{"container show snapshot 0"}, false},
        OfferedCase{{"clusterforall", "container show snapshot 0"}, true},
        OfferedCase{{"clusterforall", "container show file_system"}, false},
        OfferedCase{{"diagnostic soft_error show"}, false},
        OfferedCase{{"clusterforall", "diagnostic soft_error show"}, true},
        // Switches.
        OfferedCase{{"task list /cluster_partner=0"}, false},
        OfferedCase{{"clusterforall", "task list /cluster_partner=0"}, true},
        OfferedCase{{"task list /all"}, true},
        OfferedCase{{"dki", "config DiagnosticFibTimeout /cluster_partner=0 true"}, true}));

}  // namespace
