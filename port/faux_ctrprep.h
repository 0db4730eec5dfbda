// The port layer's container device plumbing: the hooks the library calls
// around a container change so that the host's disk devices stay in step
// (the driver's disk query and delete, the host's disk tools), a container's
// raw device name, the snapshot split and the hooks only other hosts fill.
#pragma once

#include "api/fsa_types.h"

class FSAAPI_CONTEXT;

// Token of a container removal in progress, made by faos_PrepareCtrForRemoval
// and given back to faos_CtrRemovalComplete, which deletes it.
struct FAOS_CTR_REMOVE_BASE {
  virtual ~FAOS_CTR_REMOVE_BASE() = default;
};
struct FAOS_CTR_REMOVE : FAOS_CTR_REMOVE_BASE {
  FAOS_CTR_REMOVE(int c, int f) : container(c), force(f) {}
  int container;
  int force;
};
// Token of a change of a container's host view; this platform makes none.
struct FAOS_CTR_CHANGE_BASE {
  virtual ~FAOS_CTR_CHANGE_BASE() = default;
};

// The copy-on-write description of a snapshot, handed to the host's
// snapshot layer (24 bytes).
#pragma pack(push, 1)
struct FAOS_COW_INFO {
  u32 compact;        // nonzero for a compact snapshot
  u32 chunkSectors;
  u32 hiddenNumber;   // where the backing store now lies
  u32 safeMode;       // 1: the source's I/O may pause while the snapshot is made
  u32 diskSignature;  // of the backing container on the host
  u8 driveLetter;     // of the backing container on the host
  u8 reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(FAOS_COW_INFO) == 24);

// Records of other hosts that the hooks take and do not read here.
struct FAOS_PHYSICAL_DEVICE_HANDLES;

enum FAOS_SNAPSHOT_TYPE : u32 {
  FA_SPLIT_PRIMARY = 2,
  FA_SPLIT_SECONDARY = 3,
  FA_SNAPSHOT = 4,
};

// Containers below this number have a host disk device.
constexpr int FAUX_HOST_DISK_LIMIT = 24;
// Room of a raw device name ("/dev/rdsk/c%db%dt%dd%d" with any four ints).
constexpr int FAOS_SPECIAL_FILE_ROOM = 64;
// Room of the driver's disk device name: ten bytes and a terminator.
constexpr int FAUX_DISK_DEVICE_NAME_ROOM = 11;

// The host's disk tools are looked for in the directory this environment
// variable names; without it, for an adapter the emulator serves, in the
// directory of the emulator's stand-ins; otherwise in /sbin.
constexpr const char* FAUX_HOST_TOOLS_ENV = "QRT_HOST_TOOLS_DIR";
constexpr const char* FAUX_HOST_TOOLS_DEFAULT_DIR = "/sbin";

// Exposing and withdrawing the host disk of a container. A tool that cannot
// be run or that fails throws FSA_STS_UX_HOST_TOOL_FAILED, its name and
// what happened (exit code, signal, why it was not run) in the status text;
// a failed driver query throws 479.
void faos_ExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container, int data);
void faux_ExposeCtrToOs(void* handle, int container, int data);
void faos_UnExposeCtrToOs(FSAAPI_CONTEXT* ctx, int container);
void faux_UnExposeCtrToOs(void* handle, int container);

// Removal: the token (null for a simulated adapter), or 480 thrown when the
// container's disk is open on the host and `force` is 0. The completion
// deletes the host disk unless `failed` says the controller kept the
// container, and deletes the token in every case.
FAOS_CTR_REMOVE_BASE* faos_PrepareCtrForRemoval(FSAAPI_CONTEXT* ctx, int container, int permanent,
                                                int force);
void faos_CtrRemovalComplete(FSAAPI_CONTEXT* ctx, int container, int failed,
                             FAOS_CTR_REMOVE_BASE* token);
FAOS_CTR_CHANGE_BASE* faos_PrepareCtrForChange(FSAAPI_CONTEXT* ctx, int container);
void faos_CtrChangeComplete(FSAAPI_CONTEXT* ctx, int container, int failed,
                            FAOS_CTR_CHANGE_BASE* token);
int faos_RestoreDriveLetters(FSAAPI_CONTEXT* ctx, tag_FSA_CONTAINER* container);

// The host's use of a container (FSA_CONTAINER_USAGE), from the disk query.
u32 faos_CtrGetUsage(FSAAPI_CONTEXT* ctx, int container);
// The disk query: 1 with the outputs filled (name: FAUX_DISK_DEVICE_NAME_ROOM
// bytes), 0 when the driver does not know the container's disk (outputs as
// preset); throws 479 when the query fails.
int faux_CtrGetInstanceBusTargetLunAndDiskDeviceName(FSAAPI_CONTEXT* ctx, int container,
                                                     int* instance, int* bus, int* target,
                                                     int* lun, char* name);
// The raw device name of a container into `path` (FAOS_SPECIAL_FILE_ROOM
// bytes); empty for a container above 23, an unknown handle or a disk the
// driver does not know. Returns `path`.
char* faos_ContainerSpecialFile(void* handle, char* adapterName, char* path, int container);
// Formats a raw device name into `room` bytes; the length written.
int faux_ContainerSpecialFile(char* path, int room, int instance, int bus, int target, int lun,
                              const char* diskDeviceName);
// The driver's adapter instance; -1 becomes 99.
int faux_getAdapterInstance(const char* adapterName, int instance);
int faos_CtrValid(FSAAPI_CONTEXT* ctx, int container);

// The snapshot split: types 2 and 3 flush the host's buffers and have the
// controller split the mirror; any other type throws 31.
void faos_TakeContainerSnapshot(FSAAPI_CONTEXT* ctx, FAOS_SNAPSHOT_TYPE type,
                                const FAOS_COW_INFO* cow, int first, int second);

// Hooks only other hosts fill: each traces its name and answers as stated.
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container, int other);  // 0
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, int container);             // 0
int faos_CtrIsSystemBootDevice(FSAAPI_CONTEXT* ctx, char driveLetter);          // 0
int faos_DrvLtrIsSystemDevice(FSAAPI_CONTEXT* ctx, char driveLetter);           // 0
int faos_CtrIsSystemDevice(FSAAPI_CONTEXT* ctx, int container);                 // 0
void faos_PauseContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES* handles);
void faos_ResumeContainerIO(FAOS_PHYSICAL_DEVICE_HANDLES* handles);
void faos_FlushDataOnContainer(FAOS_PHYSICAL_DEVICE_HANDLES* handles);
void faos_FreeHandleArray(FSAAPI_CONTEXT* ctx, FAOS_PHYSICAL_DEVICE_HANDLES* handles, int count);
void faos_FillHandleArray(FSAAPI_CONTEXT* ctx, int container, FAOS_PHYSICAL_DEVICE_HANDLES** out);
void faos_updateDriveLetter(FSAAPI_CONTEXT* ctx, char driveLetter);

// Extension hooks: the file system fills its container (0); no extension is
// known (the extension 0, and all ones); the host learns of nothing.
int faos_DoesFileSystemNotTakeUpFullContainer(FSAAPI_CONTEXT* ctx, int container, u32 usage);
u64 faos_GetMaxExtensionForFileSys(FSAAPI_CONTEXT* ctx, int container, int* extension);
void faos_ExposeExtendedContainer(FSAAPI_CONTEXT* ctx, int container);
