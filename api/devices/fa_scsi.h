// Device methods (FIB 500, VM command 3): the request itself, the drive
// handle in both directions, the verify and zero tasks, drive blinking and
// the exported drive operation FsaStorageDevice.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"
#include "port/fsa_device.h"

// Sends method `method` on `object` (a drive handle, 0 or a component) with
// `size` bytes of data and copies the reply data back: 71 for data longer
// than one FIB (nothing sent), 72 when the controller reports a method
// failure. With throwOnError a failure is thrown.
FSA_STATUS SCSI_sendfib(FSAAPI_CONTEXT* ctx, int object, u32 method, void* data, int size,
                        int throwOnError);
// The same to a given method target word (SCSI_METHOD_TARGET_BATTERY for the
// battery methods), so that no caller changes the context's word under the
// threads that read it.
FSA_STATUS SCSI_sendfibToTarget(FSAAPI_CONTEXT* ctx, u32 target, int object, u32 method,
                                void* data, int size, int throwOnError);

// How a walk of the devices (method 1, the next device) ends on a failed
// request: the controller's refusal means there is no further device (10);
// a request that never reached the controller, or whose reply could not be
// read, is that failure, never an empty end of the walk.
inline FSA_STATUS SCSI_NextDeviceEnd(FSA_STATUS sent) {
  return sent == FSA_STS_DEVICE_METHOD_FAILED ? FSA_STS_NO_MORE_DEVICES : sent;
}

// Drive handle: (bus & 63) x 128 + (lun & 7) x 16 + (target & 15); -1 for a
// device whose kind is not 0.
int SCSI_GetInternalID(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device);
// The device of a drive handle; its serial is that of the adapter owning the
// drive's disk set, or this adapter's.
void SCSI_GetStandardID(FSAAPI_CONTEXT* ctx, FSA_STORAGE_DEVICE* out, int driveHandle);
// Whether the address fits a drive handle without wrapping onto another drive.
bool SCSI_AddressFits(const FSA_STORAGE_DEVICE* device);

// 1 when the slice holds a DOS partition (slice type 3); 0 for a negative slice.
int SCSI_hasDosPartition(FSAAPI_CONTEXT* ctx, int slice);
// Start a verify (repair 1: fix what it finds) or a zero of a drive as a
// controller task; failures are thrown (a refused verify as 518).
void SCSI_StartVerify(FSAAPI_CONTEXT* ctx, int driveHandle, int repair);
void SCSI_StartZero(FSAAPI_CONTEXT* ctx, int driveHandle);
// Blinks a drive for `seconds` (0xFFFFFFFF until stopped, 0 stops it).
FSA_STATUS SCSI_BlinkDrive(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device, u32 seconds);

// Operations of FsaStorageDevice.
enum FSA_STORAGE_DEVICE_OPERATION : u32 {
  FSA_SD_VERIFY = 0,
  FSA_SD_VERIFY_REPAIR = 1,
  FSA_SD_ZERO_NO_DOS_NO_MBR = 2,  // refuses a drive with a DOS partition or an MBR
  FSA_SD_ZERO_NO_MBR = 3,         // refuses a drive with an MBR
  FSA_SD_ZERO = 4,
  FSA_SD_ZERO_REMOVING = 5,       // removes the drive's containers first
  FSA_SD_REMOVE_DEAD = 6,
  FSA_SD_BLINK = 7,
  FSA_SD_UNSUPPORTED = 8,
};

#pragma pack(push, 1)
// The argument record of operations 6 and 7.
struct FSA_STORAGE_DEVICE_ARGS {
  u32 unused0;
  u32 blinkSeconds;  // 0xFFFFFFFF: until stopped
  u32 unused8;
  FSA_PARTITION deadPartition;  // operation 6: the one dead partition to remove
};
#pragma pack(pop)
static_assert(sizeof(FSA_STORAGE_DEVICE_ARGS) == 40);

constexpr u32 FSA_BLINK_UNTIL_STOPPED = 0xFFFFFFFF;

// Verify, zero, dead-partition removal or blinking of one drive; needs a
// read-write open.
FSA_STATUS FsaStorageDevice(void* handle, const FSA_STORAGE_DEVICE* device, u32 operation,
                            void* arguments);
