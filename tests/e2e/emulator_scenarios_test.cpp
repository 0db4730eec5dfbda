// End-to-end scenarios against a controller emulator: each is a set of files
// under emulator_scenarios/ that share a name: the expected output (.out),
// the emulator's configuration (.json, or the folder's emulator.json), the
// input lines (.in), and optionally the program's arguments (.args, one a
// line; default -s), control verbs sent to the emulator before the program
// runs (.ctl, one a line), the exit status (.status; default 0) and checks
// of the emulator's model after the run (.model, one a line: a part of
// adapter 0's model, a JSON pointer into it and the JSON value expected
// there; lines that start with # are comments). The real qrtcli runs in
// plain mode against a real ctlemu started for the scenario; its output
// after the banner, without the task-progress lines of the status line (they
// come when the controller sends them), must match the expected text,
// literal except for "{{regex}}" marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/plain_output.h"
#include "e2e/scenario_match.h"
#include "support/emulator_fixture.h"
#include "support/emulator_model.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

fs::path Root() { return fs::path(__FILE__).parent_path() / "emulator_scenarios"; }

// Scenario names: paths of the .out files below the root, without the
// extension.
std::vector<std::string> Names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(Root(), ec))
    if (e.path().extension() == ".out") names.push_back(fs::relative(e.path(), Root()).replace_extension().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> LinesOf(const fs::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(p));
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

class EmulatorScenario : public ::testing::TestWithParam<std::string> {};

}  // namespace

TEST_P(EmulatorScenario, Runs) {
  const fs::path base = Root() / GetParam();
  auto file = [&](const char* extension) { return fs::path(base.string() + extension); };
  fs::path config = file(".json");
  if (!fs::exists(config)) config = base.parent_path() / "emulator.json";
  ASSERT_TRUE(fs::exists(config)) << "no emulator configuration for " << GetParam();

  // The emulator of the scenario before is taken over, reset to this one's
  // configuration, where there is one.
  std::unique_ptr<EmulatorProcess> emulator = EmulatorProcess::TakeSpareOrStart(ReadFile(config));
  ASSERT_TRUE(emulator->Running()) << emulator->Log();
  if (fs::exists(file(".ctl")))
    for (const std::string& line : LinesOf(file(".ctl"))) {
      std::string reply;
      ASSERT_TRUE(emulator->Control(Words(line), &reply)) << line << ": " << reply;
    }

  std::vector<std::string> args{"-s"};
  if (fs::exists(file(".args"))) args = LinesOf(file(".args"));
  const std::string input = fs::exists(file(".in")) ? ReadFile(file(".in")) : "";
  int status = 0;
  if (fs::exists(file(".status"))) status = std::stoi(ReadFile(file(".status")));

  // The run is the whole test: it may take nearly all of the test's bound.
  ProgramResult r = RunProgram(QrtcliPath(), args, input, {{"CTLEMU_DIR", emulator->Dir()}});
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exitStatus, status) << r.err;
  const scenario::Result match = scenario::Compare(ReadFile(file(".out")), WithoutProgressLines(StripBanner(r.out)));
  EXPECT_TRUE(match.same) << GetParam() << ": expected (-) and written (+) differ:\n" << match.diff;

  if (fs::exists(file(".model")))
    for (const std::string& line : LinesOf(file(".model"))) {
      if (line[0] == '#') continue;
      std::istringstream in(line);
      std::string part, pointer, expected;
      in >> part >> pointer;
      std::getline(in, expected);
      const nlohmann::json model = ModelPart(*emulator, part);
      const nlohmann::json::json_pointer at(pointer);
      if (!model.contains(at)) {
        ADD_FAILURE() << line << ": not in the model: " << model.dump();
        continue;
      }
      EXPECT_EQ(model[at], nlohmann::json::parse(expected)) << line;
    }
  EmulatorProcess::HandBack(std::move(emulator));
}

INSTANTIATE_TEST_SUITE_P(E2e, EmulatorScenario, ::testing::ValuesIn(Names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// The matcher itself: literal text, marks, and the diff it reports.
TEST(ScenarioMatch, LiteralMarksAndDiff) {
  EXPECT_TRUE(scenario::Compare("a (b) 1.5\nprompt> ", "a (b) 1.5\nprompt> ").same);
  EXPECT_FALSE(scenario::Compare("a (b) 1.5\n", "a (b) 105\n").same) << "a dot is a dot outside a mark";
  EXPECT_TRUE(scenario::Compare(" 0 {{\\d{6} \\d\\d:\\d\\d}} x\n", " 0 010104 00:00 x\n").same);
  EXPECT_FALSE(scenario::Compare(" 0 {{\\d{6}}} x\n", " 0 01010 x\n").same);
  EXPECT_FALSE(scenario::Compare("one\n", "one\ntwo\n").same) << "an extra line is a difference";
  const scenario::Result r = scenario::Compare("same\nwant\n", "same\ngot\n");
  EXPECT_EQ(r.diff, "  same\n- want\n+ got\n");
}

// Progress reports are taken out wherever they fell: behind a line a command
// wrote, or below the prompt, which was then shown again.
TEST(ScenarioMatch, ProgressReportsLeaveNoTrace) {
  const struct {
    const char* written;
    const char* without;
  } cases[] = {
      {"QVD0> \nExecuting: task list \nStat: Scrub 0: 50%\nline\n", "QVD0> \nExecuting: task list \nline\n"},
      {"QVD0> \nStat: Scrub 0: 50%\nQVD0> \nExecuting: exit \n", "QVD0> \nExecuting: exit \n"},
      {"QVD0> \nStat: a\nStat: b\nQVD0> \nStat: c\nQVD0> \nExecuting: exit \n", "QVD0> \nExecuting: exit \n"},
      {"QVD0> \nQVD0> \nExecuting: exit \n", "QVD0> \nQVD0> \nExecuting: exit \n"},
      // A report that splits a line is no whole line: the split shows.
      {"QVD0> \nExecuting: task liStat: Scrub 0: 50%\nst \n", "QVD0> \nExecuting: task liStat: Scrub 0: 50%\nst \n"},
      {"QVD0> Stat: a\nQVD0> \nExecuting: exit \n", "QVD0> Stat: a\nQVD0> \nExecuting: exit \n"},
      // Below the prompt, but the prompt is not shown again: only the report goes.
      {"QVD0> \nStat: a\nExecuting: exit \n", "QVD0> \nExecuting: exit \n"},
      {"QVD0> \nStat: a\nQVD0> ", "QVD0> "},
      {"line\nStat: unfinished", "line\nStat: unfinished"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutProgressLines(c.written), c.without) << c.written;
  // However many reports come at one prompt.
  std::string many = "QVD0> \n";
  for (int i = 0; i < 20000; ++i) many.append("Stat: Scrub 0: 50%\n");
  many.append("QVD0> \nExecuting: exit \n");
  EXPECT_EQ(WithoutProgressLines(many), "QVD0> \nExecuting: exit \n");
}
