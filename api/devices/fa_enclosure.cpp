// Enclosure management: the request block's routing and checks, the VM 12
// transport with its long replies, and the enclosure statuses.
#include "api/devices/fa_enclosure.h"

#include <algorithm>
#include <cstring>

#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "port/fsa_ct.h"

namespace {

// Views the request block's data area as the container-command payload; the pointer stays valid
// when the block is reassigned in place.
CT_PAYLOAD* Payload(_FIB& fib) { return reinterpret_cast<CT_PAYLOAD*>(fib.data); }

// The command goes in the high 16 bits and the sub-command in the low 16; for example, command 3
// with sub-command 2 gives 0x00030002.
u32 CommandWord(u32 command, u32 sub) { return command << 16 | sub; }

// Only a failing status is thrown, and only when throwFlag is nonzero; success is always returned.
FSA_STATUS Fail(FSA_STATUS status, int throwFlag) {
  if (throwFlag && status != FSA_STS_SUCCESS) throw status;
  return status;
}

// The continuation requests of a long reply: every piece into `out` (never
// past outLength), then the end request.
FSA_STATUS GatherLongReply(FSAAPI_CONTEXT* ctx, _FIB& fib, u32* p1, u32* p2, u32* p3, void* out,
                           u32 outLength) {
  // The first reply gives the layout of the long reply: param[1] is its total length, param[2] is
  // a value handed back through p1 on success, and handle names the transfer for every
  // continuation and end request.
  CT_PAYLOAD* p = Payload(fib);
  const u32 total = p->param[1];
  const u32 kept = p->param[2];
  const u32 id = p->handle;
  // This rounds up, so a total of two and a half times CT_DATA_SIZE needs 3 pieces, the last one
  // half of CT_DATA_SIZE.
  const u32 pieces = (total + CT_DATA_SIZE - 1) / CT_DATA_SIZE;
  u32 copied = 0;
  for (u32 i = 0; i < pieces; ++i) {
    // The block is rebuilt from scratch for each piece, so nothing from the previous reply leaks
    // into the request.
    fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
    p->vmCommand = VM_ContainerConfig;
    p->ctCommand = CT_CONTINUE_DATA;
    p->handle = id;
    p->chunk = i;
    const FSA_STATUS sent = FsaInternalSendReceiveFib(ctx, &fib, 0);
    if (sent != FSA_STS_SUCCESS) return sent;
    // A continuation reply must echo CT_CONTINUE_DATA with a zero VM status; otherwise the
    // transfer is abandoned and no end request is sent.
    if (p->ctCommand != CT_CONTINUE_DATA || p->vmCommand != 0) {
      UtilPrintDebugFormatted("Received wrong response2, aborting command\n");
      return FSA_STS_ENCLOSURE_FAILED;
    }
    const u32 piece = std::min(total - i * CT_DATA_SIZE, CT_DATA_SIZE);
    const u32 room = outLength > copied ? outLength - copied : 0;
    // With a null out, or once out is full, the piece is still fetched but nothing is copied.
    const u32 n = out != nullptr ? std::min(piece, room) : 0;
    // Every piece before the last is full, so i * CT_DATA_SIZE equals copied for as long as room
    // remains.
    if (n != 0) std::memcpy(static_cast<u8*>(out) + static_cast<size_t>(i) * CT_DATA_SIZE, p->data, n);
    copied += n;
  }
  // The end request closes the transfer named by id and is sent even when every piece was dropped.
  fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  p->vmCommand = VM_ContainerConfig;
  p->ctCommand = CT_STOP_DATA;
  p->handle = id;
  const FSA_STATUS sent = FsaInternalSendReceiveFib(ctx, &fib, 0);
  if (sent != FSA_STS_SUCCESS) return sent;
  if (p->ctCommand != CT_STOP_DATA) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return FSA_STS_ENCLOSURE_FAILED;
  }
  // When the end is confirmed, only p1 is set, to the value the first reply carried; p2 and p3
  // keep what the caller passed.
  if (p->param[0] == CT_CONTINUATION_STOP_OK) {
    if (p1 != nullptr) *p1 = kept;
    return FSA_STS_SUCCESS;
  }
  // An end reply that is not the end: read as a single reply.
  if (outLength > CT_DATA_SIZE) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n", total, outLength);
    return FSA_STS_ENCLOSURE_FAILED;
  }
  // Parameters and up to outLength bytes come from the end reply itself, and a nonzero VM status
  // there makes the result a failure.
  if (p1 != nullptr) *p1 = p->param[0];
  if (p2 != nullptr) *p2 = p->param[1];
  if (p3 != nullptr) *p3 = p->param[2];
  if (out != nullptr && outLength != 0) std::memcpy(out, p->data, outLength);
  return p->vmCommand == 0 ? FSA_STS_SUCCESS : FSA_STS_ENCLOSURE_FAILED;
}

// Sends one enclosure-management request and returns its reply parameters and data; null parameter
// pointers send 0 and receive nothing.
FSA_STATUS Exchange(FSAAPI_CONTEXT* ctx, u32 commandWord, u32* p1, u32* p2, u32* p3, const void* in,
                    u32 inLength, void* out, u32 outLength) {
  // The input must fit one packet, and this is checked before anything is sent.
  if (inLength > CT_DATA_SIZE) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n", inLength, outLength);
    return FSA_STS_ENCLOSURE_FAILED;
  }
  _FIB fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  CT_PAYLOAD* p = Payload(fib);
  p->vmCommand = VM_EnclosureMgt;
  p->ctCommand = commandWord;
  if (in != nullptr && inLength != 0) std::memcpy(p->data, in, inLength);
  p->param[0] = p1 != nullptr ? *p1 : 0;
  p->param[1] = p2 != nullptr ? *p2 : 0;
  p->param[2] = p3 != nullptr ? *p3 : 0;
  p->receiveLength = outLength;

  const FSA_STATUS sent = FsaInternalSendReceiveFib(ctx, &fib, 0);
  if (sent != FSA_STS_SUCCESS) return sent;
  // The reply's VM status is mapped without throwing; any nonzero mapping is returned at once,
  // before the command word is checked.
  const FSA_STATUS checked = ECM_CheckError(p->vmCommand, 0);
  if (checked != 0) return checked;
  if (p->ctCommand != commandWord) {
    UtilPrintDebugFormatted("Received wrong response, aborting command\n");
    return FSA_STS_ENCLOSURE_FAILED;
  }
  // A continuation marker in param[0] hands the rest of the reply to the piece-by-piece gathering.
  if (p->param[0] == CT_CONTINUATION_DATA) return GatherLongReply(ctx, fib, p1, p2, p3, out, outLength);
  // A single reply carries at most one packet, so a larger outLength fails, but only after the
  // request has already been sent.
  if (outLength > CT_DATA_SIZE) {
    UtilPrintDebugFormatted("Error: count larger then packet size fcount:%d tcount:%d\n", inLength, outLength);
    return FSA_STS_ENCLOSURE_FAILED;
  }
  if (p1 != nullptr) *p1 = p->param[0];
  if (p2 != nullptr) *p2 = p->param[1];
  if (p3 != nullptr) *p3 = p->param[2];
  if (out != nullptr && outLength != 0) std::memcpy(out, p->data, outLength);
  return FSA_STS_SUCCESS;
}

void* HandleOf(const FSAAPI_CONTEXT* ctx) { return FsaHandleFromNumber(ctx->handle); }

// Reads an enclosure's configuration reply, zeroed first so bytes a short long reply leaves out
// read as 0; a failure throws rather than returning.
EcmConfigReply ReadConfig(void* handle, u32 enclosure) {
  EcmConfigReply config;
  std::memset(&config, 0, sizeof(config));
  u32 p1 = enclosure;
  u32 p2 = 0;
  u32 p3 = 0;
  ECM_SendReceiveFIB(handle, CommandWord(ECM_CMD_ENCLOSURE, ECM_SUB_CONFIG), &p1, &p2, &p3, nullptr, 0, &config,
                     sizeof(config), 1);
  return config;
}

// The data class of a sub-command, as the block records it.
u32 DataMode(u32 sub) {
  const u32 cls = sub & ECM_DATA_CLASS_MASK;
  switch (cls) {
    case ECM_DATA_WORD:
    case ECM_DATA_CONFIG:
    case ECM_DATA_STATUS:
    case ECM_DATA_TO_CALLER:
    case ECM_DATA_FROM_CALLER:
      return cls;
  }
  return ECM_DATA_WORD;
}

// These are the only two command pairs that are applied on every partner as well.
bool IsClusterWide(u32 command, u32 sub) {
  return (command == ECM_CMD_TEMPERATURE && sub == ECM_SUB_SET_THRESHOLD) ||
         (command == ECM_CMD_ENCLOSURE && sub == ECM_SUB_SET_INTERVAL);
}

// Routes one enclosure request: it picks the buffers by data class, forwards slot preparation to
// the owning controller, checks write access, sends the request, then repeats cluster-wide
// settings on the partners.
FSA_STATUS EnclosureMgt(FSAAPI_CONTEXT* ctx, void* handle, FSA_ENCLOSURE_MGT* block) {
  if (block->command >= ECM_CMD_LIMIT) {
    UtilPrintDebugFormatted("Error: invalid enclosure management command: %d\n", block->command);
    return FSA_STS_BAD_ENCLOSURE_COMMAND;
  }
  // Sub-commands equal to ECM_SUB_LIMIT pass this check; only larger values are refused.
  if (block->subCommand > ECM_SUB_LIMIT) {
    UtilPrintDebugFormatted("Error: invalid enclosure management sub-command: %d\n", block->subCommand);
    return FSA_STS_NO_SUCH_ENCLOSURE;
  }
  const u32 cls = block->subCommand & ECM_DATA_CLASS_MASK;
  block->dataMode = DataMode(block->subCommand);
  const void* in = nullptr;
  u32 inLength = 0;
  void* out = nullptr;
  u32 outLength = 0;
  // A class outside the five sends and receives no data, although dataMode records the word class.
  switch (cls) {
    case ECM_DATA_WORD:
      out = block->data;
      outLength = 4;
      break;
    case ECM_DATA_CONFIG:
      out = block->data;
      outLength = ECM_CONFIG_REPLY_SIZE;
      break;
    case ECM_DATA_STATUS:
      out = block->data;
      outLength = ECM_STATUS_REPLY_SIZE;
      break;
    case ECM_DATA_TO_CALLER:
      // A null buffer is accepted only with a zero length.
      if (block->buffer == nullptr && block->dataLength != 0) return FSA_STS_BAD_PARAMETER;
      out = block->buffer;
      outLength = block->dataLength;
      break;
    case ECM_DATA_FROM_CALLER:
      if (block->buffer == nullptr && block->dataLength != 0) return FSA_STS_BAD_PARAMETER;
      in = block->buffer;
      inLength = block->dataLength;
      break;
  }

  // Slot preparation goes to the controller that owns the slot's drive,
  // under the number that controller knows the enclosure by.
  if (block->command == ECM_CMD_SLOT && block->subCommand == ECM_SUB_SLOT_PREPARE) {
    // This may throw for a slot at or beyond ECM_MAX_COMPONENTS; the throw is caught in
    // FsaEnclosureMgt.
    void* owner = ECM_GetOwnerAdapterHandle(ctx, block->enclosure, block->parameter2);
    if (owner != handle) {
      const int id = ECM_FindEnclId(ctx, owner, block->enclosure);
      if (id < 0) return FSA_STS_NO_SUCH_ENCLOSURE;
      // The forwarded call works on a copy, so the caller's block keeps its own enclosure number.
      FSA_ENCLOSURE_MGT copy = *block;
      copy.enclosure = static_cast<u32>(id);
      return FsaEnclosureMgt(owner, &copy);
    }
  }

  // Processor-count requests, and sub-commands with any read-only bit set, need only an open
  // handle; every other request needs read-write access.
  if (block->command != ECM_CMD_PROCESSOR_COUNT && (block->subCommand & ECM_READ_ONLY_BITS) == 0) {
    const FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE);
    if (access != FSA_STS_SUCCESS) return access;
  }

  // The parameters go by value: the block keeps what the caller set.
  u32 p1 = block->enclosure;
  u32 p2 = block->parameter2;
  u32 p3 = block->parameter3;
  // A failure throws here instead of returning, which skips both the serial stamp and the partner
  // settings.
  ECM_SendReceiveFIB(handle, CommandWord(block->command, block->subCommand), &p1, &p2, &p3, in, inLength, out,
                     outLength, 1);
  // Configuration replies get this adapter's serial number written into the reply data at
  // ECM_SERIAL_OFFSET.
  if (cls == ECM_DATA_CONFIG) {
    const u32 serial = ctx->generalInfo.serialNumber;
    std::memcpy(block->data + ECM_SERIAL_OFFSET, &serial, sizeof(serial));
  }

  // Settings that hold for the whole cluster are made on every partner
  // that sees the same enclosure. The first refusal is returned; the
  // settings made before it stay.
  if (IsClusterWide(block->command, block->subCommand)) {
    // Entry 0 is skipped, and the loop stops at clusterCount or FSA_MAX_CLUSTER_ENTRIES, whichever
    // is smaller.
    for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
      void* partner = FsaHandleFromNumber(ctx->cluster[i].handle);
      const int id = ECM_FindEnclId(ctx, partner, block->enclosure);
      // A partner that cannot map this enclosure is skipped and does not count as a failure.
      if (id < 0) continue;
      FSA_ENCLOSURE_MGT copy = *block;
      copy.enclosure = static_cast<u32>(id);
      const FSA_STATUS status = FsaEnclosureMgt(partner, &copy);
      if (status != FSA_STS_SUCCESS) return status;
    }
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

// Maps an enclosure status to a library status; OK gives 0, never thrown, and any code not listed
// becomes FSA_STS_ENCLOSURE_FAILED.
FSA_STATUS ECM_CheckError(u32 enclosureStatus, int throwFlag) {
  FSA_STATUS status;
  switch (enclosureStatus) {
    case ECM_STS_OK: return 0;
    case ECM_STS_NO_SUCH_PROCESSOR: status = FSA_STS_NO_SUCH_ENCLOSURE; break;
    case ECM_STS_ENCLOSURE_FAILED: status = FSA_STS_ENCLOSURE_NOT_WORKING; break;
    case ECM_STS_BAD_COMMAND: status = FSA_STS_BAD_ENCLOSURE_COMMAND; break;
    case ECM_STS_BAD_SUBCOMMAND: status = FSA_STS_BAD_ENCLOSURE_SUBCOMMAND; break;
    case ECM_STS_BAD_PARAMETER: status = FSA_STS_BAD_ENCLOSURE_PARAMETER; break;
    case ECM_STS_NOT_SUPPORTED: status = FSA_STS_ENCLOSURE_NOT_SUPPORTED; break;
    case ECM_STS_OFFLINE: status = FSA_STS_ENCLOSURE_OFFLINE; break;
    default: status = FSA_STS_ENCLOSURE_FAILED; break;
  }
  return Fail(status, throwFlag);
}

// An exception raised during the exchange becomes a status, so the caller gets either a returned
// status or, with throwFlag set, a thrown one.
FSA_STATUS ECM_SendReceiveFIB(void* handle, u32 commandWord, u32* p1, u32* p2, u32* p3, const void* in,
                              u32 inLength, void* out, u32 outLength, int throwFlag) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != FSA_STS_SUCCESS) return Fail(entry.Status(), throwFlag);
  FSA_STATUS status;
  try {
    status = Exchange(entry.Context(), commandWord, p1, p2, p3, in, inLength, out, outLength);
  } catch (FSA_STATUS thrown) {
    status = thrown;
  }
  return Fail(status, throwFlag);
}

// Finds the number another adapter uses for this adapter's enclosure by matching its partner-side
// bus, target and LUN; it returns -1 when the bus cannot be mapped or nothing matches.
int ECM_FindEnclId(FSAAPI_CONTEXT* ctx, void* other, u32 enclosure) {
  void* self = HandleOf(ctx);
  const EcmConfigReply mine = ReadConfig(self, enclosure);
  const int partnerBus = FsaMapToPartnerBus(self, mine.bus);
  if (partnerBus < 0 || partnerBus == 0xFF) return -1;
  u32 count = 0;
  u32 p1 = 0;
  u32 p2 = 0;
  u32 p3 = 0;
  ECM_SendReceiveFIB(other, CommandWord(ECM_CMD_PROCESSOR_COUNT, ECM_SUB_COUNT), &p1, &p2, &p3, nullptr, 0, &count,
                     sizeof(count), 1);
  // The scan stops at the other adapter's processor count or ECM_CMD_LIMIT, whichever is smaller,
  // and the first match wins.
  for (u32 i = 0; i < count && i < ECM_CMD_LIMIT; ++i) {
    const EcmConfigReply theirs = ReadConfig(other, i);
    if (theirs.bus == static_cast<u8>(partnerBus) && theirs.target == mine.target && theirs.lun == mine.lun)
      return static_cast<int>(i);
  }
  return -1;
}

// Gives the handle of the controller that owns the drive in the slot, falling back to this handle
// when the bus has no partner mapping, the drive's information cannot be read, the drive is not
// shared, its owner id is 0, or no cluster entry has that owner id.
void* ECM_GetOwnerAdapterHandle(FSAAPI_CONTEXT* ctx, u32 enclosure, u32 slot) {
  void* self = HandleOf(ctx);
  // The status record has room for 16 slots.
  if (slot >= ECM_MAX_COMPONENTS) throw FSA_STS_BAD_ENCLOSURE_PARAMETER;
  const EcmConfigReply config = ReadConfig(self, enclosure);
  const int partnerBus = FsaMapToPartnerBus(self, config.bus);
  if (partnerBus < 0 || partnerBus == 0xFF) return self;
  EcmStatusReply status;
  std::memset(&status, 0, sizeof(status));
  u32 p1 = enclosure;
  u32 p2 = slot;
  u32 p3 = 0;
  ECM_SendReceiveFIB(self, CommandWord(ECM_CMD_SLOT, ECM_SUB_SLOT_STATUS), &p1, &p2, &p3, nullptr, 0, &status,
                     sizeof(status), 1);
  FSA_STORAGE_DEVICE device;
  std::memset(&device, 0, sizeof(device));
  // The slot's drive address is tagged with this adapter's serial number so that it resolves to
  // this adapter's internal drive number.
  device.scsi.bus = status.slotAddress[slot].bus;
  device.scsi.target = status.slotAddress[slot].target;
  device.scsi.lun = status.slotAddress[slot].lun;
  device.scsi.adapterSerialNumber = ctx->generalInfo.serialNumber;
  const int drive = SCSI_GetInternalID(ctx, &device);
  FSA_DISK_SET_INFO info;
  std::memset(&info, 0, sizeof(info));
  u32 shared = 0;
  if (FsaGetDriveInfo(self, static_cast<u32>(drive), &info, &shared) != FSA_STS_SUCCESS) return self;
  if (shared == 0 || info.ownerId == 0) return self;
  for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i)
    if (FsaGetOwnerIdEx(self, i) == info.ownerId) return FsaHandleFromNumber(ctx->cluster[i].handle);
  return self;
}

FSA_STATUS FsaEnclosureMgt(void* handle, FSA_ENCLOSURE_MGT* block) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (block == nullptr) return FSA_STS_BAD_PARAMETER;
  // Remote connections are refused before any request is built.
  if (entry.Context()->connectionKind == FSA_CONN_REMOTE) return FSA_STS_NOT_AVAILABLE_ON_OS;
  try {
    // Statuses thrown by the throwing sends inside are caught here and returned to the caller.
    return EnclosureMgt(entry.Context(), handle, block);
  } catch (FSA_STATUS status) {
    return status;
  }
}
