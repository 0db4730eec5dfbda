// Container operations against the controller emulator: each operation's
// effect read back from the emulator's model (records, partitions in memory
// and on disk, jobs, host disks), the refusals with their statuses leaving
// the controller as it was, jobs stepped on the emulator's clock to their
// final report, the host's refusal of a delete, and the older mirror entry.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/async_support.h"
#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_create.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_failover.h"
#include "api/containers/fa_partition_cache.h"
#include "api/device_emulator.h"
#include "api/fa_async.h"
#include "port/faux_status.h"

namespace {

using nlohmann::json;

constexpr u32 kSerial = 0x00C0FFEE;

// Six 1 GiB disks on bus 0 and a container of most kinds:
//   0 volume "data" (disk 0)        1 mirror, out of step (disks 1, 2)
//   2 RAID-5 (disks 3, 4, 5)        3 volume (disk 1)
//   4 RAID-5 that lost member 1     5 stripe of mirrors (members at 63, 62)
//   6 volume "from" (disk 0)        7 volume (disk 2)
//   8 reconfiguration of 6 into 7   9 volume "origin" (disk 4), snapshotted onto
//  10 volume "store" (disk 5)       (data at 61, store at 60)
//  11 a stripe the controller forgot (its records on disks 0 and 1)
json EveryKind() {
  json disks = json::array({{{"bus", 0}, {"count", 6}, {"size", "1GiB"}}});
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}, {"name", "data"}},
      {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "64MiB"}, {"inconsistent", true}},
      {{"kind", "raid5"}, {"number", 2}, {"disks", {3, 4, 5}}, {"size", "32MiB"}},
      {{"kind", "volume"}, {"number", 3}, {"disks", {1}}, {"size", "64MiB"}},
      {{"kind", "raid5"}, {"number", 4}, {"disks", {3, 4, 5}}, {"size", "32MiB"}, {"deadMembers", {1}}},
      {{"kind", "stripe-of-mirrors"}, {"number", 5}, {"disks", {2, 3, 4, 5}}, {"size", "16MiB"}},
      {{"kind", "volume"}, {"number", 6}, {"disks", {0}}, {"size", "8MiB"}, {"name", "from"}},
      {{"kind", "volume"}, {"number", 7}, {"disks", {2}}, {"size", "8MiB"}},
      {{"kind", "reconfiguring"}, {"number", 8}, {"from", 6}, {"to", 7}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {4}}, {"size", "16MiB"}, {"name", "origin"}},
      {{"kind", "volume"}, {"number", 10}, {"disks", {5}}, {"size", "64MiB"}, {"name", "store"}},
      {{"kind", "snapshot-pair"}, {"source", 9}, {"backing", 10}},
      {{"kind", "stripe"}, {"number", 11}, {"disks", {0, 1}}, {"size", "4MiB"}, {"phantom", true}},
  });
  json jobs = json::array();
  return json{{"disks", disks}, {"containers", containers}, {"jobs", jobs}};
}

std::string Config(const json& extra = json::object()) {
  json adapter = EveryKind();
  for (auto it = extra.begin(); it != extra.end(); ++it) adapter[it.key()] = it.value();
  return OneAdapterConfig(0, adapter);
}

FSA_CONTAINER_ARGS Delay(u32 ms) {
  FSA_CONTAINER_ARGS a{};
  a.ioDelay = ms;
  return a;
}
FSA_CONTAINER_ARGS Destination(u32 number) {
  FSA_CONTAINER_ARGS a{};
  a.destination = tag_FSA_CONTAINER{number, 0, kSerial};
  return a;
}
FSA_CONTAINER_ARGS Flags(u16 flags) {
  FSA_CONTAINER_ARGS a{};
  a.userFlags = flags;
  return a;
}
FSA_CONTAINER_ARGS Label(const char* text) {
  FSA_CONTAINER_ARGS a{};
  std::memcpy(a.label, text, std::min<size_t>(std::strlen(text), sizeof(a.label)));
  return a;
}

bool Ended(const std::vector<HeardReport>& heard) {
  for (const HeardReport& h : heard)
    if (h.info.state == FSA_TASK_STATE_DONE || h.info.state == FSA_TASK_STATE_FAILED) return true;
  return false;
}

class ContainerOps : public DeviceTest {
 protected:
  explicit ContainerOps(const std::string& config = Config()) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }

 public:
  ApiEmulator& Emulator() { return emu; }
  FSA_STATUS Op(u32 number, FSA_CONTAINER_OPERATION operation, FSA_CONTAINER_ARGS* args = nullptr) {
    const tag_FSA_CONTAINER id = Id(number);
    return FsaContainer(handle, &id, operation, args);
  }
  FSA_STATUS Op(u32 number, FSA_CONTAINER_OPERATION operation, FSA_CONTAINER_ARGS args) {
    return Op(number, operation, &args);
  }
  // The records on a disk that name the container.
  size_t OnDisk(u32 slice, u32 number) {
    size_t n = 0;
    const json disks = Model("disks");
    for (const json& p : disks[slice]["records"]) n += p.value("container", 0u) == number ? 1 : 0;
    return n;
  }
  // What a refusal must leave as it was.
  std::string Configuration() {
    return Model("containerRecords").dump() + Model("partitionTable").dump() + Model("disks").dump() +
           Model("jobs")["jobs"].dump();
  }
  json Jobs() { return Model("jobs")["jobs"]; }
};

// ---- lock, delete and the space given back ------------------------------------

TEST_F(ContainerOps, LockedContainerRefusesDeleteAndDeletedOneGivesItsSpaceBack) {
  ASSERT_EQ(Op(0, FSA_CO_LOCK), 1u);
  // The lock is read back as the top bit of the record's flags, and the same bit is expected in
  // the configFlags of every in-memory entry of the container.
  EXPECT_EQ(Record(0)["flags"].get<u32>() & 0x80000000u, 0x80000000u);
  for (const json& p : Entries(0)) EXPECT_NE(p["configFlags"].get<u32>() & 0x80000000u, 0u);
  // Taken after the lock, so only the two refused deletes that follow are checked for leaving the
  // controller as it was.
  const std::string locked = Configuration();
  EXPECT_EQ(Op(0, FSA_CO_DELETE), FSA_STS_CONTAINER_LOCKED);
  EXPECT_EQ(Op(0, FSA_CO_FORCED_DELETE), FSA_STS_CANNOT_CLEAR_FILE_SYSTEM)
      << "forced past the checks, the controller still does not touch it";
  EXPECT_EQ(Configuration(), locked);

  ASSERT_EQ(Op(0, FSA_CO_UNLOCK), 1u);
  EXPECT_EQ(Record(0)["flags"].get<u32>() & 0x80000000u, 0u);
  // Confirms container 0's record is on disk 0 before the delete, so the zero count afterwards
  // shows the delete removed it rather than it never being there.
  ASSERT_EQ(OnDisk(0, 0), 1u);
  ASSERT_EQ(Op(0, FSA_CO_DELETE), 1u);
  EXPECT_TRUE(Record(0).is_null());
  EXPECT_TRUE(Entries(0).empty()) << "the in-memory records went";
  EXPECT_EQ(OnDisk(0, 0), 0u) << "and the records on the disk with them";
  // The disk's record count must stay equal to the length of its record list once a record has
  // been removed.
  EXPECT_EQ(Model("disks")[0]["mbrRecordCount"], Model("disks")[0]["records"].size());
  EXPECT_EQ(HostDisk(0)["deleted"], true) << "the host's disk of it went too";

  // The space is free again: a volume of the same size fits where it was.
  FSA_STORAGE_DEVICE_SPACE piece{Device(0, 0), 65536, 64ull << 20};
  // The piece is on disk 0 at offset 65536 and spans 64ull << 20 = 67108864 bytes, the 64 MiB
  // container 0 had. Success and one entry under number 0 show the freed space and number can be
  // used again.
  EXPECT_EQ(Outcome([&] { CT_CreateNewContainer(ctx, 0, 3, &piece, 1, 0, 0); }), 1u);
  EXPECT_EQ(Entries(0).size(), 1u);
}

TEST_F(ContainerOps, DeleteByUidOnNewerFirmwareAndByNumberOnOlder) {
  // Clearing the log first means the destroy counted below can only have come from this delete.
  ClearLog();
  ASSERT_EQ(Op(3, FSA_CO_DELETE_NO_FS_TEST), 1u);
  std::vector<json> destroys;
  // Keeps each logged fib whose first two words are 2 and 17. Exactly one must be sent for the
  // delete.
  for (const json& f : Fibs(500))
    if (Word(f, 0) == 2 && Word(f, 1) == 17) destroys.push_back(f);
  ASSERT_EQ(destroys.size(), 1u);
  EXPECT_EQ(Word(destroys[0], 4), 2u) << "addressed by UID";
  EXPECT_TRUE(Record(3).is_null());
}

// The same EveryKind adapter with an "info" entry added, key "9" set to the revision word. Any
// difference in how the delete is sent comes from that word alone.
class OlderFirmware : public ContainerOps {
 protected:
  // Firmware 2.1: the revision word is {dash, type, minor, major}.
  OlderFirmware() : ContainerOps(Config({{"info", {{"9", 0x02010400}}}})) {}
};

TEST_F(OlderFirmware, DeleteByNumberAfterTheControllerConfirmsIt) {
  ClearLog();
  ASSERT_EQ(Op(3, FSA_CO_DELETE_NO_FS_TEST), 1u);
  bool byNumber = false;
  for (const json& f : Fibs(500))
    if (Word(f, 0) == 2 && Word(f, 1) == 17) byNumber = Word(f, 2) == 3 && Word(f, 4) == 0;
  EXPECT_TRUE(byNumber);
  EXPECT_TRUE(Record(3).is_null());
}

TEST_F(ContainerOps, HostThatHoldsTheDiskOpenKeepsTheContainer) {
  // Marks the host's disk of container 3 open on adapter 0 before either delete. Both the
  // file-system test and the no-test form then meet the open disk.
  emu.Control({"host-disk", "0", "3", "open"});
  const std::string before = Configuration();
  EXPECT_EQ(Op(3, FSA_CO_DELETE), FSA_STS_CONTAINER_HAS_FILE_SYSTEM) << "in use by the host";
  EXPECT_EQ(Op(3, FSA_CO_DELETE_NO_FS_TEST), FSA_STS_UX_DISK_OPEN);
  EXPECT_EQ(Configuration(), before);
  EXPECT_FALSE(Record(3).is_null());
  EXPECT_EQ(HostDisk(3)["deleted"], false);
  // Forced, the host lets it go.
  EXPECT_EQ(Op(3, FSA_CO_FORCED_DELETE), 1u);
  EXPECT_TRUE(Record(3).is_null());
}

TEST_F(ContainerOps, HostToolThatFailsAfterTheDeleteIsReported) {
  // Makes the host's sdirm run for container 3 fail. The status reports the tool's failure
  // although the controller's record is already gone.
  emu.Control({"host-tool-fail", "sdirm", "3", "1"});
  EXPECT_EQ(Op(3, FSA_CO_DELETE_NO_FS_TEST), FSA_STS_UX_HOST_TOOL_FAILED) << "never reported as done";
  EXPECT_TRUE(Record(3).is_null()) << "the controller deleted it before the host tool ran";
  EXPECT_FALSE(HostDisk(3).is_null()) << "the host still has its disk, as the failed tool left it";
}

TEST_F(ContainerOps, ForgottenContainerIsDeletedFromItsRecordsOnTheDisks) {
  // Container 11 has records on disks 0 and 1 but no controller record, so the delete has only
  // those disk records to find it by.
  ASSERT_EQ(OnDisk(0, 11), 1u);
  ASSERT_EQ(OnDisk(1, 11), 1u);
  ASSERT_TRUE(Record(11).is_null());
  ASSERT_EQ(Op(11, FSA_CO_DELETE_NO_FS_TEST), 1u);
  EXPECT_EQ(OnDisk(0, 11), 0u);
  EXPECT_EQ(OnDisk(1, 11), 0u);
  tag_FSA_CONTAINER id = Id(11);
  // The buffer is sized at the largest info block, so room is never the reason the call fails
  // before it reports the container missing.
  std::vector<u8> info(FSA_CONTAINER_INFO_MAX_SIZE);
  EXPECT_EQ(FsaGetContainerInfo(handle, 0, &id, reinterpret_cast<FSA_CONTAINER_INFO*>(info.data()),
                                FSA_CONTAINER_INFO_MAX_SIZE),
            FSA_STS_NO_SUCH_CONTAINER);
}

TEST_F(ContainerOps, DeleteOfAReconfiguredContainerNeedsTheUnconditionalForm) {
  // Container 6 is the source of reconfiguration 8. The no-test delete stops at that relation and
  // leaves 8 standing.
  EXPECT_EQ(Op(6, FSA_CO_DELETE_NO_FS_TEST), FSA_STS_CONTAINER_RELATED);
  EXPECT_FALSE(Record(8).is_null());
}

// Forced, the delete acts on the reconfiguration that holds the container.
TEST_F(ContainerOps, ForcedDeleteOfAReconfiguredContainerDeletesTheReconfiguration) {
  ASSERT_EQ(Op(6, FSA_CO_FORCED_DELETE), 1u);
  EXPECT_TRUE(Record(8).is_null());
  EXPECT_TRUE(Entries(8).empty());
  EXPECT_FALSE(Record(6).is_null()) << "the container named is left";
  EXPECT_FALSE(Record(7).is_null());
  // value() with a default of 0 counts an entry that has no reconfig79 field as naming no
  // reconfiguration.
  for (const json& p : Entries(6)) EXPECT_EQ(p.value("reconfig79", 0u), 0u) << "and names no reconfiguration";
}

TEST_F(ContainerOps, DeleteOfTheSnapshottedContainerRemovesTheSnapshotFirst) {
  // Kept so the end of the test can show the store came back with the same uid once the snapshot
  // was undone.
  const u32 storeUid = Record(10)["uid"].get<u32>();
  // Before the delete the source reports kind 5, with its data at 61 and the store at 60 as
  // EveryKind sets out.
  ASSERT_EQ(Record(9)["kind"], 5);
  ASSERT_EQ(Op(9, FSA_CO_DELETE_NO_FS_TEST), 1u);
  EXPECT_TRUE(Record(9).is_null()) << "the source, back at its number, went";
  EXPECT_TRUE(Record(61).is_null());
  EXPECT_TRUE(Record(60).is_null()) << "the store went back to its own number";
  ASSERT_FALSE(Record(10).is_null());
  EXPECT_EQ(Record(10)["kind"], 1);
  EXPECT_EQ(Record(10)["uid"], storeUid);
}

// The snapshot's removal returns the store to its number with its host disk;
// the delete then takes only the source's host disk.
TEST_F(ContainerOps, DeleteOfTheSnapshottedContainerLeavesTheStoreItsHostDisk) {
  const tag_FSA_CONTAINER store = Id(10);
  // The store's usage before the delete; it is compared at the end to show the delete left the
  // store as it was.
  FSA_CONTAINER_USAGE before = 0;
  ASSERT_EQ(FsaGetContainerUsage(handle, &store, &before), 1u);
  ASSERT_EQ(HostDisk(10)["valid"], true);
  // Clears the host tool log, so the runs parsed below are this delete's alone.
  emu.Control({"host-tool-runs", "clear"});
  ASSERT_EQ(Op(9, FSA_CO_DELETE_NO_FS_TEST), 1u);
  const json sourceDisk = HostDisk(9);
  // The source's host disk may be gone from the model or kept there marked deleted; either passes.
  EXPECT_TRUE(sourceDisk.is_null() || sourceDisk["deleted"] == true) << sourceDisk.dump();
  EXPECT_EQ(HostDisk(10)["valid"], true);
  EXPECT_EQ(HostDisk(10)["deleted"], false);
  std::vector<json> removals;
  std::string runs = emu.Control({"host-tool-runs"});
  // host-tool-runs returns one JSON object per line. The loop splits on newlines and takes a last
  // line with no newline as ending at the string's end. It skips empty lines so a trailing newline
  // never reaches json::parse.
  for (size_t start = 0, end; start < runs.size(); start = end + 1) {
    end = runs.find('\n', start);
    if (end == std::string::npos) end = runs.size();
    if (end == start) continue;
    const json run = json::parse(runs.substr(start, end - start));
    if (run["tool"] == "sdirm") removals.push_back(run);
  }
  ASSERT_EQ(removals.size(), 1u) << runs;
  EXPECT_EQ(removals[0]["args"], json::array({"-n", "c0b0t9d0"})) << "the source's host disk alone";
  // The store is looked up again by number 10 after the snapshot's removal, rather than reusing
  // the id taken at the start.
  const tag_FSA_CONTAINER after = Id(10);
  FSA_CONTAINER_USAGE usage = 0;
  ASSERT_EQ(FsaGetContainerUsage(handle, &after, &usage), 1u);
  EXPECT_EQ(usage, before);
}

// ---- the other operations and what they leave ----------------------------------

TEST_F(ContainerOps, ProtectionUserFlagsLabelAndDelay) {
  // Read-only shows as bit 28 of the record's flags and as readOnly 1 on every entry. Read-write
  // clears the bit again.
  ASSERT_EQ(Op(0, FSA_CO_READ_ONLY), 1u);
  EXPECT_NE(Record(0)["flags"].get<u32>() & (1u << 28), 0u);
  for (const json& p : Entries(0)) EXPECT_EQ(p["readOnly"], 1);
  ASSERT_EQ(Op(0, FSA_CO_READ_WRITE), 1u);
  EXPECT_EQ(Record(0)["flags"].get<u32>() & (1u << 28), 0u);

  // Setting ORs the flags in and clearing masks them out: 0x0105 | 0x0010 = 0x0115, then 0x0115 &
  // ~0x0101 = 0x0014.
  ASSERT_EQ(Op(0, FSA_CO_SET_USER_FLAGS, Flags(0x0105)), 1u);
  ASSERT_EQ(Op(0, FSA_CO_SET_USER_FLAGS, Flags(0x0010)), 1u);
  EXPECT_EQ(Record(0)["userFlags"], 0x0115);
  ASSERT_EQ(Op(0, FSA_CO_CLEAR_USER_FLAGS, Flags(0x0101)), 1u);
  EXPECT_EQ(Record(0)["userFlags"], 0x0014);

  ASSERT_EQ(Op(0, FSA_CO_SET_LABEL, Label("sixteen-letters!")), 1u);
  EXPECT_EQ(Record(0)["name"], "sixteen-letters!");
  ASSERT_EQ(Op(0, FSA_CO_SET_LABEL, Label("db")), 1u);
  EXPECT_EQ(Record(0)["name"], "db");

  // 100 is the largest delay accepted, since the table refuses 101, and 0 sets the delay back.
  ASSERT_EQ(Op(1, FSA_CO_SET_IO_DELAY, Delay(100)), 1u);
  EXPECT_EQ(Record(1)["ioDelay"], 100);
  ASSERT_EQ(Op(1, FSA_CO_SET_IO_DELAY, Delay(0)), 1u);
  EXPECT_EQ(Record(1)["ioDelay"], 0);
}

TEST_F(ContainerOps, MoveRenumbersEverythingThatNamesTheContainer) {
  // Kept to compare the uid, which the move must carry over to number 12.
  const json before = Record(0);
  ClearLog();
  emu.Control({"host-tool-runs", "clear"});
  // 12 is the first number above the ones EveryKind lists (0 to 11).
  ASSERT_EQ(Op(0, FSA_CO_MOVE, Destination(12)), 1u);
  EXPECT_TRUE(Record(0).is_null());
  const json moved = Record(12);
  ASSERT_FALSE(moved.is_null());
  EXPECT_EQ(moved["uid"], before["uid"]);
  EXPECT_EQ(moved["name"], "data");
  ASSERT_EQ(Entries(12).size(), 1u);
  EXPECT_EQ(OnDisk(0, 12), 1u) << "its record on the disk follows";
  EXPECT_EQ(OnDisk(0, 0), 0u);
  // The host sees it at its new number.
  EXPECT_NE(emu.Control({"host-tool-runs"}).find("sdiadd"), std::string::npos);
  tag_FSA_CONTAINER id = Id(12);
  std::vector<u8> info(FSA_CONTAINER_INFO_MAX_SIZE);
  ASSERT_EQ(FsaGetContainerInfo(handle, 0, &id, reinterpret_cast<FSA_CONTAINER_INFO*>(info.data()),
                                FSA_CONTAINER_INFO_MAX_SIZE),
            1u);
  // Compares only the first four bytes of name, enough to match "data" whatever fills the rest of
  // the field.
  EXPECT_EQ(std::string(reinterpret_cast<FSA_CONTAINER_INFO*>(info.data())->name, 4), "data");

  // A member of a container of containers moves with its holder's reference.
  ASSERT_EQ(Outcome([&] { CT_MoveContainer(ctx, 63, 40); }), 1u);
  // Scans every entry of container 5, since the reference to the moved member may be in any of
  // them. It must start at sector 0 and name slice 40.
  bool referenced = false;
  for (const json& p : Entries(5)) referenced = referenced || (p.value("startSector", 0u) == 0 && p["slice"] == 40);
  EXPECT_TRUE(referenced);
  // Member 63 is a mirror with two pieces. Both pieces move to 40 and still name 5 as the
  // container that holds them.
  EXPECT_EQ(Entries(40).size(), 2u);
  for (const json& p : Entries(40)) EXPECT_EQ(p["secondContainer"], 5);
}

TEST_F(ContainerOps, ScrubRunsToItsFinalReportAndRepairsWhatWasOutOfStep) {
  // Precondition: mirror 1 starts out of step on every entry, as EveryKind's inconsistent flag
  // sets it.
  for (const json& p : Entries(1)) ASSERT_EQ(p["dirty"], 1);
  ProgressRecorder progress;
  // Registered before the scrub starts, so no report of the job is missed.
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  ASSERT_EQ(Op(1, FSA_CO_SCRUB), 1u);
  json jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["type"], 105) << "a mirror scrub";
  EXPECT_EQ(jobs[0]["target"], 1);
  // Refused while the first scrub's job is still listed, before the clock has moved at all.
  EXPECT_EQ(Op(1, FSA_CO_SCRUB), FSA_STS_SCRUB_WRONG_STATE) << "the controller runs one scrub at a time";
  Step(1);  // 64 MiB at 64 MiB a second
  ASSERT_TRUE(progress.WaitUntil(Ended));
  const std::vector<HeardReport> heard = progress.Of(jobs[0]["id"].get<u32>());
  ASSERT_FALSE(heard.empty());
  size_t finals = 0;
  // Exactly one done report is allowed, however many progress reports came before it.
  for (const HeardReport& h : heard) finals += h.info.state == FSA_TASK_STATE_DONE ? 1 : 0;
  EXPECT_EQ(finals, 1u) << "one final report";
  EXPECT_EQ(heard.back().info.progress, 1000u);
  EXPECT_EQ(heard.back().info.task.function, FSA_TASK_MIRROR_SCRUB);
  EXPECT_TRUE(Jobs().empty());
  for (const json& p : Entries(1)) EXPECT_EQ(p.value("dirty", 0), 0) << "repaired";
  // Closes while progress is still in scope, so the handle that was given its address is shut
  // before the recorder is destroyed.
  Close();
}

TEST_F(ContainerOps, CheckReportsWithoutRepairing) {
  ASSERT_EQ(Op(1, FSA_CO_CHECK), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["word28"], 1) << "a check";
  EXPECT_EQ(Jobs()[0]["word32"], 2) << "both halves out of step";
  // Steps the clock past the job's end, so the checks below see the job gone.
  Step(2);
  EXPECT_TRUE(Jobs().empty());
  for (const json& p : Entries(1)) EXPECT_EQ(p["dirty"], 1) << "a check repairs nothing";
  // A container of mirrors is scrubbed as a whole.
  ASSERT_EQ(Op(5, FSA_CO_SCRUB), 1u);
  // Jobs()[0] is this scrub, because the check's job ended above.
  EXPECT_EQ(Jobs()[0]["target"], 5);
}

TEST_F(ContainerOps, ClearRunsAsATaskAndLeavesNothingOutOfStep) {
  // Starts a job of type 101 and releases the host's disk at once, before any step of the clock.
  ASSERT_EQ(Op(1, FSA_CO_CLEAR_NO_FS_TEST), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 101);
  EXPECT_EQ(HostDisk(1)["deleted"], true) << "the host let its disk of the container go";
  // A second clear while the first job runs is refused rather than queued.
  EXPECT_EQ(Op(1, FSA_CO_CLEAR_NO_FS_TEST), FSA_STS_CONTAINER_TASK_RUNNING);
  Step(2);
  EXPECT_TRUE(Jobs().empty());
  for (const json& p : Entries(1)) EXPECT_EQ(p.value("dirty", 0), 0);
}

TEST_F(ContainerOps, PromoteAndAddLevelWrapTheContainerUnderItsNumber) {
  const json before = Record(0);
  // The promoted container keeps number 0, uid and name. Its single entry refers to a hidden
  // member that now holds the old piece.
  ASSERT_EQ(Op(0, FSA_CO_PROMOTE), 1u);
  const json top = Record(0);
  EXPECT_EQ(top["kind"], 1);
  EXPECT_EQ(top["uid"], before["uid"]) << "the host's container keeps its identity";
  EXPECT_EQ(top["name"], "data");
  ASSERT_EQ(Entries(0).size(), 1u);
  const json reference = Entries(0)[0];
  EXPECT_EQ(reference.value("startSector", 0u), 0u);
  // The hidden member's number is read from the single reference entry rather than assumed.
  const u32 hidden = reference["slice"].get<u32>();
  // The hidden number is 24 or above. NoHiddenNumbers sets containerCount to 24, and promote then
  // finds no number to use.
  EXPECT_GE(hidden, 24u);
  EXPECT_EQ(Record(hidden)["sectors"], before["sectors"]);
  EXPECT_EQ(OnDisk(0, hidden), 1u) << "its piece now belongs to the hidden member";
  EXPECT_EQ(Op(0, FSA_CO_PROMOTE), FSA_STS_MULTILEVEL_CONTAINER) << "one level more is refused";

  // Add-level on another volume wraps it the same way, leaving one reference entry at sector 0.
  ASSERT_EQ(Op(3, FSA_CO_ADD_LEVEL), 1u);
  EXPECT_EQ(Entries(3).size(), 1u);
  EXPECT_EQ(Entries(3)[0].value("startSector", 0u), 0u);
}

TEST_F(ContainerOps, OfflineLeavesTheRecordsOnTheDisks) {
  // Offline drops the controller's record, the in-memory entries and the host's disk, while the
  // record on disk 1 stays.
  ASSERT_EQ(Op(3, FSA_CO_OFFLINE), 1u);
  EXPECT_TRUE(Record(3).is_null());
  EXPECT_TRUE(Entries(3).empty());
  EXPECT_EQ(OnDisk(1, 3), 1u) << "its record stays for the controller to find again";
  EXPECT_EQ(HostDisk(3)["deleted"], true);
}

TEST_F(ContainerOps, RestartedReconfigurationEndsInTheNewLayout) {
  // Kept for its uid and for the piece count of 7. After the job, 8 must keep the uid and hold as
  // many entries as destination 7 had.
  const json reconfiguring = Record(8);
  const u32 destinationPieces = static_cast<u32>(Entries(7).size());
  ASSERT_EQ(Op(8, FSA_CO_RESTART_RECONFIGURATION), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 108);
  // Restarting a reconfiguration whose job is already running is refused.
  EXPECT_EQ(Op(8, FSA_CO_RESTART_RECONFIGURATION), FSA_STS_MORPH_CONFLICT);
  Step(2);
  EXPECT_TRUE(Jobs().empty());
  const json done = Record(8);
  EXPECT_EQ(done["kind"], 1);
  EXPECT_EQ(done["uid"], reconfiguring["uid"]);
  EXPECT_EQ(done["name"], "from");
  EXPECT_EQ(Entries(8).size(), destinationPieces);
  EXPECT_TRUE(Record(6).is_null()) << "the old layout went";
  EXPECT_TRUE(Record(7).is_null());
  // Volume 6's record on disk 0 goes with the old layout.
  EXPECT_EQ(OnDisk(0, 6), 0u);
}

// The restored member is back at once and rebuilt where it lies: the
// container rebuilds until the job's final report, then is whole.
TEST_F(ContainerOps, Raid5RestoreTakesTheDeadMemberBackAndRebuildsIt) {
  // deadMask 2 is bit 1 set, the member EveryKind lists as dead.
  ASSERT_EQ(Record(4)["deadMask"], 2);
  ASSERT_EQ(Op(4, FSA_CO_RESTORE_RAID5), 1u);
  json restored = Record(4);
  EXPECT_EQ(restored["deadMask"], 0);
  for (const json& p : Entries(4)) EXPECT_EQ(p.value("deadMask", 0), 0);
  // The rebuild starts at member position 1 and runs on the member's own piece, which
  // rebuildInPlace being true shows.
  EXPECT_EQ(restored["rebuildPosition"], 1);
  EXPECT_EQ(restored["rebuildSlice"], 4) << "member 1 lies on disk 4";
  EXPECT_EQ(restored["rebuildInPlace"], true);
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 106);
  EXPECT_EQ(Jobs()[0]["target"], 4);
  const u32 task = Jobs()[0]["id"].get<u32>();
  // The library sees the rebuild on the container.
  const tag_FSA_CONTAINER id = Id(4);
  // Room for four descriptors. count comes back as the number filled, and exactly one is for this
  // container.
  FSA_TASK_DESCRIPTOR list[4] = {};
  u32 count = 0;
  ASSERT_EQ(FsaGetTaskList(handle, nullptr, &id, list, &count, sizeof(list)), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].taskId, task);
  // Once restored, the mask is empty, so a second restore finds no dead member.
  EXPECT_EQ(Op(4, FSA_CO_RESTORE_RAID5), FSA_STS_NO_DEAD_PARTITIONS);

  // At most 20 one-second steps, so a job that never ends fails the assertion below instead of
  // looping forever.
  for (int i = 0; i < 20 && !Jobs().empty(); ++i) Step(1);
  ASSERT_TRUE(Jobs().empty()) << Model("jobs").dump();
  // The finished list holds only this job, so no other job started and ended along the way.
  EXPECT_EQ(Model("jobs")["finished"], json::array({task}));
  const json whole = Record(4);
  EXPECT_EQ(whole["deadMask"], 0);
  EXPECT_EQ(whole["rebuildPosition"], 0xFFFFFFFFu) << "no rebuild runs any more";
  EXPECT_EQ(whole["rebuildInPlace"], false);
  // Invalidates the cache before asking, so CT_IsContainerDead reads the state after the rebuild
  // and not a cached one.
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 4), 0);
}

// A restore's rebuild that fails leaves the member out of step: dead again,
// and the container can be restored once more.
TEST_F(ContainerOps, Raid5RestoreWhoseRebuildFailsLeavesTheMemberDead) {
  ASSERT_EQ(Op(4, FSA_CO_RESTORE_RAID5), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  // Fails the job on adapter 0 by its id. The failure takes effect at once, so no step of the
  // clock comes before the checks.
  emu.Control({"job-fail", "0", std::to_string(Jobs()[0]["id"].get<u32>())});
  EXPECT_TRUE(Jobs().empty());
  const json lost = Record(4);
  EXPECT_EQ(lost["deadMask"], 2);
  EXPECT_EQ(lost["rebuildPosition"], 0xFFFFFFFFu);
  for (const json& p : Entries(4)) EXPECT_EQ(p.value("deadMask", 0), 2);
  // With the member dead again, a second restore is accepted and clears the mask.
  ASSERT_EQ(Op(4, FSA_CO_RESTORE_RAID5), 1u);
  EXPECT_EQ(Record(4)["deadMask"], 0);
}

// The member a restore rebuilds, marked dead again, ends its rebuild as a
// failure would (the final report says so), and its piece can go.
TEST_F(ContainerOps, Raid5RestoredMemberMarkedDeadEndsItsRebuild) {
  ProgressRecorder progress;
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  ASSERT_EQ(Op(4, FSA_CO_RESTORE_RAID5), 1u);
  ASSERT_EQ(Jobs().size(), 1u);
  const u32 task = Jobs()[0]["id"].get<u32>();
  // Marks member 1 of container 4, the member being rebuilt, dead through the library call. The
  // job is gone straight after.
  ASSERT_EQ(Outcome([&] { CT_SetDead(ctx, 4, 1); }), 1u);
  ASSERT_TRUE(Jobs().empty()) << "no rebuild of a dead member runs on";
  EXPECT_EQ(Model("jobs")["finished"], json::array({task}));
  ASSERT_TRUE(progress.WaitUntil(Ended));
  const std::vector<HeardReport> heard = progress.Of(task);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().info.state, FSA_TASK_STATE_FAILED);
  const json lost = Record(4);
  EXPECT_EQ(lost["deadMask"], 2);
  EXPECT_EQ(lost["rebuildPosition"], 0xFFFFFFFFu);
  // The partition entry of member 1 is read from the record and then zeroed, after which the
  // record's slot must read 0.
  const u32 entry = lost["members"][1].get<u32>();
  EXPECT_EQ(CT_PartitionEntryZero(ctx, entry), FSA_STS_SUCCESS);
  EXPECT_EQ(Record(4)["members"][1], 0) << "the slot is empty";
  // Runs the clock on past where the rebuild would have ended, to show that no late completion
  // brings the member back.
  Step(1, 5000);
  EXPECT_EQ(Record(4)["deadMask"], 2) << "no rebuild ends later and takes the member back";
  Close();
}

// A RAID-5 rebuilding onto its spare is not restored under the rebuild.
class RebuildingOntoASpare : public ContainerOps {
 protected:
  // Seven disks replace the default six, so disk 6 can be the spare assigned to container 2.
  RebuildingOntoASpare()
      : ContainerOps(Config({{"disks", json::array({{{"bus", 0}, {"count", 7}, {"size", "1GiB"}}})},
                             {"spares", json::array({{{"container", 2}, {"slices", {6}}}})}})) {}
};

TEST_F(RebuildingOntoASpare, RestoreIsRefusedWhileTheRebuildRuns) {
  // Marking member 1 of RAID-5 container 2 dead starts its rebuild onto the spare at position 1.
  ASSERT_EQ(Outcome([&] { CT_SetDead(ctx, 2, 1); }), 1u);
  ASSERT_EQ(Record(2)["deadMask"], 2);
  ASSERT_EQ(Record(2)["rebuildPosition"], 1);
  // Taken after the rebuild has started, so only the refused restore is checked.
  const std::string before = Configuration();
  EXPECT_EQ(Op(2, FSA_CO_RESTORE_RAID5), FSA_STS_CANNOT_ENABLE_RAID5);
  EXPECT_EQ(Configuration(), before);
}

// ---- refusals ----------------------------------------------------------------------

struct Refusal {
  // Used as the test name suffix by the generator at the end of the table and printed by PrintTo.
  const char* name;
  // Runs before the configuration snapshot is taken, so what it sets up (a lock, an open host
  // disk, a job) is part of the state expected afterwards.
  std::function<void(ContainerOps&)> setup;
  u32 container;
  u32 operation;
  // Given the test's own zeroed block, it returns nullptr or that block after filling it. The
  // block stays alive for the whole operation.
  std::function<FSA_CONTAINER_ARGS*(FSA_CONTAINER_ARGS&)> args;
  FSA_STATUS expected;
};
// Makes gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

auto NoArgs() {
  return [](FSA_CONTAINER_ARGS&) -> FSA_CONTAINER_ARGS* { return nullptr; };
}
// Copies the prepared block into the test's block and passes that block's address.
auto With(FSA_CONTAINER_ARGS given) {
  return [given](FSA_CONTAINER_ARGS& a) -> FSA_CONTAINER_ARGS* {
    a = given;
    return &a;
  };
}
auto Nothing() {
  return [](ContainerOps&) {};
}
auto Locked(u32 number) {
  return [number](ContainerOps& f) { EXPECT_EQ(f.Op(number, FSA_CO_LOCK), 1u); };
}
auto HostOpen(u32 number) {
  return [number](ContainerOps& f) { f.Emulator().Control({"host-disk", "0", std::to_string(number), "open"}); };
}
// Starts a job of type 106 on the container through the emulator's control, not through the
// library. 106 is the type the RAID-5 restore's rebuild shows above.
auto JobOn(u32 number) {
  return [number](ContainerOps& f) { f.Emulator().Control({"job-start", "0", "106", std::to_string(number), "1000", "0"}); };
}

class OperationRefusals : public ContainerOps, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OperationRefusals, StatusAndNothingChanged) {
  const Refusal& r = GetParam();
  r.setup(*this);
  const std::string before = Configuration();
  FSA_CONTAINER_ARGS block{};
  const tag_FSA_CONTAINER id = Id(r.container);
  // The operation is cast from u32, so the table can carry values outside the enumeration, such as
  // 27.
  EXPECT_EQ(FsaContainer(handle, &id, static_cast<FSA_CONTAINER_OPERATION>(r.operation), r.args(block)), r.expected);
  EXPECT_EQ(Configuration(), before);
}

// Some rows depend on the order of checks. delayOfNoContainer also passes an out-of-range delay
// yet expects FSA_STS_NO_SUCH_CONTAINER, so the container is looked up before the delay is
// checked. Number 20 is unused, 63 is a member and 64 lies past the adapter.
INSTANTIATE_TEST_SUITE_P(
    Table, OperationRefusals,
    ::testing::Values(
        Refusal{"unknownOperation", Nothing(), 0, 27, NoArgs(), FSA_STS_BAD_OPERATION},
        Refusal{"delayAbove100", Nothing(), 1, FSA_CO_SET_IO_DELAY, With(Delay(101)), FSA_STS_BAD_IO_DELAY},
        Refusal{"delayWithoutBlock", Nothing(), 1, FSA_CO_SET_IO_DELAY, NoArgs(), FSA_STS_BAD_PARAMETER},
        Refusal{"delayOfNoContainer", Nothing(), 20, FSA_CO_SET_IO_DELAY, With(Delay(101)), FSA_STS_NO_SUCH_CONTAINER},
        Refusal{"lockOfAMember", Nothing(), 63, FSA_CO_LOCK, NoArgs(), FSA_STS_MULTILEVEL_MEMBER},
        Refusal{"unlockWithATask", JobOn(2), 2, FSA_CO_UNLOCK, NoArgs(), FSA_STS_CONTAINER_TASK_RUNNING},
        Refusal{"readOnlyWhenLocked", Locked(0), 0, FSA_CO_READ_ONLY, NoArgs(), FSA_STS_CONTAINER_LOCKED},
        Refusal{"readWriteOfASnapshot", Nothing(), 10, FSA_CO_READ_WRITE, NoArgs(), FSA_STS_SNAPSHOT_CONTAINER},
        Refusal{"clearInUseByTheHost", HostOpen(3), 3, FSA_CO_CLEAR, NoArgs(), FSA_STS_CONTAINER_HAS_FILE_SYSTEM},
        Refusal{"clearWhenLocked", Locked(3), 3, FSA_CO_CLEAR_NO_FS_TEST, NoArgs(), FSA_STS_CONTAINER_LOCKED},
        Refusal{"clearTakingPartInASnapshot", Nothing(), 61, FSA_CO_CLEAR_NO_FS_TEST, NoArgs(), FSA_STS_IN_SNAPSHOT},
        Refusal{"deleteInUseByTheHost", HostOpen(3), 3, FSA_CO_DELETE, NoArgs(), FSA_STS_CONTAINER_HAS_FILE_SYSTEM},
        Refusal{"deleteHostDiskOpen", HostOpen(3), 3, FSA_CO_DELETE_NO_FS_TEST, NoArgs(), FSA_STS_UX_DISK_OPEN},
        Refusal{"deleteOfASnapshottedContainerHostDiskOpen", HostOpen(9), 9, FSA_CO_DELETE_NO_FS_TEST, NoArgs(),
                FSA_STS_UX_DISK_OPEN},
        Refusal{"deleteOfASnapshotHostDiskOpen", HostOpen(10), 10, FSA_CO_DELETE_NO_FS_TEST, NoArgs(),
                FSA_STS_UX_DISK_OPEN},
        Refusal{"deleteOfAMember", Nothing(), 63, FSA_CO_FORCED_DELETE, NoArgs(), FSA_STS_MULTILEVEL_MEMBER},
        Refusal{"deleteWithATask", JobOn(2), 2, FSA_CO_DELETE_NO_FS_TEST, NoArgs(), FSA_STS_CONTAINER_TASK_RUNNING},
        Refusal{"deleteOfNoContainer", Nothing(), 20, FSA_CO_DELETE, NoArgs(), FSA_STS_NO_SUCH_CONTAINER},
        Refusal{"moveOntoAContainer", Nothing(), 0, FSA_CO_MOVE, With(Destination(3)),
                FSA_STS_CONTAINER_NUMBER_IN_USE},
        Refusal{"moveOntoForgottenRecords", Nothing(), 0, FSA_CO_MOVE, With(Destination(11)),
                FSA_STS_CONTAINER_NUMBER_IN_USE},
        Refusal{"moveWithoutBlock", Nothing(), 0, FSA_CO_MOVE, NoArgs(), FSA_STS_BAD_PARAMETER},
        Refusal{"moveBeyondTheAdapter", Nothing(), 0, FSA_CO_MOVE, With(Destination(64)),
                FSA_STS_CONTAINER_OUT_OF_RANGE},
        Refusal{"moveWhenLocked", Locked(0), 0, FSA_CO_MOVE, With(Destination(12)), FSA_STS_CONTAINER_LOCKED},
        Refusal{"moveOfTheSourcesData", Nothing(), 61, FSA_CO_MOVE, With(Destination(12)), FSA_STS_IN_SNAPSHOT},
        Refusal{"moveOfTheBackingStore", Nothing(), 60, FSA_CO_MOVE, With(Destination(12)), FSA_STS_IN_SNAPSHOT},
        Refusal{"moveOfASnapshot", Nothing(), 10, FSA_CO_MOVE, With(Destination(12)), FSA_STS_SNAPSHOT_CONTAINER},
        Refusal{"copyIsNotOffered", Nothing(), 0, FSA_CO_COPY, With(Destination(3)), FSA_STS_NOT_IMPLEMENTED},
        Refusal{"copyOntoAContainerInUse", HostOpen(3), 0, FSA_CO_COPY, With(Destination(3)),
                FSA_STS_CONTAINER_HAS_FILE_SYSTEM},
        Refusal{"copyChecked", Nothing(), 0, FSA_CO_COPY_CHECKED, NoArgs(), FSA_STS_NOT_IMPLEMENTED},
        Refusal{"copyUnchecked", Nothing(), 0, FSA_CO_COPY_UNCHECKED, NoArgs(), FSA_STS_NOT_IMPLEMENTED},
        Refusal{"promoteOfASnapshot", Nothing(), 9, FSA_CO_PROMOTE, NoArgs(), FSA_STS_SNAPSHOT_CONTAINER},
        Refusal{"addLevelOfAMultilevel", Nothing(), 5, FSA_CO_ADD_LEVEL, NoArgs(), FSA_STS_MULTILEVEL_CONTAINER},
        Refusal{"userFlagsOfASnapshot", Nothing(), 9, FSA_CO_SET_USER_FLAGS, With(Flags(1)),
                FSA_STS_SNAPSHOT_CONTAINER},
        Refusal{"scrubOfAVolume", Nothing(), 0, FSA_CO_SCRUB, NoArgs(), FSA_STS_NOT_REDUNDANT},
        Refusal{"scrubWithDeadPartitions", Nothing(), 4, FSA_CO_SCRUB, NoArgs(), FSA_STS_SCRUB_DEAD_PARTITIONS},
        Refusal{"scrubOfNoContainer", Nothing(), 20, FSA_CO_SCRUB, NoArgs(), FSA_STS_NO_SUCH_CONTAINER},
        Refusal{"scrubWhenLocked", Locked(2), 2, FSA_CO_SCRUB, NoArgs(), FSA_STS_CONTAINER_LOCKED},
        Refusal{"checkOfAVolume", Nothing(), 3, FSA_CO_CHECK, NoArgs(), FSA_STS_NOT_REDUNDANT},
        Refusal{"labelWhenLocked", Locked(0), 0, FSA_CO_SET_LABEL, With(Label("x")), FSA_STS_CONTAINER_LOCKED},
        Refusal{"labelTheControllerRefuses", Nothing(), 0, FSA_CO_SET_LABEL, With(Label("bad\tname")),
                FSA_STS_CANNOT_SET_NAME},
        Refusal{"restartOfAPlainContainer", Nothing(), 0, FSA_CO_RESTART_RECONFIGURATION, NoArgs(),
                FSA_STS_CONTAINER_OUT_OF_RANGE},
        Refusal{"restoreOfAMirror", Nothing(), 1, FSA_CO_RESTORE_RAID5, NoArgs(), FSA_STS_NOT_A_RAID5},
        Refusal{"restoreOfASoundRaid5", Nothing(), 2, FSA_CO_RESTORE_RAID5, NoArgs(), FSA_STS_NO_DEAD_PARTITIONS},
        Refusal{"restoreOfNoContainer", Nothing(), 20, FSA_CO_RESTORE_RAID5, NoArgs(), FSA_STS_NO_SUCH_CONTAINER},
        Refusal{"offlineOfAMember", Nothing(), 63, FSA_CO_OFFLINE, NoArgs(), FSA_STS_CONTAINER_WRONG_STATE}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

class NoHiddenNumbers : public ContainerOps {
 protected:
  // A single volume with containerCount 24 leaves no numbers from 24 up, which is where promote
  // puts its hidden member.
  NoHiddenNumbers()
      : ContainerOps(OneAdapterConfig(0, json::parse(R"({"settings":{"containerCount":24},
          "disks":[{"count":2,"size":"1GiB"}],"containers":[{"kind":"volume","number":0,"disks":[0]}]})"))) {}
};

TEST_F(NoHiddenNumbers, PromoteNeedsAHiddenNumber) {
  const std::string before = Configuration();
  EXPECT_EQ(Op(0, FSA_CO_PROMOTE), FSA_STS_NO_HIDDEN_NUMBER);
  EXPECT_EQ(Configuration(), before);
}

TEST_F(ContainerOps, ReadOnlyOpenIsRefusedEveryChange) {
  // Reopens the handle read-only. Each change below must be refused at the library, whatever the
  // operation.
  Close();
  Open(FSA_ACC_READ_ONLY);
  const tag_FSA_CONTAINER id{0, 0, kSerial};
  EXPECT_EQ(FsaContainer(handle, &id, FSA_CO_LOCK, nullptr), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaMirror(handle, FSA_MIRROR_SCRUB, const_cast<tag_FSA_CONTAINER*>(&id), nullptr),
            FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(SendAifContainerEvent(handle, &id, 0x40000), FSA_STS_NEEDS_READ_WRITE);
  // A null handle gets its own status, distinct from the read-only refusal.
  EXPECT_EQ(FsaContainer(nullptr, &id, FSA_CO_LOCK, nullptr), FSA_STS_INVALID_HANDLE);
}

// ---- the older mirror entry ----------------------------------------------------------

TEST_F(ContainerOps, MirrorMadeFromAVolumeIsSteppedToNormalThenSplit) {
  ProgressRecorder progress;
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, ProgressRecorder::Callback, &progress), 1u);
  // Mirrors volume 3 onto disk 4. The record turns kind 2, and a job of type 103 builds the new
  // half.
  ASSERT_EQ(Outcome([&] { CT_GenerateMirror(ctx, 3, 4); }), 1u);
  EXPECT_EQ(Record(3)["kind"], 2);
  EXPECT_EQ(Record(3)["mirrorState"], 2) << "creating";
  EXPECT_EQ(OnDisk(4, 3), 1u) << "the new half on its disk";
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 103);
  tag_FSA_CONTAINER id = Id(3);
  tag_FSA_CONTAINER split{};
  EXPECT_EQ(FsaMirror(handle, FSA_MIRROR_SPLIT, &id, &split), FSA_STS_CANNOT_SPLIT_MIRROR)
      << "not while it is made";
  // Once the job ends, the mirror is normal on the record and on every entry, and only then can it
  // be split.
  Step(2);
  ASSERT_TRUE(progress.WaitUntil(Ended));
  EXPECT_EQ(Record(3)["mirrorState"], 1) << "normal";
  for (const json& p : Entries(3)) EXPECT_EQ(p["mirrorState"], 1);

  // Clears the host runs, so the sdiadd found below can only be the split's.
  emu.Control({"host-tool-runs", "clear"});
  ASSERT_EQ(FsaMirror(handle, FSA_MIRROR_SPLIT, &id, &split), 1u);
  EXPECT_EQ(split.number, 12u) << "the lowest free number";
  EXPECT_EQ(split.uid, Record(12)["uid"].get<u32>());
  EXPECT_EQ(split.adapterSerialNumber, kSerial);
  EXPECT_EQ(Record(3)["kind"], 1);
  EXPECT_EQ(Record(12)["kind"], 1);
  // The first half stays with number 3 on disk 1, and the second becomes number 12 on disk 4.
  EXPECT_EQ(OnDisk(1, 3), 1u);
  EXPECT_EQ(OnDisk(4, 12), 1u);
  EXPECT_NE(emu.Control({"host-tool-runs"}).find("sdiadd"), std::string::npos) << "the host sees the split part";
  Close();
}

TEST_F(ContainerOps, UnmirrorKeepsTheFirstHalf) {
  const json before = Record(1);
  tag_FSA_CONTAINER id = Id(1);
  // Unmirror needs no second id, so nullptr is passed.
  ASSERT_EQ(FsaMirror(handle, FSA_MIRROR_UNMIRROR, &id, nullptr), 1u);
  EXPECT_EQ(Record(1)["kind"], 1);
  EXPECT_EQ(Record(1)["uid"], before["uid"]);
  EXPECT_EQ(OnDisk(1, 1), 1u);
  EXPECT_EQ(OnDisk(2, 1), 0u) << "the second half's space went back";
  // Of a container of mirrors, every member.
  tag_FSA_CONTAINER top = Id(5);
  ASSERT_EQ(FsaMirror(handle, FSA_MIRROR_UNMIRROR, &top, nullptr), 1u);
  EXPECT_EQ(Record(63)["kind"], 1);
  EXPECT_EQ(Record(62)["kind"], 1);
  EXPECT_EQ(Record(5)["kind"], 3) << "a stripe of volumes now";
}

TEST_F(ContainerOps, MirrorRefusals) {
  tag_FSA_CONTAINER id = Id(1);
  // Function values 2 and 3 are refused even though the container is a valid mirror.
  EXPECT_EQ(FsaMirror(handle, static_cast<FSA_MIRROR_FUNCTION>(2), &id, nullptr), FSA_STS_BAD_MIRROR_FUNCTION);
  EXPECT_EQ(FsaMirror(handle, static_cast<FSA_MIRROR_FUNCTION>(3), &id, nullptr), FSA_STS_BAD_MIRROR_FUNCTION);
  // Split needs somewhere to write the new id, so a nullptr for it is refused.
  EXPECT_EQ(FsaMirror(handle, FSA_MIRROR_SPLIT, &id, nullptr), FSA_STS_BAD_PARAMETER);
  tag_FSA_CONTAINER volume = Id(0);
  EXPECT_EQ(FsaMirror(handle, FSA_MIRROR_UNMIRROR, &volume, nullptr), FSA_STS_NOT_A_MIRROR);
  EXPECT_EQ(FsaMirror(handle, FSA_MIRROR_CHECK, &volume, nullptr), FSA_STS_NOT_REDUNDANT);
  // Scrub through the older entry starts the same job type 105 as FSA_CO_SCRUB does.
  ASSERT_EQ(FsaMirror(handle, FSA_MIRROR_SCRUB, &id, nullptr), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 105);
}

// ---- events, cache and the host's tasks ----------------------------------------------

TEST_F(ContainerOps, ContainerEventAndServerCacheInvalidation) {
  // The generation only has to grow, not by any set amount.
  const u32 generation = FsaContainerCacheGeneration(ctx);
  // Invalidating the server cache through the handle shows up as a newer generation in the
  // context.
  CT_InvalidateServerCache(handle);
  EXPECT_GT(FsaContainerCacheGeneration(ctx), generation);
  const tag_FSA_CONTAINER id{0, 0, kSerial};
  EXPECT_EQ(SendAifContainerEvent(handle, &id, 0x40000), 1u);
  EXPECT_EQ(SendAifContainerEvent(handle, nullptr, 0x40000), FSA_STS_BAD_PARAMETER);
}

TEST_F(ContainerOps, ContainerTreeIsTheMembersThenTheContainer) {
  u32 numbers[FSA_CONTAINER_TREE_ROOM];
  // The members come first in order (63, then 62) and the container last. The return value is the
  // count filled.
  ASSERT_EQ(GetContainerTree(ctx, 5, numbers), 3u);
  EXPECT_EQ(numbers[0], 63u);
  EXPECT_EQ(numbers[1], 62u);
  EXPECT_EQ(numbers[2], 5u);
  // A plain volume's tree holds only the volume itself.
  ASSERT_EQ(GetContainerTree(ctx, 0, numbers), 1u);
  EXPECT_EQ(numbers[0], 0u);
}

TEST_F(ContainerOps, NoTaskEndingWithoutStop) {
  ClearLog();
  // With no tasks running on container 0, ending them must send nothing, so both log reads stay
  // empty.
  EndAllApiTasksOnContainer(ctx, 0, 0);
  EXPECT_TRUE(Fibs(500).empty());
  EXPECT_TRUE(Fibs(700).empty());
}

}  // namespace
