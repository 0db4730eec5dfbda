// Handler support routines: whether an adapter is open, completing devices,
// free space and containers against the controller, choosing the cluster
// partner, and waiting for a controller task.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "api/fsa_types.h"
#include "cli/fc_types.h"

class CVrenCmdCLI;

// Pieces of free space one command may take (its reservation table).
constexpr u32 FC_FREE_SPACE_RESERVATIONS = 32;
// Free space is handed out in multiples of this, and no piece smaller.
constexpr u64 FC_FREE_SPACE_GRAIN = 65536;

// The pieces of free space already given to earlier free-space parameters of
// the command being parsed.
extern FSA_STORAGE_DEVICE_SPACE fpUsed[FC_FREE_SPACE_RESERVATIONS];
extern u32 numFpUsed;

// Each answers 1 when the handler may go on; otherwise it has printed why.
int CheckAdapterOpen(CVrenCmdCLI* cli);
void SetScsiDeviceDefault(CVrenCmdCLI* cli, CParamScsiDevice& device);
int FixUpScsiDevice(CVrenCmdCLI* cli, CParamScsiDevice& device, int continuation);
int FixUpFreeSpace(CVrenCmdCLI* cli, CParamFreeSpace& space, int continuation);
int FixUpContainer(CVrenCmdCLI* cli, CParamContainer& container);
int FixUpExistingContainer(CVrenCmdCLI* cli, CParamContainer& container);
int FixUpNewContainer(CVrenCmdCLI* cli, CParamContainer& container, u32 serial);
// The handle of the chosen cluster partner (the open adapter's own for
// partner 0), or null after printing why not.
void* CheckAdapterPartner(CVrenCmdCLI* cli, CParamInt* partner);
// Waits for a task (task 0: the one of `function` on the container or
// device) and prints its failure line when it did not end well (then
// *failed is set, when given); answers a status.
FSA_STATUS CliWaitForTask(CVrenCmdCLI* cli, FSA_TASK_FUNCTION function, u32 taskId,
                          const tag_FSA_CONTAINER* container, const FSA_STORAGE_DEVICE* device,
                          int* failed = nullptr);

// The library calls behind FixUpFreeSpace and CliWaitForTask, so that their
// rules can be tried against pieces and tasks made for the purpose.
typedef FSA_STATUS (*FC_PARTITION_WALK)(void* handle, int next, const FSA_PARTITION* partition,
                                        FSA_PARTITION_INFO* info);
struct FC_TASK_CALLS {
  FSA_STATUS (*wait)(void* handle, u32 taskId, const tag_FSA_CONTAINER* container,
                     const FSA_STORAGE_DEVICE* device);
  FSA_STATUS (*list)(void* handle, const FSA_STORAGE_DEVICE* device, const tag_FSA_CONTAINER* container,
                     FSA_TASK_DESCRIPTOR* list, u32* count, u32 listBytes);
  FSA_STATUS (*details)(void* handle, u32 taskId, FSA_TASK_INFO* info);
  FSA_STATUS (*progress)(void* handle, u32 taskId, u32 step, FSA_TASK_CALLBACK callback, void* data);
};
int FixUpFreeSpaceWith(CVrenCmdCLI* cli, CParamFreeSpace& space, int continuation, FC_PARTITION_WALK walk);
FSA_STATUS CliWaitForTaskWith(CVrenCmdCLI* cli, const FC_TASK_CALLS& calls, FSA_TASK_FUNCTION function,
                              u32 taskId, const tag_FSA_CONTAINER* container, const FSA_STORAGE_DEVICE* device,
                              int* failed = nullptr);

// Adopts a handle opened elsewhere; answers the progress registration's status.
FSA_STATUS OpenedFromCLIUser(CVrenCmdCLI* cli, void* handle, int owns);
// Closes the open adapter, if any; the handle field is left to the caller.
FSA_STATUS CloseOpenAdapter(CVrenCmdCLI* cli);
// The handle of the clustered adapter with that serial number, or null.
void* GetHandleFromSerialNumber(CVrenCmdCLI* cli, u32 serial);
