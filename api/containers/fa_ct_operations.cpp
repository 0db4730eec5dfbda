// FsaContainer: the entry sequence and one recipe per operation (condition
// masks, the host's brackets, the commands), the delete with its snapshots
// and forgotten containers; FsaMirror; container events; the task ending
// and member walk of a forced delete.
#include "api/containers/fa_ct_operations.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_create.h"
#include "api/containers/fa_ctrcontent_nt.h"
#include "api/containers/fa_partition_cache.h"
#include "api/containers/fa_snapshot.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fa_change_report.h"
#include "api/fa_async.h"
#include "api/fa_container_id.h"
#include "api/fa_host_device.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"
#include "port/faux_ctrprep.h"

namespace {

// ---- condition masks of the recipes ----------------------------------------------

constexpr u64 kDynamicDisk = PCK_CTR_DYNAMIC_DISK | PCK_CTR_DYNAMIC_FILE_SYSTEMS | PCK_CTR_DYNAMIC_SPANNING;
constexpr u64 kHostDiskRefusals = kDynamicDisk | PCK_CTR_FT_DISK;
constexpr u64 kLockRefusals = PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kUnlockRefusals = PCK_CTR_TASK_RUNNING | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kProtectionRefusals = PCK_CTR_IN_USE | PCK_CTR_LOCKED | PCK_CTR_IN_SNAPSHOT | PCK_CTR_SNAPSHOT |
                                    PCK_CTR_BROKEN_MIRROR_SECONDARY | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kReadOnlyHostRefusals = PCK_CTR_NETWARE | PCK_CTR_NTFS;
constexpr u64 kClearFirstRefusals = kHostDiskRefusals | PCK_CTR_LOCKED | PCK_CTR_PASS_THROUGH;
constexpr u64 kClearRefusals = kClearFirstRefusals | PCK_CTR_IN_SNAPSHOT | PCK_CTR_SNAPSHOT | PCK_CTR_TASK_RUNNING |
                               PCK_CTR_READ_ONLY | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kPromoteRefusals =
    PCK_CTR_LOCKED | PCK_CTR_PASS_THROUGH | PCK_CTR_SNAPSHOT | PCK_CTR_MULTILEVEL_MEMBER | PCK_CTR_MULTILEVEL;
// A container that takes part in a snapshot keeps its number: the pair's
// records name it.
constexpr u64 kMoveRefusals = PCK_CTR_LOCKED | PCK_CTR_PASS_THROUGH | PCK_CTR_IN_SNAPSHOT | PCK_CTR_SNAPSHOT |
                              PCK_CTR_TASK_RUNNING | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kCopyRefusals = PCK_CTR_PASS_THROUGH;
constexpr u64 kAddLevelRefusals = kPromoteRefusals | PCK_CTR_IN_SNAPSHOT;
constexpr u64 kUserFlagRefusals = PCK_CTR_SNAPSHOT | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kScrubRefusals = PCK_CTR_LOCKED | PCK_CTR_PASS_THROUGH | PCK_CTR_NOT_REDUNDANT;
constexpr u64 kLabelRefusals = PCK_CTR_LOCKED | PCK_CTR_PASS_THROUGH;
constexpr u64 kDeleteRefusals = PCK_CTR_LOCKED | PCK_CTR_IN_SNAPSHOT | PCK_CTR_TASK_RUNNING;
constexpr u64 kSplitRefusals = PCK_CTR_IN_USE | kHostDiskRefusals | PCK_CTR_LOCKED | PCK_CTR_IN_SNAPSHOT |
                               PCK_CTR_SNAPSHOT | PCK_CTR_NOT_MIRROR | PCK_CTR_MULTILEVEL_MEMBER;
constexpr u64 kUnmirrorRefusals =
    kHostDiskRefusals | PCK_CTR_LOCKED | PCK_CTR_IN_SNAPSHOT | PCK_CTR_SNAPSHOT | PCK_CTR_NOT_MIRROR;
constexpr u64 kMirrorScrubRefusals = PCK_CTR_LOCKED | PCK_CTR_NOT_REDUNDANT;

// Events sent here: an I/O delay changed (details: the container number),
// a container the controller forgot was deleted (details: its identity).
constexpr u32 kEventIoDelay = 0x200000;
constexpr u32 kEventPhantomDeleted = 0x40000;
// The removal mode of a clear and a delete, and of a move.
constexpr int kRemovalPermanent = 1;
constexpr int kRemovalRenumber = 0;
// Firmware up to this revision destroys a container by number only.
constexpr u8 kByNumberFirmwareMajor = 2;
constexpr u8 kByNumberFirmwareMinor = 1;
// How long a task told to stop is given to end.
constexpr u32 kTaskEndMs = 5000;
constexpr u32 kTaskListRoom = 29;
constexpr u32 kMemberSlots = 128;

bool HostFileSystem(u32 usage) {
  switch (usage) {
    case FSA_CU_NTFS: case FSA_CU_FAT: case FSA_CU_HPFS: case FSA_CU_NETWARE: case FSA_CU_UX_OPEN:
      return true;
    default:
      return false;
  }
}

// The condition test "without throwing" of a recipe: true when one of the
// mask's conditions holds. A container that could not be examined at all
// is refused with the status that says so (a missing container is not
// taken for one that has dead partitions, or for no RAID-5).
bool Holds(FSAAPI_CONTEXT* ctx, u32 number, u64 mask) {
  int examined = 1;
  const FSA_STATUS status = PCK_ContainerIsRet(ctx, number, mask, &examined);
  if (!examined) throw status;
  return status != FSA_STS_SUCCESS;
}

// The delete's tests: a condition that holds is thrown; a container known
// only from its records on the disks cannot be examined and passes.
void ThrowIfExaminedAndHolds(FSAAPI_CONTEXT* ctx, u32 number, u64 mask) {
  int examined = 1;
  const FSA_STATUS status = PCK_ContainerIsRet(ctx, number, mask, &examined);
  if (examined && status != FSA_STS_SUCCESS) throw status;
}

// The host's brackets around a change: removal preparations (each with the
// record it returned, completed in the order they were made) and a change
// preparation. What is still pending when a recipe fails is completed with
// the failure flag set, so that the host keeps the container as it was.
class HostBrackets {
 public:
  explicit HostBrackets(FSAAPI_CONTEXT* ctx) : ctx_(ctx) {}
  ~HostBrackets() { Abandon(FSA_STS_FAILURE); }
  HostBrackets(const HostBrackets&) = delete;
  HostBrackets& operator=(const HostBrackets&) = delete;

  void PrepareRemoval(u32 container, int mode, int forced) {
    FAOS_CTR_REMOVE_BASE* record = nullptr;
    const FSA_STATUS status = FsaPrepareCtrForRemoval(ctx_, static_cast<int>(container), mode, forced, &record);
    if (status != FSA_STS_SUCCESS) throw status;
    removals_.push_back(Removal{container, record});
  }
  // Whether the host returned a record for the last removal prepared.
  bool LastHasRecord() const { return !removals_.empty() && removals_.back().record != nullptr; }
  // Completes every pending removal: the change was made.
  void CompleteRemovals() {
    while (!removals_.empty()) {
      const Removal r = removals_.front();
      removals_.erase(removals_.begin());
      if (r.record == nullptr) continue;
      const FSA_STATUS status = FsaCtrRemovalComplete(ctx_, static_cast<int>(r.container), 0, r.record);
      if (status != FSA_STS_SUCCESS) throw status;
    }
  }
  void PrepareChange(u32 container) {
    FAOS_CTR_CHANGE_BASE* record = nullptr;
    const FSA_STATUS status = FsaPrepareCtrForChange(ctx_, container, &record);
    if (status != FSA_STS_SUCCESS) throw status;
    change_ = Change{true, container, record};
  }
  void CompleteChange() {
    const Change c = change_;
    change_ = Change{};
    if (!c.pending) return;
    const FSA_STATUS status = FsaCtrChangeComplete(ctx_, static_cast<int>(c.container), 0, c.record);
    if (status != FSA_STS_SUCCESS) throw status;
  }
  // After a failure: every pending bracket completed with the failure flag.
  void Abandon(FSA_STATUS first) {
    if (change_.pending) {
      const Change c = change_;
      change_ = Change{};
      Report(first, FsaCtrChangeComplete(ctx_, static_cast<int>(c.container), 1, c.record));
    }
    while (!removals_.empty()) {
      const Removal r = removals_.front();
      removals_.erase(removals_.begin());
      if (r.record != nullptr) Report(first, FsaCtrRemovalComplete(ctx_, static_cast<int>(r.container), 1, r.record));
    }
  }

 private:
  struct Removal {
    u32 container;
    FAOS_CTR_REMOVE_BASE* record;
  };
  struct Change {
    bool pending = false;
    u32 container = 0;
    FAOS_CTR_CHANGE_BASE* record = nullptr;
  };
  static void Report(FSA_STATUS first, FSA_STATUS second) {
    if (second != FSA_STS_SUCCESS)
      UtilPrintDebugFormatted("FsaContainer: Double status failure, second failure status=%d, returning %d\n", second,
                              first);
  }

  FSAAPI_CONTEXT* ctx_;
  std::vector<Removal> removals_;
  Change change_;
};

// One call of FsaContainer as its recipe sees it.
struct OperationCall {
  FSAAPI_CONTEXT* ctx;
  void* handle;
  const tag_FSA_CONTAINER* container;
  u32 number;
  FSA_CONTAINER_OPERATION operation;
  FSA_CONTAINER_ARGS* args;
  HostBrackets& brackets;
  CMutexObject* guard;
};

// A description buffer of the largest size, freed with its owner.
std::unique_ptr<u8[]> DescriptionBuffer() {
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]);
  if (!buffer) throw FSA_STATUS{FSA_STS_OUT_OF_MEMORY};
  std::memset(buffer.get(), 0, FSA_CONTAINER_INFO_MAX_SIZE);
  return buffer;
}
FSA_CONTAINER_INFO* Info(const std::unique_ptr<u8[]>& buffer) {
  return reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.get());
}
// The description of container `number`, read through `handle` by the
// container's standard id; a read that fails is thrown.
std::unique_ptr<u8[]> Described(FSAAPI_CONTEXT* ctx, void* handle, u32 number) {
  std::unique_ptr<u8[]> buffer = DescriptionBuffer();
  tag_FSA_CONTAINER id;
  CT_GetStandardID(ctx, &id, number);
  const FSA_STATUS read = FsaGetContainerInfo(handle, 0, &id, Info(buffer), FSA_CONTAINER_INFO_MAX_SIZE);
  if (read != FSA_STS_SUCCESS) throw read;
  return buffer;
}

bool Set(const tag_FSA_CONTAINER& t) { return t.number != FSA_NO_CONTAINER; }

// ---- recipes -----------------------------------------------------------------------

FSA_STATUS Lock(OperationCall& c) {
  PCK_ThrowIfContainerIs(c.ctx, c.number, kLockRefusals);
  CT_LockContainer(c.ctx, c.number);
  return FSA_STS_SUCCESS;
}

FSA_STATUS Unlock(OperationCall& c) {
  PCK_ThrowIfContainerIs(c.ctx, c.number, kUnlockRefusals);
  CT_UnlockContainer(c.ctx, c.number);
  return FSA_STS_SUCCESS;
}

FSA_STATUS Protection(OperationCall& c) {
  const bool readOnly = c.operation == FSA_CO_READ_ONLY;
  PCK_ThrowIfContainerIs(c.ctx, c.number, kProtectionRefusals);
  if (readOnly) PCK_ThrowIfContainerIs(c.ctx, c.number, kReadOnlyHostRefusals);
  c.brackets.PrepareChange(c.number);
  if (readOnly)
    CT_MakeReadOnly(c.ctx, c.number);
  else
    CT_MakeReadWrite(c.ctx, c.number);
  // The host's step after it cannot take the change back: a failure there
  // reports it as made.
  FA_NoteChange(c.ctx, FSA_CHG_CONTAINER_READONLY, c.number, readOnly ? 1 : 0);
  c.brackets.CompleteChange();
  return FSA_STS_SUCCESS;
}

FSA_STATUS SetIoDelay(OperationCall& c) {
  if (c.args == nullptr) return FSA_STS_BAD_PARAMETER;
  if (CT_CheckConflicts(c.ctx, c.number) == 0) return FSA_STS_NO_SUCH_CONTAINER;
  CT_SetIoDelay(c.ctx, c.number, c.args->ioDelay);
  return FSA_STS_SUCCESS;
}

FSA_STATUS Clear(OperationCall& c) {
  if (c.operation == FSA_CO_CLEAR || c.operation == FSA_CO_CLEAR_CHECKED)
    PCK_ThrowIfContainerIs(c.ctx, c.number, kClearFirstRefusals);
  PCK_ThrowIfContainerIs(c.ctx, c.number, kClearRefusals);
  if (c.operation == FSA_CO_CLEAR && HostFileSystem(CT_GetContainerUsage(c.ctx, c.number)))
    return FSA_STS_CONTAINER_HAS_FILE_SYSTEM;
  c.brackets.PrepareRemoval(c.number, kRemovalPermanent, 0);
  CT_Zero(c.ctx, c.number);
  FA_NoteChange(c.ctx, FSA_CHG_CLEAR_STARTED, c.number);
  c.brackets.CompleteRemovals();
  return FSA_STS_SUCCESS;
}

FSA_STATUS Promote(OperationCall& c) {
  PCK_ThrowIfContainerIs(c.ctx, c.number, kPromoteRefusals);
  FreeHiddenNumber(c.ctx, 0);
  CT_Promote(c.ctx, c.number);
  return FSA_STS_SUCCESS;
}

FSA_STATUS Move(OperationCall& c) {
  if (c.args == nullptr) return FSA_STS_BAD_PARAMETER;
  PCK_ThrowIfContainerIs(c.ctx, c.number, kMoveRefusals);
  const u32 destination = c.args->destination.number;
  if (CT_PhantomOrRealExists(c.ctx, destination, 0)) return FSA_STS_CONTAINER_NUMBER_IN_USE;
  c.brackets.PrepareRemoval(c.number, kRemovalRenumber, 0);
  const bool record = c.brackets.LastHasRecord();
  CT_MoveContainer(c.ctx, c.number, destination);
  FA_NoteChange(c.ctx, FSA_CHG_CONTAINER_MOVED, c.number, destination);
  c.brackets.CompleteRemovals();
  if (record && FsaIsUnixOS(FsaGetOSType())) {
    const FSA_STATUS exposed = FsaExposeCtrToOs(c.ctx, static_cast<int>(destination), 1);
    if (exposed != FSA_STS_SUCCESS) throw exposed;
  }
  return FSA_STS_SUCCESS;
}

// Copying is not offered once the checks have passed.
FSA_STATUS Copy(OperationCall& c) {
  if (c.operation == FSA_CO_COPY_UNCHECKED) return FSA_STS_NOT_IMPLEMENTED;
  PCK_ThrowIfContainerIs(c.ctx, c.number, kCopyRefusals);
  if (c.operation == FSA_CO_COPY) {
    if (c.args == nullptr) return FSA_STS_BAD_PARAMETER;
    if (HostFileSystem(CT_GetContainerUsage(c.ctx, c.args->destination.number)))
      return FSA_STS_CONTAINER_HAS_FILE_SYSTEM;
  }
  return FSA_STS_NOT_IMPLEMENTED;
}

FSA_STATUS AddLevel(OperationCall& c) {
  PCK_ThrowIfContainerIs(c.ctx, c.number, kAddLevelRefusals);
  CT_AddLevel(c.ctx, c.number);
  return FSA_STS_SUCCESS;
}

FSA_STATUS UserFlags(OperationCall& c) {
  if (c.args == nullptr) return FSA_STS_BAD_PARAMETER;
  PCK_ThrowIfContainerIs(c.ctx, c.number, kUserFlagRefusals);
  u16 flags = 0;
  CT_ReadUserFlags(c.ctx, c.number, &flags);
  const u16 given = c.args->userFlags;
  CT_WriteUserFlags(c.ctx, c.number,
                    static_cast<u16>(c.operation == FSA_CO_SET_USER_FLAGS ? flags | given : flags & ~given));
  return FSA_STS_SUCCESS;
}

// Scrub (21) and check (23), and the same functions of FsaMirror; an I/O
// delay asked for is set once every check passed, before the task starts.
FSA_STATUS ScrubOrCheck(FSAAPI_CONTEXT* ctx, u32 number, bool scrub, u64 refusals, const u32* delay = nullptr) {
  if (delay != nullptr && *delay > FSA_MAX_IO_DELAY) return FSA_STS_BAD_IO_DELAY;
  const bool singleLevel = Holds(ctx, number, PCK_CTR_NOT_MULTILEVEL);
  if (scrub && !Holds(ctx, number, PCK_CTR_NO_DEAD_PARTITION)) return FSA_STS_SCRUB_DEAD_PARTITIONS;
  PCK_ThrowIfContainerIs(ctx, number, refusals);
  IoDelayForTask delayed(ctx, number, delay);
  if (scrub && singleLevel) CT_ScrubContainer(ctx, number);
  if (scrub && !singleLevel) CT_Scrub2Container(ctx, number);
  if (!scrub && singleLevel) CT_CheckContainer(ctx, number);
  if (!scrub && !singleLevel) CT_Check2Container(ctx, number);
  delayed.Keep();
  return FSA_STS_SUCCESS;
}

FSA_STATUS Scrub(OperationCall& c) {
  return ScrubOrCheck(c.ctx, c.number, c.operation == FSA_CO_SCRUB, kScrubRefusals,
                      c.args != nullptr ? &c.args->ioDelay : nullptr);
}

FSA_STATUS SetLabel(OperationCall& c) {
  if (c.args == nullptr) return FSA_STS_BAD_PARAMETER;
  PCK_ThrowIfContainerIs(c.ctx, c.number, kLabelRefusals);
  return CT_SetName(c.ctx, c.number, c.args->label);
}

// The commands go out whether or not the host returned a record: a host
// without a record of the container has nothing to prepare, and the
// container still goes offline. An offline the controller refuses after the
// drain takes the drain's lock back (unless the container was locked
// before), so that the container is used as before; a lock that stays is
// reported.
FSA_STATUS Offline(OperationCall& c) {
  const int mode = c.args != nullptr ? static_cast<int>(c.args->removalMode) : kRemovalPermanent;
  int examined = 1;
  const bool wasLocked = PCK_ContainerIsRet(c.ctx, c.number, PCK_CTR_LOCKED, &examined) != FSA_STS_SUCCESS && examined;
  c.brackets.PrepareRemoval(c.number, mode, 0);
  CT_LockDrainContainer(c.ctx, c.number);
  try {
    CT_OfflineContainer(c.ctx, c.number);
  } catch (FSA_STATUS) {
    if (!wasLocked) {
      try {
        CT_UnlockContainer(c.ctx, c.number);
      } catch (FSA_STATUS) {
        FA_NoteChange(c.ctx, FSA_CHG_CONTAINER_LOCKED, c.number);
      }
    }
    FA_NoteRefusedContainer(c.ctx, c.number);
    throw;
  }
  FA_NoteChange(c.ctx, FSA_CHG_CONTAINER_OFFLINE, c.number);
  c.brackets.CompleteRemovals();
  return FSA_STS_SUCCESS;
}

FSA_STATUS RestartReconfiguration(OperationCall& c) {
  PCK_ThrowIfContainerIs(c.ctx, c.number, PCK_CTR_LOCKED);
  return CT_RestartMorph(c.ctx, c.number);
}

FSA_STATUS RestoreRaid5(OperationCall& c) {
  if (!Holds(c.ctx, c.number, PCK_CTR_RAID5)) return FSA_STS_NOT_A_RAID5;
  if (Holds(c.ctx, c.number, PCK_CTR_NO_DEAD_PARTITION)) return FSA_STS_NO_DEAD_PARTITIONS;
  CT_EnableRaid5(c.ctx, c.number);
  CT_InvalidateCache(c.ctx);
  return FSA_STS_SUCCESS;
}

// The partitions that make a container configured in (in memory, kinds 1,
// 3 and 4) are erased by their table entry; a record known only from a
// disk has no entry of its own and is left to the destroy.
bool EraseConfiguredPartitions(FSAAPI_CONTEXT* ctx, u32 number, u32 uid) {
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  bool erased = false;
  {
    CT_CACHE_LOCK lock(ctx);
    std::vector<Partition> matching;
    bool configured = false;
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      if (CT_IsFreeSpace(&e)) continue;
      u32 elementUid = 0;
      if (CT_GetContainerUIDFromPartition(ctx, &e.partition, &elementUid, 2) != FSA_STS_SUCCESS || elementUid != uid)
        continue;
      configured = configured || (e.partition.configFlags & CT_PART_CONFIGURED) != 0;
      const bool inMemory = e.kind == FSA_PCE_IN_MEMORY || e.kind == FSA_PCE_MATCHED || e.kind == FSA_PCE_REFERENCE;
      const bool named = e.partition.container == number || (e.partition.secondInForce && e.partition.secondContainer == number);
      if (inMemory && named) matching.push_back(e.partition);
    }
    if (configured) {
      for (const Partition& p : matching) {
        const FSA_STATUS status = CT_PartitionEntryZero(ctx, p.entry);
        if (status != FSA_STS_SUCCESS) throw status;
        erased = true;
      }
      if (erased) CT_ReConfig(ctx, 1);
    }
  }
  CT_InvalidateCache(ctx);
  return erased;
}

FSA_STATUS Delete(OperationCall& c) {
  const bool forced = c.operation == FSA_CO_FORCED_DELETE;
  FSAAPI_CONTEXT* ctx = c.ctx;
  std::unique_ptr<u8[]> buffer = DescriptionBuffer();
  FSA_CONTAINER_INFO* info = Info(buffer);
  const FSA_STATUS described = FsaGetContainerInfo(c.handle, 0, c.container, info, FSA_CONTAINER_INFO_MAX_SIZE);
  if (described != FSA_STS_SUCCESS) return described;
  if (info->container.adapterSerialNumber != c.container->adapterSerialNumber) return FSA_STS_NO_SUCH_CONTAINER;

  u32 number = c.number;
  if (!forced) {
    int faultTolerant = 0;
    const FSA_STATUS ft = FsaNTCheckFTDiskOnContainer(c.handle, c.container, &faultTolerant);
    if (ft != FSA_STS_SUCCESS) return ft;
    if (faultTolerant) return FSA_STS_FT_DISK_CONTAINER;
    ThrowIfExaminedAndHolds(ctx, number, kHostDiskRefusals);
  }
  ThrowIfExaminedAndHolds(ctx, number, PCK_CTR_MULTILEVEL_MEMBER);
  const tag_FSA_CONTAINER reconfiguring = info->related[FsaRelatedSlot(FSA_MORPH_RECONFIGURING)];
  if (!forced) {
    ThrowIfExaminedAndHolds(ctx, number, kDeleteRefusals);
    if (Set(reconfiguring) && reconfiguring.number != number) return FSA_STS_CONTAINER_RELATED;
  }
  // A container under reconfiguration: the delete acts on the
  // reconfiguring container from here on.
  const bool redirected = Set(reconfiguring);
  u32 uid = info->container.uid;
  if (redirected) {
    number = reconfiguring.number;
    uid = reconfiguring.uid;
  }
  const u32 usage = info->usage;
  if ((c.operation == FSA_CO_DELETE || c.operation == FSA_CO_DELETE_TOO) &&
      (HostFileSystem(usage) || usage == FSA_CU_UNKNOWN))
    return FSA_STS_CONTAINER_HAS_FILE_SYSTEM;
  const u32 named = info->container.number;
  buffer.reset();

  tag_FSA_CONTAINER target;
  CT_GetStandardID(ctx, &target, number);
  const bool exists = PCK_ContainerIs(ctx, number, PCK_CTR_EXISTS, FSA_RETURN_IT) != 0;
  if (!exists && !redirected && !CT_PhantomOrRealExists(ctx, number, 0)) return FSA_STS_NO_SUCH_CONTAINER;
  const bool phantom = !exists;
  // The container's own removal is prepared before its snapshot is
  // touched: a host that holds the container's disk open refuses the
  // delete while the snapshot is still whole. The host's bracket is undone
  // when a later step fails.
  if (exists ? !Holds(ctx, number, PCK_CTR_CLEAR_TASK_RUNNING) : !IsTopMostOsW2K(ctx))
    c.brackets.PrepareRemoval(number, kRemovalPermanent, forced ? 1 : 0);
  // The first change: a forced delete ends the tasks on the container and
  // sees them gone, so that nothing is cleared for a destroy the controller
  // would refuse while a task runs; a stop it refuses ends the delete here.
  const std::vector<STOPPED_TASK> stopped =
      forced ? EndAllApiTasksOnContainer(ctx, named, 1, c.guard) : std::vector<STOPPED_TASK>{};
  if (exists) {
    cttype record{};
    u32 type = 0;
    if (CT_GetContainer(ctx, number, &record, &type) &&
        (type == CT_KIND_SNAPSHOT_RW || type == CT_KIND_SNAPSHOT_RO)) {
      const FSA_SNAPSHOT_OPERATION removal = forced ? FSA_SNAPSHOT_REMOVE_UNCONDITIONAL : FSA_SNAPSHOT_REMOVE;
      tag_FSA_CONTAINER snapshot = target;
      if (type == CT_KIND_SNAPSHOT_RO) CT_GetStandardID(ctx, &snapshot, record.related[2]);
      // The removal returns the backing container to its own number, and
      // the host keeps its disk: only the container deleted here leaves it.
      const FSA_STATUS removed = FsaSnapshot(c.handle, removal, &snapshot, &target, nullptr, 0);
      if (removed != FSA_STS_SUCCESS) throw removed;
    }
  }
  const bool cleared = usage != FSA_CU_NONE && usage != FSA_CU_NOT_AVAILABLE && usage != FSA_CU_UNKNOWN;
  if (cleared) {
    CT_ClearFileSystem(ctx, number, 0);
    FA_NoteChange(ctx, FSA_CHG_CONTAINER_CLEARED, number);
  }
  const bool erased = phantom && EraseConfiguredPartitions(ctx, number, uid);
  if (!erased) {
    const FsaRevision& firmware = ctx->generalInfo.controllerFirmwareRevision;
    if (firmware.major <= kByNumberFirmwareMajor && firmware.minor <= kByNumberFirmwareMinor) {
      if (CT_CheckConflicts(ctx, number) == 0) return FSA_STS_CONTAINER_UNUSABLE;
      CT_DestroyContainer(ctx, number, forced ? 1 : 0, 0);
    } else {
      CT_DestroyContainer(ctx, uid, forced ? 1 : 0, 1);
    }
  }
  // The container is gone: its deletion says all that was done to it.
  if (cleared) FA_ForgetChange(ctx, FSA_CHG_CONTAINER_CLEARED, number);
  for (const STOPPED_TASK& t : stopped) FA_ForgetChange(ctx, FSA_CHG_TASK_STOPPED, t.task, t.container);
  FA_NoteChange(ctx, FSA_CHG_CONTAINER_DELETED, number);
  if (phantom) {
    FSA_EVENT_DETAILS details{};
    std::memcpy(&details, &target, sizeof(target));
    AIF_SendEventToAllClients(ctx, kEventPhantomDeleted, &details);
    SignalWatchDog();
  }
  c.brackets.CompleteRemovals();
  return FSA_STS_SUCCESS;
}

// The recipes by operation.
struct RecipeRow {
  FSA_CONTAINER_OPERATION operation;
  FSA_STATUS (*recipe)(OperationCall&);
};
const RecipeRow kRecipes[] = {
    {FSA_CO_LOCK, Lock},
    {FSA_CO_UNLOCK, Unlock},
    {FSA_CO_READ_ONLY, Protection},
    {FSA_CO_READ_WRITE, Protection},
    {FSA_CO_SET_IO_DELAY, SetIoDelay},
    {FSA_CO_CLEAR, Clear},
    {FSA_CO_CLEAR_CHECKED, Clear},
    {FSA_CO_CLEAR_NO_FS_TEST, Clear},
    {FSA_CO_CLEAR_NO_FS_TEST_TOO, Clear},
    {FSA_CO_PROMOTE, Promote},
    {FSA_CO_DELETE, Delete},
    {FSA_CO_DELETE_TOO, Delete},
    {FSA_CO_DELETE_NO_FS_TEST, Delete},
    {FSA_CO_FORCED_DELETE, Delete},
    {FSA_CO_MOVE, Move},
    {FSA_CO_COPY, Copy},
    {FSA_CO_COPY_CHECKED, Copy},
    {FSA_CO_COPY_UNCHECKED, Copy},
    {FSA_CO_ADD_LEVEL, AddLevel},
    {FSA_CO_SET_USER_FLAGS, UserFlags},
    {FSA_CO_CLEAR_USER_FLAGS, UserFlags},
    {FSA_CO_SCRUB, Scrub},
    {FSA_CO_SET_LABEL, SetLabel},
    {FSA_CO_CHECK, Scrub},
    {FSA_CO_OFFLINE, Offline},
    {FSA_CO_RESTART_RECONFIGURATION, RestartReconfiguration},
    {FSA_CO_RESTORE_RAID5, RestoreRaid5},
};
static_assert(sizeof(kRecipes) / sizeof(kRecipes[0]) == FSA_CO_LAST + 1);

// The copy of the argument block a remote call carries: only the fields
// the operation reads.
FSA_CONTAINER_ARGS RemoteArguments(FSA_CONTAINER_OPERATION operation, const FSA_CONTAINER_ARGS* args) {
  FSA_CONTAINER_ARGS copy{};
  if (args == nullptr) return copy;
  switch (operation) {
    case FSA_CO_SET_IO_DELAY: copy.ioDelay = args->ioDelay; break;
    case FSA_CO_MOVE: case FSA_CO_COPY: case FSA_CO_COPY_CHECKED: case FSA_CO_COPY_UNCHECKED:
      copy.destination = args->destination;
      break;
    case FSA_CO_SET_USER_FLAGS: case FSA_CO_CLEAR_USER_FLAGS: copy.userFlags = args->userFlags; break;
    case FSA_CO_SET_LABEL: std::memcpy(copy.label, args->label, sizeof(copy.label)); break;
    case FSA_CO_OFFLINE: copy.removalMode = args->removalMode; break;
    default: break;
  }
  return copy;
}

// The changing calls' entry: read-write open, then the paused test.
FSA_STATUS Enter(FSA_API_ENTRY& entry) {
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (entry.Context()->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  return FSA_STS_SUCCESS;
}

void AppendTree(FSAAPI_CONTEXT* ctx, u32 number, std::vector<u32>& out) {
  u32 tree[FSA_CONTAINER_TREE_ROOM];
  const u32 n = GetContainerTree(ctx, number, tree);
  out.insert(out.end(), tree, tree + n);
}

// Unmirrors each mirror under a container of containers. Every member is
// checked before the first is unmirrored (its state and its tasks); a member
// that is a single container already (unmirrored by an earlier call that
// failed part-way) is passed over, so that a repeated call finishes the
// work. One the controller refuses part-way ends the call, those before it
// unmirrored (the change record names them).
void UnmirrorMembers(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_CONTAINER* container, u32 number) {
  PCK_ThrowIfContainerIs(ctx, number, kUnmirrorRefusals & ~PCK_CTR_NOT_MIRROR);
  std::unique_ptr<u8[]> buffer = DescriptionBuffer();
  FSA_CONTAINER_INFO* info = Info(buffer);
  const FSA_STATUS described = FsaGetContainerInfo(handle, 0, container, info, FSA_CONTAINER_INFO_MAX_SIZE);
  if (described != FSA_STS_SUCCESS) throw described;
  if (info->mirrorState == FSA_MIRROR_BROKEN || info->mirrorState == FSA_MIRROR_MERGING)
    throw FSA_STATUS{FSA_STS_MIRROR_BROKEN_OR_MERGING};
  const u32 members = std::min(info->memberCount, FsaContainerInfoRoom(FSA_CONTAINER_INFO_MAX_SIZE));
  std::vector<u32> mirrors;
  for (u32 i = 0; i < members; ++i) {
    const u32 member = FsaMemberContainer(info, i).number;
    cttype record{};
    u32 kind = 0;
    if (!CT_GetContainer(ctx, member, &record, &kind)) continue;
    if (kind == CT_KIND_VOLUME && record.memberCount == 1) continue;
    if (kind != CT_KIND_MIRROR) throw FSA_STATUS{FSA_STS_NOT_A_MIRROR};
    FA_NoteRefusedContainer(ctx, member);
    PCK_ThrowIfContainerIs(ctx, member, PCK_CTR_LOCKED | PCK_CTR_TASK_RUNNING);
    const std::unique_ptr<u8[]> memberBuffer = Described(ctx, handle, member);
    const FSA_CONTAINER_INFO* memberInfo = Info(memberBuffer);
    if (memberInfo->mirrorState == FSA_MIRROR_BROKEN || memberInfo->mirrorState == FSA_MIRROR_MERGING)
      throw FSA_STATUS{FSA_STS_MIRROR_BROKEN_OR_MERGING};
    mirrors.push_back(member);
  }
  FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
  if (mirrors.empty()) throw FSA_STATUS{FSA_STS_NOT_A_MIRROR};
  // A task on the container itself (its members' were checked above).
  PCK_ThrowIfContainerIs(ctx, number, PCK_CTR_TASK_RUNNING);
  for (u32 member : mirrors) {
    FA_NoteRefusedContainer(ctx, member);
    CT_UnMirror(ctx, member);
    FA_NoteChange(ctx, FSA_CHG_CONTAINER_UNMIRRORED, member);
  }
  FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
}

}  // namespace

void CT_SetIoDelay(FSAAPI_CONTEXT* ctx, u32 number, u32 delay) {
  if (delay > FSA_MAX_IO_DELAY) throw FSA_STATUS{FSA_STS_BAD_IO_DELAY};
  CT_SetMirrorDelay(ctx, number, delay);
  FSA_EVENT_DETAILS details{};
  details.w[0] = number;
  AIF_SendEventToAllClients(ctx, kEventIoDelay, &details);
}

IoDelayForTask::IoDelayForTask(FSAAPI_CONTEXT* ctx, u32 number, const u32* delay) : ctx_(ctx), number_(number) {
  if (delay == nullptr) return;
  CT_GetContainerDelay(ctx, number, &before_);
  set_ = *delay;
  CT_SetIoDelay(ctx, number, set_);
  pending_ = set_ != before_;
}

IoDelayForTask::~IoDelayForTask() {
  if (!pending_) return;
  try {
    CT_SetIoDelay(ctx_, number_, before_);
  } catch (...) {
    FA_NoteChange(ctx_, FSA_CHG_IO_DELAY_SET, number_, set_);
  }
}

u32 FreeHiddenNumber(FSAAPI_CONTEXT* ctx, int localOnly) {
  u32 free = 0;
  try {
    free = CT_GetNextFreeContainer(ctx, 1, localOnly);
  } catch (FSA_STATUS status) {
    if (status == FSA_STS_NO_MORE_CONTAINERS) throw FSA_STATUS{FSA_STS_NO_HIDDEN_NUMBER};
    throw;
  }
  if (free < ctx->generalInfo.containerCountSecond) throw FSA_STATUS{FSA_STS_NO_HIDDEN_NUMBER};
  return free;
}


FSA_STATUS FsaContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_OPERATION operation,
                        FSA_CONTAINER_ARGS* args) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  // What the operation changed before a failure is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (FSA_STATUS status = Enter(entry); status != FSA_STS_SUCCESS) return status;
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    FSA_CONTAINER_ARGS copy = RemoteArguments(operation, operation <= FSA_CO_LAST ? args : nullptr);
    return NetworkContainer(ctx, container, operation, 1, &copy);
  }
  try {
    if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaContainer(FsaHandleFromNumber(partner), container, operation, args);
  } catch (FSA_STATUS status) {
    return status;
  }
  if (operation > FSA_CO_LAST) return FSA_STS_BAD_OPERATION;
  HostBrackets brackets(ctx);
  OperationCall call{ctx, handle, container, CT_GetInternalID(container), operation, args, brackets,
                     entry.MutexGuard()};
  try {
    return kRecipes[operation].recipe(call);
  } catch (FSA_STATUS status) {
    brackets.Abandon(status);
    return status;
  }
}

FSA_STATUS FsaMirror(void* handle, FSA_MIRROR_FUNCTION function, tag_FSA_CONTAINER* container,
                     tag_FSA_CONTAINER* newContainer) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  // What the function changed before a failure is told through the record.
  FSA_CHANGE_SCOPE scope(entry.Context());
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  if (FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE) != FSA_STS_SUCCESS) return FSA_STS_NEEDS_READ_WRITE;
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
      return FsaMirror(FsaHandleFromNumber(partner), function, container, newContainer);
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkMirror(ctx, function, container, newContainer);
    const u32 number = CT_GetInternalID(container);
    const int shared = CTR_BUS_SHARED(ctx, container);
    const bool singleLevel = PCK_ContainerIs(ctx, number, PCK_CTR_NOT_MULTILEVEL, FSA_RETURN_IT) != 0;
    switch (function) {
      case FSA_MIRROR_SPLIT: {
        PCK_ThrowIfContainerIs(ctx, number, kHostDiskRefusals);
        if (newContainer == nullptr) return FSA_STS_BAD_PARAMETER;
        const u32 second = CT_GetNextFreeContainer(ctx, 0, shared ? 0 : 1);
        CT_GetStandardID(ctx, newContainer, second);
        PCK_ThrowIfContainerIs(ctx, number, kSplitRefusals);
        if (PCK_HasNoHostDriver(ctx)) {
          if (singleLevel)
            CT_Split(ctx, number, second);
          else
            CT_SplitTwo(ctx, number, second);
        } else {
          faos_TakeContainerSnapshot(ctx, singleLevel ? FA_SPLIT_PRIMARY : FA_SPLIT_SECONDARY, nullptr,
                                     static_cast<int>(number), static_cast<int>(second));
        }
        // The host's step cannot take the split back: a failure there
        // reports the new container.
        FA_NoteChange(ctx, FSA_CHG_MIRROR_SPLIT, number, second);
        const FSA_STATUS exposed = FsaExposeCtrToOs(ctx, static_cast<int>(second), 1);
        if (exposed != FSA_STS_SUCCESS) throw exposed;
        // The part split off now has a UID of its own.
        CT_GetStandardID(ctx, newContainer, second);
        break;
      }
      case FSA_MIRROR_UNMIRROR: {
        if (singleLevel) {
          PCK_ThrowIfContainerIs(ctx, number, kUnmirrorRefusals | PCK_CTR_TASK_RUNNING);
          CT_UnMirror(ctx, number);
          break;
        }
        UnmirrorMembers(ctx, handle, container, number);
        break;
      }
      case FSA_MIRROR_SCRUB:
      case FSA_MIRROR_CHECK:
        UtilPrintDebugFormatted("XVBAPI : Using obsolete function.  Use FsaContainer");
        ScrubOrCheck(ctx, number, function == FSA_MIRROR_SCRUB, kMirrorScrubRefusals);
        break;
      default:
        return FSA_STS_BAD_MIRROR_FUNCTION;
    }
    CT_GetStandardID(ctx, container, number);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS SendAifContainerEvent(void* handle, const tag_FSA_CONTAINER* container, u32 event) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (FSA_STATUS status = Enter(entry); status != FSA_STS_SUCCESS) return status;
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    tag_FSA_CONTAINER current;
    CT_GetStandardID(entry.Context(), &current, CT_GetInternalID(container));
    FSA_EVENT_DETAILS details{};
    std::memcpy(&details, &current, sizeof(current));
    AIF_SendEventToAllClients(entry.Context(), event, &details);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

void CT_InvalidateServerCache(void* handle) { UtilInvalidServerCache(handle); }

u32 GetContainerTree(FSAAPI_CONTEXT* ctx, u32 number, u32* numbers) {
  u32 count = 0;
  cttype record{};
  if (CT_GetContainer(ctx, number, &record, nullptr)) {
    for (u32 i = 0; i < kMemberSlots && count + 1 < FSA_CONTAINER_TREE_ROOM; ++i) {
      if (record.members[i] == 0) continue;
      Partition p{};
      CT_GetPartitionInMemory(ctx, record.members[i], &p);
      if (p.startSector == 0 && p.containerKind != CT_KIND_PASS_THROUGH && CT_CheckConflicts(ctx, p.slice) != 0)
        numbers[count++] = p.slice;
    }
  }
  numbers[count++] = number;
  return count;
}

std::vector<STOPPED_TASK> EndAllApiTasksOnContainer(FSAAPI_CONTEXT* ctx, u32 number, int stop, CMutexObject* guard) {
  std::vector<STOPPED_TASK> stopped;
  if (!stop) return stopped;
  void* handle = FsaHandleFromNumber(ctx->handle);
  std::vector<u32> numbers;
  {
    const std::unique_ptr<u8[]> buffer = Described(ctx, handle, number);
    const FSA_CONTAINER_INFO* info = Info(buffer);
    for (u32 role : {FSA_MORPH_SOURCE, FSA_MORPH_DESTINATION, FSA_MORPH_COPY, FSA_MORPH_TEMP, FSA_MORPH_RAID5,
                     FSA_MORPH_RECONFIGURING}) {
      const tag_FSA_CONTAINER& related = info->related[FsaRelatedSlot(role)];
      if (Set(related)) AppendTree(ctx, related.number, numbers);
    }
    const bool snapshot = info->baseType == FSA_CT_SNAPSHOTTED || info->baseType == FSA_CT_SNAPSHOT;
    if (snapshot) {
      AppendTree(ctx, number, numbers);
      if (info->memberCount != 0) AppendTree(ctx, FsaMemberContainer(info, 0).number, numbers);
    }
    if (numbers.empty() && info->baseType != FSA_CT_SNAPSHOTTED) AppendTree(ctx, number, numbers);
  }
  for (u32 n : numbers) {
    FSA_TASK_DESCRIPTOR tasks[kTaskListRoom];
    const u32 count = std::min(AIF_GetTaskListForContainer(ctx, n, tasks), kTaskListRoom);
    for (u32 i = 0; i < count; ++i) {
      const FSA_STATUS ended = AIF_StopTaskForChange(ctx, tasks[i].taskId, tasks[i].function);
      if (ended != FSA_STS_SUCCESS) {
        FA_NoteRefusedContainer(ctx, n);
        throw ended;
      }
      FA_NoteChange(ctx, FSA_CHG_TASK_STOPPED, tasks[i].taskId, n);
      stopped.push_back(STOPPED_TASK{tasks[i].taskId, n});
      // A task told to stop that goes on is not waited for without end.
      if (!WaitForTaskFinishWithin(ctx, tasks[i].taskId, kTaskEndMs, guard)) {
        FA_NoteRefusedContainer(ctx, n);
        throw FSA_STATUS{FSA_STS_CONTAINER_TASK_RUNNING};
      }
    }
  }
  return stopped;
}
