// Reconfiguration against the controller emulator: each kind of morph
// (in place, expanded onto more disks, moved onto others) shows the
// container reconfiguring and, stepped to the job's end, in its new layout
// under its own number and UID with the hidden containers gone; the
// refusals of the library and of the controller leave the model as it was.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_morph.h"
#include "api/containers/fa_partition_cache.h"
#include "api/device_emulator.h"

namespace {

using nlohmann::json;

// Six 1 GiB disks on bus 0: 0 volume (disk 0), 1 stripe (disks 1, 2),
// 2 RAID-5 (disks 3, 4, 5).
std::string Config() {
  json adapter{{"disks", json::array({{{"bus", 0}, {"count", 6}, {"size", "1GiB"}}})},
               {"containers", json::array({
                                  {{"kind", "volume"}, {"number", 0}, {"disks", {0}}, {"size", "32MiB"}},
                                  {{"kind", "stripe"}, {"number", 1}, {"disks", {1, 2}}, {"size", "32MiB"},
                                   {"chunk", "64KiB"}},
                                  {{"kind", "raid5"}, {"number", 2}, {"disks", {3, 4, 5}}, {"size", "32MiB"},
                                   {"chunk", "64KiB"}},
                              })}};
  return OneAdapterConfig(0, adapter);
}

class Morph : public DeviceTest {
 protected:
  Morph() : DeviceTest(Config()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  FSA_STATUS Reconfigure(u32 number, FSA_CONTAINER_TYPE type, std::vector<u8> targets, int expand,
                         u32 chunk = 0) {
    std::vector<FSA_STORAGE_DEVICE> disks;
    for (u8 t : targets) disks.push_back(Device(0, t));
    const tag_FSA_CONTAINER id = Id(number);
    u64 size = 0;
    const FSA_STATUS sized = FsaGetPartitionSize(handle, &size, &id, type, expand, static_cast<u32>(disks.size()),
                                                 Record(number)["sectors"].get<u64>() * 512);
    if (sized != FSA_STS_SUCCESS) return sized;
    return FsaMorphContainer(handle, &id, type, static_cast<u32>(disks.size()), disks.data(), chunk, size, expand);
  }
  std::set<u32> MemberSlices(u32 number) {
    std::set<u32> slices;
    const json table = Model("partitionTable");
    for (u32 e : Record(number)["members"].get<std::vector<u32>>())
      for (const json& p : table)
        if (p.value("entry", 0u) == e) slices.insert(p.value("slice", 0u));
    return slices;
  }
  std::set<u32> Numbers() {
    std::set<u32> out;
    const json records = Model("containerRecords");
    for (const json& c : records["list"]) out.insert(c["number"].get<u32>());
    return out;
  }
  void RunJobsOut() {
    for (int i = 0; i < 100; ++i) {
      const json jobs = Model("jobs");
      if (jobs["jobs"].empty()) return;
      Step(1, 5000);
    }
    FAIL() << Model("jobs").dump();
  }
};

TEST_F(Morph, EachKindRunsToItsNewLayout) {
  struct Case {
    const char* what;
    u32 number;
    FSA_CONTAINER_TYPE type;
    std::vector<u8> disks;
    int expand;
    u32 kind;                 // controller kind afterwards
    std::set<u32> slices;     // its disks afterwards
  } cases[] = {
      {"a volume spread over one more disk as a stripe", 0, 2, {1}, 1, CT_KIND_STRIPE, {0, 1}},
      {"a stripe laid out again in place as a volume", 1, 3, {}, 0, CT_KIND_VOLUME, {1, 2}},
      {"a RAID-5 moved onto other disks", 2, 4, {0, 1, 2}, 0, CT_KIND_RAID5, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const u32 uid = Record(c.number)["uid"].get<u32>();
    ASSERT_EQ(Reconfigure(c.number, c.type, c.disks, c.expand), 1u) << c.what;
    // While it runs: the container is reconfiguring, its source and new
    // layout at hidden numbers.
    EXPECT_EQ(Record(c.number)["kind"], CT_KIND_RECONFIGURING) << c.what;
    EXPECT_EQ(Record(c.number)["uid"], uid) << c.what;
    EXPECT_EQ(Numbers().size(), 5u) << c.what;
    RunJobsOut();
    EXPECT_EQ(Record(c.number)["kind"], c.kind) << c.what;
    EXPECT_EQ(Record(c.number)["uid"], uid) << c.what;
    EXPECT_EQ(MemberSlices(c.number), c.slices) << c.what;
    EXPECT_EQ(Numbers(), (std::set<u32>{0, 1, 2})) << c.what;
    EXPECT_GE(Record(c.number)["sectors"].get<u64>(), 32u * 2048) << c.what;
    // Listed in its new kind.
    std::vector<u8> buffer(FSA_CONTAINER_INFO_MAX_SIZE);
    FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.data());
    const tag_FSA_CONTAINER id = Id(c.number);
    ASSERT_EQ(FsaGetContainerInfo(handle, 0, &id, info, FSA_CONTAINER_INFO_MAX_SIZE), 1u) << c.what;
    EXPECT_EQ(info->baseType, c.type) << c.what;
    EXPECT_EQ(info->container.uid, uid) << c.what;
  }
}

// A container reconfigured into a stripe or a volume of mirrors: each pair
// of its new disks becomes a mirror at a hidden number; at the job's end the
// container is the stripe (or volume) over them, under its own number and
// UID, and only the reconfiguration's own hidden containers are gone.
TEST_F(Morph, IntoContainersOfMirrors) {
  struct Case {
    const char* what;
    u32 number;
    FSA_CONTAINER_TYPE type;
    std::vector<u8> disks;
    int expand;
    bool wholeSize;                 // pieces of the container's size, else as the library computes them
    u32 kind;                       // the container's controller kind afterwards
    std::vector<std::set<u32>> mirrors;  // the disks of its mirrors, by position
  } cases[] = {
      {"a volume spread over three more disks as a stripe of mirrors", 0, 13, {1, 2, 3}, 1, false, CT_KIND_STRIPE,
       {{0, 1}, {2, 3}}},
      {"a stripe moved onto two disks as a volume of mirrors", 1, 15, {4, 5}, 0, true, CT_KIND_VOLUME,
       {{4, 5}}},
  };
  std::set<u32> numbers{0, 1, 2};
  for (const Case& c : cases) {
    const u32 uid = Record(c.number)["uid"].get<u32>();
    const u64 sectors = Record(c.number)["sectors"].get<u64>();
    if (c.wholeSize) {
      std::vector<FSA_STORAGE_DEVICE> disks;
      for (u8 t : c.disks) disks.push_back(Device(0, t));
      const tag_FSA_CONTAINER id = Id(c.number);
      ASSERT_EQ(FsaMorphContainer(handle, &id, c.type, static_cast<u32>(disks.size()), disks.data(), 0,
                                  sectors * 512, c.expand),
                1u)
          << c.what;
    } else {
      ASSERT_EQ(Reconfigure(c.number, c.type, c.disks, c.expand), 1u) << c.what;
    }
    EXPECT_EQ(Record(c.number)["kind"], CT_KIND_RECONFIGURING) << c.what;
    RunJobsOut();
    const json done = Record(c.number);
    EXPECT_EQ(done["kind"], c.kind) << c.what;
    EXPECT_EQ(done["uid"], uid) << c.what;
    EXPECT_GE(done["sectors"].get<u64>(), sectors) << c.what;
    // Its members are the mirrors, each on its pair of disks.
    const json table = Model("partitionTable");
    std::vector<std::set<u32>> mirrors;
    for (u32 e : done["members"].get<std::vector<u32>>())
      for (const json& p : table)
        if (p.value("entry", 0u) == e) {
          const u32 mirror = p.value("slice", 0u);
          EXPECT_FALSE(p.contains("startSector")) << c.what << ": a member that is a container (sector 0)";
          EXPECT_EQ(Record(mirror)["kind"], CT_KIND_MIRROR) << c.what;
          mirrors.push_back(MemberSlices(mirror));
          numbers.insert(mirror);
        }
    EXPECT_EQ(mirrors, c.mirrors) << c.what;
    EXPECT_EQ(Numbers(), numbers) << c.what << ": the source and the reconfiguration are gone";
    std::vector<u8> buffer(FSA_CONTAINER_INFO_MAX_SIZE);
    FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.data());
    const tag_FSA_CONTAINER id = Id(c.number);
    ASSERT_EQ(FsaGetContainerInfo(handle, 0, &id, info, FSA_CONTAINER_INFO_MAX_SIZE), 1u) << c.what;
    EXPECT_EQ(info->extendedType, c.type) << c.what;
  }
  // The old layouts' space went back: disks 0 to 2 carry only the first
  // stripe of mirrors' pieces.
  const json disks = Model("disks");
  for (u32 slice : {0u, 1u, 2u}) EXPECT_EQ(disks[slice]["records"].size(), 1u) << "disk " << slice;
}

// Kinds the controller does not make by reconfiguration, and a container of
// containers, whose members are no disks to lay a new layout on, are not
// supported; a stripe of mirrors needs pairs of disks. Nothing changes.
TEST_F(Morph, RefusalsOfContainersOfMirrors) {
  ASSERT_EQ(Reconfigure(0, 13, {1, 2, 3}, 1), 1u);
  RunJobsOut();  // container 0 is a stripe of mirrors now
  const std::string before = Model("containerRecords").dump() + Model("partitionTable").dump();
  const tag_FSA_CONTAINER stripeOfMirrors = Id(0), stripe = Id(1);
  const FSA_STORAGE_DEVICE three[3] = {Device(0, 3), Device(0, 4), Device(0, 5)};
  struct Case {
    const char* what;
    FSA_STATUS status;
    FSA_STATUS expected;
  } cases[] = {
      {"kind 9", FsaMorphContainer(handle, &stripe, 9, 0, nullptr, 0, 32u << 20, 0), FSA_STS_NOT_SUPPORTED},
      {"kind 11", FsaMorphContainer(handle, &stripe, 11, 0, nullptr, 0, 32u << 20, 0), FSA_STS_NOT_SUPPORTED},
      {"a container of containers", FsaMorphContainer(handle, &stripeOfMirrors, 3, 0, nullptr, 0, 64u << 20, 0),
       FSA_STS_NOT_SUPPORTED},
      {"a stripe of mirrors on three disks", FsaMorphContainer(handle, &stripe, 13, 3, three, 0, 32u << 20, 0),
       FSA_STS_MORPH_TOO_FEW_ELEMENTS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  EXPECT_EQ(Model("containerRecords").dump() + Model("partitionTable").dump(), before);
}

TEST_F(Morph, RefusalsLeaveTheContainerAsItWas) {
  const std::string before = Model("containerRecords").dump() + Model("partitionTable").dump();
  const tag_FSA_CONTAINER stripe = Id(1);
  const FSA_STORAGE_DEVICE one = Device(0, 3);
  const FSA_STORAGE_DEVICE three[3] = {Device(0, 3), Device(0, 4), Device(0, 5)};
  ClearLog();
  struct Case {
    const char* what;
    FSA_STATUS status;
    bool sent;  // whether the request reached the controller
  } cases[] = {
      {"the RAID-5 alias 8", FsaMorphContainer(handle, &stripe, 8, 0, nullptr, 0, 32u << 20, 0),
       false},
      {"a chunk for a volume", FsaMorphContainer(handle, &stripe, 3, 0, nullptr, 65536, 32u << 20, 0), false},
      {"expanding without disks", FsaMorphContainer(handle, &stripe, 2, 0, nullptr, 0, 32u << 20, 1), false},
      {"a partition of 2^32 sectors", FsaMorphContainer(handle, &stripe, 3, 0, nullptr, 0, 1ull << 41, 0), false},
      {"a mirror of three disks", FsaMorphContainer(handle, &stripe, 1, 3, three, 0, 32u << 20, 0), true},
      {"pieces too small to hold it", FsaMorphContainer(handle, &stripe, 3, 1, &one, 0, 8u << 20, 0), true},
  };
  const FSA_STATUS expected[] = {FSA_STS_BAD_CONTAINER_TYPE, FSA_STS_MORPH_CHUNK_NOT_ALLOWED,
                                 FSA_STS_CANNOT_RECONFIGURE,  FSA_STS_BAD_CONTAINER_TYPE,
                                 FSA_STS_MORPH_TOO_FEW_ELEMENTS, FSA_STS_MORPH_CONTAINER_TOO_SMALL};
  size_t sent = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].status, expected[i]) << cases[i].what;
    sent += cases[i].sent ? 1 : 0;
  }
  EXPECT_EQ(Fibs(500).empty(), false);
  size_t morphs = 0;
  for (const json& f : Fibs(500)) morphs += Word(f, 1) == CT_GEN_MORPH ? 1 : 0;
  EXPECT_EQ(morphs, sent) << "only the requests the library let through reach the controller";
  EXPECT_EQ(Model("containerRecords").dump() + Model("partitionTable").dump(), before);
  // A locked container is refused by the checks.
  ASSERT_EQ(FsaContainer(handle, &stripe, FSA_CO_LOCK, nullptr), 1u);
  EXPECT_EQ(FsaMorphContainer(handle, &stripe, 3, 0, nullptr, 0, 32u << 20, 0), FSA_STS_CONTAINER_LOCKED);
}

}  // namespace
