// Script files run by qrtcli in plain mode: a line beginning with "@" runs
// the lines of a file as command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/plain_output.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A parsing error for a line that no command matches.
std::string Unrecognized(const std::string& line) {
  return "Parsing Error: <Unrecognized command>\n>>> " + line + "\n>>> ^\n";
}

class ScriptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qrt_script_e2e_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // Runs qrtcli -s with `input` and answers what follows the banner.
  std::string Run(const std::string& input, int expectedStatus = 1) {
    ProgramResult r = RunProgram(QrtcliPath(), {"-s"}, input);
    EXPECT_EQ(r.exitStatus, expectedStatus);
    return StripBanner(r.out);
  }

  fs::path dir_;
};

}  // namespace

TEST_F(ScriptFiles, LinesRunAsCommandLines) {
  // CR LF endings, a comment, a nested script, and a last line without LF.
  const std::string inner = Write("inner.scr", "zzinner\n");
  const std::string outer = Write("outer.scr", "zzfirst\r\n! zzcomment\n@" + inner + "\nzzlast");
  EXPECT_EQ(Run("@" + outer + "\n"), "VRENCMD> \n" + Unrecognized("zzfirst") + Unrecognized("zzinner") +
                                          Unrecognized("zzlast") + "VRENCMD> ");
}

TEST_F(ScriptFiles, GroupEnteredByAScriptStaysEntered) {
  const std::string script = Write("group.scr", "container\nzzsub\n");
  const std::string out = Run("@" + script + "\n\n");
  EXPECT_EQ(out, "VRENCMD> \n"
                 "Parsing Error: <Unrecognized subcommand>\n>>> zzsub\n>>> ^\n"
                 "_container > \nVRENCMD> ");
}

TEST_F(ScriptFiles, MissingFileIsNamedAsTyped) {
  const std::string missing = std::string("\"").append((dir_ / "no such file").string()).append("\"");
  EXPECT_EQ(Run("@" + missing + "\n"), "VRENCMD> \nThe file '" + missing + "' was not found.\nVRENCMD> ");
  // With its quotes the name may hold a blank.
  const std::string spaced = Write("with blank.scr", "zzspaced\n");
  EXPECT_EQ(Run("@\"" + spaced + "\"\n"), "VRENCMD> \n" + Unrecognized("zzspaced") + "VRENCMD> ");
}

TEST_F(ScriptFiles, LongLineIsRefusedWithAMessage) {
  // Cut at 511 characters, this line would run "container" and leave the
  // remainder as a second command.
  const std::string longLine = "container" + std::string(502, ' ') + "zzrest" + std::string(83, 'x');
  const std::string script = Write("long.scr", longLine + "\nzzafter\n");
  EXPECT_EQ(Run("@" + script + "\n"), "VRENCMD> \nLine 1 of '" + script +
                                          "' is longer than 511 characters and was not run.\n" +
                                          Unrecognized("zzafter") + "VRENCMD> ");
}

TEST_F(ScriptFiles, StoppedAfter4098Lines) {
  struct Case {
    int lines;
    bool stopped;
  };
  for (const Case& c : {Case{4097, false}, Case{4098, true}, Case{5000, true}}) {
    std::string text;
    for (int i = 0; i < c.lines - 1; ++i) text += "! comment\n";
    text += "zzlastline\n";
    const std::string script = Write("many.scr", text);
    const std::string out = Run("@" + script + "\n");
    const std::string stopped = "Execution of '" + script + "' was terminated by user.\n";
    EXPECT_EQ(out.find(stopped) != std::string::npos, c.stopped) << c.lines;
    // The 4098th line is the last one run.
    EXPECT_EQ(out.find(">>> zzlastline") != std::string::npos, c.lines <= 4098) << c.lines;
  }
}

TEST_F(ScriptFiles, ScriptThatRunsItselfEnds) {
  const std::string self = (dir_ / "self.scr").string();
  Write("self.scr", "zzonce\n@" + self + "\n");
  const std::string out = Run("@" + self + "\nzzstill\n");
  size_t count = 0;
  for (size_t at = out.find(">>> zzonce\n"); at != std::string::npos; at = out.find(">>> zzonce\n", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_NE(out.find("The script '" + self + "' was not run: it is already running.\n"), std::string::npos);
  // The program goes on reading commands.
  EXPECT_NE(out.find(">>> zzstill\n"), std::string::npos);
}
