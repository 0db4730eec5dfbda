// Device-method requests (FIB 500, VM command 3) to the controller.
#pragma once

#include "api/fa_context.h"

constexpr u32 SCSI_METHOD_BUS_INFO = 9;
constexpr int SCSI_MAX_METHOD_DATA = 456;

// Sends method `method` on `object` with `size` bytes of data, copies the
// reply data back; 71 for data longer than one FIB, 72 when the controller
// reports a method failure. With throwOnError a failure is thrown.
FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, int object, u32 method, void* data, int size,
                        int throwOnError);
