// Seeded containers as a listing finds them: a snapshot pair kept as the
// controller keeps it, records a lost configuration left on the disks, the
// reconfiguration relation of a source and destination, lost members, and
// the partition count that never reads as "more packets follow".
#include <cstring>

#include <gtest/gtest.h>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

// The first adapter in the model's map; the seeds here make it the only one, index 0.
AdapterModel& Only(EmulatorModel& m) { return m.adapters.begin()->second; }

// Builds a one-adapter model from a JSON container list and a disk list, by default four 1 GiB
// disks. LoadModel throws LoadError on a seed it refuses.
EmulatorModel Seeded(const std::string& containers, const std::string& disks = R"([{"count":4,"size":"1GiB"}])") {
  return LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":)" + disks + R"(,"containers":)" + containers + "}]}"));
}

TEST(ListingSeeds, SnapshotPair) {
  EmulatorModel m = Seeded(R"([{"kind":"volume","number":0,"disks":[0],"size":"64MiB","name":"src"},
                               {"kind":"volume","number":1,"disks":[1],"size":"128MiB","name":"store"},
                               {"kind":"snapshot-pair","source":0,"backing":1}])");
  AdapterModel& a = Only(m);
  // gtest streams the message only on failure, so front() is read only when the list of broken
  // rules is not empty.
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
  const Container& snapped = *a.containers.Find(0);
  const Container& snapshot = *a.containers.Find(1);
  // The pair keeps numbers 0 and 1 and each its own name; the source becomes CT_KIND_SNAPSHOT_RW
  // and the backing CT_KIND_SNAPSHOT_RO.
  EXPECT_EQ(snapped.kind, CT_KIND_SNAPSHOT_RW);
  EXPECT_EQ(snapshot.kind, CT_KIND_SNAPSHOT_RO);
  // 135 the source's data, 136 the store, 137 the snapshot, 138 the backing's own number.
  const std::array<u32, 5> related{63, 62, 1, 1, 0};
  EXPECT_EQ(snapped.related, related);
  EXPECT_EQ(snapshot.related, related);
  EXPECT_EQ(snapped.name, "src");
  EXPECT_EQ(snapshot.name, "store");
  EXPECT_EQ(snapped.sizeSectors, 64u * 2048);
  // The store was seeded at 128 MiB, but it reads as the source's 64 MiB: 64 × 2048 sectors.
  EXPECT_EQ(snapshot.sizeSectors, 64u * 2048) << "a snapshot is as large as its source";
  // The data moved with its partitions, which name the pair.
  ASSERT_NE(a.containers.Find(63), nullptr);
  EXPECT_EQ(a.containers.Find(63)->name, "src");
  // Each hidden partition points at its own number and holds 0, 1, 63 and 62 in related54,
  // related55, paired58 and paired59. The record on its disk slice must match the table entry byte
  // for byte.
  for (u32 hidden : {63u, 62u}) {
    const Partition& p = a.table.entries[a.containers.Find(hidden)->members[0]];
    EXPECT_EQ(p.container, hidden);
    EXPECT_EQ(p.related54, 0u);
    EXPECT_EQ(p.related55, 1u);
    EXPECT_EQ(p.paired58, 63u);
    EXPECT_EQ(p.paired59, 62u);
    EXPECT_EQ(std::memcmp(&a.disks.list[p.slice].records[0], &p, sizeof(p)), 0) << "the disk's copy agrees";
  }
  // Saving, loading and saving again gives the same JSON, so the pair survives a round trip
  // unchanged.
  EXPECT_EQ(SaveModel(LoadModel(SaveModel(m))), SaveModel(m));
}

TEST(ListingSeeds, SnapshotPairRefusals) {
  struct Case {
    const char* name;
    const char* seed;
  } cases[] = {
      {"same container", R"({"kind":"snapshot-pair","source":0,"backing":0})"},
      {"no backing", R"({"kind":"snapshot-pair","source":0,"backing":7})"},
      {"member of a multilevel container", R"({"kind":"snapshot-pair","source":2,"backing":0})"},
  };
  // Each case adds its seed to four volumes, the fourth built on container 2 as a member, so
  // source 2 belongs to a multilevel container. Every case must throw LoadError.
  for (const Case& c : cases) {
    const std::string seeds = std::string(R"([{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                                              {"kind":"volume","number":1,"disks":[1],"size":"8MiB"},
                                              {"kind":"volume","number":2,"disks":[2],"size":"8MiB"},
                                              {"kind":"volume","number":3,"members":[2]},)") +
                              c.seed + "]";
    EXPECT_THROW(Seeded(seeds), LoadError) << c.name;
  }
  EmulatorModel m = Seeded(R"([{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                               {"kind":"volume","number":1,"disks":[1],"size":"8MiB"}])");
  AdapterModel& a = Only(m);
  a.settings.hostVisibleLimit = a.settings.containerCount;  // no hidden number left
  const json before = SaveAdapter(a);
  EXPECT_FALSE(ModelMakeSnapshotPair(a, 0, 1).Ok());
  EXPECT_EQ(SaveAdapter(a), before) << "a refusal changes nothing";
}

TEST(ListingSeeds, ForgottenContainerLeavesItsRecords) {
  // A phantom stripe, number 9 on disks 0 and 1, leaves only on-disk records. There is no
  // container 9, and the free entries are one fewer than the table's size.
  EmulatorModel m = Seeded(R"([{"kind":"stripe","number":9,"disks":[0,1],"size":"32MiB","phantom":true}])");
  AdapterModel& a = Only(m);
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
  EXPECT_EQ(a.containers.Find(9), nullptr);
  EXPECT_EQ(a.table.FreeEntries(), kPartitionTableSize - 1);
  for (u32 slice : {0u, 1u}) {
    ASSERT_EQ(a.disks.list[slice].records.size(), 1u);
    const Partition& r = a.disks.list[slice].records[0];
    EXPECT_EQ(r.entry, 0u) << "no table entry";
    EXPECT_EQ(r.container, 9u);
    EXPECT_EQ(a.disks.list[slice].mbrRecordCount, 1u);
  }
  EXPECT_TRUE(NumberInUse(a, 9)) << "the number stays taken while its records are on a disk";
  // Their space stays taken too.
  CreateRequest rq;
  // A piece at sector 128 on disk 0 overlaps the phantom's records and is refused. With
  // CT_ANY_OFFSET the piece lands at 128 + 32 × 2048 = 65664, past the 32 MiB stripe.
  rq.kind = CT_KIND_VOLUME;
  rq.number = 2;
  rq.pieces = {{0, 128, 2048}};
  EXPECT_FALSE(ModelCreateContainer(a, rq).Ok());
  rq.pieces = {{0, CT_ANY_OFFSET, 2048}};
  ASSERT_TRUE(ModelCreateContainer(a, rq).Ok());
  EXPECT_EQ(a.table.entries[a.containers.Find(2)->members[0]].startSector, 128u + 32 * 2048);
  EXPECT_TRUE(CheckController(a).empty());
}

TEST(ListingSeeds, ReconfigurationNeedsNumbersAPartitionCanName) {
  // The same reconfiguration that loads with sources 1 and 2 is refused when its source is
  // container 0.
  EXPECT_THROW(Seeded(R"([{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                          {"kind":"volume","number":1,"disks":[1],"size":"8MiB"},
                          {"kind":"reconfiguring","number":5,"from":0,"to":1}])"),
               LoadError);
  EmulatorModel m = Seeded(R"([{"kind":"volume","number":1,"disks":[0],"size":"8MiB"},
                               {"kind":"volume","number":2,"disks":[1],"size":"8MiB"},
                               {"kind":"reconfiguring","number":5,"from":1,"to":2}])");
  AdapterModel& a = Only(m);
  ASSERT_TRUE(ModelDeleteContainer(a, 5).Ok());
  for (u32 n : {1u, 2u}) {
    const Partition& p = a.table.entries[a.containers.Find(n)->members[0]];
    EXPECT_EQ(p.reconfig79 | p.reconfig90 | p.reconfig91, 0u) << "the relation ends with the reconfiguration";
  }
  EXPECT_TRUE(CheckController(a).empty());
}

TEST(ListingSeeds, LostMembersAreFlaggedOnEveryPartition) {
  // One dead member, index 1, flags CT_PART_LOST_MEMBER on every member's partition, not only its
  // own. The disk records' flags must agree with the table's.
  EmulatorModel m = Seeded(R"([{"kind":"raid5","number":2,"disks":[0,1,2],"size":"8MiB","deadMembers":[1]}])");
  AdapterModel& a = Only(m);
  for (u32 e : a.containers.Find(2)->members) {
    const Partition& p = a.table.entries[e];
    EXPECT_EQ(p.flags & CT_PART_LOST_MEMBER, CT_PART_LOST_MEMBER);
    EXPECT_EQ(a.disks.list[p.slice].records[0].flags, p.flags);
  }
  EXPECT_TRUE(CheckController(a).empty());
}

// Events vanish and the clock reads 0, which is all one direct dispatch needs.
class NoServices : public EmulatorServices {
 public:
  void RaiseEvent(int, const _FIB&) override {}
  u64 NowMs() const override { return 0; }
};

// Result word 0 of 201 reads as "more packets follow": the table's size
// is never reported as 201.
TEST(ListingSeeds, PartitionCountIsNever201) {
  RegisterBuiltinHandlers();
  AdapterModel a = DefaultAdapter(0);
  NoServices services;
  // The only used entry is put at 199, 200 and 201 in turn, with all others zeroed. The count must
  // reach at least highest + 1, yet never equal CT_CONTINUATION_DATA.
  for (u32 highest : {199u, 200u, 201u}) {
    for (Partition& p : a.table.entries) std::memset(&p, 0, sizeof(p));
    a.table.entries[highest].entry = highest;
    a.table.entries[highest].ownerSerial = a.settings.serialNumber;
    // The request is built for container 0, dispatched in place, and param[0] is read back from
    // the same fib's reply.
    _FIB fib = ContainerConfigRequest(CT_GET_PARTITION_COUNT, 0);
    FibCall call{a, fib, services};
    ASSERT_EQ(DispatchFib(call), 0);
    const u32 count = ContainerConfigReply(fib).param[0];
    EXPECT_NE(count, CT_CONTINUATION_DATA);
    EXPECT_GE(count, highest + 1);
  }
}

}  // namespace
}  // namespace ctlemu
