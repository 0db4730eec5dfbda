// The programs as a new user meets them: installed into a prefix with
// `cmake --install`, started with nothing but PATH set (and a run directory
// of the test's own, so that tests running at once do not meet), they create,
// list and delete a container: the program finds the emulator's stand-ins for
// the host's disk tools without being told where they are. Only the two
// programs a user types stand on the PATH; the stand-ins are out of it. A
// tree whose folder and stand-ins the user's own group may write, as a build
// under umask 002 makes it, works the same.
#include <signal.h>
#include <sys/stat.h>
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
#include "port/faux_trust.h"
#include "support/run_program.h"
#include "support/wait_until.h"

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
  EXPECT_FALSE(Contains(r.out, "disk tool")) << r.out;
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
  EXPECT_TRUE(WaitUntil([&] { return SavedClockMs(run / "emu") > 0; }));
}

// Sets the umask for its lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// The host disk the emulator's model holds for a container (null when none).
nlohmann::json HostDiskOf(InstalledEmulator& emu, int container) {
  const ProgramResult dump = emu.Verb({"dump", "0", "hostDisks"});
  const nlohmann::json disks = nlohmann::json::parse(dump.out, nullptr, false);
  if (disks.is_object() && disks.contains("disks"))
    for (const nlohmann::json& d : disks["disks"])
      if (d.value("container", -1) == container) return d;
  return nullptr;
}

// A tree built under umask 002 by a user whose group is their own: the
// emulator and its stand-ins beside it, in a folder their group may write.
// Nothing names the tools, and the program runs them: their group holds no
// one else. A create that meets a failing tool after the controller made
// the container says so, and claims nothing.
TEST(InstalledPrograms, ATreeWritableByTheUsersOwnGroupWorksWithNothingSet) {
  if (!faux_GroupHoldsOwnerAlone(::geteuid(), ::getegid(), faux_SystemUserGroups()))
    GTEST_SKIP() << "this user's group is not theirs alone";
  Umask groupWrites(002);
  TempDir tree, run;
  const std::string bin = tree / "bin";
  ASSERT_TRUE(std::filesystem::create_directory(bin));
  ASSERT_EQ(0, ::chmod(bin.c_str(), 0775));
  const std::string built = CtlemuPath().substr(0, CtlemuPath().rfind('/'));
  for (const char* program : {"ctlemu", "sdiadd", "sdirm"}) {
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::copy_file(built + "/" + program, bin + "/" + program, ec)) << ec.message();
    ASSERT_EQ(0, ::chmod((bin + "/" + program).c_str(), 0775));
  }
  const std::map<std::string, std::string> env{{"PATH", bin + ":/usr/bin:/bin"}, {"CTLEMU_DIR", run / "emu"}};
  InstalledEmulator emu(bin + "/ctlemu", run / "emu", env);
  ProgramResult started = emu.Start();
  ASSERT_EQ(0, started.exitStatus) << started.out << started.err;
  ProgramResult failing = emu.Verb({"host-tool-fail", "sdiadd", "7", "1"});
  ASSERT_EQ(0, failing.exitStatus) << failing.err;

  const std::string script =
      "open qvd0\n"
      "container create volume ((0,0,0),64M)\n"
      "container create volume ((0,1,0),64M)\n"
      "exit\n";
  ProgramResult r = RunProgramInEnvironment(QrtcliPath(), {"-s"}, script, env, 120);
  EXPECT_EQ(0, r.exitStatus) << r.out << r.err;
  const size_t first = r.out.find("Executing: container create");
  const size_t second = r.out.find("Executing: container create", first + 1);
  ASSERT_NE(std::string::npos, second) << r.out;
  const std::string failed = r.out.substr(first, second - first), made = r.out.substr(second);
  // The volume was made before the tool failed: the output says so, with
  // the tool's failure.
  EXPECT_TRUE(
      Contains(failed, "Container 0 created\nCommand Error: <The host's disk tool sdiadd failed: exit code 7.>"))
      << r.out;
  EXPECT_FALSE(Contains(made, "Error")) << r.out;
  EXPECT_TRUE(Contains(made, "Container 1 created at /dev/rdsk/c0b0t1d0")) << r.out;

  // The controller made both; the scan after the second gave both their
  // disk on the host.
  for (int container : {0, 1}) {
    const nlohmann::json disk = HostDiskOf(emu, container);
    ASSERT_TRUE(disk.is_object()) << container;
    EXPECT_EQ(true, disk["valid"]) << disk;
    EXPECT_EQ(false, disk["unmapped"]) << disk;
  }
}

}  // namespace
