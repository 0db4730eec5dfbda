// Container-configuration command wrappers of the adapter, its slices and
// its partition table: the open's queries, slice and MBR reads, partition
// records in memory and on disk, and the configuration age.
#include <cwchar>

#include "api/containers/ct_wrapper_support.h"

namespace {

// The adapter's number: the index its name ends with (qvd3 is 3).
u32 CtAdapterNumber(const FSAAPI_CONTEXT* ctx) {
  // Scans at most 16 wide characters for the name's end, then walks back over the run of trailing
  // digits; a name without trailing digits gives 0.
  const wchar_t* name = ctx->generalInfo.adapterName;
  size_t end = 0;
  while (end < 16 && name[end] != 0) ++end;
  size_t start = end;
  while (start > 0 && name[start - 1] >= L'0' && name[start - 1] <= L'9') --start;
  u32 n = 0;
  // At most nine digits are read, so n stays below 1,000,000,000 and cannot wrap a u32. For
  // "qvd3": end is 4, start is 3, and n is 3.
  for (size_t i = start; i < end && i < start + 9; ++i) n = n * 10 + static_cast<u32>(name[i] - L'0');
  return n;
}

// Changes whose reply the controller answers with CT_OK: a refusal is
// reported, never taken for success.
FSA_STATUS CtChangeDone(u32 ctStatus, FSA_STATUS refusal) {
  // Returns the refusal instead of throwing it, so callers of the change wrappers decide what a
  // refused change means; the refused reply goes to the debug trace first.
  if (ctStatus == CT_OK) return FSA_STS_SUCCESS;
  CT_DebugPrintStatus(static_cast<int>(ctStatus));
  return refusal;
}

}  // namespace

void CT_UpdateEvents(FSAAPI_CONTEXT* ctx) {
  // Sends once per context, and only in the two read-write access modes. The flag is set after the
  // send, so a thrown transport failure leaves it clear and the next call tries again.
  if (ctx->eventUpdateSent) return;
  if (ctx->accessMode != FSA_ACC_READ_WRITE && ctx->accessMode != FSA_ACC_LL_READ_WRITE) return;
  CtSend(ctx, CT_OPEN_READ_WRITE);
  ctx->eventUpdateSent = 1;
}

void CT_ContainerParams(FSAAPI_CONTEXT* ctx, _ContainerParametersT* params) {
  // The controller's reply fills params; any status other than CT_PARAMETERS_OK throws
  // FSA_STS_NO_CONTAINER_PARAMS.
  u32 status = CtSend(ctx, CT_CONTAINER_OPTIONS, 0, nullptr, nullptr, nullptr, 0, params, sizeof(*params));
  CtExpect(status, CT_PARAMETERS_OK, FSA_STS_NO_CONTAINER_PARAMS);
}

void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, MiscAdapterStatus* misc) {
  u32 status = CtSend(ctx, CT_GET_MISC_STATUS, 0, nullptr, nullptr, nullptr, 0, misc, sizeof(*misc));
  CtExpect(status, CT_MISC_STATUS_OK, FSA_STS_NO_MISC_STATUS);
}

// The count is result word 0 itself, so no reply status is checked here.
u32 CT_GetPartitionTableSize(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_GET_PARTITION_COUNT); }

FSA_STATUS CT_GetSerialNumber(FSAAPI_CONTEXT* ctx, SerialNumberT* serial) {
  // The reply status is ignored: only a transport failure, thrown by CtSend, stops this from
  // returning success.
  CtSend(ctx, CT_READ_SERIAL_NUMBER, 0, nullptr, nullptr, nullptr, 0, serial, sizeof(*serial));
  return FSA_STS_SUCCESS;
}

void CT_GetPartitionInMemory(FSAAPI_CONTEXT* ctx, u32 entry, Partition* out) {
  // A zeroed record goes out as the send data, with the entry number in word 0; the answer lands
  // in out.
  Partition zero{};
  u32 status = CtSend(ctx, CT_GET_PARTITION_INFO, entry, nullptr, nullptr, &zero, sizeof(zero), out,
                      sizeof(*out));
  CtExpect(status, CT_GET_PARTITION_OK, FSA_STS_NO_PARTITION_TABLE);
}

void CT_GetPartitionsInMemory(FSAAPI_CONTEXT* ctx, Partition* out, u32 bytes) {
  // bytes is the caller's buffer size; the transport refuses a reply longer than this instead of
  // copying past it.
  u32 status = CtSend(ctx, CT_GET_PARTITION_TABLE, 0, nullptr, nullptr, nullptr, 0, out, bytes);
  CtExpect(status, CT_GET_PARTITION_TABLE_DONE, FSA_STS_NO_PARTITION_TABLE);
}

FSA_STATUS CT_GetPartitionOnDisk(FSAAPI_CONTEXT* ctx, u32 slice, u32 index, Partition* out) {
  // The index travels in word 2; as with the serial number, the reply status is not checked.
  CtSend(ctx, CT_READ_PARTITION, slice, nullptr, &index, nullptr, 0, out, sizeof(*out));
  return FSA_STS_SUCCESS;
}

void CT_GetDiskPartitions(FSAAPI_CONTEXT* ctx, u32 slice, Partition* out, u32 count) {
  // The product is taken in 64 bits. A count whose byte total would pass 32 bits is thrown before
  // any send, so it cannot wrap into a short receive length.
  const u64 bytes = u64{count} * sizeof(Partition);
  if (bytes > 0xFFFFFFFFu) throw FSA_STS_CT_REPLY_TOO_LONG;
  u32 status = CtSend(ctx, CT_GET_DISK_PARTITIONS, slice, nullptr, nullptr, nullptr, 0, out,
                      static_cast<u32>(bytes));
  CtExpect(status, CT_READ_PARTITIONS_DONE, FSA_STS_NO_PARTITION_TABLE);
}

FSA_STATUS CT_UpdatePartition(FSAAPI_CONTEXT* ctx, const Partition* record) {
  u32 status = CtSend(ctx, CT_UPDATE_PARTITION, 0, nullptr, nullptr, record, sizeof(*record));
  return CtChangeDone(status, FSA_STS_CANNOT_UPDATE_PARTITION);
}

FSA_STATUS CT_PartitionEntryZero(FSAAPI_CONTEXT* ctx, u32 entry) {
  return CtChangeDone(CtSend(ctx, CT_ZERO_PAR_ENTRY, entry), FSA_STS_CANNOT_UPDATE_PARTITION);
}

int CT_ReadMBR(FSAAPI_CONTEXT* ctx, u32 slice, SliceMBR* out) {
  u32 status = CtSend(ctx, CT_READ_MBR, slice, nullptr, nullptr, nullptr, 0, out, sizeof(*out));
  // Gives 1 only for CT_READ_MBR_OK; any other reply gives 0, and only a transport failure throws.
  return status == CT_READ_MBR_OK ? 1 : 0;
}

int CT_MbrExists(FSAAPI_CONTEXT* ctx, u32 slice) {
  SliceMBR mbr{};
  // Three results: 2 when the MBR could not be read, 1 when its signature matches, and 0
  // otherwise.
  if (!CT_ReadMBR(ctx, slice, &mbr)) return 2;
  return mbr.signature == CT_MBR_SIGNATURE ? 1 : 0;
}

FSA_STATUS CT_WriteMBR(FSAAPI_CONTEXT* ctx, u32 slice, u32 value) {
  // The value travels in word 2.
  return CtChangeDone(CtSend(ctx, CT_WRITE_MBR, slice, nullptr, &value), FSA_STS_CANNOT_UPDATE_PARTITION);
}

FSA_STATUS CT_WritePartitionToDisk(FSAAPI_CONTEXT* ctx, u32 slice, u32 index, const Partition* record) {
  u32 status = CtSend(ctx, CT_WRITE_PARTITION, slice, nullptr, &index, record, sizeof(*record));
  return CtChangeDone(status, FSA_STS_CANNOT_UPDATE_PARTITION);
}

u32 CT_GetConfigAge(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_READ_CONFIG_AGE); }

FSA_STATUS CT_SetConfigAge(FSAAPI_CONTEXT* ctx, u32 age) {
  return CtChangeDone(CtSend(ctx, CT_WRITE_CONFIG_AGE, age), FSA_STS_FAILURE);
}

// A generation holds only the configuration age, so two generations compare equal whenever the
// ages match.
void CT_GetGenerationId(FSAAPI_CONTEXT* ctx, tag_FSA_GENERATION* out) { out->age = CT_GetConfigAge(ctx); }

void CT_ConfigContainer(FSAAPI_CONTEXT* ctx, u32 container) {
  FSA_STATUS status = CtChangeDone(CtSend(ctx, CT_CONFIG_SINGLE_PRIMARY, container), FSA_STS_FAILURE);
  // A refusal is thrown, and the partition cache is invalidated only after the controller accepted
  // the change.
  if (status != FSA_STS_SUCCESS) throw status;
  CT_InvalidateCache(ctx);
}

void CT_ReConfig(FSAAPI_CONTEXT* ctx, u32 value) {
  FSA_STATUS status = CtChangeDone(CtSend(ctx, CT_RECONFIG, value), FSA_STS_FAILURE);
  if (status != FSA_STS_SUCCESS) throw status;
  CT_InvalidateCache(ctx);
}

u32 CT_CheckConflicts(FSAAPI_CONTEXT* ctx, u32 container) {
  // Returns the raw reply word, uninterpreted.
  return CtSend(ctx, CT_CONTAINER_EXISTS, container);
}

u32 CT_GetScsiMethod(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_GET_SCSI_METHOD); }

u32 CT_GetSliceCount(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_GET_SLICE_COUNT); }

u32 CT_GetSliceSize(FSAAPI_CONTEXT* ctx, u32 slice) { return CtSend(ctx, CT_SLICE_SIZE, slice); }

void CT_GetSliceInfo(FSAAPI_CONTEXT* ctx, u32 slice, u32* sectors, u32* word7, u32* word1,
                     u32* driveHandle, u32* adapterNumber, _DSKSLICE_TYPE* type) {
  SliceInfo info{};
  // The first four outputs must be non-null; the adapter number and the slice type are optional.
  CtSend(ctx, CT_GET_SLICE_INFO, slice, nullptr, nullptr, nullptr, 0, &info, sizeof(info));
  *sectors = info.usableSectors;
  *word7 = info.word7;
  *word1 = info.word1;
  *driveHandle = info.driveHandle;
  if (adapterNumber) *adapterNumber = info.adapterNumber;
  if (type) *type = info.sliceType;
}

int CT_GetSliceFromDriveHandle(FSAAPI_CONTEXT* ctx, u32 driveHandle, int throwMode, int* flag) {
  SliceInfo info{};
  u32 slice = driveHandle;
  // Sent in non-throwing mode so that throwMode alone decides between throwing and returning -1.
  // Word 0 carries the drive handle out and the slice back.
  FSA_STATUS status =
      CT_SendReceiveFIB(ctx, CT_GET_SLICE_FROM_DEVT, &slice, nullptr, nullptr, nullptr, 0, &info, sizeof(info), 0);
  // The flag is cleared before any return, so it reads 0 on every failure.
  if (flag) *flag = 0;
  if (status != FSA_STS_SUCCESS) {
    if (throwMode) throw status;
    return -1;
  }
  if (slice == CT_NO_SLICE) {
    if (throwMode) throw FSA_STS_NO_SUCH_DEVICE;
    return -1;
  }
  // The flag is set only when the slice belongs to this adapter (matched by its name's trailing
  // number), reports the same drive handle, and has slice type 7.
  if (flag && info.adapterNumber == CtAdapterNumber(ctx) && info.driveHandle == driveHandle && info.sliceType == 7)
    *flag = 1;
  return static_cast<int>(slice);
}

u32 CT_ReadLastDrive(FSAAPI_CONTEXT* ctx) { return CtSend(ctx, CT_READ_LAST_DRIVE); }

FSA_STATUS CT_WriteLastDrive(FSAAPI_CONTEXT* ctx, u32 value) {
  return CtChangeDone(CtSend(ctx, CT_WRITE_LAST_DRIVE, value), FSA_STS_FAILURE);
}

u32 CT_GetContainerCount(FSAAPI_CONTEXT* ctx, unsigned int* first, unsigned int* second) {
  // first and second travel as words 1 and 2 and come back holding the reply's values.
  return CtSend(ctx, CT_GET_CONTAINER_COUNT, 0, first, second);
}

FSA_STATUS CT_ReadData(FSAAPI_CONTEXT* ctx, char* buffer, int length, int slice, u32 block) {
  // A negative length returns 0 without sending. The result is 1 or 0, not an FSA status code.
  if (length < 0) return 0;
  u32 status = CtSend(ctx, CT_READ_DATA, static_cast<u32>(slice), &block, nullptr, nullptr, 0, buffer,
                      static_cast<u32>(length));
  return status == CT_DATA_READ_OK ? 1 : 0;
}

u32 CT_GetSliceFailoverCount(FSAAPI_CONTEXT* ctx, u32 slice) {
  constexpr int kBlockBytes = 512;
  constexpr u32 kFailoverBlock = 2;
  // Block 2 of the slice is read as 128 words, which make 64 eight-byte entries. An entry counts
  // when its first word equals either marker. An unreadable block gives 0.
  u32 block[kBlockBytes / 4] = {};
  if (!CT_ReadData(ctx, reinterpret_cast<char*>(block), kBlockBytes, static_cast<int>(slice), kFailoverBlock))
    return 0;
  u32 count = 0;
  for (u32 entry = 0; entry < kBlockBytes / 8; ++entry) {
    const u32 first = block[entry * 2];
    if (first == CT_FAILOVER_MARKER || first == CT_FAILOVER_MARKER_ALT) ++count;
  }
  return count;
}
