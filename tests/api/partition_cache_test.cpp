// The partition cache against the controller emulator: the sorted list a
// seeded controller gives (placed partitions, free space, records on disks
// only, references to member containers), the UID table beside it, the
// room check, lookups by disk set, an invalidation that comes while a
// rebuild runs, and how many requests a rebuild costs as containers grow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/api_emulator.h"
#include "api/async_support.h"
#include "api/containers/fa_ct.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_context.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

constexpr u32 kMiB = 2048;              // sectors
constexpr u32 kUsable1GiB = (1u << 21) - 128;  // a 1 GiB disk's sectors past its MBR
constexpr u32 kSerial = 0x00C0FFEE;     // the emulator's default serial number
// The UID the emulator's controller gives the records of a container it
// forgot: 0xFFFF0000 plus the container's number.
constexpr u32 kForgottenUid9 = 0xFFFF0009;

json Disks(u32 count) { return json::array({{{"bus", 0}, {"count", count}, {"size", "1GiB"}}}); }

class CacheFixture {
 public:
  explicit CacheFixture(const std::string& config) : emu(config) {}
  void Open() {
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    ctx = UtilGetContextFromHandle(handle);
    ASSERT_NE(ctx, nullptr);
  }
  ~CacheFixture() {
    if (handle != nullptr) {
      EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    }
  }
  // The cache's elements as they stand after an update.
  std::vector<FSA_PARTITION_CACHE_ELEMENT> Elements() {
    u32 count = 0;
    FSA_PARTITION_CACHE_ELEMENT* list = nullptr;
    EXPECT_EQ(CT_SrvUpdatePartitionList(handle, &count, &list), 1u);
    std::vector<FSA_PARTITION_CACHE_ELEMENT> out(list, list + count);
    std::free(list);
    return out;
  }
  // Container-configuration requests of `command` in the request log.
  size_t Requests(u32 command) {
    size_t n = 0;
    for (const json& e : emu.RequestLog()) {
      if (!e.contains("fib") || e["fib"]["Command"] != ContainerCommand) continue;
      const json& w = e["fib"]["words"];
      n += w.size() >= 2 && w[0] == VM_ContainerConfig && w[1] == command;
    }
    return n;
  }
  size_t Fibs() {
    size_t n = 0;
    for (const json& e : emu.RequestLog()) n += e.contains("fib");
    return n;
  }
  json ContainerRecords() { return json::parse(emu.Control({"dump", "0", "containerRecords"}))["list"]; }

  ApiEmulator emu;
  void* handle = nullptr;
  FSAAPI_CONTEXT* ctx = nullptr;
};

u32 DriveOf(u32 target) { return target; }  // bus 0, LUN 0

// ---- the sorted list -------------------------------------------------------------

// Disk 0: volume 0 and the records of a container the controller forgot
// (9); disks 1 and 2: a stripe of mirrors (2) over hidden mirrors; disk 3
// blank.
std::string ListConfig() {
  json disks = json::array({{{"bus", 0}, {"count", 3}, {"size", "1GiB"}},
                            {{"bus", 0}, {"target", 3}, {"size", "1GiB"}, {"initialised", false}}});
  json containers = json::array({
      {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
      {{"kind", "stripe-of-mirrors"}, {"number", 2}, {"disks", {1, 2, 1, 2}}, {"size", "32MiB"}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {0}}, {"size", "16MiB"}, {"phantom", true}},
  });
  return OneAdapterConfig(0, {{"disks", disks}, {"containers", containers}});
}

TEST(PartitionCache, SortedListOfASeededController) {
  CacheFixture f(ListConfig());
  f.Open();
  const std::vector<FSA_PARTITION_CACHE_ELEMENT> list = f.Elements();

  struct Expected {
    u32 drive;
    u32 kind;
    u32 start;
    u32 count;
    u32 container;
  };
  const u32 sm = 32 * kMiB;
  const Expected want[] = {
      {DriveOf(0), FSA_PCE_MATCHED, 128, 64 * kMiB, 0},
      {DriveOf(0), FSA_PCE_ON_DISK, 128 + 64 * kMiB, 16 * kMiB, 9},
      {DriveOf(0), FSA_PCE_FREE, 128 + 80 * kMiB, kUsable1GiB - 80 * kMiB, 0},
      {DriveOf(1), FSA_PCE_MATCHED, 128, sm, 63},
      {DriveOf(1), FSA_PCE_MATCHED, 128 + sm, sm, 62},
      {DriveOf(1), FSA_PCE_FREE, 128 + 2 * sm, kUsable1GiB - 2 * sm, 0},
      {DriveOf(2), FSA_PCE_MATCHED, 128, sm, 63},
      {DriveOf(2), FSA_PCE_MATCHED, 128 + sm, sm, 62},
      {DriveOf(2), FSA_PCE_FREE, 128 + 2 * sm, kUsable1GiB - 2 * sm, 0},
  };
  // References to the member containers come last: their byte 40 names the
  // member, their byte 52 the container they belong to.
  ASSERT_EQ(list.size(), std::size(want) + 2);
  for (size_t i = 0; i < std::size(want); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = list[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(e.partition.slice, want[i].drive);
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.partition.startSector, want[i].start);
    EXPECT_EQ(e.partition.sectorCount, want[i].count);
    if (e.kind != FSA_PCE_FREE) {
      EXPECT_EQ(e.partition.container, want[i].container);
    }
    EXPECT_EQ(e.local, 0xFFFFFFFFu);
  }
  for (size_t i = std::size(want); i < list.size(); ++i) {
    EXPECT_EQ(list[i].kind, FSA_PCE_REFERENCE);
    EXPECT_EQ(list[i].partition.container, 2u);
    EXPECT_EQ(list[i].partition.slice, i == std::size(want) ? 63u : 62u);
  }

  // The UID table names each configured container once, with the UID the
  // controller gave it; the forgotten one by the UID its records give it.
  std::map<u32, u32> uids;
  for (const json& c : f.ContainerRecords()) uids[c["number"].get<u32>()] = c["uid"].get<u32>();
  std::map<u32, u32> table;
  for (u32 i = 0; i < f.ctx->containerCache.count; ++i) {
    const tag_FSA_CONTAINER& t = f.ctx->containerCache.entries[i];
    EXPECT_EQ(t.adapterSerialNumber, kSerial);
    EXPECT_TRUE(table.emplace(t.number, t.uid).second) << "container " << t.number << " twice";
  }
  EXPECT_EQ(table, (std::map<u32, u32>{{0, uids[0]}, {2, uids[2]}, {9, kForgottenUid9}, {62, uids[62]}, {63, uids[63]}}));
}

TEST(PartitionCache, NoPartitionsAtAll) {
  json disks = json::array({{{"bus", 0}, {"count", 2}, {"size", "1GiB"}, {"initialised", false}}});
  CacheFixture f(OneAdapterConfig(0, {{"disks", disks}}));
  f.Open();
  EXPECT_TRUE(f.Elements().empty()) << "blank disks are not laid out";
  EXPECT_EQ(f.ctx->containerCache.count, 0u);
}

// Records another controller wrote on a disk: one at a configuration age
// this controller has reached, one newer.
TEST(PartitionCache, RecordsNewerThanTheConfigurationAreNotListed) {
  auto record = [](u32 start, u32 age, u32 container) {
    return json{{"startSector", start}, {"sectorCount", 2048}, {"ownerSerial", 0x1234},
                {"configAge", age},     {"containerKind", 1},  {"container", container},
                {"memberCount", 1},     {"configFlags", 1}};
  };
  json disks = json::array(
      {{{"bus", 0}, {"target", 0}, {"size", "1GiB"}, {"records", {record(128, 1, 20), record(4096, 900, 21)}}}});
  CacheFixture f(OneAdapterConfig(0, {{"disks", disks}}));
  f.Open();
  const std::vector<FSA_PARTITION_CACHE_ELEMENT> list = f.Elements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, FSA_PCE_ON_DISK);
  EXPECT_EQ(list[0].partition.container, 20u);
  EXPECT_EQ(list[0].partition.ownerSerial, 0x1234u);
  EXPECT_EQ(list[1].kind, FSA_PCE_FREE) << "the newer record's place reads as free";
  EXPECT_EQ(list[1].partition.startSector, 128u + 2048u);
  EXPECT_EQ(list[1].partition.sectorCount, kUsable1GiB - 2048u);
}

// The cluster partner's list merges in by drive handle, the partner's
// first on ties; a reference element yields to the other list's.
TEST(PartitionCache, PartnerListMergesByDrive) {
  auto element = [](u32 drive, u32 kind, u32 tag) {
    FSA_PARTITION_CACHE_ELEMENT e;
    std::memset(&e, 0, sizeof(e));
    e.partition.slice = drive;
    e.kind = kind;
    e.partition.container = static_cast<u16>(tag);
    return e;
  };
  std::vector<FSA_PARTITION_CACHE_ELEMENT> own{element(1, FSA_PCE_MATCHED, 1), element(3, FSA_PCE_FREE, 2),
                                               element(7, FSA_PCE_REFERENCE, 3)};
  std::vector<FSA_PARTITION_CACHE_ELEMENT> partner{element(0xFFFFFFFF, FSA_PCE_MATCHED, 11),
                                                   element(3, FSA_PCE_MATCHED, 12), element(9, FSA_PCE_FREE, 13)};
  std::vector<FSA_PARTITION_CACHE_ELEMENT> merged;
  CT_MergePartnerList(own.data(), 3, partner.data(), 3, merged);
  std::vector<u32> order;
  for (const FSA_PARTITION_CACHE_ELEMENT& e : merged) order.push_back(e.partition.container);
  // -1 (a drive the partner's map has no place for) sorts first.
  EXPECT_EQ(order, (std::vector<u32>{11, 1, 12, 2, 13, 3}));
}

// ---- room, limits and lookups --------------------------------------------------

TEST(PartitionCache, RoomCheckCountsOwnPartitionsAndFreeSpace) {
  CacheFixture f(ListConfig());
  f.Open();
  u32 counted = 0;
  for (const FSA_PARTITION_CACHE_ELEMENT& e : f.Elements())
    counted += e.partition.ownerSerial == kSerial || e.kind == FSA_PCE_FREE;
  ASSERT_LT(counted, CT_MAX_PARTITIONS);
  EXPECT_NO_THROW(CT_CheckMaxNumberOfPartitions(f.ctx, CT_MAX_PARTITIONS - counted));
  try {
    CT_CheckMaxNumberOfPartitions(f.ctx, CT_MAX_PARTITIONS - counted + 1);
    ADD_FAILURE() << "one partition more than 256 was allowed";
  } catch (FSA_STATUS status) {
    EXPECT_EQ(status, FSA_STS_PARTITION_LIMIT);
  }
  EXPECT_EQ(CT_GetMaxNumberOfCtrPartitions(f.ctx), 10u);
  const FSA_SCSI_DEVICE disk1{0, 1, 0, 0, kSerial};
  EXPECT_EQ(CT_GetNumberOfPartitionsAlreadyOnDevice(f.ctx, &disk1), 2u);
  EXPECT_EQ(CT_GetNumberOfPartitionsAlreadyOnDevice(f.ctx, nullptr), 0u);
}

// Containers are found by their partitions only on disks of a shared disk
// set; a controller without one finds none.
TEST(PartitionCache, ContainersFoundOnSharedDiskSets) {
  for (bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    json extra{{"disks", Disks(2)},
               {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                           {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "64MiB"}}})},
               {"diskSets", json::array({{{"label", "set"}, {"slices", {0}}}})},
               {"cluster", {{"channels", json::array({{{"shared", shared}}})}}}};
    CacheFixture f(OneAdapterConfig(0, extra));
    f.Open();
    EXPECT_EQ(CT_DoesCtrExistLocally(f.ctx, 0), shared ? 1u : 0u);
    EXPECT_EQ(CT_DoesCtrExistLocally(f.ctx, 1), 0u) << "disk 1 is in no disk set";
    FSA_DISK_SET_INFO info;
    CT_GetCtrDiskSetInfo(f.ctx, 0, &info);
    EXPECT_EQ(info.diskSetNumber != 0, shared);
    EXPECT_EQ(CT_GetCtrSerialNumber(f.ctx, 0), shared ? kSerial : 0u);
    FSA_PARTITION_CACHE_ELEMENT* e = nullptr;
    CT_GetScsiPCE(f.ctx, static_cast<int>(DriveOf(1)), &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->partition.container, 1u);
  }
}

// Byte 79 of 0 names no reconfiguration: it does not make every partition
// on a shared disk set one of container 0's.
TEST(PartitionCache, NoPartitionBelongsToContainerZeroByAnEmptyRelation) {
  json extra{{"disks", Disks(2)},
             {"containers", json::array({{{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                         {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "64MiB"}}})},
             {"diskSets", json::array({{{"label", "set"}, {"slices", {1}}}})},
             {"cluster", {{"channels", json::array({{{"shared", true}}})}}}};
  CacheFixture f(OneAdapterConfig(0, extra));
  f.Open();
  EXPECT_EQ(CT_DoesCtrExistLocally(f.ctx, 1), 1u);
  EXPECT_EQ(CT_DoesCtrExistLocally(f.ctx, 0), 0u) << "disk 0 is in no disk set";
  FSA_DISK_SET_INFO info;
  CT_GetCtrDiskSetInfo(f.ctx, 0, &info);
  EXPECT_EQ(info.diskSetNumber, 0u);
}

// ---- validity --------------------------------------------------------------------

FSAAPI_CONTEXT* g_invalidateOnce = nullptr;
void InvalidateDuringBuild(FSAAPI_CONTEXT* ctx) {
  if (ctx != g_invalidateOnce) return;
  g_invalidateOnce = nullptr;
  CT_InvalidateCache(ctx);
}

// An invalidation that comes while a rebuild reads the controller is not
// lost: the list just built is taken as stale, and the next lookup builds
// again. Without one, the cache stays valid.
TEST(PartitionCache, InvalidationDuringARebuildIsNotLost) {
  CacheFixture f(ListConfig());
  f.Open();
  f.emu.Control({"request-log", "clear"});
  ASSERT_EQ(CT_UpdateCache(f.ctx), 1u);
  ASSERT_EQ(CT_UpdateCache(f.ctx), 1u);
  EXPECT_EQ(f.Requests(CT_GET_PARTITION_TABLE), 1u) << "a valid cache is not read again";

  CT_InvalidateCache(f.ctx);
  g_invalidateOnce = f.ctx;
  g_partitionListBuildHook = InvalidateDuringBuild;
  f.emu.Control({"request-log", "clear"});
  const FSA_STATUS first = CT_UpdateCache(f.ctx);
  g_partitionListBuildHook = nullptr;
  ASSERT_EQ(first, 1u);
  EXPECT_EQ(g_invalidateOnce, nullptr) << "the hook ran inside the rebuild";
  ASSERT_EQ(CT_UpdateCache(f.ctx), 1u);
  ASSERT_EQ(CT_UpdateCache(f.ctx), 1u);
  EXPECT_EQ(f.Requests(CT_GET_PARTITION_TABLE), 2u)
      << "the invalidation during the first rebuild made the next lookup build again, and only it";
}

// A change the library makes invalidates the cache; the next lookup reads
// the controller again and sees the change.
TEST(PartitionCache, AChangeInvalidates) {
  CacheFixture f(ListConfig());
  f.Open();
  ASSERT_EQ(f.Elements()[0].kind, FSA_PCE_MATCHED);
  CT_DestroyContainer(f.ctx, 0, 0, 0);
  const FSA_PARTITION_CACHE_ELEMENT first = f.Elements()[0];
  EXPECT_EQ(first.kind, FSA_PCE_FREE) << "volume 0's partition became free space again";
  EXPECT_EQ(first.partition.startSector, 128u);
  EXPECT_EQ(first.partition.sectorCount, 64 * kMiB);
}

// ---- cost --------------------------------------------------------------------------

// Requests of one rebuild, and of one enumeration of every container after
// it, on a controller with n volumes, one on each disk.
struct Cost {
  size_t rebuild = 0;
  size_t listing = 0;
};
Cost RequestsFor(u32 n) {
  json containers = json::array();
  for (u32 i = 0; i < n; ++i)
    containers.push_back({{"kind", "volume"}, {"number", i}, {"disks", {i}}, {"size", "8MiB"}});
  CacheFixture f(OneAdapterConfig(0, {{"disks", Disks(n)}, {"containers", containers}}));
  f.Open();
  Cost cost;
  if (::testing::Test::HasFatalFailure()) return cost;
  f.emu.Control({"request-log", "clear"});
  CT_InvalidateCache(f.ctx);
  EXPECT_EQ(CT_UpdateCache(f.ctx), 1u);
  cost.rebuild = f.Fibs();
  f.emu.Control({"request-log", "clear"});
  std::vector<u8> bytes(FSA_CONTAINER_INFO_MAX_SIZE);
  FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.data());
  tag_FSA_CONTAINER previous{};
  const tag_FSA_CONTAINER* from = nullptr;
  u32 listed = 0;
  while (FsaGetContainerInfo(f.handle, 1, from, info, FSA_CONTAINER_INFO_MAX_SIZE) == 1) {
    previous = info->container;
    from = &previous;
    ++listed;
  }
  EXPECT_EQ(listed, n);
  cost.listing = f.Fibs();
  return cost;
}

// A rebuild, and a listing, cost the same number of requests for each
// further container: their counts grow with the containers, not with their
// square.
TEST(PartitionCache, RequestsGrowLinearly) {
  const Cost c4 = RequestsFor(4), c8 = RequestsFor(8), c16 = RequestsFor(16);
  ASSERT_GT(c4.rebuild, 0u);
  struct Measure {
    const char* what;
    size_t Cost::*count;
    double most;  // requests per further container
  } measures[] = {{"rebuild", &Cost::rebuild, 10.0}, {"listing", &Cost::listing, 40.0}};
  for (const Measure& m : measures) {
    const double small = static_cast<double>(c8.*m.count - c4.*m.count) / 4;
    const double large = static_cast<double>(c16.*m.count - c8.*m.count) / 8;
    EXPECT_LE(large, small + 1.0) << m.what << ": " << c4.*m.count << ", " << c8.*m.count << " and "
                                  << c16.*m.count << " requests for 4, 8 and 16 containers";
    EXPECT_LE(small, m.most) << m.what << ": requests per container";
  }
}

}  // namespace
