// The programs as a new user meets them: installed into a prefix with
// `cmake --install`, started with nothing but PATH set (and a run directory
// of the test's own, so that tests running at once do not meet), they create,
// list and delete a container: the program finds the emulator's stand-ins for
// the host's disk tools without being told where they are. Only the two
// programs a user types stand on the PATH; the stand-ins are out of it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/live_program.h"
#include "support/run_program.h"

namespace {

// Stops the installed emulator however the test ends.
class InstalledEmulator {
 public:
  InstalledEmulator(std::string program, std::string dir, std::map<std::string, std::string> env)
      : program_(std::move(program)), dir_(std::move(dir)), env_(std::move(env)) {}
  ~InstalledEmulator() {
    RunProgramInEnvironment(program_, {"--dir", dir_, "stop"}, "", env_, 30);
    int pid = 0;
    std::ifstream(dir_ + "/ctlemu.pid") >> pid;
    if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  // Started as the README starts it: in the background, on real time.
  ProgramResult Start() {
    ProgramResult r =
        RunProgramInEnvironment(program_, {"--dir", dir_, "--daemon", "--clock-rate", "1"}, "", env_, 60);
    if (r.exitStatus == 0) r = RunProgramInEnvironment(program_, {"--dir", dir_, "wait-ready", "30"}, "", env_, 60);
    return r;
  }
  ProgramResult Verb(const std::vector<std::string>& words) {
    std::vector<std::string> args{"--dir", dir_};
    args.insert(args.end(), words.begin(), words.end());
    return RunProgramInEnvironment(program_, args, "", env_, 30);
  }

 private:
  std::string program_, dir_;
  std::map<std::string, std::string> env_;
};

// The names in a directory ("" when it cannot be read).
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.insert(entry.path().filename());
  return names;
}

// The model clock of the emulator's saved state; -1 when it cannot be read.
long long SavedClockMs(const std::string& dir) {
  std::ifstream file(dir + "/state.json");
  const nlohmann::json state = nlohmann::json::parse(file, nullptr, false);
  return state.is_object() && state.contains("clockMs") ? state["clockMs"].get<long long>() : -1;
}

TEST(InstalledPrograms, CreateListAndDeleteWithNothingSet) {
  TempDir prefix, run;
  ProgramResult install = RunProgram(QRT_CMAKE_COMMAND, {"--install", QRT_DEFAULT_BINARY_DIR, "--prefix", prefix / ""},
                                     "", {}, 300);
  ASSERT_EQ(0, install.exitStatus) << install.out << install.err;
  EXPECT_EQ((std::set<std::string>{"bin", "libexec"}), Names(prefix / ""));
  EXPECT_EQ((std::set<std::string>{"ctlemu", "qrtcli"}), Names(prefix / "bin"));
  EXPECT_EQ((std::set<std::string>{"sdiadd", "sdirm"}), Names(prefix / "libexec/ctlemu"));
  const std::string bin = prefix / "bin";
  const std::map<std::string, std::string> env{{"PATH", bin + ":/usr/bin:/bin"}, {"CTLEMU_DIR", run / "emu"}};

  InstalledEmulator emu(bin + "/ctlemu", run / "emu", env);
  ProgramResult started = emu.Start();
  ASSERT_EQ(0, started.exitStatus) << started.out << started.err;

  const std::string script =
      "open qvd0\n"
      "container create volume ((0,0,0),64M)\n"
      "container list\n"
      "container delete /always 0\n"
      "container list\n"
      "exit\n";
  ProgramResult r = RunProgramInEnvironment(bin + "/qrtcli", {"-s"}, script, env, 120);
  EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "Error")) << r.out;
  EXPECT_FALSE(Contains(r.out, "sdiadd caused")) << r.out;
  // The first list shows the new volume, the second nothing.
  const size_t firstList = r.out.find("Executing: container list");
  const size_t deleted = r.out.find("Executing: container delete");
  ASSERT_NE(std::string::npos, firstList) << r.out;
  ASSERT_NE(std::string::npos, deleted) << r.out;
  EXPECT_TRUE(Contains(r.out.substr(firstList, deleted - firstList), "Volume")) << r.out;
  EXPECT_FALSE(Contains(r.out.substr(r.out.rfind("Executing: container list")), "Volume")) << r.out;

  // The stand-ins ran: the scan after the create, the removal at the delete.
  ProgramResult runs = emu.Verb({"host-tool-runs"});
  ASSERT_EQ(0, runs.exitStatus) << runs.err;
  EXPECT_TRUE(Contains(runs.out, "sdiadd")) << runs.out;
  EXPECT_TRUE(Contains(runs.out, "sdirm")) << runs.out;

  // Its clock follows real time, so that a build or a rebuild gets done:
  // waited for, bounded, until the saved state shows it moved.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SavedClockMs(run / "emu") <= 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(SavedClockMs(run / "emu"), 0);
}

}  // namespace
