// The emulator's create commands fed records by hand: what a library never
// sends (sizes that do not divide, counts beyond a record's room, kinds no
// record makes, older records that lost members on the way) is refused and
// leaves the model as it was; a sound record makes a sound controller. A
// mirror or RAID-5 whose redundant pieces would share a disk, made by a
// create, a mirror request or a reconfiguration, is refused the same way.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ctlemu/firmware/ct_commands.h"
#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "ctlemu/model/refusals.h"
#include "ctlemu/no_services.h"
#include "support/fib_requests.h"

namespace ctlemu {
namespace {

// Four 1 GiB disks and two volumes (0 and 1) of 8 MiB.
EmulatorModel FourDisks() {
  // Disks 2 and 3 hold no container, which leaves them free for the stripe members that Stripe
  // lays on slices 2 and 3.
  return LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":[{"count":4,"size":"1GiB"}],
    "containers":[{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                  {"kind":"volume","number":1,"disks":[1],"size":"8MiB"}]}]})"));
}

// One row of the intake table. If reply is zero, the handler must have refused the record and left
// the saved adapter identical; any other reply must leave container 5 in the model.
struct RecordCase {
  const char* name;
  u32 command;
  std::function<void(u8* data)> fill;  // the 432 data bytes
  u32 reply;                           // what the controller answers
};
// Googletest calls this to print a failing parameter, so the case's name is shown instead of its
// raw bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// The reference aliases the request's data bytes, so every field written through it is what the
// handler reads.
CreateContainer& Record(u8* data) { return *reinterpret_cast<CreateContainer*>(data); }
// Views the same bytes in the older record layout, whose kinds are reached through their own
// sub-layouts.
CreateContainerOld& Older(u8* data) { return *reinterpret_cast<CreateContainerOld*>(data); }

// Fills a stripe numbered 5 whose members alternate between slices 2 and 3 at any offset.
void Stripe(u8* data, u32 count, u32 size) {
  CreateContainer& r = Record(data);
  r.kind = CT_KIND_STRIPE;
  r.number = 5;
  // The size is the total over all members, as Pieces computes it at 2048 per piece. So 4096 over
  // 2 members is 2048 sectors each, a whole 16 chunks of 128, while 4097 splits evenly neither
  // way.
  r.stripe.size = size;
  r.stripe.chunk = 128;
  r.stripe.count = count;
  // The cap of 48 keeps the stripeBeyondItsRoom case from writing a 49th member; only its count
  // field says 49.
  for (u32 i = 0; i < count && i < 48; ++i) r.stripe.members[i] = {2 + i % 2, CT_ANY_OFFSET};
}

class CreateRecordIntake : public ::testing::TestWithParam<RecordCase> {};

// Each case starts from a fresh FourDisks model, so one case's create cannot affect the next.
TEST_P(CreateRecordIntake, MakesWhatItCanAndRefusesTheRestWhole) {
  const RecordCase& c = GetParam();
  RegisterBuiltinHandlers();
  RegisterContainerConfigHandlers();
  EmulatorModel m = FourDisks();
  // The model has a single adapter, index 0, so begin() is that adapter.
  AdapterModel& a = m.adapters.begin()->second;
  // A snapshot taken before the request, for the refused cases to compare against as a whole.
  const json before = SaveAdapter(a);
  _FIB fib = ContainerConfigRequest(c.command, 0);
  CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
  // Only the volume-set command takes the new container's number here, 5. The other creates carry
  // it in the record. The same word comes back as the reply.
  p->param[0] = c.command == CT_CREATE_VOLUME_SET ? 5 : 0;
  c.fill(p->data);
  NoServices services;
  FibCall call{a, fib, services};
  // Dispatch answers 0 for refused requests too; the outcome is read from param[0].
  ASSERT_EQ(DispatchFib(call), 0);
  EXPECT_EQ(p->vmCommand, 0u) << "the command is known";
  EXPECT_EQ(p->param[0], c.reply);
  // The model's invariants must hold whether the record was taken or refused.
  EXPECT_TRUE(CheckController(a).empty());
  if (c.reply == 0) {
    EXPECT_EQ(SaveAdapter(a), before);
  } else {
    // Only the existence of container 5 is checked, not its shape.
    EXPECT_NE(a.containers.Find(5), nullptr);
  }
}

// The last argument names each instance after its case, so a failure reads as, for example,
// stripeSizeNotDividing.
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
                     // No member is written for this case; only the count of 33 is set.
                     Record(d).volume.count = 33;
                   },
                   0},
        RecordCase{"raid5OfOne", CT_CREATE_CONTAINER,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_RAID5;
                     Record(d).number = 5;
                     // A single piece leaves no second piece to hold parity.
                     Record(d).raid5.count = 1;
                     Record(d).raid5.size = 64;
                   },
                   0},
        RecordCase{"stripeOfRaid5sOfGroupsOfOne", CT_CREATE_CONTAINER,
                   [](u8* d) {
                     Record(d).kind = CT_KIND_STRIPE_OF_RAID5;
                     Record(d).number = 5;
                     Record(d).stripeOfRaid5.groupCount = 2;
                     // Two groups of one piece each, the RAID-5 case above repeated inside a
                     // stripe.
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
                     // One pair whose halves lie on disks 2 and 3, neither of which holds a
                     // container.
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
                     // Two pairs are declared, but only the first pair gets a second half written.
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
                     // The size is consistent with the count, 64 per pair, so the refusal rests on
                     // the count of 17.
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
                     // Parity takes one piece, so the size counts 16 data pieces of 64; only the
                     // count of 17 is left to refuse.
                     Record(d).raid5.size = 16 * 64;
                   },
                   0},
        RecordCase{"olderAllZero", CT_CREATE_CONTAINER_OLD, [](u8*) {}, 0},
        RecordCase{"volumeOfContainers", CT_CREATE_VOLUME_SET,
                   [](u8* d) {
                     // The members are container numbers, here the fixture's volumes 0 and 1; the
                     // new set's number 5 comes from param[0].
                     CreateSecondaryRecord& r = *reinterpret_cast<CreateSecondaryRecord*>(d);
                     r.count = 2;
                     r.members[0] = 0;
                     r.members[1] = 1;
                   },
                   CT_VOLUME_UPDATED},
        RecordCase{"containersBeyondTheRecordsRoom", CT_CREATE_VOLUME_SET,
                   [](u8* d) { reinterpret_cast<CreateSecondaryRecord*>(d)->count = 49; }, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- redundant pieces on one disk ----------------------------------------------

// Four 1 GiB disks: volumes 0 (disk 0) and 1 (disk 1) of 8 MiB, and volume
// 4 of volumes 2 (disk 2) and 3 (disk 3).
EmulatorModel VolumesOfFourDisks() {
  // Every disk already carries a volume, so these cases turn only on whether a container's own
  // redundant pieces share a disk.
  return LoadModel(json::parse(R"({"adapters":[{"index":0,"disks":[{"count":4,"size":"1GiB"}],
    "containers":[{"kind":"volume","number":0,"disks":[0],"size":"8MiB"},
                  {"kind":"volume","number":1,"disks":[1],"size":"8MiB"},
                  {"kind":"volume","number":2,"disks":[2],"size":"8MiB"},
                  {"kind":"volume","number":3,"disks":[3],"size":"8MiB"},
                  {"kind":"volume","number":4,"members":[2,3]}]}]})"));
}

// The reply is compared with param[0], and done with the handler's changed flag.
struct SharedDiskCase {
  const char* name;
  u32 command;
  std::array<u32, 2> param;            // words 1 and 2 of the request
  std::function<void(u8* data)> fill;  // the data bytes
  u32 reply;
  bool done;  // carried out, or the model as it was
};
// Lets googletest print the case's name instead of its bytes.
void PrintTo(const SharedDiskCase& c, std::ostream* os) { *os << c.name; }

// A create record of `kind` at number 5 whose pieces of 2048 sectors lie on
// `slices` (pairs of mirrors in turn; RAID-5s of a stripe in groups of 3).
std::function<void(u8*)> Pieces(u32 kind, std::vector<u32> slices) {
  // The slices are captured by value, so the returned function keeps its own copy after the call.
  return [kind, slices](u8* d) {
    CreateContainer& r = Record(d);
    r.kind = kind;
    r.number = 5;
    const u32 n = static_cast<u32>(slices.size());
    switch (kind) {
      // The size of one half; both halves of a mirror take it.
      case CT_KIND_MIRROR: r.mirror.size = 2048; break;
      case CT_KIND_STRIPE:
        r.stripe.size = 2048 * n;
        r.stripe.chunk = 128;
        r.stripe.count = n;
        break;
      case CT_KIND_RAID5:
        // One piece goes to parity, so {1, 2, 3} gives 2 × 2048 = 4096 sectors of data.
        r.raid5.size = 2048 * (n - 1);
        r.raid5.chunk = 128;
        r.raid5.count = n;
        break;
      case CT_KIND_VOLUME: r.volume.count = n; break;
      case CT_KIND_STRIPE_OF_MIRRORS:
        // The slices form n/2 pairs and the size counts one half of each: {2, 3, 3, 3} gives 2
        // pairs and 4096 sectors.
        r.stripeOfMirrors.size = 2048 * (n / 2);
        r.stripeOfMirrors.chunk = 128;
        r.stripeOfMirrors.pairCount = n / 2;
        break;
      case CT_KIND_VOLUME_OF_MIRRORS: r.volumeOfMirrors.pairCount = n / 2; break;
      case CT_KIND_STRIPE_OF_RAID5:
        // There are n/3 groups of 3, each holding 2 data pieces: {0, 1, 2, 3, 2, 3} gives 2 groups
        // and 2048 × 2 × 2 = 8192 sectors.
        r.stripeOfRaid5.size = 2048 * 2 * (n / 3);
        r.stripeOfRaid5.chunk = 128;
        r.stripeOfRaid5.groupCount = static_cast<u16>(n / 3);
        r.stripeOfRaid5.groupSize = 3;
        break;
      default: break;
    }
    for (u32 i = 0; i < n; ++i) {
      const CreateSlicePiece piece{slices[i], CT_ANY_OFFSET};
      // Used only by the volume-of-mirrors case; i/2 puts slices 2k and 2k+1 into pair k.
      CreateMirrorPair& pair = r.volumeOfMirrors.pairs[i / 2];
      switch (kind) {
        case CT_KIND_MIRROR: r.mirror.members[i] = piece; break;
        case CT_KIND_STRIPE: r.stripe.members[i] = piece; break;
        case CT_KIND_RAID5: r.raid5.members[i] = piece; break;
        // Volume members carry their own length, 2048, in place of a shared size.
        case CT_KIND_VOLUME: r.volume.members[i] = {slices[i], CT_ANY_OFFSET, 2048}; break;
        case CT_KIND_STRIPE_OF_MIRRORS:
          (i % 2 ? r.stripeOfMirrors.second : r.stripeOfMirrors.first)[i / 2] = piece;
          break;
        case CT_KIND_VOLUME_OF_MIRRORS:
          (i % 2 ? pair.secondSlice : pair.firstSlice) = static_cast<u16>(slices[i]);
          // Set on both visits to a pair; the second visit writes the same values again.
          pair.size = 2048;
          pair.firstOffset = pair.secondOffset = CT_ANY_OFFSET;
          break;
        // Members run consecutively, so group k is members 3k to 3k+2. With {0, 1, 2, 3, 2, 3},
        // group 1 is (3, 2, 3) and shares disk 3.
        case CT_KIND_STRIPE_OF_RAID5: r.stripeOfRaid5.members[i] = piece; break;
        default: break;
      }
    }
  };
}

// Volume 4 has members on disks 2 and 3. Slices {3, 2} put each new half on the other member's
// disk and are accepted. Slices {0, 3} put one on disk 3, which already holds a member, and are
// refused with kReplyWrongState.
std::function<void(u8*)> Mirrors(u16 container, std::vector<u32> slices) {
  return [container, slices](u8* d) {
    MirrorCommand& m = *reinterpret_cast<MirrorCommand*>(d);
    m.container = container;
    m.diskCount = static_cast<u16>(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) m.slices[i] = slices[i];
  };
}

// Always reconfigures volume 0 on disk 0. A RAID-5 over {1, 2} adds two other disks and starts,
// while {0, 1} reuses disk 0 and is refused with CT_MORPH_CONFLICT.
std::function<void(u8*)> Morph(u32 kind, u32 mode, std::vector<u8> slices) {
  return [kind, mode, slices](u8* d) {
    MorphRequest& m = *reinterpret_cast<MorphRequest*>(d);
    m.container = 0;
    m.kind = kind;
    m.mode = mode;
    m.diskCount = static_cast<u32>(slices.size());
    for (size_t i = 0; i < slices.size(); ++i) m.slices[i] = slices[i];
  };
}

// For CT_GEN_MIRROR, which takes its container and target slice from the param words alone.
void NoData(u8*) {}

class RedundancyOnOneDisk : public ::testing::TestWithParam<SharedDiskCase> {};

// Whatever makes or changes it, a mirror or RAID-5 keeps its pieces on
// disks of their own; a stripe or volume may lie on one disk.
TEST_P(RedundancyOnOneDisk, IsRefusedBeforeAnythingIsTaken) {
  const SharedDiskCase& c = GetParam();
  RegisterBuiltinHandlers();
  RegisterContainerConfigHandlers();
  EmulatorModel m = VolumesOfFourDisks();
  AdapterModel& a = m.adapters.begin()->second;
  // The streamed operand is evaluated only on failure, so front() is never called on an empty
  // list.
  ASSERT_TRUE(CheckController(a).empty()) << CheckController(a).front();
  const json before = SaveAdapter(a);
  _FIB fib = ContainerConfigRequest(c.command, 0);
  CT_PAYLOAD* p = reinterpret_cast<CT_PAYLOAD*>(fib.data);
  // Creates pass {}, leaving both words zero; CT_GEN_MIRROR reads the container and the target
  // slice from them.
  p->param[0] = c.param[0];
  p->param[1] = c.param[1];
  c.fill(p->data);
  NoServices services;
  FibCall call{a, fib, services};
  ASSERT_EQ(DispatchFib(call), 0);
  EXPECT_EQ(p->vmCommand, 0u) << "the command is known";
  EXPECT_EQ(p->param[0], c.reply);
  // A refused request must report no change, and a carried-out one must report a change.
  EXPECT_EQ(call.changed, c.done);
  const std::vector<std::string> broken = CheckController(a);
  EXPECT_TRUE(broken.empty()) << broken.front();
  if (!c.done) EXPECT_EQ(SaveAdapter(a), before);
  // Mirror and reconfiguration requests change existing containers 0 or 4, so only creates look
  // for number 5.
  if (c.done && c.command == CT_CREATE_CONTAINER) EXPECT_NE(a.containers.Find(5), nullptr);
}

// Instances are named after each case's name, as in the intake table.
INSTANTIATE_TEST_SUITE_P(
    Table, RedundancyOnOneDisk,
    ::testing::Values(
        // Creates.
        SharedDiskCase{"raid5OnOneDisk", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_RAID5, {3, 3, 3}), 0, false},
        SharedDiskCase{"raid5WithTwoPiecesOnOneDisk", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_RAID5, {1, 2, 1}), 0,
                       false},
        SharedDiskCase{"olderRaid5OnOneDisk", CT_CREATE_CONTAINER_OLD, {}, Pieces(CT_KIND_RAID5, {3, 3, 3}), 0,
                       false},
        SharedDiskCase{"mirrorOnOneDisk", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_MIRROR, {2, 2}), 0, false},
        SharedDiskCase{"stripeOfMirrorsWithAPairOnOneDisk", CT_CREATE_CONTAINER, {},
                       Pieces(CT_KIND_STRIPE_OF_MIRRORS, {2, 3, 3, 3}), 0, false},
        SharedDiskCase{"volumeOfMirrorsWithAPairOnOneDisk", CT_CREATE_CONTAINER, {},
                       Pieces(CT_KIND_VOLUME_OF_MIRRORS, {2, 3, 1, 1}), 0, false},
        SharedDiskCase{"stripeOfRaid5sWithAGroupSharingADisk", CT_CREATE_CONTAINER, {},
                       Pieces(CT_KIND_STRIPE_OF_RAID5, {0, 1, 2, 3, 2, 3}), 0, false},
        // Mirrors made from volumes.
        SharedDiskCase{"mirrorOfAVolumeOntoItsDisk", CT_GEN_MIRROR, {0, 0}, NoData, kReplyWrongState, false},
        SharedDiskCase{"mirrorsOfAVolumeOfVolumesOntoAMembersDisk", CT_GEN_MIRROR2, {}, Mirrors(4, {0, 3}),
                       kReplyWrongState, false},
        SharedDiskCase{"mirrorOfAVolumeOntoAnotherDisk", CT_GEN_MIRROR, {0, 1}, NoData, CT_MIRROR_START, true},
        SharedDiskCase{"mirrorsOfAVolumeOfVolumesCrosswise", CT_GEN_MIRROR2, {}, Mirrors(4, {3, 2}),
                       CT_MIRROR_START, true},
        // Reconfigurations of volume 0 (disk 0).
        SharedDiskCase{"reconfiguredIntoARaid5OverItsOwnDisk", CT_GEN_MORPH, {},
                       Morph(CT_KIND_RAID5, CT_MORPH_EXPAND, {0, 1}), CT_MORPH_CONFLICT, false},
        SharedDiskCase{"reconfiguredIntoAMirrorOnOneDisk", CT_GEN_MORPH, {},
                       Morph(CT_KIND_MIRROR, CT_MORPH_MOVE, {2, 2}), CT_MORPH_CONFLICT, false},
        SharedDiskCase{"reconfiguredIntoARaid5OverTwoMoreDisks", CT_GEN_MORPH, {},
                       Morph(CT_KIND_RAID5, CT_MORPH_EXPAND, {1, 2}), CT_MORPH_STARTED, true},
        // What stays allowed: no redundancy on one disk, and mirrors that
        // each keep their halves apart.
        SharedDiskCase{"stripeOnOneDisk", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_STRIPE, {2, 2}), CT_STRIPE_CREATED,
                       true},
        SharedDiskCase{"volumeOfTwoPiecesOnOneDisk", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_VOLUME, {2, 2}),
                       CT_VOLUME_ADDED, true},
        SharedDiskCase{"stripeOfMirrorsOverTheSameTwoDisks", CT_CREATE_CONTAINER, {},
                       Pieces(CT_KIND_STRIPE_OF_MIRRORS, {2, 3, 2, 3}), CT_RAID10_CREATED, true},
        SharedDiskCase{"raid5OnThreeDisks", CT_CREATE_CONTAINER, {}, Pieces(CT_KIND_RAID5, {1, 2, 3}),
                       CT_RAID5_CREATED, true}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ctlemu
