// The container queries and the controller's switches against the
// emulator: the host's use of a container, partition sizes, the container
// verify and its task, the buffer space of unconfigured snapshots, and the
// disks' soft-error reporting, each checked against the emulator's model.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "api/containers/fa_ctr_queries.h"
#include "api/device_emulator.h"
#include "port/fsa_ct.h"
#include "port/fsa_device.h"

namespace {

using nlohmann::json;

constexpr u64 kMiB = 1 << 20;
constexpr u64 kGiB = 1 << 30;
constexpr u32 kSerial = 0x00C0FFEE;
constexpr u32 kJobContainerVerify = 400;

// Six disks on bus 0 with a volume (0), a mirror (1), a RAID-5 (2) and a
// stripe of mirrors (3, over 63 and 62).
std::string ContainersConfig(const json& extra = json::object()) {
  // Container 3 is built over containers 63 and 62, each mirroring two of disks 0 to 3, so the
  // disks carry partitions of more than one container.
  json config{{"disks", json::array({{{"bus", 0}, {"count", 6}, {"size", "1GiB"}}})},
              {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "8MiB"}},
                                          {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "8MiB"}},
                                          {{"kind", "raid5"}, {"number", 2}, {"disks", {3, 4, 5}}, {"size", "8MiB"}},
                                          {{"kind", "stripe-of-mirrors"}, {"number", 3}, {"disks", {0, 1, 2, 3}},
                                           {"size", "8MiB"}}})}};
  // Each top-level key of extra replaces the same key in config, so a test can add "jobs" or
  // "settings". Passing "disks" or "containers" would replace the whole array, not merge into it.
  for (auto it = extra.begin(); it != extra.end(); ++it) config[it.key()] = it.value();
  return OneAdapterConfig(0, config);
}

class QueryTest : public DeviceTest {
 protected:
  // The config is fixed at construction, before SetUp, so subclasses pass their own config through
  // this constructor rather than changing it later.
  explicit QueryTest(const std::string& config = ContainersConfig()) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    // Every test starts with an open read-write handle. Tests that need read-only access call
    // Close and then Open again with the access flag.
    Open();
  }
  // Jobs and Settings read the emulator's model afresh on each call, so a value taken before a
  // request does not see that request's effect.
  json Jobs() { return Model("jobs")["jobs"]; }
  json Settings() { return Model("settings"); }
};

// ---- the host's use ---------------------------------------------------------------------

TEST_F(QueryTest, TheHostsUseOfAContainer) {
  // kSerial is used in every container id here; the first field picks the container number.
  const tag_FSA_CONTAINER volume{0, 0, kSerial};
  FSA_CONTAINER_USAGE usage = 0;
  ASSERT_EQ(FsaGetContainerUsage(handle, &volume, &usage), 1u);
  EXPECT_EQ(usage, FSA_CU_UX_VALID);
  // Once the host opens the disk behind volume 0, the usage changes from valid to open.
  emu.Control({"host-disk", "0", "0", "open"});
  ASSERT_EQ(FsaGetContainerUsage(handle, &volume, &usage), 1u);
  EXPECT_EQ(usage, FSA_CU_UX_OPEN);
  EXPECT_EQ(FsaGetContainerUsage(handle, nullptr, &usage), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaGetContainerUsage(handle, &volume, nullptr), FSA_STS_BAD_PARAMETER);
  // No handle was ever opened with number 77, so the call is refused before any container is
  // looked at.
  EXPECT_EQ(FsaGetContainerUsage(FsaHandleFromNumber(77), &volume, &usage), FSA_STS_INVALID_HANDLE);
}

// ---- partition sizes ----------------------------------------------------------------------

struct SizeCase {
  const char* name;
  u32 container;
  FSA_CONTAINER_TYPE target;
  // Rows give count 0 to use the container's present members; add sets further partitions beside
  // count, as in volumePlusTwo.
  int add;
  u32 count;
  u64 containerBytes;
  FSA_STATUS status;
  u64 partitionBytes;
};
// GoogleTest prints a failing parameter through PrintTo, so a failure names the row and does not
// dump its raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class PartitionSizeTest : public QueryTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(PartitionSizeTest, IsOnTheNext64KiBBoundaryAbove) {
  const SizeCase& c = GetParam();
  const tag_FSA_CONTAINER id{c.container, 0, kSerial};
  u64 size = 0;
  // The status is checked on every row, but size only on successful rows; on failure its value is
  // not part of the contract.
  EXPECT_EQ(FsaGetPartitionSize(handle, &size, &id, c.target, c.add, c.count, c.containerBytes), c.status);
  if (c.status == FSA_STS_SUCCESS) {
    EXPECT_EQ(size, c.partitionBytes);
  }
}

// A worked row, volumePlusTwo: add 1 and count 2 split 1 GiB three ways, 1073741824 / 3 ≈
// 357913941 bytes, which is about 5461.33 units of 65536, so the size rises to 5462 × 65536.
// raid5OfItsPresentThree expects the same as raid5OfThree because container 2 has three disks. The
// lambda names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, PartitionSizeTest,
    ::testing::Values(
        // 512 MiB lies on a 64 KiB boundary already and still gains 64 KiB.
        SizeCase{"raid5OfThree", 0, FSA_CT_RAID5, 0, 3, kGiB, 1, 512 * kMiB + 65536},
        SizeCase{"raid5OfItsPresentThree", 2, FSA_CT_RAID5, 0, 0, kGiB, 1, 512 * kMiB + 65536},
        SizeCase{"raid5OfOne", 0, FSA_CT_RAID5, 0, 1, kGiB, 497, 0},
        SizeCase{"mirrorOfOne", 0, FSA_CT_MIRROR, 0, 1, kGiB, 497, 0},
        SizeCase{"mirrorOfItsPresentTwo", 1, FSA_CT_MIRROR, 0, 0, kGiB, 1, kGiB + 65536},
        SizeCase{"stripeOfMirrorsOfFour", 0, FSA_CT_STRIPE_OF_MIRRORS, 0, 4, kGiB, 1, 512 * kMiB + 65536},
        // A multilevel container counts its members' partitions.
        SizeCase{"stripeOverMirrorsPresent", 3, FSA_CT_STRIPE, 0, 0, kGiB, 1, 256 * kMiB + 65536},
        SizeCase{"volumePlusTwo", 0, FSA_CT_VOLUME, 1, 2, kGiB, 1, 5462 * 65536},
        SizeCase{"roundedUp", 0, FSA_CT_VOLUME, 0, 1, 1000, 1, 65536},
        SizeCase{"nothingPresent", 20, FSA_CT_VOLUME, 0, 0, kGiB, 497, 0},
        SizeCase{"beyondAnyByteCount", 0, FSA_CT_VOLUME, 0, 1, ~u64{0}, FSA_STS_BAD_PARAMETER, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(QueryTest, PartitionSizeNeedsItsArguments) {
  const tag_FSA_CONTAINER id{0, 0, kSerial};
  u64 size = 0;
  // Each of the two null pointers is rejected by itself, with the other arguments valid.
  EXPECT_EQ(FsaGetPartitionSize(handle, nullptr, &id, FSA_CT_VOLUME, 0, 1, kGiB), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaGetPartitionSize(handle, &size, nullptr, FSA_CT_VOLUME, 0, 1, kGiB), FSA_STS_BAD_PARAMETER);
}

// ---- the container verify -----------------------------------------------------------------

TEST_F(QueryTest, VerifySwitchedOnAndOff) {
  // Starting every field at 9 shows that the query really writes running, rather than leaving a
  // zero that happens to match.
  FSA_CONTAINER_VERIFY_INFO info{9, 9, 9};
  ASSERT_EQ(FsaVerifyContainerGetInfo(handle, &info), 1u);
  EXPECT_EQ(info.running, 0u);
  // Switching off a verify that is not running is refused with its own status and does not count
  // as success.
  EXPECT_EQ(FsaVerifyContainer(handle, 0), FSA_STS_VERIFY_NOT_RUNNING);

  ASSERT_EQ(FsaVerifyContainer(handle, 1), 1u);
  json jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  // Switching on creates exactly one adapter job, of the container-verify type, and the task list
  // reports that job as an adapter-job task.
  EXPECT_EQ(jobs[0]["type"], kJobContainerVerify);
  ASSERT_EQ(FsaVerifyContainerGetInfo(handle, &info), 1u);
  EXPECT_EQ(info.running, 1u);
  FSA_TASK_DESCRIPTOR list[4];
  u32 count = 0;
  // The task list fills at most sizeof(list) bytes and writes the number of entries into count.
  ASSERT_EQ(FsaGetTaskList(handle, nullptr, nullptr, list, &count, sizeof(list)), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].function, FSA_TASK_ADAPTER_JOB);
  // A second switch-on is refused while the first verify runs, so the job count stays at one.
  EXPECT_EQ(FsaVerifyContainer(handle, 1), FSA_STS_VERIFY_RUNNING);

  ASSERT_EQ(FsaVerifyContainer(handle, 0), 1u);
  // Switching off removes the job from the model, not just marks it stopped.
  EXPECT_EQ(Jobs().size(), 0u);
  ASSERT_EQ(FsaVerifyContainerGetInfo(handle, &info), 1u);
  EXPECT_EQ(info.running, 0u);
}

class SuspendedVerifyTest : public QueryTest {
 protected:
  // Job 3 starts in the model with status 101 and the two report words that the test then expects
  // back from the info query.
  SuspendedVerifyTest()
      : QueryTest(ContainersConfig(
            {{"jobs", json::array({{{"id", 3}, {"type", kJobContainerVerify}, {"status", 101}, {"rate", 0},
                                    {"word28", 7}, {"word32", 2}}})}})) {}
};

// The report's task words come from the verify task; switching the verify
// on resumes a verify that waits.
TEST_F(SuspendedVerifyTest, IsReportedAndResumed) {
  FSA_CONTAINER_VERIFY_INFO info{};
  ASSERT_EQ(FsaVerifyContainerGetInfo(handle, &info), 1u);
  EXPECT_EQ(info.running, 1u);
  EXPECT_EQ(info.reportWord1, 7u);
  EXPECT_EQ(info.reportWord2, 2u);
  ASSERT_EQ(FsaVerifyContainer(handle, 1), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  // Resuming keeps the existing job, id 3, and changes its status, rather than starting a second
  // job.
  EXPECT_EQ(Jobs()[0]["id"], 3);
  EXPECT_EQ(Jobs()[0]["status"], 102) << "running again";
}

TEST_F(QueryTest, VerifyRefusals) {
  struct Row {
    const char* force;  // command and reply code forced
    const char* code;
    int on;
    FSA_STATUS status;
  };
  // Each row forces one reply from the controller. A forced reply to 175 fails both directions
  // alike, while replies to 173 map to a missing container or a failed switch, depending on the
  // code.
  for (const Row r : {Row{"173", "194", 1, FSA_STS_NO_SUCH_CONTAINER}, Row{"173", "5", 1, FSA_STS_VERIFY_SWITCH_FAILED},
                      Row{"175", "0", 1, FSA_STS_VERIFY_STATE_UNKNOWN},
                      Row{"175", "0", 0, FSA_STS_VERIFY_STATE_UNKNOWN}}) {
    SCOPED_TRACE(std::string(r.force) + " " + r.code);
    emu.Control({"force-reply", "0", "ct", r.force, r.code});
    EXPECT_EQ(FsaVerifyContainer(handle, r.on), r.status);
    // No refusal may leave a job behind, whatever the command that failed.
    EXPECT_EQ(Jobs().size(), 0u);
  }
  Close();
  Open(FSA_ACC_READ_ONLY);
  // Switching needs read-write access, while the info query is still allowed on a read-only
  // handle.
  EXPECT_EQ(FsaVerifyContainer(handle, 1), FSA_STS_NEEDS_READ_WRITE);
  FSA_CONTAINER_VERIFY_INFO info{};
  EXPECT_EQ(FsaVerifyContainerGetInfo(handle, &info), 1u) << "a query";
  EXPECT_EQ(FsaVerifyContainerGetInfo(handle, nullptr), FSA_STS_BAD_PARAMETER);
}

class VerifyUnknownTest : public QueryTest {
 protected:
  // The emulator refuses commands 173 and 175 from the start, so every verify request meets a
  // controller without those commands.
  VerifyUnknownTest() : QueryTest(ContainersConfig({{"settings", {{"refused", {173, 175}}}}})) {}
};

TEST_F(VerifyUnknownTest, FirmwareWithoutTheVerifyCommands) {
  FSA_CONTAINER_VERIFY_INFO info{};
  EXPECT_EQ(FsaVerifyContainerGetInfo(handle, &info), FSA_STS_VERIFY_STATE_UNKNOWN);
  EXPECT_EQ(FsaVerifyContainer(handle, 1), FSA_STS_VERIFY_STATE_UNKNOWN);
  // Calling CT_StartContainerVerify directly through the context reports the switch failing, while
  // the public calls report the state as unknown.
  EXPECT_EQ(Outcome([&] { CT_StartContainerVerify(ctx, 1); }), FSA_STS_VERIFY_SWITCH_FAILED);
}

// ---- unconfigured snapshot buffers ----------------------------------------------------------

class SnapshotBufferTest : public QueryTest {
 protected:
  // The model starts with unconfigured snapshot buffers present, so both queries have something to
  // report.
  SnapshotBufferTest() : QueryTest(ContainersConfig({{"settings", {{"unconfiguredSnapshotBuffers", true}}}})) {}
};

TEST_F(SnapshotBufferTest, AreReportedAndFreed) {
  int has = 0;
  ASSERT_EQ(FsaHasUnconfigSnapshotBuffers(handle, &has), 1u);
  EXPECT_EQ(has, 1);
  has = 0;
  ASSERT_EQ(FsaHasUnconfigSnapshotBuffersEx(handle, &has), 1u);
  EXPECT_EQ(has, 1);
  // A release the controller refuses is no release.
  emu.Control({"force-reply", "0", "ct", "177", "12"});
  EXPECT_EQ(FsaFreeUnconfigSnapshotBuffersEx(handle), FSA_STS_FAILURE);
  EXPECT_EQ(Settings()["unconfiguredSnapshotBuffers"], true);
  // With nothing forced, the same call succeeds and clears the model's flag, which the Ex query
  // then reports as 0.
  ASSERT_EQ(FsaFreeUnconfigSnapshotBuffersEx(handle), 1u);
  EXPECT_EQ(Settings()["unconfiguredSnapshotBuffers"], false);
  ASSERT_EQ(FsaHasUnconfigSnapshotBuffersEx(handle, &has), 1u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(FsaHasUnconfigSnapshotBuffers(handle, nullptr), FSA_STS_BAD_PARAMETER);
  Close();
  Open(FSA_ACC_READ_ONLY);
  // Freeing needs read-write access, but asking whether buffers exist is still answered on a
  // read-only handle.
  EXPECT_EQ(FsaFreeUnconfigSnapshotBuffers(handle), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaHasUnconfigSnapshotBuffers(handle, &has), 1u);
}

// ---- soft errors ---------------------------------------------------------------------------

struct HeardDisk {
  unsigned bus, target, lun;
  FSA_PER_DISK_STATE state;
  int supported;
  // std::tie compares all five fields in order, so EXPECT_EQ can compare a whole disk record and
  // print which one differs.
  bool operator==(const HeardDisk& o) const {
    return std::tie(bus, target, lun, state, supported) == std::tie(o.bus, o.target, o.lun, o.state, o.supported);
  }
};
// This is the callback for FsaShowSoftErrorDisks. Context must point to a std::vector<HeardDisk>,
// and each call appends one disk in the order it is reported.
void HearDisk(unsigned bus, unsigned target, unsigned lun, FSA_PER_DISK_STATE state, int supported, void* context) {
  static_cast<std::vector<HeardDisk>*>(context)->push_back(HeardDisk{bus, target, lun, state, supported});
}

// Sixty disks on four buses (bus 3, target 4 cannot report soft errors) on
// an adapter that offers soft-error reporting.
std::string SoftErrorConfig() {
  // 16 + 16 + 16 + 4 + 1 + 7 gives 60 disks. The single disk at bus 3, target 4 comes after the
  // first 52, so it is index 52; the last seven take targets 5 to 11.
  json disks = json::array({{{"bus", 0}, {"count", 16}}, {{"bus", 1}, {"count", 16}}, {{"bus", 2}, {"count", 16}},
                            {{"bus", 3}, {"count", 4}},
                            {{"bus", 3}, {"target", 4}, {"softErrorSupported", false}},
                            {{"bus", 3}, {"target", 5}, {"count", 7}}});
  return OneAdapterConfig(0, {{"buses", 4}, {"disks", disks}, {"info", {{"20", 0x100}}}});
}

class SoftErrorTest : public QueryTest {
 protected:
  SoftErrorTest() : QueryTest(SoftErrorConfig()) {}
  // Disks checks the call's status inside the test and still returns whatever the callback
  // collected, even when the status differs.
  std::vector<HeardDisk> Disks(FSA_STATUS expected = FSA_STS_SUCCESS) {
    std::vector<HeardDisk> heard;
    EXPECT_EQ(FsaShowSoftErrorDisks(handle, HearDisk, &heard), expected);
    return heard;
  }
  // The list requests of method 85: {entries wanted, start}.
  std::vector<std::pair<u32, u32>> ListRequests() {
    std::vector<std::pair<u32, u32>> out;
    // Only FIBs of kind 500 that carry a soft-error list request are kept, recording words 6 and 7
    // as {entries wanted, start}.
    for (const json& f : Fibs(500))
      if (Word(f, 0) == 3 && Word(f, 4) == SCSI_METHOD_SOFT_ERRORS && Word(f, 5) == SCSI_SOFT_ERROR_LIST)
        out.emplace_back(Word(f, 6), Word(f, 7));
    return out;
  }
};

TEST_F(SoftErrorTest, TheControllersStateAndEveryDisk) {
  u32 state = 9;
  ASSERT_EQ(FsaShowSoftError(handle, &state), 1u);
  EXPECT_EQ(state, 0u);
  // Setting state 2 must reach the model's setting and come back through the show query.
  ASSERT_EQ(FsaSetSoftErrorState(handle, 2), 1u);
  EXPECT_EQ(Settings()["softErrorState"], 2);
  ASSERT_EQ(FsaShowSoftError(handle, &state), 1u);
  EXPECT_EQ(state, 2u);

  ClearLog();
  const std::vector<HeardDisk> heard = Disks();
  ASSERT_EQ(heard.size(), 60u);
  EXPECT_EQ(heard[0], (HeardDisk{0, 0, 0, 1, 2}));
  EXPECT_EQ(heard[52], (HeardDisk{3, 4, 0, 0, 0})) << "a disk that cannot report keeps its flag clear";
  EXPECT_EQ(heard[59], (HeardDisk{3, 11, 0, 1, 2}));
  // The total first, then pages of 28, 28 and 4, each after the last
  // disk of the one before.
  EXPECT_EQ(ListRequests(), (std::vector<std::pair<u32, u32>>{{0, 0}, {28, 0}, {28, 28}, {4, 56}}));

  ASSERT_EQ(FsaSetSoftErrorState(handle, 1), 1u);
  // After the state is set to 1, every disk reports state 0, and setting 0 leaves them at 0 as
  // well.
  for (const HeardDisk& d : Disks()) EXPECT_EQ(d.state, 0u);
  ASSERT_EQ(FsaSetSoftErrorState(handle, 0), 1u);
  for (const HeardDisk& d : Disks()) EXPECT_EQ(d.state, 0u) << "each disk keeps its own setting";
  ClearLog();
  // State 3 is rejected before any FIB is sent, and the model keeps its previous setting of 0.
  EXPECT_EQ(FsaSetSoftErrorState(handle, 3), FSA_STS_BAD_OPERATION);
  EXPECT_TRUE(Fibs(500).empty());
  EXPECT_EQ(Settings()["softErrorState"], 0);
}

TEST_F(SoftErrorTest, FiftySixDisksAreTwoPages) {
  // Four disks are pulled, leaving 56, which fit in two pages of 28.
  for (u32 slice : {0, 1, 2, 3}) emu.Control({"disk", "0", std::to_string(slice), "pull"});
  ClearLog();
  EXPECT_EQ(Disks().size(), 56u);
  // The second start is 32, not 28, because the first page's last disk had index 31.
  EXPECT_EQ(ListRequests(), (std::vector<std::pair<u32, u32>>{{0, 0}, {28, 0}, {28, 32}}))
      << "the second page starts after the last disk's index";
}

TEST_F(SoftErrorTest, AFailedMethodIsReported) {
  // The method failure is forced again before the set call, and the failed set must not change the
  // model.
  emu.Control({"force-reply", "0", "method", "85", "1"});
  u32 state = 0;
  EXPECT_EQ(FsaShowSoftError(handle, &state), FSA_STS_DEVICE_METHOD_FAILED);
  emu.Control({"force-reply", "0", "method", "85", "1"});
  EXPECT_EQ(FsaSetSoftErrorState(handle, 2), FSA_STS_DEVICE_METHOD_FAILED);
  EXPECT_EQ(Settings()["softErrorState"], 0);
  // A null callback is rejected as a bad parameter.
  EXPECT_EQ(FsaShowSoftErrorDisks(handle, nullptr, nullptr), FSA_STS_BAD_PARAMETER);
}

// An adapter without the feature refuses soft-error requests.
TEST_F(QueryTest, SoftErrorsNeedTheFeature) {
  u32 state = 0;
  std::vector<HeardDisk> heard;
  ClearLog();
  // The default containers config does not offer the feature, so all three calls are refused
  // without sending any FIB or calling the callback.
  EXPECT_EQ(FsaSetSoftErrorState(handle, 2), FSA_STS_NO_SOFT_ERRORS);
  EXPECT_EQ(FsaShowSoftError(handle, &state), FSA_STS_NO_SOFT_ERRORS);
  EXPECT_EQ(FsaShowSoftErrorDisks(handle, HearDisk, &heard), FSA_STS_NO_SOFT_ERRORS);
  EXPECT_TRUE(Fibs(500).empty());
  EXPECT_TRUE(heard.empty());
}

}  // namespace
