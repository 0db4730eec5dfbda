// Drive-letter links of a container and the host's letter usage: the entry
// checks in full, then this platform's port entries, which answer 514.
#include "api/fa_drive_letters.h"

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_platform_stubs.h"

namespace {

// Feature bit of a clustering controller in the general information.
constexpr u32 kClusteringFeature = 0x2;

// Assigning needs one of the open modes 1, 3, 4, 5 and 6.
bool AssigningMode(u32 mode) {
  return mode == FSA_ACC_READ_WRITE || mode == FSA_ACC_LL_READ_WRITE || mode == FSA_ACC_SNAPSHOT ||
         mode == FSA_ACC_LL_SNAPSHOT || mode == FSA_ACC_UTILITY;
}

}  // namespace

// Only the assign operation requires one of the assigning modes and a non-W2K top OS. Operations 5
// and 6 need no more than the open. Every other value, remove included, must pass the read-write
// class, which FsaCheckAccessClass grants only to modes 1, 3 and 6.
FSA_STATUS FsaNTLinkForContainer(void* handle, int operation, const tag_FSA_CONTAINER* container,
                                 const char* letter) {
  // The entry holds the context's guards until return and accepts any open mode, so stricter
  // checks per operation follow.
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (operation == FSA_NTLINK_ASSIGN) {
    if (!AssigningMode(ctx->accessMode)) return FSA_STS_NEEDS_READ_WRITE;
    if (IsTopMostOsW2K(ctx)) return FSA_STS_NOT_AVAILABLE_ON_W2K;
  } else if (operation != FSA_NTLINK_OTHER_5 && operation != FSA_NTLINK_OTHER_6) {
    if (FSA_STATUS status = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE); status != FSA_STS_SUCCESS)
      return status;
  }
  // The port call reports failure by throwing an FSA_STATUS, which is caught here and returned as
  // the call's result.
  try {
    faos_NTLinkForContainer(ctx, operation, container, 1, letter, 0, 0);
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaGetDriveLetterUsage(void* handle, u32 usage[FSA_DRIVE_LETTER_COUNT]) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    // Remote connections go to the network path; only local ones reach the port layer, whose
    // thrown status is returned unchanged.
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkGetDriveLetterUsage(handle, usage);
    return fant_GetDriveLetterUsage(ctx, usage);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaLinkForContainerExInternal(void* handle, u32 adapterSerial, int operation,
                                         const tag_FSA_CONTAINER* container, const char* letter) {
  {
    // This entry only validates the handle. Its guards end with the block, before the member
    // handle's own entry opens inside FsaNTLinkForContainer.
    FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
    if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  }
  void* member = nullptr;
  // The serial is looked up in the cluster list to get the member handle, and any failure there is
  // returned as is.
  const FSA_STATUS found = FsaGetHandleFromSerial(handle, adapterSerial, &member);
  if (found != FSA_STS_SUCCESS) return found;
  return FsaNTLinkForContainer(member, operation, container, letter);
}

FSA_STATUS FsaNTLinkForContainerEx(void* handle, u32 index, int operation, const tag_FSA_CONTAINER* container,
                                   const char* letter) {
  u32 serial = 0;
  {
    // This entry demands the read-write class itself and checks the paused flag explicitly, before
    // resolving the index to a serial.
    FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
    if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
    FSAAPI_CONTEXT* ctx = entry.Context();
    if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
    const FSA_STATUS found = FsaGetSerialNumFromIndex(handle, index, &serial);
    if (found != FSA_STS_SUCCESS) return found;
    // A remote clustering controller gets the serial forwarded over the network. Otherwise the
    // local path maps the serial back to a member handle.
    if (ctx->connectionKind == FSA_CONN_REMOTE && (ctx->generalInfo.featureBits & kClusteringFeature) != 0)
      return NetworkNTLinkForContainerExInternal(handle, serial, operation, container, letter);
  }
  // This call comes after the block, so this entry's guards are already released when the member's
  // entry is opened.
  return FsaLinkForContainerExInternal(handle, serial, operation, container, letter);
}

FSA_STATUS FsaGetDriveLetterUsageEx(void* handle, u32 index, u32 usage[FSA_DRIVE_LETTER_COUNT]) {
  {
    FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
    if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  }
  void* member = nullptr;
  // A bad index is returned as found, and usage is then left unwritten.
  const FSA_STATUS found = FsaGetHandleFromIndex(handle, index, &member);
  if (found != FSA_STS_SUCCESS) return found;
  return FsaGetDriveLetterUsage(member, usage);
}
