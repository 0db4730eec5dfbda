// The controller's battery-backed NVRAM and its battery: their state, the
// release of cache buffers no container owns, a battery recondition and the
// notice of a new battery.
#pragma once

#include "api/fa_context.h"

#pragma pack(push, 1)
// The NVRAM and battery state (operation 0) and the new battery's
// parameter (operation 3).
struct FSA_NVRAM_INFO {
  u32 nvramState;  // 0 disabled, 1 enabled, 2 error, 3 not checked (battery low or dead), 4 unknown
  u32 battery;     // FSA_BATTERY_STATE
  u32 nvramSize;   // bytes
  u32 value428;    // a further value of the controller's reply
  u32 newBattery;  // input of operation 3: its 16-bit parameter
};
#pragma pack(pop)
static_assert(sizeof(FSA_NVRAM_INFO) == 20);

enum FSA_NVRAM_OPERATION : u32 {
  FSA_NVRAM_STATE = 0,
  FSA_NVRAM_CLEAR = 1,        // releases cache buffers of containers that no longer exist
  FSA_NVRAM_RECONDITION = 2,  // starts a battery recondition
  FSA_NVRAM_NEW_BATTERY = 3,  // tells the controller a new battery was fitted
};

// Battery states as the library reports them.
enum FSA_BATTERY_STATE : u32 {
  FSA_BATTERY_NONE = 0,  // none or dead
  FSA_BATTERY_RECONDITIONING = 1,
  FSA_BATTERY_LOW = 2,
  FSA_BATTERY_NORMAL = 3,
};

// Operation 0 writes the record, operation 3 reads its new-battery word;
// operations 1 to 3 need a read-write open.
FSA_STATUS FsaNvram(void* handle, FSA_NVRAM_OPERATION op, FSA_NVRAM_INFO* info);
// The same on the clustered adapter of that index.
FSA_STATUS FsaNvramEx(void* handle, u32 adapterIndex, FSA_NVRAM_OPERATION op, FSA_NVRAM_INFO* info);
// Sends the new-battery method with its parameter: 1, or 535.
FSA_STATUS NVRAM_NewBattery(FSAAPI_CONTEXT* ctx, u32 value);
