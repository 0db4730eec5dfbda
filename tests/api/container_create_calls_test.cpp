// The public creation calls against the controller emulator: each kind made
// on free space with its space, members, chunk, name, cache settings, host
// disk and first task read back from the model; the refusals, which leave
// the controller as it was; containers of containers, refused before any
// member moves or with the moved members given back; volumes grown by a
// piece and by a container; mirrors made from a container and stepped to
// their end on the emulator's clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/async_support.h"
#include "api/containers/fa_ct_primary.h"
#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_partition_cache.h"
#include "api/device_emulator.h"
#include "api/devices/fa_cache.h"
#include "port/faux_status.h"
#include "port/fsa_ct.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

// Sizes and offsets are in bytes: 64 * kMiB is 67108864 bytes, which is 131072 sectors of 512
// bytes, written elsewhere as 64 * 2048.
constexpr u64 kMiB = 1ull << 20;
// Piece starts here by default, so two default pieces on the same disk overlap. The placement test
// expects (65536 + 128 MiB) / 512 = 128 + 262144 = 262272 as the start sector.
constexpr u64 kFirstFree = 65536;  // where an initialised disk's space begins
// Job types of the first tasks.
constexpr u32 kClearJob = 101;
// Created by making a mirror from a volume, and gone once the emulator's clock has run it to its
// end.
constexpr u32 kMirrorCreateJob = 103;
// The first task of a mirror made on free space; kMirrorCreateJob is the one for a mirror made
// from a volume.
constexpr u32 kMirrorScrubJob = 105;
constexpr u32 kRaid5ScrubJob = 107;

// Six 1 GiB disks: four on bus 0, two on bus 1; no container.
std::string Config() {
  // UnseenMembersConfig parses this text and reads ["adapters"][0], so the result must keep that
  // shape.
  return OneAdapterConfig(
      0, json{{"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}},
                                     {{"bus", 1}, {"count", 2}, {"size", "1GiB"}}})}});
}

// Builds {device, offset, size} with size and offset in bytes. Bus and target pick the disk:
// Config has targets 0 to 3 on bus 0 and 0 to 1 on bus 1.
FSA_STORAGE_DEVICE_SPACE Piece(u8 bus, u8 target, u64 size, u64 offset = kFirstFree) {
  return FSA_STORAGE_DEVICE_SPACE{Device(bus, target), offset, size};
}

// Each test starts on its own emulator, either from Config or from a given configuration, with a
// handle that SetUp opens. Tests that need a read-only handle call Close and then
// Open(FSA_ACC_READ_ONLY).
class CreateCalls : public DeviceTest {
 protected:
  CreateCalls() : DeviceTest(Config()) {}
  explicit CreateCalls(const std::string& config) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  // Searches the container records for this number and returns a null json when none has it. Tests
  // use that null to check that a number is free.
  json Record(u32 number) {
    const json records = Model("containerRecords");
    for (const json& c : records["list"])
      if (c["number"] == number) return c;
    return json();
  }
  // Returns a null json when the host has no disk entry for the container, which tells "never
  // shown" apart from an entry marked deleted.
  json HostDisk(u32 container) {
    const json host = Model("hostDisks");
    for (const json& d : host["disks"])
      if (d["container"] == container) return d;
    return json();
  }
  // Returns the job types in the model's order; the list is empty when no task is running.
  std::vector<u32> JobTypes() {
    std::vector<u32> types;
    const json jobs = Model("jobs");
    for (const json& j : jobs["jobs"]) types.push_back(j["type"].get<u32>());
    return types;
  }
  // Joins the dumps of records, partitions, disk records, the job list and host disks into one
  // string. Refusal tests compare this string before and after a call, so a change to any of these
  // parts fails them.
  std::string Configuration() {
    return Model("containerRecords").dump() + Model("partitionTable").dump() + Model("disks").dump() +
           Model("jobs")["jobs"].dump() + Model("hostDisks").dump();
  }
  // Wraps FsaCreatePrimaryContainer, passing the piece count and data from the vector. With no
  // out, the created id goes to a local and is dropped. The defaults are chunk 0, no name and no
  // cache settings.
  FSA_STATUS Primary(FSA_CONTAINER_TYPE type, const std::vector<FSA_STORAGE_DEVICE_SPACE>& pieces, u32 chunk = 0,
                     const char* name = nullptr, const tag_FSA_CONTAINER_PARAMS* cache = nullptr,
                     tag_FSA_CONTAINER* out = nullptr) {
    tag_FSA_CONTAINER created{};
    const FSA_STATUS status = FsaCreatePrimaryContainer(handle, out ? out : &created, type, name,
                                                        static_cast<u32>(pieces.size()), pieces.data(), chunk, cache);
    return status;
  }
};

// ---- containers on free space -------------------------------------------------------

struct KindCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  u32 pieces;
  u32 chunkBytes;
  u32 kind;          // the controller's kind of the record
  u64 sectors;       // the container's size
  u32 chunkSectors;  // as the record keeps it
  int job;           // the first task's job type, or -1
};

// Every piece is 64 MiB (131072 sectors). A volume or stripe adds up all its pieces: 2 and 3 times
// 131072. A mirror of two keeps one copy's size, 131072. The RAID5 rows expect two pieces' worth
// out of three. Chunks of 32768 and 65536 bytes are kept as 64 and 128 sectors.
const KindCase kKinds[] = {
    {"volume", 3, 2, 0, 1, 2 * 64 * 2048, 0, -1},
    {"stripe", 2, 3, 32768, 3, 3 * 64 * 2048, 64, -1},
    {"mirror", 1, 2, 0, 2, 64 * 2048, 0, kMirrorScrubJob},
    {"raid5Scrubbed", 4, 3, 65536, 4, 2 * 64 * 2048, 128, kRaid5ScrubJob},
    {"raid5Untouched", 7, 3, 65536, 4, 2 * 64 * 2048, 128, -1},
    {"raid5Zeroed", 8, 3, 65536, 4, 2 * 64 * 2048, 128, kClearJob},
};

class PrimaryKinds : public CreateCalls, public ::testing::WithParamInterface<KindCase> {};

// Puts piece i on bus 0, target i, at kFirstFree. On an empty adapter the new container takes
// number 0, and each disk used gets exactly one record.
TEST_P(PrimaryKinds, TakesItsSpaceAndStartsItsTask) {
  const KindCase& k = GetParam();
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  for (u32 i = 0; i < k.pieces; ++i) pieces.push_back(Piece(0, static_cast<u8>(i), 64 * kMiB));
  tag_FSA_CONTAINER created{};
  ASSERT_EQ(Primary(k.type, pieces, k.chunkBytes, "made", nullptr, &created), 1u);
  EXPECT_EQ(created.number, 0u);
  EXPECT_NE(created.uid, 0u);
  const json r = Record(0);
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["kind"], k.kind);
  EXPECT_EQ(r["sectors"], k.sectors);
  EXPECT_EQ(r["chunk"], k.chunkSectors);
  EXPECT_EQ(r["members"].size(), k.pieces);
  EXPECT_EQ(r["name"], "made");
  EXPECT_EQ(r["uid"], created.uid);
  EXPECT_EQ(HostDisk(0)["valid"], true) << "the host sees the new container";
  // Model("disks")[i] is taken to be bus 0 target i, because Config lists the four bus 0 disks
  // first.
  for (u32 i = 0; i < k.pieces; ++i) EXPECT_EQ(Model("disks")[i]["records"].size(), 1u) << "disk " << i;
  // A job value of -1 means the kind starts no task; otherwise exactly that one job must be
  // listed.
  if (k.job < 0)
    EXPECT_TRUE(JobTypes().empty());
  else
    EXPECT_EQ(JobTypes(), std::vector<u32>{static_cast<u32>(k.job)});
}

// Each case is named after its name field, which gtest needs to be a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, PrimaryKinds, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& i) { return i.param.name; });

// Type 3 makes a volume. The 20-character name is kept as its first 16 characters. Only bit 0 of
// each cache setting is checked, since the controller may keep other bits differently.
TEST_F(CreateCalls, NameIsCutAt16AndCacheSettingsAreSet) {
  const tag_FSA_CONTAINER_PARAMS cache{3, 1};
  tag_FSA_CONTAINER created{};
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}, 0, "abcdefghijklmnopqrst", &cache, &created), 1u);
  EXPECT_EQ(Record(0)["name"], "abcdefghijklmnop");
  tag_FSA_CONTAINER_PARAMS read{};
  ASSERT_EQ(FsaContainerGetCacheParams(handle, &created, &read), 1u);
  EXPECT_EQ(read.readCache & 1u, 1u);
  EXPECT_EQ(read.writeCache & 1u, 1u);

  // Without settings the controller's defaults stay: reads cached, writes not.
  ASSERT_EQ(Primary(3, {Piece(0, 1, 64 * kMiB)}, 0, nullptr, nullptr, &created), 1u);
  ASSERT_EQ(FsaContainerGetCacheParams(handle, &created, &read), 1u);
  EXPECT_EQ(read.writeCache & 1u, 0u);
}

// The second volume goes on the same disk, 128 MiB past the first, so the pieces do not overlap.
// It takes the next free number, 1, and its disk record sits at sector 262272.
TEST_F(CreateCalls, NumbersAreTakenUpwardAndPiecesPlacedWhereAsked) {
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB, kFirstFree + 128 * kMiB)}), 1u);
  EXPECT_FALSE(Record(1).is_null());
  const json records = Model("disks")[0]["records"];
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["startSector"], (kFirstFree + 128 * kMiB) / 512);
}

// ---- refusals -----------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  u32 chunkBytes;
  FSA_STATUS status;
};

// Spreads count pieces of 1 MiB over four disks. i=0 gives (0,2), i=1 gives (1,0), i=2 gives
// (0,3), i=3 gives (1,1). The offset moves on 1 MiB after every four pieces, so none overlap;
// piece 32 lands at (0,2), kFirstFree + 8 MiB.
std::vector<FSA_STORAGE_DEVICE_SPACE> ManySmallPieces(u32 count) {
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  for (u32 i = 0; i < count; ++i)
    pieces.push_back(Piece(i % 2, static_cast<u8>(i % 4 / 2 + (i % 2 ? 0 : 2)), kMiB, kFirstFree + (i / 4) * kMiB));
  return pieces;
}

// The rows use these sizes: 2048 MiB asked of a 1 GiB disk; a second piece starting 32 MiB into
// the first; 33 pieces; a 3072-byte chunk; target 9 on a bus with targets 0 to 3; and a piece of
// 512 KiB. Type 5 is none of the types kKinds makes.
const RefusalCase kRefusals[] = {
    {"notEnoughFreeSpace", 3, {Piece(0, 0, 2048 * kMiB)}, 0, FSA_STS_SPACE_NOT_FOUND},
    {"overlappingPieces", 3, {Piece(0, 0, 64 * kMiB), Piece(0, 0, 64 * kMiB, kFirstFree + 32 * kMiB)}, 0,
     FSA_STS_SPACES_OVERLAP},
    {"sameDiskPieceTwice", 2, {Piece(0, 1, 64 * kMiB), Piece(0, 1, 64 * kMiB)}, 65536, FSA_STS_SPACES_OVERLAP},
    {"tooManyMembers", 3, ManySmallPieces(33), 0, FSA_STS_TOO_MANY_ELEMENTS},
    {"raid5OfTwo", 4, {Piece(0, 0, 64 * kMiB), Piece(0, 1, 64 * kMiB)}, 65536, FSA_STS_RAID5_NEEDS_THREE},
    {"mirrorOfThree", 1, {Piece(0, 0, 64 * kMiB), Piece(0, 1, 64 * kMiB), Piece(0, 2, 64 * kMiB)}, 0,
     FSA_STS_MIRROR_NEEDS_TWO},
    {"typeNotMade", 5, {Piece(0, 0, 64 * kMiB)}, 0, FSA_STS_BAD_CONTAINER_TYPE},
    {"badChunk", 2, {Piece(0, 0, 64 * kMiB), Piece(0, 1, 64 * kMiB)}, 3072, FSA_STS_CANNOT_CREATE_CONTAINER},
    {"noSuchDisk", 3, {Piece(0, 9, 64 * kMiB)}, 0, FSA_STS_SPACE_NOT_FOUND},
    {"belowSmallestContainer", 3, {Piece(0, 0, 512 * 1024)}, 0, FSA_STS_SPACE_TOO_SMALL},
};

class PrimaryRefusals : public CreateCalls, public ::testing::WithParamInterface<RefusalCase> {};

// Compares the whole Configuration snapshot taken before the refused call with the one after it.
TEST_P(PrimaryRefusals, ChangeNothing) {
  const RefusalCase& r = GetParam();
  const std::string before = Configuration();
  EXPECT_EQ(Primary(r.type, r.pieces, r.chunkBytes), r.status);
  EXPECT_EQ(Configuration(), before);
}

INSTANTIATE_TEST_SUITE_P(Table, PrimaryRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) { return i.param.name; });

// Member {0, 0, 0} names no container on this empty adapter. Every call still expects
// FSA_STS_NEEDS_READ_WRITE, so the access check must come before any lookup.
TEST_F(CreateCalls, ReadOnlyOpenIsRefusedEveryCreation) {
  Close();
  Open(FSA_ACC_READ_ONLY);
  const std::string before = Configuration();
  const FSA_STORAGE_DEVICE_SPACE piece = Piece(0, 0, 64 * kMiB);
  tag_FSA_CONTAINER created{}, member{0, 0, 0};
  const FSA_STORAGE_DEVICE disk = Device(0, 1);
  EXPECT_EQ(FsaCreatePrimaryContainer(handle, &created, 3, nullptr, 1, &piece, 0, nullptr),
            FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 3, nullptr, 1, &member, 0), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaGrowPrimaryVolumeSet(handle, &member, &piece, 0), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaGrowSecondaryVolumeSet(handle, &member, &member, 0), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaCreateMirrorFromVolume(handle, &member, 1, &disk), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Configuration(), before);
}

// ---- containers of containers ---------------------------------------------------------

TEST_F(CreateCalls, VolumeOfContainersMovesItsMembersToHiddenNumbers) {
  // Joins volumes 0 and 1 under a new volume. The members move to hidden numbers counting down
  // from 63 (63, then 62). The new container takes 0, and its size is 2 * 131072 sectors.
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 1, 64 * kMiB)}), 1u);
  const tag_FSA_CONTAINER members[] = {Id(0), Id(1)};
  tag_FSA_CONTAINER created{};
  ASSERT_EQ(FsaCreateSecondaryContainer(handle, &created, 3, "mv", 2, members, 0), 1u);
  EXPECT_EQ(created.number, 0u) << "the lowest member's number, freed by its move";
  EXPECT_FALSE(Record(63).is_null());
  EXPECT_FALSE(Record(62).is_null());
  EXPECT_TRUE(Record(1).is_null());
  const json top = Record(0);
  EXPECT_EQ(top["name"], "mv");
  EXPECT_EQ(top["sectors"], 2 * 64 * 2048);
  EXPECT_EQ(HostDisk(0)["valid"], true);
  EXPECT_EQ(HostDisk(1)["deleted"], true) << "the host no longer sees the moved member";
}

// A stripe of 64 MiB and 128 MiB members is refused, and so is type 1 (mirror) of containers;
// neither changes anything. A volume then accepts the same members of different sizes.
TEST_F(CreateCalls, StripeOfContainersOfDifferentSizesIsRefused) {
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 1, 128 * kMiB)}), 1u);
  const tag_FSA_CONTAINER members[] = {Id(0), Id(1)};
  const std::string before = Configuration();
  tag_FSA_CONTAINER created{};
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 2, nullptr, 2, members, 65536),
            FSA_STS_MEMBER_SIZES_DIFFER);
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 1, nullptr, 2, members, 0), FSA_STS_BAD_CONTAINER_TYPE);
  EXPECT_EQ(Configuration(), before);
  // A volume takes them.
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 3, nullptr, 2, members, 0), 1u);
}

// What can be checked is checked before any member leaves the host: each
// refusal leaves the controller and the host as they were (volumes 0 and 1,
// 64 MiB each).
struct SecondaryRefusalCase {
  const char* name;
  FSA_CONTAINER_TYPE type;
  std::vector<u32> members;
  u32 chunkBytes;
  FSA_STATUS status;
};

// The setup makes volumes 0 and 1. Each row names members by number, and a repeated number is a
// member given twice.
const SecondaryRefusalCase kSecondaryRefusals[] = {
    {"stripeOfOne", 2, {1}, 65536, FSA_STS_MORPH_TOO_FEW_ELEMENTS},
    {"volumeMemberTwice", 3, {1, 1}, 0, FSA_STS_BAD_PARAMETER},
    {"stripeMemberTwice", 2, {0, 1, 0}, 65536, FSA_STS_BAD_PARAMETER},
    {"chunkTheControllerRefuses", 2, {0, 1}, 3072, FSA_STS_BAD_CHUNK_SIZE},
    {"raid5OfContainers", 4, {0, 1}, 65536, FSA_STS_CANNOT_CREATE_MULTILEVEL},
};

class SecondaryRefusals : public CreateCalls, public ::testing::WithParamInterface<SecondaryRefusalCase> {};

// ClearLog comes right before the call, so Fibs holds only what this call sent. None of it may be
// a move or a volume-set or stripe-set creation.
TEST_P(SecondaryRefusals, MoveNoMember) {
  const SecondaryRefusalCase& r = GetParam();
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 1, 64 * kMiB)}), 1u);
  std::vector<tag_FSA_CONTAINER> members;
  for (u32 n : r.members) members.push_back(Id(n));
  const std::string before = Configuration();
  ClearLog();
  tag_FSA_CONTAINER created{};
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, r.type, nullptr, static_cast<u32>(members.size()),
                                        members.data(), r.chunkBytes),
            r.status);
  EXPECT_EQ(Configuration(), before);
  for (const json& f : Fibs(ContainerCommand)) {
    const u32 command = Word(f, 1);
    EXPECT_TRUE(command != CT_MOVE_CONTAINER && command != CT_CREATE_VOLUME_SET && command != CT_CREATE_STRIPE_SET)
        << "sent container command " << command;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SecondaryRefusals, ::testing::ValuesIn(kSecondaryRefusals),
                         [](const ::testing::TestParamInfo<SecondaryRefusalCase>& i) { return i.param.name; });

// A refusal that can only come once members have moved (the controller does
// not make the container, or the host's tool fails while a member leaves
// it) moves every member back to its number and shows it to the host again.
TEST_F(CreateCalls, RefusalAfterTheMovesGivesTheMembersBack) {
  // Each verb arms one failure before the call. Both cases run in turn on the same three volumes,
  // so the second relies on the first case's rollback.
  struct Case {
    const char* what;
    std::vector<std::string> verb;
    FSA_STATUS status;
  } cases[] = {
      {"the controller does not make it", {"force-reply", "0", "ct", "171", "0", "1"},
       FSA_STS_CANNOT_CREATE_MULTILEVEL},
      {"the host tool fails on the first member", {"host-tool-fail", "sdirm", "3", "1"}, FSA_STS_UX_HOST_TOOL_FAILED},
  };
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 1, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 2, 64 * kMiB)}), 1u);
  const std::vector<u32> numbers = {0, 1, 2};
  std::vector<tag_FSA_CONTAINER> members;
  std::vector<FSA_CONTAINER_USAGE> usages;
  // Records each member's usage before the calls, so it can be compared after the members are
  // moved back.
  for (u32 n : numbers) {
    members.push_back(Id(n));
    FSA_CONTAINER_USAGE usage = 0;
    ASSERT_EQ(FsaGetContainerUsage(handle, &members.back(), &usage), 1u);
    usages.push_back(usage);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emu.Control(c.verb);
    tag_FSA_CONTAINER created{};
    EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 3, nullptr, 3, members.data(), 0), c.status);
    for (size_t i = 0; i < numbers.size(); ++i) {
      const json r = Record(numbers[i]);
      ASSERT_FALSE(r.is_null()) << "container " << numbers[i] << " is back at its number";
      EXPECT_EQ(r["uid"], members[i].uid);
      EXPECT_EQ(HostDisk(numbers[i])["valid"], true) << "the host sees container " << numbers[i] << " again";
      const tag_FSA_CONTAINER id = Id(numbers[i]);
      FSA_CONTAINER_USAGE usage = 0;
      EXPECT_EQ(FsaGetContainerUsage(handle, &id, &usage), 1u);
      EXPECT_EQ(usage, usages[i]) << "container " << numbers[i];
    }
    // Three moved members would have taken 63, 62 and 61; none may remain there.
    for (u32 hidden : {63u, 62u, 61u}) EXPECT_TRUE(Record(hidden).is_null()) << hidden;
  }
}

// Volumes 0 and 1 that the host has not picked up: its driver knows no disk
// of theirs.
std::string UnseenMembersConfig() {
  // Reuses Config's disks but replaces the containers with volumes 0 and 1 and empties the host's
  // disk list.
  json adapter = json::parse(Config())["adapters"][0];
  adapter["containers"] = json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                       {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "64MiB"}}});
  adapter["hostDisks"] = {{"disks", json::array()}};
  return json{{"adapters", json::array({adapter})}}.dump();
}

class UnseenMembers : public CreateCalls {
 protected:
  UnseenMembers() : CreateCalls(UnseenMembersConfig()) {}
};

// A refused container of containers gives each member back as the host had
// it: members the host did not see are not shown to it.
TEST_F(UnseenMembers, StayUnseenAfterARefusal) {
  // Precondition: the host reports neither member as known.
  const std::vector<tag_FSA_CONTAINER> members = {Id(0), Id(1)};
  for (const tag_FSA_CONTAINER& m : members) {
    FSA_CONTAINER_USAGE usage = 0;
    ASSERT_EQ(FsaGetContainerUsage(handle, &m, &usage), 1u);
    ASSERT_EQ(usage, FSA_CU_UX_UNKNOWN) << "container " << m.number;
  }
  // Clearing the log of host tool runs means the final check sees only runs made during this
  // refusal.
  emu.Control({"force-reply", "0", "ct", "171", "0", "1"});
  emu.Control({"host-tool-runs", "clear"});
  tag_FSA_CONTAINER created{};
  EXPECT_EQ(FsaCreateSecondaryContainer(handle, &created, 3, nullptr, 2, members.data(), 0),
            FSA_STS_CANNOT_CREATE_MULTILEVEL);
  for (const tag_FSA_CONTAINER& m : members) {
    const json r = Record(m.number);
    ASSERT_FALSE(r.is_null()) << "container " << m.number << " is back at its number";
    EXPECT_EQ(r["uid"], m.uid);
    EXPECT_TRUE(HostDisk(m.number).is_null()) << "the host was shown container " << m.number;
  }
  // If no "sdiadd" run appears, no member was shown to the host.
  EXPECT_EQ(emu.Control({"host-tool-runs"}).find("sdiadd"), std::string::npos);
}

// ---- growing volumes ----------------------------------------------------------------

TEST_F(CreateCalls, VolumeGrowsByAPieceOfAtLeast32MB) {
  // A piece 65536 bytes short of 32 MiB is refused. Exactly 32 MiB is added, so 64 + 32 = 96 MiB,
  // which is 96 * 2048 sectors.
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  const tag_FSA_CONTAINER volume = Id(0);
  const std::string before = Configuration();
  const FSA_STORAGE_DEVICE_SPACE small = Piece(0, 1, 32 * kMiB - 65536);
  EXPECT_EQ(FsaGrowPrimaryVolumeSet(handle, &volume, &small, 0), FSA_STS_EXTENSION_TOO_SMALL);
  EXPECT_EQ(Configuration(), before);
  const FSA_STORAGE_DEVICE_SPACE exact = Piece(0, 1, 32 * kMiB);
  ASSERT_EQ(FsaGrowPrimaryVolumeSet(handle, &volume, &exact, 0), 1u);
  EXPECT_EQ(Record(0)["members"].size(), 2u);
  EXPECT_EQ(Record(0)["sectors"], 96 * 2048);
  EXPECT_EQ(Model("disks")[1]["records"].size(), 1u);
}

// A volume holds at most 32 pieces: pieces that would take it past them are
// refused before the first is added; as many as fit are added together.
TEST_F(CreateCalls, VolumeGrowsByAsManyPiecesAsItHolds) {
  // The volume already has one piece. Adding 32 more would make 33, so the whole batch is refused;
  // 31 fit, making 32 members.
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  const tag_FSA_CONTAINER volume = Id(0);
  std::vector<FSA_STORAGE_DEVICE_SPACE> pieces;
  // Spread over the other five disks, within each disk's partition limit.
  const std::pair<u8, u8> disks[] = {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}};
  for (u32 i = 0; i < 32; ++i)
    pieces.push_back(Piece(disks[i % 5].first, disks[i % 5].second, 32 * kMiB, kFirstFree + (i / 5) * 32 * kMiB));
  const std::string before = Configuration();
  // Set to 99 so the test shows that a refusal writes 0.
  unsigned int added = 99;
  EXPECT_EQ(FsaGrowPrimaryVolumeSetBy(handle, &volume, 32, pieces.data(), &added), FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_EQ(added, 0u);
  EXPECT_EQ(Configuration(), before);
  ASSERT_EQ(FsaGrowPrimaryVolumeSetBy(handle, &volume, 31, pieces.data(), &added), 1u);
  EXPECT_EQ(added, 31u);
  EXPECT_EQ(Record(0)["members"].size(), 32u);
}

TEST_F(CreateCalls, VolumeOfContainersGrowsByAContainerMovedOutOfSight) {
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 1, 64 * kMiB)}), 1u);
  const tag_FSA_CONTAINER members[] = {Id(0), Id(1)};
  tag_FSA_CONTAINER top{};
  ASSERT_EQ(FsaCreateSecondaryContainer(handle, &top, 3, nullptr, 2, members, 0), 1u);
  // Takes number 1, which was freed when the first member moved to a hidden number.
  ASSERT_EQ(Primary(3, {Piece(0, 2, 32 * kMiB)}), 1u);
  const tag_FSA_CONTAINER added = Id(1);
  // The new top holds 64 + 64 + 32 = 160 MiB. The added container moves to 61, the next hidden
  // number after 63 and 62, and its host disk is marked deleted.
  ASSERT_EQ(FsaGrowSecondaryVolumeSet(handle, &top, &added, 0), 1u);
  EXPECT_EQ(Record(top.number)["members"].size(), 3u);
  EXPECT_EQ(Record(top.number)["sectors"], 160 * 2048);
  EXPECT_TRUE(Record(1).is_null());
  EXPECT_FALSE(Record(61).is_null());
  EXPECT_EQ(HostDisk(1)["deleted"], true);
}

// ---- mirrors from containers --------------------------------------------------------

TEST_F(CreateCalls, MirrorFromAVolumeRunsItsJobToANormalMirror) {
  ASSERT_EQ(Primary(3, {Piece(0, 0, 64 * kMiB)}), 1u);
  tag_FSA_CONTAINER volume = Id(0);
  // Bus 1 target 0 is Model("disks")[4], after the four bus 0 disks.
  const FSA_STORAGE_DEVICE disk = Device(1, 0);
  ASSERT_EQ(FsaCreateMirrorFromVolume(handle, &volume, 1, &disk), 1u);
  EXPECT_EQ(volume.number, 0u);
  EXPECT_EQ(Record(0)["kind"], 2u) << "the volume became a mirror";
  EXPECT_EQ(JobTypes(), std::vector<u32>{kMirrorCreateJob});
  EXPECT_EQ(Model("disks")[4]["records"].size(), 1u) << "the copy's piece on the new disk";
  // The buffer is sized to the largest info record and read through an FSA_CONTAINER_INFO pointer.
  std::vector<u8> buffer(FSA_CONTAINER_INFO_MAX_SIZE);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.data());
  ASSERT_EQ(FsaGetContainerInfo(handle, 0, &volume, info, FSA_CONTAINER_INFO_MAX_SIZE), 1u);
  EXPECT_EQ(info->mirrorState, FSA_MIRROR_CREATING);
  // Moves the emulator's clock on far enough for the mirror job to finish; after that the job list
  // is empty and the mirror reads as normal.
  Step(60);
  EXPECT_TRUE(JobTypes().empty());
  ASSERT_EQ(FsaGetContainerInfo(handle, 0, &volume, info, FSA_CONTAINER_INFO_MAX_SIZE), 1u);
  EXPECT_EQ(info->baseType, FSA_CT_MIRROR);
  EXPECT_EQ(info->mirrorState, FSA_MIRROR_NORMAL) << "normal once the copy is done";
}

TEST_F(CreateCalls, MirrorFromVolumeRefusals) {
  // Container 0 has two pieces and container 1 has one; number 7 is never created.
  ASSERT_EQ(Primary(3, {Piece(0, 0, 32 * kMiB), Piece(0, 1, 32 * kMiB)}), 1u);
  ASSERT_EQ(Primary(3, {Piece(0, 2, 32 * kMiB)}), 1u);
  tag_FSA_CONTAINER twoPieces = Id(0), onePiece = Id(1), missing{7, 0, 0};
  const FSA_STORAGE_DEVICE disks[] = {Device(1, 0), Device(1, 1)};
  // 33 copies of one disk, for the case of a disk count far past the volume's one piece.
  std::vector<FSA_STORAGE_DEVICE> many(33, Device(1, 0));
  const std::string before = Configuration();
  EXPECT_EQ(FsaCreateMirrorFromVolume(handle, &twoPieces, 1, disks), FSA_STS_TOO_MANY_ELEMENTS);
  EXPECT_EQ(FsaCreateMirrorFromVolume(handle, &onePiece, 2, disks), FSA_STS_DISK_COUNT_MISMATCH);
  EXPECT_EQ(FsaCreateMirrorFromVolume(handle, &onePiece, 33, many.data()), FSA_STS_DISK_COUNT_MISMATCH);
  EXPECT_EQ(FsaCreateMirrorFromVolume(handle, &missing, 1, disks), FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(Configuration(), before);
}

}  // namespace
