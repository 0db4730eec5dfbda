// Container creation: the create record per kind of container and its older
// form, the creation stamp, containers of containers, and the free-number
// search.
#include "api/containers/fa_ct_create.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/containers/ct_wrapper_support.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_port_calls.h"
#include "port/faux_ctrprep.h"

namespace {

constexpr u32 kSectorBytes = 512;
constexpr u64 kAnywhere = ~u64{0};
constexpr u32 kStripeOfRaid5Chunk = 128;  // sectors, whatever the caller asks
constexpr u32 kMaxSliceInPair = 0xFFFF;   // a volume of mirrors names slices in 16 bits

// The API types a create makes, the controller kind each becomes and the
// most pieces its record holds.
struct CreateKindRow {
  FSA_CONTAINER_TYPE type;
  u32 kind;
  u32 maxPieces;
};
const CreateKindRow kCreateKinds[] = {
    {FSA_CT_MIRROR, CT_KIND_MIRROR, 2},
    {FSA_CT_STRIPE, CT_KIND_STRIPE, 48},
    {FSA_CT_VOLUME, CT_KIND_VOLUME, 32},
    {FSA_CT_RAID5, CT_KIND_RAID5, 48},
    {FSA_CT_STRIPE_OF_MIRRORS, CT_KIND_STRIPE_OF_MIRRORS, 48},  // 24 pairs
    {FSA_CT_VOLUME_OF_MIRRORS, CT_KIND_VOLUME_OF_MIRRORS, 48},  // 24 pairs
    {FSA_CT_STRIPE_OF_RAID5, CT_KIND_STRIPE_OF_RAID5, 48},
};

// The answers of the create command that mean the container was made.
constexpr u32 kMadeReplies[] = {CT_VOLUME_OF_MIRRORS_CREATED, CT_RAID10_CREATED, CT_STRIPE_OF_RAID5_CREATED,
                                CT_STRIPE_CREATED,            CT_VOLUME_ADDED,   CT_RAID5_CREATED,
                                CT_MIRROR_GENERATED,          CT_MIRROR_START};

// One piece as a record carries it.
struct RecordPiece {
  u32 slice;
  u32 offset;  // sectors, or CT_ANY_OFFSET
  u32 size;    // sectors
};

// Sector counts travel in 32 bits: a larger one would wrap onto another
// place of the disk, so it is refused.
u32 Sectors32(u64 sectors) {
  if (sectors > 0xFFFFFFFFu) throw FSA_STATUS{FSA_STS_BAD_PARAMETER};
  return static_cast<u32>(sectors);
}

// What a record can carry of a piece, checked before anything is sent.
void CheckPieceFits(const FSA_STORAGE_DEVICE_SPACE& piece) {
  if (!SCSI_AddressFits(&piece.device)) throw FSA_STATUS{FSA_STS_NO_SUCH_DEVICE};
  if (piece.offset != kAnywhere && piece.offset / kSectorBytes >= CT_ANY_OFFSET)
    throw FSA_STATUS{FSA_STS_BAD_PARAMETER};
  Sectors32(piece.size / kSectorBytes);
}

RecordPiece ConvertPiece(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE_SPACE& piece) {
  RecordPiece r;
  r.offset = CT_FindDiskOffset(static_cast<long long>(piece.offset));
  r.size = Sectors32(piece.size / kSectorBytes);
  const int drive = SCSI_GetInternalID(ctx, &piece.device);
  r.slice = static_cast<u32>(CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr));
  return r;
}

// The partition-table entries a container of `kind` on `count` pieces adds.
u32 EntriesAdded(u32 kind, u32 count, u32 groups) {
  switch (kind) {
    case CT_KIND_MIRROR: return 2;
    case CT_KIND_STRIPE_OF_MIRRORS:
    case CT_KIND_VOLUME_OF_MIRRORS: return count + 1;
    case CT_KIND_STRIPE_OF_RAID5: return count + groups + 1;
    default: return count;
  }
}

// The count rules of each kind and what a record can carry: the kind's
// row, or a thrown refusal.
const CreateKindRow& CheckRequest(FSA_CONTAINER_TYPE type, const FSA_STORAGE_DEVICE_SPACE* pieces, u32 count,
                                u32* groupSize) {
  const CreateKindRow* row = nullptr;
  for (const CreateKindRow& r : kCreateKinds)
    if (r.type == type) row = &r;
  if (row == nullptr) throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
  *groupSize = 0;
  switch (row->kind) {
    case CT_KIND_MIRROR:
      if (count != 2) throw FSA_STATUS{FSA_STS_MIRROR_NEEDS_TWO};
      break;
    case CT_KIND_STRIPE_OF_MIRRORS:
      if (count % 2) throw FSA_STATUS{FSA_STS_STRIPE_OF_MIRRORS_ODD};
      break;
    case CT_KIND_VOLUME_OF_MIRRORS:
      if (count % 2) throw FSA_STATUS{FSA_STS_VOLUME_OF_MIRRORS_ODD};
      break;
    case CT_KIND_STRIPE_OF_RAID5:
      *groupSize = CT_StripeOfRaid5GroupSize(count);
      if (*groupSize == 0) throw FSA_STATUS{FSA_STS_STRIPE_OF_RAID5_GROUPS};
      break;
    default:
      break;
  }
  if (pieces == nullptr || count == 0) throw FSA_STATUS{FSA_STS_BAD_PARAMETER};
  // A record has room for so many pieces; more would run past it.
  if (count > row->maxPieces) throw FSA_STATUS{FSA_STS_TOO_MANY_ELEMENTS};
  for (u32 i = 0; i < count; ++i) CheckPieceFits(pieces[i]);
  return *row;
}

// The container sizes each kind's record carries, from the first piece
// (the volume: from all of them), in 32-bit sector counts.
u32 RecordSize(u32 kind, const FSA_STORAGE_DEVICE_SPACE* pieces, u32 count, u32 groupSize) {
  const u64 first = pieces[0].size / kSectorBytes;
  switch (kind) {
    case CT_KIND_MIRROR: return Sectors32(first);
    case CT_KIND_STRIPE: return Sectors32(first * count);
    case CT_KIND_RAID5: return Sectors32(first * (count - 1));
    case CT_KIND_STRIPE_OF_MIRRORS: return Sectors32(first * (count / 2));
    case CT_KIND_STRIPE_OF_RAID5: return Sectors32(first * (groupSize - 1) * (count / groupSize));
    case CT_KIND_VOLUME: {
      u64 sum = 0;
      for (u32 i = 0; i < count; ++i) sum += pieces[i].size / kSectorBytes;
      return Sectors32(sum);
    }
    default: return 0;  // the volume of mirrors gives each pair its size
  }
}

// Slice and offset entries of a record, one per piece in the caller's order.
void PlacePieces(const std::vector<RecordPiece>& pieces, CreateSlicePiece* out) {
  for (size_t i = 0; i < pieces.size(); ++i) out[i] = {pieces[i].slice, pieces[i].offset};
}

void FillRecord(FSAAPI_CONTEXT* ctx, u32 number, u32 kind, const FSA_STORAGE_DEVICE_SPACE* pieces, u32 count,
                u32 chunkBytes, u32 groupSize, CreateContainer* r) {
  r->kind = kind;
  r->number = number;
  const u32 size = RecordSize(kind, pieces, count, groupSize);
  const u32 chunk = chunkBytes / kSectorBytes;
  _ContainerCreationInfo stamp;
  CT_GenCreateInfo(ctx, &stamp);
  std::vector<RecordPiece> converted;
  for (u32 i = 0; i < count; ++i) converted.push_back(ConvertPiece(ctx, pieces[i]));
  switch (kind) {
    case CT_KIND_MIRROR:
      r->mirror.size = size;
      r->mirror.creation = stamp;
      PlacePieces(converted, r->mirror.members);
      break;
    case CT_KIND_STRIPE:
      r->stripe.size = size;
      r->stripe.chunk = chunk;
      r->stripe.creation = stamp;
      r->stripe.count = count;
      PlacePieces(converted, r->stripe.members);
      break;
    case CT_KIND_VOLUME:
      r->volume.size = size;
      r->volume.creation = stamp;
      r->volume.count = count;
      for (u32 i = 0; i < count; ++i)
        r->volume.members[i] = {converted[i].slice, converted[i].offset, converted[i].size};
      break;
    case CT_KIND_RAID5:
      r->raid5.size = size;
      r->raid5.chunk = chunk;
      r->raid5.creation = stamp;
      r->raid5.count = count;
      PlacePieces(converted, r->raid5.members);
      break;
    case CT_KIND_STRIPE_OF_MIRRORS:
      r->stripeOfMirrors.size = size;
      r->stripeOfMirrors.chunk = chunk;
      r->stripeOfMirrors.creation = stamp;
      r->stripeOfMirrors.pairCount = count / 2;
      // Pieces 0 and 1 make the first mirror, 2 and 3 the second, ...
      for (u32 i = 0; i < count; ++i)
        (i % 2 == 0 ? r->stripeOfMirrors.first : r->stripeOfMirrors.second)[i / 2] = {converted[i].slice,
                                                                                       converted[i].offset};
      break;
    case CT_KIND_VOLUME_OF_MIRRORS:
      r->volumeOfMirrors.creation = stamp;
      r->volumeOfMirrors.pairCount = count / 2;
      for (u32 k = 0; k < count / 2; ++k) {
        const RecordPiece& a = converted[2 * k];
        const RecordPiece& b = converted[2 * k + 1];
        if (a.slice > kMaxSliceInPair || b.slice > kMaxSliceInPair) throw FSA_STATUS{FSA_STS_NO_SUCH_DEVICE};
        r->volumeOfMirrors.pairs[k] = {static_cast<u16>(a.slice), static_cast<u16>(b.slice), a.size, a.offset,
                                       b.offset};
      }
      break;
    case CT_KIND_STRIPE_OF_RAID5:
      r->stripeOfRaid5.creation = stamp;
      r->stripeOfRaid5.size = size;
      r->stripeOfRaid5.chunk = kStripeOfRaid5Chunk;
      r->stripeOfRaid5.groupCount = static_cast<u16>(count / groupSize);
      r->stripeOfRaid5.groupSize = static_cast<u16>(groupSize);
      PlacePieces(converted, r->stripeOfRaid5.members);
      break;
    default:
      throw FSA_STATUS{FSA_STS_BAD_CONTAINER_TYPE};
  }
}

bool Made(u32 reply) {
  for (u32 made : kMadeReplies)
    if (reply == made) return true;
  return false;
}

}  // namespace

u32 CT_FindDiskOffset(long long byteOffset) {
  if (static_cast<u64>(byteOffset) == kAnywhere) return CT_ANY_OFFSET;
  return static_cast<u32>(static_cast<u64>(byteOffset) / kSectorBytes);
}

FSA_STATUS CT_GenCreateInfo(FSAAPI_CONTEXT* ctx, _ContainerCreationInfo* info) {
  FAOS_TIME_INFO now;
  faos_GetTime(0, &now);
  std::memset(info, 0, sizeof(*info));
  info->one = 1;
  info->zero = 0;
  info->two = 2;
  info->year = static_cast<u8>(now.year - 1900);
  info->packedTime = (now.month & 0xFu) | (now.day & 0x3Fu) << 4 | (now.hour & 0x3Fu) << 10 |
                     (now.minute & 0x3Fu) << 16 | static_cast<u32>(now.second) << 22;
  SerialNumberT serial{};
  const FSA_STATUS status = CT_GetSerialNumber(ctx, &serial);
  info->serial[0] = serial.low;
  info->serial[1] = serial.high;
  return status;
}

u32 CT_StripeOfRaid5GroupSize(u32 count) {
  u32 size = 0;
  for (u32 candidate : {3u, 5u, 9u})
    if (count % candidate == 0 && count / candidate > 1) size = candidate;
  return size;
}

void CT_CreateNewContainer(FSAAPI_CONTEXT* ctx, unsigned int number, FSA_CONTAINER_TYPE type,
                           const FSA_STORAGE_DEVICE_SPACE* pieces, unsigned int count, unsigned int chunkBytes,
                           int unused) {
  (void)unused;
  CreateContainer record;
  std::memset(&record, 0, sizeof(record));
  u32 groupSize = 0;
  const CreateKindRow& row = CheckRequest(type, pieces, count, &groupSize);
  CT_CheckMaxNumberOfPartitions(ctx, EntriesAdded(row.kind, count, groupSize ? count / groupSize : 0));
  FillRecord(ctx, number, row.kind, pieces, count, chunkBytes, groupSize, &record);
  CT_ContainerCreate(ctx, &record);
}

bool CT_FillOlderCreateRecord(const CreateContainer& r, CreateContainerOld* out) {
  std::memset(out, 0, sizeof(*out));
  const u8* in = reinterpret_cast<const u8*>(&r);
  auto copy = [&](size_t first, size_t last) { std::memcpy(out->raw + first, in + first, last - first + 1); };
  auto copyWord = [&](size_t word) { copy(4 * word, 4 * word + 3); };
  switch (r.kind) {
    case CT_KIND_VOLUME:
      copy(4, 419);
      break;
    case CT_KIND_MIRROR:
      copy(4, 47);
      break;
    case CT_KIND_STRIPE:
      copy(4, 423);
      break;
    case CT_KIND_RAID5:
      if (r.raid5.count > CT_CREATE_OLD_RAID5_MEMBERS) return false;
      copy(4, 167);
      break;
    case CT_KIND_STRIPE_OF_MIRRORS: {
      const u32 pairs = r.stripeOfMirrors.pairCount;
      if (2 * u64{pairs} > CT_CREATE_OLD_MIRROR_MEMBERS) return false;
      for (size_t w : {1, 2, 3, 8, 9}) copyWord(w);
      copy(16, 31);
      CreateOldStripeOfMirrorsLayout& o = out->stripeOfMirrors;
      for (u32 i = 0; i < 2 * pairs; ++i) {
        const CreateSlicePiece& member = (i % 2 == 0 ? r.stripeOfMirrors.first : r.stripeOfMirrors.second)[i / 2];
        (i % 2 == 0 ? o.first : o.second)[i / 2] = member;
      }
      break;
    }
    case CT_KIND_VOLUME_OF_MIRRORS: {
      // Only the first pair's second half lies within the bytes that travel.
      if (r.volumeOfMirrors.pairCount > 1) return false;
      for (size_t w : {1, 6, 7}) copyWord(w);
      copy(8, 23);
      CreateOldVolumeOfMirrorsLayout& o = out->volumeOfMirrors;
      for (u32 i = 0; i < 2 * 24; ++i) {
        const CreateMirrorPair& pair = r.volumeOfMirrors.pairs[i / 2];
        const bool first = i % 2 == 0;
        const u16 slice = first ? pair.firstSlice : pair.secondSlice;
        (first ? o.first : o.second)[i / 2] = {static_cast<u32>(static_cast<s32>(static_cast<int16_t>(slice))),
                                               first ? pair.firstOffset : pair.secondOffset, pair.size};
      }
      break;
    }
    default:
      return true;  // all zero: the controller's answer decides
  }
  const u32 kind = r.kind;
  std::memcpy(out->raw, &kind, sizeof(kind));
  return true;
}

void CT_ContainerCreate(FSAAPI_CONTEXT* ctx, CreateContainer* record) {
  // The record travels as the 432 bytes of one packet: 8 zero bytes follow it.
  u8 data[CT_DATA_SIZE] = {};
  std::memcpy(data, record, sizeof(*record));
  u32 reply = 0;
  FSA_STATUS sent =
      CT_SendReceiveFIB(ctx, CT_CREATE_CONTAINER, &reply, nullptr, nullptr, data, sizeof(data), nullptr, 0, 0);
  if (sent == FSA_STS_CT_BAD_STATUS) {
    // Firmware without the command: the older form, of which the first 432
    // bytes travel. A request it would carry only in part is not sent.
    CreateContainerOld old;
    if (!CT_FillOlderCreateRecord(*record, &old)) throw FSA_STATUS{FSA_STS_TOO_MANY_ELEMENTS};
    reply = 0;
    sent = CT_SendReceiveFIB(ctx, CT_CREATE_CONTAINER_OLD, &reply, nullptr, nullptr, old.raw, CT_DATA_SIZE, nullptr,
                             0, 0);
  }
  if (sent != FSA_STS_SUCCESS) throw FSA_STATUS{FSA_STS_CANNOT_CREATE_CONTAINER};
  if (!Made(reply)) {
    CT_DebugPrintStatus(static_cast<int>(reply));
    throw FSA_STATUS{FSA_STS_CANNOT_CREATE_CONTAINER};
  }
  CT_InvalidateCache(ctx);
}

void CT_GenerateSecondary(FSAAPI_CONTEXT* ctx, unsigned int number, FSA_CONTAINER_TYPE type,
                          const unsigned int* members, unsigned int count, unsigned int chunkBytes) {
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  if (count > CT_MAX_SECONDARY_MEMBERS) throw FSA_STATUS{FSA_STS_TOO_MANY_ELEMENTS};
  if (members == nullptr && count != 0) throw FSA_STATUS{FSA_STS_BAD_PARAMETER};
  CreateSecondaryRecord record;
  std::memset(&record, 0, sizeof(record));
  record.count = count;
  record.chunk = chunkBytes / kSectorBytes;
  for (u32 i = 0; i < count; ++i) record.members[i] = members[i];
  u32 command, made;
  if (type == FSA_CT_VOLUME) {
    command = CT_CREATE_VOLUME_SET;
    made = CT_VOLUME_UPDATED;
  } else if (type == FSA_CT_STRIPE) {
    command = CT_CREATE_STRIPE_SET;
    made = CT_STRIPE_SET_CREATED;
  } else {
    throw FSA_STATUS{FSA_STS_CANNOT_CREATE_MULTILEVEL};
  }
  u32 reply = number;
  CT_SendReceiveFIB(ctx, command, &reply, nullptr, nullptr, &record, sizeof(record), nullptr, 0, 1);
  if (reply != made) {
    CT_DebugPrintStatus(static_cast<int>(reply));
    throw FSA_STATUS{FSA_STS_CANNOT_CREATE_MULTILEVEL};
  }
  CT_InvalidateCache(ctx);
}

u32 CT_GetNextFreeContainer(FSAAPI_CONTEXT* ctx, int downward, int localOnly) {
  // No further than the numbers the program handles, whatever count the
  // controller reported.
  const u32 highest = std::min(ctx->generalInfo.highestContainerNumber, CT_CONTAINER_NUMBERS - 1);
  for (u32 i = 0; i <= highest; ++i) {
    const u32 n = downward ? highest - i : i;
    if (!CT_PhantomOrRealExists(ctx, n, localOnly) && faos_CtrValid(ctx, static_cast<int>(n))) return n;
  }
  throw FSA_STATUS{FSA_STS_NO_MORE_CONTAINERS};
}
