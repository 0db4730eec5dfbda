// Disk-set enumeration, names and attribute setting: the sets an adapter
// knows and one set's members, finding a set, checking and proposing labels,
// a set's label and attributes, and its whole wanted state in one call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_diskset_ops.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_async.h"
#include "api/fa_internal.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"
#include "api/fa_string.h"
#include "messages/intl_msg.h"
#include "messages/intl_msg_ids.h"
#include "port/faux_driver.h"

namespace {

// One page of host memory for the set list; DS_GetAllDiskSets reads at most 4096 / 16 = 256 sets
// from it, each taking an 8-byte number and an 8-byte creator id.
constexpr u32 kHostPage = 4096;
// FsaGetNextDiskSetName tries the suffixes 1 through 64 and reports FSA_STS_NO_MORE_DISK_SETS when
// every one is taken.
constexpr u32 kMaxNameNumber = 64;
// Event codes placed in the first word of the event details by SendEvent; FsaDiskSetSetAttributes
// sends the start code before a change and the finish code after it.
constexpr u32 kEventDiskSetStart = 13;
constexpr u32 kEventDiskSetFinish = 14;
// Owner selectors of a wanted state.
constexpr u32 kOwnerThis = 0;
// Selectors are read from the low 32 bits of the wanted state's ownerId, not from a real owner id;
// any value other than these three is refused with FSA_STS_NOT_DISK_SET_OWNER.
constexpr u32 kOwnerPartner = 1;
constexpr u32 kOwnerNobody = 2;
constexpr u32 kForceSharing = 2;  // the sharing field of a wanted state asks to force

// A label as 32 bytes, zero-padded (a shorter string is not read beyond its end).
void PaddedLabel(const char* label, char out[FSA_DS_LABEL_SIZE]) { FA_CopyPadded(out, label, FSA_DS_LABEL_SIZE); }

// The candidate label, already padded and lowercased, is handed to CheckNameCallback through the
// enumeration's data pointer.
struct NameCheck {
  char label[FSA_DS_LABEL_SIZE];
};

// Opens its own API entry on the handle, so a failing entry status is returned without sending
// anything. The second event word carries the context's handle number, and a status thrown while
// sending becomes the return value.
FSA_STATUS SendEvent(void* handle, u32 code) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSA_EVENT_DETAILS details;
  std::memset(&details, 0, sizeof(details));
  details.w[0] = code;
  details.w[1] = entry.Context()->handle;
  try {
    AIF_SendEventToAllClients(entry.Context(), FSA_EVENT_RANGE, &details);
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

// The enumeration without the entry sequence.
FSA_STATUS EnumDiskSets(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* only, FSA_DISK_SET_CALLBACK callback, void* data) {
  // Entries sit FSA_DS_LIST_ENTRY bytes apart, so the vector holds FSA_DS_LIST_ROOM strides of
  // FSA_DISK_SET elements, and only the first element of each stride is used.
  std::vector<FSA_DISK_SET> sets(FSA_DS_LIST_ROOM * FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET));
  int count = 0;
  // A single named set is described directly, without asking the controller for its list.
  if (only != nullptr) {
    sets[0] = *only;
    count = 1;
  } else if (DS_GetAllDiskSets(ctx, sets.data(), FSA_DS_LIST_ROOM, &count) != FSA_STS_SUCCESS) {
    callback(FSA_STS_NO_MORE_DISK_SETS, data, nullptr);
    return FSA_STS_NO_DISK_SETS;
  }
  const size_t stride = FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET);
  bool reported = false;
  FSA_STATUS last = FSA_STS_NO_DISK_SETS;
  for (int i = 0; i < count; ++i) {
    const FSA_DISK_SET& set = sets[static_cast<size_t>(i) * stride];
    FSA_DISK_SET_INFO info;
    // A set that cannot be described ends the walk with a terminal call, and that call's return
    // becomes the result.
    if (DS_GetDiskSetInfo(ctx, &set, &info) != FSA_STS_SUCCESS) {
      last = callback(FSA_STS_NO_MORE_DISK_SETS, data, nullptr);
      reported = true;
      break;
    }
    // DS_GetDiskSetInfo leaves a set that is not shared all zero, so a zero number marks a set to
    // skip silently.
    if (info.diskSetNumber == 0) continue;  // a set that is not described
    reported = true;
    last = callback(FSA_STS_SUCCESS, data, &info);
    // Any status other than success from the callback stops the walk and is returned, which is how
    // CheckNameCallback ends a search early.
    if (last != FSA_STS_SUCCESS) break;
  }
  // If no set was described and nothing failed, the callback was never called and the caller gets
  // FSA_STS_NO_DISK_SETS.
  return reported ? last : FSA_STS_NO_DISK_SETS;
}

}  // namespace

// *count is zeroed first, so every failing path leaves the caller with an empty list.
FSA_STATUS DS_GetAllDiskSets(FSAAPI_CONTEXT* ctx, FSA_DISK_SET* sets, u32 room, int* count) {
  *count = 0;
  // The controller writes a long list into a page of the host's.
  std::unique_ptr<u8, decltype(&std::free)> page(static_cast<u8*>(std::aligned_alloc(kHostPage, kHostPage)), &std::free);
  if (!page) return FSA_STS_OUT_OF_MEMORY;
  std::memset(page.get(), 0, kHostPage);
  _DsDiskSetList list;
  std::memset(&list, 0, sizeof(list));
  list.word67 = 1;
  list.word68 = 1;
  // The registered buffer is released right after the exchange, whether the request succeeded or
  // not.
  list.hostBuffer = faos_RegisterHostBuffer(page.get(), kHostPage);
  list.hostBufferLength = kHostPage;
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_LIST_DISK_SETS, &list, sizeof(list), &list, sizeof(list));
  if (list.hostBuffer != 0) faos_ReleaseHostBuffer(list.hostBuffer);
  if (status != FSA_STS_SUCCESS) return status;
  // The controller's count is held to what the page (or the record) and the
  // caller's list have room for.
  const u32 inPage = kHostPage / (2 * sizeof(u64));
  // A short list comes back inside the record itself; a longer one is capped at the page's 256
  // entries. For example, a count of 300 (above DS_LIST_IN_RECORD) gives n = 256.
  u32 n = list.count <= DS_LIST_IN_RECORD ? list.count : (list.count < inPage ? list.count : inPage);
  // The page holds all the numbers first and then all the creator ids, so the creator offset uses
  // the controller's count before it is cut to the caller's room. With available = 256 and room =
  // 100, creator i is read at byte 2048 + 8i.
  const u32 available = n;
  if (n > room) n = room;
  const size_t stride = FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET);
  for (u32 i = 0; i < n; ++i) {
    FSA_DISK_SET& out = sets[i * stride];
    if (list.count <= DS_LIST_IN_RECORD) {
      out.number = list.numbers[i];
      out.creatorId = list.creators[i];
    } else {
      std::memcpy(&out.number, page.get() + 8 * i, 8);
      std::memcpy(&out.creatorId, page.get() + 8 * (available + i), 8);
    }
  }
  *count = static_cast<int>(n);
  return FSA_STS_SUCCESS;
}

// Compares every byte of each listed set with the one asked for, and only among the sets
// DS_GetAllDiskSets returns.
FSA_STATUS DS_FindDiskSet(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set) {
  std::vector<FSA_DISK_SET> sets(FSA_DS_LIST_ROOM * FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET));
  int count = 0;
  const FSA_STATUS status = DS_GetAllDiskSets(ctx, sets.data(), FSA_DS_LIST_ROOM, &count);
  if (status != FSA_STS_SUCCESS) return status;
  const size_t stride = FSA_DS_LIST_ENTRY / sizeof(FSA_DISK_SET);
  for (int i = 0; i < count; ++i)
    if (std::memcmp(&sets[static_cast<size_t>(i) * stride], set, sizeof(*set)) == 0) return FSA_STS_SUCCESS;
  return FSA_STS_NO_DISK_SETS;
}

// Statuses thrown as exceptions below are returned, like those of the other Fsa entry points here.
FSA_STATUS FsaFindDiskSet(void* handle, const FSA_DISK_SET* set) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return DS_FindDiskSet(entry.Context(), set);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Failure and terminal calls pass their status straight back. The terminal
// FSA_STS_NO_MORE_DISK_SETS after a failed description therefore reaches DS_CheckDiskSetName,
// which hands it on as an error.
FSA_STATUS CheckNameCallback(FSA_STATUS status, void* data, FSA_DISK_SET_INFO* info) {
  if (status != FSA_STS_SUCCESS || info == nullptr) return status;
  const NameCheck* check = static_cast<const NameCheck*>(data);
  // Labels are told apart without regard to case, as a listing finds them.
  char label[FSA_DS_LABEL_SIZE + 1] = {};
  // The extra zero byte lets FA_strlwr stop at the end of a label that fills all 32 bytes.
  std::memcpy(label, info->label, FSA_DS_LABEL_SIZE);
  FA_strlwr(label);
  return std::memcmp(label, check->label, FSA_DS_LABEL_SIZE) == 0 ? FSA_STS_DISK_SET_LABEL_EXISTS : FSA_STS_SUCCESS;
}

// The candidate is padded and lowercased the same way as listed labels, so all 32 bytes, padding
// included, can be compared directly.
FSA_STATUS DS_CheckDiskSetName(FSAAPI_CONTEXT* ctx, const char* label) {
  NameCheck check;
  char lower[FSA_DS_LABEL_SIZE + 1] = {};
  PaddedLabel(label, lower);
  FA_strlwr(lower);
  std::memcpy(check.label, lower, FSA_DS_LABEL_SIZE);
  const FSA_STATUS status = EnumDiskSets(ctx, nullptr, CheckNameCallback, &check);
  if (status == FSA_STS_DISK_SET_LABEL_EXISTS) return status;
  // No sets, or none bears the label.
  if (status == FSA_STS_NO_DISK_SETS || status == FSA_STS_SUCCESS) return FSA_STS_SUCCESS;
  // Other statuses, such as FSA_STS_NO_MORE_DISK_SETS from a set that could not be described, are
  // returned to the caller.
  return status;
}

FSA_STATUS FsaCheckDupDiskSetName(void* handle, const char* label) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (label == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return DS_CheckDiskSetName(entry.Context(), label);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Builds the base string followed by a decimal number and returns the first such name no set
// bears. On success *inOutLength becomes the name's length without its terminator.
FSA_STATUS FsaGetNextDiskSetName(void* handle, u32* inOutLength, char* name) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (inOutLength == nullptr || name == nullptr) return FSA_STS_BAD_PARAMETER;
  char base[FSA_DS_LABEL_SIZE] = {};
  u32 baseRoom = sizeof(base);
  if (FsaGetStringA(base, &baseRoom, INTL_MSG_UNTITLED_DISK_SET) != FSA_MSG_OK) return FSA_STS_FAILURE;
  // The message text may fill the buffer, so it is cut to 31 characters plus a terminator.
  base[sizeof(base) - 1] = 0;
  const size_t baseLength = std::strlen(base);
  // An early check for room for the base, two digits and the terminator; each candidate is checked
  // again below. With a base of 8 characters, 11 bytes are needed.
  if (*inOutLength < baseLength + 3) return FSA_STS_BUFFER_TOO_SMALL;
  try {
    for (u32 n = 1; n <= kMaxNameNumber; ++n) {
      char candidate[FSA_DS_LABEL_SIZE + 16];
      const int length = std::snprintf(candidate, sizeof(candidate), "%s%u", base, n);
      // The name and its end must fit the caller's room.
      if (length < 0 || static_cast<u32>(length) >= *inOutLength) return FSA_STS_BUFFER_TOO_SMALL;
      const FSA_STATUS status = DS_CheckDiskSetName(entry.Context(), candidate);
      // The name is taken, so the next number is tried.
      if (status == FSA_STS_DISK_SET_LABEL_EXISTS) continue;
      if (status != FSA_STS_SUCCESS) return status;
      // Copies the terminator too; the room check above ensured length + 1 bytes fit.
      std::memcpy(name, candidate, static_cast<size_t>(length) + 1);
      *inOutLength = static_cast<u32>(length);
      return FSA_STS_SUCCESS;
    }
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_NO_MORE_DISK_SETS;
}

// A remote connection is forwarded before the try block, so statuses thrown there are not caught
// here.
FSA_STATUS FsaEnumDiskSets(void* handle, const FSA_DISK_SET* only, FSA_DISK_SET_CALLBACK callback, void* data) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (callback == nullptr) return FSA_STS_BAD_PARAMETER;
  if (entry.Context()->connectionKind == FSA_CONN_REMOTE) return NetworkEnumDiskSets(handle, only, callback, data);
  try {
    return EnumDiskSets(entry.Context(), only, callback, data);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Reports each member drive as a storage device and then always makes one final
// FSA_STS_NO_MORE_DEVICES call, even when the callback stopped the walk early; the callbacks'
// statuses never change the success result.
FSA_STATUS FsaEnumDiskSetMembers(void* handle, const FSA_DISK_SET* set, FSA_DISK_SET_MEMBER_CALLBACK callback,
                                 void* data) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (set == nullptr || callback == nullptr) return FSA_STS_BAD_PARAMETER;
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkEnumDiskSetMembers(handle, set, callback, data);
  try {
    std::vector<u32> drives;
    if (DS_GetSetMembers(ctx, set, &drives) != FSA_STS_SUCCESS) {
      callback(FSA_STS_NO_SUCH_DEVICE, data, nullptr);
      return FSA_STS_NO_SUCH_DEVICE;
    }
    // One device is reused for every drive, so the final call gets the last drive reported, or all
    // zero for a set with no members.
    FSA_STORAGE_DEVICE device;
    std::memset(&device, 0, sizeof(device));
    for (u32 drive : drives) {
      SCSI_GetStandardID(ctx, &device, static_cast<int>(drive));
      if (callback(FSA_STS_SUCCESS, data, &device) != FSA_STS_SUCCESS) break;
    }
    callback(FSA_STS_NO_MORE_DEVICES, data, &device);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Reads the set's current record first. A shared set owned elsewhere is changed only through the
// partner when the partner owns it; otherwise the controller rescans both sides after a local
// change.
FSA_STATUS DS_SetDiskSetParameters(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const char* label, int flags) {
  _DsDiskSetRecord record;
  std::memset(&record, 0, sizeof(record));
  record.set = *set;
  if (DS_SendReceiveFIB(ctx, CL_GET_DISK_SET, &record, sizeof(record), &record, sizeof(record)) != FSA_STS_SUCCESS)
    return FSA_STS_NO_DISK_SETS;
  if (record.flags & DS_FLAG_MIXED) return FSA_STS_DISK_SET_MIXED_CHANNELS;
  if ((record.flags & DS_FLAG_SHARED) && record.ownerId != DS_OwnerIdOf(ctx)) {
    void* partner = ctx->partnerHandle != 0 ? FsaHandleFromNumber(ctx->partnerHandle) : nullptr;
    const u64 partnerId = partner != nullptr ? FsaGetOwnerId(partner) : 0;
    if (partnerId == 0 || record.ownerId != partnerId) return FSA_STS_ADAPTER_NOT_RESPONDING;
    const FSA_STATUS status = NetworkSetDiskSetParameters(partner, set, label, flags);
    if (status == FSA_STS_SUCCESS) DS_Rescan(ctx, 4);
    return status;
  }
  _DsDiskSetRecord rq;
  std::memset(&rq, 0, sizeof(rq));
  rq.set = *set;
  // The update count is one above the record just read.
  rq.updateCount = record.updateCount + 1;
  rq.ownerId = record.ownerId;
  // The record carries a label either way: without a new one, the set keeps its own.
  if (label != nullptr) {
    PaddedLabel(label, rq.label);
  } else {
    std::memcpy(rq.label, record.label, sizeof(rq.label));
  }
  // Only the spare-pool and host-managed bits reach the controller; any other bits in flags are
  // dropped.
  rq.attributes = static_cast<u32>(flags) & (DS_ATTR_SPARE_POOL | DS_ATTR_HOST_MANAGED);
  // Only the first 120 bytes of the request are sent, and no reply data is read back.
  const FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_SET_ATTRIBUTES, &rq, 120, nullptr, 0);
  // After a local change the partner rescans, so its view of the set follows.
  if (status == FSA_STS_SUCCESS && ctx->partnerHandle != 0)
    if (FSAAPI_CONTEXT* partner = UtilGetContextFromHandle(FsaHandleFromNumber(ctx->partnerHandle)))
      DS_Rescan(partner, 4);
  return status;
}

// A call with neither a label nor flags succeeds without opening the adapter; both low flag bits
// together are refused before any entry is made.
FSA_STATUS FsaSetDiskSetParameters(void* handle, const FSA_DISK_SET* set, const char* label, int flags) {
  if (label == nullptr && flags == 0) return FSA_STS_SUCCESS;
  if ((flags & 3) == 3) return FSA_STS_BAD_PARAMETER;
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  if (entry.Context()->connectionKind == FSA_CONN_REMOTE) return NetworkSetDiskSetParameters(handle, set, label, flags);
  try {
    return DS_SetDiskSetParameters(entry.Context(), set, label, flags);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaSendAifDSStartEvent(void* handle) { return SendEvent(handle, kEventDiskSetStart); }
FSA_STATUS FsaSendAifDSFinishEvent(void* handle) { return SendEvent(handle, kEventDiskSetFinish); }

namespace {

// The wanted state against the current one, step by step.
FSA_STATUS SetAttributes(void* handle, FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, const FSA_DISK_SET_INFO* wanted,
                         int force) {
  // Compares the wanted state with the set's current description and applies only what differs, in
  // this order: take the set offline, change attributes, move ownership, change attributes if not
  // done yet, then attach or detach.
  FSA_DISK_SET_INFO now;
  if (DS_GetDiskSetInfo(ctx, set, &now) != FSA_STS_SUCCESS) return FSA_STS_BAD_PARAMETER;
  const u32 selector = static_cast<u32>(wanted->ownerId & 0xFFFFFFFF);
  u64 newOwner = 0;
  if (selector == kOwnerThis) {
    newOwner = DS_OwnerIdOf(ctx);
  } else if (selector == kOwnerPartner) {
    if (ctx->partnerHandle == 0) return FSA_STS_ADAPTER_NOT_RESPONDING;
    newOwner = FsaGetOwnerId(FsaHandleFromNumber(ctx->partnerHandle));
  } else if (selector != kOwnerNobody) {
    return FSA_STS_NOT_DISK_SET_OWNER;
  }
  // Forcing comes from either the force argument or a sharing field of 2.
  const bool forced = force != 0 || wanted->sharing == kForceSharing;
  const bool ownerChange = newOwner != now.ownerId;
  const bool spareChange = (wanted->sparePool != 0) != (now.sparePool != 0);
  const bool managedChange = (wanted->hostManaged != 0) != (now.hostManaged != 0);
  char wantedLabel[FSA_DS_LABEL_SIZE + 1] = {};
  std::memcpy(wantedLabel, wanted->label, FSA_DS_LABEL_SIZE);
  // The raw label comparison is case-sensitive, but the name check is not. A rename that differs
  // only in case therefore matches the set's own label, is skipped, and
  // FSA_STS_DISK_SET_LABEL_EXISTS is returned at the end.
  bool labelChange = std::memcmp(wanted->label, now.label, FSA_DS_LABEL_SIZE) != 0;
  FSA_STATUS kept = FSA_STS_SUCCESS;
  // A label the check rejects is dropped while the other changes go on; its status is kept and
  // returned only if everything else succeeds.
  if (labelChange) {
    kept = DS_CheckDiskSetName(ctx, wantedLabel);
    if (kept != FSA_STS_SUCCESS) labelChange = false;
  }
  const bool attach = wanted->attached == FSA_DS_ATTACHED_HERE;
  // Detaching is done only when the set is attached here now; attaching is asked for regardless of
  // the current state.
  const bool detach = wanted->attached == FSA_DS_NOT_ATTACHED_HERE && now.attached == FSA_DS_ATTACHED_HERE;
  if (now.hostManaged && wanted->hostManaged && !forced) return FSA_STS_DISK_SET_HOST_MANAGED;
  auto attributeFlags = [&]() {
    return (wanted->sparePool ? DS_ATTR_SPARE_POOL : 0) | (wanted->hostManaged ? DS_ATTR_HOST_MANAGED : 0);
  };
  // True when there are no attribute or label changes, so both attribute steps are skipped.
  bool attributesDone = !(spareChange || managedChange || labelChange);
  FSA_DISK_SET copy = *set;
  FSA_DISK_SET_ARGS args;
  std::memset(&args, 0, sizeof(args));
  args.ownership.unconditional = forced ? 1 : 0;
  if (ownerChange) {
    // A set attached here is taken offline before its owner changes; if that fails, nothing else
    // is done.
    if (now.attached == FSA_DS_ATTACHED_HERE) {
      FSA_DISK_SET_ARGS offline;
      std::memset(&offline, 0, sizeof(offline));
      offline.onlineOffline.unconditional = 1;
      if (DS_ResourceOffline(ctx, set, &offline) != FSA_STS_SUCCESS) return FSA_STS_DISK_SET_STILL_ATTACHED;
    }
    // Attributes are changed before the move while this controller still owns the set, or when it
    // is being given up to nobody, since DS_SetDiskSetParameters works locally only for the owner.
    if (!attributesDone && ((now.ownerId == DS_OwnerIdOf(ctx)) || newOwner == 0)) {
      const int flags = static_cast<int>(attributeFlags());
      if ((flags & 3) == 3) return FSA_STS_BAD_PARAMETER;
      if (wanted->hostManaged && now.hostManaged) return FSA_STS_DISK_SET_HOST_MANAGED;
      const FSA_STATUS changed =
          DS_SetDiskSetParameters(ctx, set, labelChange ? wantedLabel : nullptr, flags);
      if (changed != FSA_STS_SUCCESS) return FSA_STS_DISK_SET_FAILED;
      attributesDone = true;
    }
    FSA_STATUS moved = FSA_STS_SUCCESS;
    // Ownership moves by release for no owner and by take for an unowned set. Otherwise it
    // releases and then takes, and falls back to force if either step fails. For example, a set
    // owned by a third controller skips the release as FSA_STS_DISK_SET_OWNED and goes straight to
    // force.
    if (newOwner == 0) {
      moved = FsaDiskSet(handle, &copy, FSA_DS_OP_RELEASE_OWNERSHIP, &args);
    } else if (now.ownerId == 0) {
      moved = FsaDiskSet(handle, &copy, FSA_DS_OP_TAKE_OWNERSHIP, &args);
    } else {
      const bool known = now.ownerId == DS_OwnerIdOf(ctx) ||
                         (ctx->partnerHandle != 0 && now.ownerId == FsaGetOwnerId(FsaHandleFromNumber(ctx->partnerHandle)));
      moved = known ? FsaDiskSet(handle, &copy, FSA_DS_OP_RELEASE_OWNERSHIP, &args) : FSA_STS_DISK_SET_OWNED;
      if (moved == FSA_STS_SUCCESS) moved = FsaDiskSet(handle, &copy, FSA_DS_OP_TAKE_OWNERSHIP, &args);
      if (moved != FSA_STS_SUCCESS) moved = FsaDiskSet(handle, &copy, FSA_DS_OP_FORCE_OWNERSHIP, &args);
    }
    if (moved != FSA_STS_SUCCESS) return moved;
  }
  // Reached when the attributes could not be changed before the move, for example when the set is
  // taken from its partner owner.
  if (!attributesDone) {
    const int flags = static_cast<int>(attributeFlags());
    if ((flags & 3) == 3) return FSA_STS_BAD_PARAMETER;
    if (DS_SetDiskSetParameters(ctx, set, labelChange ? wantedLabel : nullptr, flags) != FSA_STS_SUCCESS)
      return FSA_STS_DISK_SET_FAILED;
  }
  FSA_DISK_SET_ARGS online;
  std::memset(&online, 0, sizeof(online));
  online.onlineOffline.unconditional = 1;
  FSA_STATUS status = FSA_STS_SUCCESS;
  // Attach and detach both use unconditional arguments, whatever the force setting.
  if (attach) status = DS_ResourceOnline(ctx, set, &online);
  else if (detach) status = DS_ResourceOffline(ctx, set, &online);
  return status == FSA_STS_SUCCESS ? kept : status;
}

}  // namespace

// The container cache is invalidated before and after the change. The finish event is sent even
// when SetAttributes throws, because its exception is caught in the inner block.
FSA_STATUS FsaDiskSetSetAttributes(void* handle, const FSA_DISK_SET* set, const FSA_DISK_SET_INFO* wanted,
                                   int force) {
  if (set == nullptr || wanted == nullptr) return FSA_STS_BAD_PARAMETER;
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkDiskSetSetAttributes(handle, set, wanted, force);
  try {
    CT_InvalidateCache(ctx);
    FSA_DISK_SET_INFO now;
    if (DS_GetDiskSetInfo(ctx, set, &now) != FSA_STS_SUCCESS) return FSA_STS_BAD_PARAMETER;
    // Sets other than private ones announce the change to every client.
    const bool announce = now.sharing != FSA_DS_PRIVATE;
    if (announce) FsaSendAifDSStartEvent(handle);
    FSA_STATUS status;
    try {
      status = SetAttributes(handle, ctx, set, wanted, force);
    } catch (FSA_STATUS thrown) {
      status = thrown;
    }
    if (announce) FsaSendAifDSFinishEvent(handle);
    CT_InvalidateCache(ctx);
    return status;
  } catch (FSA_STATUS status) {
    return status;
  }
}
