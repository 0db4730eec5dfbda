// Wire records of the controller's container-configuration service (FIB
// command 500, VM command 2), shared by the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

constexpr u32 VM_NameServe = 1;
constexpr u32 VM_ContainerConfig = 2;
constexpr u32 VM_DeviceMethod = 3;
constexpr u32 VM_EnclosureMgt = 12;

constexpr u32 CT_FIB_SIZE = 464;        // header Size of a container request
constexpr u32 CT_DATA_SIZE = 432;       // data area of one packet
constexpr u32 CT_CONTINUATION_DATA = 201;
constexpr u32 CT_CONTINUATION_STOP_OK = 198;

// Container-configuration commands the core and the emulator know by name.
enum CT_COMMAND : u32 {
  CT_GET_CONTAINER_COUNT = 4,
  CT_GET_CONTAINER_INFO_OLD = 5,
  CT_GET_SCSI_METHOD = 64,
  CT_CONTAINER_OPTIONS = 73,
  CT_CONTINUE_DATA = 83,
  CT_STOP_DATA = 84,
  CT_GET_MISC_STATUS = 87,
  CT_GET_MEMORY = 96,
  CT_CREATE_CONTAINER_OLD = 124,
  CT_GET_CONTAINER_INFO = 178,
  CT_CREATE_CONTAINER = 179,
};

// CT reply statuses tested by the wrappers of the open.
constexpr u32 CT_PARAMETERS_OK = 192;
constexpr u32 CT_MISC_STATUS_OK = 205;
constexpr u32 CT_GET_MEMORY_DONE = 214;

// The container-configuration commands of the command wrappers, by the
// names the FIB trace prints (the open's commands stand above).
enum CT_CONFIG_COMMAND : u32 {
  CT_GET_SLICE_COUNT = 1,
  CT_GET_PARTITION_COUNT = 2,
  CT_GET_PARTITION_INFO = 3,
  CT_WRITE_MBR = 6,
  CT_WRITE_PARTITION = 7,
  CT_UPDATE_PARTITION = 8,
  CT_CONFIG_SINGLE_PRIMARY = 10,
  CT_READ_CONFIG_AGE = 11,
  CT_WRITE_CONFIG_AGE = 12,
  CT_READ_SERIAL_NUMBER = 13,
  CT_ZERO_PAR_ENTRY = 14,
  CT_READ_MBR = 15,
  CT_READ_PARTITION = 16,
  CT_DESTROY_CONTAINER = 17,
  CT_SLICE_SIZE = 19,
  CT_MOVE_CONTAINER = 21,
  CT_READ_LAST_DRIVE = 22,
  CT_WRITE_LAST_DRIVE = 23,
  CT_UNMIRROR = 24,
  CT_MIRROR_DELAY = 25,
  CT_GEN_MIRROR = 26,
  CT_GEN_MIRROR2 = 27,
  CT_SPLIT = 30,
  CT_SPLIT2 = 31,
  CT_SPLIT_BROKEN = 32,
  CT_SPLIT_BROKEN2 = 33,
  CT_RECONFIG = 34,
  CT_ASSIGN_FAILOVER = 41,
  CT_CLEAR_FAILOVER = 42,
  CT_GET_FAILOVER_DATA = 43,
  CT_VOLUME_ADD = 44,
  CT_VOLUME_ADD2 = 45,
  CT_MIRROR_STATUS = 46,
  CT_COPY = 48,
  CT_UNLOCK_CONTAINER = 49,
  CT_LOCK_CONTAINER = 50,
  CT_MAKE_READ_ONLY = 51,
  CT_MAKE_READ_WRITE = 52,
  CT_ABORT_MIRROR_COMMAND = 54,
  CT_SET = 55,
  CT_GET = 56,
  CT_GET_NVLOG_ENTRY = 57,
  CT_GET_DELAY = 58,
  CT_ZERO_CONTAINER_SPACE = 59,
  CT_SCRUB = 61,
  CT_GET_SLICE_INFO = 63,
  CT_PAUSE_IO = 65,
  CT_RELEASE_IO = 66,
  CT_SCRUB2 = 67,
  CT_GET_TASK_COUNT = 70,
  CT_PROMOTE = 71,
  CT_SET_DEAD = 72,
  CT_GET_NV_PARAM = 74,
  CT_GET_PARAM = 75,
  CT_NV_PARAM_SIZE = 76,
  CT_COMMON_PARAM_SIZE = 77,
  CT_PLATFORM_PARAM_SIZE = 78,
  CT_SET_NV_PARAM = 79,
  CT_GET_PARTITION_TABLE = 85,
  CT_GET_DISK_PARTITIONS = 86,
  CT_READ_DATA = 90,
  CT_GET_NVRAM = 95,
  CT_ADD_LEVEL = 98,
  CT_MAKE_SNAPSHOT = 104,
  CT_REMOVE_SNAPSHOT = 105,
  CT_WRITE_USER_FLAGS = 106,
  CT_READ_USER_FLAGS = 107,
  CT_GEN_MORPH = 109,
  CT_GET_SNAPSHOT_INFO = 110,
  CT_CACHE_SET = 111,
  CT_CACHE_STAT = 112,
  CT_TRACE_START = 113,
  CT_TRACE_STOP = 114,
  CT_FORCE_CORE_DUMP = 117,
  CT_SET_SERIAL_NUMBER = 118,
  CT_RESET_SERIAL_NUMBER = 119,
  CT_ENABLE_RAID5 = 120,
  CT_CLEAR_VALID_DUMP_FLAG = 121,
  CT_GET_CORE_SIZE = 123,
  CT_STOP_DUMPS = 125,
  CT_PANIC_ON_TAKE_A_BREAK = 126,
  CT_FLUSH_CACHE = 129,
  CT_READ_NAME = 130,
  CT_WRITE_NAME = 131,
  CT_TOSS_CACHE = 132,
  CT_LOCK_DRAINIO = 133,
  CT_CONTAINER_OFFLINE = 134,
  CT_SET_CACHE_SIZE = 135,
  CT_SCRUB_NOFIX = 141,
  CT_SCRUB2_NOFIX = 142,
  CT_FLUSH = 143,
  CT_RESTART_MORPH = 149,
  CT_CONTAINER_EXISTS = 153,
  CT_GET_SLICE_FROM_DEVT = 154,
  CT_OPEN_READ_WRITE = 155,
  CT_GET_PROFILE_STRUCT = 159,
  CT_CID_TO_32BITS_UID = 165,
  CT_PAR_TO_32BITS_UID = 167,
  CT_SET_FAILOVER_OPTION = 168,
  CT_GET_FAILOVER_OPTION = 169,
  CT_CREATE_VOLUME_SET = 171,
  CT_CREATE_STRIPE_SET = 172,
  CT_START_CONTAINER_VERIFY = 173,
  CT_IS_CONTAINER_DEAD = 174,
  CT_VERIFY_TASK_ON = 175,
  CT_GET_UNUSED_SS_SPACE = 176,
  CT_CLEAR_SS_SPACE = 177,
};

// CT reply statuses the command wrappers test; the names of statuses above
// the firmware's table of 308 names are the controller's, by meaning.
enum CT_REPLY_STATUS : u32 {
  CT_DELAY_SET = 0,
  CT_DELAY_BAD_CONTAINER = 1,
  CT_CONTAINER_NOT_LOCKED = 2,
  // 3 CT_CONTAINER_IS_LOCKED, 7 CT_VOLUME_UPDATED: fsa_container.h
  CT_LOCK_OK = 11,
  // 12 CT_NO_CONTAINER: fsa_container.h
  CT_UNLOCK_OK = 13,
  CT_COPY_BAD_CAPACITY = 16,
  CT_COPY_DIFFERENT_CAPACITIES = 17,
  CT_COPY_STARTED = 24,
  // 37 CT_MIRROR_START, 59 CT_DESTROY_DONE: fsa_container.h
  CT_MOVE_NO_CONTAINER = 60,
  CT_MOVE_CONTAINER_TO_LARGE = 61,
  CT_MOVE_CONTAINER_NOT_CONFIGED = 62,
  CT_MOVE_BAD_DESTINATION = 63,
  CT_MOVE_DONE = 64,
  CT_MIRROR_STATUS_OK = 66,
  CT_GET_PARTITION_OK = 68,
  CT_FAILOVER_WRITTEN = 82,
  CT_FAILOVER_DATA_DONE = 86,
  CT_UNMIRROR_DONE = 89,
  // 131 CT_VOLUME_ADDED: fsa_container.h
  CT_READ_MBR_OK = 132,
  CT_SPLIT_DONE = 134,
  CT_PROTECTION_CHANGE_DONE = 141,
  CT_ABORT_CREATE_DONE = 146,
  CT_ABORT_MERGE_DONE = 147,
  CT_NVLOG_OK = 150,
  CT_NVLOG_NONE = 151,
  CT_ZERO_DONE = 153,
  CT_ZERO_BAD_CONTAINER = 154,
  CT_ZERO_STARTED = 159,
  CT_SCRUB_STARTED = 163,
  CT_SCRUB_NO_SPACE = 166,
  CT_SCRUB_BAD_CONTAINER = 168,
  CT_PAUSE_SUCCESS = 173,
  CT_RELEASE_NOT_PAUSED = 174,
  CT_RELEASE_SUCCESS = 175,
  CT_SCRUB_WRONG_STATE = 176,
  CT_TASK_COUNT_OK = 183,
  CT_PROMOTED = 186,
  CT_CANT_PROMOTE = 187,
  CT_NO_DEVICE = 188,
  CT_PROMOTE_BAD_TYPE = 189,
  CT_SET_DEAD_OK = 190,
  // 192 CT_PARAMETERS_OK: above
  CT_INVALID_CONTAINER_ID = 194,
  CT_GET_PARTITION_TABLE_DONE = 202,
  CT_READ_PARTITIONS_DONE = 204,
  // 205 CT_MISC_STATUS_OK: above
  CT_DATA_READ_OK = 208,
  CT_GET_NVRAM_OK = 213,
  // 214 CT_GET_MEMORY_DONE: above
  CT_ADD_LEVEL_OK = 216,
  CT_OK = 218,
  CT_MAKE_SNAPSHOT_OK = 232,
  CT_REMOVE_SNAPSHOT_OK = 234,
  CT_WRITE_USER_FLAGS_OK = 236,
  CT_READ_USER_FLAGS_OK = 237,
  CT_MAKE_SS_BAD_CHUNK_SIZE = 242,
  CT_MAKE_SS_NVRAM_EXHAUSTED = 250,
  CT_MORPH_OK = 251,
  CT_MORPH_ERROR = 252,
  CT_MORPH_STARTED = 253,
  CT_MORPH_BAD_CHUNKSIZE = 255,
  CT_MORPH_BAD_CONTAINER = 256,
  CT_MORPH_TOO_SMALL = 257,
  CT_MORPH_BAD_TYPE = 258,
  CT_MORPH_CONFLICT = 259,
  CT_MORPH_NO_MEMORY = 260,
  CT_MORPH_NOT_SUPPORT = 261,
  CT_GETSSINFO_SUCCESS = 262,
  CT_CACHE_INSERT_SUCCESS = 264,
  CT_ENABLE_DONE = 287,
  CT_LOCK_DRAIN_DONE = 308,
  CT_OFFLINE_DONE = 309,
  CT_FLUSH_DONE = 314,
  CT_MAKE_SS_NOT_OFFERED = 327,
  CT_MORPH_TOO_SMALL_CONTAINER = 331,
  CT_MORPH_TOO_FEW_ELEMENTS = 332,
  CT_CONTAINER_DEAD = 335,
  CT_CONTAINER_NOT_DEAD = 336,
};

// Names of the firmware's reply statuses 0 to 307, by status.
constexpr u32 CT_STATUS_NAME_COUNT = 308;

constexpr u32 CT_FAKE_SIM_SIGNATURE = 0x12346789;  // sent where a caller gives no signature
constexpr u32 CT_GLOBAL_FAILOVER = 99;  // container word of the global spare list
constexpr u32 CT_UID_ADDRESSING = 2;    // parameter value: the container word is a UID
constexpr u32 CT_NO_SLICE = 0xFFFFFFFF;  // slice of a drive handle the controller does not know
constexpr u32 CT_ZERO_QUICK = 64;        // zero command: clear the file system only
constexpr u32 CT_ZERO_ALL = 0xFFFFFFFF;  // zero command: the whole container, as a task
constexpr u32 CT_FAILOVER_MARKER = 0x92755;       // failover entry in block 2 of a slice
constexpr u32 CT_FAILOVER_MARKER_ALT = 0x1FA11FA1;
constexpr u32 CT_NV_PARAM_FREE = 255;   // NvParam index of a free slot
constexpr u32 CT_PARAM_SIZE_SELECTOR = 226;  // parameter of the parameter-size commands
constexpr u32 CT_MAX_FAILOVER_SLICES = 64;
constexpr u32 CT_NVRAM_IMAGE_SIZE = 65536;
constexpr u32 CT_NVLOG_ENTRY_SIZE = 61;
constexpr u32 CT_PARAM_TEXT_SIZE = 60;
constexpr u32 CT_NAME_SIZE = 16;

#pragma pack(push, 1)
// The FIB payload of a container-configuration request and its reply.
struct CT_PAYLOAD {
  u32 vmCommand;      // request: 2; reply: VM status (0 = carried out)
  u32 ctCommand;      // echoed by the reply
  u32 param[3];       // parameters in, result words out
  u32 handle;         // continuation handle
  u32 chunk;          // continuation chunk index
  u32 receiveLength;  // bytes the caller expects
  u8 data[CT_DATA_SIZE];
};

// The controller's container parameters (CT 73): 72 words.
struct _ContainerParametersT {
  u32 word[72];
};

// The controller's miscellaneous status (CT 87): 10 words.
struct MiscAdapterStatus {
  u32 maintenance;  // nonzero: the adapter is in maintenance mode
  u32 word1;
  u32 word2;
  u32 word3;
  u32 serialNumber;
  u32 serialNumberHigh;  // 0xFAFAF001 marks a production serial number
  u32 word6[4];
};

// The 32-byte payload data of device method 9 (bus information).
struct FSA_BUS_INFO {
  u32 word0;
  u32 numberOfBuses;
  u32 devicesPerBus;
  u8 hostId[10];   // bytes 12..21 of the data: host id per bus
  u8 busCode[10];  // bytes 22..31: bus code per bus
};
#pragma pack(pop)

static_assert(sizeof(CT_PAYLOAD) == 464);
static_assert(offsetof(CT_PAYLOAD, param) == 8);
static_assert(offsetof(CT_PAYLOAD, handle) == 20);
static_assert(offsetof(CT_PAYLOAD, chunk) == 24);
static_assert(offsetof(CT_PAYLOAD, receiveLength) == 28);
static_assert(offsetof(CT_PAYLOAD, data) == 32);
static_assert(sizeof(_ContainerParametersT) == 288);
static_assert(sizeof(MiscAdapterStatus) == 40);
static_assert(offsetof(MiscAdapterStatus, serialNumber) == 16);
static_assert(offsetof(MiscAdapterStatus, serialNumberHigh) == 20);
static_assert(sizeof(FSA_BUS_INFO) == 32);
static_assert(offsetof(FSA_BUS_INFO, hostId) == 12);
static_assert(offsetof(FSA_BUS_INFO, busCode) == 22);

#pragma pack(push, 1)
// The controller's serial number (commands 13, 118, 119).
struct SerialNumberT {
  u32 low;
  u32 high;
};

// Mirror every member of a container (command 27, 136 bytes).
struct MirrorCommand {
  u16 container;
  u16 diskCount;  // the number of new partitions
  u32 slices[33];
};

// A mirror's state (command 46, 44 bytes).
struct MirrorStatus {
  u32 state;       // CT_MIRROR_STATE
  u32 container;
  u32 otherHalf;
  u32 deadMask;
  u32 sizeSectors;
  u32 word5[6];
};

// A spare list (command 43, 260 bytes): count, then up to 64 slices; bit 31
// marks a spare already consumed.
struct FailoverSlices {
  u32 count;
  u32 slices[CT_MAX_FAILOVER_SLICES];
};

// A snapshot's state (command 110, 68 bytes).
struct FsaSnapshotInfo {
  u32 word0;
  u32 alive;          // nonzero while the snapshot lives
  u32 mode;
  u32 capacity;       // of the backing store
  u32 used;           // of the backing store
  u32 word5;
  u32 ios[3];         // words 6-8: summed into the total I/Os
  u32 copyIos;        // word 9
  u32 compactIos[2];  // words 10-11
  u32 counters[5];    // words 12-16
};

// The snapshot request (command 104, 40 bytes).
struct SnapshotRequest {
  u32 source;
  u32 backing;
  u32 hidden;
  u32 compact;
  u32 chunk;      // sectors
  u32 signature;  // CT_FAKE_SIM_SIGNATURE when the caller gives none
  u32 zero[4];
};

// The morph request (command 109, 72 bytes): reconfigure a container into
// a controller kind, chunk and partition size, in place, expanded onto the
// given disks, or moved onto them.
constexpr u32 CT_MORPH_IN_PLACE = 1;
constexpr u32 CT_MORPH_EXPAND = 2;
constexpr u32 CT_MORPH_MOVE = 4;
constexpr u32 CT_MORPH_MAX_DISKS = 48;
struct MorphRequest {
  u32 container;
  u32 kind;            // controller kind of the new layout
  u32 diskCount;
  u32 chunk;           // sectors
  u32 partitionSize;   // sectors
  u32 mode;            // CT_MORPH_IN_PLACE, CT_MORPH_EXPAND or CT_MORPH_MOVE
  u8 slices[CT_MORPH_MAX_DISKS];
};

// The trace request and its answer (command 114, 16 bytes).
struct TraceResult {
  u32 word[4];
};

// One NV parameter slot (commands 74, 79).
struct NvParam {
  u8 index;  // CT_NV_PARAM_FREE for a free slot
  u8 pad[3];
  u32 value;
};

// A container's cache settings (command 111, 28 bytes).
struct CacheSetCommand {
  u32 container;
  u32 readSetting;
  u32 writeSetting;
  u8 zero[16];
};

// The head of the cache statistics (command 112); 92-byte entries follow,
// entry i for container i.
constexpr u32 CT_CACHE_STATS_HEAD = 80;
constexpr u32 CT_CACHE_STATS_ENTRY = 92;
struct GlobalCacheStats {
  u32 word[20];
};
struct CacheStatsEntry {
  u32 word[23];  // 2 raw buffers held, 5 flags: bit 0 write cache on, bit 1 without battery
};

// The controller's profile counters (command 159, 24 bytes).
struct profile_struct {
  u32 word[6];
};
// The controller's task counters (command 70), by the kind of task.
constexpr u32 CT_TASK_COUNTERS = 12;
struct TaskCounters {
  u32 count[CT_TASK_COUNTERS];
};
#pragma pack(pop)

static_assert(sizeof(TaskCounters) == 48);
static_assert(sizeof(SerialNumberT) == 8);
static_assert(sizeof(MirrorCommand) == 136);
static_assert(offsetof(MirrorCommand, diskCount) == 2);
static_assert(offsetof(MirrorCommand, slices) == 4);
static_assert(sizeof(MirrorStatus) == 44);
static_assert(sizeof(FailoverSlices) == 260);
static_assert(offsetof(FailoverSlices, slices) == 4);
static_assert(sizeof(FsaSnapshotInfo) == 68);
static_assert(offsetof(FsaSnapshotInfo, alive) == 4);
static_assert(offsetof(FsaSnapshotInfo, ios) == 24);
static_assert(offsetof(FsaSnapshotInfo, copyIos) == 36);
static_assert(offsetof(FsaSnapshotInfo, counters) == 48);
static_assert(sizeof(SnapshotRequest) == 40);
static_assert(offsetof(SnapshotRequest, signature) == 20);
static_assert(sizeof(MorphRequest) == 72);
static_assert(offsetof(MorphRequest, slices) == 24);
static_assert(sizeof(TraceResult) == 16);
static_assert(sizeof(NvParam) == 8);
static_assert(offsetof(NvParam, value) == 4);
static_assert(sizeof(CacheSetCommand) == 28);
static_assert(offsetof(CacheSetCommand, writeSetting) == 8);
static_assert(sizeof(GlobalCacheStats) == CT_CACHE_STATS_HEAD);
static_assert(sizeof(CacheStatsEntry) == CT_CACHE_STATS_ENTRY);
static_assert(sizeof(profile_struct) == 24);
