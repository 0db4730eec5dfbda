// Records and codes shared by every layer: statuses, access modes, revisions,
// devices, container identities and the adapter's general information.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/fsa_status.h"

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t s32;

// Every library call answers an FSA_STATUS; 1 is success. Inside the library
// a failing helper throws the status, and the exported call returns it.
// Status names: api/fsa_status.h.
typedef u32 FSA_STATUS;

// The library's API build; an open checks it against the caller's.
constexpr u32 FSA_API_BUILD = 4574;

enum FSA_ACCESS : u32 {
  FSA_ACC_READ_ONLY = 0,
  FSA_ACC_READ_WRITE = 1,
  FSA_ACC_LL_READ_ONLY = 2,
  FSA_ACC_LL_READ_WRITE = 3,
  FSA_ACC_SNAPSHOT = 4,
  FSA_ACC_LL_SNAPSHOT = 5,
  FSA_ACC_UTILITY = 6,
  FSA_ACC_UNKNOWN = 7,
  FSA_QRT_CLUSTER_MANAGER = 8,
  FSA_QRT_LL_CLUSTER_MANAGER = 9,
};

#pragma pack(push, 1)

struct FsaRevision {
  u8 dash;
  u8 type;
  u8 minor;
  u8 major;
  u32 build;
};
static_assert(sizeof(FsaRevision) == 8);

struct FSA_SCSI_DEVICE {
  u8 bus;
  u8 target;
  u8 lun;
  u8 reserved;
  u32 adapterSerialNumber;
};
static_assert(sizeof(FSA_SCSI_DEVICE) == 8);

struct FSA_STORAGE_DEVICE {
  u32 kind;  // 0 for a SCSI device
  FSA_SCSI_DEVICE scsi;
};
static_assert(sizeof(FSA_STORAGE_DEVICE) == 12);

struct FSA_STORAGE_DEVICE_SPACE {
  FSA_STORAGE_DEVICE device;
  u64 offset;  // all ones: anywhere on the device
  u64 size;
};
static_assert(sizeof(FSA_STORAGE_DEVICE_SPACE) == 28);

// A disk set's identity: its number and the owner id of the controller that
// made it. Two sets are the same when all 16 bytes are.
struct FSA_DISK_SET {
  u64 number;
  u64 creatorId;
};
static_assert(sizeof(FSA_DISK_SET) == 16);

struct tag_FSA_CONTAINER {
  u32 number;  // internal container number
  u32 uid;
  u32 adapterSerialNumber;
};
static_assert(sizeof(tag_FSA_CONTAINER) == 12);

// How the host uses a container (FSA_CONTAINER_USAGE); 15 has no name.
typedef u32 FSA_CONTAINER_USAGE;
constexpr FSA_CONTAINER_USAGE FSA_CU_NONE = 0;
constexpr FSA_CONTAINER_USAGE FSA_CU_RESERVED1 = 1;
constexpr FSA_CONTAINER_USAGE FSA_CU_MULTI_PARTTN = 2;
constexpr FSA_CONTAINER_USAGE FSA_CU_NOT_AVAILABLE = 3;
constexpr FSA_CONTAINER_USAGE FSA_CU_UNKNOWN = 4;
constexpr FSA_CONTAINER_USAGE FSA_CU_RESERVED2 = 5;
constexpr FSA_CONTAINER_USAGE FSA_CU_SNAPSHOT_DEAD = 6;
constexpr FSA_CONTAINER_USAGE FSA_CU_NTFS = 7;
constexpr FSA_CONTAINER_USAGE FSA_CU_FAT = 8;
constexpr FSA_CONTAINER_USAGE FSA_CU_HPFS = 9;
constexpr FSA_CONTAINER_USAGE FSA_CU_BUSY = 10;
constexpr FSA_CONTAINER_USAGE FSA_CU_NETWARE = 11;
constexpr FSA_CONTAINER_USAGE FSA_CU_UX_VALID = 12;     // the host's disk is there
constexpr FSA_CONTAINER_USAGE FSA_CU_UX_OPEN = 13;      // ... and open or mounted
constexpr FSA_CONTAINER_USAGE FSA_CU_UX_DELETED = 14;   // ... and marked deleted
constexpr FSA_CONTAINER_USAGE FSA_CU_UX_UNMAPPED = 16;  // ... and not mapped
constexpr FSA_CONTAINER_USAGE FSA_CU_UX_UNKNOWN = 17;   // the driver does not know it

// The general information of an adapter, 211 words, laid out field by field
// as open fills it.
struct FSA_GENERAL_INFO {
  wchar_t remoteComputerName[52];
  wchar_t hostName[52];
  wchar_t adapterName[16];
  FsaRevision apiRevision;            // 480
  FsaRevision serviceRevision;        // 488
  FsaRevision remoteApiRevision;      // 496
  FsaRevision fileSysDriverRevision;  // 504
  FsaRevision miniportDriverRevision; // 512
  FsaRevision controllerSoftwareRevision;  // 520
  FsaRevision controllerFirmwareRevision;  // 528
  FsaRevision controllerHardwareRevision;  // 536
  u32 adapterType;                    // 544
  u32 cpuFamily;                      // 548
  u32 cpuClockMHz;                    // 552
  u32 memorySize;                     // 556
  u32 replyWord4;                     // 560
  u32 replyWord5;                     // 564
  u32 numberOfBuses;                  // 568
  u32 devicesPerBus;                  // 572
  u32 maxOfContainerParams;           // 576
  u32 containerParam1;                // 580
  u32 containerParam10;               // 584
  u32 containerParam28;               // 588
  s32 smallestContainerParamA;        // 592
  s32 smallestContainerParamB;        // 596
  u32 miscStatusFlag;                 // 600
  u32 alwaysOne;                      // 604
  u32 minChunkSize;                   // 608
  u32 chunkSizeStep;                  // 612
  u32 maxChunkSize;                   // 616
  u32 containerParam5Bytes;           // 620
  u32 bufferSize;                     // 624
  u32 highestContainerNumber;         // 628
  u32 containerCountSecond;           // 632
  u32 word35;                         // 636
  u32 word36;                         // 640
  u32 serialNumber;                   // 644
  u32 serialNumberHigh;               // 648
  u32 hostOSType;                     // 652
  u32 topMostOSType;                  // 656
  u16 pciBus;                         // 660
  u16 pciSlot;                        // 662
  u32 onlineCapacityExpansion;        // 664
  u32 word44;                         // 668
  u32 oemFlavour;                     // 672
  wchar_t adapterTypeText[18];        // 676
  FsaRevision controllerBiosRevision; // 748
  u32 clusteringMode;                 // 756
  u32 clusteringFlag;                 // 760
  u32 accessMode;                     // 764
  u32 replyWord19;                    // 768
  u32 featureBits;                    // 772
  u32 reserved[17];                   // 776
};
#pragma pack(pop)

static_assert(sizeof(wchar_t) == 4, "wide characters are 4 bytes on this platform");
static_assert(sizeof(FSA_GENERAL_INFO) == 844);
static_assert(offsetof(FSA_GENERAL_INFO, apiRevision) == 480);
static_assert(offsetof(FSA_GENERAL_INFO, numberOfBuses) == 568);
static_assert(offsetof(FSA_GENERAL_INFO, miscStatusFlag) == 600);
static_assert(offsetof(FSA_GENERAL_INFO, highestContainerNumber) == 628);
static_assert(offsetof(FSA_GENERAL_INFO, word35) == 636);
static_assert(offsetof(FSA_GENERAL_INFO, serialNumber) == 644);
static_assert(offsetof(FSA_GENERAL_INFO, hostOSType) == 652);
static_assert(offsetof(FSA_GENERAL_INFO, topMostOSType) == 656);
static_assert(offsetof(FSA_GENERAL_INFO, oemFlavour) == 672);
static_assert(offsetof(FSA_GENERAL_INFO, adapterTypeText) == 676);
static_assert(offsetof(FSA_GENERAL_INFO, clusteringMode) == 756);
static_assert(offsetof(FSA_GENERAL_INFO, clusteringFlag) == 760);
static_assert(offsetof(FSA_GENERAL_INFO, replyWord19) == 768);
static_assert(offsetof(FSA_GENERAL_INFO, featureBits) == 772);
