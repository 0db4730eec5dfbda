// The stand-ins for the host's disk tools as programs: what they hand the
// emulator, the exit code they end with and what they print.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace {

// Builds the tool's path from the emulator's: everything up to and including the last '/' of
// CtlemuPath, then the tool name. With no '/' in it, rfind gives npos, npos + 1 wraps to 0, and
// the result is the bare tool name.
std::string ToolPath(const std::string& tool) {
  const std::string emulator = CtlemuPath();
  return emulator.substr(0, emulator.rfind('/') + 1) + tool;
}

struct ToolCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  int exitStatus;
  const char* out;  // standard output
  const char* err;  // standard error
};

class HostToolProgramTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(HostToolProgramTest, EndsWithTheEmulatorsExitCode) {
  // A single adapter, index 0, with one 1 GiB disk on bus 0 in one volume container, so a running
  // emulator is there for the tool to reach.
  EmulatorProcess emu(R"({"adapters":[{"index":0,"hostDisks":{},"disks":[{"count":1,"bus":0,"size":"1GiB"}],
    "containers":[{"kind":"volume","disks":[0]}]}]})");
  ASSERT_TRUE(emu.Start()) << emu.Log();
  const ToolCase& c = GetParam();
  const ProgramResult r = RunProgram(ToolPath(c.tool), c.args, "", {{"CTLEMU_DIR", emu.Dir()}}, 30);
  EXPECT_EQ(c.exitStatus, r.exitStatus) << r.err;
  EXPECT_EQ(c.out, r.out);
  EXPECT_EQ(c.err, r.err);
  // Every case, including the refused ones, must show up in the emulator's host-tool-runs answer.
  EXPECT_NE(std::string::npos, emu.Query({"host-tool-runs"}).find(c.tool));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, HostToolProgramTest,
    ::testing::Values(ToolCase{"Scan", "sdiadd", {"-n"}, 0, "1 disks added\n", ""},
                      ToolCase{"ScanWithoutFlag", "sdiadd", {}, 2, "", "usage: sdiadd -n\n"},
                      ToolCase{"RemoveUnknown", "sdirm", {"-n", "c0b0t5d0"}, 1, "", "sdirm: no disk c0b0t5d0\n"}),
    [](const ::testing::TestParamInfo<ToolCase>& i) { return std::string(i.param.name); });

// With CTLEMU_DIR at a path where nothing listens, sdirm exits with 1 and names that directory on
// standard error.
TEST(HostToolProgram, WithoutAnEmulatorItFails) {
  const ProgramResult r = RunProgram(ToolPath("sdirm"), {"-n", "c0b0t0d0"}, "", {{"CTLEMU_DIR", "/nonexistent"}}, 30);
  EXPECT_EQ(1, r.exitStatus);
  EXPECT_EQ("sdirm: no controller emulator answers in /nonexistent\n", r.err);
}

}  // namespace
