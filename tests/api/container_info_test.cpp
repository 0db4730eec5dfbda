// Container descriptions against the controller emulator: every kind of
// container a seeded controller holds (and one known only from records on
// its disks), the enumeration, the room a description needs, the entry
// checks, descriptions of states made for the purpose, and one made while
// a configuration event invalidates the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/containers/fa_partition_cache.h"
#include "api/containers/fa_phantom.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

// Tests that container descriptions from FsaGetContainerInfo and the phantom path match a seeded
// controller emulator. Each test builds a Described, which owns the emulator and the adapter
// handle. It calls Open before any Read, and each Read fills one reusable byte buffer that Info
// and Member then view. Parameterized cases check the fixed fields of each container kind. The
// other tests check relations, enumeration order and its upper bound, buffer room, entry errors,
// mirror edge cases, a cache invalidation injected mid-build, and the decoding of the creation
// stamp. kMiB is one mebibyte, the unit the size expectations use.
constexpr u64 kMiB = 1 << 20;
constexpr u32 kSerial = 0x00C0FFEE;
constexpr u32 kNone = FSA_NO_CONTAINER;

// Six 1 GiB disks on bus 0 with a container of every kind: a volume (0), a
// stripe (1), a RAID-5 that lost a member (2), a merging mirror (3), a
// stripe of mirrors (4, over 63 and 62), a reconfiguration (7) from 5 to 6,
// a snapshot (9) of 8 (their data at 61 and 60), and records of a stripe the
// controller forgot (10).
std::string EveryKind() {
  json disks = json::array({{{"bus", 0}, {"count", 6}, {"size", "1GiB"}}});
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}, {"name", "vol"}},
      {{"kind", "stripe"}, {"number", 1}, {"disks", {1, 2}}, {"size", "32MiB"}, {"chunk", "32KiB"}},
      {{"kind", "raid5"}, {"number", 2}, {"disks", {3, 4, 5}}, {"size", "32MiB"}, {"deadMembers", {1}}},
      {{"kind", "mirror"}, {"number", 3}, {"disks", {0, 1}}, {"size", "16MiB"}, {"mirrorState", "merging"}},
      {{"kind", "stripe-of-mirrors"}, {"number", 4}, {"disks", {2, 3, 4, 5}}, {"size", "16MiB"}},
      {{"kind", "volume"}, {"number", 5}, {"disks", {0}}, {"size", "8MiB"}, {"name", "from"}},
      {{"kind", "volume"}, {"number", 6}, {"disks", {1}}, {"size", "8MiB"}},
      {{"kind", "reconfiguring"}, {"number", 7}, {"from", 5}, {"to", 6}},
      {{"kind", "volume"}, {"number", 8}, {"disks", {2}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {3}}, {"size", "8MiB"}},
      {{"kind", "snapshot-pair"}, {"source", 8}, {"backing", 9}},
      {{"kind", "stripe"}, {"number", 10}, {"disks", {4, 5}}, {"size", "4MiB"}, {"phantom", true}},
  });
  // Numbers 60 to 63 are never listed here, yet the enumeration and the kind table expect them.
  // The emulator therefore creates the stripe-of-mirrors halves and the snapshot data containers
  // from this config.
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}});
}

// Fixture used in place of a gtest fixture so that some tests can seed it from a modified state.
// Open must run before Read, Info or Member, because handle and ctx stay null until it succeeds.
class Described {
 public:
  explicit Described(const std::string& config) : emu(config) {}
  // The ASSERTs only return from Open, and a failed open leaves handle null so the destructor
  // skips closing it.
  void Open() {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    ctx = UtilGetContextFromHandle(handle);
  }
  ~Described() {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }
  // Mode 0 describes exactly the named container, with the fixed kSerial as its adapter serial.
  // size is the room offered, so room tests can pass less than the maximum.
  FSA_STATUS Read(u32 number, u32 size = FSA_CONTAINER_INFO_MAX_SIZE) {
    const tag_FSA_CONTAINER id{number, 0, kSerial};
    return FsaGetContainerInfo(handle, 0, &id, Info(), size);
  }
  // A view of the zero-initialised buffer, which every Read overwrites. Pointers taken from it are
  // only valid until the next Read.
  FSA_CONTAINER_INFO* Info() { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  tag_FSA_CONTAINER Member(u32 i) { return FsaMemberContainer(Info(), i); }

  ApiEmulator emu;
  void* handle = nullptr;
  FSAAPI_CONTEXT* ctx = nullptr;
  // The trailing () value-initialises the array to zeros, so fields a description does not write
  // read as zero.
  std::unique_ptr<u8[]> bytes{new u8[FSA_CONTAINER_INFO_MAX_SIZE]()};
};

// One row of the expected fixed fields per container kind. containing and otherHalf are container
// numbers, and kNone means there is none.
struct KindCase {
  const char* name;
  u32 number;
  u32 baseType;
  u32 extendedType;
  u32 memberCount;
  u32 membersAreDevices;
  u64 size;
  u32 chunk;
  u32 mirrorState;
  u32 morphRole;
  u32 containing;
  u32 otherHalf;
};
// Gives gtest the case name when it prints a failing parameter, instead of a byte dump.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class EveryKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryKindTest, Description) {
  const KindCase& c = GetParam();
  Described d(EveryKind());
  d.Open();
  ASSERT_EQ(d.Read(c.number), 1u);
  const FSA_CONTAINER_INFO* info = d.Info();
  EXPECT_EQ(info->container.number, c.number);
  EXPECT_EQ(info->container.adapterSerialNumber, kSerial);
  EXPECT_EQ(info->baseType, c.baseType);
  EXPECT_EQ(info->extendedType, c.extendedType);
  EXPECT_EQ(info->memberCount, c.memberCount);
  EXPECT_EQ(info->membersAreDevices, c.membersAreDevices);
  EXPECT_EQ(u64{info->size}, c.size);
  EXPECT_EQ(info->chunkSize, c.chunk);
  EXPECT_EQ(info->mirrorState, c.mirrorState);
  EXPECT_EQ(info->morphRole, c.morphRole);
  EXPECT_EQ(info->containing.number, c.containing);
  EXPECT_EQ(info->otherHalf.number, c.otherHalf);
  // The host disk number is expected to be the same all-ones value for every kind in this setup.
  EXPECT_EQ(info->hostDiskNumber, 0xFFFFFFFFu);
}

// The config gives sizes per member, so the described size is derived from them. The stripe gives
// 2 × 32 MiB = 64 MiB, the RAID-5 gives (3 − 1) × 32 MiB = 64 MiB, and the stripe of mirrors gives
// 2 × 16 MiB = 32 MiB. Stripes and the RAID-5 with no chunk in the config report 65536. The
// merging mirror names itself as its other half. Members 63 and 61 name their parents 4 and 8 as
// containing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EveryKindTest,
    ::testing::Values(
        //      name                  n   base ext members dev size        chunk    mirror role containing other
        KindCase{"volume", 0, 3, 3, 1, 1, 64 * kMiB, 0, 0, 0, kNone, kNone},
        KindCase{"stripe", 1, 2, 2, 2, 1, 64 * kMiB, 32768, 0, 0, kNone, kNone},
        KindCase{"raid5", 2, 4, 4, 3, 1, 64 * kMiB, 65536, 0, 0, kNone, kNone},
        KindCase{"mergingMirror", 3, 1, 1, 2, 1, 16 * kMiB, 0, FSA_MIRROR_MERGING, 0, kNone, 3},
        KindCase{"stripeOfMirrors", 4, 2, 13, 2, 0, 32 * kMiB, 65536, FSA_MIRROR_NORMAL, 0, kNone, kNone},
        KindCase{"memberMirror", 63, 1, 1, 2, 1, 16 * kMiB, 0, FSA_MIRROR_NORMAL, 0, 4, kNone},
        KindCase{"reconfigurationSource", 5, 3, 3, 1, 1, 8 * kMiB, 0, 0, FSA_MORPH_SOURCE, kNone, kNone},
        KindCase{"reconfigurationDestination", 6, 3, 3, 1, 1, 8 * kMiB, 0, 0, FSA_MORPH_DESTINATION, kNone, kNone},
        KindCase{"reconfiguring", 7, 16, 16, 2, 0, 8 * kMiB, 0, 0, FSA_MORPH_RECONFIGURING, kNone, kNone},
        KindCase{"snapshotted", 8, 5, 3, 1, 0, 8 * kMiB, 65536, 0, 0, kNone, kNone},
        KindCase{"snapshot", 9, 6, 3, 1, 0, 8 * kMiB, 65536, 0, 0, kNone, kNone},
        KindCase{"snapshotData", 61, 3, 3, 1, 1, 8 * kMiB, 0, 0, 0, 8, kNone},
        KindCase{"forgotten", 10, 2, 2, 2, 1, 8 * kMiB, 65536, 0, 0, kNone, kNone}),
    [](const ::testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// Checks the fields that link containers to each other and that the kind table does not cover,
// reading several containers in turn through one buffer.
TEST(ContainerInfo, RelationsOfEachKind) {
  Described d(EveryKind());
  d.Open();
  ASSERT_EQ(d.Read(0), 1u);
  EXPECT_EQ(std::string(d.Info()->name, 3), "vol");
  EXPECT_EQ(d.Info()->usage, FSA_CU_UX_VALID) << "the host's driver found the container when it loaded";
  const FSA_PARTITION& m = *FsaMember(d.Info(), 0);
  EXPECT_EQ(m.device.kind, 0u);
  EXPECT_EQ(m.device.scsi.target, 0u);
  // The volume's single partition starts 64 KiB into disk target 0 and spans the full 64 MiB.
  EXPECT_EQ(u64{m.offset}, 65536u);
  EXPECT_EQ(u64{m.size}, 64 * kMiB);
  EXPECT_EQ(u32{d.Info()->creationYear}, 2004u);

  ASSERT_EQ(d.Read(2), 1u);
  EXPECT_EQ(d.Info()->memberMissing, 1u);
  EXPECT_EQ(d.Info()->raid5, 0u) << "the RAID-5 lost a member";

  ASSERT_EQ(d.Read(4), 1u);
  EXPECT_EQ(d.Member(0).number, 63u);
  EXPECT_EQ(d.Member(1).number, 62u);
  EXPECT_EQ(d.Member(0).adapterSerialNumber, kSerial);
  EXPECT_EQ(d.Info()->memberMissing, 0u);

  ASSERT_EQ(d.Read(63), 1u);
  EXPECT_EQ(d.Info()->usage, FSA_CU_NONE) << "a member of a multilevel container has no use of its own";

  // The reconfiguring container lists destination 6 before source 5, and it fills every morph role
  // slot of related. The source 5 in turn points back at 7 and reports the running task.
  ASSERT_EQ(d.Read(7), 1u);
  EXPECT_EQ(d.Member(0).number, 6u) << "the destination comes first, from word 136";
  EXPECT_EQ(d.Member(1).number, 5u);
  EXPECT_EQ(d.Info()->related[FsaRelatedSlot(FSA_MORPH_RECONFIGURING)].number, 7u);
  EXPECT_EQ(d.Info()->related[FsaRelatedSlot(FSA_MORPH_SOURCE)].number, 5u);
  EXPECT_EQ(d.Info()->related[FsaRelatedSlot(FSA_MORPH_DESTINATION)].number, 6u);
  EXPECT_EQ(d.Info()->taskRunning, 1u);
  EXPECT_EQ(std::string(d.Info()->name, 4), "from") << "the name of the source";

  ASSERT_EQ(d.Read(5), 1u);
  EXPECT_EQ(d.Info()->taskRunning, 1u);
  EXPECT_EQ(d.Info()->related[FsaRelatedSlot(FSA_MORPH_RECONFIGURING)].number, 7u);

  // Both halves of the snapshot pair report 9 as their partner. Each one's member is a hidden data
  // container, 61 or 60.
  ASSERT_EQ(d.Read(8), 1u);
  EXPECT_EQ(d.Member(0).number, 61u) << "the snapshotted container's data";
  EXPECT_EQ(d.Info()->snapshotPartner.number, 9u);
  ASSERT_EQ(d.Read(9), 1u);
  EXPECT_EQ(d.Member(0).number, 60u) << "the snapshot's store";
  EXPECT_EQ(d.Info()->snapshotPartner.number, 9u);

  // 11 lies between used numbers and 64 lies past the highest, and neither exists.
  EXPECT_EQ(d.Read(11), FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(d.Read(64), FSA_STS_NO_SUCH_CONTAINER);
}

// Mode 1 returns the container after the given one, or the first when from is null. The loop walks
// until the end status, and the size bound stops a walk that never ends.
TEST(ContainerInfo, EnumerationInNumberOrderEndsWith17) {
  Described d(EveryKind());
  d.Open();
  std::vector<u32> numbers;
  const tag_FSA_CONTAINER* from = nullptr;
  tag_FSA_CONTAINER previous{};
  FSA_STATUS status;
  while ((status = FsaGetContainerInfo(d.handle, 1, from, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE)) == 1) {
    numbers.push_back(d.Info()->container.number);
    previous = d.Info()->container;
    from = &previous;
    ASSERT_LT(numbers.size(), 64u);
  }
  EXPECT_EQ(status, FSA_STS_NO_MORE_CONTAINERS);
  EXPECT_EQ(numbers, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 60, 61, 62, 63}));
  // From a given container: the one after it.
  const tag_FSA_CONTAINER four{4, 0, kSerial};
  ASSERT_EQ(FsaGetContainerInfo(d.handle, 1, &four, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE), 1u);
  EXPECT_EQ(d.Info()->container.number, 5u);
  const tag_FSA_CONTAINER last{63, 0, kSerial};
  EXPECT_EQ(FsaGetContainerInfo(d.handle, 1, &last, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE),
            FSA_STS_NO_MORE_CONTAINERS);
}

// A controller that answers a container count beyond the numbers any
// controller has: the enumeration asks no number past 95 and ends as a
// walk to the last number does.
TEST(ContainerInfo, EnumerationGoesNoFurtherThanTheContainerNumbers) {
  // A single plain volume, so the only container known is number 0.
  Described d(OneAdapterConfig(0, {{"disks", json::array({{{"bus", 0}, {"count", 1}, {"size", "1GiB"}}})},
                                   {"containers", json::array({{{"kind", "volume"},
                                                                {"number", 0},
                                                                {"disks", {0}},
                                                                {"size", "64MiB"}}})}}));
  d.Open();
  d.emu.Control({"request-log", "clear"});
  // The container count reply is forced to 200, well above any real number, so only the
  // enumeration's own limit can stop it.
  d.emu.Control({"force-reply", "0", "ct", std::to_string(CT_GET_CONTAINER_COUNT), "200", "1"});
  const tag_FSA_CONTAINER first{0, 0, kSerial};
  EXPECT_EQ(FsaGetContainerInfo(d.handle, 1, &first, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE),
            FSA_STS_NO_MORE_CONTAINERS);
  d.emu.Control({"clear-injections"});
  u32 asked = 0;
  u32 highest = 0;
  for (const json& e : d.emu.RequestLog()) {
    if (!e.contains("fib")) continue;
    const json& f = e["fib"];
    // Only info requests count, and word 2 carries the number asked. Starting after 0, asking 1
    // through 95 gives 95 requests with 95 the highest.
    if (f["words"].size() < 3 || f["words"][1] != CT_GET_CONTAINER_INFO) continue;
    ++asked;
    highest = std::max(highest, f["words"][2].get<u32>());
  }
  EXPECT_EQ(highest, 95u) << "numbers asked past the last a controller has";
  EXPECT_EQ(asked, 95u);
}

// Each row pairs a container with a room just too small and one that fits. One member fits in 500
// bytes, and a second member, a second related container, or a second phantom partition lifts the
// need above 500, which 528 holds.
TEST(ContainerInfo, RoomOfTheDescription) {
  Described d(EveryKind());
  d.Open();
  struct Case {
    u32 number;
    u32 size;
    FSA_STATUS status;
  } cases[] = {
      {0, 499, FSA_STS_BUFFER_TOO_SMALL},  {0, 500, 1},   // one member
      {1, 500, FSA_STS_BUFFER_TOO_SMALL},  {1, 528, 1},   // two members
      {7, 500, FSA_STS_BUFFER_TOO_SMALL},  {7, 528, 1},   // a reconfiguration's two related containers
      {10, 500, FSA_STS_BUFFER_TOO_SMALL}, {10, 528, 1},  // known from its two partitions
  };
  for (const Case& c : cases) {
    // Filling with 0xA5 first shows any write past size, whether the call succeeds or reports too
    // small.
    std::memset(d.Info(), 0xA5, FSA_CONTAINER_INFO_MAX_SIZE);
    EXPECT_EQ(d.Read(c.number, c.size), c.status) << c.number << " in " << c.size;
    // Nothing past the room is written.
    for (u32 i = c.size; i < FSA_CONTAINER_INFO_MAX_SIZE; ++i)
      if (d.bytes[i] != 0xA5) {
        ADD_FAILURE() << c.number << " in " << c.size << ": byte " << i << " written";
        break;
      }
  }
}

// Errors that the call reports before or instead of a description.
TEST(ContainerInfo, EntryChecks) {
  Described d(EveryKind());
  d.Open();
  // Mode 0 needs a container id, so null is rejected.
  EXPECT_EQ(FsaGetContainerInfo(d.handle, 0, nullptr, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaGetContainerInfo(reinterpret_cast<void*>(77), 1, nullptr, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE),
            FSA_STS_INVALID_HANDLE);
  // Setting the context flag directly gives the paused state without sending an event. It is
  // cleared again so the next check reaches the transport.
  d.ctx->paused = 1;  // as the controller's pause event leaves it
  EXPECT_EQ(FsaGetContainerInfo(d.handle, 1, nullptr, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE),
            FSA_STS_ADAPTER_PAUSED);
  d.ctx->paused = 0;
  // A transport failure reaches the caller.
  d.emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", "500"});
  // Only that the failure is not hidden as success or as the normal end of enumeration is checked.
  // The exact status is left open.
  const FSA_STATUS failed = FsaGetContainerInfo(d.handle, 1, nullptr, d.Info(), FSA_CONTAINER_INFO_MAX_SIZE);
  EXPECT_NE(failed, FSA_STS_SUCCESS);
  EXPECT_NE(failed, FSA_STS_NO_MORE_CONTAINERS);
}

// A stripe of mirrors lacks a member when one of its mirrors does.
TEST(ContainerInfo, StripeOfMirrorsWithAFailedDisk) {
  Described d(EveryKind());
  d.Open();
  // Disk 5 backs one of the mirrors under container 4, so losing it leaves the stripe of mirrors
  // short a member.
  d.emu.Control({"disk", "0", "5", "fail"});
  ASSERT_EQ(d.Read(4), 1u);
  EXPECT_EQ(d.Info()->memberMissing, 1u);
}

// A volume of one member whose partition is flagged as one half of a mirror
// is described as that mirror, with its missing half.
TEST(ContainerInfo, OneMemberMirror) {
  // The seed emulator lives only inside the block. Its exported state is edited and then used to
  // start the real one.
  std::string state;
  {
    ApiEmulator seed(OneAdapterConfig(
        0, {{"disks", json::array({{{"bus", 0}, {"count", 1}, {"size", "1GiB"}}})},
            {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}}})}}));
    ASSERT_TRUE(seed.Ready()) << seed.StartLog();
    state = seed.Control({"state"});
  }
  json model = json::parse(state);
  json& adapter = model["adapters"][0];
  // The flag is set both in the controller's partition table and in the disk's record, so both
  // sources of the description agree.
  for (json* record : {&adapter["partitionTable"][0], &adapter["disks"][0]["records"][0]})
    (*record)["flags"] = record->value("flags", 0u) | CT_PART_ONE_MEMBER_MIRROR;
  Described d(model.dump());
  d.Open();
  ASSERT_EQ(d.Read(0), 1u);
  EXPECT_EQ(d.Info()->baseType, FSA_CT_MIRROR);
  EXPECT_EQ(d.Info()->mirrorState, FSA_MIRROR_ONE_MEMBER);
  ASSERT_EQ(d.Info()->memberCount, 2u);
  // The absent half is reported at offset 0 with the present half's size. It takes the same room
  // as a real member, so 500 bytes is no longer enough.
  EXPECT_EQ(FsaMember(d.Info(), 1)->device.kind, FSA_MEMBER_ABSENT);
  EXPECT_EQ(u64{FsaMember(d.Info(), 1)->offset}, 0u);
  EXPECT_EQ(u64{FsaMember(d.Info(), 1)->size}, 64 * kMiB);
  EXPECT_EQ(d.Read(0, 500), FSA_STS_BUFFER_TOO_SMALL) << "the missing half needs room too";
}

// Holds the context whose next partition-list build should be invalidated. It is cleared on first
// use, so the invalidation happens exactly once.
FSAAPI_CONTEXT* g_invalidateOnce = nullptr;
// Installed as g_partitionListBuildHook, it runs during a build and ignores builds for any other
// context.
void InvalidateOnceDuringBuild(FSAAPI_CONTEXT* ctx) {
  if (ctx != g_invalidateOnce) return;
  g_invalidateOnce = nullptr;
  CT_InvalidateCache(ctx);
}

// A configuration event while the cache is rebuilt for a description from
// the partitions: the lookups made while the description walks the cache
// (UIDs of members of a stripe of mirrors, of a snapshot's partner) use it
// as it is, and the description is the one made without the event.
TEST(ContainerInfo, PartitionDescriptionWhileTheCacheIsInvalidated) {
  Described d(EveryKind());
  d.Open();
  for (u32 number : {4u, 8u, 9u}) {
    SCOPED_TRACE(number);
    // expected is made without interference and serves as the reference. got is made while the
    // hook invalidates the cache mid-build.
    std::vector<u8> expected(FSA_CONTAINER_INFO_MAX_SIZE), got(FSA_CONTAINER_INFO_MAX_SIZE);
    ASSERT_EQ(CT_GetPhantomContainer(d.ctx, number, reinterpret_cast<FSA_CONTAINER_INFO*>(expected.data()),
                                     FSA_CONTAINER_INFO_MAX_SIZE),
              1);
    // Invalidating first forces the next description to rebuild the cache, which gives the hook a
    // build to run in.
    CT_InvalidateCache(d.ctx);
    g_invalidateOnce = d.ctx;
    g_partitionListBuildHook = InvalidateOnceDuringBuild;
    d.emu.Control({"request-log", "clear"});
    int described = 0;
    const FSA_STATUS status = Outcome([&] {
      described = CT_GetPhantomContainer(d.ctx, number, reinterpret_cast<FSA_CONTAINER_INFO*>(got.data()),
                                         FSA_CONTAINER_INFO_MAX_SIZE);
    });
    // Removing the hook before any ASSERT means a failed assertion cannot leave it installed for
    // later tests.
    g_partitionListBuildHook = nullptr;
    EXPECT_EQ(g_invalidateOnce, nullptr) << "the event came during the build";
    size_t builds = 0;
    for (const json& e : d.emu.RequestLog()) {
      if (!e.contains("fib") || e["fib"]["Command"] != ContainerCommand) continue;
      const json& w = e["fib"]["words"];
      // Each partition-table request marks one cache build. Exactly one shows that the lookups for
      // member and partner UIDs reused the cache being walked rather than rebuilding it.
      builds += w.size() >= 2 && w[0] == VM_ContainerConfig && w[1] == CT_GET_PARTITION_TABLE;
    }
    EXPECT_EQ(builds, 1u) << "no lookup rebuilt the cache the description was walking";
    ASSERT_EQ(status, 1u);
    EXPECT_EQ(described, 1);
    EXPECT_EQ(got, expected);
  }
}

// The stamp fields are set by hand and then read back through the description fields.
TEST(ContainerInfo, CreationStampDecoded) {
  Partition p;
  std::memset(&p, 0, sizeof(p));
  p.creation.one = 7;
  p.creation.two = 9;
  // The year is stored as an offset from 1900, so 101 becomes 2001.
  p.creation.year = 101;
  // Month takes the low 4 bits, day starts at bit 4, hour at bit 10, minute at bit 16 and second
  // at bit 22. Here 0xC gives 12, and the shifted values give day 31, 23:59:58.
  p.creation.packedTime = 0xC | 31u << 4 | 23u << 10 | 59u << 16 | 58u << 22;
  p.creation.serial[0] = 0x1111;
  p.creation.serial[1] = 0x2222;
  FSA_CONTAINER_INFO info{};
  CT_MoveCreationInfo(&p, &info);
  EXPECT_EQ(info.creationMonth, 12u);
  EXPECT_EQ(info.creationDay, 31u);
  EXPECT_EQ(u32{info.creationYear}, 2001u);
  EXPECT_EQ(info.creationHour, 23u);
  EXPECT_EQ(info.creationMinute, 59u);
  EXPECT_EQ(info.creationSecond, 58u);
  // The two raw bytes come out swapped: two goes to creationByte and one goes to creationByte2.
  EXPECT_EQ(info.creationByte, 9u);
  EXPECT_EQ(info.creationByte2, 7u);
  EXPECT_EQ(info.creationWord1, 0x1111u);
  EXPECT_EQ(info.creationWord2, 0x2222u);
}

}  // namespace
