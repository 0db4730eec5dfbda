// The host's side of the emulated controller in process: the stand-in
// tools' runs on the model, the driver's disk query and delete, the saved
// form of host disks and tool runs, and file-system requests (FIB 300).
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "ctlemu/no_services.h"
#include "port/fsa_ioctl.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

// Volumes 0, 1 and 30 (a number the host does not see) on four disks;
// `hostDisks` is the description's word on the host's disks, if any.
EmulatorModel Volumes(const std::string& hostDisks = R"("hostDisks":{},)") {
  // Containers 0 and 1 are numbered automatically, while container 30 is given its number
  // explicitly. The default argument hands in an empty hostDisks object, which is not the same as
  // leaving the word out.
  return LoadModel(json::parse(R"({"adapters":[{"index":0,)" + hostDisks + R"(
    "disks":[{"count":4,"bus":0,"size":"1GiB"}],
    "containers":[{"kind":"volume","disks":[0]},{"kind":"volume","disks":[1]},
                  {"kind":"volume","number":30,"disks":[2]}]}]})"));
}

// Tests compare the saved disks array, so any change to any host disk shows up as a difference.
json Disks(const EmulatorModel& m) { return m.adapters.at(0).hostDisks.Save()["disks"]; }

TEST(HostTools, SdiaddGivesTheHostVisibleContainersTheirDisks) {
  EmulatorModel m = Volumes();
  const HostToolResult r = RunHostTool(m, "sdiadd", {"-n"});
  EXPECT_EQ(0u, r.exitCode);
  const auto& disks = m.adapters.at(0).hostDisks.byContainer;
  // Only containers 0 and 1 get disks; container 1 is placed at bus 0, target 1.
  ASSERT_EQ(2u, disks.size());  // 30 is a hidden number
  EXPECT_TRUE(disks.at(1).valid);
  EXPECT_EQ(0, disks.at(1).bus);
  EXPECT_EQ(1, disks.at(1).target);
  EXPECT_TRUE(CheckController(m.adapters.at(0)).empty());
  // A second scan finds nothing new and leaves an open disk open.
  m.adapters.at(0).hostDisks.byContainer.at(0).locked = true;
  RunHostTool(m, "sdiadd", {"-n"});
  EXPECT_TRUE(disks.at(0).locked);
}

TEST(HostDisks, WithoutAWordOnThemTheHostFoundTheContainersItSees) {
  EmulatorModel m = Volumes("");
  const auto& disks = m.adapters.at(0).hostDisks.byContainer;
  ASSERT_EQ(2u, disks.size());
  EXPECT_TRUE(disks.at(0).valid);
  EXPECT_TRUE(disks.at(1).valid);
  // When the empty hostDisks object is given, no disks are found; only leaving the word out makes
  // the load find disks.
  EXPECT_TRUE(Volumes().adapters.at(0).hostDisks.byContainer.empty());
  // What was saved is loaded as it was, even a host that saw nothing.
  EXPECT_TRUE(LoadModel(SaveModel(Volumes())).adapters.at(0).hostDisks.byContainer.empty());
}

struct RunCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  u32 exitCode;
};

class RefusedRunTest : public ::testing::TestWithParam<RunCase> {};

// Each refused run must still be recorded with its arguments and exit code, yet it leaves the
// saved disks exactly as sdiadd left them.
TEST_P(RefusedRunTest, ChangesNoDisk) {
  EmulatorModel m = Volumes();
  RunHostTool(m, "sdiadd", {"-n"});
  const json before = Disks(m);
  const RunCase& c = GetParam();
  EXPECT_EQ(c.exitCode, RunHostTool(m, c.tool, c.args).exitCode);
  EXPECT_EQ(before, Disks(m));
  EXPECT_EQ(c.exitCode, m.hostTools.runs.back().exitCode);
  EXPECT_EQ(c.args, m.hostTools.runs.back().args);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RefusedRunTest,
    ::testing::Values(RunCase{"AddWithoutArguments", "sdiadd", {}, kToolExitUsage},
                      RunCase{"AddWithAnotherFlag", "sdiadd", {"-x"}, kToolExitUsage},
                      RunCase{"RemoveWithoutDevice", "sdirm", {"-n"}, kToolExitUsage},
                      RunCase{"RemoveWithTrailingText", "sdirm", {"-n", "c0b0t1d0x"}, kToolExitUsage},
                      RunCase{"RemoveWithASign", "sdirm", {"-n", "c-1b0t1d0"}, kToolExitUsage},
                      RunCase{"RemoveAnUnknownDisk", "sdirm", {"-n", "c0b0t9d0"}, kToolExitNoDevice},
                      RunCase{"RemoveOnAnotherInstance", "sdirm", {"-n", "c1b0t1d0"}, kToolExitNoDevice}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return std::string(i.param.name); });

TEST(HostTools, SdirmTakesTheDiskOffTheHostOnce) {
  EmulatorModel m = Volumes();
  RunHostTool(m, "sdiadd", {"-n"});
  EXPECT_EQ(0u, RunHostTool(m, "sdirm", {"-n", "c0b0t1d0"}).exitCode);
  EXPECT_TRUE(m.adapters.at(0).hostDisks.byContainer.at(1).unmapped);
  // The disk is already unmapped, so a second removal finds no device.
  EXPECT_EQ(kToolExitNoDevice, RunHostTool(m, "sdirm", {"-n", "c0b0t1d0"}).exitCode);
}

TEST(HostTools, NoInstanceIsNamedNinetyNine) {
  EmulatorModel m = Volumes();
  // With the instance set to -1, the tool accepts c99 as the adapter's name and takes container
  // 0's disk (bus 0, target 0) off the host.
  m.adapters.at(0).hostDisks.instance = -1;
  RunHostTool(m, "sdiadd", {"-n"});
  EXPECT_EQ(0u, RunHostTool(m, "sdirm", {"-n", "c99b0t0d0"}).exitCode);
  EXPECT_TRUE(m.adapters.at(0).hostDisks.byContainer.at(0).unmapped);
}

TEST(HostTools, AskedFailuresAreCountedDownAndChangeNothing) {
  EmulatorModel m = Volumes();
  // An exit code of 5 is given for the next two runs of sdiadd; each such run counts down by one
  // and leaves the disks untouched, and the third run scans normally.
  m.hostTools.failures["sdiadd"] = HostToolFailure{5, 2};
  EXPECT_EQ(5u, RunHostTool(m, "sdiadd", {"-n"}).exitCode);
  EXPECT_EQ(5u, RunHostTool(m, "sdiadd", {"-n"}).exitCode);
  EXPECT_TRUE(m.adapters.at(0).hostDisks.byContainer.empty());
  EXPECT_EQ(0u, RunHostTool(m, "sdiadd", {"-n"}).exitCode);
  EXPECT_EQ(2u, m.adapters.at(0).hostDisks.byContainer.size());
}

TEST(HostTools, TheRunsKeptAreBounded) {
  EmulatorModel m = Volumes();
  // Each argument here is a bare number rather than a device name, so every run is refused, but it
  // is still kept.
  for (size_t i = 0; i < kMaxHostToolRuns + 5; ++i) RunHostTool(m, "sdirm", {"-n", std::to_string(i)});
  ASSERT_EQ(kMaxHostToolRuns, m.hostTools.runs.size());
  // The oldest runs are dropped: the last run kept is the final one, numbered kMaxHostToolRuns +
  // 4.
  EXPECT_EQ(std::to_string(kMaxHostToolRuns + 4), m.hostTools.runs.back().args[1]);
}

class DiskIoctlTest : public ::testing::Test {
 protected:
  // Each test starts with disks for containers 0 and 1 already on the host.
  void SetUp() override { RunHostTool(model, "sdiadd", {"-n"}); }
  AdapterModel& Adapter() { return model.adapters.at(0); }
  // The handler row is called directly, without dispatch, after checking that the buffer length
  // matches the length the row declares. The optional flag reports whether the call changed the
  // model.
  int Call(u32 code, void* buffer, u32 length, bool* changed = nullptr) {
    const IoctlRow* row = FindIoctlHandler(code);
    EXPECT_NE(nullptr, row);
    EXPECT_EQ(length, row->length);
    IoctlCall call{Adapter(), static_cast<u8*>(buffer), length, 0, services};
    const int err = row->handler(call);
    if (changed) *changed = call.changed;
    return err;
  }
  _UNIX_QUERY_DISK Query(s32 container, int* err) {
    _UNIX_QUERY_DISK q{};
    q.ContainerNumber = container;
    // Presetting these fields to -1 shows which of them the handler overwrites.
    q.Bus = q.Target = q.Lun = q.Instance = -1;
    *err = Call(FSACTL_QUERY_DISK, &q, sizeof(q));
    return q;
  }
  EmulatorModel model = Volumes();
  NoServices services;
};

TEST_F(DiskIoctlTest, QueryAnswersTheDiskAndNamesItInTenBytes) {
  Adapter().hostDisks.instance = 12;
  Adapter().hostDisks.byContainer[1].target = 15;
  Adapter().hostDisks.byContainer[1].bus = 1;
  int err;
  const _UNIX_QUERY_DISK q = Query(1, &err);
  EXPECT_EQ(0, err);
  EXPECT_EQ(1u, q.Valid);
  EXPECT_EQ(12, q.Instance);
  EXPECT_EQ(1, q.Bus);
  EXPECT_EQ(15, q.Target);
  EXPECT_EQ(0, q.Lun);
  // "c12b1t15d0" is exactly ten bytes, filling the name field with no terminator after it.
  EXPECT_EQ(0, std::memcmp("c12b1t15d0", q.DiskDeviceName, 10));  // no room for a terminator
}

TEST_F(DiskIoctlTest, QueryOfAContainerWithoutADiskKeepsThePresets) {
  int err;
  const _UNIX_QUERY_DISK q = Query(5, &err);
  EXPECT_EQ(0, err);
  EXPECT_EQ(0u, q.Valid);
  EXPECT_EQ(-1, q.Bus);
  // A container with no disk leaves Bus at its -1 preset, but Instance comes back as 0.
  EXPECT_EQ(0, q.Instance);
  // Container numbers must fall in [0, containerCount); both the count itself and -1 fall outside
  // and are refused.
  Query(static_cast<s32>(Adapter().settings.containerCount), &err);
  EXPECT_EQ(EINVAL, err);
  Query(-1, &err);
  EXPECT_EQ(EINVAL, err);
}

TEST_F(DiskIoctlTest, DeleteMarksTheDiskAndKeepsItsAddress) {
  // The request's first field must be zero, and its second names the container.
  FSA_DELETE_DISK_REQUEST rq{0, 1};
  bool changed = false;
  EXPECT_EQ(0, Call(FSACTL_DELETE_DISK, &rq, sizeof(rq), &changed));
  EXPECT_TRUE(changed);
  int err;
  const _UNIX_QUERY_DISK q = Query(1, &err);
  EXPECT_EQ(1u, q.Deleted);
  EXPECT_EQ(1, q.Target);
  // No disk, nothing to delete; a bad request is refused.
  rq.containerNumber = 5;
  // Deleting the disk of a container that has none succeeds, but it reports no change.
  EXPECT_EQ(0, Call(FSACTL_DELETE_DISK, &rq, sizeof(rq), &changed));
  EXPECT_FALSE(changed);
  rq.zero = 1;
  EXPECT_EQ(EINVAL, Call(FSACTL_DELETE_DISK, &rq, sizeof(rq)));
  rq = {0, Adapter().settings.containerCount};
  EXPECT_EQ(EINVAL, Call(FSACTL_DELETE_DISK, &rq, sizeof(rq)));
}

TEST(HostDisksSaved, LoadGivesBackWhatSaveWrote) {
  EmulatorModel m = Volumes();
  RunHostTool(m, "sdiadd", {"-n"});
  // The round trip covers an unmapped disk, a pending failure count, and the instance -1, so all
  // of these must survive save and load unchanged.
  RunHostTool(m, "sdirm", {"-n", "c0b0t0d0"});
  m.hostTools.failures["sdirm"] = HostToolFailure{3, 2};
  m.adapters.at(0).hostDisks.instance = -1;
  const json saved = SaveModel(m);
  EXPECT_EQ(saved, SaveModel(LoadModel(saved)));
}

struct BadSeedCase {
  const char* name;
  const char* adapterFields;  // added to the adapter's description
  const char* field;          // the field the refusal names
};

class BadSeedTest : public ::testing::TestWithParam<BadSeedCase> {};

TEST_P(BadSeedTest, IsRefusedNamingTheField) {
  // Every case loads into an adapter with 16 containers and a host-visible limit of 16, so the
  // refusal must come from the case's hostDisks fields alone.
  const std::string text = std::string(R"({"adapters":[{"index":0,"settings":{"containerCount":16,)"
                                       R"("hostVisibleLimit":16},)") +
                           GetParam().adapterFields + "}]}";
  try {
    LoadModel(json::parse(text));
    ADD_FAILURE() << "taken: " << text;
  } catch (const LoadError& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find(GetParam().field)) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, BadSeedTest,
    ::testing::Values(
        BadSeedCase{"ContainerPastTheHostLimit", R"("hostDisks":{"disks":[{"container":24}]})",
                    "hostDisks.disks[0].container"},
        BadSeedCase{"ContainerPastTheCount", R"("hostDisks":{"disks":[{"container":20}]})", "container count"},
        BadSeedCase{"TwiceTheSameContainer", R"("hostDisks":{"disks":[{"container":2},{"container":2}]})",
                    "given twice"},
        BadSeedCase{"TwoDisksAtOneAddress",
                    R"("hostDisks":{"disks":[{"container":1,"valid":true,"bus":0,"target":1,"lun":0},)"
                    R"({"container":2,"valid":true,"bus":0,"target":1,"lun":0}]})",
                    "shares its address"},
        BadSeedCase{"InstanceNinetyNine", R"("hostDisks":{"instance":99})", "hostDisks.instance"}),
    [](const ::testing::TestParamInfo<BadSeedCase>& i) { return std::string(i.param.name); });

TEST(HostToolsSaved, AnUnknownToolIsRefused) {
  // A run of a tool the model does not know is refused, and so is a failure whose exit code is 0.
  EXPECT_THROW(LoadModel(json::parse(R"({"hostTools":{"runs":[{"tool":"format","args":[],"exit":0}]}})")),
               LoadError);
  EXPECT_THROW(LoadModel(json::parse(R"({"hostTools":{"failures":[{"tool":"sdiadd","code":0}]}})")),
               LoadError);
}

// No file-system request is answered yet: each is refused in the reply's
// response status and changes nothing.
TEST(FileSystemRequests, AnUnansweredRequestIsRefusedInTheResponseStatus) {
  AdapterModel a = DefaultAdapter(0);
  NoServices services;
  constexpr u32 kUnansweredClass = 31;
  // Sizes 0, 56, and 480 are all dispatched successfully: the refusal comes back as the
  // invalid-command status in payload word 0, with word 1 set to zero.
  for (u16 size : {u16{0}, u16{56}, u16{480}}) {
    SCOPED_TRACE(size);
    _FIB fib = RequestFib(NuFileSystem, size, {kUnansweredClass, 1});
    FibCall call{a, fib, services};
    ASSERT_EQ(0, DispatchFib(call));
    EXPECT_EQ(kFirmwareInvalidCommand, FibPayloadWord(fib, 0));
    EXPECT_EQ(0u, FibPayloadWord(fib, 1));
    EXPECT_FALSE(call.changed);
  }
  // 481 bytes is one more than the largest size accepted above, and at that size dispatch itself
  // fails with EINVAL.
  _FIB tooLong = RequestFib(NuFileSystem, 481, {kUnansweredClass, 1});
  FibCall call{a, tooLong, services};
  EXPECT_EQ(EINVAL, DispatchFib(call));
}

}  // namespace
}  // namespace ctlemu
