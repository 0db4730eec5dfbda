// The emulator's create commands fed records by hand: what a library never
// sends (sizes that do not divide, counts beyond a record's room, kinds no
// record makes, older records that lost members on the way) is refused and
// leaves the model as it was; a sound record makes a sound controller.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "ctlemu/no_services.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

// Four 1 GiB disks and two volumes (0 and 1) of 8 MiB.
EmulatorModel FourDisks() {
  return LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":[{"count":4,"size":"1GiB"}],
    "containers":[{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                  {"kind":"volume","number":1,"disks":[1],"size":"8MiB"}]}]})"));
}

struct RecordCase {
  const char* name;
  u32 command;
  std::function<void(u8* data)> fill;  // the 432 data bytes
  u32 reply;                           // what the controller answers
};
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

CreateContainer& Record(u8* data) { return *reinterpret_cast<CreateContainer*>(data); }
CreateContainerOld& Older(u8* data) { return *reinterpret_cast<CreateContainerOld*>(data); }

void Stripe(u8* data, u32 count, u32 size) {
  CreateContainer& r = Record(data);
  r.kind = CT_KIND_STRIPE;
  r.number = 5;
  r.stripe.size = size;
  r.stripe.chunk = 128;
  r.stripe.count = count;
  for (u32 i = 0; i < count && i < 48; ++i) r.stripe.members[i] = {2 + i % 2, CT_ANY_OFFSET};
}

class CreateRecordIntake : public ::testing::TestWithParam<RecordCase> {};

TEST_P(CreateRecordIntake, MakesWhatItCanAndRefusesTheRestWhole) {
  const RecordCase& c = GetParam();
  RegisterBuiltinHandlers();
  RegisterContainerConfigHandlers();
  EmulatorModel m = FourDisks();
  AdapterModel& a = m.adapters.begin()->second;
  const json before = SaveAdapter(a);
  _FIB fib = ContainerConfigRequest(c.command, 0);
  CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
  p->param[0] = c.command == CT_CREATE_VOLUME_SET ? 5 : 0;
  c.fill(p->data);
  NoServices services;
  FibCall call{a, fib, services};
  ASSERT_EQ(DispatchFib(call), 0);
  EXPECT_EQ(p->vmCommand, 0u) << "the command is known";
  EXPECT_EQ(p->param[0], c.reply);
  EXPECT_TRUE(CheckController(a).empty());
  if (c.reply == 0) {
    EXPECT_EQ(SaveAdapter(a), before);
  } else {
    EXPECT_NE(a.containers.Find(5), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreateRecordIntake,
    ::testing::Values(
        RecordCase{"stripe", CT_CREATE_CONTAINER, [](u8* d) { Stripe(d, 2, 4096); }, CT_STRIPE_CREATED},
        RecordCase{"stripeSizeNotDividing", CT_CREATE_CONTAINER, [](u8* d) { Stripe(d, 2, 4097); }, 0},
        RecordCase{"stripeBeyondItsRoom", CT_CREATE_CONTAINER, [](u8* d) { Stripe(d, 49, 49 * 64); }, 0},
        RecordCase{"stripeOfNothing", CT_CREATE_CONTAINER, [](u8* d) { Stripe(d, 0, 0); }, 0},
        RecordCase{"volumeBeyondItsRoom", CT_CREATE_CONTAINER,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_VOLUME;
                     Record(d).number = 5;
                     Record(d).volume.count = 33;
                   },
                   0},
        RecordCase{"raid5OfOne", CT_CREATE_CONTAINER,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_RAID5;
                     Record(d).number = 5;
                     Record(d).raid5.count = 1;
                     Record(d).raid5.size = 64;
                   },
                   0},
        RecordCase{"stripeOfRaid5sOfGroupsOfOne", CT_CREATE_CONTAINER,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_STRIPE_OF_RAID5;
                     Record(d).number = 5;
                     Record(d).stripeOfRaid5.groupCount = 2;
                     Record(d).stripeOfRaid5.groupSize = 1;
                     Record(d).stripeOfRaid5.size = 64;
                   },
                   0},
        RecordCase{"kindZero", CT_CREATE_CONTAINER, [](u8* d) { Record(d).number = 5; }, 0},
        RecordCase{"olderStripe", CT_CREATE_CONTAINER_OLD, [](u8* d) { Stripe(d, 2, 4096); }, CT_STRIPE_CREATED},
        RecordCase{"olderVolumeOfOneMirror", CT_CREATE_CONTAINER_OLD,
                   [](u8* d) {
                     CreateOldVolumeOfMirrorsLayout& o = Older(d).volumeOfMirrors;
                     o.kind = CT_KIND_VOLUME_OF_MIRRORS;
                     o.number = 5;
                     o.pairCount = 1;
                     o.first[0] = {2, CT_ANY_OFFSET, 2048};
                     o.second[0] = {3, CT_ANY_OFFSET, 2048};
                   },
                   CT_VOLUME_OF_MIRRORS_CREATED},
        RecordCase{"olderVolumeOfTwoMirrors", CT_CREATE_CONTAINER_OLD,
                   [](u8* d) {
                     CreateOldVolumeOfMirrorsLayout& o = Older(d).volumeOfMirrors;
                     o.kind = CT_KIND_VOLUME_OF_MIRRORS;
                     o.number = 5;
                     o.pairCount = 2;
                     o.first[0] = {2, CT_ANY_OFFSET, 2048};
                     o.first[1] = {2, CT_ANY_OFFSET, 2048};
                     o.second[0] = {3, CT_ANY_OFFSET, 2048};
                   },
                   0},
        RecordCase{"olderStripeOfSeventeenMirrors", CT_CREATE_CONTAINER_OLD,
                   [](u8* d) {
                     CreateOldStripeOfMirrorsLayout& o = Older(d).stripeOfMirrors;
                     o.kind = CT_KIND_STRIPE_OF_MIRRORS;
                     o.number = 5;
                     o.size = 17 * 64;
                     o.chunk = 128;
                     o.pairCount = 17;
                   },
                   0},
        RecordCase{"olderRaid5OfSeventeen", CT_CREATE_CONTAINER_OLD,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_RAID5;
                     Record(d).number = 5;
                     Record(d).raid5.count = 17;
                     Record(d).raid5.size = 16 * 64;
                   },
                   0},
        RecordCase{"olderAllZero", CT_CREATE_CONTAINER_OLD, [](u8*) {}, 0},
        RecordCase{"volumeOfContainers", CT_CREATE_VOLUME_SET,
                   [](u8* d) {
                     CreateSecondaryRecord& r = *reinterpret_cast<CreateSecondaryRecord*>(d);
                     r.count = 2;
                     r.members[0] = 0;
                     r.members[1] = 1;
                   },
                   CT_VOLUME_UPDATED},
        RecordCase{"containersBeyondTheRecordsRoom", CT_CREATE_VOLUME_SET,
                   [](u8* d) { reinterpret_cast<CreateSecondaryRecord*>(d)->count = 49; }, 0}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ctlemu
