// Snapshots against the controller emulator: the backing store's size
// worked out without a command, the creation's checks and its road on this
// host, the controller's own snapshot command, the description of compact,
// full and dead snapshots, and their removal with the backing container
// back at its number, each read back from the emulator's model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_create.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_partition_cache.h"
#include "api/containers/fa_snapshot.h"
#include "api/device_emulator.h"
#include "port/faux_status.h"

namespace {

using nlohmann::json;

// The least a compact backing store takes: 0x5000 sectors of 512 bytes are 0xA00000 bytes, the
// compactBytes every size query reports.
constexpr u32 kCompactSectors = 0x5000;
constexpr u64 kSector = 512;
// The snapshot and write-cache feature bits of the adapter information.
constexpr u32 kFeatures = 0x1 | 0x4;
// The container-configuration command number for a move, matched by Commands and forced to fail by
// the partial-removal test.
constexpr u32 kMoveContainer = 21;
// The owner id of the emulator's default serial words.
constexpr u64 kOwnId = 0xFAFAF001ull << 32 | 0x00C0FFEE;

// Six 8 GiB disks on bus 0:
//   0 volume "source" 64 MiB        1 volume "store" 128 MiB
//   2 volume of exactly 0x5000 sectors, 3 one of 0x5000 - 128 sectors
//   4 volume of 0x800080 sectors    5 volume of 0x800000 sectors
//   6 snapshotted onto 7 (data at 63, store at 62)
//   8 snapshotted onto 9, compact (data at 61, store at 60)
//  10 snapshotted onto 11, dead (data at 59, store at 58)
json Adapter() {
  // Every container below lies on one of these six disks, with the hidden numbers 63 down to 58
  // already taken by the three pairs.
  json disks = json::array({{{"bus", 0}, {"count", 6}, {"size", "8GiB"}}});
  // Sizes given as numbers are bytes, so kCompactSectors * kSector is exactly 0x5000 sectors.
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}, {"name", "source"}},
      {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "128MiB"}, {"name", "store"}},
      {{"kind", "volume"}, {"number", 2}, {"disks", {2}}, {"size", kCompactSectors * kSector}},
      {{"kind", "volume"}, {"number", 3}, {"disks", {2}}, {"size", (kCompactSectors - 128) * kSector}},
      {{"kind", "volume"}, {"number", 4}, {"disks", {3}}, {"size", 0x800080ull * kSector}},
      {{"kind", "volume"}, {"number", 5}, {"disks", {4}}, {"size", 0x800000ull * kSector}},
      {{"kind", "volume"}, {"number", 6}, {"disks", {5}}, {"size", "16MiB"}, {"name", "origin"}},
      {{"kind", "volume"}, {"number", 7}, {"disks", {5}}, {"size", "64MiB"}, {"name", "backing"}},
      {{"kind", "snapshot-pair"}, {"source", 6}, {"backing", 7}},
      {{"kind", "volume"}, {"number", 8}, {"disks", {5}}, {"size", "16MiB"}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {5}}, {"size", "16MiB"}},
      {{"kind", "snapshot-pair"}, {"source", 8}, {"backing", 9}, {"compact", true}},
      {{"kind", "volume"}, {"number", 10}, {"disks", {5}}, {"size", "16MiB"}},
      {{"kind", "volume"}, {"number", 11}, {"disks", {5}}, {"size", "64MiB"}},
      {{"kind", "snapshot-pair"}, {"source", 10}, {"backing", 11}, {"dead", true}},
  });
  // Info word "20" carries the feature bits; the notOffered case replaces it with 0x4 alone, which
  // drops the snapshot bit.
  return json{{"disks", disks}, {"containers", containers}, {"battery", "ok"}, {"info", {{"20", kFeatures}}}};
}

std::string Config(const json& extra = json::object()) {
  json adapter = Adapter();
  // Each top-level key of extra replaces the adapter's whole value, so a "containers" key swaps
  // the entire list rather than adding to it.
  for (auto it = extra.begin(); it != extra.end(); ++it) adapter[it.key()] = it.value();
  return OneAdapterConfig(0, adapter);
}

class Snapshots : public DeviceTest {
 protected:
  explicit Snapshots(const std::string& config = Config()) : DeviceTest(config) {}
  // Every test starts with a read-write handle open, so setup lambdas and test bodies can use
  // handle at once.
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }

 public:
  using DeviceTest::Id;
  // These accessors are public so that the free setup lambdas, which get only a Snapshots&, can
  // reach the emulator and the handle.
  ApiEmulator& Emulator() { return emu; }
  void* AdapterHandle() { return handle; }
  void Reopen(FSA_ACCESS mode) {
    Close();
    Open(mode);
  }
  // Used for information and removal, which take no backing container and a chunk size of 0.
  FSA_STATUS Snapshot(u32 operation, u32 number, FSA_SNAPSHOT_INFO* info = nullptr) {
    const tag_FSA_CONTAINER id = Id(number);
    return FsaSnapshot(handle, static_cast<FSA_SNAPSHOT_OPERATION>(operation), &id, nullptr, info, 0);
  }
  // What a refused request must leave as it was.
  std::string Configuration() {
    // The dumps are concatenated into one string, so a single comparison covers records, partition
    // table, disks and jobs.
    return Model("containerRecords")["list"].dump() + Model("partitionTable").dump() + Model("disks").dump() +
           Model("jobs")["jobs"].dump();
  }
  // The container-configuration commands sent since the log was cleared.
  std::vector<json> Commands(u32 command) {
    std::vector<json> out;
    for (const json& f : Fibs(500))
      if (Word(f, 0) == 2 && Word(f, 1) == command) out.push_back(f);
    return out;
  }
  // No kind-5 or kind-6 record names itself as the data or the store.
  void ExpectNoSnapshotNamesItself() {
    // Kinds 5 and 6 are the snapshotted source and the snapshot; related[0] is the hidden data and
    // related[1] is the hidden store.
    const json records = Model("containerRecords");
    for (const json& c : records["list"]) {
      const u32 kind = c["kind"];
      if (kind != 5 && kind != 6) continue;
      EXPECT_NE(c["related"][0], c["number"]) << c.dump();
      EXPECT_NE(c["related"][1], c["number"]) << c.dump();
    }
  }
};

// ---- size of the backing store -------------------------------------------------------

struct SizeCase {
  // name labels the case; source is a container number, chunkBytes the chunk asked for, status the
  // expected result, and the last two fields are expected sectors.
  const char* name;
  u32 source;
  u32 chunkBytes;
  FSA_STATUS status;
  u64 fullSectors;
  u32 smallestSectors;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SnapshotSize : public Snapshots, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(SnapshotSize, NeedsWorkedOutWithoutACommand) {
  const SizeCase& c = GetParam();
  const tag_FSA_CONTAINER id = Id(c.source);
  FSA_SNAPSHOT_INFO out{};
  // Filling the output with 0xEE shows afterwards exactly which bytes the call wrote.
  std::memset(&out, 0xEE, sizeof(out));
  ClearLog();
  ASSERT_EQ(FsaSnapshot(handle, FSA_SNAPSHOT_SIZE, &id, nullptr, &out, c.chunkBytes), c.status);
  for (const json& f : Fibs(500)) {
    const u32 command = Word(f, 1);
    // Container commands other than these three fail the test, since the size is worked out
    // without any command that changes something.
    EXPECT_TRUE(command == 178 || command == 83 || command == 84) << "only the source's record is read: " << command;
  }
  // Refused cases have nothing more to check, because their expected sizes are zero.
  if (c.status != 1) return;
  FSA_SNAPSHOT_NEEDS needs;
  // On success the first bytes of the info buffer hold an FSA_SNAPSHOT_NEEDS record.
  std::memcpy(&needs, &out, sizeof(needs));
  EXPECT_EQ(needs.compactBytes, 0xA00000u);
  EXPECT_EQ(needs.fullBytes, c.fullSectors * kSector);
  EXPECT_EQ(needs.smallestChunkBytes, c.smallestSectors * kSector);
  // counters[0] must still hold the fill: the needs record ends before it.
  EXPECT_EQ(out.counters[0], 0xEEEEEEEEu) << "20 bytes written, no more";
}

// The full sizes are the source sectors plus 8 plus a bitmap of one bit per chunk at 4096 bits a
// sector, rounded up: 0x800080 sectors in 16-sector chunks are 0x80008 chunks, which need 129
// bitmap sectors.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotSize,
    ::testing::Values(
        // 0x800000 sectors in chunks of 16: a bitmap of 128 sectors.
        SizeCase{"atTheFirstStep", 5, 8192, 1, 0x800000 + 8 + 128, 16},
        SizeCase{"aboveTheFirstStep", 4, 8192, 1, 0x800080 + 8 + 129, 32},
        SizeCase{"chunkOfOneSector", 0, 512, 1, 131072 + 8 + 32, 16},
        SizeCase{"chunkBelowASector", 0, 511, FSA_STS_BAD_CHUNK_SIZE, 0, 0},
        SizeCase{"noChunk", 0, 0, FSA_STS_BAD_CHUNK_SIZE, 0, 0},
        SizeCase{"noSuchSource", 20, 8192, FSA_STS_NO_SUCH_CONTAINER, 0, 0}),
    [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// The smallest chunk grows with the source: 16 sectors up to 0x800000, 32 up to 0x2000000, 64 just
// above that, and 128 above 0x10000000.
TEST(SnapshotArithmetic, LargeSourcesDoNotWrap) {
  // Near 2^32 sectors the sum passes 32 bits; it must not wrap round.
  const u64 s = 0xFFFFFF80ull;
  EXPECT_EQ(SnapshotSmallestChunk(s), 128u);
  // 0xFFFFFF80 plus any overhead passes 2^32, so a 32-bit sum would come out below the source.
  EXPECT_GT(SnapshotBackingNeeded(s, 128), s);
  EXPECT_EQ(SnapshotSmallestChunk(0x800000), 16u);
  EXPECT_EQ(SnapshotSmallestChunk(0x2000000), 32u);
  EXPECT_EQ(SnapshotSmallestChunk(0x2000001), 64u);
  EXPECT_EQ(SnapshotSmallestChunk(0x10000001), 128u);
}

// ---- creation ----------------------------------------------------------------------------

// This host's snapshot layer makes no copy-on-write snapshots: once every
// check has passed the backing container is moved to a hidden number, the
// layer refuses, and the backing container goes back where it was.
TEST_F(Snapshots, CreateOnThisHostPutsTheBackingContainerBack) {
  struct Case {
    FSA_SNAPSHOT_OPERATION operation;
    u32 backing;
  } cases[] = {{FSA_SNAPSHOT_CREATE, 1},
               {FSA_SNAPSHOT_CREATE_SAFE, 1},
               {FSA_SNAPSHOT_CREATE_COMPACT, 2},  // exactly 0x5000 sectors is enough
               {FSA_SNAPSHOT_CREATE_COMPACT_SAFE, 2}};
  // The source is the 64 MiB volume 0, which needs less than the 128 MiB backing 1 for a full
  // snapshot.
  const tag_FSA_CONTAINER source = Id(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    const tag_FSA_CONTAINER backing = Id(c.backing);
    const std::string before = Configuration();
    ClearLog();
    FSA_SNAPSHOT_INFO out{};
    // Every check passes, so the refusal can come only from the host's snapshot layer.
    EXPECT_EQ(FsaSnapshot(handle, c.operation, &source, &backing, &out, 8192), FSA_STS_NOT_SUPPORTED);
    const std::vector<json> moves = Commands(kMoveContainer);
    // Two moves are expected: the backing out to a hidden number, then back again.
    ASSERT_EQ(moves.size(), 2u);
    const u32 hidden = Word(moves[0], 3);
    EXPECT_EQ(Word(moves[0], 2), c.backing);
    // 63 down to 58 hold the existing pairs' data and stores, so 57 is the highest free number.
    EXPECT_EQ(hidden, 57u) << "the highest free number";
    EXPECT_EQ(Word(moves[1], 2), hidden);
    EXPECT_EQ(Word(moves[1], 3), c.backing);
    // The controller's snapshot command, 104, is never sent on this host.
    EXPECT_TRUE(Commands(104).empty());
    EXPECT_EQ(Configuration(), before);
    EXPECT_EQ(HostDisk(c.backing).value("deleted", false), false) << "the host keeps the backing container";
  }
}

// One refused creation: the configuration it needs, what to change first, and the status the call
// must return.
struct CreateRefusal {
  const char* name;
  json config;  // merged into the adapter's description
  std::function<void(Snapshots&)> setup;
  u32 operation;
  u32 source;
  u32 backing;          // ~0: none given
  // The backing's adapter serial number is XORed with this value; nonzero makes the backing look
  // as if it belongs to another adapter.
  u32 backingSerialXor;  // another adapter's tag
  u32 chunkBytes;
  FSA_STATUS expected;
};
void PrintTo(const CreateRefusal& r, std::ostream* os) { *os << r.name; }

auto Nothing() {
  return [](Snapshots&) {};
}
auto Locked(u32 number) {
  return [number](Snapshots& f) {
    const tag_FSA_CONTAINER id = f.Id(number);
    // Locks the container through the library, so the lock is also part of the baseline taken
    // after setup.
    EXPECT_EQ(FsaContainer(f.AdapterHandle(), &id, FSA_CO_LOCK, nullptr), 1u);
  };
}
auto ReadOnly(u32 number) {
  return [number](Snapshots& f) {
    const tag_FSA_CONTAINER id = f.Id(number);
    EXPECT_EQ(FsaContainer(f.AdapterHandle(), &id, FSA_CO_READ_ONLY, nullptr), 1u);
  };
}
auto JobOn(u32 number) {
  // Starts an emulator job on the container, which the running-task checks then find.
  return [number](Snapshots& f) { f.Emulator().Control({"job-start", "0", "101", std::to_string(number), "1000", "0"}); };
}
auto Battery(const char* state) {
  return [state](Snapshots& f) { f.Emulator().Control({"battery", "0", state}); };
}
auto OpenedReadOnly() {
  return [](Snapshots& f) { f.Reopen(FSA_ACC_READ_ONLY); };
}

class SnapshotCreateRefusals : public Snapshots, public ::testing::WithParamInterface<CreateRefusal> {
 protected:
  // GetParam is called in the constructor, because the emulator's configuration must be fixed
  // before the base fixture is built.
  SnapshotCreateRefusals() : Snapshots(Config(GetParam().config)) {}
};

TEST_P(SnapshotCreateRefusals, StatusAndNothingMoved) {
  const CreateRefusal& r = GetParam();
  // Setup runs before the baseline, so the lock, job or battery change it makes is not counted as
  // the call's change.
  r.setup(*this);
  const std::string before = Configuration();
  const tag_FSA_CONTAINER source = Id(r.source);
  tag_FSA_CONTAINER backing{};
  // With no backing, the id stays zeroed and a null pointer is passed instead.
  if (r.backing != ~0u) backing = Id(r.backing);
  backing.adapterSerialNumber ^= r.backingSerialXor;
  ClearLog();
  FSA_SNAPSHOT_INFO out{};
  EXPECT_EQ(FsaSnapshot(handle, static_cast<FSA_SNAPSHOT_OPERATION>(r.operation), &source,
                        r.backing != ~0u ? &backing : nullptr, &out, r.chunkBytes),
            r.expected);
  // Each refusal comes before the backing is moved, so no move command appears and the
  // configuration is unchanged.
  EXPECT_TRUE(Commands(kMoveContainer).empty());
  EXPECT_EQ(Configuration(), before);
}

const json kNone = json::object();

// A disk set of one disk on the shared channel, attached here.
json SharedSet(u32 slice) {
  // Two such sets, on slices 0 and 1, place the source's disk and the backing's disk in different
  // disk sets on a shared channel.
  return {{"label", "set" + std::to_string(slice)}, {"creator", 0x77}, {"owner", kOwnId}, {"attached", true},
          {"slices", {slice}}};
}

// Some rows also fix the order of the checks: batteryLow uses the too-small backing 3, and a chunk
// of 4096 bytes is 8 sectors against source 0's smallest of 16.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotCreateRefusals,
    ::testing::Values(
        CreateRefusal{"unknownOperation", kNone, Nothing(), 8, 0, 1, 0, 8192, FSA_STS_BAD_OPERATION},
        CreateRefusal{"readOnlyOpen", kNone, OpenedReadOnly(), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_NEEDS_READ_WRITE},
        CreateRefusal{"notOffered", {{"info", {{"20", 0x4}}}}, Nothing(), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_SNAPSHOTS_NOT_OFFERED},
        CreateRefusal{"noBacking", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, ~0u, 0, 8192, FSA_STS_BAD_PARAMETER},
        CreateRefusal{"anotherAdaptersBacking", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 1, 0x10, 8192,
                      FSA_STS_SNAPSHOT_DISK_SETS_DIFFER},
        CreateRefusal{"backingInAnotherDiskSet", {{"diskSets", json::array({SharedSet(0), SharedSet(1)})},
                       {"cluster", {{"channels", json::array({{{"shared", true}}})}}}},
                      Nothing(), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192, FSA_STS_SNAPSHOT_DISK_SETS_DIFFER},
        CreateRefusal{"sourceIsASnapshot", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 6, 1, 0, 8192,
                      FSA_STS_SNAPSHOT_CONTAINER},
        CreateRefusal{"backingIsASnapshottedSource", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 6, 0, 8192,
                      FSA_STS_SNAPSHOT_CONTAINER},
        // A snapshot is read-only, which is tested first.
        CreateRefusal{"backingIsASnapshot", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 7, 0, 8192,
                      FSA_STS_CONTAINER_READ_ONLY},
        CreateRefusal{"backingHidden", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 62, 0, 8192,
                      FSA_STS_CONTAINER_BEYOND_FILE_SYSTEM},
        CreateRefusal{"sourceLocked", kNone, Locked(0), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_CONTAINER_LOCKED},
        CreateRefusal{"backingLocked", kNone, Locked(1), FSA_SNAPSHOT_CREATE_COMPACT, 0, 1, 0, 8192,
                      FSA_STS_CONTAINER_LOCKED},
        CreateRefusal{"sourceReadOnly", kNone, ReadOnly(0), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_CONTAINER_READ_ONLY},
        CreateRefusal{"taskOnTheSource", kNone, JobOn(0), FSA_SNAPSHOT_CREATE_SAFE, 0, 1, 0, 8192,
                      FSA_STS_CONTAINER_TASK_RUNNING},
        CreateRefusal{"taskOnTheBacking", kNone, JobOn(1), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_CONTAINER_TASK_RUNNING},
        // The battery is asked before any size: the backing is too small too.
        CreateRefusal{"batteryLow", kNone, Battery("low"), FSA_SNAPSHOT_CREATE, 0, 3, 0, 8192,
                      FSA_STS_SNAPSHOT_BATTERY},
        CreateRefusal{"batteryReconditioning", kNone, Battery("reconditioning"), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_SNAPSHOT_BATTERY},
        CreateRefusal{"noBattery", kNone, Battery("absent"), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192,
                      FSA_STS_SNAPSHOT_BATTERY},
        CreateRefusal{"chunkBelowTheSmallest", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 1, 0, 4096,
                      FSA_STS_SNAPSHOT_BAD_CHUNK},
        CreateRefusal{"chunkOf16SectorsAboveTheFirstStep", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 4, 1, 0, 8192,
                      FSA_STS_SNAPSHOT_BAD_CHUNK},
        CreateRefusal{"fullOnACompactStore", kNone, Nothing(), FSA_SNAPSHOT_CREATE, 0, 2, 0, 8192,
                      FSA_STS_BACKING_TOO_SMALL},
        CreateRefusal{"compactShortOf0x5000Sectors", kNone, Nothing(), FSA_SNAPSHOT_CREATE_COMPACT, 0, 3, 0, 8192,
                      FSA_STS_BACKING_TOO_SMALL},
        CreateRefusal{"noHiddenNumber",
                      {{"settings", {{"containerCount", 24}}},
                       {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                                   {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "128MiB"}}})}},
                      Nothing(), FSA_SNAPSHOT_CREATE, 0, 1, 0, 8192, FSA_STS_NO_HIDDEN_NUMBER}),
    [](const ::testing::TestParamInfo<CreateRefusal>& i) { return std::string(i.param.name); });

// ---- the controller's snapshot, described and removed -------------------------------------

// The snapshot command as the controller takes it (the road of a simulated
// adapter): the backing container moved to a hidden number, then command
// 104. FsaSnapshot describes and removes what it made, and the records are
// afterwards what they were before.
TEST_F(Snapshots, ControllerSnapshotDescribedAndRemovedLeavesTheRecordsAsBefore) {
  const json list = Model("containerRecords")["list"];
  const json table = Model("partitionTable");
  const json source = Record(0), store = Record(1);
  u32 hidden = 0;
  // Outcome runs the container call and returns its status; the next free number is the same 57
  // that FsaSnapshot uses.
  ASSERT_EQ(Outcome([&] { hidden = CT_GetNextFreeContainer(ctx, 1, 1); }), 1u);
  ASSERT_EQ(hidden, 57u);
  ASSERT_EQ(Outcome([&] { CT_MoveContainer(ctx, 1, hidden); }), 1u);
  ASSERT_EQ(Outcome([&] { CT_MakeSnapshot(ctx, 0, 1, hidden, 16, 0, 0); }), 1u);

  // After the snapshot, number 0 holds the snapshotted source and number 1 the snapshot, while
  // their contents move to hidden numbers.
  const json snapshotted = Record(0), snapshot = Record(1);
  EXPECT_EQ(snapshotted["kind"], 5);
  EXPECT_EQ(snapshot["kind"], 6);
  const u32 data = snapshotted["related"][0];
  // Hidden numbers begin at 24, so the data must be moved up to at least 24.
  EXPECT_GE(data, 24u) << "the source's data is hidden";
  EXPECT_EQ(snapshotted["related"], json({data, hidden, 1, 1, 0}));
  EXPECT_EQ(snapshot["related"], snapshotted["related"]);
  // The hidden data and store keep the members of the original source and backing.
  EXPECT_EQ(Record(data)["members"], source["members"]);
  EXPECT_EQ(Record(hidden)["members"], store["members"]);
  EXPECT_EQ(snapshotted["uid"], source["uid"]) << "the host still knows the source by its UID";
  // Each partition entry of the hidden data names the store.
  for (const json& p : Entries(data)) EXPECT_EQ(p.value("paired59", 0u), hidden);
  ExpectNoSnapshotNamesItself();

  FSA_SNAPSHOT_INFO info{};
  // The new snapshot is full, not compact, and nothing has been written to it yet.
  ASSERT_EQ(Snapshot(FSA_SNAPSHOT_INFORMATION, 1, &info), 1u);
  EXPECT_EQ(info.compact, 0u);
  EXPECT_EQ(info.usedThousandths, 0u);

  ASSERT_EQ(Snapshot(FSA_SNAPSHOT_REMOVE, 1), 1u);
  // Removal must restore every record, not just the two numbers the host sees.
  EXPECT_EQ(Model("containerRecords")["list"], list) << "numbers, members, UIDs and sizes as before";
  EXPECT_EQ(Model("partitionTable"), table);
  EXPECT_TRUE(Record(hidden).is_null());
  EXPECT_TRUE(Record(data).is_null());
}

// ---- information --------------------------------------------------------------------------

TEST_F(Snapshots, InformationOfFullCompactAndDeadSnapshots) {
  struct Case {
    u32 container;
    FSA_STATUS status;
    u32 compact;
  } cases[] = {
      {7, 1, 0}, {6, 1, 0},                  // the snapshot, and the snapshotted source
      {9, 1, 1},                             // compact
      {11, FSA_STS_SNAPSHOT_NOT_VALID, 0},   // its store ran full
      {0, FSA_STS_NOT_A_SNAPSHOT, 0},
  };
  const std::string before = Configuration();
  // The information is read the same way under both access modes, because reading changes nothing.
  for (FSA_ACCESS mode : {FSA_ACC_READ_WRITE, FSA_ACC_READ_ONLY}) {
    Reopen(mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.container);
      FSA_SNAPSHOT_INFO info;
      // The 0xEE fill shows whether the call wrote the whole record.
      std::memset(&info, 0xEE, sizeof(info));
      ASSERT_EQ(Snapshot(FSA_SNAPSHOT_INFORMATION, c.container, &info), c.status);
      if (c.status != 1) continue;
      EXPECT_EQ(info.compact, c.compact);
      EXPECT_EQ(info.usedThousandths, 0u);
      EXPECT_EQ(info.totalIos, 0u);
      EXPECT_EQ(info.counters[4], 0u) << "the whole record is written";
    }
  }
  // Neither mode, nor any case, may change the configuration.
  EXPECT_EQ(Configuration(), before);
}

// ---- removal ------------------------------------------------------------------------------

struct Removal {
  const char* name;
  std::function<void(Snapshots&)> setup;
  u32 operation;
  u32 container;
  FSA_STATUS expected;
};
void PrintTo(const Removal& r, std::ostream* os) { *os << r.name; }

auto HostOpen(u32 number) {
  // Marks the host's disk for that container as open, which a plain removal refuses and an
  // unconditional one does not.
  return [number](Snapshots& f) { f.Emulator().Control({"host-disk", "0", std::to_string(number), "open"}); };
}

class SnapshotRemoval : public Snapshots, public ::testing::WithParamInterface<Removal> {};

// Pair 6 (source) over 7 (backing): data at 63, store at 62.
TEST_P(SnapshotRemoval, BackingBackAtItsNumberOrNothingChanged) {
  const Removal& r = GetParam();
  r.setup(*this);
  // The four records of pair 6/7 are captured before the removal, to build the expected records
  // afterwards.
  const json data = Record(63), store = Record(62), snapshot = Record(7), snapshotted = Record(6);
  const std::string before = Configuration();
  EXPECT_EQ(Snapshot(r.operation, r.container), r.expected);
  if (r.expected != 1) {
    EXPECT_EQ(Configuration(), before);
    return;
  }
  EXPECT_TRUE(Record(63).is_null());
  EXPECT_TRUE(Record(62).is_null());
  // The expected records are the hidden data and store, renumbered to 6 and 7 and given the UIDs
  // the host knows there.
  json source = data, backing = store;
  source["number"] = 6;
  source["uid"] = snapshotted["uid"];
  backing["number"] = 7;
  backing["uid"] = snapshot["uid"];
  EXPECT_EQ(Record(6), source) << "the source's data back at its number";
  EXPECT_EQ(Record(7), backing) << "the backing container back at its number";
  for (u32 n : {6u, 7u}) {
    ASSERT_FALSE(Entries(n).empty());
    for (const json& p : Entries(n)) {
      // The snapshot links in the partition entries of both restored containers are cleared.
      EXPECT_EQ(p.value("related54", 0u), 0u);
      EXPECT_EQ(p.value("related55", 0u), 0u);
    }
  }
  EXPECT_EQ(HostDisk(7).value("deleted", false), false) << "the host sees the backing container";
  // The other snapshots are as they were.
  EXPECT_EQ(Record(9)["kind"], 6);
  ExpectNoSnapshotNamesItself();
}

// Only the unconditional removal goes on despite a running task or an open host disk; the plain
// removal refuses both.
INSTANTIATE_TEST_SUITE_P(
    Table, SnapshotRemoval,
    ::testing::Values(
        Removal{"bySnapshot", Nothing(), FSA_SNAPSHOT_REMOVE, 7, 1},
        Removal{"bySnapshottedSource", Nothing(), FSA_SNAPSHOT_REMOVE, 6, 1},
        Removal{"unconditional", Nothing(), FSA_SNAPSHOT_REMOVE_UNCONDITIONAL, 7, 1},
        Removal{"unconditionalWithATask", JobOn(7), FSA_SNAPSHOT_REMOVE_UNCONDITIONAL, 7, 1},
        Removal{"unconditionalWithTheHostDiskOpen", HostOpen(7), FSA_SNAPSHOT_REMOVE_UNCONDITIONAL, 7, 1},
        Removal{"withATask", JobOn(7), FSA_SNAPSHOT_REMOVE, 7, FSA_STS_CONTAINER_TASK_RUNNING},
        Removal{"withTheHostDiskOpen", HostOpen(7), FSA_SNAPSHOT_REMOVE, 7, FSA_STS_UX_DISK_OPEN},
        Removal{"notASnapshot", Nothing(), FSA_SNAPSHOT_REMOVE_UNCONDITIONAL, 0, FSA_STS_NOT_A_SNAPSHOT},
        Removal{"ofTheHiddenStore", Nothing(), FSA_SNAPSHOT_REMOVE, 62, FSA_STS_NOT_A_SNAPSHOT},
        Removal{"dataLocked", Locked(63), FSA_SNAPSHOT_REMOVE_UNCONDITIONAL, 7, FSA_STS_CONTAINER_LOCKED},
        Removal{"storeLocked", Locked(62), FSA_SNAPSHOT_REMOVE, 7, FSA_STS_CONTAINER_LOCKED},
        Removal{"readOnlyOpen", OpenedReadOnly(), FSA_SNAPSHOT_REMOVE, 7, FSA_STS_NEEDS_READ_WRITE},
        Removal{"unknownOperation", Nothing(), 8, 7, FSA_STS_BAD_OPERATION}),
    [](const ::testing::TestParamInfo<Removal>& i) { return std::string(i.param.name); });

// A removal the controller refuses part-way (the store's move back to the
// backing container's number, or the clearing of its file system after it)
// leaves the pair as it was: the snapshot is made again over the store at
// its hidden number, under the numbers, names and UIDs the host knows, and
// a later removal takes it.
TEST_F(Snapshots, ARemovalRefusedPartWayLeavesThePair) {
  const struct {
    const char* refused;
    u32 command;
    FSA_STATUS status;
  } cases[] = {{"move", kMoveContainer, FSA_STS_CANNOT_MOVE_CONTAINER},
               {"clear", CT_ZERO_CONTAINER_SPACE, FSA_STS_CANNOT_CLEAR_FILE_SYSTEM}};
  // The pair is captured once; every case below must leave it in this state.
  const json snapshot = Record(7), snapshotted = Record(6), data = Record(63), store = Record(62);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // Forces the controller's reply to the move, or to the clearing, to fail during the removal.
    emu.Control({"force-reply", "0", "ct", std::to_string(c.command), "0", "1"});
    EXPECT_EQ(Snapshot(FSA_SNAPSHOT_REMOVE, 7), c.status);
    for (const json& was : {snapshot, snapshotted}) {
      const json now = Record(was["number"]);
      // Only these fields are compared, so the check is about what the host knows rather than the
      // whole record.
      for (const char* field : {"kind", "related", "uid", "name", "chunk", "snapshotCompact"})
        EXPECT_EQ(now[field], was[field]) << field << ": " << now;
    }
    for (const json& was : {data, store}) {
      const json now = Record(was["number"]);
      for (const char* field : {"kind", "members", "name", "sectors"}) EXPECT_EQ(now[field], was[field]) << field;
    }
    // The hidden entries still link to source 6 and snapshot 7, so the pair is whole again.
    for (u32 hidden : {63u, 62u})
      for (const json& p : Entries(hidden)) {
        EXPECT_EQ(p["related54"], 6);
        EXPECT_EQ(p["related55"], 7);
      }
    EXPECT_EQ(HostDisk(7).value("deleted", false), false);
    ExpectNoSnapshotNamesItself();
  }
  // After both refused attempts, a plain removal succeeds: 7 is a volume again and hidden number
  // 62 is free.
  EXPECT_EQ(Snapshot(FSA_SNAPSHOT_REMOVE, 7), 1u);
  EXPECT_EQ(Record(7)["kind"], CT_KIND_VOLUME);
  EXPECT_TRUE(Record(62).is_null());
}

}  // namespace
