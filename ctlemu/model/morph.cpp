// The morph request (command 109): a live container reconfigured into
// another kind, chunk or partition size, onto other disks or over more of
// them. The controller lays the new layout out in free space of its disks
// as a hidden container (a stripe or volume of mirrors with its mirrors at
// hidden numbers of their own), moves the source to a hidden number, and
// runs a reconfiguration under the container's own number and UID; the
// job's end puts the new layout in place (container_changes.cpp).
#include "ctlemu/model/morph.h"

#include <algorithm>
#include <set>

#include "ctlemu/model/container_support.h"
#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

std::string Num(u64 v) { return std::to_string(v); }

constexpr u32 kDefaultChunk = 128;  // sectors

// The kinds a morph makes: the plain ones, and stripes and volumes of
// mirrors (each pair of the given disks one mirror).
bool MorphKind(u32 kind) {
  return IsPlainKind(kind) || kind == CT_KIND_STRIPE_OF_MIRRORS || kind == CT_KIND_VOLUME_OF_MIRRORS;
}
bool OfMirrors(u32 kind) { return kind == CT_KIND_STRIPE_OF_MIRRORS || kind == CT_KIND_VOLUME_OF_MIRRORS; }

ModelChange Refuse(u32 status, const std::string& why) { return RefuseChange(status, why); }

// Members of a layout of `kind` that carry data.
u32 DataMembers(u32 kind, u32 n) {
  switch (kind) {
    case CT_KIND_MIRROR: return 1;
    case CT_KIND_RAID5: return n - 1;
    case CT_KIND_STRIPE_OF_MIRRORS:
    case CT_KIND_VOLUME_OF_MIRRORS: return n / 2;
    default: return n;
  }
}

bool EnoughMembers(u32 kind, size_t n) {
  switch (kind) {
    case CT_KIND_VOLUME: return n >= 1 && n <= kMaxVolumePieces;
    case CT_KIND_MIRROR: return n == 2;
    case CT_KIND_STRIPE: return n >= 2 && n <= kMaxStripePieces;
    case CT_KIND_RAID5: return n >= 3 && n <= kMaxStripePieces;
    case CT_KIND_STRIPE_OF_MIRRORS: return n >= 4 && n % 2 == 0 && n <= 2 * kMaxMirrorPairs;
    case CT_KIND_VOLUME_OF_MIRRORS: return n >= 2 && n % 2 == 0 && n <= 2 * kMaxMirrorPairs;
    default: return false;
  }
}

}  // namespace

ModelChange ModelMorph(AdapterModel& a, const MorphRequest& rq) {
  const u32 number = rq.container;
  const Container* c = a.containers.Find(number);
  if (!c) return Refuse(CT_MORPH_BAD_CONTAINER, "no container " + Num(number));
  if (c->kind == CT_KIND_RECONFIGURING || ContainerJobRuns(a, number))
    return Refuse(CT_MORPH_CONFLICT, "container " + Num(number) + " is busy");
  if (c->flags & CT_CTR_LOCKED) return Refuse(CT_MORPH_CONFLICT, "container " + Num(number) + " is locked");
  // Only a container of disk pieces: the members of a container of
  // containers are containers, not disks to lay a new layout on.
  bool ofContainers = false;
  for (u32 e : c->members) ofContainers = ofContainers || (a.table.Live(e) && a.table.entries[e].startSector == 0);
  if (!IsPlainKind(c->kind) || ofContainers || Holder(a, number) || Relative(a, number))
    return Refuse(CT_MORPH_NOT_SUPPORT, "container " + Num(number) + " is not one of disk pieces alone");
  if (c->deadMask != 0) return Refuse(CT_MORPH_CONFLICT, "container " + Num(number) + " lost a member");
  if (!MorphKind(rq.kind))
    return Refuse(CT_MORPH_NOT_SUPPORT, "the controller makes no kind " + Num(rq.kind) + " by reconfiguration");
  if (rq.diskCount > CT_MORPH_MAX_DISKS) return Refuse(CT_MORPH_ERROR, "more disks than the request holds");
  const bool givesDisks = rq.mode == CT_MORPH_EXPAND || rq.mode == CT_MORPH_MOVE;
  if ((rq.mode != CT_MORPH_IN_PLACE && !givesDisks) || givesDisks != (rq.diskCount != 0))
    return Refuse(CT_MORPH_ERROR, "mode " + Num(rq.mode) + " with " + Num(rq.diskCount) + " disks");

  // The disks of the new layout.
  std::vector<u32> slices;
  if (rq.mode != CT_MORPH_MOVE)
    for (u32 e : c->members) slices.push_back(a.table.entries[e].slice);
  for (u32 i = 0; i < rq.diskCount; ++i) {
    const u32 s = rq.slices[i];
    if (s >= a.disks.list.size() || !a.disks.list[s].Usable() || !a.disks.list[s].initialised)
      return Refuse(CT_MORPH_CONFLICT, "slice " + Num(s) + " is no disk ready for containers");
    slices.push_back(s);
  }
  if (std::set<u32>(slices.begin(), slices.end()).size() != slices.size())
    return Refuse(CT_MORPH_CONFLICT, "a disk is named twice in the new layout");
  if (!EnoughMembers(rq.kind, slices.size()))
    return Refuse(CT_MORPH_TOO_FEW_ELEMENTS, Num(slices.size()) + " members do not make kind " + Num(rq.kind));

  // Piece size: as asked, else what holds the container; never less.
  const u32 data = DataMembers(rq.kind, static_cast<u32>(slices.size()));
  u64 piece = rq.partitionSize;
  if (piece == 0) piece = (c->sizeSectors + data - 1) / data;
  piece = (piece + kSectorAlignment - 1) / kSectorAlignment * kSectorAlignment;
  if (piece * data < c->sizeSectors || piece > 0xFFFFFFFFull)
    return Refuse(CT_MORPH_TOO_SMALL_CONTAINER, "pieces of " + Num(piece) + " sectors do not hold the container");

  CreateRequest create;
  create.kind = rq.kind;
  if (rq.kind == CT_KIND_STRIPE || rq.kind == CT_KIND_RAID5 || rq.kind == CT_KIND_STRIPE_OF_MIRRORS) {
    create.chunk = rq.chunk != 0 ? rq.chunk : c->chunk != 0 ? c->chunk : kDefaultChunk;
    const u32 lo = a.settings.containerParams[11], hi = a.settings.containerParams[12],
              step = a.settings.containerParams[13];
    if (create.chunk < lo || create.chunk > hi || (step && create.chunk % step) || create.chunk > piece)
      return Refuse(CT_MORPH_BAD_CHUNKSIZE, "chunk " + Num(create.chunk) + " sectors");
  } else if (rq.chunk != 0) {
    return Refuse(CT_MORPH_BAD_CHUNKSIZE, "a volume or mirror has no chunk");
  }
  // Hidden numbers: the new layout's mirrors (the create takes the highest
  // free ones), the new layout below them, and the source.
  const size_t mirrors = OfMirrors(rq.kind) ? slices.size() / 2 : 0;
  const std::vector<u32> hidden = FreeHiddenNumbers(a, mirrors + 2);
  if (hidden.size() < mirrors + 2 || hidden[0] > 0xFF) return Refuse(CT_MORPH_NO_MEMORY, "no free hidden numbers");
  const u32 destination = hidden.back();
  // Entries: one per piece, one per mirror of the new layout, and the two
  // of the reconfiguration.
  if (a.table.FreeEntries() < slices.size() + mirrors + 2)
    return Refuse(CT_MORPH_NO_MEMORY, "the partition table is full");
  if (a.jobs.Active().size() >= kMaxActiveJobs) return Refuse(CT_MORPH_NO_MEMORY, "the adapter runs all the jobs it can");

  create.number = destination;
  create.stamp = StampAt(0, a.settings.serialNumber, a.settings.serialNumberHigh);
  create.mirrorState = CT_MIRROR_NORMAL;
  for (u32 s : slices) create.pieces.push_back(CreatePiece{s, CT_ANY_OFFSET, static_cast<u32>(piece)});

  // ---- apply: each step below was checked above, the create checks its own ----
  const ModelChange made = ModelCreateContainer(a, create);
  if (!made.Ok()) return Refuse(CT_MORPH_TOO_SMALL, "the new layout does not fit: " + made.refusal);
  const u32 uid = c->uid;
  const std::string name = c->name;
  const u32 from = FreeHiddenNumbers(a, 1).front();  // what the create left free of those counted
  Renumber(a, number, from);
  const ModelChange started = ModelStartReconfiguration(a, number, from, destination);
  if (!started.Ok()) {
    // Not expected after the checks: put everything back.
    ModelDeleteContainer(a, destination, true);
    Renumber(a, from, number);
    return Refuse(CT_MORPH_ERROR, started.refusal);
  }
  // The reconfiguring container is the container the host knows: its UID and name.
  Container& source = *a.containers.Find(from);
  Container& running = *a.containers.Find(number);
  source.uid = running.uid;
  running.uid = uid;
  running.name = name;
  const Container* to = a.containers.Find(destination);
  a.jobs.Start(kJobReconfigure, number, static_cast<u32>(std::max<u64>(1, to->sizeSectors / 2048)), 64, false);
  return ModelChange{CT_MORPH_STARTED, ""};
}

}  // namespace ctlemu
