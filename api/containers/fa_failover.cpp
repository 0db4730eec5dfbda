// Hot spares and failing partitions: the spare lists the controller keeps
// per container (by UID) and globally (99), the automatic rebuild switch,
// and partitions marked dead on request or cleared once dead.
#include "api/containers/fa_failover.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/containers/ct_wrapper_support.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_devinfo.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_change_report.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"

namespace {

// A device address beyond a drive handle's 4 bits of target.
constexpr u32 kMaxTarget = 16;
// The spare list of a container skips its consumed entries; the global list
// clears the flag.
constexpr u32 kSpareFlag = 1u << 31;
// A failed partition takes the controller this long to settle.
constexpr u32 kSetDeadSettleMs = 5000;
// Conditions that keep a container from having spares: a snapshot.
constexpr u64 kFailoverRefusals = 0x4000;
// Disk-set sharing of a drive: shared (owned by one controller), mixed.
constexpr u32 kSetShared = 1;
constexpr u32 kSetMixed = 3;
// The partition record's locked bit (byte 112, bit 31).
constexpr u32 kPartitionLocked = 1u << 31;

u32 SliceOfDevice(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d) {
  if (d.scsi.target >= kMaxTarget) throw FSA_STATUS{FSA_STS_NO_SUCH_DEVICE};
  const int drive = SCSI_GetInternalID(ctx, &d);
  return static_cast<u32>(CT_GetSliceFromDriveHandle(ctx, static_cast<u32>(drive), 1, nullptr));
}

FSA_STORAGE_DEVICE DeviceOfSlice(FSAAPI_CONTEXT* ctx, u32 slice) {
  u32 sectors = 0, word7 = 0, word1 = 0, drive = 0, adapter = 0;
  _DSKSLICE_TYPE type = 0;
  CT_GetSliceInfo(ctx, slice, &sectors, &word7, &word1, &drive, &adapter, &type);
  FSA_STORAGE_DEVICE d{};
  SCSI_GetStandardID(ctx, &d, static_cast<int>(drive));
  return d;
}

bool SameAddress(const FSA_STORAGE_DEVICE& a, const FSA_STORAGE_DEVICE& b) {
  return a.scsi.bus == b.scsi.bus && a.scsi.target == b.scsi.target && a.scsi.lun == b.scsi.lun;
}

// The spares of a list as devices: a container's skips consumed entries,
// the global list takes them with the flag cleared.
std::vector<FSA_STORAGE_DEVICE> Spares(FSAAPI_CONTEXT* ctx, u32 key) {
  FailoverSlices list{};
  CT_GetFailover(ctx, key, &list);
  const u32 count = std::min<u32>(list.count, CT_MAX_FAILOVER_SLICES);
  std::vector<FSA_STORAGE_DEVICE> out;
  for (u32 i = 0; i < count; ++i) {
    u32 slice = list.slices[i];
    if (key != CT_GLOBAL_FAILOVER && (slice & kSpareFlag)) continue;
    slice &= ~kSpareFlag;
    out.push_back(DeviceOfSlice(ctx, slice));
  }
  return out;
}

// A list's answer: the count always; the devices only when they fit.
void HandOut(const std::vector<FSA_STORAGE_DEVICE>& found, unsigned int* count, FSA_STORAGE_DEVICE* devices) {
  const u32 room = *count;
  *count = static_cast<u32>(found.size());
  if (devices == nullptr || found.size() > room) return;
  std::copy(found.begin(), found.end(), devices);
}

// A container that has no number here (the global list, or a UID no
// container has).
constexpr u32 kNoContainer = ~0u;
// A device's description: usable here, and a disk whose partition table
// exists (initialised); what the description calls not initialised; a
// disk another host owns.
constexpr u32 kAccessUsable = 0;
constexpr u32 kDiskInitialised = 1;
constexpr u32 kDiskPlain = 0;
constexpr u32 kDiskDos = 2;
constexpr u32 kDiskOtherHost = 4;

// The slices a list holds, consumed ones included (the flag cleared).
std::vector<u32> ListedSlices(FSAAPI_CONTEXT* ctx, u32 key) {
  FailoverSlices list{};
  CT_GetFailover(ctx, key, &list);
  std::vector<u32> out;
  for (u32 i = 0; i < std::min<u32>(list.count, CT_MAX_FAILOVER_SLICES); ++i)
    out.push_back(list.slices[i] & ~kSpareFlag);
  return out;
}

// The number of the container with this UID, found among the containers
// the partition cache knows; kNoContainer when none has it.
u32 NumberOfUid(FSAAPI_CONTEXT* ctx, u32 uid) {
  std::vector<u32> numbers;
  {
    CT_CACHE_LOCK lock(ctx);
    for (u32 i = 0; i < lock.Count(); ++i)
      if (!CT_IsFreeSpace(&lock.Elements()[i])) numbers.push_back(lock.Elements()[i].partition.container);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (u32 n : numbers) {
    u32 found = 0;
    if (CT_ContainerUidByNumber(ctx, n, &found) == FSA_STS_SUCCESS && found == uid) return n;
  }
  return kNoContainer;
}

// What a disk to be a spare carries: partitions of the container (or of
// its member containers), or of others.
struct DiskPartitions {
  bool ofContainer = false;
  bool any = false;
};
DiskPartitions PartitionsOn(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d, u32 number) {
  std::vector<u32> tree;
  if (number != kNoContainer) {
    u32 numbers[FSA_CONTAINER_TREE_ROOM];
    tree.assign(numbers, numbers + GetContainerTree(ctx, number, numbers));
  }
  const u32 drive = static_cast<u32>(SCSI_GetInternalID(ctx, &d));
  DiskPartitions found;
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
    if (CT_IsFreeSpace(&e) || !CT_IsOnDrive(&e, drive)) continue;
    found.any = true;
    if (std::find(tree.begin(), tree.end(), u32{e.partition.container}) != tree.end()) found.ofContainer = true;
  }
  return found;
}

// Why a disk cannot join a spare list; success when it can.
FSA_STATUS AssignmentRefusal(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE& d, u32 slice, u32 number,
                             const std::vector<u32>& listed) {
  FSA_STORAGE_DEVICE_INFO info{};
  if (FsaGetStorageDeviceInfo(FsaHandleFromNumber(ctx->handle), 0, &d, &info) != FSA_STS_SUCCESS)
    return FSA_STS_SPARE_NOT_READY;
  // A disk of a set that another host owns is not this controller's to give.
  if (info.diskState == kDiskOtherHost) return FSA_STS_NOT_DISK_OWNER;
  if (!info.ready || info.accessState != kAccessUsable) return FSA_STS_SPARE_NOT_READY;
  if (info.diskState == kDiskPlain || info.diskState == kDiskDos) return FSA_STS_SPARE_NOT_INITIALIZED;
  if (info.diskState != kDiskInitialised) return FSA_STS_SPARE_NOT_READY;
  const DiskPartitions on = PartitionsOn(ctx, d, number);
  if (on.ofContainer) return FSA_STS_SPARE_IS_MEMBER;
  // A spare gives a whole disk to the container it rebuilds.
  if (on.any) return FSA_STS_SPARE_HOLDS_PARTITIONS;
  if (std::find(listed.begin(), listed.end(), slice) != listed.end()) return FSA_STS_SPARE_ALREADY_LISTED;
  return FSA_STS_SUCCESS;
}

// Every device of a change is checked before any is sent: a refusal names
// the device's position in `*refused` (the count when it is no one device's).
void CheckChanges(FSAAPI_CONTEXT* ctx, u32 key, u32 number, FSA_FAILOVER_FUNCTION function, u32 count,
                  const FSA_STORAGE_DEVICE* devices, const std::vector<u32>& slices, u32* refused) {
  const bool assign = function == FSA_FO_ASSIGN || function == FSA_FO_ASSIGN_GLOBAL;
  *refused = count;
  const std::vector<u32> listed = ListedSlices(ctx, key);
  // A container's removable spares are its unconsumed ones.
  std::vector<FSA_STORAGE_DEVICE> spares;
  if (!assign) spares = Spares(ctx, key);
  for (u32 i = 0; i < count; ++i) {
    *refused = i;
    if (std::find(slices.begin(), slices.begin() + i, slices[i]) != slices.begin() + i)
      throw FSA_STATUS{FSA_STS_DISK_NAMED_TWICE};
    if (assign) {
      const FSA_STATUS why = AssignmentRefusal(ctx, devices[i], slices[i], number, listed);
      if (why != FSA_STS_SUCCESS) throw why;
    } else if (std::none_of(spares.begin(), spares.end(),
                            [&](const FSA_STORAGE_DEVICE& s) { return SameAddress(s, devices[i]); })) {
      throw FSA_STATUS{FSA_STS_NOT_A_FAILOVER_DISK};
    }
  }
  *refused = count;
  if (assign && listed.size() + count > CT_MAX_FAILOVER_SLICES) throw FSA_STATUS{FSA_STS_DISK_COUNT_MISMATCH};
}

FSA_STATUS ByUid(FSAAPI_CONTEXT* ctx, u32 uid, u32 number, FSA_FAILOVER_FUNCTION function, unsigned int* count,
                 FSA_STORAGE_DEVICE* devices) {
  const bool changes = function == FSA_FO_ASSIGN || function == FSA_FO_REMOVE ||
                       function == FSA_FO_ASSIGN_GLOBAL || function == FSA_FO_REMOVE_GLOBAL;
  if (!changes && function != FSA_FO_LIST && function != FSA_FO_LIST_GLOBAL) return FSA_STS_BAD_FAILOVER_FUNCTION;
  if (changes) {
    FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE);
    if (access != FSA_STS_SUCCESS) return access;
    // The slice list holds 64.
    if (*count > FSA_MAX_FAILOVER_DEVICES) return FSA_STS_DISK_COUNT_MISMATCH;
    if (*count != 0 && devices == nullptr) return FSA_STS_BAD_PARAMETER;
  }
  const u32 key = function >= FSA_FO_ASSIGN_GLOBAL ? CT_GLOBAL_FAILOVER : uid;
  if (!changes) {
    HandOut(Spares(ctx, key), count, devices);
    return FSA_STS_SUCCESS;
  }
  const u32 n = *count;
  u32 refused = n;
  std::vector<u32> done;
  const bool assign = function == FSA_FO_ASSIGN || function == FSA_FO_ASSIGN_GLOBAL;
  const FSA_CHANGE_KIND kind = assign ? FSA_CHG_SPARE_ASSIGNED : FSA_CHG_SPARE_REMOVED;
  try {
    std::vector<u32> slices;
    for (u32 i = 0; i < n; ++i) {
      refused = i;
      slices.push_back(SliceOfDevice(ctx, devices[i]));
    }
    if (key != CT_GLOBAL_FAILOVER && number == kNoContainer) {
      number = NumberOfUid(ctx, key);
      refused = n;
      if (number == kNoContainer) throw FSA_STATUS{FSA_STS_NO_SUCH_CONTAINER};
    }
    CheckChanges(ctx, key, number, function, n, devices, slices, &refused);
    const u32 listOf = key == CT_GLOBAL_FAILOVER ? FSA_NO_CONTAINER : number;
    for (u32 i = 0; i < n; ++i) {
      refused = i;
      if (assign)
        CT_AssignFailover(ctx, key, slices[i]);
      else
        CT_ClearFailover(ctx, key, slices[i]);
      done.push_back(slices[i]);
      FA_NoteDriveChange(ctx, kind, devices[i], listOf);
    }
  } catch (FSA_STATUS status) {
    // A change the controller refused part-way is taken back, the last
    // first, so that the list is as it was; one that cannot be stays in
    // the record, which the caller reports.
    const u32 listOf = key == CT_GLOBAL_FAILOVER ? FSA_NO_CONTAINER : number;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        if (assign)
          CT_ClearFailover(ctx, key, *it);
        else
          CT_AssignFailover(ctx, key, *it);
        FA_ForgetChange(ctx, kind, listOf);
      } catch (FSA_STATUS) {
        UtilPrintDebugFormatted("FsaFailoverSpace: slice %u not taken back\n", *it);
      }
    }
    if (refused < n) FA_NoteRefusedDrive(ctx, devices[refused]);
    return status;
  }
  return FSA_STS_SUCCESS;
}

// The owner id of the cluster partner (0 without one).
u64 PartnerOwnerId(void* handle, FSAAPI_CONTEXT* ctx) {
  return ctx->clusterCount > 1 ? FsaGetOwnerIdEx(handle, 1) : 0;
}

}  // namespace

FSA_STATUS FsaFailoverSpaceByUniqueCtrID(void* handle, unsigned int uid, FSA_FAILOVER_FUNCTION function,
                                         unsigned int* count, FSA_STORAGE_DEVICE* devices) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (count == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return ByUid(entry.Context(), uid, kNoContainer, function, count, devices);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaFailoverSpace(void* handle, const tag_FSA_CONTAINER* container, FSA_FAILOVER_FUNCTION function,
                            unsigned int* count, FSA_STORAGE_DEVICE* devices) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  // The disk refused, and the spares assigned or removed that stay so after
  // a failure, are told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (count == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkFailoverSpace(handle, container, function, count, devices);
  if (function > FSA_FO_LIST_GLOBAL) return FSA_STS_BAD_FAILOVER_FUNCTION;
  try {
    u32 uid = 0;
    u32 number = kNoContainer;
    if (container != nullptr) {
      if (CTR_GET_RELEVANT_HANDLE(ctx, container) == 0) {
        number = CT_GetInternalID(container);
        // Only a container that can be rebuilt takes spares.
        PCK_ThrowIfContainerIs(ctx, number,
                               kFailoverRefusals | (function == FSA_FO_ASSIGN ? PCK_CTR_NOT_REDUNDANT : 0));
        if (CT_ContainerUidByNumber(ctx, number, &uid) != FSA_STS_SUCCESS) uid = 0;
      } else {
        // The partner's container is reached through its remote path.
        return NetworkFailoverSpace(handle, container, function, count, devices);
      }
    }
    const u32 n = std::min<u32>(*count, FSA_MAX_FAILOVER_DEVICES);
    const bool changes = function == FSA_FO_ASSIGN || function == FSA_FO_REMOVE ||
                         function == FSA_FO_ASSIGN_GLOBAL || function == FSA_FO_REMOVE_GLOBAL;
    if (!changes) {
      unsigned int room = n;
      std::vector<FSA_STORAGE_DEVICE> found(std::max<u32>(n, 1));
      const FSA_STATUS listed = ByUid(ctx, uid, number, function, &room, found.data());
      if (listed != FSA_STS_SUCCESS) return listed;
      *count = room;
      if (devices != nullptr && room <= n) std::copy(found.begin(), found.begin() + room, devices);
      return FSA_STS_SUCCESS;
    }
    if (n != 0 && devices == nullptr) return FSA_STS_BAD_PARAMETER;
    // A refusal names the device refused (n: no one device).
    auto refuse = [&](FSA_STATUS status, u32 position) {
      if (position < n) FA_NoteRefusedDrive(ctx, devices[position]);
      return status;
    };
    std::vector<FSA_STORAGE_DEVICE> own, partner;
    const u64 ownId = FsaGetOwnerId(handle);
    const u64 partnerId = PartnerOwnerId(handle, ctx);
    for (u32 i = 0; i < n; ++i) {
      FSA_DISK_SET_INFO info{};
      u32 shared = 0;
      const int drive = SCSI_GetInternalID(ctx, &devices[i]);
      const FSA_STATUS read = DS_GetDriveInfo(ctx, static_cast<u32>(drive), &info, &shared);
      if (read == FSA_STS_SUCCESS && info.sharing == kSetMixed) return refuse(FSA_STS_DISK_SET_MIXED_CHANNELS, i);
      if (read == FSA_STS_SUCCESS && info.sharing == kSetShared && info.ownerId != ownId && partnerId != 0 &&
          info.ownerId == partnerId) {
        FSA_STORAGE_DEVICE mapped{};
        const FSA_STATUS map = FsaMapToPartnersPerspective(handle, &devices[i], &mapped);
        if (map != FSA_STS_SUCCESS) return refuse(map, i);
        partner.push_back(mapped);
      } else {
        own.push_back(devices[i]);
      }
    }
    // The first failure is the answer; a later success does not hide it.
    if (!own.empty()) {
      unsigned int c = static_cast<u32>(own.size());
      // The refused disk is named by the call itself.
      const FSA_STATUS done = ByUid(ctx, uid, number, function, &c, own.data());
      if (done != FSA_STS_SUCCESS) return done;
    }
    if (!partner.empty()) {
      unsigned int c = static_cast<u32>(partner.size());
      const FSA_STATUS done = NetworkFailoverSpaceByUniqueCtrID(handle, uid, function, &c, partner.data());
      if (done != FSA_STS_SUCCESS) return refuse(done, n);
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// ---- automatic rebuild --------------------------------------------------------

void CT_UseAutoFailover(FSAAPI_CONTEXT* ctx, u32 on) {
  u32 reply = on;
  if (CT_SendReceiveFIB(ctx, CT_SET_FAILOVER_OPTION, &reply, nullptr, nullptr, nullptr, 0, nullptr, 0, 0) !=
          FSA_STS_SUCCESS ||
      reply != CT_OK)
    throw FSA_STATUS{FSA_STS_CANNOT_SET_AUTO_FAILOVER};
}

u32 CT_GetAutoFailover(FSAAPI_CONTEXT* ctx) {
  u32 reply = 0, setting = 0;
  if (CT_SendReceiveFIB(ctx, CT_GET_FAILOVER_OPTION, &reply, &setting, nullptr, nullptr, 0, nullptr, 0, 0) !=
          FSA_STS_SUCCESS ||
      reply != CT_OK)
    throw FSA_STATUS{FSA_STS_CANNOT_GET_AUTO_FAILOVER};
  return setting;
}

FSA_STATUS FsaSetAutomaticFailover(void* handle, unsigned int on) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    CT_UseAutoFailover(entry.Context(), on);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaGetAutomaticFailover(void* handle, unsigned int* on) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (on == nullptr) return FSA_STS_BAD_PARAMETER;
  *on = 0;
  try {
    *on = CT_GetAutoFailover(entry.Context());
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaSetAutomaticFailoverEx(void* handle, unsigned int adapterIndex, unsigned int on) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (ctx->connectionKind == FSA_CONN_REMOTE && adapterIndex != 0)
    return NetworkSetAutomaticFailoverEx(handle, adapterIndex, on);
  void* indexed = nullptr;
  const FSA_STATUS found = FsaGetHandleFromIndex(handle, adapterIndex, &indexed);
  if (found != FSA_STS_SUCCESS) return found;
  return FsaSetAutomaticFailover(indexed, on);
}

FSA_STATUS FsaGetAutomaticFailoverEx(void* handle, unsigned int adapterIndex, unsigned int* on) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (ctx->connectionKind == FSA_CONN_REMOTE && adapterIndex != 0) return FSA_STS_NOT_AVAILABLE_ON_OS;
  void* indexed = nullptr;
  const FSA_STATUS found = FsaGetHandleFromIndex(handle, adapterIndex, &indexed);
  if (found != FSA_STS_SUCCESS) return found;
  return FsaGetAutomaticFailover(indexed, on);
}

// ---- dead partitions ---------------------------------------------------------

void CT_SetDead(FSAAPI_CONTEXT* ctx, u32 container, u32 member) {
  u32 p1 = member;
  CtExpect(CtSend(ctx, CT_SET_DEAD, container, &p1), CT_SET_DEAD_OK, FSA_STS_CANNOT_FAIL_PARTITION);
  CT_InvalidateCache(ctx);
}

namespace {

bool OnDrive(const FSA_PARTITION_CACHE_ELEMENT& e, int driveHandle) {
  return CT_IsOnDrive(&e, static_cast<u32>(driveHandle));
}
bool Locked(const FSA_PARTITION_CACHE_ELEMENT& e) { return (e.partition.configFlags & kPartitionLocked) != 0; }

}  // namespace

FSA_STATUS CT_SetDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle) {
  FSA_CHANGE_SCOPE scope(ctx);
  struct Member {
    u32 container;
    u32 position;
  };
  std::vector<Member> members;
  {
    // Searched right after a change: the cache is read afresh. Every
    // member is checked before the first is marked dead: a locked one, one
    // of a container without redundancy, and one whose container has lost
    // another member already (it would lose its data) refuse the whole
    // request. A member dead already is passed over, so that a request
    // repeated after a refusal part-way finishes the work.
    CT_CACHE_LOCK lock(ctx, CT_CACHE_AFRESH);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      if (!OnDrive(e, driveHandle) || e.kind != FSA_PCE_MATCHED) continue;
      const Partition& p = e.partition;
      const u32 position = p.deadIndex;
      const u32 bit = p.memberPosition < 32 ? 1u << p.memberPosition : 0;
      if (bit != 0 && (p.deadMask & bit) != 0) continue;
      FA_NoteRefusedContainer(ctx, p.container);
      if (Locked(e)) return FSA_STS_PARTITION_TO_FAIL_LOCKED;
      if (p.containerKind != CT_KIND_MIRROR && p.containerKind != CT_KIND_RAID5) return FSA_STS_NOT_REDUNDANT;
      if ((p.deadMask & ~bit) != 0) return FSA_STS_CANNOT_FAIL_PARTITION;
      members.push_back(Member{p.container, position});
    }
  }
  // Each command changes the configuration, which invalidates the cache:
  // the list was taken first. One the controller refuses part-way ends the
  // request; the members marked before it stay dead (the change record
  // names them).
  for (const Member& m : members) {
    FA_NoteRefusedContainer(ctx, m.container);
    CT_SetDead(ctx, m.container, m.position);
    FA_NoteChange(ctx, FSA_CHG_MEMBER_DEAD, m.container, m.position);
  }
  FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
  // The controller settles what was marked; nothing marked, nothing to wait for.
  if (!members.empty()) FsaPHSleep(kSetDeadSettleMs);
  return FSA_STS_SUCCESS;
}

namespace {

// The cache element of a drive's partition at an offset and size (sectors).
bool FindPartition(FSAAPI_CONTEXT* ctx, int driveHandle, u32 offset, u32 size, Partition* out, bool* locked) {
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
    if (!OnDrive(e, driveHandle) || CT_IsFreeSpace(&e)) continue;
    if (e.partition.startSector != offset || e.partition.sectorCount != size) continue;
    *out = e.partition;
    *locked = Locked(e);
    return true;
  }
  return false;
}

}  // namespace

FSA_STATUS CT_SetDeadPartition(FSAAPI_CONTEXT* ctx, int driveHandle, u32 offsetSectors, u32 sizeSectors) {
  Partition p{};
  bool locked = false;
  if (!FindPartition(ctx, driveHandle, offsetSectors, sizeSectors, &p, &locked)) {
    FsaPHSleep(kSetDeadSettleMs);
    return FSA_STS_NO_SUCH_PARTITION;
  }
  if (locked) return FSA_STS_PARTITION_TO_FAIL_LOCKED;
  CT_SetDead(ctx, p.container, p.deadIndex);
  FsaPHSleep(kSetDeadSettleMs);
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_ClearDeadPartition(FSAAPI_CONTEXT* ctx, int driveHandle, u32 offsetSectors, u32 sizeSectors) {
  Partition p{};
  bool locked = false;
  if (!FindPartition(ctx, driveHandle, offsetSectors, sizeSectors, &p, &locked)) return FSA_STS_NO_SUCH_PARTITION;
  if (locked) return FSA_STS_PARTITION_TO_FAIL_LOCKED;
  // A refused clear is reported, never taken for done.
  const FSA_STATUS cleared = CT_PartitionEntryZero(ctx, p.entry);
  CT_ReConfig(ctx, 0);
  CT_InvalidateCache(ctx);
  return cleared;
}

FSA_STATUS CT_RemoveDeadPartitions(FSAAPI_CONTEXT* ctx, int driveHandle, const FSA_PARTITION* space,
                                   const FSA_STORAGE_DEVICE* device) {
  FSA_CHANGE_SCOPE scope(ctx);
  struct Dead {
    u32 entry;
    u32 container;
    bool member;  // a member its container still holds, not a piece left behind
  };
  std::vector<Dead> found;
  {
    // A member marked dead a moment ago (by a raw request, say) may not be
    // in the cache yet: the search reads it afresh.
    CT_CACHE_LOCK lock(ctx, CT_CACHE_AFRESH);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      if (!OnDrive(e, driveHandle) || CT_IsFreeSpace(&e)) continue;
      const Partition& p = e.partition;
      const bool memberDead = p.memberPosition < 32 && ((p.deadMask >> p.memberPosition) & 1u) != 0;
      const bool unconfigured = e.kind == FSA_PCE_MATCHED && (p.configFlags & CT_PART_CONFIGURED) == 0;
      if (!memberDead && !unconfigured) continue;
      if (space != nullptr &&
          (u64{p.startSector} != space->offset / 512 || u64{p.sectorCount} != space->size / 512))
        continue;
      // Every partition is checked before the first is removed; a refusal
      // names the container of the partition it was found for, also one
      // known only from the table (its disk cannot be reached).
      FA_NoteRefusedContainer(ctx, p.container);
      if (Locked(e)) return FSA_STS_DEAD_PARTITION_LOCKED;
      if (e.kind == FSA_PCE_NO_MBR_RECORD) return FSA_STS_PARTITION_NOT_REMOVABLE;
      found.push_back(Dead{p.entry, p.container, !unconfigured});
    }
  }
  FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
  // A dead member of a container a task runs on is the member a rebuild
  // writes, or one the task still reads: the controller keeps it, and it
  // is passed over.
  std::vector<Dead> entries;
  for (const Dead& d : found)
    if (!d.member || !PCK_ContainerIs(ctx, d.container, PCK_CTR_TASK_RUNNING, FSA_RETURN_IT)) entries.push_back(d);
  // One the controller refuses ends the removal; those before it stay
  // removed (the change record names them).
  FSA_STATUS refused = FSA_STS_SUCCESS;
  for (const Dead& d : entries) {
    refused = CT_PartitionEntryZero(ctx, d.entry);
    if (refused != FSA_STS_SUCCESS) {
      FA_NoteRefusedContainer(ctx, d.container);
      break;
    }
    if (device != nullptr) FA_NoteDriveChange(ctx, FSA_CHG_PARTITION_REMOVED, *device, d.container);
  }
  CT_ReConfig(ctx, 0);
  CT_InvalidateCache(ctx);
  return refused;
}

FSA_STATUS FsaFailPartition(void* handle, const FSA_STORAGE_DEVICE_SPACE* space) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (space == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    const int drive = SCSI_GetInternalID(ctx, &space->device);
    if (space->offset == 0 && space->size == 0) return CT_SetDeadPartitions(ctx, drive);
    // A partition's start and size travel as 32 bits of sectors.
    const u64 offset = space->offset / 512, size = space->size / 512;
    if (offset > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return FSA_STS_NO_SUCH_PARTITION;
    return CT_SetDeadPartition(ctx, drive, static_cast<u32>(offset), static_cast<u32>(size));
  } catch (FSA_STATUS status) {
    return status;
  }
}
