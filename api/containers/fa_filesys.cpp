// The file-system request transport and the container file-system calls.
#include "api/containers/fa_filesys.h"

#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_diskset.h"
#include "api/fa_host_device.h"
#include "api/fa_internal.h"
#include "api/fa_library_fib.h"
#include "api/fa_paramchk_ctr.h"
#include "api/fa_platform_stubs.h"

namespace {

// Conditions that forbid a change of a container's file system: a member of
// a multilevel container (0x8), a fault-tolerant host disk (0x800000), and
// the dynamic-disk conditions of the high word (0x1, 0x4, 0x8).
constexpr u64 kFileSystemChangeRefusals = 0xD00800008ull;

// The changing calls' entry: read-write open, then the paused test.
FSA_STATUS Enter(FSA_API_ENTRY& entry) {
  // A failed entry returns its own status before the context is read. The paused test comes next,
  // so a paused adapter refuses the change before any container is examined.
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  if (entry.Context()->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  return FSA_STS_SUCCESS;
}

// Remote connections go to the network call. A container that the check below finds on another
// handle is forwarded as a fresh public call on that handle, which repeats that handle's entry
// checks.
FSA_STATUS RemoveFileSystem(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_CONTAINER* container) {
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkRemoveFileSystem(handle, container);
  if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
    return FsaRemoveFileSystem(FsaHandleFromNumber(partner), container);
  const u32 number = CT_GetInternalID(container);
  PCK_ThrowIfContainerIs(ctx, number, kFileSystemChangeRefusals);
  // Preparation must be paired with completion on every path. Completion is given 1 when the clear
  // fails and 0 when it succeeds.
  FAOS_CTR_REMOVE_BASE* removal = faos_PrepareCtrForRemoval(ctx, static_cast<int>(number), 1, 0);
  try {
    CT_ClearFileSystem(ctx, number, 1);
  } catch (FSA_STATUS) {
    // The container keeps its file system, and its host disk with it.
    faos_CtrRemovalComplete(ctx, static_cast<int>(number), 1, removal);
    throw;
  }
  faos_CtrRemovalComplete(ctx, static_cast<int>(number), 0, removal);
  // The host disk is offered to the OS again only after a successful clear, and that call's status
  // is the result.
  return FsaExposeCtrToOs(ctx, static_cast<int>(number), 0);
}

// Only local and remote connections are served; any other kind returns BAD_SIMULATOR_SETTING
// before the ownership test.
FSA_STATUS UpdateFileSystem(FSAAPI_CONTEXT* ctx, void* handle, const tag_FSA_CONTAINER* container,
                            const FSA_FILE_SYSTEM_PARAMETERS* parameters) {
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkUpdateFileSystem(handle, container, parameters);
  if (ctx->connectionKind != FSA_CONN_LOCAL) return FSA_STS_BAD_SIMULATOR_SETTING;
  if (const u32 partner = CTR_GET_RELEVANT_HANDLE(ctx, container))
    return FsaUpdateFileSystem(FsaHandleFromNumber(partner), container, parameters);
  PCK_ThrowIfContainerIs(ctx, CT_GetInternalID(container), kFileSystemChangeRefusals);
  // A nonzero miscStatusFlag refuses the update with MAINTENANCE_MODE, after the refusal
  // conditions have been checked.
  if (ctx->generalInfo.miscStatusFlag != 0) return FSA_STS_MAINTENANCE_MODE;
  // Without a host driver nothing is sent, and success is still returned.
  if (PCK_HasNoHostDriver(ctx)) return FSA_STS_SUCCESS;
  faos_XVBUpdateFileSystem(ctx, container, parameters);
  return FSA_STS_SUCCESS;
}

}  // namespace

// Both lengths are checked against 480 before the null tests, so an oversized length is refused
// with REPLY_TOO_LONG even when its buffer is null. The u16 cast below cannot truncate, since the
// length is at most 480.
FSA_STATUS FS_SendReceiveFib(FSAAPI_CONTEXT* ctx, const void* request, int requestLength, void* reply,
                             int replyLength) {
  if (requestLength < 0 || requestLength > FS_REQUEST_MAX_LENGTH || replyLength < 0 ||
      replyLength > FS_REQUEST_MAX_LENGTH)
    throw FSA_STS_CT_REPLY_TOO_LONG;
  if ((requestLength > 0 && request == nullptr) || (replyLength > 0 && reply == nullptr))
    throw FSA_STS_BAD_PARAMETER;
  _FIB fib = LibraryFib(NuFileSystem, static_cast<u16>(requestLength));
  // The request goes into the FIB's payload, and the reply is copied back out of that same payload
  // after the exchange. A reply of 480 bytes therefore reads the whole payload, whatever length
  // the request had.
  if (requestLength > 0) std::memcpy(fib.data, request, static_cast<size_t>(requestLength));
  // A failure here is thrown as its status and propagates to the caller, so the reply copy below
  // runs only after a successful exchange.
  FsaInternalSendReceiveFib(ctx, &fib, 1);
  if (replyLength > 0) std::memcpy(reply, fib.data, static_cast<size_t>(replyLength));
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaRemoveFileSystem(void* handle, const tag_FSA_CONTAINER* container) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  // Entry and paused status take precedence over the null-container check below.
  if (FSA_STATUS status = Enter(entry); status != FSA_STS_SUCCESS) return status;
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  // Statuses thrown by the inner steps become the return value, so no exception leaves the API
  // call.
  try {
    return RemoveFileSystem(entry.Context(), handle, container);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Parameters are not checked here; they are handed on unchanged, even when null.
FSA_STATUS FsaUpdateFileSystem(void* handle, const tag_FSA_CONTAINER* container,
                               const FSA_FILE_SYSTEM_PARAMETERS* parameters) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (FSA_STATUS status = Enter(entry); status != FSA_STS_SUCCESS) return status;
  if (container == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return UpdateFileSystem(entry.Context(), handle, container, parameters);
  } catch (FSA_STATUS status) {
    return status;
  }
}
