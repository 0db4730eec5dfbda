// Drive-letter links of a container and the host's letter usage: the entry
// checks in full, then this platform's port entries, which answer 514.
#include "api/fa_drive_letters.h"

#include "api/fa_context.h"
#include "api/fa_platform_stubs.h"

namespace {

// Assigning needs one of the open modes 1, 3, 4, 5 and 6.
bool AssigningMode(u32 mode) {
  return mode == FSA_ACC_READ_WRITE || mode == FSA_ACC_LL_READ_WRITE || mode == FSA_ACC_SNAPSHOT ||
         mode == FSA_ACC_LL_SNAPSHOT || mode == FSA_ACC_UTILITY;
}

}  // namespace

FSA_STATUS FsaNTLinkForContainer(void* handle, int operation, const tag_FSA_CONTAINER* container,
                                 const char* letter) {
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
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkGetDriveLetterUsage(handle, usage);
    return fant_GetDriveLetterUsage(ctx, usage);
  } catch (FSA_STATUS status) {
    return status;
  }
}
