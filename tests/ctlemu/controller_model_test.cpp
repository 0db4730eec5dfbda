// The controller model in process: seeding of every container kind and its
// round trip through the saved form, the create's refusals, delete, disk
// failure, the invariant check and the strict loading of saved values.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <set>

#include "ctlemu/model/battery.h"
#include "ctlemu/model/failover.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"
#include "ctlemu/service/state_store.h"

namespace ctlemu {
namespace {

// Six disks of 2 GiB on bus 0, a blank one, a failed one, and containers of
// every kind the model makes.
const char* kEveryKind = R"({"adapters":[{"index":0,
  "disks":[{"count":6,"size":"2GiB"},{"bus":1,"size":"1GiB","initialised":false},
           {"bus":1,"target":1,"state":"failed"}],
  "containers":[
    {"kind":"volume","disks":[0,1],"size":"100MiB","name":"vol"},
    {"kind":"mirror","disks":[0,1],"mirrorState":"creating"},
    {"kind":"mirror","disks":[2,3],"mirrorState":"merging"},
    {"kind":"mirror","disks":[2,3],"mirrorState":"broken","deadMembers":[1]},
    {"kind":"stripe","disks":[0,1,2],"chunk":"32KiB"},
    {"kind":"raid5","disks":[3,4,5]},
    {"kind":"stripe-of-mirrors","disks":[0,1,2,3]},
    {"kind":"volume-of-mirrors","disks":[4,5,4,5]},
    {"kind":"stripe-of-raid5s","disks":[0,1,2,3,4,5],"size":"10MiB"},
    {"kind":"snapshot","number":20,"source":0,"backing":4},
    {"kind":"read-only-snapshot","number":21,"source":5,"backing":2},
    {"kind":"volume","number":10,"disks":[5]},
    {"kind":"volume","number":11,"disks":[4]},
    {"kind":"reconfiguring","number":12,"from":10,"to":11},
    {"kind":"mirror","number":13,"disks":[4,5]},
    {"kind":"mirror","number":14,"disks":[4,5]},
    {"kind":"volume","number":15,"members":[13,14]}],
  "spares":[{"key":99,"slices":[6]},{"container":0,"slices":[6]}],
  "diskSets":[{"label":"set one","slices":[0,1]}],
  "jobs":[{"type":106,"target":5,"total":100,"rate":10},{"type":3,"target":1,"total":10}],
  "enclosures":[{"fans":2,"powerSupplies":1,"temperatures":[30,41],"slotCount":4}],
  "battery":"low"}]})";

// Each model in these tests has one adapter at index 0, so the first entry of the adapters map is
// that adapter.
AdapterModel& Only(EmulatorModel& m) { return m.adapters.begin()->second; }

TEST(ControllerModel, EverySeededKindSurvivesSaveAndLoadUnchanged) {
  EmulatorModel m = LoadModel(json::parse(kEveryKind));
  AdapterModel& a = Only(m);
  // CheckController returns one sentence per broken invariant, so an empty list means every check
  // held. The streamed front() is only evaluated when the expectation fails, which means the list
  // is not empty then.
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
  // Multilevel containers report a plain kind over hidden members.
  const Container* som = a.containers.Find(6);
  ASSERT_NE(som, nullptr);
  EXPECT_EQ(som->kind, CT_KIND_STRIPE);
  ASSERT_EQ(som->members.size(), 2u);
  // A multilevel member is a table entry that starts at sector 0. Its slice holds the number of a
  // hidden container at or above hostVisibleLimit instead of a disk.
  const Partition& ref = a.table.entries[som->members[0]];
  EXPECT_EQ(ref.startSector, 0u);
  EXPECT_GE(ref.slice, a.settings.hostVisibleLimit);
  EXPECT_EQ(a.containers.Find(ref.slice)->kind, CT_KIND_MIRROR);
  // Its six disks make two RAID-5 members of three pieces each. No chunk was given for this
  // container, yet it reports 128.
  EXPECT_EQ(a.containers.Find(8)->kind, CT_KIND_STRIPE);  // stripe of RAID-5s: 2 RAID-5s of 3
  EXPECT_EQ(a.containers.Find(8)->members.size(), 2u);
  EXPECT_EQ(a.containers.Find(8)->chunk, 128u);
  // deadMembers [1] sets bit 1 of the mask, so 1 << 1 = 2.
  EXPECT_EQ(a.containers.Find(3)->deadMask, 2u);
  // A snapshot names its source and backing, never itself.
  const Container* snap = a.containers.Find(20);
  // related[0] holds the source (container 0) and related[1] the backing (container 4), as seeded.
  EXPECT_EQ(snap->kind, CT_KIND_SNAPSHOT_RW);
  EXPECT_EQ(snap->related[0], 0u);
  EXPECT_EQ(snap->related[1], 4u);
  EXPECT_EQ(a.containers.Find(21)->kind, CT_KIND_SNAPSHOT_RO);
  EXPECT_EQ(a.containers.Find(12)->kind, CT_KIND_RECONFIGURING);
  EXPECT_TRUE(a.containers.Find(12)->flags & CT_CTR_HIDDEN_RECONFIG);
  // The source and destination name the reconfiguration in their partitions.
  for (u32 n : {10u, 11u}) {
    const Partition& p = a.table.entries[a.containers.Find(n)->members[0]];
    // Both partitions record the reconfiguring container (12), the source (10) and the destination
    // (11). Only container 12 carries the hidden-reconfig flag.
    EXPECT_EQ(p.reconfig79, 12u);
    EXPECT_EQ(p.reconfig90, 10u);
    EXPECT_EQ(p.reconfig91, 11u);
    EXPECT_FALSE(a.containers.Find(n)->flags & CT_CTR_HIDDEN_RECONFIG);
  }
  // Records on disk and in memory tell the same story.
  EXPECT_EQ(a.disks.list[0].mbrRecordCount, a.disks.list[0].records.size());
  EXPECT_EQ(a.nvram.battery, BatteryState::Low);
  EXPECT_EQ(a.spares.lists.count(a.containers.Find(0)->uid), 1u);

  // The test compares the second save with the first rather than the two models. Every field the
  // saved form carries therefore has to survive a load unchanged.
  const json saved = SaveModel(m);
  EmulatorModel back = LoadModel(saved);
  EXPECT_EQ(saved, SaveModel(back));
}

TEST(ControllerModel, UidsAreUniqueNeverZeroNorNinetyNine) {
  // Builds 24 one-MiB volumes spread over the three disks (i % 3), enough to show that no two UIDs
  // are the same.
  std::string config = R"({"adapters":[{"index":0,"disks":[{"count":3}],"containers":[)";
  for (int i = 0; i < 24; ++i)
    config += std::string(i ? "," : "") + R"({"kind":"volume","size":"1MiB","disks":[)" + std::to_string(i % 3) + "]}";
  config += "]}]}";
  EmulatorModel m = LoadModel(json::parse(config));
  std::set<u32> uids;
  for (const auto& [n, c] : Only(m).containers.byNumber) {
    EXPECT_NE(c.uid, 0u);
    EXPECT_NE(c.uid, kReservedUid);
    // insert returns false in .second for a value already present, so a repeated UID fails here.
    EXPECT_TRUE(uids.insert(c.uid).second);
  }
  EXPECT_EQ(uids.size(), 24u);
}

// A model the create refusals below start from: two initialised disks of
// 1 GiB with a volume on each, a blank disk and a pulled one.
EmulatorModel BaseModel() {
  // Slices 0 and 1 are the initialised 1 GiB disks, 2 is the blank disk and 3 the pulled one.
  // Volume 1 starts at 1 MiB (sector 2048) and runs for 204800 sectors. The refusal cases below
  // are built on this layout.
  return LoadModel(json::parse(R"({"adapters":[{"index":0,
    "disks":[{"count":2,"size":"1GiB"},{"bus":0,"target":2,"initialised":false},
             {"bus":0,"target":3,"state":"pulled"}],
    "containers":[{"kind":"volume","number":0,"disks":[0],"size":"100MiB"},
                  {"kind":"volume","number":1,"pieces":[{"disk":1,"offset":"1MiB","size":"100MiB"}]}]}]})"));
}

struct RefusalCase {
  const char* name;
  std::function<void(CreateRequest&)> change;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CreateRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Each case edits a request that would succeed on its own. The test then checks that the refused
// create leaves the saved adapter and the event count as they were.
TEST_P(CreateRefusal, LeavesTheModelAsItWas) {
  EmulatorModel m = BaseModel();
  AdapterModel& a = Only(m);
  CreateRequest rq;
  rq.kind = CT_KIND_VOLUME;
  rq.number = 5;
  rq.pieces = {CreatePiece{0, CT_ANY_OFFSET, 2048}};
  GetParam().change(rq);
  // The snapshot is taken after the case has edited the request but before the create runs. Any
  // trace the refused create leaves therefore shows up in the comparison.
  const json before = SaveAdapter(a);
  const size_t events = a.events->Recent().size();
  ModelChange c = ModelCreateContainer(a, rq);
  EXPECT_FALSE(c.Ok());
  EXPECT_FALSE(c.refusal.empty());
  EXPECT_EQ(before, SaveAdapter(a)) << c.refusal;
  EXPECT_EQ(events, a.events->Recent().size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusal,
    ::testing::Values(
        RefusalCase{"NumberInUse", [](CreateRequest& r) { r.number = 1; }},
        RefusalCase{"NumberBeyondCount", [](CreateRequest& r) { r.number = 64; }},
        RefusalCase{"NoRoom", [](CreateRequest& r) { r.pieces[0].size = 2u << 20; }},
        RefusalCase{"Overlap", [](CreateRequest& r) { r.pieces[0] = CreatePiece{1, 2048 + 100, 100}; }},
        RefusalCase{"InsideTheMbr", [](CreateRequest& r) { r.pieces[0].offset = 64; }},
        RefusalCase{"PastTheEnd", [](CreateRequest& r) { r.pieces[0].offset = (1u << 21) - 10; }},
        RefusalCase{"OverlapWithinTheRequest",
                    [](CreateRequest& r) { r.pieces = {{0, 300000, 1000}, {0, 300500, 1000}}; }},
        RefusalCase{"BlankDisk", [](CreateRequest& r) { r.pieces[0].slice = 2; }},
        RefusalCase{"PulledDisk", [](CreateRequest& r) { r.pieces[0].slice = 3; }},
        RefusalCase{"NoSuchSlice", [](CreateRequest& r) { r.pieces[0].slice = 9; }},
        RefusalCase{"ZeroSize", [](CreateRequest& r) { r.pieces[0].size = 0; }},
        RefusalCase{"ElevenPartitionsOnADisk",
                    [](CreateRequest& r) { r.pieces.assign(10, CreatePiece{0, CT_ANY_OFFSET, 8}); }},
        RefusalCase{"MirrorOfThree",
                    [](CreateRequest& r) {
                      r.kind = CT_KIND_MIRROR;
                      r.pieces.assign(3, CreatePiece{1, CT_ANY_OFFSET, 8});
                    }},
        RefusalCase{"StripeChunkOffStep",
                    [](CreateRequest& r) {
                      r.kind = CT_KIND_STRIPE;
                      r.chunk = 17;
                      r.pieces = {{0, CT_ANY_OFFSET, 64}, {1, CT_ANY_OFFSET, 64}};
                    }},
        RefusalCase{"StripeOfRaid5sOfSeven",
                    [](CreateRequest& r) {
                      r.kind = CT_KIND_STRIPE_OF_RAID5;
                      r.pieces.assign(7, CreatePiece{0, CT_ANY_OFFSET, 8});
                    }},
        RefusalCase{"UnknownKind", [](CreateRequest& r) { r.kind = 9; }},
        RefusalCase{"PiecesAndMembers", [](CreateRequest& r) { r.memberContainers = {0}; }},
        RefusalCase{"MemberThatDoesNotExist",
                    [](CreateRequest& r) {
                      r.pieces.clear();
                      // Container 0 exists but 7 does not, so the missing member alone causes the
                      // refusal.
                      r.memberContainers = {0, 7};
                    }}));

TEST(ControllerModel, NoHiddenNumberWhenEveryNumberIsVisible) {
  EmulatorModel m = BaseModel();
  AdapterModel& a = Only(m);
  // With the visible limit equal to the container count, no number is left for the two hidden
  // mirrors a stripe-of-mirrors needs. At 24 there is room, and the same request succeeds.
  a.settings.hostVisibleLimit = a.settings.containerCount;
  CreateRequest rq;
  rq.kind = CT_KIND_STRIPE_OF_MIRRORS;
  rq.number = 5;
  rq.chunk = 128;
  rq.pieces = {{0, CT_ANY_OFFSET, 8}, {1, CT_ANY_OFFSET, 8}, {0, CT_ANY_OFFSET, 8}, {1, CT_ANY_OFFSET, 8}};
  EXPECT_FALSE(ModelCreateContainer(a, rq).Ok());
  a.settings.hostVisibleLimit = 24;
  EXPECT_TRUE(ModelCreateContainer(a, rq).Ok());
}

TEST(ControllerModel, DeleteGivesTheSpaceBack) {
  EmulatorModel m = BaseModel();
  AdapterModel& a = Only(m);
  const json empty = SaveAdapter(a)["disks"];
  const u32 freeEntries = a.table.FreeEntries();
  CreateRequest rq;
  rq.kind = CT_KIND_STRIPE_OF_MIRRORS;
  rq.number = 7;
  rq.chunk = 128;
  // The whole rest of both disks, in two mirrors.
  const u32 rest = static_cast<u32>((a.disks.list[0].capacitySectors - 128 - 204800) / 2);
  // The second piece on disk 1 is placed explicitly at 204800 + 2048 + 128, which is 128 sectors
  // past the end of volume 1.
  rq.pieces = {{0, CT_ANY_OFFSET, rest}, {1, 204800 + 2048 + 128, rest / 2},
               {0, CT_ANY_OFFSET, rest}, {1, CT_ANY_OFFSET, rest / 2}};
  ModelChange made = ModelCreateContainer(a, rq);
  ASSERT_TRUE(made.Ok()) << made.refusal;
  EXPECT_EQ(made.status, CT_RAID10_CREATED);
  EXPECT_EQ(a.containers.byNumber.size(), 5u);  // 2 volumes, the stripe, 2 hidden mirrors
  // Six entries are used: the four partitions on the disks, plus the stripe's two member entries
  // that point at the hidden mirrors.
  EXPECT_EQ(a.table.FreeEntries(), freeEntries - 6);
  EXPECT_TRUE(CheckController(a).empty());
  // Disk 0 is now full, so the same request has nowhere to go.
  EXPECT_FALSE(ModelCreateContainer(a, rq).Ok());  // no room left now

  // A hidden member is not deleted on its own.
  const u32 hidden = a.table.entries[a.containers.Find(7)->members[0]].slice;
  EXPECT_EQ(ModelDeleteContainer(a, hidden).status, CT_CONTAINER_IS_LOCKED);
  ModelChange gone = ModelDeleteContainer(a, 7);
  ASSERT_TRUE(gone.Ok()) << gone.refusal;
  EXPECT_EQ(gone.status, CT_DESTROY_DONE);
  EXPECT_EQ(a.containers.byNumber.size(), 2u);
  EXPECT_EQ(a.table.FreeEntries(), freeEntries);
  // The disks' saved form is back to what it was before the create, records included.
  EXPECT_EQ(empty, SaveAdapter(a)["disks"]);
  EXPECT_TRUE(CheckController(a).empty());
  EXPECT_TRUE(ModelCreateContainer(a, rq).Ok());  // the same space again
  // No container is numbered 33.
  EXPECT_EQ(ModelDeleteContainer(a, 33).status, CT_NO_CONTAINER);
}

TEST(ControllerModel, AFailedDiskDegradesWhatItCarriesAndRaisesEvents) {
  EmulatorModel m = LoadModel(json::parse(
      R"({"adapters":[{"index":0,"disks":[{"count":3}],"containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}]}]})"));
  AdapterModel& a = Only(m);
  const size_t before = a.events->Recent().size();
  // Disk 1 is member 1 of the RAID-5, so its failure sets bit 1: dead masks of 2 on the container,
  // on every member entry, and on the record copy on disk 0.
  ASSERT_TRUE(ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Failed)).Ok());
  const Container& c = *a.containers.Find(2);
  EXPECT_EQ(c.deadMask, 2u);
  for (u32 e : c.members) EXPECT_EQ(a.table.entries[e].deadMask, 2u);
  EXPECT_EQ(a.disks.list[0].records[0].deadMask, 2u);  // the copies on the disks that remain
  EXPECT_TRUE(CheckController(a).empty());
  // The configuration changed (its age moved), the device, the container,
  // then the container's lost member.
  ASSERT_EQ(a.events->Recent().size(), before + 4);
  std::vector<u32> codes;
  for (size_t i = before; i < a.events->Recent().size(); ++i) {
    u32 code;
    // The event code is the first word after AIF_DATA_OFFSET inside each event record. memcpy
    // reads it without assuming the word is aligned.
    std::memcpy(&code, reinterpret_cast<const u8*>(&a.events->Recent()[i]) + AIF_DATA_OFFSET, 4);
    codes.push_back(code);
  }
  EXPECT_EQ(codes, (std::vector<u32>{kConfigChangedEvent, kDeviceChangedEvent, kContainerChangedEvent, 7}));
  u32 lost[2];
  // The two words after the lost-member code are read, and the first must name container 2.
  std::memcpy(lost, reinterpret_cast<const u8*>(&a.events->Recent().back()) + AIF_DATA_OFFSET + 4, sizeof(lost));
  EXPECT_EQ(lost[0], 2u);  // the container
  // A disk that is already failed cannot be failed again, so the second request is refused.
  EXPECT_FALSE(ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Failed)).Ok());
  ASSERT_TRUE(ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Ready)).Ok());
  // Disk 1's record was out of date while the disk was failed. On its return the record gets the
  // dead mask the others carry.
  EXPECT_EQ(a.disks.list[1].records[0].deadMask, 2u);  // brought up to date on return
  EXPECT_TRUE(CheckController(a).empty());
}

// A member whose dead partition was removed leaves its slot empty: the
// container keeps its size, is saved and loaded as it is, and goes offline
// and comes back without it.
TEST(ControllerModel, AnEmptySlotLastsThroughSavingAndOffline) {
  EmulatorModel m = LoadModel(json::parse(
      R"({"adapters":[{"index":0,"settings":{"autoFailover":false},"disks":[{"count":3}],
          "containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}]}]})"));
  AdapterModel& a = Only(m);
  const u64 size = a.containers.Find(2)->sizeSectors;
  // Marks member 1 of container 2 as dead. Only a dead partition can then be removed, as the
  // refusal on member 0 shows.
  ASSERT_TRUE(ModelSetDead(a, 2, 1).Ok());
  const u32 dead = a.containers.Find(2)->members[1];
  EXPECT_FALSE(ModelRemoveDeadPartition(a, a.containers.Find(2)->members[0]).Ok()) << "a live member";
  ASSERT_TRUE(ModelRemoveDeadPartition(a, dead).Ok());
  EXPECT_FALSE(a.table.Live(dead));
  EXPECT_TRUE(a.disks.list[1].records.empty());
  // The removed member's slot holds 0 instead of being erased, so the container keeps three member
  // positions and its size.
  EXPECT_EQ(a.containers.Find(2)->members[1], 0u);
  EXPECT_EQ(a.containers.Find(2)->sizeSectors, size);
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();

  // A save and load must give back the adapter with the empty slot exactly as it was.
  EmulatorModel back = LoadModel(SaveModel(m));
  EXPECT_EQ(SaveAdapter(Only(back)), SaveAdapter(a));

  // The containers' saved form is taken before the container goes offline. Taking it offline and
  // bringing it back must restore that form exactly.
  const json before = a.containers.Save();
  ASSERT_TRUE(ModelDrainContainer(a, 2).Ok());
  ASSERT_TRUE(ModelTakeOffline(a, 2).Ok());
  EXPECT_EQ(a.containers.Find(2), nullptr);
  ASSERT_TRUE(ModelBringOnline(a, 2).Ok());
  EXPECT_EQ(a.containers.Save(), before);
  // Bringing the container back must not make entry 0 live on account of the empty slot.
  EXPECT_FALSE(a.table.Live(0));
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
}

// Every change of the configuration moves its age one step and tells the
// receivers once; a refused change does neither.
TEST(ControllerModel, AConfigurationChangeMovesTheAgeOnceWithOneEvent) {
  struct Case {
    const char* name;
    std::function<ModelChange(AdapterModel&)> change;
    bool done;
  } cases[] = {
      {"delete", [](AdapterModel& a) { return ModelDeleteContainer(a, 2, false); }, true},
      {"forget", [](AdapterModel& a) { return ModelForgetContainer(a, 2); }, true},
      {"diskFails", [](AdapterModel& a) { return ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Failed)); }, true},
      {"moveToItself", [](AdapterModel& a) { return ModelMoveContainer(a, 2, 2); }, false},
      {"deleteNone", [](AdapterModel& a) { return ModelDeleteContainer(a, 9, false); }, false},
  };
  // A fresh model for each case, so one case's change cannot move the age or events another case
  // sees.
  for (const Case& c : cases) {
    EmulatorModel m = LoadModel(json::parse(
        R"({"adapters":[{"index":0,"disks":[{"count":3}],"containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}]}]})"));
    AdapterModel& a = Only(m);
    const u32 age = a.settings.configAge;
    const size_t before = a.events->Recent().size();
    EXPECT_EQ(c.done, c.change(a).Ok()) << c.name;
    size_t told = 0;
    // The test counts only config-changed events among the new ones, because a change may raise
    // other events as well.
    for (size_t i = before; i < a.events->Recent().size(); ++i) {
      u32 code;
      std::memcpy(&code, reinterpret_cast<const u8*>(&a.events->Recent()[i]) + AIF_DATA_OFFSET, 4);
      if (code == kConfigChangedEvent) ++told;
    }
    // The expected age is NextConfigAge(age) and not age + 1, so the test follows whatever step
    // the model defines for the age.
    EXPECT_EQ(c.done ? NextConfigAge(age) : age, a.settings.configAge) << c.name;
    EXPECT_EQ(c.done ? 1u : 0u, told) << c.name;
    EXPECT_TRUE(CheckController(a).empty()) << c.name;
  }
}

// A refused change answers the controller's status for its cause, and
// changes nothing.
TEST(ControllerModel, RefusalsCarryTheStatusOfTheirCause) {
  struct Case {
    const char* name;
    std::function<ModelChange(AdapterModel&)> change;
    u32 status;
  } cases[] = {
      {"createOnANumberInUse",
       [](AdapterModel& a) {
         CreateRequest rq;
         rq.number = 2;
         rq.pieces = {CreatePiece{0, CT_ANY_OFFSET, 2048}};
         return ModelCreateContainer(a, rq);
       },
       kReplyInUse},
      {"createOfAMissingMember",
       [](AdapterModel& a) {
         CreateRequest rq;
         rq.number = 5;
         rq.memberContainers = {7};
         return ModelCreateContainer(a, rq);
       },
       kReplyNoSuchContainer},
      {"createOfNoPieces", [](AdapterModel& a) { CreateRequest rq; rq.number = 5; return ModelCreateContainer(a, rq); },
       kReplyNotMade},
      {"deleteOfNone", [](AdapterModel& a) { return ModelDeleteContainer(a, 9, false); }, kReplyNoSuchContainer},
      {"scrubOfNone", [](AdapterModel& a) { return ModelStartScrub(a, 9, false, false); }, CT_SCRUB_BAD_CONTAINER},
      {"moveOfNone", [](AdapterModel& a) { return ModelMoveContainer(a, 9, 10); }, CT_MOVE_NO_CONTAINER},
      {"failAFailedDisk",
       [](AdapterModel& a) {
         // The first failure is allowed to succeed and its result is ignored. The second request,
         // on a disk that is already failed, is the refusal under test.
         ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Failed));
         return ModelSetDiskState(a, 1, static_cast<u32>(DiskState::Failed));
       },
       kReplyWrongState},
      {"noSuchDiskState", [](AdapterModel& a) { return ModelSetDiskState(a, 1, 99); }, kReplyBadParameter},
  };
  for (const Case& c : cases) {
    EmulatorModel m = LoadModel(json::parse(
        R"({"adapters":[{"index":0,"disks":[{"count":3}],"containers":[{"kind":"raid5","number":2,"disks":[0,1,2]}]}]})"));
    AdapterModel& a = Only(m);
    const ModelChange done = c.change(a);
    EXPECT_FALSE(done.Ok()) << c.name;
    EXPECT_EQ(c.status, done.status) << c.name << ": " << done.refusal;
  }
  // Named by cause, the statuses are the controller's own.
  EXPECT_EQ(CT_NO_CONTAINER, kReplyNoSuchContainer);
  EXPECT_EQ(CT_CONTAINER_IS_LOCKED, kReplyInUse);
}

// A container's cache buffers follow it to the hidden number a snapshot
// moves it to and go with it when it is deleted or forgotten; a new
// container starts with the controller's settings and no buffers.
TEST(ControllerModel, CacheBuffersGoWithTheirContainer) {
  EmulatorModel m = LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":[{"count":3}],
    "containers":[{"kind":"volume","number":0,"disks":[0]},{"kind":"volume","number":1,"disks":[1]},
                  {"kind":"stripe","number":2,"disks":[0,1]}],
    "caches":{"buffers":{"0":{"raw":4,"dirty":1},"1":{"raw":2},"2":{"raw":6}}}}]})"));
  AdapterModel& a = Only(m);
  // Container 2's members get the new-container cache settings, although the seeded buffers name
  // it.
  for (u32 e : a.containers.Find(2)->members) {
    EXPECT_EQ(a.table.entries[e].readCache, kNewContainerReadCache);
    EXPECT_EQ(a.table.entries[e].writeCache, kNewContainerWriteCache);
  }
  // Making the pair gives container 0's data a hidden number, held in related[0]. Its buffers (raw
  // 4, dirty 1) move there with it.
  ASSERT_TRUE(ModelMakeSnapshotPair(a, 0, 1).Ok());
  const u32 sourceData = a.containers.Find(0)->related[0];
  EXPECT_EQ(a.caches.buffers.count(0), 0u) << "the snapshotted container starts with none";
  EXPECT_EQ(a.caches.buffers[sourceData].raw, 4u);
  EXPECT_EQ(a.caches.buffers[sourceData].dirty, 1u);
  // Deleting container 2 also removes its buffers entry, numbered 2.
  ASSERT_TRUE(ModelDeleteContainer(a, 2).Ok());
  EXPECT_EQ(a.caches.buffers.count(2), 0u);
  EXPECT_TRUE(CheckController(a).empty());

  EmulatorModel other = BaseModel();
  AdapterModel& b = Only(other);
  // Container 1 of the base model is given buffers only so the test can see them leave when the
  // container is forgotten.
  b.caches.buffers[1] = CacheBuffers{3, 0};
  ASSERT_TRUE(ModelForgetContainer(b, 1).Ok());
  EXPECT_TRUE(b.caches.buffers.empty());
}

// A container that takes part in a snapshot keeps its number, which the
// pair's records name: its move is refused and changes nothing, whichever
// part of the snapshot it is. A container beside the snapshots moves.
TEST(ControllerModel, ContainersOfASnapshotKeepTheirNumbers) {
  EmulatorModel m = LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":[{"count":5}],
    "containers":[{"kind":"volume","number":0,"disks":[0]},{"kind":"volume","number":1,"disks":[1]},
                  {"kind":"volume","number":2,"disks":[2]},{"kind":"volume","number":3,"disks":[3]},
                  {"kind":"volume","number":4,"disks":[4]},
                  {"kind":"snapshot-pair","source":0,"backing":1},
                  {"kind":"snapshot","number":5,"source":2,"backing":3}]}]})"));
  AdapterModel& a = Only(m);
  // The hidden numbers the pair moved container 0's data and its backing store to. These are only
  // known after loading.
  const u32 data = a.containers.Find(0)->related[0], store = a.containers.Find(0)->related[1];
  const struct {
    const char* part;
    u32 number;
  } parts[] = {{"snapshotted container", 0}, {"snapshot", 1},     {"source's data", data},
               {"backing store", store},     {"lone snapshot", 5}, {"lone snapshot's source", 2},
               {"lone snapshot's backing", 3}};
  const json before = SaveAdapter(a);
  // The snapshot of the saved form is taken once, before the loop. Each refused move must
  // therefore leave no trace that a later case would see.
  for (const auto& p : parts) {
    const ModelChange moved = ModelMoveContainer(a, p.number, 20);
    EXPECT_FALSE(moved.Ok()) << p.part;
    EXPECT_EQ(moved.status, kReplyWrongState) << p.part << ": " << moved.refusal;
    EXPECT_EQ(SaveAdapter(a), before) << p.part;
  }
  // The members are copied before the move, because Find(4) finds nothing afterwards. The moved
  // container must keep the same table entries.
  const std::vector<u32> members = a.containers.Find(4)->members;
  ASSERT_TRUE(ModelMoveContainer(a, 4, 20).Ok());
  EXPECT_EQ(a.containers.Find(4), nullptr);
  ASSERT_NE(a.containers.Find(20), nullptr);
  EXPECT_EQ(a.containers.Find(20)->members, members);
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
}

// A container taken offline whose records a delete then removed from the
// disks is no longer kept to be brought back.
TEST(ControllerModel, DeletingTheRecordsOfAnOfflineContainerForgetsIt) {
  EmulatorModel m = LoadModel(json::parse(
      R"({"adapters":[{"index":0,"disks":[{"count":2}],"containers":[{"kind":"volume","number":2,"disks":[0]},
          {"kind":"volume","number":3,"disks":[1]}]}]})"));
  AdapterModel& a = Only(m);
  // Both containers go offline the same way, a drain and then taking it offline. Only container 2
  // has its records deleted afterwards.
  for (u32 n : {2u, 3u}) {
    ASSERT_TRUE(ModelDrainContainer(a, n).Ok());
    ASSERT_TRUE(ModelTakeOffline(a, n).Ok());
  }
  // Deleting the offline container's records drops it from the offline list and clears disk 0's
  // records, so it cannot be brought back.
  ASSERT_TRUE(ModelDeletePhantom(a, 2).Ok());
  EXPECT_EQ(a.containers.offline.count(2), 0u);
  EXPECT_TRUE(a.disks.list[0].records.empty());
  EXPECT_FALSE(ModelBringOnline(a, 2).Ok());
  // The other one offline is kept, and comes back.
  ASSERT_TRUE(ModelBringOnline(a, 3).Ok());
  EXPECT_NE(a.containers.Find(3), nullptr);
  EXPECT_TRUE(CheckController(a).empty()) << CheckController(a).front();
}

// The battery: a recondition only from a battery in order, ending on the
// clock; a state set by hand ends one that runs; a new battery needs one
// fitted. Each change of state raises one battery event.
TEST(ControllerModel, TheBatteryChangesOnRequestsAndTheClock) {
  EmulatorModel m = BaseModel();
  AdapterModel& a = Only(m);
  const size_t before = a.events->Recent().size();
  // Started at time 1000 ms, the recondition ends at 1000 + kReconditionMs. A second start while
  // it runs is refused.
  ASSERT_TRUE(ModelStartRecondition(a, 1000).Ok());
  EXPECT_EQ(a.nvram.battery, BatteryState::Reconditioning);
  EXPECT_EQ(a.nvram.reconditionEndsMs, 1000 + kReconditionMs);
  // 3 is the reported state for as long as the recondition runs, whatever the underlying battery
  // state.
  EXPECT_EQ(a.nvram.ReportedState(), 3u) << "not checked while it reconditions";
  EXPECT_FALSE(ModelStartRecondition(a, 2000).Ok());
  // Tick takes the clock's absolute time in ms. One ms before the end nothing changes, and at the
  // end the state returns to Ok.
  a.Tick(1000 + kReconditionMs - 1);
  EXPECT_EQ(a.nvram.battery, BatteryState::Reconditioning);
  a.Tick(1000 + kReconditionMs);
  EXPECT_EQ(a.nvram.battery, BatteryState::Ok);
  EXPECT_EQ(a.nvram.reconditionEndsMs, 0u);
  // The end time in ms is recorded in whole seconds through integer division by 1000.
  EXPECT_EQ(a.nvram.lastReconditionSeconds, (1000 + kReconditionMs) / 1000);
  EXPECT_EQ(a.nvram.ReportedState(), 1u);
  // Two events so far: one when the recondition started and one when it ended.
  EXPECT_EQ(a.events->Recent().size(), before + 2);

  ASSERT_TRUE(ModelStartRecondition(a, 0).Ok());
  // Setting Low by hand ends the recondition that was started at time 0 and clears its end time.
  // Low then refuses a new recondition.
  ModelSetBatteryState(a, BatteryState::Low);
  EXPECT_EQ(a.nvram.reconditionEndsMs, 0u);
  EXPECT_FALSE(ModelStartRecondition(a, 0).Ok());
  EXPECT_TRUE(CheckController(a).empty());
  ModelSetBatteryState(a, BatteryState::Absent);
  const json absent = SaveAdapter(a)["nvram"];
  // With no battery fitted, a new battery is refused and the saved nvram stays the same.
  EXPECT_FALSE(ModelNewBattery(a, 7, 0).Ok());
  EXPECT_EQ(SaveAdapter(a)["nvram"], absent);
  ModelSetBatteryState(a, BatteryState::Absent);
  // Five events in all: recondition start and end, the second start, Low and Absent. Setting
  // Absent a second time adds none.
  EXPECT_EQ(a.events->Recent().size(), before + 5) << "setting the same state raises nothing";
}

struct BreakCase {
  const char* name;
  std::function<void(AdapterModel&)> breakIt;
  const char* says;  // part of the sentence the check gives
};
void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }

class BrokenModel : public ::testing::TestWithParam<BreakCase> {};

// Each case starts from the valid every-kind model and breaks one thing in it. The check must then
// give a sentence containing the case's fragment.
TEST_P(BrokenModel, IsCaughtByTheInvariantCheck) {
  EmulatorModel m = LoadModel(json::parse(kEveryKind));
  AdapterModel& a = Only(m);
  ASSERT_TRUE(CheckController(a).empty());
  GetParam().breakIt(a);
  std::vector<std::string> broken = CheckController(a);
  ASSERT_FALSE(broken.empty());
  std::string all;
  for (const std::string& b : broken) all += b + "\n";
  EXPECT_NE(all.find(GetParam().says), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenModel,
    ::testing::Values(
        BreakCase{"Overlap", [](AdapterModel& a) { a.disks.list[0].records[1].startSector = a.disks.list[0].records[0].startSector; }, "overlap"},
        BreakCase{"ZeroUid", [](AdapterModel& a) { a.containers.Find(0)->uid = 0; }, "is never a UID"},
        BreakCase{"SharedUid", [](AdapterModel& a) { a.containers.Find(1)->uid = a.containers.Find(0)->uid; }, "not unique"},
        BreakCase{"DeadMember", [](AdapterModel& a) { a.containers.Find(0)->members.push_back(200); }, "names no live entry"},
        BreakCase{"Size", [](AdapterModel& a) { a.containers.Find(4)->sizeSectors += 1; }, "does not follow from its members"},
        BreakCase{"OnDiskCopyDiffers", [](AdapterModel& a) { a.disks.list[0].records[0].sectorCount += 1; }, "does not match entry"},
        BreakCase{"MbrCount", [](AdapterModel& a) { a.disks.list[0].mbrRecordCount += 1; }, "the MBR counts"},
        BreakCase{"SpareIsAMember", [](AdapterModel& a) { a.spares.lists[kGlobalSpares].push_back(0); }, "is a member of container"},
        BreakCase{"JobWithoutTarget", [](AdapterModel& a) { a.jobs.Start(106, 40, 10, 1, false); }, "does not exist"},
        BreakCase{"SnapshotNamesItself", [](AdapterModel& a) { a.containers.Find(20)->related[0] = 20; }, "names itself"},
        BreakCase{"OrphanEntry", [](AdapterModel& a) { a.containers.Find(0)->members.pop_back(); }, "belongs to no container"},
        BreakCase{"DiskInTwoSets", [](AdapterModel& a) { a.diskSets.sets.push_back(a.diskSets.sets[0]); }, "in two disk sets"},
        BreakCase{"ClaimOfNoSet", [](AdapterModel& a) { a.cluster.claims.push_back(DiskSetClaim{77, 0, 0}); }, "a claim names no disk set"},
        BreakCase{"ChannelBeyondBuses", [](AdapterModel& a) { a.cluster.channels.resize(a.identity.buses + 1); }, "channels of"},
        BreakCase{"MemberCacheSettingsDiffer",
                  [](AdapterModel& a) { a.table.entries[a.containers.Find(4)->members[1]].writeCache = 2; },
                  "cache settings differ"},
        BreakCase{"DirtyBeyondHeld", [](AdapterModel& a) { a.caches.buffers[0] = CacheBuffers{1, 2}; }, "more dirty"},
        BreakCase{"ReconditionNotReconditioning", [](AdapterModel& a) { a.nvram.reconditionEndsMs = 5; },
                  "not reconditioning"}));

struct BadValueCase {
  const char* name;
  const char* adapterFields;  // added to {"index":0, ...}
  const char* field;          // the field the refusal names
};
void PrintTo(const BadValueCase& c, std::ostream* os) { *os << c.name; }

class BadSavedValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(BadSavedValue, IsRefusedNamingTheField) {
  // Each case's fields are put into an otherwise empty adapter of a schema 2 state.
  const std::string text = std::string(R"({"schema":2,"adapters":[{"index":0,)") + GetParam().adapterFields + "}]}";
  try {
    LoadModel(json::parse(text));
    // Reached only when LoadModel accepted the text, because a refusal throws LoadError first.
    FAIL() << "taken: " << text;
  } catch (const LoadError& e) {
    // rfind(field, 0) == 0 holds only when the message starts with the field's path. A path that
    // merely appears later in the message does not pass.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().field, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadSavedValue,
    ::testing::Values(
        BadValueCase{"NegativeUnsigned", R"("paused":-1)", "adapters[0].paused"},
        BadValueCase{"NegativeDiskSize", R"("disks":[{"sectors":-2048}])", "adapters[0].disks[0].sectors"},
        BadValueCase{"DiskSizeText", R"("disks":[{"size":"lots"}])", "adapters[0].disks[0].size"},
        BadValueCase{"UnknownField", R"("colour":1)", "adapters[0].colour"},
        BadValueCase{"WordTooWide", R"("partitionTable":[{"entry":1,"ownerSerial":1,"container":70000}])",
                     "adapters[0].partitionTable[0].container"},
        BadValueCase{"EntryZero", R"("partitionTable":[{"ownerSerial":1}])", "adapters[0].partitionTable[0].entry"},
        BadValueCase{"UidNinetyNine", R"("containerRecords":{"list":[{"number":1,"kind":1,"uid":99}]})",
                     "adapters[0].containerRecords.list[0].uid"},
        BadValueCase{"SerialZero", R"("settings":{"serialNumber":0})", "adapters[0].settings.serialNumber"},
        BadValueCase{"AgeTwoHundredOne", R"("settings":{"configAge":201})", "adapters[0].settings.configAge"},
        BadValueCase{"BatteryWord", R"("battery":"full")", "adapters[0].battery"},
        BadValueCase{"DiskState", R"("disks":[{"state":"melted"}])", "adapters[0].disks[0].state"},
        BadValueCase{"DosTableOnAnInitialisedDisk", R"("disks":[{"dosPartition":true}])",
                     "adapters[0].disks[0].dosPartition"},
        BadValueCase{"SoftErrorStateThree", R"("settings":{"softErrorState":3})", "adapters[0].settings.softErrorState"},
        BadValueCase{"JobDoneBeyondTotal", R"("jobs":[{"type":2,"total":5,"done":6}])", "adapters[0].jobs.jobs[0].done"},
        BadValueCase{"ContainerOnNothing", R"("containers":[{"kind":"volume","disks":[3]}])",
                     "adapters[0].containers[0]"},
        BadValueCase{"ChannelsBeyondBuses", R"("buses":1,"cluster":{"channels":[{},{}]})", "adapters[0].cluster.channels"},
        BadValueCase{"PartnerNameTooLong", R"("cluster":{"partnerName":"seventeen letters"})",
                     "adapters[0].cluster.partnerName"},
        BadValueCase{"ClaimOfNoSet", R"("cluster":{"claims":[{"number":5}]})", "adapters[0]: a claim"},
        BadValueCase{"CacheBuffersOfNoNumber", R"("caches":{"buffers":{"x":{"raw":1}}})", "adapters[0].caches.buffers.x"},
        BadValueCase{"DirtyBeyondHeld", R"("caches":{"buffers":{"3":{"raw":1,"dirty":2}}})",
                     "adapters[0].caches.buffers.3.dirty"},
        BadValueCase{"NvramStateFive", R"("nvram":{"nvramState":5})", "adapters[0].nvram.nvramState"},
        BadValueCase{"EnclosureFailedWord", R"("enclosures":[{"failed":"yes"}])", "adapters[0].enclosures[0].failed"},
        BadValueCase{"BrokenInvariant", R"("containerRecords":{"list":[{"number":1,"kind":1,"uid":5,"sectors":8}]})",
                     "adapters[0]: container 1"}));

TEST(ControllerModel, PartitionFieldsCoverEveryByteOnce) {
  // One counter per byte of Partition. Each field row increments the bytes it spans, and .at
  // throws when a row reaches past the struct's end.
  std::vector<int> covered(sizeof(Partition), 0);
  for (const PartitionFieldRow& f : PartitionFields())
    for (u32 i = 0; i < f.width; ++i) ++covered.at(f.offset + i);
  for (size_t i = 0; i < covered.size(); ++i) EXPECT_EQ(covered[i], 1) << "byte " << i;
}

// The file the saved state names for the firmware image, and the files of
// the run directory.
std::string SavedImageFile(const std::string& dir) {
  // Reads the saved state from the run directory. value() returns an empty name when dataFileNames
  // has no flash-firmware entry.
  std::ifstream in(dir + "/state.json");
  const json state = json::parse(in);
  return state["adapters"][0]["dataFileNames"].value("flash-firmware", "");
}
std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A new run directory with a model whose firmware image is 2 MiB of 0xA5
// saved in it.
std::string SavedImageDir(EmulatorModel& m) {
  // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory.
  char templ[] = "/tmp/ctlemu-state-XXXXXX";
  if (mkdtemp(templ) == nullptr) return "";
  m = DefaultModel();
  // The image is 2u << 20 = 2097152 bytes of 0xA5, large enough to be saved in a file of its own.
  Only(m).flash.firmware.Set(std::vector<u8>(2u << 20, 0xA5));
  std::string error;
  EXPECT_TRUE(SaveState(templ, m, &error)) << error;
  return templ;
}

TEST(ControllerModel, LargeDataLivesInFilesOfItsOwnWrittenWhenItChanges) {
  EmulatorModel m;
  const std::string dir = SavedImageDir(m);
  ASSERT_FALSE(dir.empty());
  std::string error;
  const std::string first = SavedImageFile(dir);
  ASSERT_FALSE(first.empty());
  const std::string file = dir + "/" + first;
  struct stat firstStat{};
  ASSERT_EQ(stat(file.c_str(), &firstStat), 0);
  EXPECT_EQ(firstStat.st_size, 2 << 20);
  // A small change leaves the image's file alone.
  Only(m).identity.paused = 1;
  ASSERT_TRUE(SaveState(dir, m, &error)) << error;
  struct stat secondStat{};
  ASSERT_EQ(stat(file.c_str(), &secondStat), 0);
  // The same inode shows that the image's file was not replaced by the save of the small change.
  EXPECT_EQ(firstStat.st_ino, secondStat.st_ino);
  std::optional<EmulatorModel> back = LoadState(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Only(*back).flash.firmware.bytes, Only(m).flash.firmware.bytes);
  EXPECT_EQ(Only(*back).identity.paused, 1u);

  // A new image whose state cannot be written: the saved state and the file
  // it names stay as they were, and the new image's file goes.
  Only(m).flash.firmware.Set(std::vector<u8>(2u << 20, 0x5A));
  // A directory at state.json.tmp makes SaveState fail. The test relies on the save writing that
  // temporary name first.
  const std::string blocker = dir + "/state.json.tmp";
  ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  EXPECT_FALSE(SaveState(dir, m, &error));
  ASSERT_EQ(rmdir(blocker.c_str()), 0);
  EXPECT_EQ(SavedImageFile(dir), first);
  // Only the old state and its image remain, so the file written for the new image was removed
  // when the save failed.
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"state.json", first}));
  back = LoadState(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Only(*back).flash.firmware.bytes, std::vector<u8>(2u << 20, 0xA5));
  // Saved, it is a file of its own, and the old one goes.
  ASSERT_TRUE(SaveState(dir, m, &error)) << error;
  const std::string second = SavedImageFile(dir);
  EXPECT_NE(second, first);
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"state.json", second}));
  back = LoadState(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Only(*back).flash.firmware.bytes, std::vector<u8>(2u << 20, 0x5A));

  // A data file that does not match the state is refused, naming it.
  ASSERT_EQ(truncate((dir + "/" + second).c_str(), 10), 0);
  try {
    LoadState(dir);
    ADD_FAILURE() << "a cut image was taken";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("adapters[0].dataFiles.flash-firmware"), std::string::npos) << e.what();
  }
  std::filesystem::remove_all(dir);
}

// A state saved before its data files were named finds them under their
// old names, and a name that would leave the run directory is refused.
TEST(ControllerModel, DataFilesOfAnOlderStateAndBadNames) {
  EmulatorModel m;
  const std::string dir = SavedImageDir(m);
  ASSERT_FALSE(dir.empty());
  std::ifstream in(dir + "/state.json");
  json state = json::parse(in);
  in.close();
  const std::string name = state["adapters"][0]["dataFileNames"]["flash-firmware"];
  // The temporary stream truncates state.json, writes the JSON and closes at the end of the
  // statement, so LoadState sees the whole new text.
  auto rewrite = [&](const json& s) { std::ofstream(dir + "/state.json", std::ios::trunc) << s.dump(); };

  json older = state;
  // Without dataFileNames the state reads like one saved before files were named. The image is
  // moved to the fixed name qvd0.flash-firmware.bin, which LoadState looks for in that case.
  older["adapters"][0].erase("dataFileNames");
  ASSERT_EQ(rename((dir + "/" + name).c_str(), (dir + "/qvd0.flash-firmware.bin").c_str()), 0);
  rewrite(older);
  std::optional<EmulatorModel> back = LoadState(dir);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Only(*back).flash.firmware.bytes, Only(m).flash.firmware.bytes);

  // Each name is written into an otherwise valid state, and each one must make LoadState throw
  // LoadError.
  for (const char* bad : {"../state.json", "/etc/passwd", "", ".hidden"}) {
    json named = state;
    named["adapters"][0]["dataFileNames"]["flash-firmware"] = bad;
    rewrite(named);
    EXPECT_THROW(LoadState(dir), LoadError) << bad;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ctlemu
