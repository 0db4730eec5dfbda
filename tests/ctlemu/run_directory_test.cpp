// The emulator's run directory, in process: made owner-only whatever the
// umask; one that is there already is used only when it is this user's and
// no one else may write it, since the program trusts what it finds in it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ctlemu/service/server.h"
#include "port/fsa_emulink.h"

namespace {

// A scratch directory for the test's run directories; removed afterwards.
class Scratch {
 public:
  Scratch() {
    char templ[] = "/tmp/ctlemu-run-dir-XXXXXX";
    if (mkdtemp(templ)) path_ = templ;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The permission bits of `path`; -1 when it is not there.
int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sets the umask for its lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(umask(mask)) {}
  ~Umask() { umask(saved_); }

 private:
  mode_t saved_;
};

struct RunDirCase {
  const char* name;
  bool needsRoot;  // only root can give a file away
  std::function<bool(const std::string& path)> make;  // what is at the run directory's path
  const char* refusal;                                // "" when it is used
};
void PrintTo(const RunDirCase& c, std::ostream* os) { *os << c.name; }

class RunDirectory : public ::testing::TestWithParam<RunDirCase> {};

TEST_P(RunDirectory, IsUsedOnlyWhenNoOtherUserMayWriteIt) {
  const RunDirCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root";
  Scratch scratch;
  const std::string path = scratch / "emu";
  ASSERT_TRUE(c.make(path));
  const int before = ModeOf(path);
  std::string error;
  // What the emulator makes is owner-only even when the umask takes nothing away.
  const bool used = [&] {
    Umask none(0);
    return ctlemu::PrepareRunDirectory(path, &error);
  }();
  EXPECT_EQ(std::string(c.refusal).empty(), used) << error;
  EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
  if (used) {
    EXPECT_EQ(before == -1 ? 0700 : before, ModeOf(path)) << std::oct << ModeOf(path);
  } else {
    EXPECT_EQ(0u, error.find(path)) << error;
    EXPECT_EQ(before, ModeOf(path));  // left as it was
  }
}

bool Dir(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), 0700) == 0 && chmod(path.c_str(), mode) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunDirectory,
    ::testing::Values(
        RunDirCase{"Made", false, [](const std::string&) { return true; }, ""},
        RunDirCase{"OwnerOnly", false, [](const std::string& p) { return Dir(p, 0700); }, ""},
        RunDirCase{"ReadableByAll", false, [](const std::string& p) { return Dir(p, 0755); }, ""},
        RunDirCase{"WritableByAll", false, [](const std::string& p) { return Dir(p, 0777); },
                   ": the run directory is writable by others (mode 0777); make it owner-only (chmod 700) "
                   "or use another"},
        // Root's group is root's alone, as a user's own group is: what a
        // directory made under umask 002 has.
        RunDirCase{"WritableByTheOwnersOwnGroup", true,
                   [](const std::string& p) { return Dir(p, 0770) && chown(p.c_str(), -1, getegid()) == 0; }, ""},
        RunDirCase{"WritableByAnotherUsersGroup", true,
                   [](const std::string& p) { return Dir(p, 0770) && chown(p.c_str(), -1, 65534) == 0; },
                   "is writable by others (mode 0770)"},
        RunDirCase{"StickyForAll", false, [](const std::string& p) { return Dir(p, 01777); },
                   "is writable by others (mode 1777)"},
        RunDirCase{"AnotherUsers", true,
                   [](const std::string& p) { return Dir(p, 0700) && chown(p.c_str(), 65534, -1) == 0; },
                   ": the run directory belongs to another user (uid 65534); use another"},
        RunDirCase{"AnotherUsersLink", true,
                   [](const std::string& p) {
                     return Dir(p + ".real", 0700) && symlink((p + ".real").c_str(), p.c_str()) == 0 &&
                            lchown(p.c_str(), 65534, -1) == 0;
                   },
                   ": the run directory is a link of another user's; use another"},
        RunDirCase{"OwnLink", false,
                   [](const std::string& p) {
                     return Dir(p + ".real", 0700) && symlink((p + ".real").c_str(), p.c_str()) == 0;
                   },
                   ""},
        RunDirCase{"AFile", false, [](const std::string& p) { return close(creat(p.c_str(), 0600)) == 0; },
                   ": the run directory is not a directory"}),
    [](const ::testing::TestParamInfo<RunDirCase>& i) { return std::string(i.param.name); });

// A refused directory gets nothing from the emulator: no socket, no file.
TEST(RunDirectoryStart, ARefusedDirectoryIsLeftEmpty) {
  Scratch scratch;
  const std::string dir = scratch / "emu";
  ASSERT_TRUE(Dir(dir, 0777));
  ctlemu::Emulator emu(dir, ctlemu::DefaultModel());
  std::string error;
  EXPECT_FALSE(emu.Start(&error));
  EXPECT_NE(std::string::npos, error.find("writable by others")) << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// What the emulator writes there for the program is writable by it alone,
// whatever the umask: the program would refuse it otherwise.
TEST(RunDirectoryStart, TheHostToolsFileIsWritableByTheOwnerAlone) {
  Scratch scratch;
  const std::string dir = scratch / "emu";
  Umask none(0);
  ctlemu::Emulator emu(dir, ctlemu::DefaultModel());
  std::string error;
  ASSERT_TRUE(emu.Start(&error)) << error;
  EXPECT_EQ(0700, ModeOf(dir));
  // The test program is built beside the stand-ins, so the emulator names them.
  const int mode = ModeOf(dir + "/" + EMU_HOST_TOOLS_FILE);
  ASSERT_NE(-1, mode);
  EXPECT_EQ(0, mode & 022) << std::oct << mode;
}

}  // namespace
