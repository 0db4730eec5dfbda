// Container-configuration command wrappers that read or change one
// container: its record, name, flags, mirror and snapshot state, spares,
// protection, locks, tasks and the changes of its layout.
#include <cstddef>
#include <cstring>

#include "api/containers/ct_wrapper_support.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_async.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"
#include "port/faux_ctrprep.h"

namespace {

// A change that the controller carried out: the partition cache is stale.
void Changed(FSAAPI_CONTEXT* ctx) { CT_InvalidateCache(ctx); }

// The failover commands address a container by its UID (parameter 2 = 2),
// the global spare list by 99 alone.
u32 FailoverAddressing(u32 container) { return container == CT_GLOBAL_FAILOVER ? 0 : CT_UID_ADDRESSING; }

constexpr CtReplyRow kScrubRows[] = {{CT_SCRUB_NO_SPACE, FSA_STS_SCRUB_NO_MEMORY},
                                     {CT_SCRUB_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE},
                                     {CT_SCRUB_WRONG_STATE, FSA_STS_SCRUB_WRONG_STATE}};
constexpr CtReplyRow kCheckRows[] = {{CT_SCRUB_NO_SPACE, FSA_STS_CHECK_NO_MEMORY},
                                     {CT_SCRUB_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE},
                                     {CT_SCRUB_WRONG_STATE, FSA_STS_CONTAINER_WRONG_STATE}};

}  // namespace

// ---- reads ----------------------------------------------------------------------

int CT_GetContainer(FSAAPI_CONTEXT* ctx, u32 container, cttype* out, unsigned int* ctStatus) {
  // `type` goes out as param0 with the container number and comes back holding the controller's
  // reply in param0. That reply is later compared with the snapshot kinds and handed to
  // `ctStatus`.
  u32 type = container;
  FSA_STATUS status = CT_SendReceiveFIB(ctx, CT_GET_CONTAINER_INFO, &type, nullptr, nullptr, nullptr, 0,
                                        out, sizeof(*out), 0);
  // When the send reports `FSA_STS_CT_BAD_STATUS`, the wrapper falls back to the older command.
  // Any other failure is thrown in the else branch below.
  if (status == FSA_STS_CT_BAD_STATUS) {
    // Firmware without the newer command: the older record, converted.
    cttype_old old{};
    // Reset, because the first exchange overwrote `type` with its reply.
    type = container;
    status = CT_SendReceiveFIB(ctx, CT_GET_CONTAINER_INFO_OLD, &type, nullptr, nullptr, nullptr, 0, &old,
                               sizeof(old), 0);
    // If the old command is refused too, the container is treated as absent: the function returns
    // 0, and neither `out` nor `ctStatus` is written.
    if (status == FSA_STS_CT_BAD_STATUS) return 0;
    if (status != FSA_STS_SUCCESS) throw status;
    // Zeroing first makes every field the old record lacks read as zero in the converted record.
    std::memset(out, 0, sizeof(*out));
    out->memberCount = old.memberCount;
    out->sizeSectors = old.sizeSectors;
    out->flags = old.flags;
    out->word4 = old.word35;
    // Only the first 32 member entries come from the old record. Any later entries stay zero from
    // the memset.
    for (size_t i = 0; i < 32; ++i) out->members[i] = old.members[i];
    // The old tail bytes land in `out` starting at the offset of `chunk`, so the tail's layout
    // must match `cttype` from `chunk` onward.
    std::memcpy(reinterpret_cast<u8*>(out) + offsetof(cttype, chunk), old.tail, sizeof(old.tail));
  } else if (status != FSA_STS_SUCCESS) {
    throw status;
  }
  if (ctStatus) *ctStatus = type;
  // A container counts as present when it has members. A memberless one still counts when the
  // reply in param0 is one of the two snapshot kinds.
  if (out->memberCount != 0) return 1;
  return type == CT_KIND_SNAPSHOT_RW || type == CT_KIND_SNAPSHOT_RO ? 1 : 0;
}

// Maps a controller container kind to the library's numbering. Any kind not listed falls to the
// default, 22.
u32 CT_GetFsaCtrType(u32 controllerType) {
  switch (controllerType) {
    case CT_KIND_NONE: return 0;
    case CT_KIND_VOLUME: return 3;
    case CT_KIND_MIRROR: return 1;
    case CT_KIND_STRIPE: return 2;
    case CT_KIND_RAID5: return 4;
    case CT_KIND_PASS_THROUGH: return 21;
    default: return 22;
  }
}

u64 CT_GetContainerSize(FSAAPI_CONTEXT* ctx, u32 container) {
  cttype record{};
  if (!CT_GetContainer(ctx, container, &record, nullptr)) throw FSA_STS_NO_SUCH_CONTAINER;
  // Sectors are 512 bytes, and `u64{512}` keeps the multiply 64-bit. For example, 2,000,000
  // sectors give 1,024,000,000 bytes. A container with no record throws
  // `FSA_STS_NO_SUCH_CONTAINER` above.
  return record.sizeSectors * u64{512};
}

FSA_STATUS CT_GetPartitionForContainer(FSAAPI_CONTEXT* ctx, u32 container, int nested, Partition* out,
                                       FSA_THROW_MODE mode) {
  try {
    cttype record{};
    if (!CT_GetContainer(ctx, container, &record, nullptr)) return FSA_THROW(mode, FSA_STS_NO_SUCH_CONTAINER);
    u32 entry = 0;
    // Zero entries are empty slots. The scan stops at the first nonzero entry, which is then
    // looked up with `CT_GetPartitionInMemory`.
    for (u32 i = 0; i < 128 && entry == 0; ++i) entry = record.members[i];
    if (entry == 0) return FSA_THROW(mode, FSA_STS_NO_MEMBER_PARTITIONS);
    CT_GetPartitionInMemory(ctx, entry, out);
    // A partition starting at sector 0 that is not pass-through refers to another container, whose
    // number is in `slice`.
    if (out->startSector == 0 && out->containerKind != CT_KIND_PASS_THROUGH) {
      // A reference to a member container: one level down, never two.
      if (nested) return FSA_THROW(mode, FSA_STS_MULTILEVEL_CONTAINER);
      // Recurses with `nested` set and reuses `out`. A reference found at that second level is
      // refused with `FSA_STS_MULTILEVEL_CONTAINER`.
      return CT_GetPartitionForContainer(ctx, out->slice, 1, out, mode);
    }
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return FSA_THROW(mode, status);
  }
}

void CT_GetPartsOfBrokenMirror(FSAAPI_CONTEXT* ctx, u32 container, u32* first, u32* second) {
  Partition p{};
  CT_GetPartitionForContainer(ctx, container, 0, &p, FSA_THROW_IT);
  if (p.mirrorState != CT_MIRROR_BROKEN) throw FSA_STS_NOT_A_BROKEN_MIRROR;
  // If asked about a container that is neither half recorded in the partition, the function
  // reports `secondContainer` and `furtherContainer` instead.
  if (container != p.container && container != p.otherHalf) {
    *first = p.secondContainer;
    *second = p.furtherContainer;
  } else {
    *first = p.container;
    *second = p.otherHalf;
  }
}

int CTConfigedIn(const FSAAPI_CONTEXT* ctx, const Partition* p) {
  (void)ctx;
  // `ctx` is unused; only the configured bit of the partition record decides the result.
  return (p->configFlags & CT_PART_CONFIGURED) ? 1 : 0;
}

FSA_STATUS CT_ContainerUidByNumber(FSAAPI_CONTEXT* ctx, u32 container, u32* uid) {
  // param0 carries the container number in and the reply status out, and param1 brings back the
  // UID. With `throwOnError` 0, transport failures are returned rather than thrown.
  u32 status = container;
  u32 value = 0;
  FSA_STATUS sent =
      CT_SendReceiveFIB(ctx, CT_CID_TO_32BITS_UID, &status, &value, nullptr, nullptr, 0, nullptr, 0, 0);
  if (sent != FSA_STS_SUCCESS) return sent;
  // Only these two replies mean "no container". Any other reply status is taken as success.
  if (status == CT_NO_CONTAINER || status == CT_INVALID_CONTAINER_ID) return FSA_STS_NO_SUCH_CONTAINER;
  // `uid` is optional; a null pointer just skips the store.
  if (uid) *uid = value;
  return FSA_STS_SUCCESS;
}

FSA_STATUS CT_GetContainerSerialNumber(void* handle, u32 container, u32* uid) {
  // The entry object checks the handle before its context is used. A failure there is returned
  // without sending anything.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    return CT_ContainerUidByNumber(entry.Context(), container, uid);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS CT_GetContainerUIDFromPartition(FSAAPI_CONTEXT* ctx, const Partition* record, u32* uid, u32 level) {
  u32 p0 = level;
  u32 value = 0;
  FSA_STATUS sent =
      CT_SendReceiveFIB(ctx, CT_PAR_TO_32BITS_UID, &p0, &value, nullptr, record, sizeof(*record), nullptr, 0, 0);
  if (sent != FSA_STS_SUCCESS) return sent;
  *uid = value;
  return FSA_STS_SUCCESS;
}

void CT_GetName(FSAAPI_CONTEXT* ctx, u32 container, char* name) {
  // `name` must have room for `CT_NAME_SIZE` bytes, the length asked for in the reply.
  u32 status = CtSend(ctx, CT_READ_NAME, container, nullptr, nullptr, nullptr, 0, name, CT_NAME_SIZE);
  CtExpect(status, CT_OK, FSA_STS_NO_CONTAINER_NAME);
}

FSA_STATUS CT_SetName(FSAAPI_CONTEXT* ctx, u32 container, const char* name) {
  char field[CT_NAME_SIZE] = {};
  // `field` is zero-filled, so a shorter name is zero-padded. `strnlen` caps the copy, so a name
  // of `CT_NAME_SIZE` bytes or more fills the field with no terminator. A null name sends all
  // zeros.
  if (name != nullptr) std::memcpy(field, name, strnlen(name, CT_NAME_SIZE));
  const u32 status = CtSend(ctx, CT_WRITE_NAME, container, nullptr, nullptr, field, CT_NAME_SIZE);
  // Unlike `CT_GetName`, a refusal is returned as a status rather than thrown, after the reply is
  // printed by name.
  if (status == CT_OK) return FSA_STS_SUCCESS;
  CT_DebugPrintStatus(static_cast<int>(status));
  return FSA_STS_CANNOT_SET_NAME;
}

u32 CT_GetContainerUsage(FSAAPI_CONTEXT* ctx, u32 container) {
  if (ctx->connectionKind != FSA_CONN_LOCAL) throw FSA_STATUS{NetworkGetContainerUsage(ctx, container)};
  return faos_CtrGetUsage(ctx, static_cast<int>(container));
}

void CT_GetContainerDelay(FSAAPI_CONTEXT* ctx, u32 container, u32* delay) {
  // `delay` is passed as param1, so its value goes out and param1 of the reply comes back into it.
  // The reply status is not checked.
  CtSend(ctx, CT_GET_DELAY, container, delay);
}

void CT_ReadUserFlags(FSAAPI_CONTEXT* ctx, u32 container, u16* flags) {
  u32 value = 0;
  // The controller's reply arrives in a 32-bit word, and only its low 16 bits are kept as the
  // flags.
  u32 status = CtSend(ctx, CT_READ_USER_FLAGS, container, &value);
  CtExpect(status, CT_READ_USER_FLAGS_OK, FSA_STS_CANNOT_READ_USER_FLAGS);
  *flags = static_cast<u16>(value);
}

void CT_WriteUserFlags(FSAAPI_CONTEXT* ctx, u32 container, u16 flags) {
  u32 value = flags;
  u32 status = CtSend(ctx, CT_WRITE_USER_FLAGS, container, &value);
  CtExpect(status, CT_WRITE_USER_FLAGS_OK, FSA_STS_CANNOT_WRITE_USER_FLAGS);
}

void CT_SetDumpContainerFlag(FSAAPI_CONTEXT* ctx, u32 container) {
  u16 flags = 0;
  CT_ReadUserFlags(ctx, container, &flags);
  // This is a read-modify-write in two exchanges: OR-ing 0x0002 into the current flags keeps every
  // other bit as read.
  CT_WriteUserFlags(ctx, container, static_cast<u16>(flags | 0x0002));
}

void CT_SetDumpActiveFlag(FSAAPI_CONTEXT* ctx, u32 container) {
  u16 flags = 0;
  CT_ReadUserFlags(ctx, container, &flags);
  // Same read-modify-write as above, setting bit 0x0004 instead.
  CT_WriteUserFlags(ctx, container, static_cast<u16>(flags | 0x0004));
}

void CT_MirrorStatus(FSAAPI_CONTEXT* ctx, u32 container, MirrorStatus* out) {
  u32 status = CtSend(ctx, CT_MIRROR_STATUS, container, nullptr, nullptr, nullptr, 0, out, sizeof(*out));
  CtExpect(status, CT_MIRROR_STATUS_OK, FSA_STS_NO_MIRROR_STATUS);
}

void CT_GetSnapshotInfo(FSAAPI_CONTEXT* ctx, u32 container, FsaSnapshotInfo* out) {
  u32 status = CtSend(ctx, CT_GET_SNAPSHOT_INFO, container, nullptr, nullptr, nullptr, 0, out, sizeof(*out));
  CtExpect(status, CT_GETSSINFO_SUCCESS, FSA_STS_NO_SNAPSHOT_INFO);
}

void CT_GetFailover(FSAAPI_CONTEXT* ctx, u32 container, FailoverSlices* out) {
  // The failover commands address a container by its UID (see `FailoverAddressing`). The global
  // spare list, 99, is sent with 0.
  u32 addressing = FailoverAddressing(container);
  u32 status = CtSend(ctx, CT_GET_FAILOVER_DATA, container, &addressing, nullptr, nullptr, 0, out, sizeof(*out));
  CtExpect(status, CT_FAILOVER_DATA_DONE, FSA_STS_NO_FAILOVER_DATA);
  // A count larger than `CT_MAX_FAILOVER_SLICES` is cut down to it, so callers looping over
  // `count` stay within that bound.
  if (out->count > CT_MAX_FAILOVER_SLICES) out->count = CT_MAX_FAILOVER_SLICES;
}

int CT_IsContainerDead(FSAAPI_CONTEXT* ctx, u32 container) {
  u32 status = CtSend(ctx, CT_IS_CONTAINER_DEAD, container);
  // Only the two dead/not-dead replies are answers. Any other reply is printed and thrown as
  // `FSA_STS_CONTAINER_OUT_OF_RANGE`.
  if (status == CT_CONTAINER_DEAD) return 1;
  if (status == CT_CONTAINER_NOT_DEAD) return 0;
  CT_DebugPrintStatus(static_cast<int>(status));
  throw FSA_STS_CONTAINER_OUT_OF_RANGE;
}

// ---- changes ----------------------------------------------------------------------

void CT_MoveContainer(FSAAPI_CONTEXT* ctx, u32 container, u32 destination) {
  // Reply statuses refusing the move, each mapped to a specific library status. An unlisted
  // refusal becomes `FSA_STS_CANNOT_MOVE_CONTAINER`.
  static constexpr CtReplyRow rows[] = {{CT_CONTAINER_IS_LOCKED, FSA_STS_CONTAINER_LOCKED},
                                        {CT_MOVE_NO_CONTAINER, FSA_STS_NO_SUCH_CONTAINER},
                                        {CT_MOVE_CONTAINER_TO_LARGE, FSA_STS_CONTAINER_OUT_OF_RANGE},
                                        {CT_MOVE_CONTAINER_NOT_CONFIGED, FSA_STS_NO_SUCH_CONTAINER},
                                        {CT_MOVE_BAD_DESTINATION, FSA_STS_CONTAINER_OUT_OF_RANGE}};
  CtExpect(CtSend(ctx, CT_MOVE_CONTAINER, container, &destination), CT_MOVE_DONE, rows,
           FSA_STS_CANNOT_MOVE_CONTAINER);
  // The cache is invalidated only after `CtExpect` lets the reply through; a refused move leaves
  // it as it was.
  Changed(ctx);
}

void CT_DestroyContainer(FSAAPI_CONTEXT* ctx, u32 container, u32 value, int force) {
  // A nonzero `force` is sent as 2 in param2, otherwise 0. `value` goes out in param1.
  u32 p2 = force ? 2 : 0;
  CtExpect(CtSend(ctx, CT_DESTROY_CONTAINER, container, &value, &p2), CT_DESTROY_DONE, kLockedRefusal,
           FSA_STS_CANNOT_DELETE_CONTAINER);
  Changed(ctx);
}

void CT_AddLevel(FSAAPI_CONTEXT* ctx, u32 container) {
  // The partition limit is checked for one more partition before the command is sent.
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  CtExpect(CtSend(ctx, CT_ADD_LEVEL, container), CT_ADD_LEVEL_OK, FSA_STS_CANNOT_ADD_LEVEL);
  Changed(ctx);
}

void CT_SetMirrorDelay(FSAAPI_CONTEXT* ctx, u32 container, u32 delay) {
  static constexpr CtReplyRow rows[] = {{CT_DELAY_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE}};
  CtExpect(CtSend(ctx, CT_MIRROR_DELAY, container, &delay), CT_DELAY_SET, rows, FSA_STS_CANNOT_DELETE_CONTAINER);
}

void CT_ClearFileSystem(FSAAPI_CONTEXT* ctx, u32 container, int notify) {
  static constexpr CtReplyRow rows[] = {{CT_ZERO_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE}};
  // A quick zero is expected to finish within the request (`CT_ZERO_DONE`). `CT_Zero`, by
  // contrast, expects `CT_ZERO_STARTED`.
  u32 quick = CT_ZERO_QUICK;
  CtExpect(CtSend(ctx, CT_ZERO_CONTAINER_SPACE, container, &quick), CT_ZERO_DONE, rows,
           FSA_STS_CANNOT_CLEAR_FILE_SYSTEM);
  // The file-system change event is raised only when the caller asks for it.
  if (notify) AIF_FileSystemChange(ctx, container);
}

void CT_Zero(FSAAPI_CONTEXT* ctx, u32 container) {
  u32 all = CT_ZERO_ALL;
  CtExpect(CtSend(ctx, CT_ZERO_CONTAINER_SPACE, container, &all), CT_ZERO_STARTED, FSA_STS_CANNOT_START_ZERO);
  // For `hostOSType` 10, the wrapper sleeps 1000 through `FsaPHSleep` before announcing the
  // change.
  if (ctx->generalInfo.hostOSType == 10) FsaPHSleep(1000);
  AIF_FileSystemChange(ctx, container);
}

void CT_VolumeAdd(FSAAPI_CONTEXT* ctx, u32 container, u32 p1, u32 p2) {
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  u32 status = CtSend(ctx, CT_VOLUME_ADD, container, &p1, &p2);
  // Both `CT_VOLUME_UPDATED` and `CT_VOLUME_ADDED` count as success. Only a reply that is neither
  // goes through `CtExpect` and its locked-refusal rows.
  if (status != CT_VOLUME_UPDATED) CtExpect(status, CT_VOLUME_ADDED, kLockedRefusal, FSA_STS_CANNOT_ADD_TO_VOLUME);
  Changed(ctx);
}

void CT_VolumeAdd2(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  // This variant maps the not-locked reply as well as the locked one, and skips the partition
  // check that `CT_VolumeAdd` makes.
  static constexpr CtReplyRow rows[] = {{CT_CONTAINER_IS_LOCKED, FSA_STS_CONTAINER_LOCKED},
                                        {CT_CONTAINER_NOT_LOCKED, FSA_STS_CONTAINER_NOT_LOCKED}};
  u32 status = CtSend(ctx, CT_VOLUME_ADD2, container, &p1);
  if (status != CT_VOLUME_UPDATED) CtExpect(status, CT_VOLUME_ADDED, rows, FSA_STS_CANNOT_ADD_TO_VOLUME);
  Changed(ctx);
}

void CT_GenerateMirror(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  CtExpect(CtSend(ctx, CT_GEN_MIRROR, container, &p1), CT_MIRROR_START, kLockedRefusal, FSA_STS_CANNOT_START_MIRROR);
  Changed(ctx);
}

void CT_GenerateMirror2(FSAAPI_CONTEXT* ctx, const MirrorCommand* command) {
  // The limit is checked against `diskCount` partitions. The container argument is 0 because the
  // command record carries the target.
  CT_CheckMaxNumberOfPartitions(ctx, command->diskCount);
  CtExpect(CtSend(ctx, CT_GEN_MIRROR2, 0, nullptr, nullptr, command, sizeof(*command)), CT_MIRROR_START,
           kLockedRefusal, FSA_STS_CANNOT_START_MIRROR);
  Changed(ctx);
}

void CT_UnMirror(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_UNMIRROR, container), CT_UNMIRROR_DONE, kLockedRefusal, FSA_STS_CANNOT_UNMIRROR);
  Changed(ctx);
}

namespace {
void SplitCommand(FSAAPI_CONTEXT* ctx, u32 command, u32 container, u32 p1, u32 p2) {
  // Every split variant expects `CT_SPLIT_DONE` and invalidates the partition cache only after
  // success.
  CtExpect(CtSend(ctx, command, container, &p1, &p2), CT_SPLIT_DONE, kLockedRefusal, FSA_STS_CANNOT_SPLIT_MIRROR);
  Changed(ctx);
}
}  // namespace

void CT_Split(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  // The plain split sends `CT_FAKE_SIM_SIGNATURE` as param2, while the broken-mirror splits send
  // zeros in both words.
  SplitCommand(ctx, CT_SPLIT, container, p1, CT_FAKE_SIM_SIGNATURE);
}
void CT_SplitTwo(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  SplitCommand(ctx, CT_SPLIT2, container, p1, CT_FAKE_SIM_SIGNATURE);
}
void CT_SplitBroken(FSAAPI_CONTEXT* ctx, u32 container) { SplitCommand(ctx, CT_SPLIT_BROKEN, container, 0, 0); }
void CT_SplitBrokenTwo(FSAAPI_CONTEXT* ctx, u32 container) { SplitCommand(ctx, CT_SPLIT_BROKEN2, container, 0, 0); }

u32 CT_AbortMirror(FSAAPI_CONTEXT* ctx, u32 container) {
  u32 status = CtSend(ctx, CT_ABORT_MIRROR_COMMAND, container);
  // Either abort reply is accepted. Returning it tells the caller whether a merge or a creation
  // was aborted.
  if (status != CT_ABORT_MERGE_DONE) CtExpect(status, CT_ABORT_CREATE_DONE, FSA_STS_CANNOT_ABORT_MIRROR);
  return status;
}

namespace {
void FailoverCommand(FSAAPI_CONTEXT* ctx, u32 command, u32 container, u32 p1) {
  u32 addressing = FailoverAddressing(container);
  // The container goes out as p0, `p1` as param1 and the addressing word as param2. Only
  // `CT_FAILOVER_WRITTEN` is accepted.
  CtExpect(CtSend(ctx, command, container, &p1, &addressing), CT_FAILOVER_WRITTEN, FSA_STS_CANNOT_CHANGE_FAILOVER);
}
}  // namespace

void CT_AssignFailover(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  FailoverCommand(ctx, CT_ASSIGN_FAILOVER, container, p1);
}
void CT_ClearFailover(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  FailoverCommand(ctx, CT_CLEAR_FAILOVER, container, p1);
}

void CT_MakeReadOnly(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_MAKE_READ_ONLY, container), CT_PROTECTION_CHANGE_DONE, FSA_STS_CANNOT_MAKE_READ_ONLY);
}
void CT_MakeReadWrite(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_MAKE_READ_WRITE, container), CT_PROTECTION_CHANGE_DONE, FSA_STS_CANNOT_MAKE_READ_WRITE);
}

void CT_Promote(FSAAPI_CONTEXT* ctx, u32 container) {
  static constexpr CtReplyRow rows[] = {{CT_CANT_PROMOTE, FSA_STS_CANNOT_PROMOTE},
                                        {CT_NO_DEVICE, FSA_STS_NO_SUCH_CONTAINER},
                                        {CT_PROMOTE_BAD_TYPE, FSA_STS_BAD_CONTAINER_TYPE}};
  // A promote can add a partition, so the limit is checked for one before sending.
  CT_CheckMaxNumberOfPartitions(ctx, 1);
  CtExpect(CtSend(ctx, CT_PROMOTE, container), CT_PROMOTED, rows, FSA_STS_CANNOT_PROMOTE);
  Changed(ctx);
}

void CT_ScrubContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_SCRUB, container), CT_SCRUB_STARTED, kScrubRows, FSA_STS_CANNOT_START_SCRUB);
}
void CT_Scrub2Container(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_SCRUB2, container), CT_SCRUB_STARTED, kScrubRows, FSA_STS_CANNOT_START_SCRUB);
}
void CT_CheckContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_SCRUB_NOFIX, container), CT_SCRUB_STARTED, kCheckRows, FSA_STS_CANNOT_START_CHECK);
}
void CT_Check2Container(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_SCRUB2_NOFIX, container), CT_SCRUB_STARTED, kCheckRows, FSA_STS_CANNOT_START_CHECK);
}

void CT_FlushContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_FLUSH, container), CT_FLUSH_DONE, FSA_STS_CONTAINER_OUT_OF_RANGE);
}
void CT_LockDrainContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  // A drain refused for a container in use (locked, busy) or in no state
  // to go offline says so; no such container is out of range.
  static constexpr CtReplyRow rows[] = {{CT_CONTAINER_IS_LOCKED, FSA_STS_CONTAINER_IN_USE},
                                        {CT_SCRUB_WRONG_STATE, FSA_STS_CONTAINER_WRONG_STATE}};
  CtExpect(CtSend(ctx, CT_LOCK_DRAINIO, container), CT_LOCK_DRAIN_DONE, rows, FSA_STS_CONTAINER_OUT_OF_RANGE);
}
void CT_OfflineContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_CONTAINER_OFFLINE, container), CT_OFFLINE_DONE, FSA_STS_CONTAINER_WRONG_STATE);
}

FSA_STATUS CT_RestartMorph(FSAAPI_CONTEXT* ctx, u32 container) {
  // `CT_MORPH_OK` itself is mapped to a refusal, because only `CT_MORPH_STARTED` is accepted for a
  // restart.
  static constexpr CtReplyRow rows[] = {
      {CT_MORPH_OK, FSA_STS_CANNOT_RECONFIGURE},          {CT_MORPH_ERROR, FSA_STS_CANNOT_RECONFIGURE},
      {CT_MORPH_BAD_CHUNKSIZE, FSA_STS_MORPH_BAD_CHUNK},  {CT_MORPH_BAD_CONTAINER, FSA_STS_CONTAINER_OUT_OF_RANGE},
      {CT_MORPH_TOO_SMALL, FSA_STS_MORPH_TOO_SMALL},      {CT_MORPH_BAD_TYPE, FSA_STS_MORPH_BAD_TYPE},
      {CT_MORPH_CONFLICT, FSA_STS_MORPH_CONFLICT},        {CT_MORPH_NO_MEMORY, FSA_STS_OUT_OF_MEMORY},
      {CT_MORPH_NOT_SUPPORT, FSA_STS_NOT_SUPPORTED},
      {CT_MORPH_TOO_SMALL_CONTAINER, FSA_STS_MORPH_CONTAINER_TOO_SMALL},
      {CT_MORPH_TOO_FEW_ELEMENTS, FSA_STS_MORPH_TOO_FEW_ELEMENTS}};
  CtExpect(CtSend(ctx, CT_RESTART_MORPH, container), CT_MORPH_STARTED, rows, FSA_STS_CANNOT_RECONFIGURE);
  // Reached only once the restart is accepted; refusals leave through `CtExpect`.
  return FSA_STS_SUCCESS;
}

u32 CT_Copy(FSAAPI_CONTEXT* ctx, u32 container, u32 p1) {
  static constexpr CtReplyRow rows[] = {{CT_COPY_BAD_CAPACITY, FSA_STS_COPY_CAPACITY_MISMATCH},
                                        {CT_COPY_DIFFERENT_CAPACITIES, FSA_STS_COPY_CAPACITY_MISMATCH}};
  u32 status = CtSend(ctx, CT_COPY, container, &p1);
  CtExpect(status, CT_COPY_STARTED, rows, FSA_STS_CANNOT_START_COPY);
  // Only `CT_COPY_STARTED` can reach this return, so the returned status is always that value.
  return status;
}

void CT_LockContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_LOCK_CONTAINER, container), CT_LOCK_OK, FSA_STS_CANNOT_LOCK_CONTAINER);
}
void CT_UnlockContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_UNLOCK_CONTAINER, container), CT_UNLOCK_OK, FSA_STS_CANNOT_UNLOCK_CONTAINER);
}

void CT_PauseIo(FSAAPI_CONTEXT* ctx, u32 p0, u32 p1, u32 p2) {
  // `p0` is sent as given, with no container lookup, along with `p1` and `p2` as param1 and
  // param2.
  CtExpect(CtSend(ctx, CT_PAUSE_IO, p0, &p1, &p2), CT_PAUSE_SUCCESS, FSA_STS_CANNOT_PAUSE_IO);
}

void CT_ReleaseIo(FSAAPI_CONTEXT* ctx) {
  u32 status = CtSend(ctx, CT_RELEASE_IO);
  // Releasing when nothing is paused is not an error. It returns quietly and leaves the partition
  // cache alone.
  if (status == CT_RELEASE_NOT_PAUSED) return;
  CtExpect(status, CT_RELEASE_SUCCESS, FSA_STS_CANNOT_RELEASE_IO);
  Changed(ctx);
}

void CT_MakeSnapshot(FSAAPI_CONTEXT* ctx, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6) {
  static constexpr CtReplyRow rows[] = {{CT_CONTAINER_IS_LOCKED, FSA_STS_CONTAINER_LOCKED},
                                        {CT_MAKE_SS_BAD_CHUNK_SIZE, FSA_STS_SNAPSHOT_BAD_CHUNK},
                                        {CT_MAKE_SS_NVRAM_EXHAUSTED, FSA_STS_SNAPSHOT_NVRAM_EXHAUSTED},
                                        {CT_MAKE_SS_NOT_OFFERED, FSA_STS_SNAPSHOTS_NOT_OFFERED}};
  // A snapshot adds two partitions, the snapshot and its backing, so the limit is checked for two.
  CT_CheckMaxNumberOfPartitions(ctx, 2);
  // The fourth and fifth words go out in swapped order.
  SnapshotRequest rq{};
  rq.source = a1;
  rq.backing = a2;
  rq.hidden = a3;
  rq.compact = a5;
  rq.chunk = a4;
  // A zero signature is replaced with `CT_FAKE_SIM_SIGNATURE`, so the record never carries 0
  // there.
  rq.signature = a6 != 0 ? a6 : CT_FAKE_SIM_SIGNATURE;
  CtExpect(CtSend(ctx, CT_MAKE_SNAPSHOT, 0, nullptr, nullptr, &rq, sizeof(rq)), CT_MAKE_SNAPSHOT_OK, rows,
           FSA_STS_CANNOT_MAKE_SNAPSHOT);
  Changed(ctx);
}

void CT_RemoveSnapshot(FSAAPI_CONTEXT* ctx, u32 container) {
  CtExpect(CtSend(ctx, CT_REMOVE_SNAPSHOT, container), CT_REMOVE_SNAPSHOT_OK, kLockedRefusal,
           FSA_STS_CANNOT_REMOVE_SNAPSHOT);
  Changed(ctx);
}

void CT_EnableRaid5(FSAAPI_CONTEXT* ctx, u32 container) {
  // Only `CT_ENABLE_DONE` is accepted. The partition cache is not invalidated after this change.
  CtExpect(CtSend(ctx, CT_ENABLE_RAID5, container), CT_ENABLE_DONE, FSA_STS_CANNOT_ENABLE_RAID5);
}
