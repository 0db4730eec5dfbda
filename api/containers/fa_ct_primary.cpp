// The public creation calls: checks of the request, the choice of numbers,
// the create record, then the name, the host's view and the first task;
// containers of containers with their members moved to hidden numbers;
// volumes grown; mirrors made from existing containers.
#include "api/containers/fa_ct_primary.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_create.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/fa_change_report.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_container_id.h"
#include "api/fa_host_device.h"
#include "api/fa_paramchk.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"
#include "port/faux_ctrprep.h"

namespace {

constexpr u32 kSectorBytes = 512;
// The smallest piece a volume grows by, and the most pieces it has.
constexpr u64 kSmallestGrowth = 0x2000000;
constexpr u64 kMaxVolumePieces = 32;
// The most disks a mirror made from a container takes.
constexpr u32 kMaxMirrorDisks = 32;
// The most members the mirrors under a container of containers may have.
constexpr u32 kMaxMirrorMembers = 48;
// The partner has no bus of that number.
constexpr int kNoPartnerBus = 255;
// Host operating-system types that change the road: the one whose members
// are checked as a file server's, and the one that zeroes directly and takes
// its numbers fresh.
constexpr u32 kHostOsFileServer = 3;
constexpr u32 kHostOsDirectZero = 10;

// Condition masks of each step (fa_paramchk_ctr.h).
constexpr u64 kSecondaryStripeSourceRefusals = 0x4010400C;
constexpr u64 kSecondaryVolumeSourceRefusals = 0x4000404C;
constexpr u64 kSecondarySourceRefusals = 0x4000400C;
constexpr u64 kSecondaryMemberRefusals = 0x4000404C;
constexpr u64 kGrowPrimaryRefusals = 0x400008DC;
constexpr u64 kGrowAddedRefusals = 0x4000405C;
constexpr u64 kGrowVolumeRefusals = 0x400008D2;

enum class FirstTask { None, Scrub, Zero };

// What each API type is made as, the count rule it keeps and the task that
// starts on it.
struct PrimaryKindRow {
  FSA_CONTAINER_TYPE type;
  FSA_CONTAINER_TYPE madeAs;
  FirstTask task;
};
const PrimaryKindRow kPrimaryKinds[] = {
    {1, FSA_CT_MIRROR, FirstTask::Scrub},
    {2, FSA_CT_STRIPE, FirstTask::None},
    {3, FSA_CT_VOLUME, FirstTask::None},
    {4, FSA_CT_RAID5, FirstTask::Scrub},
    {7, FSA_CT_RAID5, FirstTask::None},
    {8, FSA_CT_RAID5, FirstTask::Zero},
    {13, FSA_CT_STRIPE_OF_MIRRORS, FirstTask::Scrub},
    {15, FSA_CT_VOLUME_OF_MIRRORS, FirstTask::Scrub},
    {23, FSA_CT_MIRROR, FirstTask::Zero},
    {24, FSA_CT_VOLUME_OF_MIRRORS, FirstTask::Zero},
    {25, FSA_CT_STRIPE_OF_MIRRORS, FirstTask::Zero},
    {26, FSA_CT_STRIPE_OF_RAID5, FirstTask::Scrub},
    {27, FSA_CT_STRIPE_OF_RAID5, FirstTask::Zero},
};

const PrimaryKindRow* PrimaryKind(FSA_CONTAINER_TYPE type) {
  for (const PrimaryKindRow& row : kPrimaryKinds)
    if (row.type == type) return &row;
  return nullptr;
}

// The count rule of the kind a container is made as.
void CheckCount(FSA_CONTAINER_TYPE madeAs, u32 count) {
  switch (madeAs) {
    case FSA_CT_MIRROR:
      if (count != 2) throw FSA_STATUS{FSA_STS_MIRROR_NEEDS_TWO};
      break;
    case FSA_CT_RAID5:
      if (count < 3) throw FSA_STATUS{FSA_STS_RAID5_NEEDS_THREE};
      break;
    case FSA_CT_STRIPE_OF_MIRRORS:
      if (count % 2) throw FSA_STATUS{FSA_STS_STRIPE_OF_MIRRORS_ODD};
      break;
    case FSA_CT_VOLUME_OF_MIRRORS:
      if (count % 2) throw FSA_STATUS{FSA_STS_VOLUME_OF_MIRRORS_ODD};
      break;
    case FSA_CT_STRIPE_OF_RAID5:
      if (CT_StripeOfRaid5GroupSize(count) == 0) throw FSA_STATUS{FSA_STS_STRIPE_OF_RAID5_GROUPS};
      break;
    default:
      break;
  }
}

// The partner's handle when the disk belongs to the cluster partner, else 0.
u32 PartnerOfDisk(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& disk) {
  return GetRelevantAdapterForScsi(ctx, &disk.scsi);
}

// A disk as the partner addresses it; 461 when its bus has no counterpart.
FSA_STORAGE_DEVICE OnPartner(void* handle, const FSA_STORAGE_DEVICE& disk) {
  FSA_STORAGE_DEVICE mapped = disk;
  const int bus = FsaMapToPartnerBus(handle, disk.scsi.bus);
  if (bus < 0 || bus >= kNoPartnerBus) throw FSA_STATUS{FSA_STS_NO_PARTNER_BUS};
  mapped.scsi.bus = static_cast<u8>(bus);
  return mapped;
}

u32 DriveHandle(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& disk) {
  if (!SCSI_AddressFits(&disk)) throw FSA_STATUS{FSA_STS_NO_SUCH_DEVICE};
  return static_cast<u32>(SCSI_GetInternalID(ctx, &disk));
}

u32 SliceOf(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& disk) {
  return static_cast<u32>(CT_GetSliceFromDriveHandle(ctx, DriveHandle(ctx, disk), 1, nullptr));
}

// A container description of the largest size, freed with its owner.
struct InfoBuffer {
  InfoBuffer() : bytes(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]()) {
    if (!bytes) throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  }
  FSA_CONTAINER_INFO* get() const { return reinterpret_cast<FSA_CONTAINER_INFO*>(bytes.get()); }
  std::unique_ptr<u8[]> bytes;
};

// A container withdrawn from the host while it changes. Unless completed,
// the host gets it back as it was when the owner goes.
class HostRemoval {
 public:
  HostRemoval(FSAAPI_CONTEXT* ctx, u32 number) : ctx_(ctx), number_(number) {
    const FSA_STATUS status = FsaPrepareCtrForRemoval(ctx, static_cast<int>(number), 1, 0, &record_);
    if (status != FSA_STS_SUCCESS) throw status;
    pending_ = true;
  }
  ~HostRemoval() {
    if (pending_) FsaCtrRemovalComplete(ctx_, static_cast<int>(number_), 1, record_);
  }
  HostRemoval(const HostRemoval&) = delete;
  HostRemoval& operator=(const HostRemoval&) = delete;
  void Complete() {
    pending_ = false;
    const FSA_STATUS status = FsaCtrRemovalComplete(ctx_, static_cast<int>(number_), 0, record_);
    if (status != FSA_STS_SUCCESS) throw status;
  }
  // After a failure: the host gets the container back; a failure of that is
  // what the caller hears.
  FSA_STATUS GiveBack(FSA_STATUS first) {
    if (!pending_) return first;
    pending_ = false;
    const FSA_STATUS back = FsaCtrRemovalComplete(ctx_, static_cast<int>(number_), 1, record_);
    return back != FSA_STS_SUCCESS ? back : first;
  }

 private:
  FSAAPI_CONTEXT* ctx_;
  u32 number_;
  FAOS_CTR_REMOVE_BASE* record_ = nullptr;
  bool pending_ = false;
};

// The highest free number, searched downward; the cache is read afresh once
// when none is found.
u32 FreeNumberDownward(FSAAPI_CONTEXT* ctx, int localOnly) {
  try {
    return CT_GetNextFreeContainer(ctx, 1, localOnly);
  } catch (FSA_STATUS status) {
    if (status != FSA_STS_NO_MORE_CONTAINERS) throw;
  }
  CT_InvalidateCache(ctx);
  return CT_GetNextFreeContainer(ctx, 1, localOnly);
}

// Moves a container withdrawn from the host to the highest free number when
// that is above its own; the number it has afterwards.
u32 MoveToHiddenNumber(FSAAPI_CONTEXT* ctx, u32 number, int localOnly) {
  u32 hidden = number;
  try {
    hidden = FreeNumberDownward(ctx, localOnly);
  } catch (FSA_STATUS status) {
    // No free number at all: the member keeps its own.
    if (status != FSA_STS_NO_MORE_CONTAINERS) throw;
    return number;
  }
  if (number >= hidden) return number;
  CT_MoveContainer(ctx, number, hidden);
  return hidden;
}

// ---- FsaCreatePrimaryContainer -----------------------------------------------------

FSA_STATUS CreatePrimary(FSAAPI_CONTEXT* ctx, void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                         const char* name, u32 count, const FSA_STORAGE_DEVICE_SPACE* pieces, u32 chunkBytes,
                         const tag_FSA_CONTAINER_PARAMS* params) {
  const FSA_STATUS sameSet = CT_CheckDisksInSameDiskSet(ctx, count, pieces);
  if (sameSet != FSA_STS_SUCCESS) return sameSet;
  const int shared = SCD_BUS_SHARED(ctx, &pieces[0].device.scsi);
  if (count > ctx->generalInfo.maxOfContainerParams) {
    UtilPrintDebugFormatted("FsaCreatePrimaryContainer: Too many partition requested\n");
    return FSA_STS_TOO_MANY_ELEMENTS;
  }
  unsigned int hostVisible = 0, partitionLimit = 0;
  CT_GetContainerCount(ctx, &hostVisible, &partitionLimit);
  if (u64{CT_GetPartitionTableSize(ctx)} + count > partitionLimit) return FSA_STS_PARTITION_TABLE_FULL;
  const u32 number = CT_GetNextFreeContainer(ctx, 0, shared ? 0 : 1);
  PCK_ValidateFreeSpace(ctx, pieces, count, 0);
  const PrimaryKindRow* kind = PrimaryKind(type);
  if (kind == nullptr) return FSA_STS_BAD_CONTAINER_TYPE;
  CheckCount(kind->madeAs, count);
  CT_CreateNewContainer(ctx, number, kind->madeAs, pieces, count, chunkBytes, 0);
  // The container exists from here on: a later step that fails leaves it
  // made, and the caller knows which.
  CT_GetStandardID(ctx, created, number);

  CT_ReConfig(ctx, 1);
  if (name != nullptr) {
    const FSA_STATUS named = CT_SetName(ctx, number, name);
    if (named != FSA_STS_SUCCESS) return named;
  }
  CT_ClearFileSystem(ctx, number, 0);
  const u32 hostOs = ctx->generalInfo.hostOSType;
  if (!(hostOs == kHostOsDirectZero && kind->task == FirstTask::Zero) &&
      number < ctx->generalInfo.containerCountSecond) {
    const FSA_STATUS exposed = FsaExposeCtrToOs(ctx, static_cast<int>(number), 0);
    if (exposed != FSA_STS_SUCCESS) return exposed;
  }

  FSA_STATUS cache = FSA_STS_SUCCESS;
  if (params != nullptr && (params->readCache != 0 || params->writeCache != 0))
    cache = FsaContainerSetCacheParams(handle, created, params);
  FSA_STATUS result = FSA_STS_SUCCESS;
  if (kind->task == FirstTask::Scrub) {
    result = FsaContainer(handle, created, FSA_CO_SCRUB, nullptr);
  } else if (kind->task == FirstTask::Zero) {
    if (hostOs == kHostOsDirectZero)
      CT_Zero(ctx, number);
    else
      result = FsaContainer(handle, created, FSA_CO_CLEAR_NO_FS_TEST_TOO, nullptr);
  }
  return cache != FSA_STS_SUCCESS ? cache : result;
}

// ---- FsaCreateSecondaryContainer ---------------------------------------------------

// Every member readable and of the first member's type; mirrors below may
// not bring more than 48 members in all.
FSA_STATUS CheckMContainerValidity(void* handle, const tag_FSA_CONTAINER* members, u32 count) {
  InfoBuffer info;
  FSA_CONTAINER_TYPE firstType = 0;
  u32 mirrorMembers = 0;
  for (u32 i = 0; i < count; ++i) {
    const FSA_STATUS read = FsaGetContainerInfo(handle, 0, &members[i], info.get(), FSA_CONTAINER_INFO_MAX_SIZE);
    if (read != FSA_STS_SUCCESS) return read;
    if (i == 0) firstType = info.get()->baseType;
    if (info.get()->baseType != firstType) return FSA_STS_CONTAINER_UNUSABLE;
    if (firstType == FSA_CT_MIRROR) {
      mirrorMembers += info.get()->memberCount;
      if (mirrorMembers > kMaxMirrorMembers) return FSA_STS_TOO_MANY_ELEMENTS;
    }
  }
  return FSA_STS_SUCCESS;
}

void VerifySourceContainers(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_TYPE type, u32 count,
                            const tag_FSA_CONTAINER* members) {
  const u64 mask = type == FSA_CT_STRIPE   ? kSecondaryStripeSourceRefusals
                   : type == FSA_CT_VOLUME ? kSecondaryVolumeSourceRefusals
                                           : kSecondarySourceRefusals;
  for (u32 i = 0; i < count; ++i) {
    const u32 number = CT_GetInternalID(&members[i]);
    if (CT_CheckConflicts(ctx, number) == 0) throw FSA_STATUS{FSA_STS_CONTAINER_UNUSABLE};
    if (PCK_ContainerIs(ctx, number, mask, FSA_RETURN_IT)) throw FSA_STATUS{FSA_STS_CONTAINER_UNUSABLE};
  }
}

// Members of a stripe (or RAID-5) of containers must be of one size.
void CheckSameSizes(FSAAPI_CONTEXT* ctx, u32 count, const tag_FSA_CONTAINER* members) {
  u64 first = 0;
  for (u32 i = 0; i < count; ++i) {
    cttype record;
    std::memset(&record, 0, sizeof(record));
    unsigned int controllerType = 0;
    CT_GetContainer(ctx, CT_GetInternalID(&members[i]), &record, &controllerType);
    if (i == 0) first = record.sizeSectors;
    if (record.sizeSectors != first) {
      UtilPrintDebugFormatted("CT_GenerateSecondary: Sizes of primary containers are different\n");
      throw FSA_STATUS{FSA_STS_MEMBER_SIZES_DIFFER};
    }
  }
}

// How the host uses each member: none may be open, unmapped or locked.
FSA_STATUS CheckMemberUsage(FSAAPI_CONTEXT* ctx, void* handle, u32 count, const tag_FSA_CONTAINER* members) {
  const u32 hostOs = ctx->generalInfo.hostOSType;
  const bool unix = FsaIsUnixOS(FsaGetOSType()) != 0;
  if (hostOs != kHostOsFileServer && !unix) return FSA_STS_SUCCESS;
  for (u32 i = 0; i < count; ++i) {
    FSA_CONTAINER_USAGE usage = 0;
    const FSA_STATUS read = FsaGetContainerUsage(handle, &members[i], &usage);
    if (read != FSA_STS_SUCCESS) return read;
    if (unix && usage == FSA_CU_UX_OPEN) return FSA_STS_CONTAINER_IN_USE;
    if (unix && usage == FSA_CU_UX_UNMAPPED) return FSA_STS_CONTAINER_UNUSABLE;
    if (hostOs == kHostOsFileServer && usage != FSA_CU_NONE && usage != FSA_CU_UNKNOWN)
      return FSA_STS_NETWARE_CONTAINER;
    if (PCK_ContainerIs(ctx, CT_GetInternalID(&members[i]), PCK_CTR_LOCKED, FSA_RETURN_IT))
      return FSA_STS_MEMBER_LOCKED;
  }
  return FSA_STS_SUCCESS;
}

// What can be checked before any member moves: the controller makes a
// volume or a stripe of distinct containers, a stripe of two or more with a
// chunk it takes, and a reference entry for each member.
FSA_STATUS CheckSecondaryRequest(FSAAPI_CONTEXT* ctx, FSA_CONTAINER_TYPE type, u32 count,
                                 const tag_FSA_CONTAINER* members, u32 chunkBytes) {
  if (type != FSA_CT_STRIPE && type != FSA_CT_VOLUME) return FSA_STS_CANNOT_CREATE_MULTILEVEL;
  for (u32 i = 0; i < count; ++i)
    for (u32 j = i + 1; j < count; ++j)
      if (CT_GetInternalID(&members[i]) == CT_GetInternalID(&members[j])) return FSA_STS_BAD_PARAMETER;
  if (type == FSA_CT_STRIPE) {
    if (count < 2) return FSA_STS_MORPH_TOO_FEW_ELEMENTS;
    // Whole members are striped: the chunk's range and step are what count.
    PCK_ValidateChunkSize(ctx, chunkBytes, 0);
  }
  CT_CheckMaxNumberOfPartitions(ctx, count);
  return FSA_STS_SUCCESS;
}

// Whether the host has a disk for the container now. Without a host driver
// nothing tells, and the host is shown the container as before.
bool HostSees(FSAAPI_CONTEXT* ctx, u32 number) {
  if (PCK_HasNoHostDriver(ctx)) return true;
  const u32 usage = CT_GetContainerUsage(ctx, number);
  return usage == FSA_CU_UX_VALID || usage == FSA_CU_UX_OPEN;
}

// Members withdrawn from the host and moved to hidden numbers for a
// container of containers. Until the container is made, a failure moves
// each back to its own number and shows it to the host again if the host
// saw it before.
class WithdrawnMembers {
 public:
  WithdrawnMembers(FSAAPI_CONTEXT* ctx, u32 count) : ctx_(ctx) {
    members_.reserve(count);
    numbers_.reserve(count);
  }
  ~WithdrawnMembers() { GiveBack(FSA_STS_FAILURE); }
  WithdrawnMembers(const WithdrawnMembers&) = delete;
  WithdrawnMembers& operator=(const WithdrawnMembers&) = delete;
  void Add(u32 own, u32 now, bool seen) { members_.push_back(Member{own, now, seen}); }
  const u32* Numbers() {
    numbers_.clear();
    for (const Member& m : members_) numbers_.push_back(m.now);
    return numbers_.data();
  }
  void Keep() { members_.clear(); }
  // Every member back, the last withdrawn first; a failure of that is what
  // the caller hears, else `first`.
  FSA_STATUS GiveBack(FSA_STATUS first) {
    FSA_STATUS result = first;
    while (!members_.empty()) {
      const Member m = members_.back();
      members_.pop_back();
      FSA_STATUS back = FSA_STS_SUCCESS;
      if (m.now != m.own) {
        try {
          CT_MoveContainer(ctx_, m.now, m.own);
        } catch (FSA_STATUS status) {
          back = status;
        }
      }
      if (back == FSA_STS_SUCCESS && m.seen) back = FsaExposeCtrToOs(ctx_, static_cast<int>(m.own), 0);
      if (back != FSA_STS_SUCCESS) {
        UtilPrintDebugFormatted("FinishCreateSecondaryContainer: member %u not given back, status=%d\n", m.own,
                                back);
        if (result == first) result = back;
      }
    }
    return result;
  }

 private:
  struct Member {
    u32 own;
    u32 now;
    bool seen;  // by the host, before the member was withdrawn
  };
  FSAAPI_CONTEXT* ctx_;
  std::vector<Member> members_;
  std::vector<u32> numbers_;
};

FSA_STATUS FinishCreateSecondaryContainer(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                          const char* name, u32 count, const tag_FSA_CONTAINER* members,
                                          u32 chunkBytes) {
  if (count == 0) return FSA_STS_BAD_PARAMETER;
  if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, &members[0]))
    return FsaCreateSecondaryContainer(FsaHandleFromNumber(partner), created, type, name, count, members,
                                       chunkBytes);
  const u32 hostOs = ctx->generalInfo.hostOSType;
  u32 number = 0;
  if (hostOs == kHostOsFileServer) number = CT_GetNextFreeContainer(ctx, 0, 0);
  const int localOnly = CTR_BUS_SHARED(ctx, &members[0]) ? 0 : 1;
  if (type != FSA_CT_STRIPE && type != FSA_CT_VOLUME && type != FSA_CT_RAID5) return FSA_STS_BAD_CONTAINER_TYPE;
  // The record holds 48 members: more are refused before any member moves.
  if (count > ctx->generalInfo.maxOfContainerParams || count > CT_MAX_SECONDARY_MEMBERS)
    return FSA_STS_TOO_MANY_ELEMENTS;
  if (const FSA_STATUS checked = CheckSecondaryRequest(ctx, type, count, members, chunkBytes);
      checked != FSA_STS_SUCCESS)
    return checked;

  u32 lowest = ~0u;
  for (u32 i = 0; i < count; ++i) {
    const u32 member = CT_GetInternalID(&members[i]);
    PCK_ThrowIfContainerIs(ctx, member, kSecondaryMemberRefusals);
    lowest = std::min(lowest, member);
  }
  WithdrawnMembers withdrawn(ctx, count);
  try {
    for (u32 i = 0; i < count; ++i) {
      const u32 member = CT_GetInternalID(&members[i]);
      const bool seen = HostSees(ctx, member);
      HostRemoval removal(ctx, member);
      try {
        withdrawn.Add(member, MoveToHiddenNumber(ctx, member, localOnly), seen);
        removal.Complete();
      } catch (FSA_STATUS status) {
        throw removal.GiveBack(status);
      }
    }
    CT_InvalidateCache(ctx);

    if (hostOs != kHostOsFileServer) {
      number = CT_GetNextFreeContainer(ctx, 0, 0);
      if (hostOs != kHostOsDirectZero && lowest < number) number = lowest;
    }
    CT_GenerateSecondary(ctx, number, type, withdrawn.Numbers(), count, chunkBytes);
  } catch (FSA_STATUS status) {
    return withdrawn.GiveBack(status);
  }
  withdrawn.Keep();
  // Made: a later step that fails leaves it so, and the caller knows which.
  CT_GetStandardID(ctx, created, number);
  CT_ClearFileSystem(ctx, number, 0);
  if (name != nullptr) {
    const FSA_STATUS named = CT_SetName(ctx, number, name);
    if (named != FSA_STS_SUCCESS) return named;
  }
  const FSA_STATUS exposed = FsaExposeCtrToOs(ctx, static_cast<int>(number), 0);
  if (exposed != FSA_STS_SUCCESS) return exposed;
  return FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS CT_CheckDisksInSameDiskSet(FSAAPI_CONTEXT* ctx, unsigned int count,
                                      const FSA_STORAGE_DEVICE_SPACE* pieces) {
  if (count == 0) return FSA_STS_SUCCESS;
  FSA_DISK_SET_INFO first;
  std::memset(&first, 0, sizeof(first));
  const FSA_STATUS firstStatus = DS_GetDriveInfo(ctx, DriveHandle(ctx, pieces[0].device), &first, nullptr);
  for (u32 i = 1; i < count; ++i) {
    FSA_DISK_SET_INFO other;
    std::memset(&other, 0, sizeof(other));
    const FSA_STATUS status = DS_GetDriveInfo(ctx, DriveHandle(ctx, pieces[i].device), &other, nullptr);
    if (status != firstStatus) return FSA_STS_NO_PARTNER_BUS;
    if (status != FSA_STS_NOT_DISK_OWNER && other.diskSetNumber != first.diskSetNumber)
      return FSA_STS_NO_PARTNER_BUS;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaCreatePrimaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                     const char* name, unsigned int count, const FSA_STORAGE_DEVICE_SPACE* pieces,
                                     unsigned int chunkBytes, const tag_FSA_CONTAINER_PARAMS* params) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (created == nullptr || pieces == nullptr || count == 0) return FSA_STS_BAD_PARAMETER;
  created->number = FSA_CONTAINER_NONE;
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    tag_FSA_CONTAINER_PARAMS copy{};
    if (params != nullptr) copy = *params;
    return NetworkCreatePrimaryContainer(ctx, created, type, name, count, pieces, chunkBytes, &copy);
  }
  try {
    if (const u32 partner = PartnerOfDisk(ctx, pieces[0].device)) {
      std::vector<FSA_STORAGE_DEVICE_SPACE> mapped(pieces, pieces + count);
      for (FSA_STORAGE_DEVICE_SPACE& piece : mapped) piece.device = OnPartner(handle, piece.device);
      return FsaCreatePrimaryContainer(FsaHandleFromNumber(partner), created, type, name, count, mapped.data(),
                                       chunkBytes, params);
    }
    return CreatePrimary(ctx, handle, created, type, name, count, pieces, chunkBytes, params);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaCreateSecondaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                       const char* name, unsigned int count, const tag_FSA_CONTAINER* members,
                                       unsigned int chunkBytes) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (created == nullptr || (members == nullptr && count != 0)) return FSA_STS_BAD_PARAMETER;
  created->number = FSA_CONTAINER_NONE;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    if (const FSA_STATUS valid = CheckMContainerValidity(handle, members, count); valid != FSA_STS_SUCCESS)
      return valid;
    if (ctx->connectionKind == FSA_CONN_REMOTE)
      return NetworkCreateSecondaryContainer(ctx, created, type, name, count, members, chunkBytes);
    if (ctx->generalInfo.hostOSType == kHostOsFileServer) VerifySourceContainers(ctx, type, count, members);
    if (type == FSA_CT_STRIPE || type == FSA_CT_RAID5) CheckSameSizes(ctx, count, members);
    if (const FSA_STATUS usage = CheckMemberUsage(ctx, handle, count, members); usage != FSA_STS_SUCCESS)
      return usage;
    return FinishCreateSecondaryContainer(ctx, created, type, name, count, members, chunkBytes);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGrowPrimaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                   const FSA_STORAGE_DEVICE_SPACE* piece, int passedOn) {
  (void)passedOn;  // nothing on this host reads it
  return FsaGrowPrimaryVolumeSetBy(handle, volume, 1, piece, nullptr);
}

FSA_STATUS FsaGrowPrimaryVolumeSetBy(void* handle, const tag_FSA_CONTAINER* volume, unsigned int count,
                                     const FSA_STORAGE_DEVICE_SPACE* pieces, unsigned int* added) {
  unsigned int none = 0;
  if (added == nullptr) added = &none;
  *added = 0;
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (volume == nullptr || pieces == nullptr || count == 0) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // Pieces on the partner's disks grow the volume there; pieces on both
    // controllers' disks cannot be one request.
    const u32 partner = PartnerOfDisk(ctx, pieces[0].device);
    for (u32 i = 1; i < count; ++i)
      if (PartnerOfDisk(ctx, pieces[i].device) != partner) return FSA_STS_NO_PARTNER_BUS;
    if (partner != 0) {
      std::vector<FSA_STORAGE_DEVICE_SPACE> mapped(pieces, pieces + count);
      for (FSA_STORAGE_DEVICE_SPACE& piece : mapped) piece.device = OnPartner(handle, piece.device);
      return FsaGrowPrimaryVolumeSetBy(FsaHandleFromNumber(partner), volume, count, mapped.data(), added);
    }
    // Every piece is checked before the first is added.
    const u32 number = CT_GetInternalID(volume);
    PCK_ThrowIfContainerIs(ctx, number, kGrowPrimaryRefusals);
    PCK_ValidateFreeSpace(ctx, pieces, count, 1);
    std::vector<u32> slices, sectors;
    for (u32 i = 0; i < count; ++i) {
      if (pieces[i].size < kSmallestGrowth) return FSA_STS_EXTENSION_TOO_SMALL;
      // The size travels as 32 bits of sectors; a larger one would wrap.
      if (pieces[i].size / kSectorBytes > 0xFFFFFFFFu) return FSA_STS_BAD_PARAMETER;
      sectors.push_back(static_cast<u32>(pieces[i].size / kSectorBytes));
      slices.push_back(SliceOf(ctx, pieces[i].device));
    }
    cttype record;
    std::memset(&record, 0, sizeof(record));
    unsigned int controllerType = 0;
    CT_GetContainer(ctx, number, &record, &controllerType);
    if (u64{record.memberCount} + count > kMaxVolumePieces) return FSA_STS_TOO_MANY_ELEMENTS;
    CT_CheckMaxNumberOfPartitions(ctx, count);
    // The controller places each piece itself: only its disk and size
    // travel. One it refuses part-way leaves those before it added.
    FSA_STATUS result = FSA_STS_SUCCESS;
    try {
      for (u32 i = 0; i < count; ++i) {
        CT_VolumeAdd(ctx, number, slices[i], sectors[i]);
        ++*added;
      }
    } catch (FSA_STATUS status) {
      result = status;
    }
    if (*added != 0) faos_ExposeExtendedContainer(ctx, static_cast<int>(number));
    return result;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGrowSecondaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                     const tag_FSA_CONTAINER* added, int passedOn) {
  (void)passedOn;  // nothing on this host reads it
  return FsaGrowSecondaryVolumeSetBy(handle, volume, 1, added);
}

FSA_STATUS FsaGrowSecondaryVolumeSetBy(void* handle, const tag_FSA_CONTAINER* volume, unsigned int count,
                                       const tag_FSA_CONTAINER* added) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (volume == nullptr || added == nullptr || count == 0) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // Containers on the partner's disks grow the volume there; containers
    // of both controllers cannot be one request.
    const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, &added[0]);
    for (u32 i = 1; i < count; ++i)
      if (CTR_GET_RELEVANT_HANDLE(ctx, &added[i]) != partner) return FSA_STS_NO_PARTNER_BUS;
    if (partner != 0) return FsaGrowSecondaryVolumeSetBy(FsaHandleFromNumber(partner), volume, count, added);
    const int localOnly = CTR_BUS_SHARED(ctx, &added[0]) ? 0 : 1;
    const u32 volumeNumber = CT_GetInternalID(volume);
    // Every container is checked before the first is moved: each one's
    // state, the volume's, and a hidden number for each one that moves.
    std::vector<u32> numbers;
    for (u32 i = 0; i < count; ++i) {
      const u32 number = CT_GetInternalID(&added[i]);
      FA_NoteRefusedContainer(ctx, number);
      PCK_ThrowIfContainerIs(ctx, number, kGrowAddedRefusals);
      // Named twice, it would be a member already the second time.
      if (std::find(numbers.begin(), numbers.end(), number) != numbers.end())
        return FSA_STS_MULTILEVEL_MEMBER;
      numbers.push_back(number);
    }
    FA_NoteRefusedContainer(ctx, volumeNumber);
    PCK_ThrowIfContainerIs(ctx, volumeNumber, kGrowVolumeRefusals);
    FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
    const u32 hiddenFrom = ctx->generalInfo.containerCountSecond;
    const u32 highest = std::min(ctx->generalInfo.highestContainerNumber, CT_CONTAINER_NUMBERS - 1);
    u32 free = 0, moving = 0;
    for (u32 n = hiddenFrom; n <= highest; ++n)
      if (!CT_PhantomOrRealExists(ctx, n, localOnly) && faos_CtrValid(ctx, static_cast<int>(n))) ++free;
    for (u32 number : numbers) moving += number < hiddenFrom ? 1 : 0;
    if (free < moving || free == 0) return FSA_STS_NO_HIDDEN_NUMBER;

    // Each container leaves the host, moves to a hidden number and joins
    // the volume. One the controller refuses is moved back and given back
    // to the host; those before it stay added.
    u32 done = 0;
    FSA_STATUS result = FSA_STS_SUCCESS;
    for (u32 number : numbers) {
      const bool seen = HostSees(ctx, number);
      u32 member = number;
      {
        HostRemoval removal(ctx, number);
        try {
          member = MoveToHiddenNumber(ctx, number, localOnly);
          removal.Complete();
        } catch (FSA_STATUS status) {
          result = removal.GiveBack(status);
          FA_NoteRefusedContainer(ctx, number);
          break;
        }
      }
      try {
        CT_VolumeAdd2(ctx, volumeNumber, member);
      } catch (FSA_STATUS status) {
        result = status;
        FA_NoteRefusedContainer(ctx, number);
        FSA_STATUS back = FSA_STS_SUCCESS;
        if (member != number) {
          try {
            CT_MoveContainer(ctx, member, number);
          } catch (FSA_STATUS moveStatus) {
            back = moveStatus;
            FA_NoteChange(ctx, FSA_CHG_CONTAINER_MOVED, number, member);
          }
        }
        if (back == FSA_STS_SUCCESS && seen) FsaExposeCtrToOs(ctx, static_cast<int>(number), 0);
        break;
      }
      FA_NoteChange(ctx, FSA_CHG_CONTAINER_ADDED, number, volumeNumber);
      ++done;
    }
    if (done != 0) faos_ExposeExtendedContainer(ctx, static_cast<int>(volumeNumber));
    return result;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaCreateMirrorFromVolume(void* handle, tag_FSA_CONTAINER* container, unsigned int count,
                                     const FSA_STORAGE_DEVICE* disks) {
  return FsaCreateMirrorFromVolumeWithDelay(handle, container, count, disks, nullptr);
}

FSA_STATUS FsaCreateMirrorFromVolumeWithDelay(void* handle, tag_FSA_CONTAINER* container, unsigned int count,
                                              const FSA_STORAGE_DEVICE* disks, const u32* ioDelay) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (container == nullptr || disks == nullptr || count == 0) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    if (const u32 partner = PartnerOfDisk(ctx, disks[0])) {
      if (count > kMaxMirrorDisks) return FSA_STS_DISK_COUNT_MISMATCH;
      std::vector<FSA_STORAGE_DEVICE> mapped;
      for (u32 i = 0; i < count; ++i) mapped.push_back(OnPartner(handle, disks[i]));
      return FsaCreateMirrorFromVolumeWithDelay(FsaHandleFromNumber(partner), container, count, mapped.data(),
                                                ioDelay);
    }
    if (ioDelay != nullptr && *ioDelay > FSA_MAX_IO_DELAY) return FSA_STS_BAD_IO_DELAY;
    const u32 number = CT_GetInternalID(container);
    PCK_ThrowIfContainerIs(ctx, number, PCK_CTR_LOCKED);
    if (CT_CheckConflicts(ctx, number) == 0) return FSA_STS_NO_SUCH_CONTAINER;
    if (count > kMaxMirrorDisks) return FSA_STS_DISK_COUNT_MISMATCH;
    const u32 perDisk = CT_GetMaxNumberOfCtrPartitions(ctx);
    for (u32 i = 0; i < count; ++i) {
      u32 named = 0;
      for (u32 j = 0; j < count; ++j)
        named += disks[j].scsi.bus == disks[i].scsi.bus && disks[j].scsi.target == disks[i].scsi.target &&
                 disks[j].scsi.lun == disks[i].scsi.lun &&
                 disks[j].scsi.adapterSerialNumber == disks[i].scsi.adapterSerialNumber;
      if (named + CT_GetNumberOfPartitionsAlreadyOnDevice(ctx, &disks[i].scsi) > perDisk)
        return FSA_STS_TOO_MANY_PARTITIONS_ON_DISK;
    }
    std::vector<u32> slices;
    for (u32 i = 0; i < count; ++i) slices.push_back(SliceOf(ctx, disks[i]));

    cttype record;
    std::memset(&record, 0, sizeof(record));
    unsigned int controllerType = 0;
    CT_GetContainer(ctx, number, &record, &controllerType);
    const bool multilevel = !PCK_ContainerIs(ctx, number, PCK_CTR_NOT_MULTILEVEL, FSA_RETURN_IT);
    if (multilevel) {
      // A container of containers: one disk for each member.
      if (count > record.memberCount) return FSA_STS_DISK_COUNT_MISMATCH;
      if (count < record.memberCount) return FSA_STS_TOO_FEW_MIRROR_DISKS;
    } else {
      if (record.memberCount > 1) return FSA_STS_TOO_MANY_ELEMENTS;
      if (count != 1) return FSA_STS_DISK_COUNT_MISMATCH;
    }
    // Every check passed: the delay asked for is set before the copy starts.
    IoDelayForTask delayed(ctx, number, ioDelay);
    if (multilevel) {
      MirrorCommand command;
      std::memset(&command, 0, sizeof(command));
      command.container = static_cast<u16>(number);
      command.diskCount = static_cast<u16>(count);
      for (u32 i = 0; i < count; ++i) command.slices[i] = slices[i];
      CT_GenerateMirror2(ctx, &command);
    } else {
      CT_GenerateMirror(ctx, number, slices[0]);
    }
    delayed.Keep();
    // The controller holds the mirror from its answer on: the identity is
    // read again at once.
    CT_GetStandardID(ctx, container, number);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}
