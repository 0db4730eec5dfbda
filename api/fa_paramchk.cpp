// Parameter checks on drives.
#include "api/fa_paramchk.h"

#include "api/fa_async.h"

u32 PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask, FSA_THROW_MODE mode) {
  if ((mask & PCK_SCSI_TASK_RUNNING) &&
      AIF_GetTaskListForScsi(ctx, static_cast<u32>(driveHandle), nullptr) > 0) {
    if (mode == FSA_THROW_IT) throw FSA_STATUS{FSA_STS_DEVICE_TASK_RUNNING};
    return 1;
  }
  return 0;
}

void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask) {
  PCK_ScsiDeviceIs(ctx, driveHandle, mask, FSA_THROW_IT);
}
