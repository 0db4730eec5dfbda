// Pause and resume of a controller's I/O, the paused state this process
// holds, and the reset of one SCSI bus. None of these runs the entry
// sequence's paused test: each tests the paused flag itself.
#include <cstring>

#include "api/containers/fa_ct.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_context.h"

namespace {

// Modes of the pause command: a pause, and the pause a resume makes first.
constexpr u32 kPauseMode = 0;
constexpr u32 kPauseBeforeRelease = 1;

// The pause or resume of one adapter, under that adapter's own guard.
FSA_STATUS internalPauseResumeIo(void* handle, u32 seconds, int ignored) {
  (void)ignored;
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  try {
    if (seconds > 0) {
      if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
      if (seconds > FSA_MAX_PAUSE_SECONDS) return FSA_STS_PAUSE_TOO_LONG;
      CT_PauseIo(ctx, seconds, kPauseMode, 0);
      ctx->paused = 1;
      return 1;
    }
    // A resume always pauses and releases, whoever paused the controller.
    if (ctx->paused.load() == 0) CT_PauseIo(ctx, FSA_MAX_PAUSE_SECONDS, kPauseBeforeRelease, 0);
    ctx->paused = 0;
    CT_ReleaseIo(ctx);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// The handle of a cluster-list entry once the handle's own adapter is not
// paused; its status otherwise.
FSA_STATUS MemberOf(void* handle, u32 index, void** member) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (entry.Status() != 1) return entry.Status();
  if (entry.Context()->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  return FsaGetHandleFromIndex(handle, index, member);
}

}  // namespace

FSA_STATUS FsaPauseResumeIo(void* handle, u32 seconds) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // The first failure ends the walk; adapters paused before it stay paused.
  for (u32 i = 0; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; ++i) {
    FSA_STATUS status = internalPauseResumeIo(FsaHandleFromNumber(ctx->cluster[i].handle), seconds, 0);
    if (status != 1) return status;
  }
  return 1;
}

FSA_STATUS FsaPauseResumeIoStatus(void* handle, u32* state) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (state == nullptr) return FSA_STS_BAD_PARAMETER;
  *state = ctx->paused.load() != 0 ? FSA_STS_ADAPTER_PAUSED : FSA_STS_NOT_PAUSED;
  return 1;
}

FSA_STATUS FsaPauseResumeIoStatusEx(void* handle, u32 index, u32* state) {
  void* member = nullptr;
  FSA_STATUS status = MemberOf(handle, index, &member);
  if (status != 1) return status;
  return FsaPauseResumeIoStatus(member, state);
}

FSA_STATUS FsaResetScsiBus(void* handle, u32 bus) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE, false);
  if (entry.Status() != 1) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  if (ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  try {
    FSA_BUS_INFO info;
    std::memset(&info, 0, sizeof(info));
    SCSI_sendfib(ctx, 0, SCSI_METHOD_BUS_INFO, &info, sizeof(info), 1);
    if (bus >= info.numberOfBuses) return FSA_STS_NO_SUCH_CHANNEL;
    u32 data = bus;
    SCSI_sendfib(ctx, 0, SCSI_METHOD_RESET_BUS, &data, sizeof(data), 1);
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaResetScsiBusEx(void* handle, u32 index, u32 bus) {
  void* member = nullptr;
  FSA_STATUS status = MemberOf(handle, index, &member);
  if (status != 1) return status;
  return FsaResetScsiBus(member, bus);
}
