// The emulated firmware's create commands: a container on pieces of disk
// space (179, and 124 with the older record) and a container of containers
// (171 a volume, 172 a stripe). A record is read into the model's create
// request and carried out by the model's own create, the one seeding uses,
// which refuses what the model cannot take before anything changes.
#include <string>

#include "ctlemu/firmware/ct_handler_support.h"

namespace ctlemu {

namespace {

// The answer to a create the controller refuses: no code a caller reads as
// "made".
constexpr u32 kNotMade = 0;

using Refusal = std::string;

// `count` pieces from slice/offset entries, each of `size` sectors.
void AddPieces(CreateRequest& rq, const CreateSlicePiece* members, u32 count, u32 size) {
  for (u32 i = 0; i < count; ++i) rq.pieces.push_back(CreatePiece{members[i].slice, members[i].offset, size});
}

// The size of each of `parts` pieces of a container of `size` sectors; an
// empty refusal when the size divides among them.
Refusal PieceSize(u32 size, u64 parts, u32* out) {
  if (parts == 0 || size == 0 || size % parts != 0)
    return "a size of " + std::to_string(size) + " sectors does not divide among the pieces";
  *out = static_cast<u32>(size / parts);
  return "";
}

Refusal Count(u32 count, u32 room, const char* what) {
  if (count == 0 || count > room) return std::string(what) + ": " + std::to_string(count) + " is not from 1 to " +
                                         std::to_string(room);
  return "";
}

// The create request a 424-byte record stands for.
Refusal ReadRecord(const CreateContainer& r, CreateRequest* rq) {
  rq->kind = r.kind;
  rq->number = r.number;
  u32 size = 0;
  Refusal why;
  switch (r.kind) {
    case CT_KIND_MIRROR:
      rq->stamp = r.mirror.creation;
      AddPieces(*rq, r.mirror.members, 2, r.mirror.size);
      return "";
    case CT_KIND_STRIPE:
      rq->stamp = r.stripe.creation;
      rq->chunk = r.stripe.chunk;
      if (!(why = Count(r.stripe.count, 48, "stripe members")).empty()) return why;
      if (!(why = PieceSize(r.stripe.size, r.stripe.count, &size)).empty()) return why;
      AddPieces(*rq, r.stripe.members, r.stripe.count, size);
      return "";
    case CT_KIND_VOLUME:
      rq->stamp = r.volume.creation;
      if (!(why = Count(r.volume.count, 32, "volume members")).empty()) return why;
      for (u32 i = 0; i < r.volume.count; ++i) {
        const CreateVolumePiece& m = r.volume.members[i];
        rq->pieces.push_back(CreatePiece{m.slice, m.offset, m.size});
      }
      return "";
    case CT_KIND_RAID5:
      rq->stamp = r.raid5.creation;
      rq->chunk = r.raid5.chunk;
      if (!(why = Count(r.raid5.count, 48, "RAID-5 members")).empty()) return why;
      if (!(why = PieceSize(r.raid5.size, r.raid5.count - 1u, &size)).empty()) return why;
      AddPieces(*rq, r.raid5.members, r.raid5.count, size);
      return "";
    case CT_KIND_STRIPE_OF_MIRRORS: {
      const CreateStripeOfMirrorsLayout& m = r.stripeOfMirrors;
      rq->stamp = m.creation;
      rq->chunk = m.chunk;
      if (!(why = Count(m.pairCount, 24, "mirror pairs")).empty()) return why;
      if (!(why = PieceSize(m.size, m.pairCount, &size)).empty()) return why;
      for (u32 i = 0; i < 2 * m.pairCount; ++i) AddPieces(*rq, &(i % 2 == 0 ? m.first : m.second)[i / 2], 1, size);
      return "";
    }
    case CT_KIND_VOLUME_OF_MIRRORS: {
      const CreateVolumeOfMirrorsLayout& m = r.volumeOfMirrors;
      rq->stamp = m.creation;
      if (!(why = Count(m.pairCount, 24, "mirror pairs")).empty()) return why;
      for (u32 i = 0; i < m.pairCount; ++i) {
        const CreateMirrorPair& p = m.pairs[i];
        rq->pieces.push_back(CreatePiece{p.firstSlice, p.firstOffset, p.size});
        rq->pieces.push_back(CreatePiece{p.secondSlice, p.secondOffset, p.size});
      }
      return "";
    }
    case CT_KIND_STRIPE_OF_RAID5: {
      const CreateStripeOfRaid5Layout& m = r.stripeOfRaid5;
      rq->stamp = m.creation;
      rq->chunk = m.chunk;
      const u32 count = u32{m.groupCount} * m.groupSize;
      if (!(why = Count(count, 48, "pieces")).empty()) return why;
      if (m.groupSize < 2) return "a group of " + std::to_string(m.groupSize) + " is no RAID-5";
      if (!(why = PieceSize(m.size, u64{m.groupSize - 1u} * m.groupCount, &size)).empty()) return why;
      AddPieces(*rq, m.members, count, size);
      return "";
    }
    default:
      return "kind " + std::to_string(r.kind) + " is not a kind a create record makes";
  }
}

// The create request the older record stands for; only its first 432
// bytes arrived (the rest reads as zero), so a kind whose members lie
// beyond them is refused.
Refusal ReadOlderRecord(const CreateContainerOld& o, CreateRequest* rq) {
  u32 kind;
  std::memcpy(&kind, o.raw, sizeof(kind));
  switch (kind) {
    case CT_KIND_VOLUME:
    case CT_KIND_MIRROR:
    case CT_KIND_STRIPE:
    case CT_KIND_RAID5: {
      CreateContainer r;
      std::memcpy(&r, o.raw, sizeof(r));
      if (kind == CT_KIND_RAID5 && r.raid5.count > CT_CREATE_OLD_RAID5_MEMBERS)
        return "the older record holds 16 RAID-5 members";
      return ReadRecord(r, rq);
    }
    case CT_KIND_STRIPE_OF_MIRRORS: {
      const CreateOldStripeOfMirrorsLayout& m = o.stripeOfMirrors;
      rq->kind = kind;
      rq->number = m.number;
      rq->stamp = m.creation;
      rq->chunk = m.chunk;
      Refusal why = Count(m.pairCount, CT_CREATE_OLD_MIRROR_MEMBERS / 2, "mirror pairs of the older record");
      if (!why.empty()) return why;
      u32 size = 0;
      if (!(why = PieceSize(m.size, m.pairCount, &size)).empty()) return why;
      for (u32 i = 0; i < 2 * m.pairCount; ++i) AddPieces(*rq, &(i % 2 == 0 ? m.first : m.second)[i / 2], 1, size);
      return "";
    }
    case CT_KIND_VOLUME_OF_MIRRORS: {
      const CreateOldVolumeOfMirrorsLayout& m = o.volumeOfMirrors;
      rq->kind = kind;
      rq->number = m.number;
      rq->stamp = m.creation;
      // The second halves start at byte 416: only the first pair's arrives.
      Refusal why = Count(m.pairCount, 1, "mirror pairs of the older record");
      if (!why.empty()) return why;
      rq->pieces.push_back(CreatePiece{m.first[0].slice, m.first[0].offset, m.first[0].size});
      rq->pieces.push_back(CreatePiece{m.second[0].slice, m.second[0].offset, m.second[0].size});
      return "";
    }
    default:
      return "kind " + std::to_string(kind) + " is not a kind the older record makes";
  }
}

void Answer(CtCall& call, const ModelChange& done) {
  call.param[0] = done.status;
  call.param[1] = call.param[2] = 0;
  if (done.Ok()) call.changed = true;
}

u32 Create(CtCall& call) {
  CreateRequest rq;
  const Refusal why = ReadRecord(CtRequestRecord<CreateContainer>(call), &rq);
  Answer(call, why.empty() ? ModelCreateContainer(call.adapter, rq) : ModelChange{kNotMade, why});
  return 0;
}

u32 CreateOlder(CtCall& call) {
  CreateContainerOld older;
  std::memset(&older, 0, sizeof(older));
  std::memcpy(older.raw, call.sendData, CT_DATA_SIZE);
  CreateRequest rq;
  const Refusal why = ReadOlderRecord(older, &rq);
  Answer(call, why.empty() ? ModelCreateContainer(call.adapter, rq) : ModelChange{kNotMade, why});
  return 0;
}

u32 CreateOfContainers(CtCall& call, u32 kind) {
  const CreateSecondaryRecord r = CtRequestRecord<CreateSecondaryRecord>(call);
  const Refusal why = Count(r.count, CT_MAX_SECONDARY_MEMBERS, "member containers");
  if (!why.empty()) {
    Answer(call, ModelChange{kNotMade, why});
    return 0;
  }
  CreateRequest rq;
  rq.kind = kind;
  rq.number = call.param[0];
  rq.chunk = r.chunk;
  rq.memberContainers.assign(r.members, r.members + r.count);
  const Settings& s = call.adapter.settings;
  rq.stamp = StampAt(call.services.NowMs(), s.serialNumber, s.serialNumberHigh);
  Answer(call, ModelCreateContainer(call.adapter, rq));
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_CREATE_CONTAINER, "CREATE_CONTAINER", Create},
      {CT_CREATE_CONTAINER_OLD, "CREATE_CONTAINER_OLD", CreateOlder},
      {CT_CREATE_VOLUME_SET, "CREATE_VOLUME_SET", [](CtCall& c) { return CreateOfContainers(c, CT_KIND_VOLUME); }},
      {CT_CREATE_STRIPE_SET, "CREATE_STRIPE_SET", [](CtCall& c) { return CreateOfContainers(c, CT_KIND_STRIPE); }},
  };
  RegisterCtCommands(rows);
  return true;
}();

}  // namespace

}  // namespace ctlemu
