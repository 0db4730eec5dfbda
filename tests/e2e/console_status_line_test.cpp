// The status line of the full-screen console fed from the adapter's event
// thread: qrtcli in a real terminal (tmux) with an adapter of a controller
// emulator open, while the emulator's task progresses on its stepped clock;
// and Ctrl-C while a command waits for such a task.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/tmux_session.h"
#include "e2e/plain_output.h"
#include "e2e/task_wait.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace {

constexpr int kCols = 80;
constexpr int kRows = 24;
const std::string kPagingWide = "( <SPACEBAR>:next screen, <Enter>:next line, <C>:Continuous, <Q>:Quit Early )";

// The last row: the text field (80 - 9 columns, padded) and the key-state field.
std::string StatusRow(const std::string& text, const std::string& keyState = "<INS>") {
  std::string field = text;
  field.resize(kCols - 9, ' ');
  return field + " " + keyState;
}

// The progress line of a scrub task ("Func:SCZ") of the emulator's job `id`.
std::string Progress(const std::string& id, const std::string& state, const std::string& done) {
  std::string task = std::string(id.size() < 4 ? 4 - id.size() : 0, ' ') + id;
  return "Stat:OK!, Task:" + task + ", Func:SCZ Ctr:  , State:" + state + " " + done + "%";
}

class ConsoleStatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TmuxSession::TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    emu_ = std::make_unique<EmulatorProcess>();
    ASSERT_TRUE(emu_->Start()) << emu_->Log();
    // The emulator was started without a clock rate: its clock moves only
    // when the test steps it.
    t_ = std::make_unique<TmuxSession>(kCols, kRows,
                                       "CTLEMU_DIR=" + TmuxSession::Quote(emu_->Dir()) + " " +
                                           TmuxSession::Quote(QrtcliPath()) + "; echo rc=$?; sleep 600");
    ASSERT_TRUE(t_->Started());
    ASSERT_TRUE(t_->WaitForText("VRENCMD>")) << t_->ScreenText();
    t_->Type("open qvd0");
    t_->Keys({"Enter"});
    ASSERT_TRUE(t_->WaitUntil([&] { return t_->CursorLine() == "QVD0>"; })) << t_->ScreenText();
  }

  // Starts a scrub of 50 units at 5 units per second of the emulator's clock
  // and answers its job id.
  std::string StartJob() {
    std::string id = emu_->Query({"job-start", "0", "2", "0", "50", "5"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  void StepClock(int ms) { ASSERT_TRUE(emu_->Control({"step-clock", std::to_string(ms)})); }

  bool StatusShows(const std::string& row) {
    return t_->WaitUntil([&] {
      std::vector<std::string> rows = t_->Screen();
      return static_cast<int>(rows.size()) == kRows && rows[kRows - 1] == row;
    });
  }

  // No row of the output window holds a progress text.
  void ExpectOutputWindowClean() {
    std::vector<std::string> rows = t_->Screen();
    for (int i = 0; i + 1 < static_cast<int>(rows.size()); ++i)
      EXPECT_EQ(rows[i].find("Stat:"), std::string::npos) << "row " << i << "\n" << t_->ScreenText();
  }

  // Declared first, destroyed last: the program ends before its emulator.
  std::unique_ptr<EmulatorProcess> emu_;
  std::unique_ptr<TmuxSession> t_;
};

}  // namespace

// Progress reports replace each other on the last row while the user types;
// the key-state field stays, the typed line and the cursor are left alone.
TEST_F(ConsoleStatusLine, ProgressWhileTyping) {
  t_->Type("zzpart");
  ASSERT_TRUE(t_->WaitUntil([&] { return t_->CursorLine() == "QVD0> zzpart"; })) << t_->ScreenText();
  const int row = t_->CursorRow();

  const std::string id = StartJob();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "RUN", "  0.0")))) << t_->ScreenText();
  StepClock(4000);
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "RUN", " 40.0")))) << t_->ScreenText();
  StepClock(6000);
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "DNE", "100.0")))) << t_->ScreenText();

  EXPECT_EQ(t_->CursorRow(), row);
  EXPECT_EQ(t_->CursorColumn(), static_cast<int>(std::string("QVD0> zzpart").size()));
  ExpectOutputWindowClean();

  // The key-state field redrawn by Insert keeps the progress text beside it.
  t_->Keys({"IC"});
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "DNE", "100.0"), "<OVR>"))) << t_->ScreenText();
  t_->Keys({"IC"});
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "DNE", "100.0")))) << t_->ScreenText();

  // The line typed before the reports is entered whole.
  t_->Keys({"Enter"});
  EXPECT_TRUE(t_->WaitForText("\n>>> zzpart\n")) << t_->ScreenText();
}

// A paging prompt waiting for its key does not hold progress back.
TEST_F(ConsoleStatusLine, ProgressWhileAPagingPromptWaits) {
  t_->Type("help");
  t_->Keys({"Enter"});
  ASSERT_TRUE(t_->WaitUntil([&] { return t_->Screen()[kRows - 2] == kPagingWide; })) << t_->ScreenText();
  const std::vector<std::string> page = t_->Screen();

  const std::string id = StartJob();
  ASSERT_FALSE(id.empty());
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "RUN", "  0.0")))) << t_->ScreenText();
  StepClock(2000);
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "RUN", " 20.0")))) << t_->ScreenText();

  // The page and its prompt are untouched, and the prompt still takes its key.
  std::vector<std::string> now = t_->Screen();
  for (int i = 0; i + 1 < kRows; ++i) EXPECT_EQ(now[i], page[i]) << "row " << i;
  t_->Keys({"q"});
  EXPECT_TRUE(t_->WaitUntil([&] { return t_->CursorLine() == "QVD0>"; })) << t_->ScreenText();
  StepClock(8000);
  EXPECT_TRUE(StatusShows(StatusRow(Progress(id, "DNE", "100.0")))) << t_->ScreenText();
  ExpectOutputWindowClean();
}

// Ctrl-C while a command waits for a task that never ends (the emulator's
// clock is not stepped) ends the program at once, by the signal, and gives
// the terminal back in its normal modes.
TEST(ConsoleInterrupt, CtrlCDuringAWaitEndsTheProgram) {
  if (TmuxSession::TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  EmulatorProcess emu;
  ASSERT_TRUE(emu.Start()) << emu.Log();
  // The shell stays to report: an interactive shell would not be in the
  // terminal's foreground group while the program runs.
  // What the program writes on its error output (a sanitizer's report) is
  // kept apart from the screen.
  const std::string errors = emu.Dir() + "/qrtcli.err";
  TmuxSession t(kCols, kRows,
                "trap : INT; CTLEMU_DIR=" + TmuxSession::Quote(emu.Dir()) + " " + TmuxSession::Quote(QrtcliPath()) +
                    " 2>" + TmuxSession::Quote(errors) + "; echo rc=$?; stty -a; sleep 600");
  ASSERT_TRUE(t.Started());
  ASSERT_TRUE(t.WaitForText("VRENCMD>")) << t.ScreenText();
  t.Type("open qvd0");
  t.Keys({"Enter"});
  ASSERT_TRUE(t.WaitUntil([&] { return t.CursorLine() == "QVD0>"; })) << t.ScreenText();
  t.Type("disk verify /wait (0,0,0)");
  t.Keys({"Enter"});

  // The program waits once it has asked twice after its task.
  constexpr u32 kVerifyJob = 3;
  u32 task = 0;
  ASSERT_TRUE(t.WaitUntil([&] {
    if (task == 0) {
      const nlohmann::json jobs = nlohmann::json::parse(emu.Query({"dump", "0", "jobs"}))["jobs"];
      for (const nlohmann::json& j : jobs)
        if (j["type"] == kVerifyJob) task = j["id"].get<u32>();
      return false;
    }
    return TaskDetailRequests(emu, task) >= 2;
  })) << t.ScreenText();
  // The task's progress is drawn on the status line by the event thread while
  // the main thread waits: the interrupt ends the screen in the middle of
  // the event thread's drawing, not only beside the main thread's.
  const std::string before = t.Screen()[kRows - 1];
  ASSERT_TRUE(emu.Control({"step-clock", "1000"}));
  ASSERT_TRUE(t.WaitUntil([&] { return t.Screen()[kRows - 1] != before; })) << t.ScreenText();

  t.Keys({"C-c"});
  ASSERT_TRUE(t.WaitForText("rc=130\n", false, 20)) << t.ScreenText();
  ASSERT_TRUE(t.WaitForText("speed ")) << t.ScreenText();
  std::string modes = std::string(" ").append(t.ScreenText(true));
  for (char& c : modes)
    if (c == '\n') c = ' ';
  for (const char* mode : {" icanon ", " echo ", " isig "}) EXPECT_NE(modes.find(mode), std::string::npos) << mode << modes;
  for (const char* mode : {" -icanon ", " -echo ", " -isig "}) EXPECT_EQ(modes.find(mode), std::string::npos) << mode << modes;
  // Ending the screen waited for the event thread's drawing: a build with a
  // race detector found no race between them.
  EXPECT_EQ(ReadFile(errors), "");
}
