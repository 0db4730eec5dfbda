// Parameter checks the device and container operations ask before they
// change anything: whether a drive has a task running.
#pragma once

#include "api/fa_context.h"

// Mask bit of PCK_ScsiDeviceIs: a task runs on the drive (refused with 270).
constexpr u32 PCK_SCSI_TASK_RUNNING = 1;

// 0 when no condition of the mask holds; otherwise mode FSA_THROW_IT throws
// the condition's status and FSA_RETURN_IT returns 1.
u32 PCK_ScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask, FSA_THROW_MODE mode);
void PCK_ThrowIfScsiDeviceIs(FSAAPI_CONTEXT* ctx, int driveHandle, u32 mask);
