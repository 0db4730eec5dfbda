// The container-configuration transport (CT_SendReceiveFIB) and the command
// wrappers over it: one routine per container-configuration command, each
// turning the controller's reply into its value or its status.
#pragma once

#include "api/fa_context.h"
#include "port/fsa_container.h"
#include "port/fsa_ct.h"

// One container-configuration exchange: parameters are in/out (null sends 0
// and receives nothing); a reply longer than receiveLength is refused, never
// copied past it.
FSA_STATUS CT_SendReceiveFIB(FSAAPI_CONTEXT* ctx, unsigned int command, unsigned int* param0,
                             unsigned int* param1, unsigned int* param2, const void* sendData,
                             unsigned int sendLength, void* receiveData, unsigned int receiveLength,
                             int throwOnError);

// The name of a controller reply status (0 to 307), or "" for one without a
// name; never reads past the table.
const char* CT_StatusName(u32 ctStatus);

// A slice's kind as the slice information reports it (word 5).
typedef u32 _DSKSLICE_TYPE;

// A configuration generation: the controller's configuration age.
struct tag_FSA_GENERATION {
  u32 age;
};
// Reads that find the configuration changed under them read again at most
// this many times in all, then give up with 330.
constexpr u32 CT_CONFIGURATION_READ_TRIES = 8;
// The widest range of container numbers the program handles (0 to 95),
// whatever count a controller answers: every walk over the numbers, by
// either of the controller's counts, goes no further.
constexpr u32 CT_CONTAINER_NUMBERS = 96;

// ---- adapter, slices and partitions ----------------------------------------
void CT_UpdateEvents(FSAAPI_CONTEXT* ctx);
void CT_ContainerParams(FSAAPI_CONTEXT* ctx, _ContainerParametersT* params);
void CT_GetMiscStatus(FSAAPI_CONTEXT* ctx, MiscAdapterStatus* status);
u32 CT_GetPartitionTableSize(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_GetSerialNumber(FSAAPI_CONTEXT* ctx, SerialNumberT* serial);
void CT_GetPartitionInMemory(FSAAPI_CONTEXT* ctx, u32 entry, Partition* out);
void CT_GetPartitionsInMemory(FSAAPI_CONTEXT* ctx, Partition* out, u32 bytes);
FSA_STATUS CT_GetPartitionOnDisk(FSAAPI_CONTEXT* ctx, u32 slice, u32 index, Partition* out);
void CT_GetDiskPartitions(FSAAPI_CONTEXT* ctx, u32 slice, Partition* out, u32 count);
FSA_STATUS CT_UpdatePartition(FSAAPI_CONTEXT* ctx, const Partition* record);
FSA_STATUS CT_PartitionEntryZero(FSAAPI_CONTEXT* ctx, u32 entry);
int CT_ReadMBR(FSAAPI_CONTEXT* ctx, u32 slice, SliceMBR* out);
int CT_MbrExists(FSAAPI_CONTEXT* ctx, u32 slice);
FSA_STATUS CT_WriteMBR(FSAAPI_CONTEXT* ctx, u32 slice, u32 value);
FSA_STATUS CT_WritePartitionToDisk(FSAAPI_CONTEXT* ctx, u32 slice, u32 index, const Partition* record);
u32 CT_GetConfigAge(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_SetConfigAge(FSAAPI_CONTEXT* ctx, u32 age);
void CT_GetGenerationId(FSAAPI_CONTEXT* ctx, tag_FSA_GENERATION* out);
void CT_ConfigContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_ReConfig(FSAAPI_CONTEXT* ctx, u32 value);
u32 CT_CheckConflicts(FSAAPI_CONTEXT* ctx, u32 container);
u32 CT_GetScsiMethod(FSAAPI_CONTEXT* ctx);
u32 CT_GetSliceCount(FSAAPI_CONTEXT* ctx);
u32 CT_GetSliceSize(FSAAPI_CONTEXT* ctx, u32 slice);
void CT_GetSliceInfo(FSAAPI_CONTEXT* ctx, u32 slice, u32* sectors, u32* word7, u32* word1,
                     u32* driveHandle, u32* adapterNumber, _DSKSLICE_TYPE* type);
int CT_GetSliceFromDriveHandle(FSAAPI_CONTEXT* ctx, u32 driveHandle, int throwMode, int* flag);
u32 CT_ReadLastDrive(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_WriteLastDrive(FSAAPI_CONTEXT* ctx, u32 value);
u32 CT_GetContainerCount(FSAAPI_CONTEXT* ctx, unsigned int* first, unsigned int* second);
FSA_STATUS CT_ReadData(FSAAPI_CONTEXT* ctx, char* buffer, int length, int slice, u32 block);
u32 CT_GetSliceFailoverCount(FSAAPI_CONTEXT* ctx, u32 slice);

// ---- containers --------------------------------------------------------------
// 1 when the controller knows the container (its record in `out`, its
// controller type in ctStatus), else 0; the older record when the firmware
// does not know the newer command.
int CT_GetContainer(FSAAPI_CONTEXT* ctx, u32 container, cttype* out, unsigned int* ctStatus);
u32 CT_GetFsaCtrType(u32 controllerType);
u64 CT_GetContainerSize(FSAAPI_CONTEXT* ctx, u32 container);
FSA_STATUS CT_GetPartitionForContainer(FSAAPI_CONTEXT* ctx, u32 container, int nested,
                                       Partition* out, FSA_THROW_MODE mode);
void CT_GetPartsOfBrokenMirror(FSAAPI_CONTEXT* ctx, u32 container, u32* first, u32* second);
int CTConfigedIn(const FSAAPI_CONTEXT* ctx, const Partition* p);
FSA_STATUS CT_GetContainerSerialNumber(void* handle, u32 container, u32* uid);
// Command 165 without the entry sequence (the event thread asks it too):
// 1 with the UID, 11 for a container the controller does not know, or the
// transport's status.
FSA_STATUS CT_ContainerUidByNumber(FSAAPI_CONTEXT* ctx, u32 container, u32* uid);
// Command 167: the UID of the container a partition record names at a
// level (0 its own, 1 the second level, 2 a related one); 1 or the
// transport's status.
FSA_STATUS CT_GetContainerUIDFromPartition(FSAAPI_CONTEXT* ctx, const Partition* record, u32* uid, u32 level);
void CT_GetName(FSAAPI_CONTEXT* ctx, u32 container, char* name);
// Names a container: at most 16 bytes of `name`, cut at its first zero
// byte, padded with zeros. 1, or 348 when the controller refuses the name.
FSA_STATUS CT_SetName(FSAAPI_CONTEXT* ctx, u32 container, const char* name);
// The host's use of a container (FSA_CONTAINER_USAGE).
u32 CT_GetContainerUsage(FSAAPI_CONTEXT* ctx, u32 container);
void CT_GetContainerDelay(FSAAPI_CONTEXT* ctx, u32 container, u32* delay);
void CT_ReadUserFlags(FSAAPI_CONTEXT* ctx, u32 container, u16* flags);
void CT_WriteUserFlags(FSAAPI_CONTEXT* ctx, u32 container, u16 flags);
void CT_SetDumpContainerFlag(FSAAPI_CONTEXT* ctx, u32 container);
void CT_SetDumpActiveFlag(FSAAPI_CONTEXT* ctx, u32 container);
void CT_MirrorStatus(FSAAPI_CONTEXT* ctx, u32 container, MirrorStatus* out);
void CT_GetSnapshotInfo(FSAAPI_CONTEXT* ctx, u32 container, FsaSnapshotInfo* out);
void CT_GetFailover(FSAAPI_CONTEXT* ctx, u32 container, FailoverSlices* out);
int CT_IsContainerDead(FSAAPI_CONTEXT* ctx, u32 container);

void CT_MoveContainer(FSAAPI_CONTEXT* ctx, u32 container, u32 destination);
void CT_DestroyContainer(FSAAPI_CONTEXT* ctx, u32 container, u32 value, int force);
void CT_AddLevel(FSAAPI_CONTEXT* ctx, u32 container);
void CT_SetMirrorDelay(FSAAPI_CONTEXT* ctx, u32 container, u32 delay);
void CT_ClearFileSystem(FSAAPI_CONTEXT* ctx, u32 container, int notify);
void CT_Zero(FSAAPI_CONTEXT* ctx, u32 container);
void CT_VolumeAdd(FSAAPI_CONTEXT* ctx, u32 container, u32 p1, u32 p2);
void CT_VolumeAdd2(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_GenerateMirror(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_GenerateMirror2(FSAAPI_CONTEXT* ctx, const MirrorCommand* command);
void CT_UnMirror(FSAAPI_CONTEXT* ctx, u32 container);
void CT_Split(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_SplitTwo(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_SplitBroken(FSAAPI_CONTEXT* ctx, u32 container);
void CT_SplitBrokenTwo(FSAAPI_CONTEXT* ctx, u32 container);
u32 CT_AbortMirror(FSAAPI_CONTEXT* ctx, u32 container);
void CT_AssignFailover(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_ClearFailover(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_MakeReadOnly(FSAAPI_CONTEXT* ctx, u32 container);
void CT_MakeReadWrite(FSAAPI_CONTEXT* ctx, u32 container);
void CT_Promote(FSAAPI_CONTEXT* ctx, u32 container);
void CT_ScrubContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_Scrub2Container(FSAAPI_CONTEXT* ctx, u32 container);
void CT_CheckContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_Check2Container(FSAAPI_CONTEXT* ctx, u32 container);
void CT_FlushContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_LockDrainContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_OfflineContainer(FSAAPI_CONTEXT* ctx, u32 container);
FSA_STATUS CT_RestartMorph(FSAAPI_CONTEXT* ctx, u32 container);
u32 CT_Copy(FSAAPI_CONTEXT* ctx, u32 container, u32 p1);
void CT_LockContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_UnlockContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_PauseIo(FSAAPI_CONTEXT* ctx, u32 p0, u32 p1, u32 p2);
void CT_ReleaseIo(FSAAPI_CONTEXT* ctx);
void CT_MakeSnapshot(FSAAPI_CONTEXT* ctx, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6);
void CT_RemoveSnapshot(FSAAPI_CONTEXT* ctx, u32 container);
void CT_EnableRaid5(FSAAPI_CONTEXT* ctx, u32 container);

// ---- controller: dumps, traces, parameters, NVRAM, caches, serial ---------------
u32 CT_TraceStop(FSAAPI_CONTEXT* ctx, TraceResult* result);
void CT_ClearValidDumpFlag(FSAAPI_CONTEXT* ctx);
FSA_STATUS CT_SetDumpContainer(FSAAPI_CONTEXT* ctx, u32 container);
void CT_StopDumps(FSAAPI_CONTEXT* ctx);
void CT_ForceDump(FSAAPI_CONTEXT* ctx);
u32 CT_GetDumpSize(FSAAPI_CONTEXT* ctx);
void CT_SaveDumpToBuffer(FSAAPI_CONTEXT* ctx, void* buffer, u32 length);
FSA_STATUS CT_Set(FSAAPI_CONTEXT* ctx, u32 id, u32 value);
FSA_STATUS CT_Get(FSAAPI_CONTEXT* ctx, u32 id, u32* value);
u32 CT_NvParamSize(FSAAPI_CONTEXT* ctx);
u32 CT_CommonParamSize(FSAAPI_CONTEXT* ctx);
u32 CT_PlatformParamSize(FSAAPI_CONTEXT* ctx);
u32 CT_GetParam(FSAAPI_CONTEXT* ctx, u32 id, u32* value, char* text);
void CT_SetNvParam(FSAAPI_CONTEXT* ctx, u32 id, const NvParam* param);
u32 CT_GetNvParam(FSAAPI_CONTEXT* ctx, u32 id, NvParam* param);
void CT_GetNvram(FSAAPI_CONTEXT* ctx, char* image);
void CT_GetNvLogEntry(FSAAPI_CONTEXT* ctx, u32 entry, u32 which, void* out);
FSA_STATUS CT_SetPanicOnTakeABreak(FSAAPI_CONTEXT* ctx, int on);
FSA_STATUS CT_CacheSize(FSAAPI_CONTEXT* ctx, u32 readSize, u32 writeSize);
FSA_STATUS CT_UpdateCacheParms(FSAAPI_CONTEXT* ctx, u32 container, const CacheSetCommand* command);
void CT_GetGlobalCacheStats(FSAAPI_CONTEXT* ctx, int selector, int size, void* stats);
FSA_STATUS CT_FlushCache(FSAAPI_CONTEXT* ctx, u32 container);
void CT_CacheToss(FSAAPI_CONTEXT* ctx, u32 container, u32* out);
FSA_STATUS CT_GetMemory(FSAAPI_CONTEXT* ctx, u32 address, u32 length, u8* buffer);
void CT_GetProfileStruct(FSAAPI_CONTEXT* ctx, profile_struct* out);
void CT_SetSerialNumber(FSAAPI_CONTEXT* ctx, const SerialNumberT* serial);
void CT_ResetSerialNumber(FSAAPI_CONTEXT* ctx, SerialNumberT* serial);

// ---- generations and the controller break ------------------------------------
int CT_IsGenerationEqual(const tag_FSA_GENERATION* a, const tag_FSA_GENERATION* b);
int CT_IsGenerationCurrent(FSAAPI_CONTEXT* ctx, const tag_FSA_GENERATION* generation);
u32 CT_DoBreak(FSAAPI_CONTEXT* ctx);
