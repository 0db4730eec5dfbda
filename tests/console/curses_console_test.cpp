// The full-screen console as a person meets it: qrtcli started in a real
// terminal (tmux), typed at and read back from the screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/tmux_session.h"
#include "support/run_program.h"

namespace {

const std::string kPagingWide = "( <SPACEBAR>:next screen, <Enter>:next line, <C>:Continuous, <Q>:Quit Early )";
const std::string kPagingMedium = "(<SPACEBAR>,<Enter>,<C>,<Q>)";
const std::string kPagingNarrow = "(SPC,Entr,C,Q)";

// The program with `args`, then its exit status and the terminal's modes,
// kept on screen after it ends.
std::string Command(const std::string& args = "") {
  return TmuxSession::Quote(QrtcliPath()) + (args.empty() ? "" : " " + args) +
         "; echo rc=$?; stty -a; sleep 600";
}

// The terminal is back in its normal modes: line editing and echo are on.
void ExpectSaneTerminal(TmuxSession& t) {
  ASSERT_TRUE(t.WaitForText("speed ")) << t.ScreenText();
  std::string screen = " " + t.ScreenText(true);
  for (char& c : screen)
    if (c == '\n') c = ' ';
  EXPECT_NE(screen.find(" icanon "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" echo "), std::string::npos) << screen;
  EXPECT_EQ(screen.find(" -icanon "), std::string::npos) << screen;
  EXPECT_EQ(screen.find(" -echo "), std::string::npos) << screen;
}

class CursesConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TmuxSession::TmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  }

  // Starts the program at the given size and waits for its first prompt.
  std::unique_ptr<TmuxSession> Start(int cols, int rows, const std::string& args = "") {
    auto t = std::make_unique<TmuxSession>(cols, rows, Command(args));
    EXPECT_TRUE(t->Started());
    EXPECT_TRUE(t->WaitForText("VRENCMD>")) << t->ScreenText();
    return t;
  }

  // Types a line that no command matches and waits for the interpreter to
  // echo it back; the echo shows exactly what the line editor handed over.
  static void ExpectEntered(TmuxSession& t, const std::vector<std::string>& keys, const std::string& line) {
    t.Keys(keys);
    t.Keys({"Enter"});
    EXPECT_TRUE(t.WaitForText("\n>>> " + line + "\n")) << "expected " << line << "\n" << t.ScreenText();
    // The next prompt is up before the next keys are sent.
    EXPECT_TRUE(t.WaitUntil([&] { return t.CursorLine() == "VRENCMD>"; })) << t.ScreenText();
  }
};

}  // namespace

TEST_F(CursesConsole, StartShowsBannerPromptAndStatusLine) {
  auto t = Start(80, 24);
  std::vector<std::string> rows = t->Screen();
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[0], std::string(80, '-'));
  EXPECT_NE(rows[1].find("Command Line Interface"), std::string::npos);
  EXPECT_EQ(rows[3], std::string(80, '-'));
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[5], "VRENCMD>");
  EXPECT_EQ(t->CursorRow(), 5);
  EXPECT_EQ(t->CursorColumn(), 9);
  // The key-state field sits behind a text field of 80 - 9 columns.
  EXPECT_EQ(rows[23], std::string(72, ' ') + "<INS>");

  t->Keys({"IC"});
  EXPECT_TRUE(t->WaitUntil([&] { return t->Screen()[23] == std::string(72, ' ') + "<OVR>"; })) << t->ScreenText();
  t->Keys({"IC"});
  EXPECT_TRUE(t->WaitUntil([&] { return t->Screen()[23] == std::string(72, ' ') + "<INS>"; })) << t->ScreenText();
}

TEST_F(CursesConsole, EditingKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string line;
  };
  const Case cases[] = {
      {{"zzabc", "Left", "Left", "X"}, "zzaXbc"},                       // insert mode pushes the rest right
      {{"IC", "zzabc", "Left", "Left", "X", "IC"}, "zzaXc"},            // overwrite mode replaces
      {{"IC", "zzab", "X", "IC"}, "zzabX"},                             // overwrite at the end appends
      {{"zzab", "Home", "Y"}, "Yzzab"},                                 // Home
      {{"zzab", "Home", "End", "Y"}, "zzabY"},                          // End
      {{"zzwxyz", "Left", "Left", "BSpace"}, "zzwyz"},                  // Backspace removes to the left
      {{"zzwxyz", "Left", "Left", "C-h"}, "zzwyz"},                     // so does Ctrl-H
      {{"zzwxyz", "Left", "Left", "DC"}, "zzwxz"},                      // Delete removes under the cursor
      {{"zzq", "Home", "BSpace", "Left"}, "zzq"},                       // nothing left of the start
      {{"zzr", "DC", "Right"}, "zzr"},                                  // nothing right of the end
      {{"zzab", "Left", "Escape", "[2~", "X", "Escape", "[2~"}, "zzaX"},  // escape sequence of Insert
  };
  auto t = Start(80, 24);
  for (const Case& c : cases) ExpectEntered(*t, c.keys, c.line);
}

// A full line takes no more characters and is entered only by Enter: a line
// cut where the room ends could name another object than the one typed.
TEST_F(CursesConsole, FullLineWaitsForEnter) {
  auto t = Start(80, 24);
  auto echoed = [&](const std::string& line) {
    return t->WaitUntil([&] { return t->ScreenFlat().find(">>> " + line + ">>> ^") != std::string::npos; });
  };
  // 1,100 characters typed without Enter: the line holds the first 1,023.
  // The last one is then replaced, which shows when every key has been read.
  t->Type(std::string(1100, 'z'));
  t->Keys({"C-h"});
  t->Type("y");
  ASSERT_TRUE(t->WaitUntil([&] {
    const std::string row = t->CursorLine();
    return row.size() > 2 && row.compare(row.size() - 2, 2, "zy") == 0;
  })) << t->ScreenText();
  EXPECT_EQ(t->ScreenFlat().find(">>> "), std::string::npos) << "a line ran without Enter\n" << t->ScreenText();
  t->Keys({"Enter"});
  EXPECT_TRUE(echoed(std::string(1022, 'z') + "y")) << t->ScreenText();
  EXPECT_TRUE(t->WaitUntil([&] { return t->CursorLine() == "VRENCMD>"; })) << t->ScreenText();

  // Inserting into a full line changes nothing; overwriting inside it does.
  t->Type(std::string(1021, 'z'));
  t->Keys({"Home", "a", "b", "c", "IC", "X", "IC", "Enter"});
  EXPECT_TRUE(echoed("abX" + std::string(1020, 'z'))) << t->ScreenText();
}

TEST_F(CursesConsole, HistoryRecall) {
  auto t = Start(80, 24);
  auto atPrompt = [&](const std::string& line) {
    return t->WaitUntil([&] { return t->CursorLine() == "VRENCMD>" + std::string(line.empty() ? "" : " ") + line; });
  };
  // With nothing recorded, Up changes nothing.
  t->Keys({"Up"});
  EXPECT_TRUE(atPrompt("")) << t->ScreenText();
  ExpectEntered(*t, {"zz1"}, "zz1");
  ExpectEntered(*t, {"zz2"}, "zz2");
  t->Keys({"Enter"});  // an empty line is not recorded
  EXPECT_TRUE(t->WaitUntil([&] { return t->Screen()[t->CursorRow() - 1] == "VRENCMD>"; })) << t->ScreenText();

  const std::pair<const char*, const char*> steps[] = {
      {"Up", "zz2"}, {"Up", "zz1"}, {"Up", "zz1"}, {"Down", "zz2"}, {"Down", ""}, {"Up", "zz2"},
  };
  for (const auto& [key, line] : steps) {
    t->Keys({key});
    EXPECT_TRUE(atPrompt(line)) << key << " should show '" << line << "'\n" << t->ScreenText();
  }
  // A recalled line is edited and run like a typed one.
  t->Keys({"BSpace", "9", "Enter"});
  EXPECT_TRUE(t->WaitForText("\n>>> zz9\n")) << t->ScreenText();
}

TEST_F(CursesConsole, PagingKeys) {
  auto t = Start(80, 24);
  t->Type("help");
  t->Keys({"Enter"});
  // The prompt takes the last output row once more than 24 - 5 lines went by.
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == kPagingWide; })) << t->ScreenText();
  EXPECT_EQ(t->Screen()[23], std::string(72, ' ') + "<INS>");

  // Enter: exactly one more line.
  std::vector<std::string> before = t->Screen();
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitUntil([&] {
    std::vector<std::string> now = t->Screen();
    return now[22] == kPagingWide && now[20] == before[21];
  })) << t->ScreenText();
  EXPECT_EQ(t->Screen()[0], before[1]);

  // Blank: a further screenful.
  before = t->Screen();
  t->Keys({"Space"});
  ASSERT_TRUE(t->WaitUntil([&] {
    std::vector<std::string> now = t->Screen();
    return now[22] == kPagingWide && now[0] != before[1] && now[0] != before[0];
  })) << t->ScreenText();

  // c: the rest without prompts, up to the next command prompt.
  t->Keys({"c"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->CursorLine() == "VRENCMD>"; })) << t->ScreenText();
  EXPECT_EQ(t->ScreenText().find(kPagingWide), std::string::npos);

  // q: the rest is not shown; the next prompt follows at once.
  t->Type("help");
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == kPagingWide; })) << t->ScreenText();
  before = t->Screen();
  t->Keys({"q"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->CursorLine() == "VRENCMD>"; })) << t->ScreenText();
  std::vector<std::string> after = t->Screen();
  const int row = t->CursorRow();
  // What was on screen above the paging prompt is still the last output.
  EXPECT_EQ(after[row - 2], before[21]) << t->ScreenText();

  // The paging state ends with the command: the next help pages again.
  t->Type("help");
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == kPagingWide; })) << t->ScreenText();
}

TEST_F(CursesConsole, CtrlCAtPagingPromptEndsWithStatusOne) {
  auto t = Start(80, 24);
  t->Type("help");
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == kPagingWide; })) << t->ScreenText();
  t->Keys({"C-c"});
  EXPECT_TRUE(t->WaitForText("rc=1\n")) << t->ScreenText();
  ExpectSaneTerminal(*t);
}

TEST_F(CursesConsole, CtrlCWhileTypingEndsByTheSignal) {
  auto t = Start(80, 24);
  t->Type("zzpartial");
  t->Keys({"C-c"});
  EXPECT_TRUE(t->WaitForText("rc=130\n")) << t->ScreenText();
  ExpectSaneTerminal(*t);
}

// The paging prompt is the widest of the three that fits the screen.
TEST_F(CursesConsole, PagingPromptFitsTheWidth) {
  struct Case {
    int cols;
    std::string prompt;
  };
  const Case cases[] = {
      {78, kPagingWide},
      {77, kPagingWide.substr(1)},  // as wide as the screen: its last 76 characters
      {60, kPagingMedium},
      {20, kPagingNarrow},
  };
  for (const Case& c : cases) {
    auto t = Start(c.cols, 24);
    t->Type("help");
    t->Keys({"Enter"});
    EXPECT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == c.prompt; })) << c.cols << "\n" << t->ScreenText();
    // Help is wrapped to the screen: no line runs into the next row (the
    // banner's dash lines alone are as wide as the screen).
    for (const std::string& row : t->Screen()) {
      if (row.find_first_not_of('-') != std::string::npos) {
        EXPECT_LT(static_cast<int>(row.size()), c.cols) << row;
      }
    }
  }
}

// A text wider than the window is written in pieces of the window's width,
// and no paging prompt cuts into it; the prompt comes after it.
TEST_F(CursesConsole, WideTextIsNotInterruptedByPaging) {
  auto t = Start(20, 24);
  const std::string line = "zz" + std::string(398, 'w');
  t->Type(line);
  t->Keys({"Enter"});
  // The echo takes 21 rows of 20; more than 24 - 5 lines have gone by.
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[22] == kPagingNarrow; })) << t->ScreenText();
  EXPECT_NE(t->ScreenFlat().find(">>> " + line + ">>> ^"), std::string::npos) << t->ScreenText();
  t->Keys({"Space"});
  EXPECT_TRUE(t->WaitUntil([&] { return t->CursorLine() == "VRENCMD>"; })) << t->ScreenText();
}

TEST_F(CursesConsole, ResizeRebuildsTheScreen) {
  auto t = Start(80, 24);
  t->Type("zzab");
  ASSERT_TRUE(t->WaitUntil([&] { return t->CursorLine() == "VRENCMD> zzab"; })) << t->ScreenText();
  t->Resize(60, 20);
  // The prompt and the line typed so far move to the top row; the status
  // line is rebuilt at the new width.
  ASSERT_TRUE(t->WaitUntil([&] {
    std::vector<std::string> rows = t->Screen();
    return rows.size() == 20 && rows[0] == "VRENCMD> zzab" && rows[19] == std::string(52, ' ') + "<INS>";
  })) << t->ScreenText();
  EXPECT_EQ(t->CursorRow(), 0);
  EXPECT_EQ(t->CursorColumn(), 13);
  t->Keys({"c", "Enter"});
  EXPECT_TRUE(t->WaitForText("\n>>> zzabc\n")) << t->ScreenText();
  t->Type("help");
  t->Keys({"Enter"});
  ASSERT_TRUE(t->WaitUntil([&] { return t->Screen()[18] == kPagingMedium; })) << t->ScreenText();
  // Help is laid out for the new width.
  for (const std::string& row : t->Screen()) EXPECT_LT(row.size(), 60u) << row;
}

// Options and command words keep the plain console: no status line, the
// terminal's own line editing.
TEST_F(CursesConsole, PlainModeOptions) {
  for (const std::string args : {"-s", "-k", "-k zzword"}) {
    auto t = Start(80, 24, args);
    EXPECT_EQ(t->ScreenText().find("<INS>"), std::string::npos) << args << "\n" << t->ScreenText();
    t->Type("zzplain");
    t->Keys({"Enter"});
    EXPECT_TRUE(t->WaitForText("\n>>> zzplain\n")) << args << "\n" << t->ScreenText();
  }
}
