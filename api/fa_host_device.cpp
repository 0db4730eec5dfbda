// Host-device hooks of the library: thin forms over the port layer's
// container device plumbing, by handle and by context.
#include "api/fa_host_device.h"

#include <memory>

#include "api/fa_platform_stubs.h"

namespace {

// A remote context whose top-most host is not this kind of host is served
// by the remote forms.
bool ServedRemotely(const FSAAPI_CONTEXT* ctx) {
  // A local context is never served remotely. A remote one goes to the REM forms unless its
  // top-most OS type is 1.
  return ctx->connectionKind == FSA_CONN_REMOTE && ctx->generalInfo.topMostOSType != 1;
}

}  // namespace

FSA_STATUS FsaPrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int option1, int option2,
                                   FAOS_CTR_REMOVE_BASE** token) {
  // The token is cleared before any other step, so it is null on every failure and on the
  // no-host-driver path.
  if (token == nullptr) return FSA_STS_BAD_PARAMETER;
  *token = nullptr;
  if (ServedRemotely(ctx)) return FsaPrepareCtrForRemovalREM(ctx, container, option1, option2, token);
  // An adapter without a host driver succeeds here with no token, and the port layer is not
  // called.
  if (PCK_HasNoHostDriver(ctx)) return FSA_STS_SUCCESS;
  FAOS_CTR_REMOVE_BASE* made;
  try {
    made = faos_PrepareCtrForRemoval(ctx, container, option1, option2);
  } catch (FSA_STATUS status) {
    return status;
  }
  // A null token from the port layer counts as success only when simulatorFlag is 1; otherwise the
  // status below is returned and the token stays null.
  if (made == nullptr && ctx->simulatorFlag != 1) return FSA_STS_VOLUME_USED_BY_NETWARE;
  *token = made;
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaCtrRemovalComplete(FSAAPI_CONTEXT* ctx, int option1, int option2,
                                 FAOS_CTR_REMOVE_BASE* token) {
  // owned holds the token from entry. On the remote path it is still held and is deleted once the
  // REM form returns. On the local path release hands it to the port layer, so it is not deleted
  // here.
  std::unique_ptr<FAOS_CTR_REMOVE_BASE> owned(token);
  if (ServedRemotely(ctx)) return FsaCtrRemovalCompleteREM(ctx, option1, option2, token);
  try {
    faos_CtrRemovalComplete(ctx, option1, option2, owned.release());
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int flag) {
  if (ServedRemotely(ctx)) return FsaExposeCtrToOsREM(ctx, container, flag);
  try {
    faos_ExposeCtrToOs(ctx, container, flag);
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

// No remote test here: every context, local or remote, goes to the port layer.
FSA_STATUS FsaUnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container) {
  try {
    faos_UnExposeCtrToOs(ctx, container);
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaPrepareCtrForChange(FSAAPI_CONTEXT* ctx, u32 container, FAOS_CTR_CHANGE_BASE** token) {
  if (token == nullptr) return FSA_STS_BAD_PARAMETER;
  *token = nullptr;
  if (ServedRemotely(ctx)) return FsaPrepareCtrForChangeREM(ctx, container, token);
  try {
    *token = faos_PrepareCtrForChange(ctx, static_cast<int>(container));
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaCtrChangeComplete(FSAAPI_CONTEXT* ctx, int option1, int option2,
                                FAOS_CTR_CHANGE_BASE* token) {
  std::unique_ptr<FAOS_CTR_CHANGE_BASE> owned(token);
  if (ServedRemotely(ctx)) return FsaCtrChangeCompleteREM(ctx, option1, option2, token);
  try {
    faos_CtrChangeComplete(ctx, option1, option2, owned.release());
  } catch (FSA_STATUS status) {
    return status;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaCtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int* isBoot) {
  if (ServedRemotely(ctx)) return FsaCtrIsSystemBootDeviceREM(ctx, container, isBoot);
  // No try surrounds this call, so a status the port layer throws propagates to the caller.
  const int boot = faos_CtrIsSystemBootDevice(ctx, container);
  // isBoot is optional; with null the answer is dropped but the status is still success.
  if (isBoot != nullptr) *isBoot = boot;
  return FSA_STS_SUCCESS;
}

// Exported forms: the context by handle, nothing else of the entry sequence.

FSA_STATUS FsaPrepareCtrForRemoval(void* handle, int container, int option1, int option2,
                                   FAOS_CTR_REMOVE_BASE** token) {
  // Cleared before the handle lookup, so an unknown handle also leaves the token null.
  if (token != nullptr) *token = nullptr;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  return FsaPrepareCtrForRemoval(ctx, container, option1, option2, token);
}

FSA_STATUS FsaCtrRemovalComplete(void* handle, int option1, int option2, FAOS_CTR_REMOVE_BASE* token) {
  // Taking the token first means an unknown handle or a missing host driver deletes it instead of
  // leaving it with the caller.
  std::unique_ptr<FAOS_CTR_REMOVE_BASE> owned(token);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  // Only the exported completion tests for a missing host driver. The internal form called with a
  // context goes to the port layer or remote form without this test.
  if (PCK_HasNoHostDriver(ctx)) return FSA_STS_SUCCESS;
  return FsaCtrRemovalComplete(ctx, option1, option2, owned.release());
}

FSA_STATUS FsaExposeCtrToOs(void* handle, int container, int flag) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  return FsaExposeCtrToOs(ctx, container, flag);
}

FSA_STATUS FsaPrepareCtrForChange(void* handle, u32 container, FAOS_CTR_CHANGE_BASE** token) {
  if (token != nullptr) *token = nullptr;
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  return FsaPrepareCtrForChange(ctx, container, token);
}

FSA_STATUS FsaCtrChangeComplete(void* handle, int option1, int option2, FAOS_CTR_CHANGE_BASE* token) {
  std::unique_ptr<FAOS_CTR_CHANGE_BASE> owned(token);
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  return FsaCtrChangeComplete(ctx, option1, option2, owned.release());
}

FSA_STATUS FsaCtrIsSystemBootDevice(void* handle, int container, int* isBoot) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  return FsaCtrIsSystemBootDevice(ctx, container, isBoot);
}
