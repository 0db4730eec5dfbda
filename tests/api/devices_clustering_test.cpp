// Clustering against the emulator: owner ids, whether an adapter runs
// clustered, the cluster information and the partner bus and device maps
// (a table of cases), the shared-bus test, the host name sent to every
// adapter, finding the adapter of a disk set, the claims on disk sets, and
// a drive operation forwarded to the clustered adapter that owns the drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/device_emulator.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"

namespace {

using nlohmann::json;

constexpr u64 kOwnId = 0xFAFAF001ull << 32 | 0x00C0FFEE;
constexpr u64 kPartnerId = 0x1234ull << 32 | 0xBEEF;
constexpr u64 kSet = 0x01F00000ull << 32 | 1;
const std::string kPartnerHost(60, 'h');
const std::string kPartnerName = "PARTNER-NAME-16B";

// Four buses: 0 and 2 both map to the partner's bus 3, 3 to its bus 0, bus
// 1 is not shared.
json ClusterPart() {
  json channels = json::array({{{"shared", true}, {"partnerBus", 3}, {"partnerWord", 10}},
                               {{"shared", false}},
                               {{"shared", true}, {"partnerBus", 3}},
                               {{"shared", true}, {"partnerBus", 0}}});
  return {{"channels", channels}, {"partnerHost", kPartnerHost}, {"partnerName", kPartnerName},
          {"partnerId", kPartnerId}};
}

std::string ClusteringConfig() {
  json disks = json::array({{{"bus", 0}, {"target", 0}}, {{"bus", 0}, {"target", 1}}});
  json sets = json::array({{{"number", kSet}, {"owner", kOwnId}, {"slices", {0}}}});
  return OneAdapterConfig(
      0, {{"buses", 4}, {"disks", disks}, {"diskSets", sets}, {"cluster", ClusterPart()}});
}

class ClusteringTest : public DeviceTest {
 protected:
  ClusteringTest() : DeviceTest(ClusteringConfig()) {}
};

struct BusCase {
  int local;    // a local bus and the partner bus it maps to (-1 none)
  int partner;
};

TEST_F(ClusteringTest, PartnerBusMapsBothWays) {
  Open();
  const BusCase toPartner[] = {{0, 3}, {1, -1}, {2, 3}, {3, 0}, {4, -1}, {200, -1}};
  for (const BusCase& c : toPartner)
    EXPECT_EQ(FsaMapToPartnerBus(handle, static_cast<u8>(c.local)), c.partner) << c.local;
  // Two local buses map to partner bus 3: the later one answers.
  const BusCase toLocal[] = {{2, 3}, {3, 0}, {-1, 1}, {-1, 7}, {-1, 255}};
  for (const BusCase& c : toLocal)
    EXPECT_EQ(FsaMapPartnerToLocalBus(handle, static_cast<u8>(c.partner)), c.local) << c.partner;
  EXPECT_EQ(FsaMapToPartnerBus(nullptr, 0), -1);
  EXPECT_EQ(FsaMapPartnerToLocalBus(nullptr, 3), -1);
}

struct PerspectiveCase {
  const char* name;
  bool toPartner;
  u8 bus;
  FSA_STATUS status;
  u8 mapped;
};

class PerspectiveCases : public ClusteringTest, public ::testing::WithParamInterface<PerspectiveCase> {};

TEST_P(PerspectiveCases, OnlyTheBusChanges) {
  const PerspectiveCase& c = GetParam();
  Open();
  FSA_STORAGE_DEVICE in = Device(c.bus, 5, 2);
  in.scsi.adapterSerialNumber = 0x4242;
  FSA_STORAGE_DEVICE out;
  std::memset(&out, 0xEE, sizeof(out));
  const FSA_STATUS status = c.toPartner ? FsaMapToPartnersPerspective(handle, &in, &out)
                                        : FsaMapToLocalPerspective(handle, &in, &out);
  ASSERT_EQ(status, c.status);
  if (status != 1) return;
  FSA_STORAGE_DEVICE expected = in;
  expected.scsi.bus = c.mapped;
  EXPECT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, PerspectiveCases,
                         ::testing::Values(PerspectiveCase{"localShared", true, 0, 1, 3},
                                           PerspectiveCase{"localSharedTwo", true, 2, 1, 3},
                                           PerspectiveCase{"localPlain", true, 1, 433, 0},
                                           PerspectiveCase{"localBeyondBuses", true, 9, 433, 0},
                                           PerspectiveCase{"partnerBusTwice", false, 3, 1, 2},
                                           PerspectiveCase{"partnerBusZero", false, 0, 1, 3},
                                           PerspectiveCase{"partnerUnknown", false, 5, 433, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClusteringTest, MapsNeedAnOpenHandleAndDevices) {
  Open();
  FSA_STORAGE_DEVICE d = Device(0, 0), out;
  EXPECT_EQ(FsaMapToPartnersPerspective(FsaHandleFromNumber(77), &d, &out), 9u);
  EXPECT_EQ(FsaMapToLocalPerspective(FsaHandleFromNumber(77), &d, &out), 9u);
  EXPECT_EQ(FsaMapToPartnersPerspective(handle, nullptr, &out), 7u);
  EXPECT_EQ(FsaMapToLocalPerspective(handle, &d, nullptr), 7u);
}

TEST_F(ClusteringTest, ClusterInformationIsHandedOutBounded) {
  Open();
  char host[64];
  std::memset(host, 'Z', sizeof(host));
  char name[20];
  std::memset(name, 'Z', sizeof(name));
  u64 id = 0;
  u32 word = 0, count = 16;
  u32 entries[2 * 16];
  std::memset(entries, 0, sizeof(entries));
  ASSERT_EQ(FsaGetClusterInfo(handle, host, name, &id, &word, &count, entries), 1u);
  // 51 bytes of the host name, the last one the terminator.
  EXPECT_EQ(std::string(host), kPartnerHost.substr(0, 50));
  EXPECT_EQ(host[51], 'Z');
  EXPECT_EQ(std::string(name, 16), kPartnerName);
  EXPECT_EQ(name[16], 'Z');
  EXPECT_EQ(id, kPartnerId);
  EXPECT_EQ(word, 0xDu);  // buses 0, 2 and 3
  EXPECT_EQ(count, 4u);   // one entry per bus of the adapter
  EXPECT_EQ(entries[0], 3u);
  EXPECT_EQ(entries[1], 10u);
  EXPECT_EQ(entries[2], 0xFFFFFFFFu);
  EXPECT_EQ(entries[6], 0u);
  for (u32 i = 8; i < 32; ++i) EXPECT_EQ(entries[i], 0xFFFFFFFFu) << i;

  // A smaller room gets that many entries and nothing beyond them.
  u32 few[6] = {7, 7, 7, 7, 7, 7};
  count = 2;
  ASSERT_EQ(FsaGetClusterInfo(handle, nullptr, nullptr, nullptr, nullptr, &count, few), 1u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(few[0], 3u);
  EXPECT_EQ(few[2], 0xFFFFFFFFu);
  EXPECT_EQ(few[4], 7u);
  EXPECT_EQ(few[5], 7u);
}

TEST_F(ClusteringTest, SharedBusesAndMyConfig) {
  Open();
  const int shared[] = {1, 0, 1, 1};
  for (u8 bus = 0; bus < 4; ++bus) {
    FSA_SCSI_DEVICE d{bus, 0, 0, 0, 0};
    EXPECT_EQ(SCD_BUS_SHARED(ctx, &d), shared[bus]) << int{bus};
  }
  EXPECT_EQ(SCD_BUS_SHARED(ctx, nullptr), 0);
  u8 config[12 * 4];
  u32 out = 7;
  ASSERT_EQ(GetMyConfig(handle, config, 4, 0, &out), 1u);
  EXPECT_EQ(out, 0u);
  const u8 partnerBus[] = {3, 0xFF, 3, 0};
  for (u32 i = 0; i < 4; ++i) {
    u64 id;
    std::memcpy(&id, config + 12 * i, 8);
    EXPECT_EQ(id, kPartnerId);
    EXPECT_EQ(config[12 * i + 8], partnerBus[i]) << i;
  }
}

TEST_F(ClusteringTest, OwnerIds) {
  Open();
  EXPECT_EQ(FsaGetOwnerId(nullptr), 0u);
  EXPECT_EQ(FsaGetOwnerId(handle), kOwnId);
  EXPECT_EQ(FsaGetOwnerIdEx(handle, 0), kOwnId);
  EXPECT_EQ(FsaGetOwnerIdEx(handle, 1), 0u);
  EXPECT_EQ(FsaGetSerialFromDSOwner(kPartnerId), 0xBEEFu);
  EXPECT_EQ(IsAdapterClustering(handle), 0);
  EXPECT_EQ(IsAdapterClustering(FsaHandleFromNumber(77)), 0);
  // Nothing names a partner on this host.
  tag_FSA_CONTAINER c{0, 1, 0xBEEF};
  EXPECT_EQ(CTR_GET_RELEVANT_HANDLE(ctx, &c), 0u);
  FSA_STORAGE_DEVICE d = Device(0, 0), mapped;
  d.scsi.adapterSerialNumber = 0xBEEF;
  EXPECT_EQ(ScsiAdapterHandle(ctx, &d, &mapped), 0u);
  EXPECT_EQ(ScsiAdapterHandle(ctx, nullptr, &mapped), 0u);
}

// The claim table as the model keeps it: the numbers of the claimed sets.
std::vector<u64> ClaimedSets(const json& cluster) {
  std::vector<u64> out;
  for (const json& c : cluster["claims"]) out.push_back(c["number"].get<u64>());
  return out;
}

TEST_F(ClusteringTest, ClaimsOnADiskSet) {
  Open();
  FSA_DISK_SET set{kSet, 0}, unknown{0x77, 0};
  ASSERT_EQ(FsaArbitrate(handle, &set), 1u);
  EXPECT_EQ(ClaimedSets(Model("cluster")), std::vector<u64>{kSet});
  // The keep-alive goes through the synchronous path, which this host lacks.
  EXPECT_EQ(FsaKeepClaimAlive(handle, &set), 66u);
  keepalive_synchfib = 0;
  Step(1, 2500);
  EXPECT_EQ(FsaKeepClaimAlive(handle, &set), 1u);
  EXPECT_EQ(Model("cluster")["claims"][0]["lastKeepAliveMs"], 2500);
  ASSERT_EQ(FsaRelease(handle, &set), 1u);
  EXPECT_TRUE(ClaimedSets(Model("cluster")).empty());
  // Nothing claimed: nothing to release or keep alive.
  EXPECT_EQ(FsaRelease(handle, &set), 426u);
  EXPECT_EQ(FsaKeepClaimAlive(handle, &set), 426u);
  EXPECT_EQ(FsaArbitrate(handle, &unknown), 12u);
  EXPECT_EQ(FsaArbitrate(handle, nullptr), 7u);
  EXPECT_EQ(FsaKeepClaimAlive(FsaHandleFromNumber(77), &set), 9u);
  EXPECT_TRUE(ClaimedSets(Model("cluster")).empty());
  keepalive_synchfib = 1;
}

TEST_F(ClusteringTest, ClaimChangesNeedAReadWriteOpen) {
  Open(FSA_ACC_READ_ONLY);
  FSA_DISK_SET set{kSet, 0};
  EXPECT_EQ(FsaArbitrate(handle, &set), 122u);
  EXPECT_EQ(FsaRelease(handle, &set), 122u);
  EXPECT_TRUE(ClaimedSets(Model("cluster")).empty());
}

TEST_F(ClusteringTest, HostNameReachesEveryAdapter) {
  EXPECT_EQ(DS_SendHostInfoToAdapter(nullptr, 51), 0);
  EXPECT_EQ(DS_SendHostInfoToAdapter("host", 0), 0);
  ASSERT_EQ(FsaSendHostInfoToAdapters(), 1);
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  const json cluster = Model("cluster");
  EXPECT_EQ(cluster["hostName"], std::string(name).substr(0, 50));
  EXPECT_EQ(cluster["hostAdapterName"], "qvd0");
  emu.ExpectNothingLeft();
}

TEST_F(ClusteringTest, FindingTheAdapterOfADiskSetLeavesNothingOpen) {
  FSA_DISK_SET set{kSet, 0};
  u32 found = 77;
  char name[16];
  std::memset(name, 'Z', sizeof(name));
  const FSA_STATUS status = FsaGetAdapterNamebyDiskSet(&set, &found, name);
  if (status == 1) {
    EXPECT_STREQ(name, "qvd0");
    ASSERT_NE(found, 0u);
    EXPECT_EQ(FsaCloseAdapter(FsaHandleFromNumber(found)), 1u);
  } else {
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(std::string(name, 16), std::string(16, '\0'));
  }
  emu.ExpectNothingLeft();
  EXPECT_EQ(FsaGetAdapterNamebyDiskSet(nullptr, &found, name), 7u);
}

struct ClusteringWords {
  u32 mode, flag;
  int clustered;
};

TEST(AdapterClustering, FollowsTheGeneralInformationWords) {
  const ClusteringWords cases[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 0}, {2, 1, 1}, {3, 1, 0}};
  for (const ClusteringWords& c : cases) {
    ApiEmulator emu(OneAdapterConfig(0, {{"info", {{"15", c.mode}, {"16", c.flag}}}}));
    ASSERT_TRUE(emu.Ready()) << emu.StartLog();
    void* handle = nullptr;
    // A clustered adapter opens here only when every adapter counts as clustered.
    g_bClusterForAll = 0;
    FSA_STATUS plain = OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle);
    EXPECT_EQ(plain, c.clustered ? 575u : 1u) << c.mode << "/" << c.flag;
    if (plain == 1) {
      ASSERT_EQ(FsaCloseAdapter(handle), 1u);
    }
    FsaSetClusterForAll();
    ASSERT_EQ(OpenAdapter("qvd0", FSA_ACC_READ_WRITE, &handle), 1u);
    EXPECT_EQ(IsAdapterClustering(handle), c.clustered) << c.mode << "/" << c.flag;
    EXPECT_EQ(FsaCloseAdapter(handle), 1u);
    g_bClusterForAll = 0;
    emu.ExpectNothingLeft();
  }
}

// Two adapters of one emulator made partners by hand (this host never opens
// a partner itself): a drive operation on a drive of the partner goes to the
// partner, with the drive's bus as the partner numbers it.
std::string PartnersConfig() {
  json first = {{"index", 0},
                {"disks", json::array({{{"bus", 0}, {"target", 0}}})},
                {"cluster", {{"channels", json::array({{{"shared", true}, {"partnerBus", 1}}})}}}};
  json second = {{"index", 1},
                 {"settings", {{"serialNumber", 0xB0B}}},
                 {"disks", json::array({{{"bus", 1}, {"target", 2}, {"size", "1GiB"}}})}};
  return json{{"adapters", json::array({first, second})}}.dump();
}

class PartnerTest : public DeviceTest {
 protected:
  PartnerTest() : DeviceTest(PartnersConfig()) {}
};

TEST_F(PartnerTest, DriveOperationGoesToTheOwningAdapter) {
  Open();
  void* partner = nullptr;
  ASSERT_EQ(OpenAdapter("qvd1", FSA_ACC_READ_WRITE, &partner), 1u);
  ctx->cluster[1] = FSA_CLUSTER_ENTRY{FsaHandleNumber(partner), 0xB0B, 0};
  ctx->clusterCount = 2;
  ctx->partnerHandle = FsaHandleNumber(partner);

  FSA_STORAGE_DEVICE d = Device(0, 2), mapped;
  d.scsi.adapterSerialNumber = 0xB0B;
  EXPECT_EQ(ScsiAdapterHandle(ctx, &d, &mapped), FsaHandleNumber(partner));
  EXPECT_EQ(mapped.scsi.bus, 1u);
  EXPECT_EQ(mapped.scsi.target, 2u);
  ASSERT_EQ(FsaStorageDevice(handle, &d, FSA_SD_VERIFY, nullptr), 1u);
  EXPECT_EQ(Model("jobs")["jobs"].size(), 0u);
  json jobs = Model("jobs", 1)["jobs"];
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["target"], Handle(1, 2));
  // A drive of the partner on a bus it does not share is not sent there
  // under this adapter's numbering.
  FSA_STORAGE_DEVICE plain = Device(1, 2);
  plain.scsi.adapterSerialNumber = 0xB0B;
  EXPECT_EQ(FsaStorageDevice(handle, &plain, FSA_SD_VERIFY, nullptr), 433u);
  EXPECT_EQ(Model("jobs", 1)["jobs"].size(), 1u);

  ctx->partnerHandle = 0;
  ctx->clusterCount = 1;
  EXPECT_EQ(FsaCloseAdapter(partner), 1u);
}

}  // namespace
