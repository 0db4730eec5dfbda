// Wire records of the controller's cluster and disk-set service (FIB command
// 550): the sub-commands, the cluster statuses and the records they carry,
// shared by the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

// The request: FIB Size 480; payload word 0 the sub-command (the reply's
// cluster status), word 1 not set, data from payload byte 8.
constexpr u16 CL_FIB_SIZE = 480;
constexpr u32 CL_DATA_OFFSET = 8;   // payload byte of the data
constexpr u32 CL_MAX_DATA = 472;    // room for data in and out

// Sub-commands (_CLCOMMAND_), with the data lengths the callers pass.
enum _CLCOMMAND_ : u32 {
  CL_RESCAN_DISK_SETS = 2,     // 4: rescan flags
  CL_CREATE_DISK_SET = 3,      // 128: record with its first drive
  CL_DELETE_DISK_SET = 4,      // 120
  CL_ADD_DRIVE = 5,            // 128
  CL_REMOVE_DRIVE = 6,         // 128
  CL_TAKE_OWNERSHIP = 8,       // 120
  CL_RELEASE_OWNERSHIP = 9,    // 120
  CL_FORCE_OWNERSHIP = 10,     // 120
  CL_GET_DISK_SET = 11,        // 384 in and out
  CL_GET_DRIVE_INFO = 12,      // 140 in and out
  CL_LIST_DISK_SETS = 14,      // 284 in and out
  CL_LIST_MEMBERS = 15,        // 292 in and out
  CL_SET_ATTRIBUTES = 16,      // 120
  CL_ATTACH = 17,              // 120
  CL_DETACH = 18,              // 120
  CL_CONTAINERS_ONLINE = 19,   // 260
  CL_HOST_INFO = 256,          // 128
  CL_CLUSTER_INFO = 258,       // 272 out
  CL_CLAIM = 768,              // 24
};

// Cluster statuses of a reply. 1 is success; the codes without a name of
// their own are known only by the library status they map to.
constexpr u32 CL_STS_OK = 1;
constexpr u32 CL_STS_NOT_FOUND = 7;
constexpr u32 CL_STS_9 = 9;
constexpr u32 CL_STS_NOT_OWNER = 12;
constexpr u32 CL_STS_NOT_ATTACHED = 17;
constexpr u32 CL_STS_19 = 19;
constexpr u32 CL_STS_21 = 21;
constexpr u32 CL_STS_22 = 22;
constexpr u32 CL_STS_23 = 23;
constexpr u32 CL_STS_24 = 24;
constexpr u32 CL_STS_26 = 26;

// Disk-set state flags (record word 13).
constexpr u32 DS_FLAG_SHARED = 4;     // every member on a shared channel
constexpr u32 DS_FLAG_PRIVATE = 8;    // no member on a shared channel
constexpr u32 DS_FLAG_MIXED = 16;
constexpr u32 DS_FLAG_ATTACHED = 32;  // online on its owner
// Attribute flags (record word 18).
constexpr u32 DS_ATTR_SPARE_POOL = 1;
constexpr u32 DS_ATTR_HOST_MANAGED = 2;

// Operations of a cluster claim.
constexpr u32 CL_CLAIM_ARBITRATE = 1;
constexpr u32 CL_CLAIM_RELEASE = 2;
constexpr u32 CL_CLAIM_KEEP_ALIVE = 3;

constexpr u32 CL_MAX_BUS_ENTRIES = 16;  // bus entries of the cluster information
constexpr u32 CL_HOST_NAME_ROOM = 64;
constexpr u32 CL_HOST_NAME_SENT = 51;   // characters of a host name handed on

#pragma pack(push, 1)
// The controller's record of one disk set (sub-command 11 answers all 384
// bytes; change requests send the first 120, requests naming a drive 128).
struct _DsDiskSetRecord {
  FSA_DISK_SET set;       // words 0-3
  char label[32];         // words 4-11
  u32 updateCount;        // 12: a change sends the current value + 1
  u32 flags;              // 13: DS_FLAG_*
  u64 ownerId;            // 14-15: 0 no owner
  u64 creationStamp;      // 16-17: laid out as a disk-set number
  u32 attributes;         // 18: DS_ATTR_*
  u32 word19;
  u32 words20[9];         // 20-28: carried, not read
  u32 memberCount;        // 29
  u32 drive;              // 30: requests naming a drive: its internal id
  u32 driveFlag;          // 31: 1 in those requests
  u32 rest[64];           // 32-95
};

// A drive's disk-set data (sub-command 12).
struct _DsGetDriveParamInfo {
  FSA_DISK_SET set;
  char label[32];
  u32 updateCount;
  u32 flags;
  u64 ownerId;
  u64 creationStamp;
  u32 attributes;
  u32 word19;
  u32 words20[9];
  u32 memberCount;        // 29
  u32 drive;              // 30: internal drive id or drive handle
  u32 word31;
  u32 byInternalId;       // 32: 1 when word 30 is an internal drive id
  u32 onSharedChannel;    // 33 (reply): nonzero when the drive's bus is shared
  u32 word34;
};

// The list of all disk sets (sub-command 14). Up to 16 sets come back in
// the record; with 17 or more the controller writes the numbers, then the
// creator ids, into the host buffer the request names (a token in place of
// its address, see port/fsa_emulink.h).
constexpr u32 DS_LIST_IN_RECORD = 16;
struct _DsDiskSetList {
  u32 zero[2];
  u64 numbers[DS_LIST_IN_RECORD];   // words 2-33
  u64 creators[DS_LIST_IN_RECORD];  // words 34-65
  u32 count;                        // 66 (reply): sets the controller knows
  u32 word67;                       // 1
  u32 word68;                       // 1
  u32 hostBuffer;                   // 69: token of the host buffer
  u32 hostBufferLength;             // 70: 4096
};

// The members of one disk set (sub-command 15): up to 64 internal drive ids.
constexpr u32 DS_MAX_MEMBERS = 64;
struct _DsMemberList {
  u32 zero[2];
  FSA_DISK_SET set;             // words 2-5
  u32 count;                    // 6 (reply)
  u32 drives[DS_MAX_MEMBERS];   // 7-70 (reply)
  u32 word71;                   // 8
  u32 word72;                   // 1
};

// The sets whose containers come online (sub-command 19), at most 16.
constexpr u32 DS_ONLINE_MAX_SETS = 16;
struct _DsContainersOnline {
  u64 numbers[DS_ONLINE_MAX_SETS];   // words 0-31
  u64 creators[DS_ONLINE_MAX_SETS];  // 32-63
  u32 count;                         // 64
};

// The cluster information (sub-command 258).
struct CL_BUS_ENTRY {
  u32 partnerBus;   // the partner's number of this local bus
  u32 second;
};
struct _ClusterInfo {
  char partnerHost[CL_HOST_NAME_ROOM];  // 0
  char name16[16];                      // 64
  u8 reserved80[48];
  u64 partnerId;                        // 128: the partner's owner id
  u32 busCount;                         // 136: bus entries filled
  u32 sharedBusMask;                    // 140: bit i for shared local bus i
  CL_BUS_ENTRY bus[CL_MAX_BUS_ENTRIES]; // 144
};

// The host information (sub-command 256).
struct _ClusterHostInfo {
  char hostName[CL_HOST_NAME_ROOM];
  char adapterName[64];
};

// A cluster claim (sub-command 768).
struct _ClusterClaim {
  FSA_DISK_SET set;
  u32 operation;  // CL_CLAIM_*
  u32 unused;
};
#pragma pack(pop)

static_assert(sizeof(_DsDiskSetRecord) == 384);
static_assert(offsetof(_DsDiskSetRecord, label) == 16);
static_assert(offsetof(_DsDiskSetRecord, updateCount) == 48);
static_assert(offsetof(_DsDiskSetRecord, flags) == 52);
static_assert(offsetof(_DsDiskSetRecord, ownerId) == 56);
static_assert(offsetof(_DsDiskSetRecord, creationStamp) == 64);
static_assert(offsetof(_DsDiskSetRecord, attributes) == 72);
static_assert(offsetof(_DsDiskSetRecord, memberCount) == 116);
static_assert(offsetof(_DsDiskSetRecord, drive) == 120);
static_assert(offsetof(_DsDiskSetRecord, driveFlag) == 124);
static_assert(sizeof(_DsGetDriveParamInfo) == 140);
static_assert(offsetof(_DsGetDriveParamInfo, memberCount) == 116);
static_assert(offsetof(_DsGetDriveParamInfo, drive) == 120);
static_assert(offsetof(_DsGetDriveParamInfo, byInternalId) == 128);
static_assert(offsetof(_DsGetDriveParamInfo, onSharedChannel) == 132);
static_assert(sizeof(_DsDiskSetList) == 284);
static_assert(offsetof(_DsDiskSetList, creators) == 136);
static_assert(offsetof(_DsDiskSetList, count) == 264);
static_assert(offsetof(_DsDiskSetList, hostBuffer) == 276);
static_assert(sizeof(_DsMemberList) == 292);
static_assert(offsetof(_DsMemberList, count) == 24);
static_assert(offsetof(_DsMemberList, word71) == 284);
static_assert(sizeof(_DsContainersOnline) == 260);
static_assert(sizeof(_ClusterInfo) == 272);
static_assert(offsetof(_ClusterInfo, name16) == 64);
static_assert(offsetof(_ClusterInfo, partnerId) == 128);
static_assert(offsetof(_ClusterInfo, busCount) == 136);
static_assert(offsetof(_ClusterInfo, sharedBusMask) == 140);
static_assert(offsetof(_ClusterInfo, bus) == 144);
static_assert(sizeof(_ClusterHostInfo) == 128);
static_assert(sizeof(_ClusterClaim) == 24);
