// SMART settings of a drive (its informational-exceptions page and the
// SMART state the controller keeps) and a drive's defect lists.
#pragma once

#include "api/fsa_types.h"

#pragma pack(push, 1)
// A drive's SMART settings as the library hands them out.
struct FSA_SMART_DATA {
  u32 supported;
  FSA_STORAGE_DEVICE device;
  u32 mrie;         // method of reporting informational exceptions, 0 to 15
  u32 dexcpt;       // exception reporting disabled
  u32 logerr;
  u32 perf;
  u32 reportCount;
  u32 state;        // the controller's SMART state word, shown as the error count
  u32 interval;     // interval timer
  u32 test;
  u32 mrieChangeable;
  u32 dexcptChangeable;
  u32 logerrChangeable;
  u32 perfChangeable;
  u32 reportCountChangeable;
  u32 intervalChangeable;
  u32 testChangeable;
};

// One defect of a drive.
struct FSA_DISK_DEFECT {
  u32 cylinder;
  u32 head;
  u32 sector;
};
#pragma pack(pop)
static_assert(sizeof(FSA_SMART_DATA) == 76);
static_assert(offsetof(FSA_SMART_DATA, mrie) == 16);
static_assert(offsetof(FSA_SMART_DATA, state) == 36);
static_assert(offsetof(FSA_SMART_DATA, mrieChangeable) == 48);
static_assert(sizeof(FSA_DISK_DEFECT) == 12);

// Defect lists of FsaGetDiskDefects.
constexpr int FSA_DEFECTS_PRIMARY = 0;
constexpr int FSA_DEFECTS_GROWN = 1;

// The settings of a drive (next 0), the first drive (next set, no device) or
// the drive after the one given (next set).
FSA_STATUS FsaGetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                 FSA_SMART_DATA* data);
// Writes the record's MRIE, flags, interval timer and report count to the
// drive; needs a read-write open.
FSA_STATUS FsaSetSmartDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                 FSA_SMART_DATA* data);
// Brings the controller's SMART state of the drive up to date (MRIE 6 only).
FSA_STATUS FsaUpdateSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device);
// Clears it; needs a read-write open.
FSA_STATUS FsaClearSmartDevice(void* handle, const FSA_STORAGE_DEVICE* device);
// The length of a defect list and, when `out` is given, up to `capacity`
// of its entries (5 when they do not all fit).
FSA_STATUS FsaGetDiskDefects(void* handle, const FSA_STORAGE_DEVICE* device, int list, u32* count,
                             FSA_DISK_DEFECT* out, u32 capacity);
