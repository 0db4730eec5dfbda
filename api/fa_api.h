// The controller-access library's exported calls of the core: open, close,
// general information, OS queries, cluster lookups, raw FIB sends and the
// entries this platform answers with fixed statuses.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"

struct _FIB;

// How an adapter is reached (the caller's wish; this platform opens locally).
typedef u32 FSA_CONNECTION_TYPE;

// Login callback of a remote open: user and password buffers of 260 bytes.
typedef FSA_STATUS (*FSA_LOGIN_CALLBACK)(char* user, char* password, void* data);
typedef FSA_STATUS (*FSA_LOGIN_CALLBACK_W)(wchar_t* user, wchar_t* password, void* data);

// General information: the open adapter's, or the library's defaults for
// handle 0 or an unknown handle. Always returns 1.
FSA_STATUS FsaGetGeneralInformation(void* handle, FSA_GENERAL_INFO* info);

// Host operating-system queries (no handle, no entry sequence).
u32 FsaGetOSType();
int FsaIsNTOS(u32 osType);
int FsaIsUnixOS(u32 osType);
FSA_STATUS FsaValidHostOs();

// Open and close.
FSA_STATUS FsaOpenAdapter2(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                           void** handle, void** partner);
FSA_STATUS FsaOpenAdapter2A(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                            FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK login, void* data,
                            void** handle, void** partner);
FSA_STATUS FsaOpenAdapter2W(const wchar_t* name, const wchar_t* domain, unsigned build,
                            FSA_ACCESS mode, FSA_CONNECTION_TYPE conn, FSA_LOGIN_CALLBACK_W login,
                            void* data, void** handle, void** partner);
FSA_STATUS FsaOpenAdapterA(const char* name, const char* domain, unsigned build, FSA_ACCESS mode,
                           void** handle, void** partner);
FSA_STATUS FsaOpenAdapterW(const wchar_t* name, const wchar_t* domain, unsigned build,
                           FSA_ACCESS mode, void** handle, void** partner);
FSA_STATUS FsaCloseAdapter(void* handle);
FSA_STATUS FsaUnloadAPI();
// Stops the library's threads of every adapter still open (the event thread,
// the drive-blink workers), each as its close stops it and bounded as that
// is, and leaves the adapters open: called by the thread that opens and
// closes adapters, when the program is about to end through exit, so that
// no thread of the library reads what the exit frees. Returns 1.
FSA_STATUS FsaStopThreadsForExit();

// Process-wide switches.
void FsaSetServiceApi();
int FsaIsRunningAsServer();
void FsaSetClusterForAll();
int FsaInitCreateThread(int grant);

// Cluster-list lookups of an open adapter.
FSA_STATUS FsaGetClusteredAdapters(void* handle, u32* count, u32* serials, u32 bufferBytes);
FSA_STATUS FsaGetHandleFromSerial(void* handle, u32 serial, void** out);
FSA_STATUS FsaGetIndexFromSerial(void* handle, u32 serial, u32* out);
FSA_STATUS FsaGetHandleFromIndex(void* handle, u32 index, void** out);
FSA_STATUS FsaGetSerialNumFromIndex(void* handle, u32 index, u32* out);
// The adapter serial a disk-set owner id names: its low word.
u32 FsaGetSerialFromDSOwner(u64 owner);

// FIB send path.
FSA_STATUS FsaSendReceiveFib(void* handle, _FIB* fib);  // a failed send is thrown
FSA_STATUS FsaDeviceDriverCall(void* handle, unsigned code, void* in, unsigned inLength, void* out,
                               unsigned outLength, unsigned* returned);
FSA_STATUS FsaSrvWaitAndGetAsyncFib(void* handle, u32* delivered, _FIB* fib);
u32 FsaGetScsiMethod(void* handle);

struct FSA_NODE_INFO {
  wchar_t hostName[259];
  wchar_t adapterName[16];
};
void FsaGetNodeInfo(void* handle, FSA_NODE_INFO* out);

// Adapter name parsing.
FSA_STATUS FsaParseAdapterName(const wchar_t* name, wchar_t* adapter, unsigned adapterLimit,
                               wchar_t* host, unsigned hostLimit, wchar_t* domain,
                               unsigned domainLimit);

// Adapter types and their display texts.
typedef u32 FSA_ADAPTER_TYPE;
FSA_ADAPTER_TYPE TranslatePLATtoAT(unsigned platform, u32 oem);
void TranslateAdapterTypeToText(FSA_ADAPTER_TYPE type, wchar_t* text);

// ---------------------------------------------------------------------------
// Pause and resume of the controller's I/O, bus reset, and the controller's
// settings (boot parameters, serial number, break switches, UI callback).

// The longest pause of a controller's I/O, in seconds.
constexpr u32 FSA_MAX_PAUSE_SECONDS = 150;

// seconds > 0 pauses every adapter of the cluster list, 0 resumes them.
FSA_STATUS FsaPauseResumeIo(void* handle, u32 seconds);
// *state: 129 while this process holds the adapter paused, else 299.
FSA_STATUS FsaPauseResumeIoStatus(void* handle, u32* state);
FSA_STATUS FsaPauseResumeIoStatusEx(void* handle, u32 index, u32* state);
FSA_STATUS FsaResetScsiBus(void* handle, u32 bus);
FSA_STATUS FsaResetScsiBusEx(void* handle, u32 index, u32 bus);

// Operations of FsaAdapterParameters.
enum FSA_ADAPTER_PARAM_OPERATION : u32 {
  FSA_PARAM_SET_BOOT = 0,
  FSA_PARAM_GET_BOOT = 1,
  FSA_PARAM_SET_OTHER = 2,
  FSA_PARAM_GET_OTHER = 3,
  FSA_PARAM_CLEAR_BOOT = 4,
};
// Boot-time parameters by name: set, show, clear all.
FSA_STATUS FsaAdapterParameters(void* handle, u32 operation, const char* name, u32* value);
// 1 sets the controller's serial number from the two words, 2 restores the
// factory number into them.
FSA_STATUS FsaControllerSerialNumber(void* handle, u32 operation, u32* word1, u32* word2);
// 3 makes the controller break now; other values switch panic-on-break.
FSA_STATUS FsaSetPanicOnTakeABreak(void* handle, u32 value);
FSA_STATUS FsaExposeNewPhysicalSpace(void* handle, const tag_FSA_CONTAINER* container);
FSA_STATUS FsaSetUiThreadCallBack(void* handle, u32 a, u32 b, u32 c);

// Prepares a disk for containers: writes the controller's partition table
// on it. `overwrite` allows a disk that carries a partition table already;
// `stopTasks` stops the disk's tasks first and allows it too.
FSA_STATUS FsaInitStorageDeviceForFsa(void* handle, int overwrite, const FSA_STORAGE_DEVICE* device, int stopTasks);

// The controller's profiler: start, stop, and the collected profile written
// into a new file (its 24-byte description, then the profile's memory);
// nothing is written when nothing was collected.
enum FSA_PROFILE_OPERATION : int {
  FSA_PROFILE_START = 1,
  FSA_PROFILE_STOP = 2,
  FSA_PROFILE_WRITE = 3,
};
FSA_STATUS FsaProfile(void* handle, int operation, const char* path);
// Interrupt moderation: set the timer or the count from *value, or read one
// of them into it; other operations do nothing.
enum FSA_MODERATION_OPERATION : u32 {
  FSA_MODERATION_SET_TIMER = 1,
  FSA_MODERATION_SET_COUNT = 2,
  FSA_MODERATION_GET_TIMER = 3,
  FSA_MODERATION_GET_COUNT = 4,
};
FSA_STATUS FsaModeration(void* handle, u32 operation, u32* value);

// Controller memory to a file.
FSA_STATUS FsaReadAdapterMemory(void* handle, unsigned address, unsigned length, int overwrite,
                                const char* path);

// Performance-monitor switches (not offered on this platform).
FSA_STATUS FsaUtilSetAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable);
FSA_STATUS FsaUtilIsAdapPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled);
FSA_STATUS FsaUtilSetFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int enable);
FSA_STATUS FsaUtilIsFSPerfMonEnabledW(const wchar_t* host, const wchar_t* adapter, int* enabled);
FSA_STATUS FsaUtilSetAdapPerfMonEnabledA(const char* host, const char* adapter, int enable);
FSA_STATUS FsaUtilIsAdapPerfMonEnabledA(const char* host, const char* adapter, int* enabled);
FSA_STATUS FsaUtilSetFSPerfMonEnabledA(const char* host, const char* adapter, int enable);
FSA_STATUS FsaUtilIsFSPerfMonEnabledA(const char* host, const char* adapter, int* enabled);

// ---------------------------------------------------------------------------
// Controller tasks and their progress.

// What a task does; printed by the command layer as a three-letter code.
enum FSA_TASK_FUNCTION : u32 {
  FSA_TASK_SCSI_ZERO = 0,            // SCZ: clear a disk
  FSA_TASK_SCSI_VERIFY = 1,          // SCV: verify a disk
  FSA_TASK_SCSI_VERIFY_FIX = 2,      // SCX: verify a disk and fix it
  FSA_TASK_CTR_CLEAR = 3,            // CTC
  FSA_TASK_CTR_COPY = 4,             // CCP
  FSA_TASK_MIRROR_REBUILD = 5,       // MCR
  FSA_TASK_MIRROR_SCRUB = 7,         // MSC
  FSA_TASK_RAID5_REBUILD = 8,        // R5R
  FSA_TASK_RAID5_SCRUB = 9,          // R5S
  FSA_TASK_SCSI_VERIFY_REPLACE = 12, // SVR
  FSA_TASK_RECONFIGURE = 14,         // RCF
  FSA_TASK_NTFS_FORMAT = 15,         // NTF: a host job
  FSA_TASK_FAT_FORMAT = 16,          // FTF: a host job
  FSA_TASK_MULTILEVEL_REBUILD = 17,  // MRB
  FSA_TASK_SNAPSHOT_UPDATE = 18,     // SSU: a host job
  FSA_TASK_ADAPTER_JOB = 19,         // the adapter's own work, never printed
  FSA_TASK_UNKNOWN = 20,             // UNK
  FSA_TASK_HOST_FILESYSTEM = 21,     // another host job on a container
};

// Task states.
enum FSA_TASK_STATE : u32 {
  FSA_TASK_STATE_RUNNING = 0,
  FSA_TASK_STATE_SUSPENDED = 1,
  FSA_TASK_STATE_DONE = 2,
  FSA_TASK_STATE_FAILED = 3,
  FSA_TASK_STATE_STOPPED = 4,  // ended early at a request (adapter job status 3)
  FSA_TASK_STATE_UNKNOWN = 5,
};

enum FSA_TASK_OPERATION : u32 {
  FSA_TASK_SUSPEND = 0,
  FSA_TASK_RESUME = 1,
  FSA_TASK_STOP = 2,
};

// No device: the kind of a task descriptor's device when the task has none.
constexpr u32 FSA_STORAGE_DEVICE_NONE = 1;
// No container: the internal number of a task descriptor's container.
constexpr u32 FSA_CONTAINER_NONE = 0xFFFFFFFF;

#pragma pack(push, 1)
struct FSA_TASK_DESCRIPTOR {
  u32 taskId;
  u32 function;  // FSA_TASK_FUNCTION
  FSA_STORAGE_DEVICE device;
  tag_FSA_CONTAINER container;
  u32 adapterSerialNumber;  // set by task lists only
};

struct FSA_TASK_INFO {
  FSA_TASK_DESCRIPTOR task;
  u32 state;     // FSA_TASK_STATE
  u32 progress;  // thousandths
  u32 reportWord1;
  u32 reportWord2;
  u32 adapterSerialNumber;
};

#pragma pack(pop)

// One adapter event's details, laid out by event bit.
struct FSA_EVENT_DETAILS {
  u32 w[80];
};

// The record FsaPollForEvent fills.
struct FSA_POLLED_EVENT {
  u32 event;
  u32 reserved;
  FSA_EVENT_DETAILS details;
};
static_assert(sizeof(FSA_TASK_DESCRIPTOR) == 36);
static_assert(sizeof(FSA_TASK_INFO) == 56);
static_assert(sizeof(FSA_EVENT_DETAILS) == 320);
static_assert(sizeof(FSA_POLLED_EVENT) == 328);

// Progress callback: code 1 for a report, 99 for the final report of a task
// the entry was registered for. Runs on the adapter's event thread.
typedef void (*FSA_TASK_CALLBACK)(FSA_STATUS code, const FSA_TASK_INFO* info, void* data);

FSA_STATUS FsaGetTaskList(void* handle, const FSA_STORAGE_DEVICE* device,
                          const tag_FSA_CONTAINER* container, FSA_TASK_DESCRIPTOR* list, u32* count,
                          u32 listBytes);
FSA_STATUS FsaGetTaskDetails(void* handle, u32 taskId, FSA_TASK_INFO* info);
FSA_STATUS FsaGetTaskProgress(void* handle, u32 taskId, u32 step, FSA_TASK_CALLBACK callback,
                              void* data);
FSA_STATUS FsaWaitForTaskComplete(void* handle, u32 taskId, const tag_FSA_CONTAINER* container,
                                  const FSA_STORAGE_DEVICE* device);
FSA_STATUS FsaTask(void* handle, u32 taskId, FSA_TASK_OPERATION operation);
FSA_STATUS FsaTaskEx(void* handle, u32 adapterSerial, u32 taskId, FSA_TASK_OPERATION operation);

// ---------------------------------------------------------------------------
// Adapter events.

// Event bits.
constexpr u32 FSA_EVENT_CALLBACK_REGISTERED = 0x1;
constexpr u32 FSA_EVENT_ADAPTER_CLOSED = 0x2;
constexpr u32 FSA_EVENT_CONTAINERS_CHANGED = 0x4;
constexpr u32 FSA_EVENT_DEVICE_CHANGED = 0x8;
constexpr u32 FSA_EVENT_ADAPTER_DEFINED = 0x10;
constexpr u32 FSA_EVENT_CONTAINER_CHANGED = 0x20;
constexpr u32 FSA_EVENT_FILE_SYSTEM_CHANGED = 0x80;
constexpr u32 FSA_EVENT_CONTAINER_EVENT = 0x100;
constexpr u32 FSA_EVENT_PAUSED = 0x400;
constexpr u32 FSA_EVENT_RESUMED = 0x800;
constexpr u32 FSA_EVENT_CONTAINER_ALERT = 0x1000;
constexpr u32 FSA_EVENT_ENCLOSURE = 0x2000;
constexpr u32 FSA_EVENT_BATTERY = 0x4000;
constexpr u32 FSA_EVENT_TASK_PROGRESS = 0x8000;
constexpr u32 FSA_EVENT_CACHE_SIZES = 0x10000;
constexpr u32 FSA_EVENT_CONTAINER_ADDED = 0x20000;
constexpr u32 FSA_EVENT_CONTAINER_REMOVED = 0x40000;
constexpr u32 FSA_EVENT_HOST_DEVICES = 0x80000;
constexpr u32 FSA_EVENT_ENCLOSURE_DEVICE = 0x100000;
constexpr u32 FSA_EVENT_SMART_CHANGED = 0x100000;
constexpr u32 FSA_EVENT_RANGE = 0x400000;
constexpr u32 FSA_EVENT_PEER_ONLINE = 0x2000000;
constexpr u32 FSA_EVENT_CONTAINER_DEVICE = 0x4000000;

// General callback: nonzero keeps the callback subscribed to that event bit.
typedef int (*FSA_EVENT_CALLBACK)(void* handle, u32 event, const FSA_EVENT_DETAILS* details,
                                  void* data);

FSA_STATUS FsaRegisterGeneralCallback(void* handle, u32 eventMask, FSA_EVENT_CALLBACK callback,
                                      void* data);
FSA_STATUS FsaSendAifEvent(void* handle, u32 event, const FSA_EVENT_DETAILS* details);
FSA_STATUS FsaPollForEvent(void* handle, u32 bufferBytes, void* buffer);
FSA_STATUS FtaNotifyFormatComplete(void* handle, char driveLetter);
FSA_STATUS FtaNotifyAppFilesysChanged(void* handle, u32 container);

// Host jobs on the adapter's task list; small result codes, not statuses.
u32 FtaStartJob(void* handle, u32 first, u32 second);
u32 FtaUpdateJob(void* handle, u32 jobId, u32 progress);
u32 FtaFinishJob(void* handle, u32 jobId, u32 completionCode);

// The event loop run by a host service on a thread of its own.
FSA_STATUS FsaAIFThreadProcessing(void* handle);
FSA_STATUS FsaAIFStopThreadProcessing(void* handle);
FSA_STATUS AIF_StopServerThreadProcessing(void* handle);
