// The built qrtcli against a real controller emulator, in plain mode through
// pipes: open and the adapter's prompt, close, exit and its status, the lock
// between two programs, task progress on the status line, and the output log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/fa_api.h"
#include "e2e/live_program.h"
#include "e2e/plain_output.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kIndex = 0;

std::string OneAdapter(int index, const std::string& extra = "") {
  return "{\"adapters\": [{\"index\": " + std::to_string(index) + extra + "}]}";
}

// The session as the tests compare it: behind the banner, without the echo
// of each command run ("Executing: ..."), which is the console's business.
std::string Session(const std::string& out) {
  std::string kept;
  std::istringstream lines(StripBanner(out));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Executing: ", 0) == 0) continue;
    kept += line;
    if (!lines.eof()) kept += "\n";
  }
  return kept;
}

class OpenCloseE2E : public ::testing::Test {
 protected:
  bool StartEmulator(const std::string& config) {
    emu_ = std::make_unique<EmulatorProcess>(config);
    if (!emu_->Start()) return false;
    emu_->UseForThisProcess();
    return true;
  }
  EmulatorProcess& Emu() { return *emu_; }
  ProgramResult Qrtcli(const std::vector<std::string>& args, const std::string& input = "") {
    return RunProgram(QrtcliPath(), args, input);
  }
  // Whether this process can open the adapter read-write now (and closes it again).
  static FSA_STATUS OpenHere(const char* name, FSA_ACCESS access = FSA_ACC_READ_WRITE) {
    void* handle = nullptr;
    void* partner = nullptr;
    FSA_STATUS status = FsaOpenAdapter2(name, nullptr, 4574, access, 1, nullptr, nullptr, &handle, &partner);
    if (status == 1) FsaCloseAdapter(handle);
    return status;
  }

  std::unique_ptr<EmulatorProcess> emu_;
};

TEST_F(OpenCloseE2E, OpenPromptCloseExit) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  ProgramResult r = Qrtcli({"-s"}, "open qvd0\nclose\nclose\nexit\n");
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(Session(r.out),
            "VRENCMD> \n"
            "\n"
            "QVD0> \n"
            "\n"
            "VRENCMD> \n"
            "Command Error: <Adapter must be opened before this command is used.>\n"
            "\n"
            "VRENCMD> \n");
  // Everything was given back: the device, the event channel and the lock.
  EXPECT_TRUE(Emu().WaitForCounter("descriptors", 0)) << Emu().Query({"counters"});
  EXPECT_TRUE(Emu().WaitForCounter("receivers", 0)) << Emu().Query({"counters"});
  EXPECT_EQ(OpenHere("qvd0"), 1u);
}

TEST_F(OpenCloseE2E, ExitClosesTheOpenAdapter) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  ProgramResult r = Qrtcli({"-s"}, "open qvd0\nexit\n");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "QVD0> ")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Command Error")) << r.out;
  // The adapter was closed, not just dropped: its event channel was shut.
  EXPECT_TRUE(Contains(Emu().Query({"request-log"}), "CLOSE_GET_ADAPTER_FIB"));
  EXPECT_EQ(OpenHere("qvd0"), 1u);
}

TEST_F(OpenCloseE2E, EndOfInputLeavesWithStatusOne) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  ProgramResult r = Qrtcli({"-s"}, "open qvd0\n");
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "QVD0> ")) << r.out;
  // The adapter was not closed (the lock ended with the process), but its
  // event thread was stopped before the exit: its receiver was closed.
  EXPECT_TRUE(Contains(Emu().Query({"request-log"}), "CLOSE_GET_ADAPTER_FIB"));
  EXPECT_EQ(OpenHere("qvd0"), 1u);
}

TEST_F(OpenCloseE2E, CommandWordsOnTheProgramLine) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  ProgramResult r = Qrtcli({"open qvd0 : close"});
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  EXPECT_FALSE(Contains(r.out, "Command Error")) << r.out;

  r = Qrtcli({"open qvd0 : exit"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "Command Error")) << r.out;
  EXPECT_EQ(OpenHere("qvd0"), 1u);
}

TEST_F(OpenCloseE2E, RefusalsAndCommandsThatNeedAnAdapter) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  ProgramResult r = Qrtcli({"-s"}, "open qvd9\nopen foo0\nclose\nexit\n");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(Session(r.out),
            "VRENCMD> \n"
            "Command Error: <The requested controller does not exist.>\n"
            "\n"
            "VRENCMD> \n"
            "Command Error: <The requested controller is of the wrong type.>\n"
            "\n"
            "VRENCMD> \n"
            "Command Error: <Adapter must be opened before this command is used.>\n"
            "\n"
            "VRENCMD> \n");
}

TEST_F(OpenCloseE2E, ReadWriteOpenIsExclusiveBetweenPrograms) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  TempDir dir;
  LiveProgram first({"-s"}, dir / "first.out");
  first.Send("open qvd0\n");
  ASSERT_TRUE(first.WaitForOutput("QVD0> ")) << first.Output();

  ProgramResult second = Qrtcli({"-s"}, "open qvd0\nopen /readonly qvd0\nclose\nexit\n");
  EXPECT_EQ(second.exitStatus, 0) << second.out;
  EXPECT_EQ(Session(second.out),
            "VRENCMD> \n"
            "Command Error: <Another application has opened this controller for read-write access.>\n"
            "\n"
            "VRENCMD> \n"
            "\n"
            "QVD0> \n"
            "\n"
            "VRENCMD> \n");

  // Once the first program closes, the second may open read-write.
  first.Send("close\n");
  ASSERT_TRUE(first.WaitForOutput("VRENCMD> ", 2)) << first.Output();
  second = Qrtcli({"-s"}, "open qvd0\nexit\n");
  EXPECT_FALSE(Contains(second.out, "Command Error")) << second.out;
  first.Send("exit\n");
  EXPECT_EQ(first.Finish(), 0) << first.Output();
  EXPECT_FALSE(Contains(StripBanner(first.Output()), "Command Error")) << first.Output();
}

TEST_F(OpenCloseE2E, TaskProgressOnTheStatusLine) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex, ", \"disks\": [{\"bus\": 0, \"target\": 0}]"))) << Emu().Log();
  // A verify of disk 0 (job type 3), 1000 units at 100 a second.
  std::string id;
  ASSERT_TRUE(Emu().Control({"job-start", std::to_string(kIndex), "3", "0", "1000", "100"}, &id)) << id;
  id = id.substr(0, id.find('\n'));
  const std::string task = "Task:" + std::string(4 - std::min<size_t>(4, id.size()), ' ') + id;
  TempDir dir;
  const std::string log = "\"" + (dir / "progress.log") + "\"";
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("logfile start " + log + "\nopen qvd0\n");
  // The running task is reported as soon as the adapter is open.
  ASSERT_TRUE(cli.WaitForOutput("Stat:OK!, " + task + ", Func:SCV Ctr:  , State:RUN   0.0%\n")) << cli.Output();
  Emu().Query({"step-clock", "4000"});
  ASSERT_TRUE(cli.WaitForOutput("Stat:OK!, " + task + ", Func:SCV Ctr:  , State:RUN  40.0%\n")) << cli.Output();
  Emu().Query({"step-clock", "10000"});
  ASSERT_TRUE(cli.WaitForOutput("Stat:OK!, " + task + ", Func:SCV Ctr:  , State:DNE 100.0%\n")) << cli.Output();
  cli.Send("close\nlogfile end\nexit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  // Status lines are not copied into the log.
  const std::string logged = ReadFile(dir / "progress.log");
  EXPECT_FALSE(logged.empty());
  EXPECT_FALSE(Contains(logged, "Stat:")) << logged;
}

TEST_F(OpenCloseE2E, ProgressEventsOnTheStatusLine) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ")) << cli.Output();
  ASSERT_TRUE(Emu().WaitForCounter("receivers", 1)) << Emu().Query({"counters"});
  // Job-progress events (AIF command 2) as the adapter sends them: job id,
  // job type, target, a spare word, status, total, done and two more words.
  const std::string index = std::to_string(kIndex);
  struct Report {
    std::vector<std::string> words;
    const char* line;
  } reports[] = {
      {{"12", "107", "2", "0", "102", "200", "25", "0", "0"}, "Stat:OK!, Task:  12, Func:R5S Ctr: 2, State:RUN  12.5%\n"},
      {{"12", "107", "2", "0", "101", "200", "50", "0", "0"}, "Stat:OK!, Task:  12, Func:R5S Ctr: 2, State:SUS  25.0%\n"},
      {{"13", "3", "1", "0", "4", "10", "3", "0", "0"}, "Stat:OK!, Task:  13, Func:SCV Ctr:  , State:BAD  30.0%\n"},
      {{"12", "107", "2", "0", "1", "200", "50", "0", "0"}, "Stat:OK!, Task:  12, Func:R5S Ctr: 2, State:DNE 100.0%\n"},
  };
  for (const Report& r : reports) {
    std::vector<std::string> verb{"raise-event", index, "2"};
    verb.insert(verb.end(), r.words.begin(), r.words.end());
    ASSERT_EQ(Emu().Query(verb), "1\n");
    ASSERT_TRUE(cli.WaitForOutput(r.line)) << cli.Output();
  }
  // The adapter's own jobs (type 400) are not shown.
  Emu().Query({"raise-event", index, "2", "14", "400", "0", "0", "102", "10", "1", "0", "0"});
  Emu().Query({"raise-event", index, "2", "15", "3", "0", "0", "102", "10", "1", "0", "0"});
  ASSERT_TRUE(cli.WaitForOutput("Task:  15")) << cli.Output();
  EXPECT_FALSE(Contains(cli.Output(), "Task:  14")) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
}

// A long task's progress reports beside many listings: each report is a line
// of its own, never behind other text (a table row, a prompt). The clock is
// stepped while the program waits at its prompt, so each report comes while
// the prompt's line is open.
TEST_F(OpenCloseE2E, ProgressReportsOnlyBetweenWholeLines) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex, ", \"disks\": [{\"bus\": 0, \"target\": 0}]"))) << Emu().Log();
  // A verify of disk 0 (job type 3), 1000 units at 100 a second.
  std::string id;
  ASSERT_TRUE(Emu().Control({"job-start", std::to_string(kIndex), "3", "0", "1000", "100"}, &id)) << id;
  id = id.substr(0, id.find('\n'));
  const std::string task = "Task:" + std::string(4 - std::min<size_t>(4, id.size()), ' ') + id;
  auto report = [&](const std::string& state) { return "Stat:OK!, " + task + ", Func:SCV Ctr:  , State:" + state; };
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ")) << cli.Output();
  const char* listings[] = {"disk list", "task list", "disk show space", "container list"};
  size_t prompts = 1;
  std::vector<std::string> expected{report("RUN   0.0%")};
  for (int step = 1; step <= 8; ++step) {
    cli.Send(std::string(listings[step % 4]) + "\n");
    ASSERT_TRUE(cli.WaitForOutput("QVD0> ", ++prompts)) << cli.Output();
    ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Output();
    Emu().Query({"step-clock", "1000"});
    char done[16];
    std::snprintf(done, sizeof done, "%5.1f%%", step * 10.0);
    expected.push_back(report(std::string("RUN ") + done));
  }
  Emu().Query({"step-clock", "2000"});
  expected.push_back(report("DNE 100.0%"));
  ASSERT_TRUE(cli.WaitForOutput(expected.back() + "\n")) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();

  std::istringstream lines(StripBanner(cli.Output()));
  std::vector<std::string> reports;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("Stat:");
    if (at == std::string::npos) continue;
    EXPECT_EQ(at, 0u) << "a report behind other text: '" << line << "'\n" << cli.Output();
    reports.push_back(line.substr(at));
  }
  EXPECT_EQ(reports, expected) << cli.Output();
}

// Reports that come while the program waits at its prompt, its input a pipe
// held open, are written at once, each on a line of its own with the prompt
// shown again below it; when the input then ends, nothing is missing.
TEST_F(OpenCloseE2E, ReportsAtThePromptAreWrittenAtOnce) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex, ", \"disks\": [{\"bus\": 0, \"count\": 2, \"size\": \"1GiB\"}], "
                                               "\"containers\": [{\"kind\": \"mirror\", \"number\": 1, "
                                               "\"disks\": [0, 1], \"size\": \"64MiB\"}]")))
      << Emu().Log();
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ")) << cli.Output();
  ASSERT_TRUE(Emu().WaitForCounter("receivers", 1)) << Emu().Query({"counters"});
  cli.Send("container scrub 1\n");
  // Its first report may come before or after the prompt; the rest come
  // while the program waits there.
  ASSERT_TRUE(cli.WaitForOutput("Func:MSC Ctr: 1, State:RUN   0.0%\n")) << cli.Output();
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ", 2)) << cli.Output();
  ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Output();
  const std::string atPrompt = cli.Output();
  ASSERT_EQ(atPrompt.substr(atPrompt.size() - 6), "QVD0> ") << atPrompt;
  // The scrub's task number is the emulator's.
  const std::string jobs = Emu().Query({"jobs", std::to_string(kIndex)});
  const size_t idAt = jobs.find("\"id\":");
  ASSERT_NE(idAt, std::string::npos) << jobs;
  char task[16];
  std::snprintf(task, sizeof task, "%4ld", std::strtol(jobs.c_str() + idAt + 5, nullptr, 10));
  auto scrub = [&](const char* state) {
    return std::string("Stat:OK!, Task:") + task + ", Func:MSC Ctr: 1, State:" + state + "\n";
  };

  // A progress report of the controller's own, raised as an event (AIF
  // command 2: job id, type, target, a spare word, status, total, done).
  const std::string raised = "Stat:OK!, Task:  12, Func:R5S Ctr: 2, State:RUN  12.5%\n";
  struct Step {
    std::vector<std::string> verb;
    std::string report;
  } steps[] = {
      {{"step-clock", "500"}, scrub("RUN  50.0%")},
      {{"step-clock", "500"}, scrub("DNE 100.0%")},
      {{"raise-event", std::to_string(kIndex), "2", "12", "107", "2", "0", "102", "200", "25", "0", "0"}, raised},
  };
  std::string expected;
  for (const Step& step : steps) {
    ASSERT_NE(Emu().Query(step.verb), "") << step.verb[0];
    expected += "\n" + step.report + "QVD0> ";
    ASSERT_TRUE(cli.WaitForOutput(expected)) << cli.Output();
  }
  EXPECT_EQ(cli.Finish(), 1) << cli.Output();
  EXPECT_EQ(cli.Output().substr(atPrompt.size()), expected) << cli.Output();
}

// SIGHUP is how a close wakes the event thread; sent to the program from
// outside while it waits at the prompt in plain mode, it ends nothing.
TEST_F(OpenCloseE2E, SighupLeavesThePlainProgramRunning) {
  ASSERT_TRUE(StartEmulator(OneAdapter(kIndex))) << Emu().Log();
  TempDir dir;
  LiveProgram cli({"-s"}, dir / "cli.out");
  cli.Send("open qvd0\n");
  ASSERT_TRUE(cli.WaitForOutput("QVD0> ")) << cli.Output();
  ASSERT_TRUE(cli.WaitUntilReadingInput());
  ASSERT_TRUE(cli.Signal(SIGHUP));
  // Taken by the thread that was reading: it reads on.
  ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Output();
  // A stopped program takes no signal: one sent to it then is not reported
  // taken, and is taken once it goes on.
  ASSERT_TRUE(cli.Signal(SIGSTOP));
  EXPECT_FALSE(cli.Signal(SIGHUP, std::chrono::seconds(1)));
  ASSERT_TRUE(cli.Signal(SIGCONT));
  ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Output();
  cli.Send("close\n");
  ASSERT_TRUE(cli.WaitForOutput("VRENCMD> ", 2)) << cli.Output();
  ASSERT_TRUE(cli.WaitUntilReadingInput());
  ASSERT_TRUE(cli.Signal(SIGHUP));
  ASSERT_TRUE(cli.WaitUntilReadingInput()) << cli.Output();
  cli.Send("exit\n");
  EXPECT_EQ(cli.Finish(), 0) << cli.Output();
  EXPECT_FALSE(Contains(StripBanner(cli.Output()), "Command Error")) << cli.Output();
  EXPECT_TRUE(Contains(Emu().Query({"request-log"}), "CLOSE_GET_ADAPTER_FIB"));
}

TEST_F(OpenCloseE2E, LogFileHoldsCommandsAndOutput) {
  TempDir dir;
  const std::string log = dir / "t.log";
  const std::string missing = dir / "no/such/dir/x.log";
  // A name that begins with "/" is quoted, or it would read as a switch.
  const std::string quoted = "\"" + log + "\"";
  ProgramResult r = Qrtcli({"-s"}, "logfile start " + quoted +
                                       "\nhistory_size 5\nclose\nlogfile end\nlogfile end\n"
                                       "logfile start /append " + quoted + "\nhistory_size 6\n"
                                       "logfile start \"" + missing + "\"\nhistory_size 7\nexit\n");
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  const std::string out = StripBanner(r.out);
  EXPECT_TRUE(Contains(out, "File " + log + " receiving all output.\n")) << out;
  EXPECT_TRUE(Contains(out, "Log file closed.")) << out;
  EXPECT_TRUE(Contains(out, "Command Error: <Could not close log file.>\n")) << out;
  EXPECT_TRUE(Contains(out, "Command Error: <Could not open log file.>\n")) << out;
  const std::string logged = ReadFile(log);
  // Started anew, then appended to; the failed start ended the log, so
  // nothing after it is there.
  EXPECT_EQ(logged.find("File " + log + " receiving all output.\n"), 0u) << logged;
  EXPECT_TRUE(Contains(logged, "\t\tHistory size has been set to 5\n")) << logged;
  EXPECT_TRUE(Contains(logged, "Command Error: <Adapter must be opened before this command is used.>\n")) << logged;
  EXPECT_TRUE(Contains(logged, "\t\tHistory size has been set to 6\n")) << logged;
  EXPECT_FALSE(Contains(logged, "Log file closed.")) << logged;
  EXPECT_FALSE(Contains(logged, "set to 7")) << logged;
  EXPECT_TRUE(Contains(logged, "COMMAND: history_size")) << logged;

  // Without /append an existing log starts empty.
  r = Qrtcli({"-s"}, "logfile start " + quoted + "\nlogfile end\nexit\n");
  const std::string fresh = ReadFile(log);
  EXPECT_EQ(fresh.find("File " + log + " receiving all output.\n"), 0u) << fresh;
  EXPECT_FALSE(Contains(fresh, "History size")) << fresh;
}

}  // namespace
