// Controller cache settings against the emulator: the adapter-wide sizes
// and their limits, one container's settings in its partitions, refusals
// that change nothing, a failed read that reports failure, statistics with
// the write-cache status and counters that only a read handing them over
// clears, flush and release, and buffers of containers that no longer
// exist.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/device_emulator.h"
#include "api/devices/fa_cache.h"
#include "api/fa_api.h"
#include "port/fsa_fib.h"

namespace {

using nlohmann::json;

// Containers: 0 a volume holding 5 raw buffers (2 dirty), 1 a locked
// volume, 2 a stripe over two disks, 24 a volume numbered past the cached
// ones; 30 names no container but still has 3 buffers.
std::string CacheConfig(const json& more = json::object()) {
  json adapter{{"disks", json::array({{{"bus", 0}, {"count", 5}, {"size", "1GiB"}}})},
               {"containers", json::array({
                                  {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "64MiB"}},
                                  {{"kind", "volume"}, {"number", 1}, {"disks", {1}}, {"size", "64MiB"}, {"locked", true}},
                                  {{"kind", "stripe"}, {"number", 2}, {"disks", {2, 3}}, {"size", "64MiB"}},
                                  {{"kind", "volume"}, {"number", 24}, {"disks", {4}}, {"size", "64MiB"}},
                              })},
               {"caches", {{"buffers", {{"0", {{"raw", 5}, {"dirty", 2}}}, {"30", {{"raw", 3}}}}}}}};
  for (auto it = more.begin(); it != more.end(); ++it) adapter[it.key()] = it.value();
  return OneAdapterConfig(0, adapter);
}

tag_FSA_CONTAINER Ctr(u32 number) { return tag_FSA_CONTAINER{number, 0, 0}; }

// Each parameterised case is named by its own name.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& i) const {
    return i.param.name;
  }
};

class CacheTest : public DeviceTest {
 protected:
  explicit CacheTest(const std::string& config = CacheConfig()) : DeviceTest(config) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  // Container-configuration commands of this number sent since the log was cleared.
  size_t CtSent(u32 ct) {
    size_t n = 0;
    for (const json& fib : Fibs(ContainerCommand)) n += Word(fib, 0) == VM_ContainerConfig && Word(fib, 1) == ct;
    return n;
  }
  // The cache bytes {read, write} of a container's member partitions, in
  // memory and in their records on the disks.
  std::vector<std::pair<u32, u32>> MemberCacheBytes(u32 number) {
    std::vector<std::pair<u32, u32>> out;
    std::vector<u32> entries;
    const json records = Model("containerRecords");
    for (const json& c : records["list"])
      if (c["number"] == number) entries = c["members"].get<std::vector<u32>>();
    auto bytes = [](const json& p) { return std::make_pair(p.value("readCache", 0u), p.value("writeCache", 0u)); };
    const json table = Model("partitionTable");
    for (const json& p : table)
      for (u32 e : entries)
        if (p["entry"] == e) out.push_back(bytes(p));
    const json disks = Model("disks");
    for (const json& d : disks)
      for (const json& r : d["records"])
        for (u32 e : entries)
          if (r.value("entry", 0u) == e) out.push_back(bytes(r));
    return out;
  }
  json Buffers() { return Model("caches")["buffers"]; }
};

// ---- adapter-wide sizes ------------------------------------------------------

TEST_F(CacheTest, GlobalSizesRoundTripAndEveryClientHearsOfThem) {
  FSA_GLOBAL_CACHE_PARAMS p{};
  ASSERT_EQ(FsaContainerGetGlobalCacheParams(handle, &p), 1u);
  EXPECT_EQ(p.sizeUnit, 1024u);
  EXPECT_EQ(p.readSize, 4096u);
  EXPECT_EQ(p.writeSize, 4096u);
  EXPECT_EQ(p.largestRead, 65536u);
  EXPECT_EQ(p.largestWrite, 65536u);
  EXPECT_EQ(p.smallestRead, 512u);
  EXPECT_EQ(p.smallestWrite, 512u);

  // A second client of the adapter learns of the change.
  void* other = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_ONLY, &other), 1u);
  EventRecorder heard;
  ASSERT_EQ(FsaRegisterGeneralCallback(other, FSA_EVENT_CACHE_SIZES, EventRecorder::Callback, &heard), 1u);
  p.readSize = 2048;
  p.writeSize = 1024;
  ASSERT_EQ(FsaContainerSetGlobalCacheParams(handle, &p), 1u);
  EXPECT_EQ(Model("caches")["readSize"], 2048);
  EXPECT_EQ(Model("caches")["writeSize"], 1024);
  FSA_GLOBAL_CACHE_PARAMS back{};
  ASSERT_EQ(FsaContainerGetGlobalCacheParams(other, &back), 1u);
  EXPECT_EQ(back.readSize, 2048u);
  EXPECT_EQ(back.writeSize, 1024u);
  EXPECT_TRUE(heard.WaitFor(FSA_EVENT_CACHE_SIZES));
  EXPECT_EQ(heard.Last(FSA_EVENT_CACHE_SIZES).details.w[0], 0u);

  EXPECT_EQ(FsaContainerSetGlobalCacheParams(other, &p), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaContainerSetGlobalCacheParams(handle, nullptr), FSA_STS_BAD_PARAMETER);
  EXPECT_EQ(FsaCloseAdapter(other), 1u);

  // Sizes that were set are reported set, even when the announcement fails.
  emu.Control({"inject-ioctl-failure", "0", "SENDFIB", "EIO", "1", std::to_string(AifRequest)});
  p.readSize = 8192;
  EXPECT_EQ(FsaContainerSetGlobalCacheParams(handle, &p), 1u);
  EXPECT_EQ(Model("caches")["readSize"], 8192);
}

struct SizeCase {
  const char* name;
  u32 read;
  u32 write;
  FSA_STATUS status;
};

class GlobalSizeTest : public CacheTest, public ::testing::WithParamInterface<SizeCase> {};

// Sizes are checked against the controller's limits in a fixed order
// (read below, read above, write below, write above, as signed numbers);
// a refused size changes nothing and nothing is sent.
TEST_P(GlobalSizeTest, AreCheckedAgainstTheControllersLimits) {
  const SizeCase& c = GetParam();
  const json before = Model("caches");
  ClearLog();
  FSA_GLOBAL_CACHE_PARAMS p{};
  p.readSize = c.read;
  p.writeSize = c.write;
  EXPECT_EQ(FsaContainerSetGlobalCacheParams(handle, &p), c.status);
  if (c.status == FSA_STS_SUCCESS) {
    EXPECT_EQ(Model("caches")["readSize"], c.read);
    EXPECT_EQ(Model("caches")["writeSize"], c.write);
  } else {
    EXPECT_EQ(Model("caches"), before);
    EXPECT_EQ(CtSent(CT_SET_CACHE_SIZE), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GlobalSizeTest,
    ::testing::Values(SizeCase{"Smallest", 512, 512, FSA_STS_SUCCESS},
                      SizeCase{"Largest", 65536, 65536, FSA_STS_SUCCESS},
                      SizeCase{"ReadBelow", 511, 4096, FSA_STS_READ_CACHE_TOO_SMALL},
                      SizeCase{"ReadAbove", 65537, 4096, FSA_STS_READ_CACHE_TOO_LARGE},
                      SizeCase{"ReadBeforeWrite", 511, 1, FSA_STS_READ_CACHE_TOO_SMALL},
                      SizeCase{"ReadNegative", 0x80000000u, 4096, FSA_STS_READ_CACHE_TOO_SMALL},
                      SizeCase{"WriteBelow", 4096, 511, FSA_STS_WRITE_CACHE_TOO_SMALL},
                      SizeCase{"WriteAbove", 4096, 65537, FSA_STS_WRITE_CACHE_TOO_LARGE}),
    CaseName());

// ---- one container's settings ------------------------------------------------

struct SettingCase {
  const char* name;
  u32 read, write;          // given
  u32 readKept, writeKept;  // what the controller keeps
};

class ContainerSettingTest : public CacheTest, public ::testing::WithParamInterface<SettingCase> {};

// A setting goes to every member partition, in memory and on the disks,
// and reads back as kept; a read setting without bit 0 and a write setting
// with neither bit are sent as 0.
TEST_P(ContainerSettingTest, RoundTripsThroughEveryMemberPartition) {
  const SettingCase& c = GetParam();
  tag_FSA_CONTAINER stripe = Ctr(2);
  tag_FSA_CONTAINER_PARAMS p{};
  ASSERT_EQ(FsaContainerGetCacheParams(handle, &stripe, &p), 1u);
  EXPECT_EQ(p.readCache, 1u) << "a new container reads through the cache";
  EXPECT_EQ(p.writeCache, 0u) << "and writes around it";
  const tag_FSA_CONTAINER_PARAMS set{c.read, c.write};
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &stripe, &set), 1u);
  ASSERT_EQ(FsaContainerGetCacheParams(handle, &stripe, &p), 1u);
  EXPECT_EQ(p.readCache, c.readKept);
  EXPECT_EQ(p.writeCache, c.writeKept);
  const auto bytes = MemberCacheBytes(2);
  ASSERT_EQ(bytes.size(), 4u) << "two partitions, in memory and on disk";
  for (const auto& b : bytes) EXPECT_EQ(b, std::make_pair(c.readKept, c.writeKept));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ContainerSettingTest,
    ::testing::Values(SettingCase{"BothOn", 1, 1, 1, 1}, SettingCase{"BothOff", 0, 0, 0, 0},
                      SettingCase{"ReadWithoutBit0", 2, 1, 0, 1}, SettingCase{"WriteAlways", 1, 2, 1, 2},
                      SettingCase{"AllBits", 3, 3, 3, 3}, SettingCase{"WriteWithNeitherBit", 1, 4, 1, 0}),
    CaseName());

struct RefusalCase {
  const char* name;
  u32 container;
  FSA_STATUS status;
};

class SettingRefusalTest : public CacheTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused setting sends no setting command and changes no partition.
TEST_P(SettingRefusalTest, ChangesNothing) {
  const RefusalCase& c = GetParam();
  const json before = Model("partitionTable");
  ClearLog();
  tag_FSA_CONTAINER ctr = Ctr(c.container);
  const tag_FSA_CONTAINER_PARAMS set{1, 2};
  EXPECT_EQ(FsaContainerSetCacheParams(handle, &ctr, &set), c.status);
  EXPECT_EQ(CtSent(CT_CACHE_SET), 0u);
  EXPECT_EQ(Model("partitionTable"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SettingRefusalTest,
    ::testing::Values(RefusalCase{"NoSuchContainer", 30, FSA_STS_NO_SUCH_CONTAINER},
                      RefusalCase{"NumberAbove23", 24, FSA_STS_CACHE_CONTAINER_TOO_HIGH},
                      RefusalCase{"Locked", 1, FSA_STS_CONTAINER_LOCKED}),
    CaseName());

TEST_F(CacheTest, SettingsNeedAReadWriteOpen) {
  Close();
  Open(FSA_ACC_READ_ONLY);
  tag_FSA_CONTAINER ctr = Ctr(0);
  tag_FSA_CONTAINER_PARAMS p{1, 1};
  EXPECT_EQ(FsaContainerSetCacheParams(handle, &ctr, &p), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaContainerGetCacheParams(handle, &ctr, &p), 1u);
  EXPECT_EQ(FsaContainerGetCacheParams(handle, &ctr, nullptr), FSA_STS_BAD_PARAMETER);
}

// The settings are read before they are changed; a read that fails is
// reported as a failure, never as caches that are off, and a change whose
// container could not be read and checked is not made.
TEST_F(CacheTest, AFailedReadIsReportedAndLeavesTheCacheAsItWas) {
  tag_FSA_CONTAINER ctr = Ctr(0);
  const tag_FSA_CONTAINER_PARAMS on{1, 1};
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &ctr, &on), 1u);
  const json before = Model("partitionTable");
  const std::string partitionRead = std::to_string(CT_GET_PARTITION_INFO);

  emu.Control({"force-reply", "0", "ct", partitionRead, "0"});
  tag_FSA_CONTAINER_PARAMS read{7, 7};
  EXPECT_EQ(FsaContainerGetCacheParams(handle, &ctr, &read), FSA_STS_NO_PARTITION_TABLE);

  ClearLog();
  emu.Control({"force-reply", "0", "ct", partitionRead, "0"});
  const tag_FSA_CONTAINER_PARAMS off{0, 0};
  EXPECT_EQ(FsaContainerSetCacheParams(handle, &ctr, &off), FSA_STS_NO_PARTITION_TABLE);
  EXPECT_EQ(CtSent(CT_CACHE_SET), 0u);
  EXPECT_EQ(Model("partitionTable"), before);
  ASSERT_EQ(FsaContainerGetCacheParams(handle, &ctr, &read), 1u);
  EXPECT_EQ(read.writeCache, 1u);
}

// ---- statistics ----------------------------------------------------------------

TEST_F(CacheTest, StatisticsSizesAndRecords) {
  // The head alone.
  std::vector<u8> record(FSA_CACHE_STATS_HEAD_SIZE + FSA_CACHE_STATS_ENTRY_SIZE, 0xEE);
  u32 size = FSA_CACHE_STATS_HEAD_SIZE;
  ASSERT_EQ(FsaGetContainerCacheStats(handle, nullptr, FSA_CACHE_STATS_READ, &size, record.data()), 1u);
  EXPECT_EQ(size, 76u);
  FSA_CACHE_STATS head;
  std::memcpy(&head, record.data(), sizeof(head));
  EXPECT_EQ(head.entryCount, 0u);
  EXPECT_EQ(head.largestRead, 65536u);
  EXPECT_EQ(head.smallestWrite, 512u);
  EXPECT_EQ(head.readSize, 4096u);
  EXPECT_EQ(record[76], 0xEE) << "nothing written past the head";

  // The size question, and a record with room for the head only.
  tag_FSA_CONTAINER ctr = Ctr(0);
  size = 0;
  EXPECT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_READ, &size, nullptr), FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 168u);
  size = 76;
  EXPECT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_READ, &size, record.data()),
            FSA_STS_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 168u);
  EXPECT_EQ(record[76], 0xEE);
  size = 200;
  EXPECT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_READ, &size, nullptr), FSA_STS_BAD_PARAMETER);

  // The container's entry: its buffers and settings, and the write cache's state.
  const tag_FSA_CONTAINER_PARAMS on{1, 1};
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &ctr, &on), 1u);
  size = static_cast<u32>(record.size());
  ASSERT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_CLEAR, &size, record.data()), 1u);
  EXPECT_EQ(size, 168u);
  std::memcpy(&head, record.data(), sizeof(head));
  EXPECT_EQ(head.entryCount, 1u);
  FSA_CACHE_STATS_ENTRY entry;
  std::memcpy(&entry, record.data() + 76, sizeof(entry));
  EXPECT_EQ(entry.container, 0u);
  EXPECT_EQ(entry.statistics[0], 5u) << "raw buffers";
  EXPECT_EQ(entry.statistics[1], 2u) << "of which dirty";
  EXPECT_EQ(entry.statistics[2], 1u) << "read flags";
  EXPECT_EQ(entry.statistics[3], 1u) << "write flags";
  EXPECT_EQ(entry.writeCacheStatus, FSA_WC_ACTIVE_PROTECTED);

  // Numbers past the adapter's highest have no entry; an unknown selector
  // is the controller's refusal.
  tag_FSA_CONTAINER beyond = Ctr(64);
  EXPECT_EQ(FsaGetContainerCacheStats(handle, &beyond, FSA_CACHE_STATS_READ, &size, record.data()),
            FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(FsaGetContainerCacheStats(handle, &ctr, 7, &size, record.data()), FSA_STS_NO_CACHE_STATS);
}

// The counters of the statistics run with the controller's clock. A size
// question never clears them, even with the clearing selector; the read
// that hands them over does, and the moment is kept with the model.
TEST_F(CacheTest, StatisticsCountersClearOnlyWhenHandedOver) {
  auto read = [&](int selector, const tag_FSA_CONTAINER* ctr, u32 room, FSA_STATUS expected) {
    std::vector<u8> record(FSA_CACHE_STATS_HEAD_SIZE + FSA_CACHE_STATS_ENTRY_SIZE, 0);
    u32 size = room;
    EXPECT_EQ(FsaGetContainerCacheStats(handle, ctr, selector, &size, room ? record.data() : nullptr), expected);
    FSA_CACHE_STATS head;
    std::memcpy(&head, record.data(), sizeof(head));
    return head;
  };
  Step(1, 10000);
  const tag_FSA_CONTAINER ctr = Ctr(0);
  read(FSA_CACHE_STATS_CLEAR, nullptr, 0, FSA_STS_BUFFER_TOO_SMALL);
  read(FSA_CACHE_STATS_CLEAR, &ctr, FSA_CACHE_STATS_HEAD_SIZE, FSA_STS_BUFFER_TOO_SMALL);
  const FSA_CACHE_STATS shown = read(FSA_CACHE_STATS_CLEAR, nullptr, FSA_CACHE_STATS_HEAD_SIZE, 1);
  EXPECT_GT(shown.headWords9To16[7], 0u) << "NV buffers free at the writes";
  EXPECT_GT(shown.headWord17, 0u) << "NV writes";
  EXPECT_GT(shown.headWord18, 0u) << "NV waits";
  EXPECT_EQ(Model("caches")["countersSinceMs"], 10000u);

  const FSA_CACHE_STATS after = read(FSA_CACHE_STATS_READ, nullptr, FSA_CACHE_STATS_HEAD_SIZE, 1);
  EXPECT_EQ(after.headWords9To16[7], 0u);
  EXPECT_EQ(after.headWord17, 0u);
  EXPECT_EQ(after.headWord18, 0u);
  for (u32 word = 3; word < 7; ++word) {
    EXPECT_GT(after.headWords9To16[word], 0u) << "head word " << 9 + word;
    EXPECT_EQ(after.headWords9To16[word], shown.headWords9To16[word]) << "the gauges stay";
  }
  Step(1, 1000);
  const FSA_CACHE_STATS again = read(FSA_CACHE_STATS_READ, nullptr, FSA_CACHE_STATS_HEAD_SIZE, 1);
  EXPECT_GT(again.headWord17, 0u);
  EXPECT_LT(again.headWord17, shown.headWord17);
}

struct StatusCase {
  const char* name;
  const char* battery;  // as the emulator's battery verb names it; "" leaves it ok
  u32 write;            // the container's write setting
  u32 status;           // FSA_WRITE_CACHE_STATUS
};

class WriteCacheStatusTest : public CacheTest, public ::testing::WithParamInterface<StatusCase> {};

// The write-cache status combines the container's write setting with the
// battery's state.
TEST_P(WriteCacheStatusTest, FollowsTheSettingAndTheBattery) {
  const StatusCase& c = GetParam();
  tag_FSA_CONTAINER ctr = Ctr(0);
  const tag_FSA_CONTAINER_PARAMS set{1, c.write};
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &ctr, &set), 1u);
  if (c.battery[0] != 0) emu.Control({"battery", "0", c.battery});
  std::vector<u8> record(168);
  u32 size = 168;
  ASSERT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_READ, &size, record.data()), 1u);
  FSA_CACHE_STATS_ENTRY entry;
  std::memcpy(&entry, record.data() + 76, sizeof(entry));
  EXPECT_EQ(entry.writeCacheStatus, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Battery, WriteCacheStatusTest,
    ::testing::Values(StatusCase{"OkProtected", "", 1, FSA_WC_ACTIVE_PROTECTED},
                      StatusCase{"OkAlways", "", 2, FSA_WC_ACTIVE_PROTECTED},
                      StatusCase{"OkOff", "", 0, FSA_WC_INACTIVE_DISABLED},
                      StatusCase{"ReconditioningProtected", "reconditioning", 1, FSA_WC_INACTIVE_RECONDITIONING},
                      StatusCase{"ReconditioningAlways", "reconditioning", 2, FSA_WC_ACTIVE_RECONDITIONING},
                      StatusCase{"LowProtected", "low", 1, FSA_WC_INACTIVE_BATTERY_LOW},
                      StatusCase{"LowAlways", "low", 2, FSA_WC_ACTIVE_BATTERY_LOW},
                      StatusCase{"AbsentProtected", "absent", 1, FSA_WC_INACTIVE_NO_BATTERY},
                      StatusCase{"AbsentAlways", "absent", 2, FSA_WC_ACTIVE_NO_BATTERY}),
    CaseName());

// The status without a battery-backed write cache, on a shared channel, and
// with a battery state that could not be read.
TEST(CacheStatistics, WriteCacheStatusBeyondTheBattery) {
  struct Case {
    const char* name;
    json config;
    const char* forcedFib;  // a FIB command answered with a failure
    u32 status;
  } cases[] = {
      {"NoBatteryBackedCache", {{"info", {{"20", 0}}}}, "", FSA_WC_NOT_SUPPORTED},
      {"SharedChannel",
       {{"diskSets", json::array({{{"label", "set"}, {"slices", {0}}}})},
        {"cluster", {{"channels", json::array({{{"shared", true}}})}}}},
       "",
       FSA_WC_INACTIVE_SHARED_CHANNEL},
      {"BatteryUnread", json::object(), "300", FSA_WC_ACTIVE_NOT_PROTECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiEmulator emu(CacheConfig(c.config));
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    void* handle = nullptr;
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    tag_FSA_CONTAINER ctr = Ctr(0);
    const tag_FSA_CONTAINER_PARAMS always{1, 2};
    EXPECT_EQ(FsaContainerSetCacheParams(handle, &ctr, &always), 1u);
    if (c.forcedFib[0] != 0) emu.Control({"force-reply", "0", "fib", c.forcedFib, "1"});
    std::vector<u8> record(168);
    u32 size = 168;
    EXPECT_EQ(FsaGetContainerCacheStats(handle, &ctr, FSA_CACHE_STATS_READ, &size, record.data()), 1u);
    FSA_CACHE_STATS_ENTRY entry;
    std::memcpy(&entry, record.data() + 76, sizeof(entry));
    EXPECT_EQ(entry.writeCacheStatus, c.status);
    EXPECT_EQ(FsaCloseAdapter(handle), 1u);
  }
}

// ---- flush, release and buffers no container owns ------------------------------

TEST_F(CacheTest, FlushWritesTheDirtyBuffersAndReleaseLetsThemGo) {
  tag_FSA_CONTAINER ctr = Ctr(0);
  ASSERT_EQ(FsaFlushContainerCache(handle, &ctr), 1u);
  EXPECT_EQ(Buffers()["0"], json({{"raw", 5}, {"dirty", 0}}));
  u32 released = 0;
  ASSERT_EQ(FsaReleaseContainerCache(handle, &ctr, &released), 1u);
  EXPECT_EQ(released, 5u);
  EXPECT_FALSE(Buffers().contains("0"));
  EXPECT_EQ(FsaReleaseContainerCache(handle, &ctr, nullptr), 1u) << "nothing left to release";

  const json before = Model("caches");
  tag_FSA_CONTAINER none = Ctr(30);
  EXPECT_EQ(FsaFlushContainerCache(handle, &none), FSA_STS_CANNOT_FLUSH_CACHE);
  tag_FSA_CONTAINER beyond = Ctr(200);
  EXPECT_EQ(FsaReleaseContainerCache(handle, &beyond, &released), FSA_STS_CANNOT_TOSS_CACHE);
  EXPECT_EQ(Model("caches"), before);
  Close();
  Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaFlushContainerCache(handle, &ctr), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(FsaReleaseContainerCache(handle, &none, nullptr), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Model("caches"), before);
}

TEST_F(CacheTest, BuffersOfContainersThatNoLongerExistAreFoundAndReleased) {
  EXPECT_EQ(FsaAreThereOphanRawBuffers(handle, 0), 1u);
  EXPECT_EQ(Buffers()["30"]["raw"], 3) << "finding them releases nothing";
  EXPECT_EQ(FsaAreThereOphanRawBuffers(handle, 1), 1u);
  EXPECT_FALSE(Buffers().contains("30"));
  EXPECT_EQ(Buffers()["0"]["raw"], 5) << "a container's own buffers stay";
  EXPECT_EQ(FsaAreThereOphanRawBuffers(handle, 0), 0u);

  // A delete takes the container's buffers with it: none is left behind.
  CT_DestroyContainer(ctx, 0, 0, 0);
  EXPECT_FALSE(Buffers().contains("0"));
  EXPECT_EQ(FsaAreThereOphanRawBuffers(handle, 0), 0u);
}

TEST_F(CacheTest, AReleaseThatFailsIsReported) {
  Close();
  Open(FSA_ACC_READ_ONLY);
  EXPECT_EQ(FsaAreThereOphanRawBuffers(handle, 1), FSA_STS_NEEDS_READ_WRITE);
  EXPECT_EQ(Buffers()["30"]["raw"], 3);
}

// ---- settings of containers without partitions of their own ------------------

// A reconfiguration (7 from 5 to 6) reports its destination's settings; a
// snapshot pair (8 of 9) the first member's of the hidden containers that
// hold their data; a container known only from its partitions, none.
TEST(CacheSettings, ContainersWithoutPartitionsOfTheirOwn) {
  json containers = json::array({
      {{"kind", "volume"}, {"number", 5}, {"disks", {0}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 6}, {"disks", {1}}, {"size", "8MiB"}},
      {{"kind", "reconfiguring"}, {"number", 7}, {"from", 5}, {"to", 6}},
      {{"kind", "volume"}, {"number", 8}, {"disks", {2}}, {"size", "8MiB"}},
      {{"kind", "volume"}, {"number", 9}, {"disks", {3}}, {"size", "8MiB"}},
      {{"kind", "snapshot-pair"}, {"source", 8}, {"backing", 9}},
      {{"kind", "stripe"}, {"number", 10}, {"disks", {0, 1}}, {"size", "4MiB"}, {"phantom", true}},
  });
  ApiEmulator emu(OneAdapterConfig(
      0, {{"disks", json::array({{{"bus", 0}, {"count", 4}, {"size", "1GiB"}}})}, {"containers", containers}}));
  ASSERT_TRUE(emu.Ready()) << emu.StartLog();
  void* handle = nullptr;
  ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
  tag_FSA_CONTAINER five = Ctr(5), six = Ctr(6);
  const tag_FSA_CONTAINER_PARAMS sourceSettings{0, 1}, destinationSettings{1, 2};
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &five, &sourceSettings), 1u);
  ASSERT_EQ(FsaContainerSetCacheParams(handle, &six, &destinationSettings), 1u);
  struct Case {
    u32 container;
    u32 read, write;
  } cases[] = {{7, 1, 2}, {8, 1, 0}, {9, 1, 0}, {10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    tag_FSA_CONTAINER ctr = Ctr(c.container);
    tag_FSA_CONTAINER_PARAMS p{7, 7};
    ASSERT_EQ(FsaContainerGetCacheParams(handle, &ctr, &p), 1u);
    EXPECT_EQ(p.readCache, c.read);
    EXPECT_EQ(p.writeCache, c.write);
  }
  tag_FSA_CONTAINER none = Ctr(20);
  tag_FSA_CONTAINER_PARAMS p{};
  EXPECT_EQ(FsaContainerGetCacheParams(handle, &none, &p), FSA_STS_NO_SUCH_CONTAINER);
  EXPECT_EQ(FsaCloseAdapter(handle), 1u);
}

}  // namespace
