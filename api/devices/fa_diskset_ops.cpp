// Disk-set operations: the dispatcher FsaDiskSet with one worker per
// operation, attach and detach of a set (alone or with its containers), and
// the helpers they share. Every worker reads the set's record first, decides
// whether this controller may act, hands the operation to the cluster
// partner when the partner owns the set, and otherwise sends the change.
#include "api/devices/fa_diskset_ops.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_lost_with_disk.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_diskset_groups.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_async.h"
#include "api/fa_change_report.h"
#include "api/fa_host_device.h"
#include "api/fa_internal.h"
#include "api/fa_paramchk.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"
#include "port/faux_ctrprep.h"

namespace {

constexpr u32 kRescanAll = 4;
constexpr u32 kRescanOwnership = 1;
constexpr u32 kChangeRequestLength = 120;  // a change names the set's first 30 words
constexpr u32 kDriveRequestLength = 128;   // a request naming a drive adds two
constexpr u32 kLowContainers = 24;         // the numbers the host sees
constexpr u32 kAllContainers = 64;
constexpr u32 kLegacySlice = 3;            // a slice of an older configuration
constexpr int kDrivePolls = 20;
constexpr unsigned kDrivePollMs = 500;
constexpr int kContainerPasses = 7;
// How long a container's task told to stop is given to end.
constexpr u32 kTaskEndMs = 5000;

u64 OwnId(FSAAPI_CONTEXT* ctx) { return DS_OwnerIdOf(ctx); }

void* PartnerHandle(FSAAPI_CONTEXT* ctx) {
  return ctx->partnerHandle != 0 ? FsaHandleFromNumber(ctx->partnerHandle) : nullptr;
}
// The partner's owner id; 0 when there is no partner (0 names no owner).
u64 PartnerId(FSAAPI_CONTEXT* ctx) {
  void* partner = PartnerHandle(ctx);
  return partner != nullptr ? FsaGetOwnerId(partner) : 0;
}
bool OwnedByPartner(FSAAPI_CONTEXT* ctx, u64 owner) {
  const u64 partner = PartnerId(ctx);
  return owner != 0 && partner != 0 && owner == partner;
}

// The set's record (sub-command 11); 425 when it cannot be read.
FSA_STATUS ReadRecord(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, _DsDiskSetRecord* record) {
  std::memset(record, 0, sizeof(*record));
  record->set = *set;
  const FSA_STATUS status =
      DS_SendReceiveFIB(ctx, CL_GET_DISK_SET, record, sizeof(*record), record, sizeof(*record));
  return status == FSA_STS_SUCCESS ? FSA_STS_SUCCESS : FSA_STS_NO_DISK_SETS;
}

FSA_STATUS ReadInfo(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, FSA_DISK_SET_INFO* info) {
  return DS_GetDiskSetInfo(ctx, set, info) == FSA_STS_SUCCESS ? FSA_STS_SUCCESS : FSA_STS_NO_DISK_SETS;
}

// A change request: the set, the next update count and an owner id.
_DsDiskSetRecord ChangeRequest(const _DsDiskSetRecord& record, u64 owner) {
  _DsDiskSetRecord rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.set = record.set;
  std::memcpy(rq.label, record.label, sizeof(rq.label));
  rq.updateCount = record.updateCount + 1;
  rq.ownerId = owner;
  return rq;
}

// A request naming one drive of the set (add, remove, create).
FSA_STATUS SendDriveRequest(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const FSA_DISK_SET& set, u64 owner, u32 drive) {
  _DsDiskSetRecord rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.set = set;
  rq.ownerId = owner;
  rq.drive = drive;
  rq.driveFlag = 1;
  return DS_SendReceiveFIB(ctx, sub, &rq, kDriveRequestLength, nullptr, 0);
}

FSA_STATUS SendSetRequest(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const FSA_DISK_SET& set, u64 owner) {
  _DsDiskSetRecord rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.set = set;
  rq.ownerId = owner;
  return DS_SendReceiveFIB(ctx, sub, &rq, kChangeRequestLength, nullptr, 0);
}

// After a change: the partner sees the sets again.
void PartnerRescan(FSAAPI_CONTEXT* ctx, FSA_STATUS status) {
  if (status != FSA_STS_SUCCESS || ctx->partnerHandle == 0) return;
  if (FSAAPI_CONTEXT* partner = UtilGetContextFromHandle(PartnerHandle(ctx))) DS_Rescan(partner, kRescanAll);
}

// The operation carried out by the partner, which owns the set; this
// controller rescans after it worked.
FSA_STATUS Forward(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op, const FSA_DISK_SET_ARGS* args,
                   u32 rescanFlags = kRescanAll) {
  FSA_DISK_SET_ARGS copy;
  std::memset(&copy, 0, sizeof(copy));
  if (args != nullptr) copy = *args;
  const FSA_STATUS status = FsaDiskSet(PartnerHandle(ctx), set, op, args != nullptr ? &copy : nullptr);
  if (status == FSA_STS_SUCCESS) DS_Rescan(ctx, rescanFlags);
  return status;
}

// Devices as the partner addresses them; `failure` when one has no counterpart.
FSA_STATUS MapToPartner(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* devices, u32 count, FSA_STATUS failure) {
  void* handle = FsaHandleFromNumber(ctx->handle);
  for (u32 i = 0; i < count; ++i) {
    FSA_STORAGE_DEVICE mapped;
    if (FsaMapToPartnersPerspective(handle, &devices[i], &mapped) != FSA_STS_SUCCESS) return failure;
    devices[i] = mapped;
  }
  return FSA_STS_SUCCESS;
}

// A drive change of a set the partner owns (create, add, remove): its drives
// named as the partner sees them, the change made there, and the partner's
// per-drive result flags returned in the caller's arguments.
template <typename DriveArgs>
FSA_STATUS ForwardDriveChange(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op,
                              DriveArgs FSA_DISK_SET_ARGS::*member, DriveArgs* a, FSA_STATUS failure) {
  FSA_DISK_SET_ARGS forwarded;
  std::memset(&forwarded, 0, sizeof(forwarded));
  DriveArgs& theirs = forwarded.*member;
  theirs = *a;
  // A create the caller meant for the partner is the partner's own there.
  if constexpr (requires { theirs.onPartner; }) theirs.onPartner = 0;
  FSA_STATUS status = MapToPartner(ctx, theirs.devices, a->count, failure);
  if (status != FSA_STS_SUCCESS) return status;
  status = FsaDiskSet(PartnerHandle(ctx), set, op, &forwarded);
  a->resultFlags = theirs.resultFlags;
  if (status == FSA_STS_SUCCESS) DS_Rescan(ctx, kRescanAll);
  return status;
}

// A drive's slice and whether it carries an older configuration; 12 when
// the controller has no slice for it.
FSA_STATUS DriveSlice(FSAAPI_CONTEXT* ctx, u32 drive, u32* slice, bool* legacy) {
  const int s = CT_GetSliceFromDriveHandle(ctx, drive, 0, nullptr);
  if (s < 0) return FSA_STS_NO_SUCH_DEVICE;
  *slice = static_cast<u32>(s);
  u32 sectors = 0, word7 = 0, word1 = 0, handle = 0, adapterNumber = 0;
  _DSKSLICE_TYPE type = 0;
  CT_GetSliceInfo(ctx, *slice, &sectors, &word7, &word1, &handle, &adapterNumber, &type);
  *legacy = type == kLegacySlice;
  return FSA_STS_SUCCESS;
}

// A fresh MBR on the drive; 12 when its MBR cannot be read.
FSA_STATUS FreshMbr(FSAAPI_CONTEXT* ctx, u32 drive) {
  u32 slice = 0;
  bool legacy = false;
  if (DriveSlice(ctx, drive, &slice, &legacy) != FSA_STS_SUCCESS) return FSA_STS_NO_SUCH_DEVICE;
  if (CT_MbrExists(ctx, slice) == 2) return FSA_STS_NO_SUCH_DEVICE;
  return CT_WriteMBR(ctx, slice, ctx->containerLimit);
}

// Fresh MBRs on the set's drives; a failure thrown on the way is returned.
FSA_STATUS PrepareDrives(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  try {
    return DS_InitDrives(ctx, set, 0);
  } catch (FSA_STATUS thrown) {
    return thrown;
  }
}

// Whether the controller could write a fresh MBR on the drive.
bool Preparable(FSAAPI_CONTEXT* ctx, u32 drive) {
  u32 slice = 0;
  bool legacy = false;
  return DriveSlice(ctx, drive, &slice, &legacy) == FSA_STS_SUCCESS && CT_MbrExists(ctx, slice) != 2;
}

// The checks a free drive passes before it goes into a set, after those of
// its set membership and channel: it is named once (615), the controller
// has a slice for it (12), an older configuration on it needs init (542),
// and with init it holds no container that preparing it would wipe (137).
FSA_STATUS CheckNewDrive(FSAAPI_CONTEXT* ctx, u32 drive, const std::vector<u32>& before, bool init,
                         const std::vector<DS_CONTAINER_GROUP>& groups) {
  if (std::find(before.begin(), before.end(), drive) != before.end()) return FSA_STS_DISK_NAMED_TWICE;
  u32 slice = 0;
  bool legacy = false;
  if (DriveSlice(ctx, drive, &slice, &legacy) != FSA_STS_SUCCESS) return FSA_STS_NO_SUCH_DEVICE;
  if (legacy && !init) return FSA_STS_DISK_HOLDS_OLD_CONFIG;
  if (init)
    for (const DS_CONTAINER_GROUP& g : groups)
      if (DS_GroupTouches(g, {drive})) return FSA_STS_DEVICE_HAS_CONTAINERS;
  return FSA_STS_SUCCESS;
}

// ---------------------------------------------------------------------------
// The workers.

FSA_STATUS DS_DiskSetCreate(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_CREATE_ARGS* a) {
  if (ctx->handle == 0) return FSA_STS_INVALID_HANDLE;
  if (a->count > FSA_DS_MAX_DEVICES) return FSA_STS_TOO_MANY_ELEMENTS;
  if (a->count == 0) return FSA_STS_BAD_PARAMETER;
  std::vector<u32> drives;
  u32 firstShared = 0;
  const std::vector<DS_CONTAINER_GROUP> groups = a->init ? DS_GetContainerGroups(ctx) : std::vector<DS_CONTAINER_GROUP>();
  for (u32 i = 0; i < a->count; ++i) {
    const int drive = SCSI_GetInternalID(ctx, &a->devices[i]);
    if (drive < 0) return FSA_STS_NO_SUCH_DEVICE;
    FSA_DISK_SET_INFO info;
    u32 shared = 0;
    const FSA_STATUS status = DS_GetDriveInfo(ctx, static_cast<u32>(drive), &info, &shared);
    if (status == FSA_STS_NO_SUCH_DEVICE) return status;
    if (!shared) return FSA_STS_DISK_NOT_ON_SHARED_CHANNEL;
    if (status != FSA_STS_NOT_DISK_OWNER) return FSA_STS_DISK_IN_DISK_SET;
    if (i == 0) firstShared = shared;
    if (shared != firstShared) return FSA_STS_DISK_SET_MIXED_CHANNELS;
    const FSA_STATUS usable = CheckNewDrive(ctx, static_cast<u32>(drive), drives, a->init != 0, groups);
    if (usable != FSA_STS_SUCCESS) return usable;
    drives.push_back(static_cast<u32>(drive));
  }
  std::vector<FSA_DISK_SET> sets(FSA_DS_LIST_ROOM * FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET));
  int existing = 0;
  FSA_STATUS status = DS_GetAllDiskSets(ctx, sets.data(), FSA_DS_LIST_ROOM, &existing);
  if (status != FSA_STS_SUCCESS) return status;
  if (existing >= static_cast<int>(FSA_DS_MAX_SETS)) return FSA_STS_TOO_MANY_DISK_SETS;
  char label[FSA_DS_LABEL_SIZE + 1] = {};
  std::memcpy(label, a->label, FSA_DS_LABEL_SIZE);
  status = DS_CheckDiskSetName(ctx, label);
  if (status != FSA_STS_SUCCESS) return status;

  if (a->onPartner) {
    if (ctx->partnerHandle == 0) return FSA_STS_NO_SUCH_ADAPTER;
    return ForwardDriveChange(ctx, set, FSA_DS_OP_CREATE, &FSA_DISK_SET_ARGS::create, a,
                              FSA_STS_DISK_SET_CREATE_FAILED);
  }

  _DsDiskSetRecord rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.set.number = GenerateDiskSetNumber();
  rq.set.creatorId = OwnId(ctx);
  rq.ownerId = OwnId(ctx);
  rq.creationStamp = GenerateDiskSetNumber();
  std::memcpy(rq.label, a->label, sizeof(rq.label));
  rq.attributes = a->sparePool ? DS_ATTR_SPARE_POOL : 0;
  rq.updateCount = 1;
  rq.driveFlag = 1;
  // The set is made with the first drive that takes it; a drive refused on
  // the way is a failed drive like one refused afterwards. Each drive is
  // noted as it goes in or is refused, the first refused named.
  bool remembered = false;
  auto noted = [&](u32 i, FSA_STATUS sent) {
    FA_NoteDriveChange(ctx, sent == FSA_STS_SUCCESS ? FSA_CHG_DRIVE_ADDED : FSA_CHG_DRIVE_NOT_ADDED, a->devices[i]);
    if (sent != FSA_STS_SUCCESS && !remembered) FA_NoteRefusedDrive(ctx, a->devices[i]);
    return sent == FSA_STS_SUCCESS;
  };
  u32 first = a->count;
  for (u32 i = 0; i < a->count; ++i) {
    rq.drive = drives[i];
    status = DS_SendReceiveFIB(ctx, CL_CREATE_DISK_SET, &rq, kDriveRequestLength, nullptr, 0);
    if (noted(i, status)) {
      first = i;
      break;
    }
    remembered = true;
  }
  if (first == a->count) {
    std::memset(set, 0, sizeof(*set));
    CT_ReConfig(ctx, 1);
    return status;
  }
  for (u32 i = first + 1; i < a->count; ++i)
    if (!noted(i, SendDriveRequest(ctx, CL_ADD_DRIVE, rq.set, rq.ownerId, drives[i]))) remembered = true;
  *set = rq.set;
  if (a->init) {
    // The drives are prepared only while the set is attached here.
    const FSA_STATUS attached = DS_Online(ctx, set);
    if (attached != FSA_STS_SUCCESS) {
      for (u32 i = first; i < a->count; ++i) FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, a->devices[i]);
      remembered = true;
    } else if (PrepareDrives(ctx, set) != FSA_STS_SUCCESS) {
      remembered = true;
    }
    if (DS_Offline(ctx, set) != FSA_STS_SUCCESS) {
      if (attached == FSA_STS_SUCCESS) FA_NoteChange(ctx, FSA_CHG_SET_ATTACHED);
      remembered = true;
    }
  }
  CT_ReConfig(ctx, 1);
  PartnerRescan(ctx, FSA_STS_SUCCESS);
  if (remembered) a->resultFlags |= FSA_DS_RESULT_CREATE;
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_DiskSetAdd(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_ADD_ARGS* a) {
  if (a->count > FSA_DS_MAX_DEVICES) return FSA_STS_DISK_SET_FULL;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (info.sharing == FSA_DS_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  const bool shared = info.sharing == FSA_DS_SHARED;
  if (shared) {
    if (info.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardDriveChange(ctx, set, FSA_DS_OP_ADD, &FSA_DISK_SET_ARGS::add, a, FSA_STS_DISK_SET_ADD_FAILED);
    if (info.ownerId != OwnId(ctx)) return FSA_STS_NOT_DISK_SET_OWNER;
  }
  if (info.memberCount + a->count > FSA_DS_MAX_DEVICES) return FSA_STS_DISK_SET_FULL;
  std::vector<u32> drives;
  const std::vector<DS_CONTAINER_GROUP> groups = a->init ? DS_GetContainerGroups(ctx) : std::vector<DS_CONTAINER_GROUP>();
  for (u32 i = 0; i < a->count; ++i) {
    const int drive = SCSI_GetInternalID(ctx, &a->devices[i]);
    if (drive < 0) return FSA_STS_NO_SUCH_DEVICE;
    FSA_DISK_SET_INFO driveInfo;
    u32 onShared = 0;
    const FSA_STATUS status = DS_GetDriveInfo(ctx, static_cast<u32>(drive), &driveInfo, &onShared);
    if (status == FSA_STS_NO_SUCH_DEVICE) return status;
    if (status != FSA_STS_NOT_DISK_OWNER) return FSA_STS_DISK_IN_DISK_SET;
    if ((onShared != 0) != shared) return FSA_STS_DISK_SET_MIXED_CHANNELS;
    const FSA_STATUS usable = CheckNewDrive(ctx, static_cast<u32>(drive), drives, a->init != 0, groups);
    if (usable != FSA_STS_SUCCESS) return usable;
    drives.push_back(static_cast<u32>(drive));
  }
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  bool remembered = false;
  u32 added = 0;
  FSA_STATUS last = FSA_STS_SUCCESS, firstFailure = FSA_STS_SUCCESS;
  for (u32 i = 0; i < drives.size(); ++i) {
    last = SendDriveRequest(ctx, CL_ADD_DRIVE, *set, record.ownerId, drives[i]);
    if (last == FSA_STS_SUCCESS) {
      added++;
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_ADDED, a->devices[i]);
    } else {
      remembered = true;
      if (firstFailure == FSA_STS_SUCCESS) {
        firstFailure = last;
        FA_NoteRefusedDrive(ctx, a->devices[i]);
      }
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_ADDED, a->devices[i]);
    }
  }
  if (a->init && !remembered) {
    const bool attachHere = shared && info.attached != FSA_DS_ATTACHED_HERE;
    const bool attached = attachHere && DS_Online(ctx, set) == FSA_STS_SUCCESS;
    for (u32 i = 0; i < drives.size(); ++i) {
      FSA_STATUS written;
      try {
        written = FreshMbr(ctx, drives[i]);
      } catch (FSA_STATUS thrown) {
        written = thrown;
      }
      FA_NoteDriveChange(ctx, written == FSA_STS_SUCCESS ? FSA_CHG_DRIVE_PREPARED : FSA_CHG_DRIVE_NOT_PREPARED,
                         a->devices[i]);
      if (written != FSA_STS_SUCCESS) {
        if (!remembered) FA_NoteRefusedDrive(ctx, a->devices[i]);
        remembered = true;
      }
    }
    if (attached && DS_Offline(ctx, set) != FSA_STS_SUCCESS) {
      FA_NoteChange(ctx, FSA_CHG_SET_ATTACHED);
      remembered = true;
    }
  } else if (a->init) {
    // Drives that went in are not prepared when one was refused.
    const FSA_CHANGE_REPORT& r = FA_ChangeReport(ctx);
    std::vector<FSA_STORAGE_DEVICE> in;
    for (u32 i = 0; i < r.count && i < FSA_CHANGE_ROOM; ++i)
      if (r.changes[i].kind == FSA_CHG_DRIVE_ADDED) in.push_back(r.changes[i].drive);
    for (const FSA_STORAGE_DEVICE& d : in) FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, d);
  }
  CT_ReConfig(ctx, 1);
  PartnerRescan(ctx, added > 0 ? FSA_STS_SUCCESS : last);
  if (remembered) a->resultFlags |= FSA_DS_RESULT_ADD;
  // Not one drive went in: that is the operation's failure.
  return added > 0 ? FSA_STS_SUCCESS : last;
}

// What the checks of a removal found, for its carry-out.
struct RemovePlan {
  _DsDiskSetRecord record;
  bool shared = false;
  bool attachedHere = false;
  // Without init, drives leave a set that is not attached here with their
  // tasks ended, and never take a container with them.
  bool guardUse = false;
  std::vector<int> drives;  // internal ids, in the caller's order
  // With init: the containers that die with the drives, by the heads of
  // their groups.
  std::vector<u32> doomed;
};

// Every check of a removal, before its first change; a refusal changes
// nothing and names the drive or container it was found for.
FSA_STATUS CheckRemove(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISKSET_REMOVE_ARGS* a,
                       const FSA_DISK_SET_INFO& info, RemovePlan* plan) {
  if (a->count > info.memberCount) return FSA_STS_TOO_MANY_ELEMENTS;
  if (a->count == info.memberCount) return FSA_STS_DISK_SET_REMOVE_ALL;
  if (ReadRecord(ctx, set, &plan->record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  plan->shared = info.sharing == FSA_DS_SHARED;
  plan->attachedHere = info.attached == FSA_DS_ATTACHED_HERE;
  plan->guardUse = !a->init && !plan->attachedHere;

  std::vector<u32> leaving;
  std::vector<FSA_STORAGE_DEVICE> devices(a->count);
  for (u32 i = 0; i < a->count; ++i) {
    const int drive = SCSI_GetInternalID(ctx, &a->devices[i]);
    if (drive < 0) return FSA_STS_NO_SUCH_DEVICE;
    FSA_DISK_SET_INFO driveInfo;
    const FSA_STATUS known = DS_GetDriveInfo(ctx, static_cast<u32>(drive), &driveInfo, nullptr);
    if (known == FSA_STS_NO_SUCH_DEVICE) return known;
    if (known != FSA_STS_SUCCESS || driveInfo.diskSetNumber != set->number || driveInfo.creatorId != set->creatorId)
      return FSA_STS_DISK_NOT_IN_DISK_SET;
    if (std::find(plan->drives.begin(), plan->drives.end(), drive) != plan->drives.end())
      return FSA_STS_DISK_NAMED_TWICE;
    // A drive's task refuses a removal that would end it without
    // unconditional: one from a set not attached here, or with init.
    if ((plan->guardUse || a->init) && !a->unconditional &&
        PCK_ScsiDeviceIs(ctx, drive, PCK_SCSI_TASK_RUNNING, FSA_RETURN_IT)) {
      FA_NoteRefusedDrive(ctx, a->devices[i]);
      return FSA_STS_CONTAINER_TASK_RUNNING;
    }
    // With init the drive is prepared again: the controller must be able to write it.
    if (a->init && !Preparable(ctx, static_cast<u32>(drive))) {
      FA_NoteRefusedDrive(ctx, a->devices[i]);
      return FSA_STS_NO_SUCH_DEVICE;
    }
    plan->drives.push_back(drive);
    leaving.push_back(static_cast<u32>(drive));
    SCSI_GetStandardID(ctx, &devices[i], drive);
  }
  std::vector<u32> members;
  const FSA_STATUS listed = DS_GetSetMembers(ctx, set, &members);
  if (listed != FSA_STS_SUCCESS) return listed;
  std::vector<u32> staying;
  for (u32 d : members)
    if (std::find(leaving.begin(), leaving.end(), d) == leaving.end()) staying.push_back(d);

  // The containers that die with the drives together (a container spread
  // over several of them dies too); the others only lose redundancy.
  std::vector<u32> dying;
  if ((plan->guardUse || a->init) && a->count > 0) {
    tag_FSA_CONTAINER doomed[kAllContainers], affected[kAllContainers];
    u32 doomedCount = 0, affectedCount = 0;
    CT_FindContainersToDeleteByDisk(ctx, devices.data(), a->count, doomed, &doomedCount, sizeof(doomed), affected,
                                    &affectedCount, sizeof(affected));
    for (u32 i = 0; i < doomedCount && i < kAllContainers; ++i) dying.push_back(doomed[i].number);
    if (plan->guardUse && doomedCount != 0) return FSA_STS_DEVICE_HAS_CONTAINERS;
  }
  std::vector<DS_CONTAINER_GROUP> going;
  for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx)) {
    if (!DS_GroupTouches(g, leaving)) continue;
    bool dies = false;
    for (u32 n : g.numbers) dies = dies || (g.online && std::find(dying.begin(), dying.end(), n) != dying.end());
    if (a->init && dies) {
      // A container deleted with the drives may not take pieces outside
      // the set with it.
      if (!DS_GroupWithin(g, members)) {
        FA_NoteRefusedContainer(ctx, g.numbers.front());
        return FSA_STS_CONTAINER_OUTSIDE_DISK_SET;
      }
      going.push_back(g);
      continue;
    }
    // One that stays would be left with pieces both in the set and out of it.
    if (DS_GroupTouches(g, staying)) {
      FA_NoteRefusedContainer(ctx, g.numbers.front());
      return FSA_STS_CONTAINER_SPLIT_BY_REMOVAL;
    }
  }
  if (!a->init) return FSA_STS_SUCCESS;
  // The containers deleted with the drives must each allow it before the
  // first goes, as a disk's initialisation requires. A set not attached here
  // is only given fresh MBRs, which a container the controller runs on the
  // drives would refuse.
  const FSA_STATUS refusal = DS_GroupRefusal(ctx, going, PCK_CTR_IN_USE | PCK_CTR_LOCKED | PCK_CTR_TASK_RUNNING);
  if (refusal != FSA_STS_SUCCESS) return refusal;
  if (plan->shared && !plan->attachedHere)
    for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx))
      if (g.online && DS_GroupTouches(g, leaving)) {
        FA_NoteRefusedContainer(ctx, g.numbers.front());
        return FSA_STS_DEVICE_HAS_CONTAINERS;
      }
  for (const DS_CONTAINER_GROUP& g : going) plan->doomed.insert(plan->doomed.end(), g.heads.begin(), g.heads.end());
  return FSA_STS_SUCCESS;
}

// A removal after its checks: the drives' tasks ended (unconditional), the
// containers that die with the drives deleted (init), then each drive
// prepared (init) and taken out of the set. A drive that fails stays in the
// set; every drive done and not done is noted.
FSA_STATUS CarryOutRemove(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_REMOVE_ARGS* a, const RemovePlan& plan) {
  FSA_STATUS failure = FSA_STS_SUCCESS;  // the first one while removing
  auto failed = [&failure](FSA_STATUS status) {
    if (failure == FSA_STS_SUCCESS) failure = status;
  };
  auto noteRest = [&](u32 from) {
    for (u32 i = from; i < a->count; ++i) FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_REMOVED, a->devices[i]);
  };
  // A drive task that does not stop ends the removal before anything else
  // changes.
  if ((plan.guardUse || a->init) && a->unconditional)
    for (u32 i = 0; i < a->count; ++i) {
      if (!PCK_ScsiDeviceIs(ctx, plan.drives[i], PCK_SCSI_TASK_RUNNING, FSA_RETURN_IT)) continue;
      const FSA_STATUS ended = DS_TerminateTasksForDriveRemoval(ctx, plan.drives[i]);
      if (ended != FSA_STS_SUCCESS) {
        FA_NoteRefusedDrive(ctx, a->devices[i]);
        return ended;
      }
    }
  const bool tempAttach = a->init && plan.shared && !plan.attachedHere;
  if (tempAttach) {
    const FSA_STATUS attached = DS_Online(ctx, set);
    if (attached != FSA_STS_SUCCESS) return attached;
  }
  auto finish = [&]() {
    if (tempAttach && DS_Offline(ctx, set) != FSA_STS_SUCCESS) FA_NoteChange(ctx, FSA_CHG_SET_ATTACHED);
    // What was done is made known to the controller whatever failed on the way.
    try {
      CT_ReConfig(ctx, 1);
    } catch (FSA_STATUS thrown) {
      failed(thrown);
    }
  };
  if (a->init && !plan.doomed.empty()) {
    // A container that will not go keeps every drive in the set.
    const FSA_STATUS deleted = DS_DeleteContainers(ctx, plan.doomed, a->unconditional != 0);
    if (deleted != FSA_STS_SUCCESS) {
      noteRest(0);
      finish();
      return deleted;
    }
  }
  u32 removed = 0;
  for (u32 i = 0; i < a->count; ++i) {
    const u32 drive = static_cast<u32>(plan.drives[i]);
    FSA_STATUS status = FSA_STS_SUCCESS;
    try {
      if (a->init) {
        // A drive that could not be prepared stays in the set.
        status = FreshMbr(ctx, drive);
        if (status != FSA_STS_SUCCESS) FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, a->devices[i]);
        else FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_PREPARED, a->devices[i]);
      }
      if (status == FSA_STS_SUCCESS) status = SendDriveRequest(ctx, CL_REMOVE_DRIVE, *set, plan.record.ownerId, drive);
    } catch (FSA_STATUS thrown) {
      status = thrown;
    }
    if (status == FSA_STS_SUCCESS) {
      removed++;
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_REMOVED, a->devices[i]);
    } else {
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_REMOVED, a->devices[i]);
      if (failure == FSA_STS_SUCCESS) FA_NoteRefusedDrive(ctx, a->devices[i]);
      failed(status);
    }
  }
  finish();
  PartnerRescan(ctx, removed > 0 ? FSA_STS_SUCCESS : failure);
  if (failure != FSA_STS_SUCCESS) a->resultFlags |= FSA_DS_RESULT_REMOVE;
  // Not one drive went out: that is the operation's failure.
  return removed > 0 ? FSA_STS_SUCCESS : failure;
}

FSA_STATUS DS_DiskSetRemove(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_REMOVE_ARGS* a) {
  if (a->count > FSA_DS_MAX_DEVICES) return FSA_STS_TOO_MANY_ELEMENTS;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  const bool shared = info.sharing == FSA_DS_SHARED;
  if (info.hostManaged && shared && !a->unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  if (shared) {
    if (info.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
    if (OwnedByPartner(ctx, info.ownerId))
      return ForwardDriveChange(ctx, set, FSA_DS_OP_REMOVE, &FSA_DISK_SET_ARGS::remove, a,
                                FSA_STS_DISK_SET_REMOVE_FAILED);
    if (info.ownerId != OwnId(ctx)) return FSA_STS_NOT_DISK_SET_OWNER;
  }
  RemovePlan plan;
  const FSA_STATUS checked = CheckRemove(ctx, set, a, info, &plan);
  if (checked != FSA_STS_SUCCESS) return checked;
  return CarryOutRemove(ctx, set, a, plan);
}

FSA_STATUS DS_DiskSetTakeOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISKSET_OWNERSHIP_ARGS* a);
FSA_STATUS DS_DiskSetForceOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISKSET_OWNERSHIP_ARGS* a);

// A delete that failed on the way keeps the set, so that it can be tried
// again; the controller reads what was done so far.
FSA_STATUS KeepUnprepared(FSAAPI_CONTEXT* ctx, FSA_STATUS failure) {
  try {
    CT_ReConfig(ctx, 1);
  } catch (FSA_STATUS) {
    // the failure that stopped the delete is the one reported
  }
  return failure;
}

// What the checks of a delete found, for its carry-out.
struct DeletePlan {
  _DsDiskSetRecord record;
  bool shared = false;
  bool ownedElsewhere = false;
  bool attachedHere = false;
  bool online = false;  // a container of the set runs on the controller
  std::vector<u32> drives;
  std::vector<DS_CONTAINER_GROUP> groups;
};

// Every check of a delete, ownership and attachment included, before its
// first change: the containers on the set's drives with every container
// joined to them, and with init the drives.
FSA_STATUS CheckDelete(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISKSET_DELETE_ARGS* a,
                       const FSA_DISK_SET_INFO& info, DeletePlan* plan) {
  // Another controller's set is taken over only by a delete with init, as
  // every other change of it is refused.
  plan->ownedElsewhere = plan->shared && plan->record.ownerId != 0 && plan->record.ownerId != OwnId(ctx);
  if (plan->ownedElsewhere && !a->initialise) return FSA_STS_NOT_DISK_SET_OWNER;
  plan->attachedHere = info.attached == FSA_DS_ATTACHED_HERE;
  FSA_STATUS status = DS_GetSetMembers(ctx, set, &plan->drives);
  if (status != FSA_STS_SUCCESS) return status;
  status = DS_GroupsOnDrives(ctx, plan->drives, &plan->groups);
  if (!a->initialise && !a->unconditional && (status != FSA_STS_SUCCESS || !plan->groups.empty())) {
    // No switch deletes no container, whether or not the set is attached here.
    FA_NoteRefusedContainer(ctx, FSA_NO_CONTAINER);
    return FSA_STS_DISK_SET_HOLDS_CONTAINERS;
  }
  if (status != FSA_STS_SUCCESS) return status;
  // Both forms refuse a container the host has open or one that is locked;
  // with init, as a disk's initialisation does, also one busy with a task,
  // whose tasks the unconditional delete ends.
  const u64 refusals = PCK_CTR_IN_USE | PCK_CTR_LOCKED | (a->initialise ? PCK_CTR_TASK_RUNNING : 0);
  status = DS_GroupRefusal(ctx, plan->groups, refusals);
  if (status != FSA_STS_SUCCESS) return status;
  if (a->initialise)
    for (u32 drive : plan->drives)
      if (!Preparable(ctx, drive)) {
        FSA_STORAGE_DEVICE device{};
        SCSI_GetStandardID(ctx, &device, static_cast<int>(drive));
        FA_NoteRefusedDrive(ctx, device);
        return FSA_STS_NO_SUCH_DEVICE;
      }
  for (const DS_CONTAINER_GROUP& g : plan->groups) plan->online = plan->online || g.online;
  return FSA_STS_SUCCESS;
}

// Notes every drive of the set as not prepared (a delete with init that
// ended before its preparation).
void NoteNotPrepared(FSAAPI_CONTEXT* ctx, const std::vector<u32>& drives) {
  for (u32 drive : drives) {
    FSA_STORAGE_DEVICE device{};
    SCSI_GetStandardID(ctx, &device, static_cast<int>(drive));
    FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, device);
  }
}

// A delete after its checks: the containers' tasks ended (unconditional), a
// set no one or another controller owns taken, the containers deleted, the
// drives prepared (init), the set detached and deleted. Each change that
// stays is noted as it is made.
FSA_STATUS CarryOutDelete(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISKSET_DELETE_ARGS* a,
                          const DeletePlan& plan) {
  // A task that does not stop ends the delete before anything else changes.
  if (plan.online && !a->initialise) {
    const FSA_STATUS stopped = DS_StopGroupTasks(ctx, plan.groups);
    if (stopped != FSA_STS_SUCCESS) return KeepUnprepared(ctx, stopped);
  }
  auto fail = [&](FSA_STATUS failure, bool prepared) {
    if (a->initialise && !prepared) NoteNotPrepared(ctx, plan.drives);
    return KeepUnprepared(ctx, failure);
  };
  u64 owner = plan.record.ownerId;
  bool attachedHere = plan.attachedHere;
  if (owner == 0 || plan.ownedElsewhere) {
    FSA_DISKSET_OWNERSHIP_ARGS own{0, a->unconditional, 0};
    if (owner == 0) {
      if (DS_DiskSetTakeOwnership(ctx, set, &own) != FSA_STS_SUCCESS) return fail(FSA_STS_NOT_DISK_SET_OWNER, false);
    } else {
      const FSA_STATUS forced = DS_DiskSetForceOwnership(ctx, set, &own);
      if (forced != FSA_STS_SUCCESS) return fail(forced, false);
    }
    FA_NoteChange(ctx, FSA_CHG_OWNERSHIP_TAKEN);
    owner = OwnId(ctx);
    attachedHere = false;  // a new owner finds the set detached
  }
  if (plan.online) {
    const FSA_STATUS deleted = DS_DeleteContainersOnDrives(ctx, plan.drives, a->unconditional != 0);
    if (deleted != FSA_STS_SUCCESS) return fail(deleted, false);
  }
  if (a->initialise) {
    // The drives are prepared while the set is attached here; a set attached
    // for it is detached again whatever the preparation gave.
    const bool attach = plan.shared && !attachedHere;
    if (attach) {
      const FSA_STATUS attached = DS_Online(ctx, set);
      if (attached != FSA_STS_SUCCESS) return fail(attached, false);
    }
    const FSA_STATUS prepared = PrepareDrives(ctx, set);
    const FSA_STATUS detached = attach ? DS_Offline(ctx, set) : FSA_STS_SUCCESS;
    if (detached != FSA_STS_SUCCESS) FA_NoteChange(ctx, FSA_CHG_SET_ATTACHED);
    if (prepared != FSA_STS_SUCCESS) return fail(prepared, true);
    if (detached != FSA_STS_SUCCESS) return fail(detached, true);
  } else if (plan.shared && attachedHere) {
    const FSA_STATUS detached = DS_Offline(ctx, set);
    if (detached != FSA_STS_SUCCESS) return fail(detached, true);
    FA_NoteChange(ctx, FSA_CHG_SET_DETACHED);
  }
  // Containers taken offline with a detached set go with it. The set is
  // gone even when the controller then refuses to read its configuration
  // again: the record says so before that refusal.
  const FSA_STATUS status = SendSetRequest(ctx, CL_DELETE_DISK_SET, *set, owner);
  if (status == FSA_STS_SUCCESS) FA_NoteChange(ctx, FSA_CHG_SET_DELETED);
  CT_ReConfig(ctx, 1);
  PartnerRescan(ctx, status);
  return status;
}

FSA_STATUS DS_DiskSetDelete(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_DELETE_ARGS* a) {
  if (ctx->handle == 0) return FSA_STS_INVALID_HANDLE;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  DeletePlan plan;
  plan.shared = info.sharing == FSA_DS_SHARED;
  if (info.hostManaged && plan.shared && !a->unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  if (ReadRecord(ctx, set, &plan.record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (plan.shared && OwnedByPartner(ctx, plan.record.ownerId)) {
    FSA_DISK_SET_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.del = *a;
    return Forward(ctx, set, FSA_DS_OP_DELETE, &args);
  }
  const FSA_STATUS checked = CheckDelete(ctx, set, a, info, &plan);
  if (checked != FSA_STS_SUCCESS) return checked;
  return CarryOutDelete(ctx, set, a, plan);
}

FSA_STATUS DS_DiskSetTakeOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  if (a->onPartner) {
    if (ctx->partnerHandle == 0) return FSA_STS_NO_SUCH_ADAPTER;
    FSA_DISK_SET_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.ownership = *a;
    args.ownership.onPartner = 0;
    return Forward(ctx, set, FSA_DS_OP_TAKE_OWNERSHIP, &args);
  }
  DS_Rescan(ctx, kRescanOwnership);
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (record.flags & DS_FLAG_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (record.ownerId == OwnId(ctx)) return FSA_STS_SUCCESS;
  if (record.ownerId != 0) {
    if (record.flags & DS_FLAG_SHARED) return FSA_STS_DISK_SET_OWNED;
    // A private set of another owner is let go first; a refusal after that
    // leaves it owned by no one, as the record says.
    _DsDiskSetRecord release = ChangeRequest(record, record.ownerId);
    if (DS_SendReceiveFIB(ctx, CL_RELEASE_OWNERSHIP, &release, kChangeRequestLength, nullptr, 0) != FSA_STS_SUCCESS)
      return FSA_STS_DISK_SET_OWNED;
    FA_NoteChange(ctx, FSA_CHG_OWNERSHIP_RELEASED);
    if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  }
  if ((record.attributes & DS_ATTR_HOST_MANAGED) && !a->unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  _DsDiskSetRecord rq = ChangeRequest(record, OwnId(ctx));
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_TAKE_OWNERSHIP, &rq, kChangeRequestLength, nullptr, 0);
  PartnerRescan(ctx, status);
  return status;
}

FSA_STATUS DS_DiskSetForceOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  if (a->onPartner) {
    if (ctx->partnerHandle == 0) return FSA_STS_NO_SUCH_ADAPTER;
    FSA_DISK_SET_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.ownership = *a;
    args.ownership.onPartner = 0;
    return Forward(ctx, set, FSA_DS_OP_FORCE_OWNERSHIP, &args, kRescanOwnership);
  }
  DS_Rescan(ctx, kRescanOwnership);
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (record.flags & DS_FLAG_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (record.ownerId == OwnId(ctx)) return FSA_STS_SUCCESS;
  if ((record.attributes & DS_ATTR_HOST_MANAGED) && !a->unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  if (OwnedByPartner(ctx, record.ownerId)) {
    FSA_DISK_SET_INFO partnerView;
    if (NetworkGetDiskSetInfo(ctx, set, &partnerView) == FSA_STS_SUCCESS) return FSA_STS_DISK_SET_PARTNER_OWNS;
  }
  _DsDiskSetRecord rq = ChangeRequest(record, OwnId(ctx));
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_FORCE_OWNERSHIP, &rq, kChangeRequestLength, nullptr, 0);
  if (status == FSA_STS_SUCCESS && ctx->partnerHandle != 0)
    if (FSAAPI_CONTEXT* partner = UtilGetContextFromHandle(PartnerHandle(ctx))) DS_Rescan(partner, kRescanOwnership);
  return status;
}

FSA_STATUS DS_DiskSetReleaseOwnership(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, FSA_DISKSET_OWNERSHIP_ARGS* a) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  DS_Rescan(ctx, kRescanAll);
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (record.ownerId == 0) return FSA_STS_SUCCESS;
  if (record.flags & DS_FLAG_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if ((record.flags & DS_FLAG_SHARED) && record.ownerId != OwnId(ctx)) {
    if (!OwnedByPartner(ctx, record.ownerId)) return FSA_STS_NOT_DISK_SET_OWNER;
    FSA_DISK_SET_ARGS args;
    std::memset(&args, 0, sizeof(args));
    args.ownership = *a;
    return Forward(ctx, set, FSA_DS_OP_RELEASE_OWNERSHIP, &args);
  }
  if ((record.attributes & DS_ATTR_HOST_MANAGED) && !a->unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  if (record.flags & DS_FLAG_ATTACHED) {
    if (!a->unconditional) return FSA_STS_DISK_SET_STILL_ATTACHED;
    FSA_DISK_SET_ARGS offline;
    std::memset(&offline, 0, sizeof(offline));
    offline.onlineOffline.unconditional = 1;
    const FSA_STATUS detached = DS_ResourceOffline(ctx, set, &offline);
    if (detached != FSA_STS_SUCCESS) return detached;
    if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  }
  _DsDiskSetRecord rq = ChangeRequest(record, record.ownerId);
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_RELEASE_OWNERSHIP, &rq, kChangeRequestLength, nullptr, 0);
  PartnerRescan(ctx, status);
  return status;
}

enum class AttributeChange { Label, SparePool, HostManaged };

FSA_STATUS ChangeAttributes(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* set, const FSA_DISK_SET_ARGS* args,
                            AttributeChange what) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  DS_Rescan(ctx, kRescanAll);
  char label[FSA_DS_LABEL_SIZE + 1] = {};
  if (what == AttributeChange::Label) {
    std::memcpy(label, args->changeLabel.label, FSA_DS_LABEL_SIZE);
    const FSA_STATUS named = DS_CheckDiskSetName(ctx, label);
    if (named != FSA_STS_SUCCESS) return named;
  }
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (record.flags & DS_FLAG_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (record.flags & DS_FLAG_SHARED) {
    if (record.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
    if (OwnedByPartner(ctx, record.ownerId)) {
      const _FSA_DISKSET_OPERATION_ op = what == AttributeChange::Label       ? FSA_DS_OP_CHANGE_LABEL
                                         : what == AttributeChange::SparePool ? FSA_DS_OP_CHANGE_SPARE_POOL
                                                                              : FSA_DS_OP_CHANGE_OS_MANAGED;
      return Forward(ctx, set, op, args);
    }
    if (record.ownerId != OwnId(ctx)) return FSA_STS_NOT_DISK_SET_OWNER;
  }
  if (record.attributes & DS_ATTR_HOST_MANAGED) {
    if (what == AttributeChange::SparePool) return FSA_STS_DISK_SET_HOST_MANAGED;
    if (what == AttributeChange::Label && !args->changeLabel.unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  }
  _DsDiskSetRecord rq = ChangeRequest(record, record.ownerId);
  switch (what) {
    case AttributeChange::Label:
      std::memcpy(rq.label, args->changeLabel.label, sizeof(rq.label));
      rq.attributes = record.attributes;
      break;
    case AttributeChange::SparePool:
      rq.attributes = args->sparePool.sparePool ? DS_ATTR_SPARE_POOL : 0;
      break;
    case AttributeChange::HostManaged:
      rq.attributes = args->osManaged.hostManaged ? DS_ATTR_HOST_MANAGED : 0;
      break;
  }
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_SET_ATTRIBUTES, &rq, kChangeRequestLength, nullptr, 0);
  PartnerRescan(ctx, status);
  return status;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attach and detach.

FSA_STATUS DS_Online(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (info.attached == FSA_DS_ATTACHED_HERE) return FSA_STS_SUCCESS;
  if (info.sharing == FSA_DS_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (info.sharing == FSA_DS_SHARED) {
    if (info.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
    if (OwnedByPartner(ctx, info.ownerId)) {
      FSA_DISK_SET copy = *set;
      return FsaDiskSet(PartnerHandle(ctx), &copy, FSA_DS_OP_RESOURCE_ONLINE, nullptr);
    }
    if (info.ownerId != OwnId(ctx)) return FSA_STS_DISK_SET_OWNED;
  }
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  return SendSetRequest(ctx, CL_ATTACH, *set, record.ownerId);
}

FSA_STATUS DS_Offline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  DS_Rescan(ctx, kRescanAll);
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (info.attached == FSA_DS_NOT_ATTACHED_HERE) return FSA_STS_SUCCESS;
  if (info.sharing == FSA_DS_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (info.sharing == FSA_DS_SHARED) {
    if (info.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
    if (OwnedByPartner(ctx, info.ownerId)) {
      FSA_DISK_SET copy = *set;
      FSA_DISK_SET_ARGS args;
      std::memset(&args, 0, sizeof(args));
      return Forward(ctx, &copy, FSA_DS_OP_RESOURCE_OFFLINE, &args);
    }
    if (info.ownerId != OwnId(ctx)) return FSA_STS_NOT_DISK_SET_OWNER;
  }
  // A drive whose task does not stop keeps the set attached.
  const FSA_STATUS stopped = DS_TerminateScsiTasks(ctx, set);
  if (stopped != FSA_STS_SUCCESS) return stopped;
  _DsDiskSetRecord record;
  if (ReadRecord(ctx, set, &record) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  return SendSetRequest(ctx, CL_DETACH, *set, record.ownerId);
}

namespace {

// The containers of a set's drives that the controller keeps offline, by
// the numbers they had.
std::vector<u32> OfflineOnSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  std::vector<u32> drives, numbers;
  if (DS_GetSetMembers(ctx, set, &drives) != FSA_STS_SUCCESS) return numbers;
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx))
    if (!g.online && DS_GroupTouches(g, drives)) numbers.insert(numbers.end(), g.numbers.begin(), g.numbers.end());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Whether a container the controller runs lies on the set's drives.
bool OnlineOnSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  std::vector<u32> drives;
  if (DS_GetSetMembers(ctx, set, &drives) != FSA_STS_SUCCESS) return false;
  CT_InvalidateCache(ctx);
  CT_UpdateCache(ctx);
  for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx))
    if (g.online && DS_GroupTouches(g, drives)) return true;
  return false;
}

// The set's offline containers brought online, and those that came back
// linked to the host. 550 (some) and 598 (none) say that containers stayed
// offline; each that did is noted.
FSA_STATUS BringBack(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISK_SET_INFO& info) {
  FSA_STATUS status = DS_BringContainersOnline(ctx, 1, set);
  const bool notAllBack = status == FSA_STS_CLUSTER_STATUS_24 || status == FSA_STS_CLUSTER_STATUS_26;
  if (status != FSA_STS_SUCCESS) {
    for (u32 n : OfflineOnSet(ctx, set)) FA_NoteChange(ctx, FSA_CHG_CONTAINER_STAYS_OFFLINE, n);
    if (!notAllBack) return status;
    DS_AdapterRescan(ctx);
  }
  CT_InvalidateCache(ctx);
  const FSA_STATUS linked = DS_LinkToHost(ctx, set, static_cast<int>(info.hostManaged));
  if (notAllBack) return status;
  return linked != FSA_STS_SUCCESS && info.hostManaged ? linked : FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS DS_ResourceOnline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISK_SET_ARGS* args) {
  if (set == nullptr || args == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (info.sharing == FSA_DS_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (info.sharing != FSA_DS_SHARED) return DS_Online(ctx, set);
  if (info.ownerId == 0) return FSA_STS_NOT_DISK_SET_OWNER;
  if (OwnedByPartner(ctx, info.ownerId)) {
    FSA_DISK_SET copy = *set;
    return Forward(ctx, &copy, FSA_DS_OP_RESOURCE_ONLINE, args);
  }
  if (info.ownerId != OwnId(ctx)) return FSA_STS_NOT_DISK_SET_OWNER;
  // Attached already: containers a failed attach left offline are brought
  // online now.
  const bool attached = info.attached == FSA_DS_ATTACHED_HERE;
  if (attached && OfflineOnSet(ctx, set).empty()) return FSA_STS_SUCCESS;
  if (info.hostManaged && !args->onlineOffline.unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  if (attached) return BringBack(ctx, set, info);
  if (DS_Online(ctx, set) != FSA_STS_SUCCESS) return FSA_STS_DISK_SET_ATTACH_FAILED;
  FA_NoteChange(ctx, FSA_CHG_SET_ATTACHED);
  return BringBack(ctx, set, info);
}

namespace {

// What the checks of a detach found, for its carry-out.
struct DetachPlan {
  bool attachedHere = false;
  std::vector<tag_FSA_CONTAINER> containers;  // the set's containers the controller runs
};

// Every check of a detach, before its first change: a container that also
// lies outside the set would be stranded offline; one the host has open or
// one busy with a task cannot go offline.
FSA_STATUS CheckDetach(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, DetachPlan* plan) {
  std::vector<u32> drives;
  FSA_STATUS status = DS_GetSetMembers(ctx, set, &drives);
  if (status != FSA_STS_SUCCESS) return status;
  std::vector<DS_CONTAINER_GROUP> groups;
  status = DS_GroupsOnDrives(ctx, drives, &groups);
  if (status != FSA_STS_SUCCESS) return status;
  status = DS_GroupRefusal(ctx, groups, PCK_CTR_IN_USE | PCK_CTR_TASK_RUNNING);
  if (status != FSA_STS_SUCCESS) return status;
  u32 count = kLowContainers;
  tag_FSA_CONTAINER list[kLowContainers];
  status = DS_GetContainersByDiskSet(ctx, set, &count, list, 0);
  if (status != FSA_STS_SUCCESS) {
    UtilPrintDebugFormatted("DS_ResourceOffline: can't get containers by diskset, status = %d\n", status);
    count = 0;
  }
  // Only the containers the controller runs are taken offline.
  for (u32 i = 0; i < count; ++i)
    for (const DS_CONTAINER_GROUP& g : groups)
      if (g.online && std::find(g.numbers.begin(), g.numbers.end(), list[i].number) != g.numbers.end()) {
        plan->containers.push_back(list[i]);
        break;
      }
  return FSA_STS_SUCCESS;
}

// A detach after its checks: the containers prepared and drained, the set
// detached (when it still is attached), then each container taken offline.
// A drain refused keeps the set attached, the containers drained before it
// unlocked again; a container that fails to go offline is unlocked and
// named, and what was done is noted.
FSA_STATUS CarryOutDetach(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, int unconditional, const DetachPlan& plan) {
  const std::vector<tag_FSA_CONTAINER>& list = plan.containers;
  FSA_STATUS status = FSA_STS_SUCCESS;
  for (size_t i = 0; i < list.size() && status == FSA_STS_SUCCESS; ++i) {
    tag_FSA_CONTAINER c = list[i];
    status = FaclPrepareCtrForOffline(ctx, &c);
    if (status != FSA_STS_SUCCESS)
      UtilPrintDebugFormatted("DS_ResourceOffline: failed FaclPrepareCtrForOffline, status = %d\n", status);
  }
  if (status != FSA_STS_SUCCESS && !unconditional) return status;
  std::vector<u32> drained;
  auto unlock = [&](u32 n) {
    if (std::find(drained.begin(), drained.end(), n) == drained.end()) return;
    try {
      CT_UnlockContainer(ctx, n);
    } catch (FSA_STATUS) {
      FA_NoteChange(ctx, FSA_CHG_CONTAINER_LOCKED, n);
    }
  };
  auto undrain = [&]() {
    for (u32 n : drained) unlock(n);
    CT_ReConfig(ctx, 1);
  };
  for (const tag_FSA_CONTAINER& c : list) {
    const bool lockedBefore = PCK_ContainerIs(ctx, c.number, PCK_CTR_LOCKED, FSA_RETURN_IT) != 0;
    try {
      CT_LockDrainContainer(ctx, c.number);
    } catch (FSA_STATUS refusal) {
      UtilPrintDebugFormatted("DS_ResourceOffline: failed drain container %d. status\n", c.number);
      undrain();
      FA_NoteRefusedContainer(ctx, c.number);
      return refusal;
    }
    if (!lockedBefore) drained.push_back(c.number);
  }
  // The detach stops the drives' tasks; one that goes on keeps the set
  // attached, its containers undrained.
  if (plan.attachedHere) {
    status = DS_Offline(ctx, set);
    if (status != FSA_STS_SUCCESS) {
      undrain();
      return status;
    }
    FA_NoteChange(ctx, FSA_CHG_SET_DETACHED);
  }
  // Only now can a container fail to go offline: it is unlocked again and
  // named, the others still go, and the controller reads what was done.
  for (const tag_FSA_CONTAINER& c : list) {
    try {
      CT_OfflineContainer(ctx, c.number);
      FA_NoteChange(ctx, FSA_CHG_CONTAINER_OFFLINE, c.number);
    } catch (FSA_STATUS failed) {
      unlock(c.number);
      if (status == FSA_STS_SUCCESS) {
        status = failed;
        FA_NoteRefusedContainer(ctx, c.number);
      }
    }
  }
  CT_ReConfig(ctx, 1);
  return status;
}

}  // namespace

FSA_STATUS DS_ResourceOffline(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, FSA_DISK_SET_ARGS* args) {
  if (set == nullptr || args == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_DISK_SET_INFO info;
  if (ReadInfo(ctx, set, &info) != FSA_STS_SUCCESS) return FSA_STS_NO_DISK_SETS;
  if (info.sharing == FSA_DS_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if (info.sharing != FSA_DS_SHARED) return DS_Offline(ctx, set);
  if (info.ownerId == 0) return FSA_STS_SUCCESS;
  if (info.attached != FSA_DS_ATTACHED_HERE && info.ownerId != OwnId(ctx)) return FSA_STS_SUCCESS;
  if (OwnedByPartner(ctx, info.ownerId)) {
    FSA_DISK_SET copy = *set;
    return Forward(ctx, &copy, FSA_DS_OP_RESOURCE_OFFLINE, args);
  }
  if (info.ownerId != OwnId(ctx)) return FSA_STS_DISK_SET_OWNED;
  DetachPlan plan;
  plan.attachedHere = info.attached == FSA_DS_ATTACHED_HERE;
  // Detached already: containers a failed detach left online are taken
  // offline now; with none, there is nothing to do.
  if (!plan.attachedHere && !OnlineOnSet(ctx, set)) return FSA_STS_SUCCESS;
  const int unconditional = args->onlineOffline.unconditional;
  if (info.hostManaged && !unconditional) return FSA_STS_DISK_SET_HOST_MANAGED;
  const FSA_STATUS checked = CheckDetach(ctx, set, &plan);
  if (checked != FSA_STS_SUCCESS) return checked;
  return CarryOutDetach(ctx, set, unconditional, plan);
}

FSA_STATUS DS_LinkToHost(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, int hostManaged) {
  u32 count = kLowContainers;
  tag_FSA_CONTAINER list[kLowContainers];
  FSA_STATUS status = DS_GetContainersByDiskSet(ctx, set, &count, list, 0);
  if (status == FSA_STS_SUCCESS) status = FaclExposeContainers(ctx, list, count);
  if (status == FSA_STS_SUCCESS && !hostManaged)
    for (u32 i = 0; i < count; ++i) faos_RestoreDriveLetters(ctx, &list[i]);
  return status != FSA_STS_SUCCESS && !hostManaged ? FSA_STS_SUCCESS : status;
}

FSA_STATUS DS_AdapterRescan(FSAAPI_CONTEXT*) { return FSA_STS_SUCCESS; }

// ---------------------------------------------------------------------------
// Supporting operations.

FSA_STATUS DS_GetSetMembers(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, std::vector<u32>* drives) {
  drives->clear();
  _DsMemberList members;
  std::memset(&members, 0, sizeof(members));
  members.set = *set;
  members.word71 = 8;
  members.word72 = 1;
  const FSA_STATUS status =
      DS_SendReceiveFIB(ctx, CL_LIST_MEMBERS, &members, sizeof(members), &members, sizeof(members));
  if (status != FSA_STS_SUCCESS) return status;
  // The controller's count is held to the record's room.
  const u32 n = members.count < DS_MAX_MEMBERS ? members.count : DS_MAX_MEMBERS;
  drives->assign(members.drives, members.drives + n);
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_Rescan(FSAAPI_CONTEXT* ctx, u32 flags) {
  return DS_SendReceiveFIB(ctx, CL_RESCAN_DISK_SETS, &flags, sizeof(flags), nullptr, 0);
}

FSA_STATUS DS_GetContainersByDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, u32* count,
                                     tag_FSA_CONTAINER* list, int includeHigh) {
  const u32 room = *count;
  *count = 0;
  CT_UpdateCache(ctx);
  CT_CACHE_LOCK lock(ctx);
  const u32 end = includeHigh ? kAllContainers : kLowContainers;
  for (u32 n = 0; n < end && *count < room; ++n) {
    FSA_DISK_SET_INFO info;
    CT_GetCtrDiskSetInfo(ctx, static_cast<int>(n), &info);
    if (info.diskSetNumber == 0 || info.diskSetNumber != set->number || info.creatorId != set->creatorId) continue;
    if (n >= kLowContainers) {
      // Containers the driver keeps for itself are left out.
      FSA_PARTITION_CACHE_ELEMENT* e = nullptr;
      CT_GetCtrPCE(ctx, static_cast<int>(n), &e);
      if (e != nullptr && e->partition.containerKind >= 5 && e->partition.containerKind <= 8) continue;
    }
    tag_FSA_CONTAINER& c = list[(*count)++];
    std::memset(&c, 0, sizeof(c));
    c.number = n;
    c.uid = CT_GetCtrUid(ctx, static_cast<int>(n));
    c.adapterSerialNumber = CT_GetCtrSerialNumber(ctx, static_cast<int>(n));
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_InitDrives(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, int) {
  std::vector<u32> drives;
  const FSA_STATUS status = DS_GetSetMembers(ctx, set, &drives);
  if (status != FSA_STS_SUCCESS) return status;
  FSA_STATUS failure = FSA_STS_SUCCESS;
  for (u32 drive : drives) {
    FSA_STORAGE_DEVICE device{};
    SCSI_GetStandardID(ctx, &device, static_cast<int>(drive));
    if (failure != FSA_STS_SUCCESS) {
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, device);
      continue;
    }
    // 12 for a drive whose MBR cannot be read, else the write's refusal.
    FSA_STATUS written;
    try {
      written = FreshMbr(ctx, drive);
    } catch (FSA_STATUS thrown) {
      written = thrown;
    }
    if (written == FSA_STS_SUCCESS) {
      FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_PREPARED, device);
      continue;
    }
    failure = written;
    FA_NoteRefusedDrive(ctx, device);
    FA_NoteDriveChange(ctx, FSA_CHG_DRIVE_NOT_PREPARED, device);
  }
  return failure;
}

FSA_STATUS DS_TerminateScsiTasks(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  std::vector<u32> drives;
  FSA_STATUS status = DS_GetSetMembers(ctx, set, &drives);
  for (size_t i = 0; i < drives.size() && status == FSA_STS_SUCCESS; ++i) {
    status = DS_TerminateTasksForDriveRemoval(ctx, static_cast<int>(drives[i]));
    if (status == FSA_STS_SUCCESS) continue;
    FSA_STORAGE_DEVICE device{};
    SCSI_GetStandardID(ctx, &device, static_cast<int>(drives[i]));
    FA_NoteRefusedDrive(ctx, device);
  }
  return status;
}

FSA_STATUS DS_TerminateTasksForDriveRemoval(FSAAPI_CONTEXT* ctx, int drive) {
  FSA_TASK_DESCRIPTOR tasks[AIF_MAX_JOB_DESCS];
  u32 n = AIF_GetTaskListForScsi(ctx, static_cast<u32>(drive), tasks);
  for (u32 i = 0; i < n; ++i) {
    const FSA_STATUS stopped = AIF_StopTaskForChange(ctx, tasks[i].taskId, tasks[i].function);
    if (stopped != FSA_STS_SUCCESS) return stopped;
    FA_NoteChange(ctx, FSA_CHG_TASK_STOPPED, tasks[i].taskId, FSA_NO_CONTAINER);
  }
  for (int poll = 0; poll < kDrivePolls && n > 0; ++poll) {
    faos_Sleep(kDrivePollMs);
    n = AIF_GetTaskListForScsi(ctx, static_cast<u32>(drive), nullptr);
  }
  return n > 0 ? FSA_STS_CONTAINER_TASK_RUNNING : FSA_STS_SUCCESS;
}

FSA_STATUS FsaTerminateTasksForDelete(FSAAPI_CONTEXT* ctx, int container) {
  for (int pass = 0; pass < kContainerPasses; ++pass) {
    FSA_TASK_DESCRIPTOR tasks[AIF_MAX_JOB_DESCS];
    const u32 n = AIF_GetTaskListForContainer(ctx, static_cast<u32>(container), tasks);
    if (n == 0) return FSA_STS_SUCCESS;
    for (u32 i = 0; i < n && i < AIF_MAX_JOB_DESCS; ++i) {
      const FSA_STATUS stopped = AIF_StopTaskForChange(ctx, tasks[i].taskId, tasks[i].function);
      if (stopped != FSA_STS_SUCCESS) return stopped;
      FA_NoteChange(ctx, FSA_CHG_TASK_STOPPED, tasks[i].taskId, static_cast<u32>(container));
      // A task that was told to stop and goes on is not waited for without end.
      if (!WaitForTaskFinishWithin(ctx, tasks[i].taskId, kTaskEndMs)) return FSA_STS_CONTAINER_TASK_RUNNING;
    }
  }
  return FSA_STS_TASK_ALREADY_RUNNING;
}

FSA_STATUS DS_BringContainersOnline(FSAAPI_CONTEXT* ctx, int count, const FSA_DISK_SET* sets) {
  if (count <= 0 || count > static_cast<int>(DS_ONLINE_MAX_SETS) || sets == nullptr) return FSA_STS_BAD_PARAMETER;
  _DsContainersOnline record;
  std::memset(&record, 0, sizeof(record));
  // The caller's sets are 32 bytes apart.
  const u8* entry = reinterpret_cast<const u8*>(sets);
  for (int i = 0; i < count; ++i, entry += FSA_DS_LIST_ENTRY) {
    FSA_DISK_SET s;
    std::memcpy(&s, entry, sizeof(s));
    record.numbers[i] = s.number;
    record.creators[i] = s.creatorId;
  }
  record.count = static_cast<u32>(count);
  return DS_SendReceiveFIB(ctx, CL_CONTAINERS_ONLINE, &record, sizeof(record), nullptr, 0);
}

// ---------------------------------------------------------------------------
// The entries.

FSA_STATUS FsaDiskSet(void* handle, FSA_DISK_SET* set, _FSA_DISKSET_OPERATION_ op, FSA_DISK_SET_ARGS* args) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  FSA_CHANGE_SCOPE changes(ctx);
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkFsaDiskSet(handle, set, op, args);
  if (op == FSA_DS_OP_NONE) return FSA_STS_NOT_IMPLEMENTED;
  if (op > FSA_DS_OP_OFFLINE) return FSA_STS_BAD_PARAMETER;
  const bool needsArgs = op != FSA_DS_OP_ONLINE && op != FSA_DS_OP_OFFLINE;
  if (needsArgs && args == nullptr) return FSA_STS_BAD_PARAMETER;
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_STATUS status;
  try {
    CT_InvalidateCache(ctx);
    if (args != nullptr) {
      // Device slots beyond the count are cleared.
      auto clear = [](FSA_STORAGE_DEVICE* devices, u32 count) {
        if (count < FSA_DS_MAX_DEVICES)
          std::memset(devices + count, 0, (FSA_DS_MAX_DEVICES - count) * sizeof(FSA_STORAGE_DEVICE));
      };
      if (op == FSA_DS_OP_CREATE) clear(args->create.devices, args->create.count);
      if (op == FSA_DS_OP_ADD) clear(args->add.devices, args->add.count);
      if (op == FSA_DS_OP_REMOVE) clear(args->remove.devices, args->remove.count);
    }
    switch (op) {
      case FSA_DS_OP_CREATE: status = DS_DiskSetCreate(ctx, set, &args->create); break;
      case FSA_DS_OP_DELETE: status = DS_DiskSetDelete(ctx, set, &args->del); break;
      case FSA_DS_OP_ADD: status = DS_DiskSetAdd(ctx, set, &args->add); break;
      case FSA_DS_OP_REMOVE: status = DS_DiskSetRemove(ctx, set, &args->remove); break;
      case FSA_DS_OP_TAKE_OWNERSHIP: status = DS_DiskSetTakeOwnership(ctx, set, &args->ownership); break;
      case FSA_DS_OP_FORCE_OWNERSHIP: status = DS_DiskSetForceOwnership(ctx, set, &args->ownership); break;
      case FSA_DS_OP_RELEASE_OWNERSHIP: status = DS_DiskSetReleaseOwnership(ctx, set, &args->ownership); break;
      case FSA_DS_OP_CHANGE_LABEL: status = ChangeAttributes(ctx, set, args, AttributeChange::Label); break;
      case FSA_DS_OP_CHANGE_SPARE_POOL: status = ChangeAttributes(ctx, set, args, AttributeChange::SparePool); break;
      case FSA_DS_OP_CHANGE_OS_MANAGED: status = ChangeAttributes(ctx, set, args, AttributeChange::HostManaged); break;
      case FSA_DS_OP_RESOURCE_ONLINE: status = DS_ResourceOnline(ctx, set, args); break;
      case FSA_DS_OP_RESOURCE_OFFLINE: status = DS_ResourceOffline(ctx, set, args); break;
      case FSA_DS_OP_ONLINE: status = DS_Online(ctx, set); break;
      case FSA_DS_OP_OFFLINE: status = DS_Offline(ctx, set); break;
      default: status = FSA_STS_BAD_PARAMETER; break;
    }
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  CT_InvalidateCache(ctx);
  return status;
}

FSA_STATUS FsaDiskSetRescan(void* handle, u32 flags) {
  if (handle == nullptr) return FSA_STS_INVALID_HANDLE;
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (entry.Context()->connectionKind == FSA_CONN_REMOTE) return NetworkFsaDiskSetRescan(handle, flags);
  try {
    return DS_Rescan(entry.Context(), flags);
  } catch (FSA_STATUS status) {
    return status;
  }
}
