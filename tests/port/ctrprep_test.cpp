// The container device plumbing against a real emulator and the stand-in
// host tools: the disk query and its usage, exposure, removal with and
// without force, the tools' failures, the raw device name and the split.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "port/faux_ctrprep.h"
#include "port/faux_status.h"
#include "port/fsa_emulink.h"
#include "support/emulator_fixture.h"
#include "support/run_program.h"
#include "tests/port/hwcomm_support.h"

namespace {

using nlohmann::json;

// Four disks; volumes 0 and 1 and 23 (whose host disk sits at bus 1,
// target 7), which the host has not seen yet.
std::string VolumesConfig() {
  return R"({"adapters":[{"index":0,"hostDisks":{},
    "disks":[{"count":4,"bus":0,"size":"1GiB"}],
    "containers":[{"kind":"volume","disks":[0]},{"kind":"volume","disks":[1]},
                  {"kind":"volume","number":23,"disks":[2]}]}]})";
}

class HostDiskTest : public ::testing::Test {
 protected:
  explicit HostDiskTest(const std::string& config = VolumesConfig()) : emu(config) {}
  void SetUp() override {
    ASSERT_TRUE(emu.Start()) << emu.Log();
    emu.UseForThisProcess();
    void* partner = nullptr;
    ASSERT_EQ(1u, FsaOpenAdapter2("qvd0", nullptr, FSA_API_BUILD, FSA_ACC_READ_WRITE, 0, nullptr, nullptr,
                                  &handle, &partner));
    ctx = UtilGetContextFromHandle(handle);
    ASSERT_NE(nullptr, ctx);
  }
  void TearDown() override {
    if (handle) {
      EXPECT_EQ(1u, FsaCloseAdapter(handle));
    }
  }

  void Control(const std::vector<std::string>& words) {
    std::string reply;
    ASSERT_TRUE(emu.Control(words, &reply)) << reply;
  }
  json Disk(u32 container) {
    const json disks = json::parse(emu.Query({"dump", "0", "hostDisks"}));
    for (const json& d : disks["disks"])
      if (d["container"] == container) return d;
    return json();
  }
  std::string Adapter() { return emu.Query({"dump", "0"}); }
  std::vector<json> ToolRuns() { return Lines(emu.Query({"host-tool-runs"})); }
  // The disk ioctls of the request log, by name, in order.
  std::vector<std::string> DiskIoctls() {
    std::vector<std::string> names;
    for (const json& e : Lines(emu.Query({"request-log"})))
      if (e.contains("ioctl") && (e["ioctl"] == "QUERY_DISK" || e["ioctl"] == "DELETE_DISK"))
        names.push_back(e["ioctl"]);
    return names;
  }
  void ClearLogs() {
    Control({"request-log", "clear"});
    Control({"host-tool-runs", "clear"});
  }
  static std::vector<json> Lines(const std::string& text) {
    std::vector<json> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start && text[start] == '{') out.push_back(json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
  u32 Usage(int container) { return faos_CtrGetUsage(ctx, container); }

  EmulatorProcess emu;
  void* handle = nullptr;
  FSAAPI_CONTEXT* ctx = nullptr;
};

// Gives `path` an access ACL that lets user nobody (65534) write it, as
// setfacl -m u:nobody:rwx would; false when the file system keeps none.
bool SetAclNamingNobody(const std::string& path) {
  struct Entry {
    uint16_t tag, permissions;
    uint32_t id;
  };
  constexpr uint32_t kVersion = 2, kAnyId = 0xFFFFFFFF;
  constexpr uint16_t kOwner = 0x01, kUser = 0x02, kGroup = 0x04, kMask = 0x10, kOther = 0x20;
  const Entry entries[] = {{kOwner, 7, kAnyId}, {kUser, 7, 65534}, {kGroup, 7, kAnyId},
                           {kMask, 7, kAnyId},  {kOther, 5, kAnyId}};
  std::string value(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
  value.append(reinterpret_cast<const char*>(entries), sizeof entries);
  return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

json ToolRun(const std::string& tool, const std::vector<std::string>& args, int exit) {
  return json{{"tool", tool}, {"args", args}, {"exit", exit}};
}

TEST_F(HostDiskTest, ExposeRunsSdiaddWhichGivesEveryContainerItsHostDisk) {
  EXPECT_EQ(FSA_CU_UX_UNKNOWN, Usage(0));
  faos_ExposeCtrToOs(ctx, 0, 0);
  EXPECT_EQ(std::vector<json>{ToolRun("sdiadd", {"-n"}, 0)}, ToolRuns());
  EXPECT_EQ(FSA_CU_UX_VALID, Usage(0));
  EXPECT_EQ(FSA_CU_UX_VALID, Usage(1));
  const json d = Disk(23);
  EXPECT_EQ(true, d["valid"]);
  EXPECT_EQ(1, d["bus"]);
  EXPECT_EQ(7, d["target"]);
  EXPECT_EQ(FSA_CU_UX_UNKNOWN, Usage(2));  // no such container, so no disk
}

TEST_F(HostDiskTest, RemovalDeletesTheHostDiskAndThenRunsSdirmWithItsAddress) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  ClearLogs();
  FAOS_CTR_REMOVE_BASE* token = faos_PrepareCtrForRemoval(ctx, 1, 1, 0);
  ASSERT_NE(nullptr, token);
  faos_CtrRemovalComplete(ctx, 1, 0, token);
  // The usage check, the delete, then the query for the address to remove.
  EXPECT_EQ((std::vector<std::string>{"QUERY_DISK", "DELETE_DISK", "QUERY_DISK"}), DiskIoctls());
  EXPECT_EQ(std::vector<json>{ToolRun("sdirm", {"-n", "c0b0t1d0"}, 0)}, ToolRuns());
  EXPECT_EQ(true, Disk(1)["deleted"]);
  EXPECT_EQ(true, Disk(1)["unmapped"]);
  EXPECT_EQ(FSA_CU_UX_DELETED, Usage(1));
  EXPECT_EQ(FSA_CU_UX_VALID, Usage(0));
  // A rescan gives the container, still configured, its disk again.
  faos_ExposeCtrToOs(ctx, 1, 0);
  EXPECT_EQ(FSA_CU_UX_VALID, Usage(1));
}

// A removal of a container whose host disk the tool already took off (an
// earlier removal, a clear, an offline) has no tool to run and succeeds; a
// disk the driver deleted but the tool did not take off is taken off then.
TEST_F(HostDiskTest, TheToolTakesADiskOffTheHostOnce) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  Control({"host-tool-fail", "sdirm", "1", "1"});
  auto remove = [&] {
    return StatusOf([&] { faos_CtrRemovalComplete(ctx, 1, 0, faos_PrepareCtrForRemoval(ctx, 1, 1, 0)); });
  };
  ClearLogs();
  EXPECT_EQ(FSA_STS_UX_HOST_TOOL_FAILED, remove());
  EXPECT_EQ(true, Disk(1)["deleted"]);
  EXPECT_EQ(false, Disk(1)["unmapped"]);
  EXPECT_EQ(FSA_STS_SUCCESS, remove());
  EXPECT_EQ(true, Disk(1)["unmapped"]);
  EXPECT_EQ((std::vector<json>{ToolRun("sdirm", {"-n", "c0b0t1d0"}, 1), ToolRun("sdirm", {"-n", "c0b0t1d0"}, 0)}),
            ToolRuns());
  ClearLogs();
  EXPECT_EQ(FSA_STS_SUCCESS, remove());
  EXPECT_TRUE(ToolRuns().empty());
  EXPECT_EQ(FSA_CU_UX_DELETED, Usage(1));
}

TEST_F(HostDiskTest, AnOpenContainerIsRefusedWith480UnlessForced) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  Control({"host-disk", "0", "1", "open"});
  EXPECT_EQ(FSA_CU_UX_OPEN, Usage(1));
  const std::string before = Adapter();
  EXPECT_EQ(FSA_STS_UX_DISK_OPEN, StatusOf([&] { faos_PrepareCtrForRemoval(ctx, 1, 1, 0); }));
  EXPECT_EQ("The system could not complete the delete request because the specified container is "
            "either mounted or opened.",
            StatusText(FSA_STS_UX_DISK_OPEN));
  EXPECT_EQ(before, Adapter());

  // With force the container's use is not even asked.
  ClearLogs();
  FAOS_CTR_REMOVE_BASE* token = faos_PrepareCtrForRemoval(ctx, 1, 1, 1);
  ASSERT_NE(nullptr, token);
  EXPECT_TRUE(DiskIoctls().empty());
  faos_CtrRemovalComplete(ctx, 1, 0, token);
  EXPECT_EQ(true, Disk(1)["deleted"]);
}

TEST_F(HostDiskTest, AFailedRemovalKeepsTheHostDisk) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  FAOS_CTR_REMOVE_BASE* token = faos_PrepareCtrForRemoval(ctx, 1, 1, 0);
  ClearLogs();
  faos_CtrRemovalComplete(ctx, 1, 1, token);
  EXPECT_TRUE(DiskIoctls().empty());
  EXPECT_TRUE(ToolRuns().empty());
  EXPECT_EQ(FSA_CU_UX_VALID, Usage(1));
}

struct ToolFailureCase {
  const char* name;
  std::vector<std::string> control;  // how the test makes the tool fail
  bool emptyToolDirectory;           // or: no tools where the program looks
  bool removal;                      // sdirm (a removal) or sdiadd (an exposure)
  const char* text;                  // in the status text of the tool's failure
};

class ToolFailureTest : public HostDiskTest, public ::testing::WithParamInterface<ToolFailureCase> {};

TEST_P(ToolFailureTest, ReachesTheCallerWithWhatHappenedAndChangesNothing) {
  const ToolFailureCase& c = GetParam();
  if (c.removal) faos_ExposeCtrToOs(ctx, 0, 0);
  if (!c.control.empty()) Control(c.control);
  const std::string saved = std::getenv(FAUX_HOST_TOOLS_ENV) ? std::getenv(FAUX_HOST_TOOLS_ENV) : "";
  if (c.emptyToolDirectory) setenv(FAUX_HOST_TOOLS_ENV, emu.Dir().c_str(), 1);
  FSA_STATUS status;
  if (c.removal) {
    FAOS_CTR_REMOVE_BASE* token = faos_PrepareCtrForRemoval(ctx, 1, 1, 0);
    status = StatusOf([&] { faos_CtrRemovalComplete(ctx, 1, 0, token); });
  } else {
    status = StatusOf([&] { faos_ExposeCtrToOs(ctx, 0, 0); });
  }
  setenv(FAUX_HOST_TOOLS_ENV, saved.c_str(), 1);
  EXPECT_EQ(FSA_STS_UX_HOST_TOOL_FAILED, status);
  EXPECT_NE(std::string::npos, StatusText(status).find(c.text)) << StatusText(status);
  // The host still sees what it saw: no disk was added, none was taken off.
  EXPECT_EQ(c.removal ? FSA_CU_UX_DELETED : FSA_CU_UX_UNKNOWN, Usage(1));
  if (c.removal) {
    EXPECT_EQ(false, Disk(1)["unmapped"]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolFailureTest,
    ::testing::Values(
        ToolFailureCase{"sdiadd", {"host-tool-fail", "sdiadd", "3"}, false, false,
                        "The host's disk tool sdiadd failed: exit code 3."},
        ToolFailureCase{"sdirm", {"host-tool-fail", "sdirm", "4"}, false, true,
                        "The host's disk tool sdirm failed: exit code 4."},
        ToolFailureCase{"missing", {}, true, false,
                        "The host's disk tool sdiadd failed: not run, 2=No such file or directory."}),
    [](const ::testing::TestParamInfo<ToolFailureCase>& i) { return std::string(i.param.name); });

// With no directory set, the stand-ins the emulator names in its run
// directory are run only when no other user could have put them, or the
// file that names them, there: otherwise the tool's failure with the
// reason, and nothing is run.
TEST_F(HostDiskTest, StandInsTheEmulatorNamesRunOnlyWhenNoOtherUserCouldHavePutThemThere) {
  // Stand-ins of the test's own, named in the run directory's host-tools file.
  char made[] = "/tmp/qrt-stand-ins-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(made));
  const std::string tools = made, tool = tools + "/sdiadd", named = emu.Dir() + "/" + EMU_HOST_TOOLS_FILE;
  const std::string built = CtlemuPath().substr(0, CtlemuPath().rfind('/')) + "/sdiadd";
  std::error_code ec;
  ASSERT_TRUE(std::filesystem::copy_file(built, tool, ec)) << ec.message();
  ASSERT_EQ(0, chmod(tool.c_str(), 0755));
  unlink(named.c_str());
  std::ofstream(named) << tools << "\n";
  ASSERT_EQ(0, chmod(named.c_str(), 0644));
  // However the test ends, the tools are found as before and the copy goes.
  struct Restore {
    std::string saved, tools;
    ~Restore() {
      setenv(FAUX_HOST_TOOLS_ENV, saved.c_str(), 1);
      std::error_code ignored;
      std::filesystem::remove_all(tools, ignored);
    }
  } restore{std::getenv(FAUX_HOST_TOOLS_ENV) ? std::getenv(FAUX_HOST_TOOLS_ENV) : "", tools};
  unsetenv(FAUX_HOST_TOOLS_ENV);

  // As the emulator leaves them, they run.
  ClearLogs();
  EXPECT_EQ(1u, StatusOf([&] { faos_ExposeCtrToOs(ctx, 0, 0); }));
  EXPECT_EQ(std::vector<json>{ToolRun("sdiadd", {"-n"}, 0)}, ToolRuns());

  const bool root = geteuid() == 0;  // only root can give a file away
  // Whether the file system keeps access ACLs (a scratch file tells).
  const std::string scratch = tools + "/scratch";
  const bool acls = std::ofstream(scratch).good() && SetAclNamingNobody(scratch) && unlink(scratch.c_str()) == 0;
  const std::string kept = emu.Dir() + "/host-tools.kept";
  // A group another user has as primary group (nobody's), or -1 when there is none.
  const passwd* nobody = getpwnam("nobody");
  const gid_t othersGroup = nobody && nobody->pw_uid != 0 && nobody->pw_gid != getegid() ? nobody->pw_gid : -1;
  struct Case {
    const char* name;
    bool applies;  // what the case needs is there
    std::function<bool()> make, undo;
    const char* reason;  // nullptr: the tool runs
  };
  const std::vector<Case> cases{
      // Root's group is root's alone (no member, no one else's primary group),
      // as a user's own group is under umask 002.
      {"tool directory writable by the owner's own group", root,
       [&] { return chown(tools.c_str(), -1, getegid()) == 0 && chmod(tools.c_str(), 0770) == 0; },
       [&] { return chmod(tools.c_str(), 0700) == 0; }, nullptr},
      {"tool writable by the owner's own group", root,
       [&] { return chown(tool.c_str(), -1, getegid()) == 0 && chmod(tool.c_str(), 0775) == 0; },
       [&] { return chmod(tool.c_str(), 0755) == 0; }, nullptr},
      {"tool writable by a group that holds another user", root && othersGroup != static_cast<gid_t>(-1),
       [&] { return chown(tool.c_str(), -1, othersGroup) == 0 && chmod(tool.c_str(), 0775) == 0; },
       [&] { return chown(tool.c_str(), -1, getegid()) == 0 && chmod(tool.c_str(), 0755) == 0; },
       "tool writable by others"},
      {"tool directory writable by a group with an ACL that names another user", acls,
       [&] { return chmod(tools.c_str(), 0770) == 0 && SetAclNamingNobody(tools); },
       [&] { return removexattr(tools.c_str(), "system.posix_acl_access") == 0 && chmod(tools.c_str(), 0700) == 0; },
       "tool dir writable by others"},
      {"run directory writable by others", true, [&] { return chmod(emu.Dir().c_str(), 0777) == 0; },
       [&] { return chmod(emu.Dir().c_str(), 0700) == 0; }, "run dir writable by others"},
      {"file another user's", root, [&] { return chown(named.c_str(), 65534, -1) == 0; },
       [&] { return chown(named.c_str(), geteuid(), -1) == 0; }, "host-tools is another user's"},
      {"file writable by others", true, [&] { return chmod(named.c_str(), 0666) == 0; },
       [&] { return chmod(named.c_str(), 0644) == 0; }, "host-tools writable by others"},
      {"file a link", true,
       [&] { return rename(named.c_str(), kept.c_str()) == 0 && symlink(kept.c_str(), named.c_str()) == 0; },
       [&] { return rename(kept.c_str(), named.c_str()) == 0; }, "host-tools is not a file"},
      {"tool directory writable by others", true, [&] { return chmod(tools.c_str(), 0777) == 0; },
       [&] { return chmod(tools.c_str(), 0700) == 0; }, "tool dir writable by others"},
      {"tool directory another user's", root, [&] { return chown(tools.c_str(), 65534, -1) == 0; },
       [&] { return chown(tools.c_str(), geteuid(), -1) == 0; }, "tool dir is another user's"},
      {"tool another user's", root, [&] { return chown(tool.c_str(), 65534, -1) == 0; },
       [&] { return chown(tool.c_str(), geteuid(), -1) == 0 && chmod(tool.c_str(), 0755) == 0; },
       "tool is another user's"},
      {"tool writable by others", true, [&] { return chmod(tool.c_str(), 0777) == 0; },
       [&] { return chmod(tool.c_str(), 0755) == 0; }, "tool writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.applies) continue;
    ASSERT_TRUE(c.make());
    ClearLogs();
    const FSA_STATUS status = StatusOf([&] { faos_ExposeCtrToOs(ctx, 0, 0); });
    if (c.reason == nullptr) {
      EXPECT_EQ(1u, status) << StatusText(status);
      EXPECT_EQ(std::vector<json>{ToolRun("sdiadd", {"-n"}, 0)}, ToolRuns());
    } else {
      EXPECT_EQ(FSA_STS_UX_HOST_TOOL_FAILED, status);
      const std::string text = "The host's disk tool sdiadd failed: not run, 13=" + std::string(c.reason) + ".";
      EXPECT_NE(std::string::npos, StatusText(status).find(text)) << StatusText(status);
      EXPECT_TRUE(ToolRuns().empty());
    }
    ASSERT_TRUE(c.undo());
  }
  // Made as they were, they run again.
  ClearLogs();
  EXPECT_EQ(1u, StatusOf([&] { faos_ExposeCtrToOs(ctx, 0, 0); }));
  EXPECT_EQ(std::vector<json>{ToolRun("sdiadd", {"-n"}, 0)}, ToolRuns());
}

struct IoctlFailureCase {
  const char* ioctl;
  const char* text;
};

class IoctlFailureTest : public HostDiskTest, public ::testing::WithParamInterface<IoctlFailureCase> {};

TEST_P(IoctlFailureTest, ThrowsTheIoctlStatusAndLeavesTheHostDisk) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  FAOS_CTR_REMOVE_BASE* token = faos_PrepareCtrForRemoval(ctx, 1, 1, 0);
  Control({"host-tool-runs", "clear"});
  Control({"inject-ioctl-failure", "0", GetParam().ioctl, "EIO"});
  const FSA_STATUS status = StatusOf([&] { faos_CtrRemovalComplete(ctx, 1, 0, token); });
  EXPECT_EQ(FSA_STS_UX_IOCTL_FAILED, status);
  EXPECT_NE(std::string::npos, StatusText(status).find(GetParam().text)) << StatusText(status);
  EXPECT_TRUE(ToolRuns().empty());
  EXPECT_EQ(false, Disk(1)["unmapped"]);
}

INSTANTIATE_TEST_SUITE_P(Ioctls, IoctlFailureTest,
                         ::testing::Values(IoctlFailureCase{"DELETE_DISK", "IOCTL DELETE_DISK,   5="},
                                           IoctlFailureCase{"QUERY_DISK", "IOCTL QUERY_DISK,   5="}),
                         [](const ::testing::TestParamInfo<IoctlFailureCase>& i) {
                           return std::string(i.param.ioctl);
                         });

TEST_F(HostDiskTest, UsageQueryFailureThrows479) {
  Control({"inject-ioctl-failure", "0", "QUERY_DISK", "ENODEV"});
  EXPECT_EQ(FSA_STS_UX_IOCTL_FAILED, StatusOf([&] { Usage(0); }));
}

struct RawNameCase {
  const char* instance;
  int container;
  const char* path;
  size_t queries;  // disk queries the name takes
};

class RawNameTest : public HostDiskTest, public ::testing::WithParamInterface<RawNameCase> {};

TEST_P(RawNameTest, FollowsTheDriversAnswer) {
  const RawNameCase& c = GetParam();
  faos_ExposeCtrToOs(ctx, 0, 0);
  Control({"host-instance", "0", c.instance});
  ClearLogs();
  char path[FAOS_SPECIAL_FILE_ROOM];
  std::memset(path, 'x', sizeof path);
  EXPECT_EQ(path, faos_ContainerSpecialFile(handle, nullptr, path, c.container));
  EXPECT_STREQ(c.path, path);
  EXPECT_EQ(c.queries, DiskIoctls().size());
}

INSTANTIATE_TEST_SUITE_P(Names, RawNameTest,
                         ::testing::Values(RawNameCase{"0", 1, "/dev/rdsk/c0b0t1d0", 1},
                                           RawNameCase{"-1", 1, "/dev/rdsk/c99b0t1d0", 1},
                                           RawNameCase{"3", 23, "/dev/rdsk/c3b1t7d0", 1},
                                           RawNameCase{"0", 24, "", 0},
                                           RawNameCase{"0", -1, "", 0},
                                           RawNameCase{"0", 5, "", 1}));  // no disk known

TEST_F(HostDiskTest, NoInstanceIsNinetyNineForSdirmToo) {
  faos_ExposeCtrToOs(ctx, 0, 0);
  Control({"host-instance", "0", "-1"});
  Control({"host-tool-runs", "clear"});
  faos_CtrRemovalComplete(ctx, 0, 0, faos_PrepareCtrForRemoval(ctx, 0, 1, 0));
  EXPECT_EQ(std::vector<json>{ToolRun("sdirm", {"-n", "c99b0t0d0"}, 0)}, ToolRuns());
  EXPECT_EQ(true, Disk(0)["unmapped"]);
}

struct SplitCase {
  FAOS_SNAPSHOT_TYPE type;
  FSA_STATUS status;
  int ctCommand;  // -1: nothing is sent
};

class SplitTest : public HostDiskTest, public ::testing::WithParamInterface<SplitCase> {};

// The emulated firmware cannot split a mirror yet, so a sent split is refused.
TEST_P(SplitTest, SendsTheSplitOfItsType) {
  const SplitCase& c = GetParam();
  ClearLogs();
  EXPECT_EQ(c.status, StatusOf([&] { faos_TakeContainerSnapshot(ctx, c.type, nullptr, 0, 5); }));
  int sent = -1;
  for (const json& e : Lines(emu.Query({"request-log"})))
    if (e.contains("fib") && e["fib"]["Command"] == 500) sent = e["fib"]["words"][1];
  EXPECT_EQ(c.ctCommand, sent);
}

INSTANTIATE_TEST_SUITE_P(Types, SplitTest,
                         ::testing::Values(SplitCase{FA_SPLIT_PRIMARY, FSA_STS_CANNOT_SPLIT_MIRROR, 30},
                                           SplitCase{FA_SPLIT_SECONDARY, FSA_STS_CANNOT_SPLIT_MIRROR, 31},
                                           SplitCase{FA_SNAPSHOT, FSA_STS_NOT_SUPPORTED, -1},
                                           SplitCase{static_cast<FAOS_SNAPSHOT_TYPE>(1), FSA_STS_NOT_SUPPORTED, -1}));

TEST_F(HostDiskTest, HooksOnlyOtherHostsFillGiveTheirFixedAnswers) {
  int extension = 7;
  EXPECT_EQ(~u64{0}, faos_GetMaxExtensionForFileSys(ctx, 0, &extension));
  EXPECT_EQ(0, extension);
  EXPECT_EQ(0, faos_DoesFileSystemNotTakeUpFullContainer(ctx, 0, FSA_CU_UX_VALID));
  EXPECT_EQ(0, faos_CtrIsSystemBootDevice(ctx, 0, 0));
  EXPECT_EQ(0, faos_CtrIsSystemBootDevice(ctx, 0));
  EXPECT_EQ(0, faos_CtrIsSystemBootDevice(ctx, 'C'));
  EXPECT_EQ(0, faos_DrvLtrIsSystemDevice(ctx, 'C'));
  EXPECT_EQ(0, faos_CtrIsSystemDevice(ctx, 0));
  EXPECT_EQ(1, faos_CtrValid(ctx, 99));
  EXPECT_EQ(nullptr, faos_PrepareCtrForChange(ctx, 0));
  FAOS_PHYSICAL_DEVICE_HANDLES* handles = reinterpret_cast<FAOS_PHYSICAL_DEVICE_HANDLES*>(&extension);
  faos_FillHandleArray(ctx, 0, &handles);
  EXPECT_EQ(reinterpret_cast<FAOS_PHYSICAL_DEVICE_HANDLES*>(&extension), handles);
}

// The driver's flags for each container, seeded, and the usage they give.
struct UsageCase {
  const char* name;
  u32 container;
  u32 usage;
};

std::string SeededDisksConfig() {
  return R"({"adapters":[{"index":0,"settings":{"containerCount":16,"hostVisibleLimit":16},
    "hostDisks":{"disks":[
      {"container":1,"valid":true,"bus":0,"target":1,"lun":0},
      {"container":2,"valid":true,"locked":true,"bus":0,"target":2,"lun":0},
      {"container":3,"valid":true,"deleted":true,"bus":0,"target":3,"lun":0},
      {"container":4,"valid":true,"locked":true,"deleted":true,"bus":0,"target":4,"lun":0},
      {"container":5,"valid":true,"unmapped":true,"bus":0,"target":5,"lun":0},
      {"container":6,"valid":true,"deleted":true,"unmapped":true,"bus":0,"target":6,"lun":0},
      {"container":7,"valid":false,"unmapped":true}]}}]})";
}

class UsageTest : public HostDiskTest, public ::testing::WithParamInterface<UsageCase> {
 protected:
  UsageTest() : HostDiskTest(SeededDisksConfig()) {}
};

TEST_P(UsageTest, FollowsTheFlagsInTheirOrder) {
  const UsageCase& c = GetParam();
  ClearLogs();
  EXPECT_EQ(c.usage, Usage(static_cast<int>(c.container)));
  // A container at or past the adapter's count is not asked about.
  EXPECT_EQ(c.container < 16 ? 1u : 0u, DiskIoctls().size());
}

INSTANTIATE_TEST_SUITE_P(
    Flags, UsageTest,
    ::testing::Values(UsageCase{"NoDisk", 0, FSA_CU_UX_UNKNOWN}, UsageCase{"Valid", 1, FSA_CU_UX_VALID},
                      UsageCase{"Locked", 2, FSA_CU_UX_OPEN}, UsageCase{"Deleted", 3, FSA_CU_UX_DELETED},
                      UsageCase{"LockedAndDeleted", 4, FSA_CU_UX_OPEN},
                      UsageCase{"UnMapped", 5, FSA_CU_UX_UNMAPPED},
                      UsageCase{"DeletedAndUnMapped", 6, FSA_CU_UX_DELETED},
                      UsageCase{"UnMappedButNotValid", 7, FSA_CU_UX_UNKNOWN},
                      UsageCase{"AtTheContainerCount", 16, FSA_CU_NONE},
                      UsageCase{"Negative", 0xFFFFFFFF, FSA_CU_NONE}),
    [](const ::testing::TestParamInfo<UsageCase>& i) { return std::string(i.param.name); });

}  // namespace
