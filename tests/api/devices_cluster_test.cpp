// The cluster transport (FIB 550) against the emulator: the length limits,
// the cluster status of every reply mapped to its library status with the
// reply data copied out first, the synchronous path this platform lacks;
// disk-set descriptions and drive disk-set information for drives in shared,
// private and mixed sets and in none; new disk-set numbers and creation times.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/device_emulator.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "port/faux_driver.h"

namespace {

using nlohmann::json;

constexpr u64 kOwnId = 0xFAFAF001ull << 32 | 0x00C0FFEE;  // the emulator's default serial words
// Owner id of another controller. Sets C and E carry it, and a drive in them reports its low word
// as the owning serial.
constexpr u64 kOtherId = 0x1234ull << 32 | 0xBEEF;
// 2096-07-15 13:45:30 laid out as a disk-set number.
constexpr u32 kPacked = 7u | 15u << 4 | 13u << 10 | 45u << 16 | 30u << 22;
// Traced: 0x01 plus 0xF0 at bits 8-15 give low 24 bits 0x00F001, the prefix new numbers are
// expected to carry. 0x60 (96) at bits 24-31 is the year byte, read as 2096. kPacked fills the
// high word with month, day, hour, minute and second.
constexpr u64 kSetA = 0x01ull | 0xF0ull << 8 | 0x60ull << 24 | static_cast<u64>(kPacked) << 32;
// Sets B to E share one high word and differ only in their low words 2 to 5.
constexpr u64 kSetB = 0x01F00000ull << 32 | 2;
constexpr u64 kSetC = 0x01F00000ull << 32 | 3;
constexpr u64 kSetD = 0x01F00000ull << 32 | 4;
constexpr u64 kSetE = 0x01F00000ull << 32 | 5;
// The one creator every set carries, so a lookup by number and creator finds each set.
constexpr u64 kCreator = 0x77;

// Bus 0 is shared with the partner, bus 1 is not. Set A (shared, owned
// here, attached, a spare pool), B (private), C (mixed, owned by another
// controller), D (shared, owned here, not attached), E (shared, owned by
// another); two drives in no set, one on each bus.
std::string ClusterConfig() {
  // Order matters: each set's "slices" are positions in this list. So A holds (0,0) and (0,1), and
  // B holds (1,0). C holds (1,1) and (0,2), across both buses. D holds (0,3) and E holds (0,4),
  // while (1,2) and (0,5) are in no set.
  json disks = json::array({
      {{"bus", 0}, {"target", 0}}, {{"bus", 0}, {"target", 1}}, {{"bus", 1}, {"target", 0}},
      {{"bus", 1}, {"target", 1}}, {{"bus", 0}, {"target", 2}}, {{"bus", 0}, {"target", 3}},
      {{"bus", 0}, {"target", 4}}, {{"bus", 1}, {"target", 2}}, {{"bus", 0}, {"target", 5}},
  });
  json sets = json::array({
      {{"number", kSetA}, {"creator", kCreator}, {"label", "alpha"}, {"owner", kOwnId},
       {"attached", true}, {"spare", true}, {"updateCount", 4}, {"slices", {0, 1}}},
      {{"number", kSetB}, {"creator", kCreator}, {"owner", kOwnId}, {"slices", {2}}},
      {{"number", kSetC}, {"creator", kCreator}, {"owner", kOtherId}, {"slices", {3, 4}}},
      {{"number", kSetD}, {"creator", kCreator}, {"owner", kOwnId}, {"attached", false},
       {"hostManaged", true}, {"slices", {5}}},
      {{"number", kSetE}, {"creator", kCreator}, {"owner", kOtherId}, {"slices", {6}}},
  });
  // Channel 0 is marked shared with partner bus 1; channel 1 is not shared.
  json cluster = {{"channels", json::array({{{"shared", true}, {"partnerBus", 1}}, {{"shared", false}}})}};
  return OneAdapterConfig(0, {{"disks", disks}, {"diskSets", sets}, {"cluster", cluster}});
}

class ClusterTest : public DeviceTest {
 protected:
  ClusterTest() : DeviceTest(ClusterConfig()) {}
};

struct SetCase {
  const char* name;
  u64 number;
  FSA_STATUS status;
  bool described;  // a shared set; the others read as all zero
  u64 owner;
  u32 members, spare, attached, hostManaged;
};

class DiskSetInfoCases : public ClusterTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(DiskSetInfoCases, DescribesSharedSetsOnly) {
  const SetCase& c = GetParam();
  Open();
  FSA_DISK_SET set{c.number, kCreator};
  FSA_DISK_SET_INFO info;
  // Every byte starts as 0xCC, so an all-zero result proves the library cleared the structure
  // rather than leaving it.
  std::memset(&info, 0xCC, sizeof(info));
  ASSERT_EQ(FsaGetDiskSetInfo(handle, &set, &info), c.status);
  if (!c.described) {
    const FSA_DISK_SET_INFO zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
    return;
  }
  EXPECT_EQ(info.diskSetNumber, c.number);
  EXPECT_EQ(info.creatorId, kCreator);
  EXPECT_EQ(info.ownerId, c.owner);
  EXPECT_EQ(info.memberCount, c.members);
  EXPECT_EQ(info.sparePool, c.spare);
  EXPECT_EQ(info.attached, c.attached);
  EXPECT_EQ(info.hostManaged, c.hostManaged);
  EXPECT_EQ(info.sharing, FSA_DS_SHARED);
}

// members counts each set's slices. attached is expected as 2 for set A, configured attached, and
// 1 both for D, configured not attached, and for E, which leaves it unset. The unknown number gets
// status 12 and an all-zero structure.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskSetInfoCases,
    ::testing::Values(SetCase{"sharedAttachedHere", kSetA, 1, true, kOwnId, 2, 1, 2, 0},
                      SetCase{"private", kSetB, 1, false, 0, 0, 0, 0, 0},
                      SetCase{"mixed", kSetC, 1, false, 0, 0, 0, 0, 0},
                      SetCase{"sharedNotAttached", kSetD, 1, true, kOwnId, 1, 0, 1, 1},
                      SetCase{"sharedOwnedElsewhere", kSetE, 1, true, kOtherId, 1, 0, 1, 0},
                      SetCase{"unknown", 0x99, 12, false, 0, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClusterTest, DiskSetInfoCarriesLabelAndCreationTime) {
  Open();
  FSA_DISK_SET set{kSetA, kCreator};
  FSA_DISK_SET_INFO info;
  ASSERT_EQ(FsaGetDiskSetInfo(handle, &set, &info), 1u);
  EXPECT_STREQ(info.label, "alpha");
  // These fields come from kPacked and from kSetA's year byte 0x60.
  EXPECT_EQ(info.creationTime.year, 2096);
  EXPECT_EQ(info.creationTime.month, 7);
  EXPECT_EQ(info.creationTime.day, 15);
  EXPECT_EQ(info.creationTime.hour, 13);
  EXPECT_EQ(info.creationTime.minute, 45);
  EXPECT_EQ(info.creationTime.second, 30);
  // The request names the set in words 0-3 of a 384-byte record.
  ClearLog();
  ASSERT_EQ(FsaGetDiskSetInfo(handle, &set, &info), 1u);
  std::vector<json> fibs = Fibs(550);
  ASSERT_EQ(fibs.size(), 1u);
  // The logged FIB has Size 480. Word 0 carries the sub-command, words 2 and 3 the set number's
  // low then high half, and word 4 the creator.
  EXPECT_EQ(fibs[0]["Size"], 480);
  EXPECT_EQ(Word(fibs[0], 0), CL_GET_DISK_SET);
  EXPECT_EQ(Word(fibs[0], 2), static_cast<u32>(kSetA));
  EXPECT_EQ(Word(fibs[0], 3), static_cast<u32>(kSetA >> 32));
  EXPECT_EQ(Word(fibs[0], 4), kCreator);

  // A null set and an unopened handle number each get their own refusal status, 7 and 9.
  EXPECT_EQ(FsaGetDiskSetInfo(handle, nullptr, &info), 7u);
  EXPECT_EQ(FsaGetDiskSetInfo(FsaHandleFromNumber(77), &set, &info), 9u);
}

struct DriveCase {
  const char* name;
  u8 bus, target;
  FSA_STATUS status;
  u64 number, owner;
  u32 attached, sharing, onShared;
};

class DriveInfoCases : public ClusterTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveInfoCases, ADrivesSetAsTheControllerKeepsIt) {
  const DriveCase& c = GetParam();
  Open();
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0xCC, sizeof(info));  // nothing of it may pass through
  u32 onShared = 0xCC;
  // Handle packs the bus from bit 7 up and the target into the low four bits, so (0,3) becomes 3
  // and (1,1) becomes 129.
  ASSERT_EQ(FsaGetDriveInfo(handle, static_cast<u32>(Handle(c.bus, c.target)), &info, &onShared), c.status);
  EXPECT_EQ(info.diskSetNumber, c.number);
  EXPECT_EQ(info.ownerId, c.owner);
  EXPECT_EQ(info.attached, c.attached);
  EXPECT_EQ(info.sharing, c.sharing);
  // Drive information leaves the creation time zero, even for a drive of set A, whose number
  // carries one.
  EXPECT_EQ(info.creationTime.year, 0);
  // The absent drive's answer is the only one not held to an onShared value.
  if (c.status != 12) {
    EXPECT_EQ(onShared, c.onShared);
  }
  // The serial of a device id names the adapter that owns the drive's set.
  FSA_STORAGE_DEVICE d;
  SCSI_GetStandardID(ctx, &d, Handle(c.bus, c.target));
  // The expected serial is the owner's low word when the drive's set has an owner, and otherwise
  // the emulator's default low word.
  EXPECT_EQ(d.scsi.adapterSerialNumber, c.owner ? static_cast<u32>(c.owner) : 0x00C0FFEEu);
}

// onShared is 1 for every bus-0 drive and 0 for bus 1. sharing is 1 for shared sets, 3 for set C,
// and 0 for a private set or none. Drives of a private set or of no set answer 426 with number 0.
INSTANTIATE_TEST_SUITE_P(
    Table, DriveInfoCases,
    ::testing::Values(DriveCase{"sharedSetHere", 0, 0, 1, kSetA, kOwnId, 2, 1, 1},
                      DriveCase{"sharedSetNotAttached", 0, 3, 1, kSetD, kOwnId, 1, 1, 1},
                      DriveCase{"sharedSetElsewhere", 0, 4, 1, kSetE, kOtherId, 1, 1, 1},
                      DriveCase{"mixedSetSharedBus", 0, 2, 1, kSetC, kOtherId, 1, 3, 1},
                      DriveCase{"mixedSetPlainBus", 1, 1, 1, kSetC, kOtherId, 1, 3, 0},
                      DriveCase{"privateSet", 1, 0, 426, 0, 0, 1, 0, 0},
                      DriveCase{"noSetPlainBus", 1, 2, 426, 0, 0, 1, 0, 0},
                      DriveCase{"noSetSharedBus", 0, 5, 426, 0, 0, 1, 0, 1},
                      DriveCase{"absent", 0, 9, 12, 0, 0, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClusterTest, LengthsBeyondTheFibAreRefusedBeforeSending) {
  Open();
  struct LengthCase {
    u32 in, out;
    FSA_STATUS status;
    size_t sent;
  };
  // 472 bytes is the largest length accepted in either direction. 473 in or out gets 423 with
  // nothing sent, and 384 passes.
  const LengthCase cases[] = {{472, 472, 1, 1}, {473, 0, 423, 0}, {0, 473, 423, 0}, {384, 384, 1, 1}};
  // Both buffers hold 480 bytes, so even the 473-byte case stays inside them.
  std::vector<u8> in(480, 0), out(480, 0);
  // The record names set A, so the accepted lengths get a real answer.
  _DsDiskSetRecord record{};
  record.set = FSA_DISK_SET{kSetA, kCreator};
  std::memcpy(in.data(), &record, sizeof(record));
  for (const LengthCase& c : cases) {
    ClearLog();
    EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_GET_DISK_SET, in.data(), c.in, out.data(), c.out), c.status);
    EXPECT_EQ(Fibs(550).size(), c.sent);
  }
}

struct StatusCase {
  u32 cluster;
  FSA_STATUS status;
};

class ClusterStatusCases : public ClusterTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ClusterStatusCases, MapsToItsStatusWithTheDataCopiedFirst) {
  const StatusCase& c = GetParam();
  Open();
  // The emulator answers the next get-disk-set request with cluster status c.cluster, whatever set
  // it names.
  emu.Control({"force-reply", "0", "cluster", std::to_string(CL_GET_DISK_SET), std::to_string(c.cluster)});
  _DsDiskSetRecord in{};
  in.set = FSA_DISK_SET{0x1111, 0x2222};
  // A marker in the label makes the copied-back record distinguishable from a zeroed one.
  std::memcpy(in.label, "marker", 6);
  _DsDiskSetRecord out{};
  EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_GET_DISK_SET, &in, sizeof(in), &out, sizeof(out)), c.status);
  // The forced reply leaves the request's data in place: out holds it.
  EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
}

// Cluster statuses 0 and 5 both map to 427, the same status an unknown sub-command gets.
INSTANTIATE_TEST_SUITE_P(Table, ClusterStatusCases,
                         ::testing::Values(StatusCase{1, 1}, StatusCase{7, 12}, StatusCase{12, 426},
                                           StatusCase{19, 536}, StatusCase{21, 537}, StatusCase{22, 538},
                                           StatusCase{23, 539}, StatusCase{24, 550}, StatusCase{9, 582},
                                           StatusCase{17, 459}, StatusCase{26, 598}, StatusCase{5, 427},
                                           StatusCase{0, 427}));

TEST_F(ClusterTest, SynchronousPathIsNotOfferedHere) {
  Open();
  ClearLog();
  _ClusterClaim claim{};
  // A valid length gets 66, but a 473-byte input gets 423. So the length check runs before the
  // refusal, and neither call sends a FIB.
  EXPECT_EQ(DS_SendReceiveSynchFIB(ctx, CL_CLAIM, &claim, sizeof(claim), nullptr, 0), 66u);
  EXPECT_EQ(DS_SendReceiveSynchFIB(ctx, CL_CLAIM, &claim, 473, nullptr, 0), 423u);
  EXPECT_EQ(Fibs(550).size(), 0u);
}

TEST_F(ClusterTest, UnknownSubCommandIsAFailedDiskSetOperation) {
  Open();
  u32 flags = 1;
  // Sub-command 7 names nothing the controller does.
  EXPECT_EQ(DS_SendReceiveFIB(ctx, static_cast<_CLCOMMAND_>(7), &flags, sizeof(flags), nullptr, 0), 427u);
}

TEST(DiskSetIdentity, NewNumbersDifferAndCarryThisBuildsPrefix) {
  // Two numbers in a row must differ. Each must keep low 24 bits 0x00F001 and a creation stamp
  // that decodes to a plausible date.
  const u64 first = GenerateDiskSetNumber();
  const u64 second = GenerateDiskSetNumber();
  EXPECT_NE(first, second);
  for (u64 n : {first, second}) {
    EXPECT_EQ(n & 0xFFFFFF, 0x00F001u);
    const FSA_DISK_SET_TIME t = ConvertDiskSetCreationTimeStampToFsaTime(n);
    EXPECT_GE(t.year, 2000);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
  }
}

TEST(DiskSetIdentity, CreationYearByte) {
  struct YearCase {
    u8 byte;
    u16 year;
  };
  // The year is 2000 plus the byte, except 97 to 99, which read as 1997 to 1999. For example, 125
  // gives 2025 and 255 gives 2155.
  const YearCase cases[] = {{96, 2096}, {97, 1997}, {0, 2000}, {99, 1999}, {125, 2025}, {255, 2155}};
  for (const YearCase& c : cases) {
    // As in kSetA, the year byte sits in bits 24-31 and kPacked in the high word. The second is
    // checked too, so the year byte cannot disturb the packed fields.
    const u64 stamp = static_cast<u64>(c.byte) << 24 | static_cast<u64>(kPacked) << 32;
    const FSA_DISK_SET_TIME t = ConvertDiskSetCreationTimeStampToFsaTime(stamp);
    EXPECT_EQ(t.year, c.year) << int{c.byte};
    EXPECT_EQ(t.second, 30);
    EXPECT_EQ(t.zero[0], 0);
  }
}

}  // namespace

namespace {

// The disk-set list request: up to 16 sets in the record; more in the host
// buffer the request names by token, which the driver boundary fills.
std::string ManySetsConfig(u32 sets) {
  json list = json::array();
  // Numbers 0x5000 + i and creators 0x9000 + i let each slot be checked against its index.
  for (u32 i = 0; i < sets; ++i) list.push_back({{"number", 0x5000 + i}, {"creator", 0x9000 + i}});
  return OneAdapterConfig(0, {{"diskSets", list}});
}

class DiskSetListTest : public DeviceTest, public ::testing::WithParamInterface<u32> {
 protected:
  // GetParam is usable in the constructor, so each list length gets its own emulator
  // configuration.
  DiskSetListTest() : DeviceTest(ManySetsConfig(GetParam())) {}
};

TEST_P(DiskSetListTest, LongListsComeThroughTheHostBuffer) {
  const u32 sets = GetParam();
  Open();
  // 4096 / 8 + 16 gives 528 words. The first 512 are the registered 4096 bytes; the last 16 are a
  // guard that must keep the fill pattern.
  std::vector<u64> page(4096 / 8 + 16, 0xABABABABABABABABull);
  // Registered for 4096 bytes: nothing beyond them is written.
  const u32 token = faos_RegisterHostBuffer(page.data(), 4096);
  ASSERT_NE(token, 0u);
  _DsDiskSetList list{};
  list.word67 = list.word68 = 1;
  list.hostBuffer = token;
  list.hostBufferLength = 4096;
  // The same record serves as request and reply, so the count and the in-record lists are read
  // from it after the call.
  ASSERT_EQ(DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list)), 1u);
  faos_ReleaseHostBuffer(token);
  ASSERT_EQ(list.count, sets);
  for (u32 i = 0; i < sets; ++i) {
    // Up to DS_LIST_IN_RECORD sets come back in the record. Beyond that, numbers fill page[0] to
    // page[sets-1] and creators follow from page[sets]; 17 sets, for example, put creators at
    // words 17-33.
    const bool inRecord = sets <= DS_LIST_IN_RECORD;
    EXPECT_EQ(inRecord ? list.numbers[i] : page[i], 0x5000u + i) << i;
    EXPECT_EQ(inRecord ? list.creators[i] : page[sets + i], 0x9000u + i) << i;
  }
  // Every word from 2 * sets on must be untouched. With 32 sets, words 64-527 keep the pattern;
  // with an in-record list, no word is written.
  const size_t written = sets <= DS_LIST_IN_RECORD ? 0 : 2 * sets;
  for (size_t i = written; i < page.size(); ++i) EXPECT_EQ(page[i], 0xABABABABABABABABull) << i;
  // What the emulator held for the host was read and let go.
  EXPECT_EQ(emu.Process().Counter("pendingReplyBytes"), 0);
}

// 16 is the largest count that fits the record, and 17 the smallest that needs the host buffer.
INSTANTIATE_TEST_SUITE_P(Table, DiskSetListTest, ::testing::Values(3u, 16u, 17u, 32u));

TEST(DiskSetList, HostBufferGetsNoMoreThanItsLength) {
  // Built without the fixture, so this test opens read-only and keeps its own handle.
  ApiEmulator emu(ManySetsConfig(20));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &handle), 1u);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  std::vector<u8> page(512, 0xEE);
  // Only 100 bytes are registered while the request claims 4096. Twenty sets need 320 bytes, so
  // the write must stop at the registered length.
  const u32 token = faos_RegisterHostBuffer(page.data(), 100);
  _DsDiskSetList list{};
  list.word67 = list.word68 = 1;
  list.hostBuffer = token;
  list.hostBufferLength = 4096;
  EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list)), 1u);
  u64 first;
  std::memcpy(&first, page.data(), 8);
  // The first number still arrives, which shows the buffer was written up to its limit.
  EXPECT_EQ(first, 0x5000u);
  for (size_t i = 100; i < page.size(); ++i) ASSERT_EQ(page[i], 0xEE) << i;
  faos_ReleaseHostBuffer(token);
  // A token nobody registered: the writes are read and dropped.
  list.hostBuffer = 0x7FFFFFF0;
  EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list)), 1u);
  EXPECT_EQ(emu.Process().Counter("pendingReplyBytes"), 0);
  // No buffer named, or one too small for the list: refused.
  list.hostBuffer = 0;
  EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list)), 427u);
  list.hostBuffer = 5;
  // 16 bytes is far less than the 320 that twenty sets need.
  list.hostBufferLength = 16;
  EXPECT_EQ(DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list)), 427u);
  // Closed by hand, since no fixture TearDown runs for this test.
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  emu.ExpectNothingLeft();
}

}  // namespace
