// NVRAM and battery: the state query and the recondition as file-system
// requests, the release of cache buffers no container owns, and the
// new-battery device method.
#include "api/devices/fa_nvram.h"

#include <cstring>

#include "api/containers/fa_filesys.h"
#include "api/devices/fa_cache.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_platform_stubs.h"
#include "port/fsa_device.h"
#include "port/fsa_nvram.h"

namespace {

// The library's battery state for the controller's battery code.
u32 BatteryState(u32 code) {
  switch (code) {
    case FS_BATTERY_NONE: return FSA_BATTERY_NONE;
    case FS_BATTERY_LOW: return FSA_BATTERY_LOW;
    case FS_BATTERY_NORMAL: return FSA_BATTERY_NORMAL;
    case FS_BATTERY_RECONDITIONING: return FSA_BATTERY_RECONDITIONING;
    default: return FSA_BATTERY_NONE;
  }
}

// Sends one NVRAM request and judges the controller's two reply statuses.
FSA_STATUS NvramRequest(FSAAPI_CONTEXT* ctx, u32 subCommand, FsNvramReply* reply) {
  FsNvramRequest request;
  std::memset(&request, 0, sizeof(request));
  request.request = FS_REQUEST_NVRAM;
  request.subCommand = subCommand;
  std::memset(reply, 0, sizeof(*reply));
  FS_SendReceiveFib(ctx, &request, sizeof(request), reply, sizeof(*reply));
  if (reply->responseStatus != 0) {
    UtilPrintDebugFormatted("FsaNvram: Bad response Status = %d\n", reply->responseStatus);
    return FSA_STS_NVRAM_REQUEST_FAILED;
  }
  if (reply->commandStatus != 0) {
    UtilPrintDebugFormatted("FsaNvram: Bad NVRAM Command status = %d\n", reply->commandStatus);
    return FSA_STS_NVRAM_COMMAND_REFUSED;
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS ShowState(FSAAPI_CONTEXT* ctx, void* handle, FSA_NVRAM_INFO* info) {
  // Buffers that belong to no container (or a failed search for them) make
  // the NVRAM's state an error whatever the controller says.
  const FSA_STATUS orphans = FsaAreThereOphanRawBuffers(handle, 0);
  FsNvramReply reply;
  const FSA_STATUS status = NvramRequest(ctx, FS_NVRAM_STATE, &reply);
  if (status != FSA_STS_SUCCESS) return status;
  info->nvramState = reply.nvramState > FS_NVRAM_UNKNOWN ? FS_NVRAM_UNKNOWN : reply.nvramState;
  if (orphans != 0) info->nvramState = FS_NVRAM_ERROR;
  info->battery = BatteryState(reply.batteryCode);
  info->nvramSize = reply.nvramSize;
  info->value428 = reply.value428;
  return FSA_STS_SUCCESS;
}

FSA_STATUS Nvram(FSAAPI_CONTEXT* ctx, void* handle, FSA_NVRAM_OPERATION op, FSA_NVRAM_INFO* info) {
  if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkNvram(handle, op, info);
  if (op > FSA_NVRAM_NEW_BATTERY) return FSA_STS_BAD_OPERATION;
  if (op != FSA_NVRAM_STATE) {
    const FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_READ_WRITE);
    if (access != FSA_STS_SUCCESS) return access;
  }
  switch (op) {
    case FSA_NVRAM_STATE:
      if (info == nullptr) return FSA_STS_BAD_PARAMETER;
      return ShowState(ctx, handle, info);
    case FSA_NVRAM_CLEAR: {
      // Nothing goes to the NVRAM: the buffers of containers that no longer
      // exist are released. 0 and 1 say whether there were any; anything
      // else is a failure, reported.
      const FSA_STATUS released = FsaAreThereOphanRawBuffers(handle, 1);
      return released == 0 || released == 1 ? FSA_STS_SUCCESS : released;
    }
    case FSA_NVRAM_RECONDITION: {
      FsNvramReply reply;
      return NvramRequest(ctx, FS_NVRAM_RECONDITION, &reply);
    }
    case FSA_NVRAM_NEW_BATTERY:
      if (info == nullptr) return FSA_STS_BAD_PARAMETER;
      return NVRAM_NewBattery(ctx, info->newBattery);
  }
  return FSA_STS_BAD_OPERATION;
}

}  // namespace

FSA_STATUS NVRAM_NewBattery(FSAAPI_CONTEXT* ctx, u32 value) {
  // The battery's own target word goes with the request; the context's
  // word stays as it is for the threads that read it.
  u16 parameter = static_cast<u16>(value);
  const FSA_STATUS status =
      SCSI_sendfibToTarget(ctx, SCSI_METHOD_TARGET_BATTERY, 0, SCSI_METHOD_NEW_BATTERY, &parameter, sizeof(parameter), 0);
  return status == FSA_STS_SUCCESS ? FSA_STS_SUCCESS : FSA_STS_NEW_BATTERY_FAILED;
}

FSA_STATUS FsaNvram(void* handle, FSA_NVRAM_OPERATION op, FSA_NVRAM_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    return Nvram(entry.Context(), handle, op, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaNvramEx(void* handle, u32 adapterIndex, FSA_NVRAM_OPERATION op, FSA_NVRAM_INFO* info) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  try {
    if (entry.Context()->connectionKind == FSA_CONN_REMOTE && adapterIndex != 0)
      return NetworkNvramEx(handle, adapterIndex, op, info);
    void* partner = nullptr;
    const FSA_STATUS found = FsaGetHandleFromIndex(handle, adapterIndex, &partner);
    if (found != FSA_STS_SUCCESS) return found;
    return FsaNvram(partner, op, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}
