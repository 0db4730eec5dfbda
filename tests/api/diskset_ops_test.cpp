// Disk-set operations and enumeration against the emulator's disk-set model:
// a set's life (create, members, label, spare pool, attach, release, take,
// delete) checked in the model after each step; the refusals that stop a
// change before anything is sent (a remove refused for one drive keeps
// them all, and so does one container of the set for a delete with init);
// a container of containers deleted with its set; drives that could not be
// prepared, or a container that failed on the way, reported by create and
// by a delete that keeps the set; labels kept through attribute changes;
// default names; long lists through the host buffer; the 33rd set refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ct_primary.h"
#include "api/device_emulator.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_diskset_ops.h"
#include "api/fa_async.h"
#include "api/fa_change_report.h"
#include "port/faux_status.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

constexpr u64 kOwnId = 0xFAFAF001ull << 32 | 0x00C0FFEE;
constexpr u64 kSeeded = 0x01F00000ull << 32 | 0x77;

// Bus 0 is shared with the partner, bus 1 is not. Slices 0-3 on bus 0,
// slice 4 on bus 1; slice 3 is in the set "Untitled-1" and carries
// container 0.
std::string OpsConfig() {
  json disks = json::array({{{"bus", 0}, {"target", 0}},
                            {{"bus", 0}, {"target", 1}},
                            {{"bus", 0}, {"target", 2}},
                            {{"bus", 0}, {"target", 3}},
                            {{"bus", 1}, {"target", 0}}});
  json sets = json::array({{{"number", kSeeded}, {"creator", kOwnId}, {"label", "Untitled-1"}, {"owner", kOwnId},
                            {"attached", false}, {"updateCount", 3}, {"slices", {3}}}});
  json cluster = {{"channels", json::array({{{"shared", true}, {"partnerBus", 0}}, {{"shared", false}}})}};
  json containers = json::array({{{"kind", "volume"}, {"disks", {3}}, {"size", "64MiB"}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"diskSets", sets}, {"cluster", cluster}, {"containers", containers}});
}

class DiskSetOpsTest : public DeviceTest {
 protected:
  DiskSetOpsTest() : DeviceTest(OpsConfig()) {}

  // The model's record of a set (null: none).
  json SetOf(u64 number) {
    for (const json& s : Model("diskSets"))
      if (s["number"] == number) return s;
    return json();
  }
  FSA_STATUS Op(FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op, FSA_DISK_SET_ARGS* args) {
    return FsaDiskSet(handle, set, op, args);
  }
  static FSA_DISK_SET_ARGS Args() {
    FSA_DISK_SET_ARGS a;
    std::memset(&a, 0, sizeof(a));
    return a;
  }
};

struct Collected {
  std::vector<FSA_DISK_SET_INFO> sets;
  std::vector<FSA_STATUS> statuses;
};
FSA_STATUS CollectSets(FSA_STATUS status, void* data, FSA_DISK_SET_INFO* info) {
  Collected* c = static_cast<Collected*>(data);
  c->statuses.push_back(status);
  if (status == FSA_STS_SUCCESS && info != nullptr) c->sets.push_back(*info);
  return FSA_STS_SUCCESS;
}
struct Members {
  std::vector<FSA_STORAGE_DEVICE> devices;
  std::vector<FSA_STATUS> statuses;
};
FSA_STATUS CollectMembers(FSA_STATUS status, void* data, FSA_STORAGE_DEVICE* device) {
  Members* m = static_cast<Members*>(data);
  m->statuses.push_back(status);
  if (status == FSA_STS_SUCCESS) m->devices.push_back(*device);
  return FSA_STS_SUCCESS;
}

TEST_F(DiskSetOpsTest, ASetsLifeAsTheControllerKeepsIt) {
  Open();
  FSA_DISK_SET set{};
  FSA_DISK_SET_ARGS a = Args();
  a.create.count = 2;
  a.create.devices[0] = Device(0, 0);
  a.create.devices[1] = Device(0, 1);
  std::strcpy(a.create.label, "alpha");
  ASSERT_EQ(Op(&set, FSA_DS_OP_CREATE, &a), 1u);
  EXPECT_EQ(a.create.resultFlags, 0u);
  ASSERT_NE(set.number, 0u);
  EXPECT_EQ(set.creatorId, kOwnId);
  json s = SetOf(set.number);
  ASSERT_FALSE(s.is_null());
  EXPECT_EQ(s["label"], "alpha");
  EXPECT_EQ(s["owner"], kOwnId);
  EXPECT_EQ(s["slices"], json({0, 1}));
  EXPECT_EQ(s["attached"], false);
  EXPECT_EQ(FsaFindDiskSet(handle, &set), 1u);

  // Both sets are listed; the new one's members come back in order, then 10.
  Collected listed;
  ASSERT_EQ(FsaEnumDiskSets(handle, nullptr, CollectSets, &listed), 1u);
  ASSERT_EQ(listed.sets.size(), 2u);
  EXPECT_STREQ(listed.sets[1].label, "alpha");
  EXPECT_EQ(listed.sets[1].memberCount, 2u);
  EXPECT_EQ(listed.sets[1].attached, FSA_DS_NOT_ATTACHED_HERE);
  Members members;
  ASSERT_EQ(FsaEnumDiskSetMembers(handle, &set, CollectMembers, &members), 1u);
  ASSERT_EQ(members.devices.size(), 2u);
  EXPECT_EQ(members.devices[1].scsi.target, 1);
  EXPECT_EQ(members.statuses.back(), FSA_STS_NO_MORE_DEVICES);

  // Add and remove a drive; all of them cannot go, nor more than there are.
  a = Args();
  a.add.count = 1;
  a.add.devices[0] = Device(0, 2);
  ASSERT_EQ(Op(&set, FSA_DS_OP_ADD, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["slices"], json({0, 1, 2}));
  a = Args();
  a.remove.count = 1;
  a.remove.devices[0] = Device(0, 2);
  ASSERT_EQ(Op(&set, FSA_DS_OP_REMOVE, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["slices"], json({0, 1}));
  a = Args();
  a.remove.count = 2;
  a.remove.devices[0] = Device(0, 0);
  a.remove.devices[1] = Device(0, 1);
  EXPECT_EQ(Op(&set, FSA_DS_OP_REMOVE, &a), FSA_STS_DISK_SET_REMOVE_ALL);
  a.remove.count = 3;
  EXPECT_EQ(Op(&set, FSA_DS_OP_REMOVE, &a), FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_EQ(SetOf(set.number)["slices"], json({0, 1}));

  // Label and spare pool; a label another set bears is refused.
  a = Args();
  std::strcpy(a.changeLabel.label, "beta");
  ASSERT_EQ(Op(&set, FSA_DS_OP_CHANGE_LABEL, &a), 1u);
  std::strcpy(a.changeLabel.label, "Untitled-1");
  EXPECT_EQ(Op(&set, FSA_DS_OP_CHANGE_LABEL, &a), FSA_STS_DISK_SET_LABEL_EXISTS);
  a = Args();
  a.sparePool.sparePool = 1;
  ASSERT_EQ(Op(&set, FSA_DS_OP_CHANGE_SPARE_POOL, &a), 1u);
  s = SetOf(set.number);
  EXPECT_EQ(s["label"], "beta");
  EXPECT_EQ(s["spare"], true);

  // Attached, it cannot be let go until detached.
  a = Args();
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_ONLINE, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["attached"], true);
  EXPECT_EQ(Op(&set, FSA_DS_OP_RELEASE_OWNERSHIP, &a), FSA_STS_DISK_SET_STILL_ATTACHED);
  EXPECT_EQ(SetOf(set.number)["owner"], kOwnId);
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_OFFLINE, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["attached"], false);
  ASSERT_EQ(Op(&set, FSA_DS_OP_RELEASE_OWNERSHIP, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["owner"], 0u);
  // Unowned, it is not this controller's to attach.
  EXPECT_EQ(Op(&set, FSA_DS_OP_RESOURCE_ONLINE, &a), FSA_STS_NOT_DISK_SET_OWNER);
  ASSERT_EQ(Op(&set, FSA_DS_OP_TAKE_OWNERSHIP, &a), 1u);
  EXPECT_EQ(SetOf(set.number)["owner"], kOwnId);

  a = Args();
  ASSERT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), 1u);
  EXPECT_TRUE(SetOf(set.number).is_null());
  EXPECT_EQ(FsaFindDiskSet(handle, &set), FSA_STS_NO_DISK_SETS);
  EXPECT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), FSA_STS_NO_DISK_SETS);
}

// The numbers of the containers the controller knows, and of those it took
// offline.
std::vector<u32> Numbers(const json& records, const char* part) {
  std::vector<u32> out;
  if (!records.contains(part)) return out;
  for (const json& c : records[part]) out.push_back(part == std::string("list") ? c["number"].get<u32>()
                                                                              : c["container"]["number"].get<u32>());
  return out;
}

TEST_F(DiskSetOpsTest, ADetachedSetsContainersComeBackWithItAndGoWithItsDelete) {
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  FSA_DISK_SET_ARGS a = Args();
  const json before = Record(0);
  ASSERT_FALSE(before.is_null());
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_ONLINE, &a), 1u);
  EXPECT_EQ(SetOf(kSeeded)["attached"], true);
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_OFFLINE, &a), 1u);
  EXPECT_EQ(SetOf(kSeeded)["attached"], false);
  json records = Model("containerRecords");
  EXPECT_EQ(Numbers(records, "list"), std::vector<u32>{});
  EXPECT_EQ(Numbers(records, "offline"), std::vector<u32>{0});
  EXPECT_TRUE(Entries(0).empty());
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_ONLINE, &a), 1u);
  EXPECT_EQ(Record(0), before);
  EXPECT_EQ(Entries(0).size(), 1u);
  EXPECT_EQ(Numbers(Model("containerRecords"), "offline"), std::vector<u32>{});
  // Attached with a container, the set is deleted only unconditionally; its
  // container goes with it.
  a = Args();
  EXPECT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), FSA_STS_DISK_SET_HOLDS_CONTAINERS);
  EXPECT_FALSE(SetOf(kSeeded).is_null());
  a.del.unconditional = 1;
  ASSERT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), 1u);
  EXPECT_TRUE(SetOf(kSeeded).is_null());
  records = Model("containerRecords");
  EXPECT_EQ(Numbers(records, "list"), std::vector<u32>{});
  EXPECT_EQ(Numbers(records, "offline"), std::vector<u32>{});
  EXPECT_TRUE(Entries(0).empty());
}

TEST_F(DiskSetOpsTest, AWantedStateIsReachedStepByStep) {
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  FSA_DISK_SET_INFO wanted{};
  wanted.ownerId = 2;  // nobody
  std::strcpy(wanted.label, "renamed");
  wanted.sparePool = 1;
  ASSERT_EQ(FsaDiskSetSetAttributes(handle, &set, &wanted, 0), 1u);
  json s = SetOf(kSeeded);
  EXPECT_EQ(s["owner"], 0u);
  EXPECT_EQ(s["label"], "renamed");
  EXPECT_EQ(s["spare"], true);
  // Back to this controller, attached; the label stays.
  wanted.ownerId = 0;
  wanted.attached = FSA_DS_ATTACHED_HERE;
  ASSERT_EQ(FsaDiskSetSetAttributes(handle, &set, &wanted, 0), 1u);
  s = SetOf(kSeeded);
  EXPECT_EQ(s["owner"], kOwnId);
  EXPECT_EQ(s["attached"], true);
  EXPECT_EQ(s["label"], "renamed");
  // An owner selector that names nothing changes nothing.
  wanted.ownerId = 3;
  std::strcpy(wanted.label, "other");
  EXPECT_EQ(FsaDiskSetSetAttributes(handle, &set, &wanted, 0), FSA_STS_NOT_DISK_SET_OWNER);
  EXPECT_EQ(SetOf(kSeeded), s);
  // The partner is no owner here: there is none.
  wanted.ownerId = 1;
  EXPECT_EQ(FsaDiskSetSetAttributes(handle, &set, &wanted, 0), FSA_STS_ADAPTER_NOT_RESPONDING);
  EXPECT_EQ(SetOf(kSeeded), s);
}

struct Refusal {
  const char* name;
  std::vector<std::pair<u8, u8>> disks;
  u32 count;  // when more than the disks listed
  const char* label;
  FSA_STATUS status;
};

class CreateRefusals : public DiskSetOpsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CreateRefusals, NothingIsSentToChange) {
  const Refusal& r = GetParam();
  Open();
  FSA_DISK_SET_ARGS a = Args();
  for (size_t i = 0; i < r.disks.size(); ++i) a.create.devices[i] = Device(r.disks[i].first, r.disks[i].second);
  a.create.count = r.count ? r.count : static_cast<u32>(r.disks.size());
  std::strcpy(a.create.label, r.label);
  FSA_DISK_SET set{1, 2};
  const json before = Model("diskSets");
  ClearLog();
  EXPECT_EQ(Op(&set, FSA_DS_OP_CREATE, &a), r.status);
  EXPECT_EQ(Model("diskSets"), before);
  for (const json& fib : Fibs(550)) {
    const u32 sub = Word(fib, 0);
    EXPECT_TRUE(sub != CL_CREATE_DISK_SET && sub != CL_ADD_DRIVE) << sub;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusals,
    ::testing::Values(Refusal{"diskInASet", {{0, 0}, {0, 3}}, 0, "x", FSA_STS_DISK_IN_DISK_SET},
                      Refusal{"noSharedChannel", {{0, 0}, {1, 0}}, 0, "x", FSA_STS_DISK_NOT_ON_SHARED_CHANNEL},
                      Refusal{"tooManyDisks", {{0, 0}}, 65, "x", FSA_STS_TOO_MANY_ELEMENTS},
                      Refusal{"labelTaken", {{0, 0}}, 0, "Untitled-1", FSA_STS_DISK_SET_LABEL_EXISTS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiskSetOpsTest, DefaultNamesSkipTheTakenOnes) {
  Open();
  char name[40] = {};
  u32 length = 32;
  ASSERT_EQ(FsaGetNextDiskSetName(handle, &length, name), 1u);
  EXPECT_STREQ(name, "Untitled-2");
  EXPECT_EQ(length, 10u);
  length = 11;  // the base and two more characters do not fit "Untitled-" + 3
  EXPECT_EQ(FsaGetNextDiskSetName(handle, &length, name), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(FsaCheckDupDiskSetName(handle, "Untitled-1"), FSA_STS_DISK_SET_LABEL_EXISTS);
  EXPECT_EQ(FsaCheckDupDiskSetName(handle, "Untitled-2"), 1u);
}

TEST_F(DiskSetOpsTest, ChangesOfAHostManagedSetNeedUnconditional) {
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  FSA_DISK_SET_ARGS a = Args();
  a.osManaged.hostManaged = 1;
  ASSERT_EQ(Op(&set, FSA_DS_OP_CHANGE_OS_MANAGED, &a), 1u);
  EXPECT_EQ(SetOf(kSeeded)["hostManaged"], true);
  a = Args();
  std::strcpy(a.changeLabel.label, "gamma");
  EXPECT_EQ(Op(&set, FSA_DS_OP_CHANGE_LABEL, &a), FSA_STS_DISK_SET_HOST_MANAGED);
  a.changeLabel.unconditional = 1;
  EXPECT_EQ(Op(&set, FSA_DS_OP_CHANGE_LABEL, &a), 1u);
  EXPECT_EQ(SetOf(kSeeded)["label"], "gamma");
  a = Args();
  a.sparePool.sparePool = 1;
  EXPECT_EQ(Op(&set, FSA_DS_OP_CHANGE_SPARE_POOL, &a), FSA_STS_DISK_SET_HOST_MANAGED);
  EXPECT_EQ(SetOf(kSeeded)["spare"], false);
  EXPECT_EQ(Op(&set, FSA_DS_OP_NONE, &a), FSA_STS_NOT_IMPLEMENTED);
  EXPECT_EQ(Op(&set, static_cast<_FSA_DISKSET_OPERATION_>(15), &a), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaSetDiskSetParameters(handle, &set, nullptr, 0), 1u);
  EXPECT_EQ(FsaSetDiskSetParameters(handle, &set, nullptr, 3), FSA_STS_BAD_PARAMETER);
}

// A label fills its 32-byte field: a longer one goes as its first 32
// characters, unterminated; a shorter one is padded with zeros.
TEST_F(DiskSetOpsTest, ALabelIsCutToItsFieldOrPadded) {
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  const std::string longLabel = std::string(FSA_DS_LABEL_SIZE, 'L') + "cut";
  ASSERT_EQ(FsaSetDiskSetParameters(handle, &set, longLabel.c_str(), 0), 1u);
  EXPECT_EQ(SetOf(kSeeded)["label"], longLabel.substr(0, FSA_DS_LABEL_SIZE));
  ASSERT_EQ(FsaSetDiskSetParameters(handle, &set, "short", 0), 1u);
  EXPECT_EQ(SetOf(kSeeded)["label"], "short");
  // A label is taken without regard to case over its whole width.
  EXPECT_EQ(FsaCheckDupDiskSetName(handle, "SHORT"), FSA_STS_DISK_SET_LABEL_EXISTS);
  EXPECT_EQ(FsaCheckDupDiskSetName(handle, "shortx"), 1u);
}

// A set whose drives the controller refuses to prepare is not deleted: the
// failure is reported, the set stays as attached as it was, and the delete
// can be tried again.
class DeleteWithInit : public DiskSetOpsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeleteWithInit, ADriveNotPreparedFailsItAndKeepsTheSet) {
  const bool attached = GetParam();
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  FSA_DISK_SET_ARGS a = Args();
  // Detached, the set's containers are offline on this controller.
  ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_ONLINE, &a), 1u);
  if (!attached) {
    ASSERT_EQ(Op(&set, FSA_DS_OP_RESOURCE_OFFLINE, &a), 1u);
  }
  emu.Control({"force-reply", "0", "ct", std::to_string(CT_WRITE_MBR), "3", "1"});
  a = Args();
  a.del.initialise = 1;
  a.del.unconditional = 1;
  EXPECT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), FSA_STS_CANNOT_UPDATE_PARTITION);
  const json kept = SetOf(kSeeded);
  ASSERT_FALSE(kept.is_null()) << "the set went though its drive was not prepared";
  EXPECT_EQ(kept["attached"], attached);
  EXPECT_EQ(kept["slices"], json({3}));
  ASSERT_EQ(Op(&set, FSA_DS_OP_DELETE, &a), 1u);
  EXPECT_TRUE(SetOf(kSeeded).is_null());
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteWithInit, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "attached" : "detached"); });

// A set made with /init that the controller would not attach for the
// preparation says in its result flags that its drives were not prepared.
TEST_F(DiskSetOpsTest, CreateWithInitReportsDrivesNotPrepared) {
  Open();
  emu.Control({"force-reply", "0", "cluster", std::to_string(CL_ATTACH), "2", "1"});
  FSA_DISK_SET set{};
  FSA_DISK_SET_ARGS a = Args();
  a.create.count = 1;
  a.create.init = 1;
  a.create.devices[0] = Device(0, 0);
  std::strcpy(a.create.label, "prepared");
  ASSERT_EQ(Op(&set, FSA_DS_OP_CREATE, &a), 1u);
  EXPECT_EQ(a.create.resultFlags & FSA_DS_RESULT_CREATE, FSA_DS_RESULT_CREATE);
  EXPECT_EQ(SetOf(set.number)["attached"], false);
}

// Changing the attributes alone leaves the label as it is.
TEST_F(DiskSetOpsTest, AttributeChangesKeepTheLabel) {
  Open();
  FSA_DISK_SET set{kSeeded, kOwnId};
  Collected listed;
  ASSERT_EQ(FsaEnumDiskSets(handle, &set, CollectSets, &listed), 1u);
  ASSERT_EQ(listed.sets.size(), 1u);
  FSA_DISK_SET_INFO wanted = listed.sets[0];
  wanted.ownerId = 0;  // this controller, as now
  wanted.sparePool = 1;
  ASSERT_EQ(FsaDiskSetSetAttributes(handle, &set, &wanted, 0), 1u);
  json s = SetOf(kSeeded);
  EXPECT_EQ(s["spare"], true);
  EXPECT_EQ(s["label"], "Untitled-1");
  ASSERT_EQ(FsaSetDiskSetParameters(handle, &set, nullptr, static_cast<int>(DS_ATTR_HOST_MANAGED)), 1u);
  s = SetOf(kSeeded);
  EXPECT_EQ(s["hostManaged"], true);
  EXPECT_EQ(s["label"], "Untitled-1");
}

// Slices 0-3 form a set on the shared bus; slice 2 alone carries a volume,
// a task runs on slice 3, and slice 4 is in no set.
std::string RemoveConfig() {
  json disks = json::array();
  for (int t = 0; t < 5; ++t) disks.push_back({{"bus", 0}, {"target", t}});
  json sets = json::array({{{"number", kSeeded}, {"creator", kOwnId}, {"label", "four"}, {"owner", kOwnId},
                            {"attached", false}, {"updateCount", 1}, {"slices", {0, 1, 2, 3}}}});
  json cluster = {{"channels", json::array({{{"shared", true}, {"partnerBus", 0}}})}};
  json containers = json::array({{{"kind", "volume"}, {"disks", {2}}, {"size", "64MiB"}}});
  json jobs = json::array({{{"id", 7}, {"type", 2}, {"target", Handle(0, 3)}, {"total", 1000}, {"done", 10}}});
  return OneAdapterConfig(
      0, {{"disks", disks}, {"diskSets", sets}, {"cluster", cluster}, {"containers", containers}, {"jobs", jobs}});
}

class DiskSetRemove : public DeviceTest {
 protected:
  DiskSetRemove() : DeviceTest(RemoveConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  // Removes the drives (0, target) of the set.
  FSA_STATUS Remove(std::vector<u8> targets, bool unconditional, u32* flags = nullptr) {
    FSA_DISK_SET set{kSeeded, kOwnId};
    FSA_DISK_SET_ARGS a;
    std::memset(&a, 0, sizeof(a));
    a.remove.count = static_cast<u32>(targets.size());
    a.remove.unconditional = unconditional ? 1 : 0;
    for (size_t i = 0; i < targets.size(); ++i) a.remove.devices[i] = Device(0, targets[i]);
    const FSA_STATUS status = FsaDiskSet(handle, &set, FSA_DS_OP_REMOVE, &a);
    if (flags != nullptr) *flags = a.remove.resultFlags;
    return status;
  }
  json Slices() { return Model("diskSets")[0]["slices"]; }
};

struct RemoveRefusal {
  const char* name;
  std::vector<u8> targets;  // the first can go; a later one is refused
  FSA_STATUS status;
};

class RemoveRefusals : public DiskSetRemove, public ::testing::WithParamInterface<RemoveRefusal> {};

// One drive refused refuses them all: no drive leaves the set, and nothing
// else of the controller changes.
TEST_P(RemoveRefusals, ChangeNothing) {
  const json sets = Model("diskSets"), records = Model("containerRecords"), jobs = Model("jobs");
  ClearLog();
  EXPECT_EQ(Remove(GetParam().targets, false), GetParam().status);
  EXPECT_EQ(Model("diskSets"), sets);
  EXPECT_EQ(Model("containerRecords"), records);
  EXPECT_EQ(Model("jobs"), jobs);
  for (const json& fib : Fibs(550)) EXPECT_NE(Word(fib, 0), u32{CL_REMOVE_DRIVE});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemoveRefusals,
    ::testing::Values(RemoveRefusal{"aContainerWouldDie", {0, 2}, FSA_STS_DEVICE_HAS_CONTAINERS},
                      RemoveRefusal{"aTaskRuns", {0, 3}, FSA_STS_CONTAINER_TASK_RUNNING},
                      RemoveRefusal{"notInTheSet", {0, 4}, FSA_STS_DISK_NOT_IN_DISK_SET}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive whose task the controller will not stop ends the removal before
// any drive leaves the set, naming that drive; once the stop goes through,
// both drives leave.
TEST_F(DiskSetRemove, ADriveWhoseTaskGoesOnKeepsEveryDrive) {
  emu.Control({"force-reply", "0", "aif", std::to_string(AifReqStopJob), "2", "1"});
  u32 flags = 0;
  EXPECT_EQ(Remove({0, 3}, true, &flags), FSA_STS_CONTAINER_TASK_RUNNING);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(Slices(), json({0, 1, 2, 3}));
  FSA_CHANGE_REPORT report;
  ASSERT_EQ(FsaGetChangeReport(handle, &report), 1u);
  EXPECT_EQ(report.refusedKind, FSA_REFUSED_DRIVE);
  EXPECT_EQ(report.refusedDrive.scsi.target, 3u);
  EXPECT_EQ(report.count, 0u);
  EXPECT_EQ(Remove({0, 3}, true, &flags), 1u);
  EXPECT_EQ(Slices(), json({1, 2}));
}

// Slices 2 and 3 form the attached set "data" on the shared bus; volume 0
// lies on slice 2, volume 1 on slice 3, and volume 2 on slice 0 outside it.
std::string DeleteConfig() {
  json disks = json::array();
  for (int t = 0; t < 4; ++t) disks.push_back({{"bus", 0}, {"target", t}});
  json sets = json::array({{{"number", kSeeded}, {"creator", kOwnId}, {"label", "data"}, {"owner", kOwnId},
                            {"attached", true}, {"updateCount", 1}, {"slices", {2, 3}}}});
  json cluster = {{"channels", json::array({{{"shared", true}, {"partnerBus", 0}}})}};
  json containers = json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {2}}, {"size", "64MiB"}},
                                 {{"kind", "volume"}, {"number", 1}, {"disks", {3}}, {"size", "64MiB"}},
                                 {{"kind", "volume"}, {"number", 2}, {"disks", {0}}, {"size", "64MiB"}}});
  return OneAdapterConfig(0, {{"disks", disks}, {"diskSets", sets}, {"cluster", cluster}, {"containers", containers}});
}

class DiskSetDelete : public DeviceTest {
 protected:
  DiskSetDelete() : DeviceTest(DeleteConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  FSA_STATUS DeleteWithInit(bool unconditional) {
    FSA_DISK_SET set{kSeeded, kOwnId};
    FSA_DISK_SET_ARGS a;
    std::memset(&a, 0, sizeof(a));
    a.del.initialise = 1;
    a.del.unconditional = unconditional ? 1 : 0;
    return FsaDiskSet(handle, &set, FSA_DS_OP_DELETE, &a);
  }

 public:
  // What makes container 1 refuse its delete.
  static void OpenOnTheHost(DiskSetDelete& f) { f.emu.Control({"host-disk", "0", "1", "open"}); }
  static void Locked(DiskSetDelete& f) {
    const tag_FSA_CONTAINER one = f.Id(1);
    EXPECT_EQ(FsaContainer(f.handle, &one, FSA_CO_LOCK, nullptr), 1u);
  }
  static void Busy(DiskSetDelete& f) { f.emu.Control({"job-start", "0", "106", "1", "1000", "0"}); }
};

struct DeleteRefusal {
  const char* name;
  void (*refuse)(DiskSetDelete&);  // what makes container 1 refuse its delete
  bool unconditional;
  FSA_STATUS status;
};

class DeleteRefusals : public DiskSetDelete, public ::testing::WithParamInterface<DeleteRefusal> {};

// One container of the set that would refuse its delete refuses the whole
// delete before the first container goes: every container, the set and
// its drives stay as they were, with or without unconditional.
TEST_P(DeleteRefusals, KeepEveryContainerAndTheSet) {
  const DeleteRefusal& r = GetParam();
  r.refuse(*this);
  const char* parts[] = {"containerRecords", "partitionTable", "disks", "diskSets", "hostDisks", "jobs"};
  std::vector<json> before;
  for (const char* part : parts) before.push_back(Model(part));
  ClearLog();
  EXPECT_EQ(DeleteWithInit(r.unconditional), r.status);
  for (u32 n : {0u, 1u}) EXPECT_FALSE(Record(n).is_null()) << "container " << n;
  for (size_t i = 0; i < before.size(); ++i) EXPECT_TRUE(Model(parts[i]) == before[i]) << parts[i] << " changed";
  for (const json& fib : Fibs(550)) EXPECT_NE(Word(fib, 0), u32{CL_DELETE_DISK_SET});
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeleteRefusals,
    ::testing::Values(
        DeleteRefusal{"openOnTheHost", DiskSetDelete::OpenOnTheHost, false, FSA_STS_UX_DISK_OPEN},
        DeleteRefusal{"openOnTheHostUnconditional", DiskSetDelete::OpenOnTheHost, true, FSA_STS_UX_DISK_OPEN},
        DeleteRefusal{"locked", DiskSetDelete::Locked, false, FSA_STS_CONTAINER_LOCKED},
        DeleteRefusal{"lockedUnconditional", DiskSetDelete::Locked, true, FSA_STS_CONTAINER_LOCKED},
        DeleteRefusal{"busyWithATask", DiskSetDelete::Busy, false, FSA_STS_CONTAINER_TASK_RUNNING},
        DeleteRefusal{"busyWithATaskUnconditional", DiskSetDelete::Busy, true, FSA_STS_CONTAINER_TASK_RUNNING}),
    [](const auto& info) { return std::string(info.param.name); });

// A container of containers on the set goes with its members, which are
// not asked to go again; the set's drives come out blank, and the container
// outside the set stays.
TEST_F(DiskSetDelete, AContainerOfContainersGoesWithItsMembers) {
  const tag_FSA_CONTAINER members[] = {Id(0), Id(1)};
  tag_FSA_CONTAINER top{};
  ASSERT_EQ(FsaCreateSecondaryContainer(handle, &top, 3, nullptr, 2, members, 0), 1u);
  ASSERT_EQ(Numbers(Model("containerRecords"), "list"), (std::vector<u32>{0, 2, 62, 63}));
  ASSERT_EQ(DeleteWithInit(false), 1u);
  EXPECT_TRUE(Model("diskSets").empty());
  EXPECT_EQ(Numbers(Model("containerRecords"), "list"), std::vector<u32>{2});
  const json disks = Model("disks");
  for (u32 slice : {2u, 3u}) EXPECT_TRUE(disks[slice]["records"].empty()) << "slice " << slice;
  EXPECT_EQ(disks[0]["records"].size(), 1u);
}

// A failure that comes only once containers are going (the host's tool
// fails after the controller deleted container 0) is reported, the set is
// kept so that the delete can be tried again, and the controller reads its
// configuration for what was done.
TEST_F(DiskSetDelete, AFailureOnTheWayIsReportedAndTheControllerReadsWhatWasDone) {
  emu.Control({"host-tool-fail", "sdirm", "3", "1"});
  ClearLog();
  EXPECT_EQ(DeleteWithInit(false), FSA_STS_UX_HOST_TOOL_FAILED);
  EXPECT_TRUE(Record(0).is_null());
  EXPECT_FALSE(Record(1).is_null());
  EXPECT_EQ(Model("diskSets").size(), 1u);
  size_t lastDelete = 0, lastReconfig = 0, at = 0;
  for (const json& f : SentFibs()) {
    ++at;
    if (f["Command"] == 500 && Word(f, 0) == 2 && Word(f, 1) == CT_RECONFIG) lastReconfig = at;
    if (f["Command"] == 500 && Word(f, 0) == 2 && Word(f, 1) == CT_DESTROY_CONTAINER) lastDelete = at;
  }
  EXPECT_NE(lastDelete, 0u);
  EXPECT_GT(lastReconfig, lastDelete);
  ASSERT_EQ(DeleteWithInit(false), 1u);
  EXPECT_TRUE(Model("diskSets").empty());
  EXPECT_EQ(Numbers(Model("containerRecords"), "list"), std::vector<u32>{2});
}

// An unconditional delete whose container task answers its stop as done
// but goes on is not waited for without end: after a bounded wait the
// delete is refused for that container, before any container went.
TEST_F(DiskSetDelete, ATaskThatGoesOnAfterItsStopEndsTheWaitInBoundedTime) {
  Busy(*this);
  emu.Control({"force-reply", "0", "aif", std::to_string(AifReqStopJob), std::to_string(AifResultDone), "1"});
  FSA_DISK_SET set{kSeeded, kOwnId};
  FSA_DISK_SET_ARGS a;
  std::memset(&a, 0, sizeof(a));
  a.del.unconditional = 1;
  EXPECT_EQ(FsaDiskSet(handle, &set, FSA_DS_OP_DELETE, &a), FSA_STS_CONTAINER_TASK_RUNNING);
  FSA_CHANGE_REPORT report;
  ASSERT_EQ(FsaGetChangeReport(handle, &report), 1u);
  EXPECT_EQ(report.refusedKind, FSA_REFUSED_CONTAINER);
  EXPECT_EQ(report.refusedNumber, 1u);
  for (u32 n : {0u, 1u}) EXPECT_FALSE(Record(n).is_null()) << "container " << n;
  EXPECT_EQ(Model("diskSets").size(), 1u);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 1u);
}

// Sets on shared channels, one drive each, over two shared buses.
std::string ManySetsConfig(u32 sets, bool withDrives) {
  json disks = json::array(), list = json::array();
  for (u32 i = 0; i < (withDrives ? sets + 1 : 1); ++i) disks.push_back({{"bus", i % 2}, {"target", i / 2}});
  for (u32 i = 0; i < sets; ++i) {
    json s = {{"number", 0x5000 + i}, {"creator", 0x9000 + i}, {"owner", kOwnId}};
    if (withDrives) s["slices"] = json::array({i});
    list.push_back(s);
  }
  json cluster = {{"channels", json::array({{{"shared", true}}, {{"shared", true}}})}};
  return OneAdapterConfig(0, {{"disks", disks}, {"diskSets", list}, {"cluster", cluster}});
}

class ManySets : public DeviceTest {
 protected:
  ManySets() : DeviceTest(ManySetsConfig(20, true)) {}
};

TEST_F(ManySets, MoreThanSixteenSetsAreListedThroughTheHostBuffer) {
  Open();
  Collected listed;
  ASSERT_EQ(FsaEnumDiskSets(handle, nullptr, CollectSets, &listed), 1u);
  ASSERT_EQ(listed.sets.size(), 20u);
  for (u32 i = 0; i < 20; ++i) {
    EXPECT_EQ(listed.sets[i].diskSetNumber, 0x5000u + i);
    EXPECT_EQ(listed.sets[i].creatorId, 0x9000u + i);
  }
  FSA_DISK_SET last{0x5000 + 19, 0x9000 + 19};
  EXPECT_EQ(FsaFindDiskSet(handle, &last), 1u);
}

class FullController : public DeviceTest {
 protected:
  FullController() : DeviceTest(ManySetsConfig(32, false)) {}
};

TEST_F(FullController, TheThirtyThirdSetIsRefused) {
  Open();
  FSA_DISK_SET_ARGS a;
  std::memset(&a, 0, sizeof(a));
  a.create.count = 1;
  a.create.devices[0] = Device(0, 0);
  std::strcpy(a.create.label, "one more");
  FSA_DISK_SET set{};
  EXPECT_EQ(FsaDiskSet(handle, &set, FSA_DS_OP_CREATE, &a), FSA_STS_TOO_MANY_DISK_SETS);
  EXPECT_EQ(Model("diskSets").size(), 32u);
}

}  // namespace
