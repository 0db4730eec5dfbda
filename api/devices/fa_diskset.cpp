// The cluster transport (FIB 550) and a disk set's identity: new disk-set
// numbers, creation times, the description of a set and of a drive's set.
#include <cstring>
#include <mutex>

#include "api/devices/fa_diskset.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"

namespace {

// How often a disk-set number waits for the clock's next second.
constexpr unsigned kNumberClockPollMs = 20;

// Prefix bytes of a new disk-set number by the build's OEM flavour.
struct DiskSetPrefix {
  int oem;
  u8 bytes[3];
};
const DiskSetPrefix kPrefixes[] = {
    {FSA_OEM_GENERIC, {0xC0, 0xAA, 0x00}},
    {FSA_OEM_TARN, {0x0A, 0xAF, 0x00}},
};
const u8 kOtherPrefix[3] = {0x01, 0xF0, 0x00};

// The cluster statuses that have a library status of their own; any other
// becomes 427. The synchronous path maps only the rows marked for it.
struct ClusterStatusRow {
  u32 cluster;
  FSA_STATUS status;
  bool synch;
};
const ClusterStatusRow kClusterStatuses[] = {
    {CL_STS_OK, FSA_STS_SUCCESS, true},
    {CL_STS_NOT_FOUND, FSA_STS_NO_SUCH_DEVICE, true},
    {CL_STS_NOT_OWNER, FSA_STS_NOT_DISK_OWNER, true},
    {CL_STS_19, FSA_STS_CLUSTER_STATUS_19, true},
    {CL_STS_21, FSA_STS_CLUSTER_STATUS_21, true},
    {CL_STS_22, FSA_STS_CLUSTER_STATUS_22, true},
    {CL_STS_23, FSA_STS_CLUSTER_STATUS_23, true},
    {CL_STS_24, FSA_STS_CLUSTER_STATUS_24, false},
    {CL_STS_9, FSA_STS_CLUSTER_STATUS_9, false},
    {CL_STS_NOT_ATTACHED, FSA_STS_DISK_SET_NOT_ATTACHED, false},
    {CL_STS_26, FSA_STS_CLUSTER_STATUS_26, false},
};

FSA_STATUS MapClusterStatus(u32 cluster, bool synch) {
  for (const ClusterStatusRow& row : kClusterStatuses) {
    if (row.cluster == cluster && (row.synch || !synch)) return row.status;
  }
  UtilPrintDebugFormatted(synch ? "DS_SendReceiveSynchFIB failed. Status = %d\n"
                                : "DS_SendReceiveFIB failed. status = %d\n",
                          cluster);
  return FSA_STS_DISK_SET_FAILED;
}

// Steps shared by both transports: build, check lengths, send, copy out,
// map. `synch` selects the FIB path and the status table.
FSA_STATUS Exchange(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const void* in, u32 inLength,
                    void* out, u32 outLength, bool synch) {
  _FIB fib = LibraryFib(ClusterCommand, CL_FIB_SIZE);
  FibSetPayloadWord(fib, 0, sub);
  if (inLength > CL_MAX_DATA || outLength > CL_MAX_DATA) return FSA_STS_ADAPTER_COMM_FAILED;
  if (in != nullptr && inLength > 0) bcpy(in, fib.data + CL_DATA_OFFSET, inLength);
  FSA_STATUS status;
  if (synch) {
    try {
      status = FsaInternalSendReceiveSynchFib(ctx, &fib);
    } catch (FSA_STATUS thrown) {
      status = thrown;
    }
  } else {
    status = FsaInternalSendReceiveFib(ctx, &fib, 0);
  }
  if (status != 1) return status;
  const u32 cluster = FibPayloadWord(fib, 0);
  if (out != nullptr && outLength > 0) bcpy(fib.data + CL_DATA_OFFSET, out, outLength);
  return MapClusterStatus(cluster, synch);
}

// The fields a disk-set record and a drive record share, into a description.
template <class Record>
void FillFromRecord(FSA_DISK_SET_INFO* info, const Record& r) {
  info->diskSetNumber = r.set.number;
  info->creatorId = r.set.creatorId;
  std::memcpy(info->label, r.label, sizeof(info->label));
  info->ownerId = r.ownerId;
  info->memberCount = r.memberCount;
  info->sparePool = (r.attributes & DS_ATTR_SPARE_POOL) ? 1 : 0;
  info->hostManaged = (r.attributes & DS_ATTR_HOST_MANAGED) ? 1 : 0;
}

FSA_STATUS DriveInfoRequest(FSAAPI_CONTEXT* ctx, u32 drive, u32 byInternalId,
                            _DsGetDriveParamInfo* out) {
  out->drive = drive;
  out->byInternalId = byInternalId;
  return DS_SendReceiveFIB(ctx, CL_GET_DRIVE_INFO, out, sizeof(*out), out, sizeof(*out));
}

}  // namespace

void bcpy(const void* src, void* dst, u32 count) { std::memmove(dst, src, count); }

FSA_STATUS DS_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const void* in, u32 inLength,
                             void* out, u32 outLength) {
  return Exchange(ctx, sub, in, inLength, out, outLength, false);
}

FSA_STATUS DS_SendReceiveSynchFIB(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const void* in,
                                  u32 inLength, void* out, u32 outLength) {
  return Exchange(ctx, sub, in, inLength, out, outLength, true);
}

u64 GenerateDiskSetNumber() {
  // The number carries the local time to the second; two numbers this
  // process makes must never agree, so a second number asked for within the
  // same second waits for the next one (and only then).
  static std::mutex lock;
  static u64 last = 0;
  std::lock_guard<std::mutex> hold(lock);
  const u8* prefix = kOtherPrefix;
  for (const DiskSetPrefix& p : kPrefixes) {
    if (p.oem == faos_GetOEMWithNoContext()) prefix = p.bytes;
  }
  for (;;) {
    FAOS_TIME_INFO now;
    faos_GetTime(0, &now);
    const u32 packed = (now.month & 0xFu) | (now.day & 0x3Fu) << 4 | (now.hour & 0x3Fu) << 10 |
                       (now.minute & 0x3Fu) << 16 | (now.second & 0x3Fu) << 22;
    u8 bytes[8] = {prefix[0], prefix[1], prefix[2], static_cast<u8>(now.year - 1900)};
    std::memcpy(bytes + 4, &packed, 4);
    u64 number;
    std::memcpy(&number, bytes, 8);
    if (number != last) {
      last = number;
      return number;
    }
    faos_Sleep(kNumberClockPollMs);
  }
}

FSA_DISK_SET_TIME ConvertDiskSetCreationTimeStampToFsaTime(u64 stamp) {
  FSA_DISK_SET_TIME t{};
  u32 year = static_cast<u32>((stamp >> 24) & 0xFF) + 1900;
  if (year < 1997) year += 100;
  const u32 packed = static_cast<u32>(stamp >> 32);
  t.year = static_cast<u16>(year);
  t.month = static_cast<u16>(packed & 0xF);
  t.day = static_cast<u16>((packed >> 4) & 0x3F);
  t.hour = static_cast<u16>((packed >> 10) & 0x3F);
  t.minute = static_cast<u16>((packed >> 16) & 0x3F);
  t.second = static_cast<u16>((packed >> 22) & 0x3F);
  return t;
}

FSA_STATUS DS_GetDiskSetInfo(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set,
                             FSA_DISK_SET_INFO* info) {
  std::memset(info, 0, sizeof(*info));
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkGetDiskSetInfo(ctx, set, info);
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  _DsDiskSetRecord record;
  std::memset(&record, 0, sizeof(record));
  record.set = *set;
  FSA_STATUS status = DS_SendReceiveFIB(ctx, CL_GET_DISK_SET, &record, sizeof(record), &record,
                                        sizeof(record));
  // Only a set on shared channels is described; any other reads as zero.
  if (status != 1 || !(record.flags & DS_FLAG_SHARED)) return status;
  FillFromRecord(info, record);
  info->sharing = FSA_DS_SHARED;
  info->creationTime = ConvertDiskSetCreationTimeStampToFsaTime(record.creationStamp);
  if (record.ownerId == DS_OwnerIdOf(ctx)) {
    info->attached = (record.flags & DS_FLAG_ATTACHED) ? FSA_DS_ATTACHED_HERE
                                                       : FSA_DS_NOT_ATTACHED_HERE;
  } else if (ctx->partnerHandle != 0 &&
             record.ownerId == FsaGetOwnerId(FsaHandleFromNumber(ctx->partnerHandle))) {
    // The partner's own view of the set; it cannot be asked on this platform.
    FSA_DISK_SET_INFO partner;
    if (NetworkGetDiskSetInfo(ctx, set, &partner) == 1) {
      info->attached = partner.attached;
    } else {
      info->attached = FSA_DS_PARTNER_STATE_UNKNOWN;
    }
  } else {
    info->attached = FSA_DS_NOT_ATTACHED_HERE;
  }
  return 1;
}

FSA_STATUS FsaGetDiskSetInfo(void* handle, const FSA_DISK_SET* set, FSA_DISK_SET_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return DS_GetDiskSetInfo(entry.Context(), set, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS DS_GetDriveInfoByDevT(FSAAPI_CONTEXT* ctx, u32 drive, _DsGetDriveParamInfo* out) {
  return DriveInfoRequest(ctx, drive, 1, out);
}

FSA_STATUS DS_GetDriveInfoByHandle(FSAAPI_CONTEXT* ctx, u32 drive, _DsGetDriveParamInfo* out) {
  return DriveInfoRequest(ctx, drive, 0, out);
}

FSA_STATUS DS_GetDriveInfo(FSAAPI_CONTEXT* ctx, u32 internalDriveId, FSA_DISK_SET_INFO* info,
                           u32* onSharedChannel) {
  // Nothing of an earlier description may pass through: start from zero.
  std::memset(info, 0, sizeof(*info));
  _DsGetDriveParamInfo reply;
  std::memset(&reply, 0, sizeof(reply));
  FSA_STATUS status = DS_GetDriveInfoByDevT(ctx, internalDriveId, &reply);
  if (onSharedChannel != nullptr) *onSharedChannel = reply.onSharedChannel;
  if (status != 1 || (reply.flags & DS_FLAG_PRIVATE)) {
    // A drive in no set, or in a private one, is free as far as clustering goes.
    info->attached = FSA_DS_NOT_ATTACHED_HERE;
    return (reply.flags & DS_FLAG_PRIVATE) ? FSA_STS_NOT_DISK_OWNER : status;
  }
  FillFromRecord(info, reply);
  info->sharing = (reply.flags & DS_FLAG_SHARED) ? FSA_DS_SHARED : FSA_DS_MIXED;
  info->attached = ((reply.flags & DS_FLAG_ATTACHED) && reply.ownerId == DS_OwnerIdOf(ctx))
                       ? FSA_DS_ATTACHED_HERE
                       : FSA_DS_NOT_ATTACHED_HERE;
  return 1;
}

FSA_STATUS FsaGetDriveInfo(void* handle, u32 internalDriveId, FSA_DISK_SET_INFO* info,
                           u32* onSharedChannel) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (info == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return DS_GetDriveInfo(entry.Context(), internalDriveId, info, onSharedChannel);
  } catch (FSA_STATUS status) {
    return status;
  }
}
