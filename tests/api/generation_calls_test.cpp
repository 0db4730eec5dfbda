// The generation-checked container calls against the emulator: the
// generation and the container list, the pieces of a container through the
// callback, creation on free space the library places itself, and 330 when
// the configuration changes between two calls or keeps changing during one
// (the emulator's "config-change" verb stands for a change elsewhere).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_generation.h"
#include "api/device_emulator.h"

namespace {

using nlohmann::json;

constexpr u64 kMiB = 1ull << 20;
constexpr u64 kFirstFree = 65536;

// Four 1 GiB disks on bus 0 and two on bus 1; a volume (0), a RAID-5 on
// disks 1-3 (1) and a volume of two containers (5).
std::string Config() {
  return OneAdapterConfig(
      0, json::parse(R"({"disks":[{"bus":0,"count":4,"size":"1GiB"},{"bus":1,"count":2,"size":"1GiB"}],
        "containers":[{"kind":"volume","number":0,"disks":[0],"size":"64MiB"},
                      {"kind":"raid5","number":1,"disks":[1,2,3],"size":"96MiB"},
                      {"kind":"volume","number":13,"disks":[4],"size":"16MiB"},
                      {"kind":"volume","number":14,"disks":[5],"size":"16MiB"},
                      {"kind":"volume","number":5,"members":[13,14]}]})"));
}

struct Heard {
  std::vector<std::string> pieces;
  int ends = 0;
  int stopAfter = 0;  // answer other than 1 after this many pieces (0: never)
};

FSA_STATUS Hear(FSA_STATUS code, void*, const tag_FSA_CONTAINER*, const FSA_PARTITION* p, void* data) {
  Heard* h = static_cast<Heard*>(data);
  if (code == FSA_ENUM_DONE) {
    EXPECT_EQ(p, nullptr);
    h->ends++;
    return 1;
  }
  h->pieces.push_back(std::to_string(p->device.scsi.bus) + ":" + std::to_string(p->device.scsi.target) + " " +
                      std::to_string(p->size / kMiB) + "MiB");
  return (h->stopAfter != 0 && static_cast<int>(h->pieces.size()) >= h->stopAfter) ? 0 : 1;
}

tag_FSA_CONTAINER Number(u32 n) { return tag_FSA_CONTAINER{n, 0, 0}; }

FSA_STORAGE_DEVICE_SPACE Request(u8 bus, u8 target, u64 size) { return FSA_STORAGE_DEVICE_SPACE{Device(bus, target), 0, size}; }

class GenerationCalls : public DeviceTest {
 protected:
  GenerationCalls() : DeviceTest(Config()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
  std::vector<u32> Listed(FSA_STATUS expected = FSA_STS_SUCCESS) {
    std::vector<tag_FSA_CONTAINER> list(64);
    u32 count = 0;
    tag_FSA_GENERATION g{};
    EXPECT_EQ(FsaGetContainerList(handle, &g, static_cast<u32>(list.size() * 12), &count, list.data()), expected);
    std::vector<u32> numbers;
    if (expected != FSA_STS_SUCCESS) return numbers;
    EXPECT_EQ(g.age, Model("settings")["configAge"].get<u32>());
    for (u32 i = 0; i < count; ++i) {
      EXPECT_EQ(list[i].uid, 0u);
      numbers.push_back(list[i].number);
    }
    return numbers;
  }
  Heard Enumerate(u32 container, FSA_STATUS expected = FSA_STS_SUCCESS, int stopAfter = 0) {
    Heard h;
    h.stopAfter = stopAfter;
    tag_FSA_GENERATION unused{};
    const tag_FSA_CONTAINER c = Number(container);
    EXPECT_EQ(FsaEnumPartitionsByContainer(handle, &unused, &c, Hear, &h), expected);
    return h;
  }
  size_t Containers() { return Model("containerRecords")["list"].size(); }
};

TEST_F(GenerationCalls, TheListAndItsGeneration) {
  tag_FSA_GENERATION g{};
  ASSERT_EQ(FsaGetCurrentGeneration(handle, &g), 1u);
  EXPECT_EQ(g.age, Model("settings")["configAge"].get<u32>());
  EXPECT_EQ(Listed(), (std::vector<u32>{0, 1, 5, 13, 14}));
  // Room for two entries only.
  std::vector<tag_FSA_CONTAINER> list(2);
  u32 count = 0;
  EXPECT_EQ(FsaGetContainerList(handle, &g, 24, &count, list.data()), FSA_STS_BUFFER_TOO_SMALL);
}

// A controller whose second count reaches past the numbers the program
// handles: the list asks no number beyond them.
TEST_F(GenerationCalls, TheListGoesNoFurtherThanTheContainerNumbers) {
  // As the open keeps a second count of 200 that the controller answered.
  ctx->generalInfo.containerCountSecond = 200;
  ClearLog();
  EXPECT_EQ(Listed(), (std::vector<u32>{0, 1, 5, 13, 14}));
  std::set<u32> asked;
  for (const json& f : Fibs(500))
    if (Word(f, 1) == CT_CONTAINER_EXISTS) asked.insert(Word(f, 2));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(*asked.rbegin(), CT_CONTAINER_NUMBERS - 1);
  EXPECT_EQ(asked.size(), CT_CONTAINER_NUMBERS);
}

TEST_F(GenerationCalls, AListThatKeepsChangingGivesUpAfterEightTries) {
  emu.Control({"config-change", "0", "every", "1"});
  ClearLog();
  Listed(FSA_STS_CONFIGURATION_CHANGED);
  size_t ageReads = 0;
  for (const json& f : Fibs(500))
    if (Word(f, 1) == CT_READ_CONFIG_AGE) ++ageReads;
  EXPECT_EQ(ageReads, 16u) << "eight tries, each reading the generation before and after";
  // A change now and then: the list is read again and comes out whole.
  emu.Control({"config-change", "0", "every", "40"});
  EXPECT_EQ(Listed(), (std::vector<u32>{0, 1, 5, 13, 14}));
  emu.Control({"config-change", "0", "every", "0"});
}

TEST_F(GenerationCalls, PiecesOfEachKindOfContainer) {
  Heard volume = Enumerate(0);
  EXPECT_EQ(volume.pieces, (std::vector<std::string>{"0:0 64MiB"}));
  EXPECT_EQ(volume.ends, 1);
  Heard raid5 = Enumerate(1);
  EXPECT_EQ(raid5.pieces, (std::vector<std::string>{"0:1 96MiB", "0:2 96MiB", "0:3 96MiB"}));
  Heard ofContainers = Enumerate(5);
  EXPECT_EQ(ofContainers.pieces, (std::vector<std::string>{"1:0 16MiB", "1:1 16MiB"})) << "the members' own pieces";
  // A callback that answers other than 1 ends it, without the end call.
  Heard stopped = Enumerate(1, FSA_STS_SUCCESS, 1);
  EXPECT_EQ(stopped.pieces.size(), 1u);
  EXPECT_EQ(stopped.ends, 0);
  Enumerate(9, FSA_STS_NO_SUCH_CONTAINER);
  // The configuration changing during the enumeration: nothing is delivered.
  emu.Control({"config-change", "0", "every", "3"});
  Heard changed = Enumerate(1, FSA_STS_CONFIGURATION_CHANGED);
  EXPECT_TRUE(changed.pieces.empty());
  emu.Control({"config-change", "0", "every", "0"});
}

TEST_F(GenerationCalls, AChangeBetweenTwoCallsRefusesTheCreation) {
  tag_FSA_GENERATION g{};
  ASSERT_EQ(FsaGetCurrentGeneration(handle, &g), 1u);
  emu.Control({"config-change", "0"});
  FSA_STORAGE_DEVICE_SPACE want = Request(0, 0, 8 * kMiB);
  tag_FSA_CONTAINER made{};
  EXPECT_EQ(FsaCreateContainer(handle, &g, "late", &made, 3, 0, 1, nullptr, &want), FSA_STS_CONFIGURATION_CHANGED);
  EXPECT_EQ(Containers(), 5u) << "nothing was made";
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

TEST_F(GenerationCalls, CreationPlacesThePiecesItself) {
  tag_FSA_GENERATION g{};
  ASSERT_EQ(FsaGetCurrentGeneration(handle, &g), 1u);
  const u32 before = g.age;
  // A volume: the smallest free piece that holds the size, which ends on 64 KiB.
  FSA_STORAGE_DEVICE_SPACE want = Request(0, 0, 8 * kMiB + 1000);
  tag_FSA_CONTAINER made{};
  ASSERT_EQ(FsaCreateContainer(handle, &g, "gen", &made, 3, 0, 1, nullptr, &want), 1u);
  const u64 offset = want.offset, size = want.size;  // the record is packed
  EXPECT_EQ(offset, kFirstFree + 64 * kMiB) << "after the volume already there";
  EXPECT_EQ(size, 8 * kMiB);
  EXPECT_NE(g.age, before) << "the new generation is written back";
  EXPECT_EQ(g.age, Model("settings")["configAge"].get<u32>());
  EXPECT_EQ(Record(made.number)["name"], "gen");

  // A mirror: two requests, both the smaller size.
  FSA_STORAGE_DEVICE_SPACE pair[2] = {Request(0, 1, 20 * kMiB), Request(0, 2, 12 * kMiB)};
  tag_FSA_CONTAINER mirror{};
  ASSERT_EQ(FsaCreateContainer(handle, &g, "pair", &mirror, 1, 0, 2, nullptr, pair), 1u);
  const u64 sizes[2] = {pair[0].size, pair[1].size};
  const u64 firstOffset = pair[0].offset;
  EXPECT_EQ(sizes[0], 12 * kMiB);
  EXPECT_EQ(sizes[1], 12 * kMiB);
  EXPECT_EQ(firstOffset, kFirstFree + 96 * kMiB);
  Heard halves = Enumerate(mirror.number);
  EXPECT_EQ(halves.pieces, (std::vector<std::string>{"0:1 12MiB", "0:2 12MiB"}));
  EXPECT_EQ(emu.Process().Counter("invariantFailures"), 0);
}

struct Refusal {
  const char* name;
  FSA_CONTAINER_TYPE type;
  std::vector<FSA_STORAGE_DEVICE_SPACE> requests;
  FSA_STATUS status;
};

TEST_F(GenerationCalls, RefusedCreationsChangeNothing) {
  const Refusal cases[] = {
      {"a mirror of one request", 1, {Request(0, 0, kMiB)}, FSA_STS_MIRROR_NEEDS_TWO_REQUESTS},
      {"a RAID-5 of two", 4, {Request(0, 0, kMiB), Request(0, 1, kMiB)}, FSA_STS_RAID5_NEEDS_THREE},
      {"a stripe of mirrors of three", 13, {Request(0, 0, kMiB), Request(0, 1, kMiB), Request(0, 2, kMiB)},
       FSA_STS_MIRROR_SET_REQUESTS_ODD},
      {"two requests on one disk", 2, {Request(0, 0, kMiB), Request(0, 0, kMiB)}, FSA_STS_NOT_IMPLEMENTED},
      {"more than a disk holds", 3, {Request(0, 0, 4096 * kMiB)}, FSA_STS_NO_FITTING_FREE_SPACE},
      {"a kind the call does not make", 9, {Request(0, 0, kMiB)}, FSA_STS_NOT_IMPLEMENTED},
  };
  const std::string before = Model("containerRecords").dump() + Model("partitionTable").dump();
  for (const Refusal& c : cases) {
    tag_FSA_GENERATION g{};
    ASSERT_EQ(FsaGetCurrentGeneration(handle, &g), 1u);
    std::vector<FSA_STORAGE_DEVICE_SPACE> requests = c.requests;
    tag_FSA_CONTAINER made{};
    EXPECT_EQ(FsaCreateContainer(handle, &g, nullptr, &made, c.type, 0, static_cast<u32>(requests.size()), nullptr,
                                 requests.data()),
              c.status)
        << c.name;
  }
  EXPECT_EQ(Model("containerRecords").dump() + Model("partitionTable").dump(), before);
}

TEST_F(GenerationCalls, CreationNeedsAReadWriteOpen) {
  Close();
  Open(FSA_ACC_READ_ONLY);
  tag_FSA_GENERATION g{};
  ASSERT_EQ(FsaGetCurrentGeneration(handle, &g), 1u);
  FSA_STORAGE_DEVICE_SPACE want = Request(0, 0, kMiB);
  tag_FSA_CONTAINER made{};
  EXPECT_EQ(FsaCreateContainer(handle, &g, nullptr, &made, 3, 0, 1, nullptr, &want), FSA_STS_NEEDS_READ_WRITE);
}

}  // namespace
