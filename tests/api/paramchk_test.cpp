// The parameter checks against the controller emulator: each container
// condition of the mask with the status that refuses it (and containers
// that pass it), the order of the conditions, what the examined flag says,
// pieces of free space, chunk sizes, the task list, the containers on a
// drive, and callers' buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/device_emulator.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_paramchk.h"
#include "api/fa_paramchk_ctr.h"
#include "port/fsa_ct.h"

namespace {

using nlohmann::json;

// This is 1 MiB. The int shift is converted to u64 on initialisation.
constexpr u64 kMiB = 1 << 20;

// Eight 1 GiB disks on bus 0 and a container of each condition:
//  0 volume (disk 0)             1 mirror, a clear task runs on it
//  2 stripe, a scrub runs on it  3 read-only RAID-5
//  4 locked volume               5 stripe of mirrors (members 63, 62)
//  6, 7 snapshotted container and snapshot (data 61, store 60)
//  8 RAID-5 that lost a member   9 broken mirror
//  10 reconfiguring 11 into 12   13 on a disk of a shared disk set
// The largest member count of a container is 2.
std::string ConditionsConfig() {
  // Builds the 72 container parameter words. Each is 0 except the listed indices, plus 2 at every
  // ninth index from 8 (8, 17, 26, ... 71). No index falls into two of the if-branches, so their
  // order does not matter.
  json params = json::array();
  for (u32 i = 0; i < 72; ++i) {
    u32 v = 0;
    if (i == 1) v = 64;
    if (i == 10) v = 32;
    if (i == 28) v = 16;
    if (i == 5) v = 2048;
    if (i == 11 || i == 13) v = 16;
    if (i == 12) v = 1024;
    if (i >= 8 && (i - 8) % 9 == 0) v = 2;
    params.push_back(v);
  }
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "8MiB"}},
      {{"kind", "mirror"}, {"number", 1}, {"disks", {1, 2}}, {"size", "8MiB"}},
      {{"kind", "stripe"}, {"number", 2}, {"disks", {3, 4}}, {"size", "8MiB"}},
      {{"kind", "raid5"}, {"number", 3}, {"disks", {5, 6, 7}}, {"size", "8MiB"}, {"readOnly", true}},
      {{"kind", "volume"}, {"number", 4}, {"disks", {0}}, {"size", "8MiB"}, {"locked", true}},
      {{"kind", "stripe-of-mirrors"}, {"number", 5}, {"disks", {1, 2, 3, 4}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 6}, {"disks", {5}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 7}, {"disks", {6}}, {"size", "8MiB"}},
      {{"kind", "snapshot-pair"}, {"source", 6}, {"backing", 7}},
      {{"kind", "raid5"}, {"number", 8}, {"disks", {0, 1, 2}}, {"size", "8MiB"}, {"deadMembers", {1}}},
      {{"kind", "mirror"}, {"number", 9}, {"disks", {3, 4}}, {"size", "8MiB"}, {"mirrorState", "broken"}},
      {{"kind", "volume"}, {"number", 11}, {"disks", {5}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 12}, {"disks", {6}}, {"size", "8MiB"}},
      {{"kind", "reconfiguring"}, {"number", 10}, {"from", 11}, {"to", 12}},
      {{"kind", "volume"}, {"number", 13}, {"disks", {7}}, {"size", "8MiB"}},
  });
  // Both jobs run at rate 0.
  json jobs = json::array({{{"type", 101}, {"target", 1}, {"rate", 0}}, {{"type", 107}, {"target", 2}, {"rate", 0}}});
  // Container 13 sits on disk 7, the only slice of the disk set. The cluster channel is marked
  // shared, which is what the shared-disk-set condition looks for.
  return OneAdapterConfig(
      0, {{"disks", json::array({{{"bus", 0}, {"count", 8}, {"size", "1GiB"}}})},
          {"containers", containers},
          {"jobs", jobs},
          {"settings", {{"containerParams", params}}},
          {"diskSets", json::array({{{"label", "set"}, {"slices", {7}}}})},
          {"cluster", {{"channels", json::array({{{"shared", true}}})}}}});
}

class ConditionTest : public DeviceTest {
 protected:
  // Every test in this fixture is given ConditionsConfig's emulator.
  ConditionTest() : DeviceTest(ConditionsConfig()) {}
  // The base SetUp must run first, before the adapter is opened for each test.
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
};

// One row of the condition table. The mask selects the conditions to test, status is the result
// expected from PCK_ContainerIsRet, and examined is the value its out-flag must hold afterwards.
struct ConditionCase {
  const char* name;
  u32 container;
  u64 mask;
  FSA_STATUS status;
  int examined;
};
// gtest prints a failing case by its name instead of its raw bytes.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ContainerConditionTest : public ConditionTest, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(ContainerConditionTest, RefusesWithTheConditionsStatus) {
  const ConditionCase& c = GetParam();
  // The flag starts at -1, so a call that never writes it fails the check.
  int examined = -1;
  EXPECT_EQ(PCK_ContainerIsRet(ctx, c.container, c.mask, &examined), c.status);
  EXPECT_EQ(examined, c.examined);
  // The other forms agree: the throwing form throws the status, the
  // returning form tells a refused container (1) from one not examined (0).
  EXPECT_EQ(Outcome([&] { PCK_ThrowIfContainerIs(ctx, c.container, c.mask); }), c.status);
  const u32 returned = PCK_ContainerIs(ctx, c.container, c.mask, FSA_RETURN_IT);
  // The returning form gives 0 for a passing container. For a refused one it gives the same 1 or 0
  // as the out-flag, for example 0 for the missing container 20.
  EXPECT_EQ(returned, c.status == FSA_STS_SUCCESS ? 0u : static_cast<u32>(c.examined));
}

// A mask holding two conditions shows which is tested first. For container 2 a running task beats
// "exists" (145), and for container 1 any task beats "clear task" (145 over 205). Container
// numbers 64 and 70 are refused with 41 whatever the mask. Container 24 is refused with 173 and 20
// with 11, and neither of those two is examined. Containers 63 and 61 are the member and the
// snapshot data named in ConditionsConfig's comment.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainerConditionTest,
    ::testing::Values(
        //             name                           ctr  mask                       status examined
        ConditionCase{"beyondTheHighestNumber", 64, 0, 41, 1},
        ConditionCase{"beyondTheHighestWhateverTheMask", 70, PCK_CTR_BEYOND_FILE_SYSTEM | PCK_CTR_EXISTS, 41, 1},
        ConditionCase{"atTheFileSystemLimit", 24, PCK_CTR_BEYOND_FILE_SYSTEM, 173, 0},
        ConditionCase{"belowTheFileSystemLimit", 0, PCK_CTR_BEYOND_FILE_SYSTEM, 1, 1},
        ConditionCase{"noSuchContainer", 20, 0, 11, 0},
        ConditionCase{"taskRunning", 2, PCK_CTR_TASK_RUNNING, 145, 1},
        ConditionCase{"taskRunningBeforeTheRecord", 2, PCK_CTR_TASK_RUNNING | PCK_CTR_EXISTS, 145, 1},
        ConditionCase{"clearTaskRunning", 1, PCK_CTR_CLEAR_TASK_RUNNING, 205, 1},
        ConditionCase{"anyTaskWinsOverClear", 1, PCK_CTR_CLEAR_TASK_RUNNING | PCK_CTR_TASK_RUNNING, 145, 1},
        ConditionCase{"otherTaskIsNoClear", 2, PCK_CTR_CLEAR_TASK_RUNNING, 1, 1},
        ConditionCase{"noTask", 0, PCK_CTR_TASK_RUNNING, 1, 1},
        ConditionCase{"exists", 0, PCK_CTR_EXISTS, 153, 1},
        ConditionCase{"membersFull", 1, PCK_CTR_MEMBERS_FULL, 175, 1},
        ConditionCase{"membersRoomLeft", 0, PCK_CTR_MEMBERS_FULL, 1, 1},
        ConditionCase{"readOnlyBeforeNotVolume", 3, PCK_CTR_READ_ONLY | PCK_CTR_NOT_VOLUME, 143, 1},
        ConditionCase{"readOnlySnapshot", 7, PCK_CTR_READ_ONLY, 143, 1},
        ConditionCase{"notReadOnly", 0, PCK_CTR_NOT_READ_ONLY, 144, 1},
        ConditionCase{"readOnlyIsReadOnly", 3, PCK_CTR_NOT_READ_ONLY, 1, 1},
        ConditionCase{"hiddenUnderReconfiguration", 10, PCK_CTR_RECONFIG_HIDDEN, 406, 1},
        ConditionCase{"notVolume", 1, PCK_CTR_NOT_VOLUME, 151, 1},
        ConditionCase{"volume", 0, PCK_CTR_NOT_VOLUME, 1, 1},
        ConditionCase{"notSnapshot", 0, PCK_CTR_NOT_SNAPSHOT, 185, 1},
        ConditionCase{"snapshot", 6, PCK_CTR_SNAPSHOT, 186, 1},
        ConditionCase{"raid5", 3, PCK_CTR_RAID5, 223, 1},
        ConditionCase{"locked", 4, PCK_CTR_LOCKED, 42, 1},
        ConditionCase{"unlocked", 0, PCK_CTR_LOCKED, 1, 1},
        ConditionCase{"snapshotIsMultilevelAtOnce", 6, PCK_CTR_MULTILEVEL, 107, 1},
        ConditionCase{"snapshotPassesItsDataOn", 6, PCK_CTR_NOT_MIRROR, 103, 1},
        ConditionCase{"snapshotDoesNotPassEveryCondition", 6, PCK_CTR_IN_SNAPSHOT, 1, 1},
        ConditionCase{"reconfiguringNeedsNoMemberChecks", 10, PCK_CTR_NOT_MULTILEVEL | PCK_CTR_NOT_MIRROR, 1, 1},
        ConditionCase{"multilevel", 5, PCK_CTR_MULTILEVEL, 107, 1},
        ConditionCase{"notMultilevel", 0, PCK_CTR_NOT_MULTILEVEL, 141, 1},
        ConditionCase{"isMultilevel", 5, PCK_CTR_NOT_MULTILEVEL, 1, 1},
        ConditionCase{"noDeadPartition", 0, PCK_CTR_NO_DEAD_PARTITION, 405, 1},
        ConditionCase{"deadPartition", 8, PCK_CTR_NO_DEAD_PARTITION, 1, 1},
        ConditionCase{"memberOfAMultilevelContainer", 63, PCK_CTR_MULTILEVEL_MEMBER, 142, 1},
        ConditionCase{"multilevelIsNoMember", 5, PCK_CTR_MULTILEVEL_MEMBER, 1, 1},
        ConditionCase{"secondHalfOfABrokenMirror", 9, PCK_CTR_BROKEN_MIRROR_SECONDARY, 172, 1},
        ConditionCase{"wholeMirror", 1, PCK_CTR_BROKEN_MIRROR_SECONDARY, 1, 1},
        ConditionCase{"notMirror", 0, PCK_CTR_NOT_MIRROR, 103, 1},
        ConditionCase{"mirror", 1, PCK_CTR_NOT_MIRROR, 1, 1},
        ConditionCase{"stripeOfMirrorsIsMirrorEnough", 5, PCK_CTR_NOT_MIRROR, 1, 1},
        ConditionCase{"notRedundant", 2, PCK_CTR_NOT_REDUNDANT, 180, 1},
        ConditionCase{"raid5IsRedundant", 3, PCK_CTR_NOT_REDUNDANT, 1, 1},
        ConditionCase{"takesPartInASnapshot", 61, PCK_CTR_IN_SNAPSHOT, 212, 1},
        ConditionCase{"takesNoPartInASnapshot", 0, PCK_CTR_IN_SNAPSHOT, 1, 1},
        ConditionCase{"onASharedDiskSet", 13, PCK_CTR_SHARED_DISK_SET, 508, 1},
        ConditionCase{"onNoDiskSet", 0, PCK_CTR_SHARED_DISK_SET, 1, 1},
        // What only other hosts report: nothing of it here.
        ConditionCase{"hostOfOtherSystems", 0,
                      PCK_CTR_FT_DISK | PCK_CTR_NTFS | PCK_CTR_NETWARE | PCK_CTR_DYNAMIC_DISK |
                          PCK_CTR_DYNAMIC_PARTITIONS | PCK_CTR_DYNAMIC_FILE_SYSTEMS | PCK_CTR_DYNAMIC_SPANNING,
                      1, 1},
        ConditionCase{"closedOnTheHost", 0, PCK_CTR_IN_USE | PCK_CTR_HOST_FILE_SYSTEM, 1, 1}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ConditionTest, ATaskIsFoundBeforeTheRecordIsRead) {
  // The log is cleared so that only the requests this one check sends are inspected.
  ClearLog();
  EXPECT_EQ(PCK_ContainerIs(ctx, 2, PCK_CTR_TASK_RUNNING, FSA_RETURN_IT), 1u);
  // No CT request of the check reads the container record, so the running scrub on container 2 is
  // found from the task list alone.
  for (const json& f : Fibs(500)) EXPECT_NE(Word(f, 1), CT_GET_CONTAINER_INFO) << f.dump();
}

TEST_F(ConditionTest, AContainerOpenOnTheHost) {
  // Drive 0's container is marked open on the host. It fails the host file system check (93) and
  // the in-use check (547), while the NetWare check still passes.
  emu.Control({"host-disk", "0", "0", "open"});
  int examined = -1;
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 0, PCK_CTR_HOST_FILE_SYSTEM, &examined), 93u);
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 0, PCK_CTR_IN_USE, &examined), 547u);
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 0, PCK_CTR_NETWARE, &examined), 1u);
  // Once the container is closed again, the in-use check passes.
  emu.Control({"host-disk", "0", "0", "closed"});
  EXPECT_EQ(PCK_ContainerIsRet(ctx, 0, PCK_CTR_IN_USE, &examined), 1u);
}

// ---- free space --------------------------------------------------------------------------

// Disk 0 carries a volume from 64 KiB on; disk 2 holds container 1 and disk
// 3 container 2, both members of the volume 3; disk 4 carries ten
// partitions; disk 5 is blank.
std::string SpaceConfig() {
  // Volume 3 is built from containers 1 and 2, not from disks.
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
      {{"kind", "volume"}, {"number", 1}, {"disks", {2}}, {"size", "64MiB"}},
      {{"kind", "volume"}, {"number", 2}, {"disks", {3}}, {"size", "64MiB"}},
      {{"kind", "volume"}, {"number", 3}, {"members", {1, 2}}},
  });
  // Ten 1 MiB volumes, numbered 10 to 19, fill disk 4, so one more piece on it is refused with
  // 581.
  for (u32 n = 10; n < 20; ++n) containers.push_back({{"kind", "volume"}, {"number", n}, {"disks", {4}}, {"size", "1MiB"}});
  // The disk at target 5 is not initialised, which makes it the blank disk of the table.
  return OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 5}, {"size", "1GiB"}},
                                                     {{"bus", 0}, {"target", 5}, {"size", "1GiB"}, {"initialised", false}}})},
                              {"containers", containers}});
}

// Builds one piece of free space on bus 0 at the given target, with a byte offset and size. Every
// other field is zero.
FSA_STORAGE_DEVICE_SPACE Space(u8 target, u64 offset, u64 size) {
  FSA_STORAGE_DEVICE_SPACE s{};
  s.device = Device(0, target);
  s.offset = offset;
  s.size = size;
  return s;
}

// skipMinimum is passed on as the check's last argument. With 1, a 64 KiB piece below the smallest
// container size is accepted.
struct SpaceCase {
  const char* name;
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  int skipMinimum;
  FSA_STATUS status;
};
// gtest prints a failing case by its name.
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class FreeSpaceTest : public DeviceTest, public ::testing::WithParamInterface<SpaceCase> {
 protected:
  FreeSpaceTest() : DeviceTest(SpaceConfig()) {}
};

// The check is run only for its effect, and Outcome gives the status it ended with. A case with no
// pieces passes a null data pointer with a count of 0.
TEST_P(FreeSpaceTest, Validates) {
  const SpaceCase& c = GetParam();
  Open();
  EXPECT_EQ(Outcome([&] {
              PCK_ValidateFreeSpace(ctx, c.pieces.data(), static_cast<u32>(c.pieces.size()), c.skipMinimum);
            }),
            c.status);
}

// Eleven 1 MiB pieces on disk 1 start at 1, 3, 5, ... 21 MiB. With a 1 MiB gap between each, none
// overlap, so the only refusal is their count (581).
std::vector<FSA_STORAGE_DEVICE_SPACE> ElevenOnDisk1() {
  std::vector<FSA_STORAGE_DEVICE_SPACE> out;
  for (u32 i = 0; i < 11; ++i) out.push_back(Space(1, kMiB + i * 2 * kMiB, kMiB));
  return out;
}

// The whole free space of a disk runs from 65536 up to 1 GiB. Offsets or sizes that are not
// multiples of 65536 are refused with 147. Beyond the disk: 1020 MiB + 16 MiB = 1036 MiB passes
// the 1 GiB end, and 0xFFFFFFFFFFFF0000 + 0x20000 wraps past 2^64. Both give 149. Side by side:
// the first piece ends at 1 MiB + 16 × 64 KiB = 2 MiB, exactly where the second starts, so they do
// not overlap.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeSpaceTest,
    ::testing::Values(
        SpaceCase{"free", {Space(1, kMiB, 16 * kMiB), Space(0, 128 * kMiB, 16 * kMiB)}, 0, 1},
        SpaceCase{"wholeFreeSpaceOfADisk", {Space(1, 65536, 1024 * kMiB - 65536)}, 0, 1},
        SpaceCase{"offsetOffA64KiBBoundary", {Space(1, 32768, 16 * kMiB)}, 0, 147},
        SpaceCase{"sizeOffA64KiBBoundary", {Space(1, kMiB, 16 * kMiB + 512)}, 0, 147},
        SpaceCase{"anywhereIsNoPlace", {Space(1, ~u64{0}, 16 * kMiB)}, 0, 147},
        SpaceCase{"usedByAContainer", {Space(0, kMiB, 16 * kMiB)}, 0, 148},
        // Disk 1's drive handle is also the number of a member container:
        // the volume's reference to it (from sector 0) lies on no disk.
        SpaceCase{"beforeTheFirstSector", {Space(1, 0, 16 * kMiB)}, 0, 149},
        SpaceCase{"pastTheDisksEnd", {Space(1, 1020 * kMiB, 16 * kMiB)}, 0, 149},
        SpaceCase{"beyondAnyByte", {Space(1, 0xFFFFFFFFFFFF0000ull, 0x20000)}, 0, 149},
        SpaceCase{"blankDisk", {Space(5, kMiB, 16 * kMiB)}, 0, 149},
        SpaceCase{"noSuchDisk", {Space(9, kMiB, 16 * kMiB)}, 0, 149},
        SpaceCase{"overlapping", {Space(1, kMiB, 131072), Space(1, kMiB + 65536, 65536)}, 0, 150},
        SpaceCase{"overlappingTheOtherWay", {Space(1, kMiB + 65536, 65536), Space(1, kMiB, 131072)}, 0, 150},
        SpaceCase{"sideBySide", {Space(1, kMiB, 65536 * 16), Space(1, 2 * kMiB, 16 * kMiB)}, 0, 1},
        SpaceCase{"elevenOnADisk", ElevenOnDisk1(), 0, 581},
        SpaceCase{"oneMoreOnAFullDisk", {Space(4, 512 * kMiB, 16 * kMiB)}, 0, 581},
        SpaceCase{"belowTheSmallestContainer", {Space(1, kMiB, 65536)}, 0, 146},
        SpaceCase{"smallWithoutTheMinimum", {Space(1, kMiB, 65536)}, 1, 1},
        SpaceCase{"nothing", {}, 1, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- chunk sizes, tasks, the containers on a drive, buffers --------------------------------

TEST_F(ConditionTest, ChunkSizes) {
  // Each row gives a chunk size, a container size and the expected status. The refusals are: 4096
  // below the lowest chunk, 1 MiB above the highest, 12288 not a whole step, a size of 100000 that
  // is not a multiple of its chunk, and a chunk of 0.
  struct Row {
    u32 chunk;
    u64 size;
    FSA_STATUS status;
  };
  // The adapter allows 8 KiB to 512 KiB in steps of 8 KiB.
  for (const Row r : {Row{8192, 16384, 1}, Row{65536, 3 * 65536, 1}, Row{524288, 524288, 1}, Row{4096, 8192, 26},
                      Row{1048576, 1048576, 26}, Row{12288, 12288 * 4, 26}, Row{65536, 100000, 26}, Row{0, 0, 26}})
    EXPECT_EQ(Outcome([&] { PCK_ValidateChunkSize(ctx, r.chunk, r.size); }), r.status) << r.chunk << " " << r.size;
  // A controller that reports no chunk step allows no chunk, and nothing
  // divides by it.
  ctx->generalInfo.chunkSizeStep = 0;
  EXPECT_EQ(Outcome([&] { PCK_ValidateChunkSize(ctx, 65536, 65536); }), 26u);
}

TEST_F(ConditionTest, TheTaskListsStatus) {
  // Jobs are running on containers 1 and 2, and still the check returns 1.
  EXPECT_EQ(PCK_ValidateNoFSTaskIsRunning(ctx), 1u) << "running tasks are listed, not judged";
  // A FIB send on adapter 0 is made to fail with EIO, so the task list cannot be read and the
  // check throws 479.
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "700"});
  EXPECT_EQ(Outcome([&] { PCK_ValidateNoFSTaskIsRunning(ctx); }), 479u);
}

TEST_F(ConditionTest, ATaskOnADrive) {
  // Drive 0 has no task before the verify and one after it. The throwing form reports that task as
  // 270.
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, Handle(0, 0), PCK_SCSI_TASK_RUNNING, FSA_RETURN_IT), 0u);
  FSA_STORAGE_DEVICE d = Device(0, 0);
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), 1u);
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, Handle(0, 0), PCK_SCSI_TASK_RUNNING, FSA_RETURN_IT), 1u);
  EXPECT_EQ(PCK_ScsiDeviceIs(ctx, Handle(0, 0), 0, FSA_RETURN_IT), 0u) << "the mask asks nothing";
  EXPECT_EQ(Outcome([&] { PCK_ThrowIfScsiDeviceIs(ctx, Handle(0, 0), PCK_SCSI_TASK_RUNNING); }), 270u);
}

// Disk 0 takes volumes 0 and 4 and the RAID-5 8 (which lost a member
// already) with it: without leave to remove them the drive is refused; with
// it, the locked volume 4 refuses the whole removal before any container goes.
TEST_F(ConditionTest, ContainersOnADrive) {
  // A dump taken before both refusals and compared afterwards shows that neither refused call
  // removed any container.
  const std::string before = emu.Control({"dump", "0"});
  EXPECT_EQ(Outcome([&] { PCK_CheckAndRemoveActiveCtrs(ctx, Handle(0, 0), 0, 0); }), FSA_STS_DEVICE_HAS_CONTAINERS);
  EXPECT_EQ(Outcome([&] { PCK_CheckAndRemoveActiveCtrs(ctx, Handle(0, 0), 1, 1); }), FSA_STS_CONTAINER_LOCKED);
  EXPECT_EQ(emu.Control({"dump", "0"}), before);
}

class EmptyDriveTest : public DeviceTest {
 protected:
  EmptyDriveTest()
      : DeviceTest(OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}}})},
                                        {"containers", json::array({{{"kind", "volume"}, {"disks", {0}}}})}})) {}
};

// Drive 1 holds no container, so the check passes whether or not removal is allowed.
TEST_F(EmptyDriveTest, HasNoContainersToRemove) {
  Open();
  for (int allow : {0, 1}) {
    EXPECT_EQ(PCK_CheckAndRemoveActiveCtrs(ctx, Handle(0, 1), allow, 0), 1u);
  }
}

TEST(Buffers, ABufferThatCannotBeReachedIsRefused) {
  // Readable memory passes, and the zeroing form clears all 8 bytes. A null pointer passes with a
  // length of 0. With a length of 4, the returning form gives 0, and the throwing form throws 139
  // for a read-only buffer and 138 for a zeroed one.
  u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(PCK_ValidateReadonlyBuffer(bytes, sizeof(bytes), FSA_THROW_IT), 1u);
  EXPECT_EQ(PCK_ValidateAndZeroBuffer(bytes, sizeof(bytes), FSA_THROW_IT), 1u);
  EXPECT_EQ(std::vector<u8>(bytes, bytes + 8), std::vector<u8>(8, 0));
  EXPECT_EQ(PCK_ValidateReadonlyBuffer(nullptr, 0, FSA_THROW_IT), 1u) << "nothing to read";
  EXPECT_EQ(PCK_ValidateReadonlyBuffer(nullptr, 4, FSA_RETURN_IT), 0u);
  EXPECT_EQ(PCK_ValidateAndZeroBuffer(nullptr, 4, FSA_RETURN_IT), 0u);
  EXPECT_EQ(Outcome([] { PCK_ValidateReadonlyBuffer(nullptr, 4, FSA_THROW_IT); }), 139u);
  EXPECT_EQ(Outcome([] { PCK_ValidateAndZeroBuffer(nullptr, 4, FSA_THROW_IT); }), 138u);
}

}  // namespace
