// Hot spares and failing disks against the controller emulator: spares
// assigned, listed and removed (the model read back), the refusals as a
// table that leaves the spare lists as they were, a failed member disk
// rebuilt onto a spare until the spare is the member, a container without
// a spare left degraded with its event heard, a volume on a failed disk
// dead, the automatic rebuild switched off, a member marked dead on request,
// the containers a disk takes with it compared with what the emulator
// does when that disk fails (a member dead already counted once), a
// mirror half's disk initialised and the half rebuilt onto its spare, and
// the searches over a cache that holds elements made for the purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_failover.h"
#include "api/containers/fa_lost_with_disk.h"
#include "api/containers/fa_partition_cache.h"
#include "api/device_emulator.h"
#include "api/devices/fa_readonly.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_async.h"
#include "api/fa_change_report.h"
#include "api/refused_position.h"
#include "port/faux_sync.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"
#include "support/fib_requests.h"

namespace {

using nlohmann::json;

constexpr u32 kSerial = 0x00C0FFEE;

// Seven 1 GiB disks on bus 0:
//   0 RAID-5 (disks 0, 1, 2)   1 mirror (disks 3, 4)   2 volume (disk 0)
// disks 5 and 6 carry nothing.
std::string Config(const json& extra = json::object()) {
  json adapter{{"disks", json::array({{{"bus", 0}, {"count", 7}, {"size", "1GiB"}}})},
               {"containers", json::array({
                                  {{"kind", "raid5"}, {"number", 0}, {"disks", {0, 1, 2}}, {"size", "32MiB"}},
                                  {{"kind", "mirror"}, {"number", 1}, {"disks", {3, 4}}, {"size", "64MiB"}},
                                  {{"kind", "volume"}, {"number", 2}, {"disks", {0}}, {"size", "16MiB"}},
                              })}};
  for (auto it = extra.begin(); it != extra.end(); ++it) adapter[it.key()] = it.value();
  return OneAdapterConfig(0, adapter);
}

class Failover : public DeviceTest {
 protected:
  explicit Failover(const std::string& config = Config()) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }

  FSA_STATUS Spares(u32 number, FSA_FAILOVER_FUNCTION f, std::vector<FSA_STORAGE_DEVICE> devices) {
    unsigned int count = static_cast<u32>(devices.size());
    const tag_FSA_CONTAINER id = Id(number);
    const bool global = f >= FSA_FO_ASSIGN_GLOBAL;
    return FsaFailoverSpace(handle, global ? nullptr : &id, f, &count, devices.data());
  }
  // The slices of the spare list of a container (by its UID), or of the global list.
  std::vector<u32> SpareList(u32 key) {
    for (const json& l : Model("spares"))
      if (l["key"] == key) return l["slices"].get<std::vector<u32>>();
    return {};
  }
  u32 Uid(u32 number) { return Record(number)["uid"].get<u32>(); }
  // The slices a container's member partitions lie on, by position.
  std::vector<u32> MemberSlices(u32 number) {
    std::vector<u32> slices;
    const json table = Model("partitionTable");
    for (u32 e : Record(number)["members"].get<std::vector<u32>>())
      for (const json& p : table)
        if (p.value("entry", 0u) == e) slices.push_back(p.value("slice", 0u));
    return slices;
  }
  std::vector<json> Jobs() {
    const json jobs = Model("jobs");
    return jobs["jobs"].get<std::vector<json>>();
  }
  void Fail(u32 slice) { emu.Control({"disk", "0", std::to_string(slice), "fail"}); }
  // Steps the clock until no job runs (bounded).
  void RunJobsOut() {
    for (int i = 0; i < 200 && !Jobs().empty(); ++i) Step(1, 5000);
    ASSERT_TRUE(Jobs().empty()) << Model("jobs").dump();
  }
};

TEST_F(Failover, AssignListAndRemoveSpares) {
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6)}), 1u);
  EXPECT_EQ(SpareList(Uid(0)), (std::vector<u32>{5}));
  EXPECT_EQ(SpareList(99), (std::vector<u32>{6}));

  FSA_STORAGE_DEVICE list[4] = {};
  unsigned int count = 4;
  const tag_FSA_CONTAINER raid = Id(0);
  ASSERT_EQ(FsaFailoverSpace(handle, &raid, FSA_FO_LIST, &count, list), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].scsi.target, 5u);
  count = 4;
  ASSERT_EQ(FsaFailoverSpace(handle, nullptr, FSA_FO_LIST_GLOBAL, &count, list), 1u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].scsi.target, 6u);
  // No room: the count of spares, nothing written.
  FSA_STORAGE_DEVICE untouched{};
  untouched.scsi.target = 9;
  count = 0;
  ASSERT_EQ(FsaFailoverSpace(handle, &raid, FSA_FO_LIST, &count, &untouched), 1u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(untouched.scsi.target, 9u);

  ASSERT_EQ(Spares(0, FSA_FO_REMOVE, {Device(0, 5)}), 1u);
  ASSERT_EQ(Spares(0, FSA_FO_REMOVE_GLOBAL, {Device(0, 6)}), 1u);
  EXPECT_TRUE(Model("spares").empty()) << Model("spares").dump();
}

TEST_F(Failover, SpareRefusalsLeaveTheListsAsTheyWere) {
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  Fail(4);
  const std::string before = Model("spares").dump();
  // Each device is checked before any is sent: a refusal names the device
  // refused in the call's record (none when it is no one device's), and a
  // good disk named before it is not assigned.
  struct Case {
    const char* what;
    u32 container;
    FSA_FAILOVER_FUNCTION function;
    std::vector<FSA_STORAGE_DEVICE> devices;
    FSA_STATUS expected;
    u32 position;
  } cases[] = {
      {"a volume has no redundancy", 2, FSA_FO_ASSIGN, {Device(0, 6)}, FSA_STS_NOT_REDUNDANT, 1},
      {"a disk of the container itself", 0, FSA_FO_ASSIGN, {Device(0, 6), Device(0, 1)}, FSA_STS_SPARE_IS_MEMBER, 1},
      {"a disk that carries another container", 0, FSA_FO_ASSIGN, {Device(0, 6), Device(0, 3)},
       FSA_STS_SPARE_HOLDS_PARTITIONS, 1},
      {"a global spare that carries a container", 0, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6), Device(0, 3)},
       FSA_STS_SPARE_HOLDS_PARTITIONS, 1},
      {"a disk that failed", 0, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6), Device(0, 4)}, FSA_STS_SPARE_NOT_READY, 1},
      {"the same spare twice", 0, FSA_FO_ASSIGN, {Device(0, 5)}, FSA_STS_SPARE_ALREADY_LISTED, 0},
      {"one disk named twice", 0, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6), Device(0, 6)}, FSA_STS_DISK_NAMED_TWICE, 1},
      {"removing a disk that is no spare, before any goes", 0, FSA_FO_REMOVE, {Device(0, 5), Device(0, 6)},
       FSA_STS_NOT_A_FAILOVER_DISK, 1},
      {"removing a disk that is no global spare", 0, FSA_FO_REMOVE_GLOBAL, {Device(0, 5)},
       FSA_STS_NOT_A_FAILOVER_DISK, 0},
      {"removing one spare twice", 0, FSA_FO_REMOVE, {Device(0, 5), Device(0, 5)}, FSA_STS_DISK_NAMED_TWICE, 1},
      {"a target beyond 15", 0, FSA_FO_ASSIGN, {Device(0, 6), Device(0, 16)}, FSA_STS_NO_SUCH_DEVICE, 1},
      {"no such function", 0, 6, {Device(0, 6)}, FSA_STS_BAD_FAILOVER_FUNCTION, 1},
  };
  for (const Case& c : cases) {
    unsigned int count = static_cast<u32>(c.devices.size());
    const tag_FSA_CONTAINER id = Id(c.container);
    std::vector<FSA_STORAGE_DEVICE> devices = c.devices;
    EXPECT_EQ(FsaFailoverSpace(handle, c.function >= FSA_FO_ASSIGN_GLOBAL ? nullptr : &id, c.function, &count,
                               devices.data()),
              c.expected)
        << c.what;
    EXPECT_EQ(RefusedPosition(handle, devices), c.position) << c.what;
    EXPECT_EQ(count, c.devices.size()) << c.what << ": the count given is left as it was";
    EXPECT_EQ(Model("spares").dump(), before) << c.what;
  }
  // UID 0 names no container.
  std::vector<FSA_STORAGE_DEVICE> one = {Device(0, 6)};
  unsigned int count = 1;
  EXPECT_EQ(FsaFailoverSpaceByUniqueCtrID(handle, 0, FSA_FO_ASSIGN, &count, one.data()), FSA_STS_NO_SUCH_CONTAINER);
  // By UID, a member of the container is told from a disk that holds others.
  std::vector<FSA_STORAGE_DEVICE> two = {Device(0, 6), Device(0, 2)};
  count = 2;
  EXPECT_EQ(FsaFailoverSpaceByUniqueCtrID(handle, Uid(0), FSA_FO_ASSIGN, &count, two.data()), FSA_STS_SPARE_IS_MEMBER);
  EXPECT_EQ(RefusedPosition(handle, two), 1u);
  // More devices than one call's slice list holds: refused before any is sent.
  std::vector<FSA_STORAGE_DEVICE> many(65, Device(0, 6));
  count = 65;
  ClearLog();
  EXPECT_EQ(FsaFailoverSpaceByUniqueCtrID(handle, Uid(0), FSA_FO_ASSIGN, &count, many.data()),
            FSA_STS_DISK_COUNT_MISMATCH);
  EXPECT_EQ(Model("spares").dump(), before);
}

TEST_F(Failover, FailedRaid5MemberIsRebuiltOntoItsSpare) {
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  EventRecorder rec;
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, FSA_EVENT_CONTAINER_EVENT, EventRecorder::Callback, &rec), 1u);
  Fail(1);
  // Degraded, the spare taken for position 1, a rebuild running.
  EXPECT_EQ(Record(0)["deadMask"], 2u);
  EXPECT_EQ(MemberSlices(0), (std::vector<u32>{0, 5, 2}));
  std::vector<json> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["type"], 106u);
  EXPECT_EQ(jobs[0]["target"], 0u);
  EXPECT_EQ(SpareList(Uid(0)), (std::vector<u32>{5u | 0x80000000u}));
  ASSERT_TRUE(rec.WaitFor(FSA_EVENT_CONTAINER_EVENT));
  EXPECT_EQ(rec.Last(FSA_EVENT_CONTAINER_EVENT).details.w[0], 0u);

  RunJobsOut();
  EXPECT_EQ(Record(0)["deadMask"], 0u);
  EXPECT_EQ(MemberSlices(0), (std::vector<u32>{0, 5, 2}));
  EXPECT_TRUE(Model("spares").empty()) << Model("spares").dump();
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 0), 0);
}

// The failed disk comes back after its member was rebuilt onto the spare:
// its old piece is a dead partition of the RAID-5, at an entry of its own,
// which the container no longer holds. Failing the disk again costs the
// container nothing, and initialising it clears the piece.
TEST_F(Failover, AReturningDiskCarriesItsReplacedPieceAsADeadPartition) {
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  Fail(1);
  RunJobsOut();
  const json whole = Record(0);
  ASSERT_EQ(MemberSlices(0), (std::vector<u32>{0, 5, 2}));
  emu.Control({"disk", "0", "1", "insert"});
  EXPECT_EQ(Record(0), whole);
  std::vector<json> onDisk1;
  for (const json& p : Model("partitionTable"))
    if (p.value("slice", 0u) == 1 && p.value("startSector", 0u) != 0) onDisk1.push_back(p);
  ASSERT_EQ(onDisk1.size(), 1u) << Model("partitionTable").dump();
  const json& piece = onDisk1[0];
  EXPECT_EQ(piece.value("container", 0u), 0u);
  EXPECT_EQ(piece.value("containerKind", 0u), CT_KIND_RAID5);
  EXPECT_EQ(piece.value("memberPosition", 0u), 1u);
  EXPECT_EQ(piece.value("deadMask", 0u) & 2u, 2u) << "dead at its own position";
  EXPECT_EQ(piece.value("configFlags", 0u) & CT_PART_CONFIGURED, 0u) << "no longer configured in the container";
  for (u32 e : whole["members"].get<std::vector<u32>>()) EXPECT_NE(e, piece["entry"].get<u32>());
  const json disk1 = Model("disks")[1]["records"];
  ASSERT_EQ(disk1.size(), 1u);
  EXPECT_EQ(disk1[0], piece) << "the disk's record and the table agree";

  Fail(1);
  EXPECT_EQ(Record(0), whole) << "the container lost nothing";
  EXPECT_TRUE(Jobs().empty());
  emu.Control({"disk", "0", "1", "insert"});
  FSA_STORAGE_DEVICE d = Device(0, 1);
  ASSERT_EQ(FsaInitStorageDeviceForFsa(handle, 1, &d, 0), 1u);
  EXPECT_TRUE(Model("disks")[1]["records"].empty());
  for (const json& p : Model("partitionTable")) EXPECT_NE(p.value("slice", 0u), 1u) << p.dump();
  EXPECT_EQ(Record(0), whole);
}

TEST_F(Failover, MirrorTakesTheGlobalSpare) {
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6)}), 1u);
  Fail(4);
  EXPECT_EQ(Record(1)["deadMask"], 2u);
  EXPECT_EQ(MemberSlices(1), (std::vector<u32>{3, 6}));
  ASSERT_EQ(Jobs().size(), 1u);
  EXPECT_EQ(Jobs()[0]["type"], 110u);
  RunJobsOut();
  EXPECT_EQ(Record(1)["deadMask"], 0u);
  EXPECT_TRUE(SpareList(99).empty());
}

class FailoverSmallSpare : public Failover {
 protected:
  FailoverSmallSpare()
      : Failover(Config({{"disks", json::array({{{"bus", 0}, {"count", 5}, {"size", "1GiB"}},
                                                 {{"bus", 0}, {"target", 5}, {"size", "32MiB"}},
                                                 {{"bus", 0}, {"target", 6}, {"size", "1GiB"}},
                                                 {{"bus", 0}, {"target", 7}, {"size", "1GiB"},
                                                  {"initialised", false}}})}})) {}
};

// A disk without a partition table is no spare: refused by its position
// before the good disk named ahead of it is assigned.
TEST_F(FailoverSmallSpare, ADiskNotInitializedIsNoSpare) {
  std::vector<FSA_STORAGE_DEVICE> devices = {Device(0, 6), Device(0, 7)};
  unsigned int count = 2;
  EXPECT_EQ(FsaFailoverSpace(handle, nullptr, FSA_FO_ASSIGN_GLOBAL, &count, devices.data()),
            FSA_STS_SPARE_NOT_INITIALIZED);
  EXPECT_EQ(RefusedPosition(handle, devices), 1u);
  EXPECT_TRUE(Model("spares").empty()) << Model("spares").dump();
}

TEST_F(FailoverSmallSpare, ATooSmallSpareIsPassedOver) {
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN_GLOBAL, {Device(0, 6)}), 1u);
  Fail(3);
  EXPECT_EQ(MemberSlices(1), (std::vector<u32>{6, 4}));
  EXPECT_EQ(SpareList(Uid(1)), (std::vector<u32>{5}));
  RunJobsOut();
  EXPECT_EQ(Record(1)["deadMask"], 0u);
}

TEST_F(Failover, WithoutASpareTheContainerStaysDegradedAndAVolumeDies) {
  EventRecorder rec;
  ASSERT_EQ(FsaRegisterGeneralCallback(handle, FSA_EVENT_CONTAINER_EVENT, EventRecorder::Callback, &rec), 1u);
  Fail(0);
  EXPECT_EQ(Record(0)["deadMask"], 1u);
  EXPECT_EQ(Record(2)["deadMask"], 1u);
  EXPECT_TRUE(Jobs().empty());
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 0), 0);  // degraded
  EXPECT_EQ(CT_IsContainerDead(ctx, 2), 1);  // no redundancy: dead
  ASSERT_TRUE(rec.WaitFor(FSA_EVENT_CONTAINER_EVENT, 2));
  std::vector<u32> named;
  for (const HeardEvent& e : rec.Heard())
    if (e.event == FSA_EVENT_CONTAINER_EVENT) named.push_back(e.details.w[0]);
  EXPECT_NE(std::find(named.begin(), named.end(), 0u), named.end());
  EXPECT_NE(std::find(named.begin(), named.end(), 2u), named.end());
}

TEST_F(Failover, AutomaticRebuildSwitchedOffTakesNoSpare) {
  unsigned int on = 7;
  ASSERT_EQ(FsaGetAutomaticFailover(handle, &on), 1u);
  EXPECT_EQ(on, 1u);
  ASSERT_EQ(FsaSetAutomaticFailover(handle, 0), 1u);
  ASSERT_EQ(FsaGetAutomaticFailover(handle, &on), 1u);
  EXPECT_EQ(on, 0u);
  ASSERT_EQ(Spares(0, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  Fail(2);
  EXPECT_EQ(Record(0)["deadMask"], 4u);
  EXPECT_TRUE(Jobs().empty());
  EXPECT_EQ(SpareList(Uid(0)), (std::vector<u32>{5}));
}

TEST_F(Failover, AMemberMarkedDeadOnRequestIsRebuilt) {
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  // Position 0 of the mirror: its record names the position.
  EXPECT_EQ(Outcome([&] { CT_SetDead(ctx, 1, 0); }), 1u);
  EXPECT_EQ(Record(1)["deadMask"], 1u);
  EXPECT_EQ(MemberSlices(1), (std::vector<u32>{5, 4}));
  RunJobsOut();
  EXPECT_EQ(Record(1)["deadMask"], 0u);
  // The other half cannot go too, nor can a volume's only member.
  EXPECT_EQ(Outcome([&] { CT_SetDead(ctx, 2, 0); }), FSA_STS_CANNOT_FAIL_PARTITION);
  ASSERT_EQ(FsaSetAutomaticFailover(handle, 0), 1u);
  EXPECT_EQ(Outcome([&] { CT_SetDead(ctx, 1, 1); }), 1u);
  EXPECT_EQ(Outcome([&] { CT_SetDead(ctx, 1, 0); }), FSA_STS_CANNOT_FAIL_PARTITION);
  EXPECT_EQ(Record(1)["deadMask"], 2u);
}

// A dead member's partition removed from a disk the container still lives
// on: the partition leaves the table and the disk, its space is free, the
// container keeps its size with the member's slot empty and stays degraded,
// and the other container on the disk is untouched.
TEST_F(Failover, ADeadPartitionIsRemovedAndItsSpaceFreed) {
  ASSERT_EQ(FsaSetAutomaticFailover(handle, 0), 1u);
  ASSERT_EQ(Outcome([&] { CT_SetDead(ctx, 0, 0); }), 1u);  // the RAID-5's member on disk 0
  const u32 dead = Record(0)["members"][0].get<u32>();
  const json raidBefore = Record(0), volumeBefore = Record(2), mirrorBefore = Record(1);
  auto diskRecords = [&](u32 slice) { return Model("disks")[slice]["records"]; };
  ASSERT_EQ(diskRecords(0).size(), 2u);

  FSA_STORAGE_DEVICE d = Device(0, 0);
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_REMOVE_DEAD, nullptr), 1u);
  const json raid = Record(0);
  EXPECT_EQ(raid["members"][0], 0u);
  EXPECT_EQ(raid["members"][1], raidBefore["members"][1]);
  EXPECT_EQ(raid["sectors"], raidBefore["sectors"]);
  EXPECT_EQ(raid["deadMask"], 1u);
  for (const json& p : Model("partitionTable")) EXPECT_NE(p.value("entry", 0u), dead) << p.dump();
  const json left = diskRecords(0);
  ASSERT_EQ(left.size(), 1u);  // the volume's alone: the member's space is free
  EXPECT_EQ(left[0]["container"], 2u);
  EXPECT_EQ(Record(2), volumeBefore);
  EXPECT_EQ(Record(1), mirrorBefore);
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 0), 0);  // degraded, not dead
  // The library still describes it, the removed member as absent.
  std::vector<u8> buffer(FSA_CONTAINER_INFO_MAX_SIZE);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.data());
  tag_FSA_CONTAINER id = Id(0);
  ASSERT_EQ(FsaGetContainerInfo(handle, 0, &id, info, FSA_CONTAINER_INFO_MAX_SIZE), 1u);
  EXPECT_EQ(FsaMember(info, 0)->device.kind, FSA_MEMBER_ABSENT);
  EXPECT_EQ(FsaMember(info, 1)->device.scsi.target, 1u);

  // Nothing dead is left on the disk: a second removal changes nothing.
  const std::string after = Model("partitionTable").dump() + Model("containerRecords").dump();
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_REMOVE_DEAD, nullptr), 1u);
  EXPECT_EQ(Model("partitionTable").dump() + Model("containerRecords").dump(), after);
  // A disk without dead partitions has nothing to remove.
  FSA_STORAGE_DEVICE clean = Device(0, 3);
  EXPECT_EQ(FsaStorageDevice(handle, &clean, FSA_SD_REMOVE_DEAD, nullptr), 1u);
}

// A member marked dead by a request the library did not make (the raw
// setdead of the developer commands) while the event thread, held in a
// progress callback, has not yet heard of the change: the removal of dead
// partitions still finds it, since it reads the configuration afresh.
TEST_F(Failover, DeadPartitionRemovalDoesNotWaitForTheChangesEvent) {
  ASSERT_EQ(FsaSetAutomaticFailover(handle, 0), 1u);
  {
    CT_CACHE_LOCK built(ctx);  // the cache is built and current
  }

  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
  } gate;
  auto hold = [](FSA_STATUS, const FSA_TASK_INFO*, void* data) {
    Gate* g = static_cast<Gate*>(data);
    std::unique_lock<std::mutex> lock(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait_for(lock, std::chrono::seconds(30), [g] { return g->open; });
  };
  auto release = [&] {
    std::lock_guard<std::mutex> lock(gate.m);
    gate.open = true;
    gate.cv.notify_all();
  };
  ASSERT_EQ(FsaGetTaskProgress(handle, 0, 0, hold, &gate), 1u);
  emu.Control({"job-start", "0", "105", "1", "1000", "0"});  // a scrub of the mirror: its first report
  {
    std::unique_lock<std::mutex> lock(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate.entered; }));
  }

  _FIB fib = ContainerConfigRequest(CT_SET_DEAD, 0);
  reinterpret_cast<CT_PAYLOAD*>(fib.data)->param[0] = 0;  // the RAID-5's member at position 0
  reinterpret_cast<CT_PAYLOAD*>(fib.data)->param[1] = 0;
  FSA_STATUS sent = FSA_STS_SUCCESS;
  try {
    sent = FsaSendReceiveFib(handle, &fib);
  } catch (FSA_STATUS status) {
    sent = status;
  }
  const u32 dead = Record(0)["members"][0].get<u32>();
  FSA_STORAGE_DEVICE d = Device(0, 0);
  const FSA_STATUS removed = FsaStorageDevice(handle, &d, FSA_SD_REMOVE_DEAD, nullptr);
  release();
  FsaGetTaskProgress(handle, 0, 0, nullptr, nullptr);
  ASSERT_EQ(sent, FSA_STS_SUCCESS);
  EXPECT_EQ(removed, 1u);
  for (const json& p : Model("partitionTable")) EXPECT_NE(p.value("entry", 0u), dead) << p.dump();
  EXPECT_EQ(Record(0)["members"][0], 0u);
}

// The controller removes only what no container needs any more: a live
// member, the member a rebuild writes and a partition of a dead container
// are refused with the model as it was. The member lost with a failed disk
// is removed from the table; the disk, unreachable, keeps its record.
TEST_F(Failover, PartitionRemovalRefusals) {
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  ASSERT_EQ(Outcome([&] { CT_SetDead(ctx, 1, 0); }), 1u);  // rebuilt onto disk 5, still running
  ASSERT_EQ(Jobs().size(), 1u);
  Fail(0);  // the volume dies, the RAID-5 loses its member 0 (no spare for it)
  const json raid = Record(0);
  const u32 rebuilding = Record(1)["members"][0].get<u32>();
  const u32 live = raid["members"][1].get<u32>();
  const u32 lost = raid["members"][0].get<u32>();
  const u32 ofDeadVolume = Record(2)["members"][0].get<u32>();
  auto state = [&] {
    return Model("partitionTable").dump() + Model("containerRecords").dump() + Model("disks").dump();
  };
  const std::string before = state();
  struct Case {
    const char* what;
    u32 entry;
    FSA_STATUS expected;
  } cases[] = {
      {"a live member", live, FSA_STS_CANNOT_UPDATE_PARTITION},
      {"the member a rebuild writes", rebuilding, FSA_STS_CANNOT_UPDATE_PARTITION},
      {"a dead container's partition", ofDeadVolume, FSA_STS_CANNOT_UPDATE_PARTITION},
      {"entry 0", 0, FSA_STS_CANNOT_UPDATE_PARTITION},
      {"beyond the table", 256, FSA_STS_CANNOT_UPDATE_PARTITION},
      {"a free entry: nothing to remove", 200, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CT_PartitionEntryZero(ctx, c.entry), c.expected) << c.what;
    EXPECT_EQ(state(), before) << c.what;
  }

  ASSERT_EQ(CT_PartitionEntryZero(ctx, lost), 1u);
  EXPECT_EQ(Record(0)["members"][0], 0u);
  EXPECT_EQ(Record(0)["sectors"], raid["sectors"]);
  const json failedDisk = Model("disks")[0]["records"];
  EXPECT_EQ(failedDisk.size(), 2u);  // written when the disk comes back
  RunJobsOut();
  EXPECT_EQ(Record(1)["deadMask"], 0u);  // the rebuild went on to its end
}

// Disk 0 carries a member of the RAID-5 and one of the mirror.
class FailoverSharedDisk : public Failover {
 protected:
  FailoverSharedDisk()
      : Failover(Config({{"containers",
                          json::array({
                              {{"kind", "raid5"}, {"number", 0}, {"disks", {0, 1, 2}}, {"size", "32MiB"}},
                              {{"kind", "mirror"}, {"number", 1}, {"disks", {0, 3}}, {"size", "64MiB"}},
                          })}})) {}
};

// Failing every partition of a disk through the library marks each member
// there dead in its container while the disk itself stays ready; removing
// the dead partitions then leaves the disk empty and both containers
// degraded with that member's slot empty.
TEST_F(FailoverSharedDisk, AWholeDiskFailedThenItsDeadPartitionsRemoved) {
  ASSERT_EQ(FsaSetAutomaticFailover(handle, 0), 1u);
  const json raidBefore = Record(0), mirrorBefore = Record(1);
  FSA_STORAGE_DEVICE_SPACE whole{};
  whole.device = Device(0, 0);
  ASSERT_EQ(FsaFailPartition(handle, &whole), 1u);  // waits its 5 seconds
  EXPECT_EQ(Record(0)["deadMask"], 1u);
  EXPECT_EQ(Record(1)["deadMask"], 1u);
  EXPECT_EQ(Record(0)["members"], raidBefore["members"]);
  EXPECT_EQ(Record(1)["members"], mirrorBefore["members"]);
  EXPECT_EQ(Model("disks")[0]["state"], "ready");
  EXPECT_EQ(Model("disks")[0]["records"].size(), 2u);
  EXPECT_TRUE(Jobs().empty());
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 0), 0);
  EXPECT_EQ(CT_IsContainerDead(ctx, 1), 0);

  FSA_STORAGE_DEVICE d = Device(0, 0);
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_REMOVE_DEAD, nullptr), 1u);
  EXPECT_TRUE(Model("disks")[0]["records"].empty());
  EXPECT_EQ(Record(0)["members"][0], 0u);
  EXPECT_EQ(Record(1)["members"][0], 0u);
  EXPECT_EQ(Record(0)["sectors"], raidBefore["sectors"]);
  EXPECT_EQ(Record(1)["sectors"], mirrorBefore["sectors"]);
}

TEST_F(Failover, ContainersLostWithADiskAreWhatTheFailureDoes) {
  struct Case {
    std::vector<u32> targets;
    std::vector<u32> deleted;
    std::vector<u32> affected;
  } cases[] = {
      {{0}, {2}, {0}},        // the volume dies, the RAID-5 loses a member
      {{1}, {}, {0}},         // one RAID-5 member
      {{0, 1}, {0, 2}, {}},   // two RAID-5 members
      {{3}, {}, {1}},         // one half of the mirror
      {{3, 4}, {1}, {}},      // both halves
      {{5}, {}, {}},          // nothing there
  };
  for (const Case& c : cases) {
    std::vector<FSA_STORAGE_DEVICE> disks;
    for (u32 t : c.targets) {
      FSA_STORAGE_DEVICE d = Device(0, static_cast<u8>(t));
      d.scsi.adapterSerialNumber = kSerial;
      disks.push_back(d);
    }
    tag_FSA_CONTAINER deleted[32], affected[32];
    unsigned int nd = 0, na = 0;
    ASSERT_EQ(FsaFindContainersToDeleteByDisk(handle, disks.data(), static_cast<u32>(disks.size()), deleted, &nd,
                                              sizeof(deleted), affected, &na, sizeof(affected)),
              1u);
    std::vector<u32> d, a;
    for (u32 i = 0; i < nd; ++i) d.push_back(deleted[i].number);
    for (u32 i = 0; i < na; ++i) a.push_back(affected[i].number);
    std::sort(d.begin(), d.end());
    EXPECT_EQ(d, c.deleted) << "disks " << ::testing::PrintToString(c.targets);
    EXPECT_EQ(a, c.affected) << "disks " << ::testing::PrintToString(c.targets);
  }
  // A list with room for one of two: the one, and 27.
  FSA_STORAGE_DEVICE both[2] = {Device(0, 0), Device(0, 1)};
  both[0].scsi.adapterSerialNumber = both[1].scsi.adapterSerialNumber = kSerial;
  tag_FSA_CONTAINER one[1], affected[4];
  unsigned int nd = 0, na = 0;
  EXPECT_EQ(FsaFindContainersToDeleteByDisk(handle, both, 2, one, &nd, sizeof(one), affected, &na, sizeof(affected)),
            FSA_STS_DISK_COUNT_MISMATCH);
  EXPECT_EQ(nd, 1u);

  // What the search said of disk 0 is what its failure does.
  Fail(0);
  CT_InvalidateCache(ctx);
  EXPECT_EQ(CT_IsContainerDead(ctx, 2), 1);
  EXPECT_EQ(CT_IsContainerDead(ctx, 0), 0);
  EXPECT_EQ(Record(0)["deadMask"], 1u);
}

// The containers a disk takes with it once a member is dead already: the
// dead member counts once, whether its own disk or another one is searched.
// A mirror or RAID-5 that loses only that member stays; one that loses one
// more goes, as the volume on the disk does.
TEST_F(Failover, AMemberDeadAlreadyIsLostOnce) {
  CT_SetDead(ctx, 0, 1);  // RAID-5 0's member on disk 1
  CT_SetDead(ctx, 1, 0);  // mirror 1's member on disk 3
  struct Case {
    u8 target;
    std::vector<u32> deleted;
    std::vector<u32> affected;
  } cases[] = {
      {1, {}, {0}},      // the RAID-5's dead member itself
      {2, {0}, {}},      // a second RAID-5 member
      {0, {0, 2}, {}},   // a second RAID-5 member, and the volume
      {3, {}, {1}},      // the mirror's dead half itself
      {4, {1}, {}},      // the mirror's last live half
  };
  for (const Case& c : cases) {
    FSA_STORAGE_DEVICE disk = Device(0, c.target);
    disk.scsi.adapterSerialNumber = kSerial;
    tag_FSA_CONTAINER deleted[32], affected[32];
    unsigned int nd = 0, na = 0;
    ASSERT_EQ(FsaFindContainersToDeleteByDisk(handle, &disk, 1, deleted, &nd, sizeof(deleted), affected, &na,
                                              sizeof(affected)),
              1u);
    std::vector<u32> d, a;
    for (u32 i = 0; i < nd; ++i) d.push_back(deleted[i].number);
    for (u32 i = 0; i < na; ++i) a.push_back(affected[i].number);
    std::sort(d.begin(), d.end());
    EXPECT_EQ(d, c.deleted) << "disk " << int{c.target};
    EXPECT_EQ(a, c.affected) << "disk " << int{c.target};
  }
  EXPECT_EQ(Record(0)["deadMask"], 2u);
  EXPECT_EQ(Record(1)["deadMask"], 1u);
}

// Initialising the disk of a mirror's half, the replacement of a disk the
// mirror lost, leaves the mirror degraded rather than deleted: its spare
// takes the lost half's place and is rebuilt, and the disk is free.
TEST_F(Failover, AnInitialisedHalfIsRebuiltOntoTheSpare) {
  ASSERT_EQ(Spares(1, FSA_FO_ASSIGN, {Device(0, 5)}), 1u);
  const FSA_STORAGE_DEVICE disk = Device(0, 3);
  ASSERT_EQ(FsaInitStorageDeviceForFsa(handle, 1, &disk, 0), 1u);
  EXPECT_EQ(MemberSlices(1), (std::vector<u32>{5, 4}));
  EXPECT_EQ(Record(1)["deadMask"], 1u);
  EXPECT_EQ(Record(1)["rebuildSlice"], 5u);
  EXPECT_TRUE(Model("disks")[3]["records"].empty());
  RunJobsOut();
  EXPECT_EQ(Record(1)["deadMask"], 0u);
  EXPECT_EQ(MemberSlices(1), (std::vector<u32>{5, 4}));
  EXPECT_TRUE(Model("spares").empty()) << Model("spares").dump();
}

// ---- searches of a partition cache made for the purpose ---------------------------

// The partition cache as a test makes it: the controller's elements and
// those given after them, in place until the next invalidation.
void PlantInCache(FSAAPI_CONTEXT* ctx, void* handle, const std::vector<FSA_PARTITION_CACHE_ELEMENT>& extra) {
  u32 count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = nullptr;
  ASSERT_EQ(CT_SrvUpdatePartitionList(handle, &count, &list), 1u);
  std::vector<FSA_PARTITION_CACHE_ELEMENT> all(list, list + count);
  std::free(list);
  all.insert(all.end(), extra.begin(), extra.end());
  auto* planted = static_cast<FSA_PARTITION_CACHE_ELEMENT*>(std::malloc(all.size() * sizeof(all[0])));
  ASSERT_NE(planted, nullptr);
  std::memcpy(planted, all.data(), all.size() * sizeof(all[0]));
  FSA_PARTITION_CACHE* cache = CT_CacheHolder(ctx);
  FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
  std::free(cache->elements);
  cache->elements = planted;
  cache->listCount = static_cast<u32>(all.size());
  cache->lastIndex = -1;
}

// The numbers of the containers a search of the planted cache for the disk
// at target `target` of bus 0 lists to delete and as affected.
struct Lost {
  std::vector<u32> deleted, affected;
};
Lost SearchPlanted(FSAAPI_CONTEXT* ctx, u8 target) {
  FSA_STORAGE_DEVICE disk = Device(0, target);
  disk.scsi.adapterSerialNumber = kSerial;
  tag_FSA_CONTAINER deleted[8], affected[8];
  u32 nd = 0, na = 0;
  // Held here, the cache is searched as planted, not read afresh.
  CT_CACHE_LOCK planted(ctx);
  EXPECT_EQ(Outcome([&] {
              CT_FindContainersToDeleteByDisk(ctx, &disk, 1, deleted, &nd, sizeof(deleted), affected, &na,
                                              sizeof(affected));
            }),
            1u);
  Lost lost;
  for (u32 i = 0; i < nd; ++i) lost.deleted.push_back(deleted[i].number);
  for (u32 i = 0; i < na; ++i) lost.affected.push_back(affected[i].number);
  return lost;
}

// An element the build makes of a record with starting sector 0: byte 40
// names a member container, or, for a pass-through, the drive's handle.
FSA_PARTITION_CACHE_ELEMENT ReferenceElement(u32 kind, u16 container, u32 slice, u32 entry, u32 deadMask = 0) {
  FSA_PARTITION_CACHE_ELEMENT e;
  std::memset(&e, 0, sizeof(e));
  e.kind = FSA_PCE_REFERENCE;
  e.local = 0xFFFFFFFF;
  Partition& p = e.partition;
  p.entry = entry;
  p.ownerSerial = kSerial;
  p.slice = slice;
  p.containerKind = kind;
  p.container = container;
  p.memberCount = 1;
  p.deadMask = deadMask;
  p.configFlags = CT_PART_CONFIGURED;
  return e;
}

// The dead partitions of disk 1 are its own: a reference to member container
// 1 of a container of containers is no piece of drive 1; a dead
// pass-through on the drive is.
TEST_F(Failover, DeadPartitionsOfADriveAreNotReferencesToMemberContainers) {
  constexpr u32 kReferenceEntry = 200, kPassThroughEntry = 201;
  PlantInCache(ctx, handle,
               {ReferenceElement(CT_KIND_VOLUME, 7, 1, kReferenceEntry, 1),
                ReferenceElement(CT_KIND_PASS_THROUGH, 8, static_cast<u32>(Handle(0, 1)), kPassThroughEntry, 1)});
  ClearLog();
  {
    // Held here, the cache is searched as planted, not read afresh.
    CT_CACHE_LOCK planted(ctx);
    EXPECT_EQ(CT_RemoveDeadPartitions(ctx, Handle(0, 1), nullptr), 1u);
  }
  std::vector<u32> cleared;
  for (const json& f : Fibs(ContainerCommand))
    if (Word(f, 0) == VM_ContainerConfig && Word(f, 1) == CT_ZERO_PAR_ENTRY) cleared.push_back(Word(f, 2));
  EXPECT_EQ(cleared, std::vector<u32>{kPassThroughEntry});
}

// The lost-member flag of a RAID-5 partition whose dead-member mask names
// no member stands for a member lost beyond the mask: with the partition on
// the disk that makes two, and the RAID-5 goes. When the mask names the
// partition itself, the flag is that member, lost once.
TEST_F(Failover, ALostMemberFlagCountsOnlyWhatTheMaskDoesNotName) {
  u32 count = 0;
  FSA_PARTITION_CACHE_ELEMENT* list = nullptr;
  ASSERT_EQ(CT_SrvUpdatePartitionList(handle, &count, &list), 1u);
  FSA_PARTITION_CACHE_ELEMENT member{};
  bool found = false;
  for (u32 i = 0; i < count; ++i)
    if (!CT_IsFreeSpace(&list[i]) && list[i].partition.container == 0 &&
        CT_IsOnDrive(&list[i], static_cast<u32>(Handle(0, 1)))) {
      member = list[i];
      found = true;
    }
  std::free(list);
  ASSERT_TRUE(found);
  ASSERT_EQ(member.partition.memberPosition, 1u);
  constexpr u32 kLostMember = 0x40;
  FSA_PARTITION_CACHE_ELEMENT unnamed = member, named = member;
  unnamed.partition.container = 9;
  unnamed.partition.flags |= kLostMember;
  named.partition.container = 10;
  named.partition.flags |= kLostMember;
  named.partition.deadMask = 1u << 1;
  PlantInCache(ctx, handle, {unnamed, named});
  const Lost lost = SearchPlanted(ctx, 1);
  EXPECT_EQ(lost.deleted, std::vector<u32>{9});
  EXPECT_EQ(lost.affected, (std::vector<u32>{0, 10}));
}

// A legacy container (a pass-through, which the cache holds only as a
// reference element naming its drive) dies with its disk; a reference to a
// member container whose number is the drive's handle does not.
TEST_F(Failover, PassThroughIsLostWithItsDisk) {
  PlantInCache(ctx, handle,
               {ReferenceElement(CT_KIND_PASS_THROUGH, 9, static_cast<u32>(Handle(0, 5)), 0),
                ReferenceElement(CT_KIND_VOLUME, 7, static_cast<u32>(Handle(0, 6)), 0)});
  struct Case {
    u8 target;
    std::vector<u32> deleted;
  } cases[] = {{5, {9}}, {6, {}}};
  for (const Case& c : cases) {
    const Lost lost = SearchPlanted(ctx, c.target);
    EXPECT_EQ(lost.deleted, c.deleted) << "disk " << int{c.target};
    EXPECT_TRUE(lost.affected.empty()) << "disk " << int{c.target};
  }
}

}  // namespace
