// Read-only descriptions of an adapter's containers, storage devices and
// partitions: the records and the calls that fill them.
#pragma once

#include <cstring>

#include "api/fsa_types.h"

// Container kinds the library reports (1 mirror, 2 stripe, 3 volume, 4 RAID-5, ...).
typedef u32 FSA_CONTAINER_TYPE;

#pragma pack(push, 1)

// A disk set's creation time as the library hands it out.
struct FSA_DISK_SET_TIME {
  u16 year;
  u16 month;
  u16 day;
  u16 hour;
  u16 minute;
  u16 second;
  u16 zero[2];
};
static_assert(sizeof(FSA_DISK_SET_TIME) == 16);

// One disk set as the container description embeds it.
struct FSA_DISK_SET_INFO {
  u64 diskSetNumber;
  u64 creatorId;
  u8 zero1[16];
  char label[32];
  u64 ownerId;  // 0: unowned
  u32 memberCount;
  u32 sparePool;
  u32 attached;     // 2 attached here, 1 not attached here, 0 partner state unknown
  u32 hostManaged;
  u32 sharing;      // 1 shared, 2 private, 3 mixed
  FSA_DISK_SET_TIME creationTime;
  u8 zero2[44];
};
static_assert(sizeof(FSA_DISK_SET_INFO) == 152);
static_assert(offsetof(FSA_DISK_SET_INFO, ownerId) == 64);
static_assert(offsetof(FSA_DISK_SET_INFO, memberCount) == 72);
static_assert(offsetof(FSA_DISK_SET_INFO, attached) == 80);
static_assert(offsetof(FSA_DISK_SET_INFO, sharing) == 88);
static_assert(offsetof(FSA_DISK_SET_INFO, creationTime) == 92);

// Values of the attached and sharing words.
constexpr u32 FSA_DS_ATTACHED_HERE = 2;
constexpr u32 FSA_DS_NOT_ATTACHED_HERE = 1;
constexpr u32 FSA_DS_PARTNER_STATE_UNKNOWN = 0;
constexpr u32 FSA_DS_SHARED = 1;
constexpr u32 FSA_DS_PRIVATE = 2;
constexpr u32 FSA_DS_MIXED = 3;

// One member of a container: a device (or a container) and a byte range.
struct FSA_PARTITION {
  FSA_STORAGE_DEVICE device;
  u64 offset;
  u64 size;
};
static_assert(sizeof(FSA_PARTITION) == 28);

// The head of a container's description; member records follow it.
struct FSA_CONTAINER_INFO {
  tag_FSA_CONTAINER container;
  char name[16];
  FSA_CONTAINER_TYPE baseType;
  FSA_CONTAINER_TYPE extendedType;
  u32 mirrorState;
  u32 usage;
  u32 reserved1;
  u32 readOnly;
  u32 locked;
  u8 driveLetter;
  u8 reserved2[3];
  u32 hostDiskNumber;
  u32 membersAreDevices;
  u64 size;
  u32 ioDelay;
  u32 creationWord1;
  u32 creationWord2;
  u8 creationMonth;
  u8 creationDay;
  u16 creationYear;
  u8 creationHour;
  u8 creationMinute;
  u8 creationSecond;
  u8 creationByte;
  u32 chunkSize;
  u32 morphRole;
  tag_FSA_CONTAINER related[6];
  u32 mirrorHalf;
  tag_FSA_CONTAINER otherHalf;
  u32 taskRunning;
  tag_FSA_CONTAINER containing;
  u32 creationByte2;
  u64 maxFileSystemExtension;
  u32 partitionValue;
  tag_FSA_CONTAINER snapshotPartner;
  u32 memberMissing;
  u32 bootDevice;
  u32 extensionDetail;
  u32 fileSystemSmaller;
  u32 raid5;
  u32 flagBit7;
  u32 memberCount;
  FSA_DISK_SET_INFO diskSet;
  u32 systemDevice;
  char rawDeviceName[52];
  FSA_PARTITION members[1];
};
static_assert(offsetof(FSA_CONTAINER_INFO, size) == 68);
static_assert(offsetof(FSA_CONTAINER_INFO, related) == 104);
static_assert(offsetof(FSA_CONTAINER_INFO, memberCount) == 260);
static_assert(offsetof(FSA_CONTAINER_INFO, diskSet) == 264);
static_assert(offsetof(FSA_CONTAINER_INFO, rawDeviceName) == 420);
static_assert(offsetof(FSA_CONTAINER_INFO, members) == 472);
static_assert(sizeof(FSA_CONTAINER_INFO) == 500);

// The description of one storage device.
struct FSA_STORAGE_DEVICE_INFO {
  FSA_STORAGE_DEVICE device;  // serial: the adapter that answers for it
  u32 accessState;   // 0 usable here, 2 not a ready disk, 3 not reachable from here
  u32 diskState;     // 0 plain, 1 MBR, 2 DOS slice, 3 record unreadable, 4 other host, 5 special
  u32 taskRunning;
  u32 failoverCount;
  u32 ready;
  u32 deviceType;    // SCSI peripheral type
  u32 processorKind; // enclosure processors: 1 SAF-TE, 2 other, 3 PPCMGR
  u32 removable;
  char vendor[8];
  char product[16];
  char revision[4];
  char identification[20];
  u32 blockCount;
  u32 blockSize;
  u32 blinking;
  u32 transferClass;
  u32 transferRate;
  u32 sliceValues[2];
  u8 reserved120[32];
  FSA_DISK_SET_INFO diskSet;
  u32 shared;        // the drive belongs to a disk set
  u8 reserved308[76];
};
static_assert(sizeof(FSA_STORAGE_DEVICE_INFO) == 384);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, vendor) == 44);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, identification) == 72);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, blockCount) == 92);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, blinking) == 100);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, sliceValues) == 112);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, diskSet) == 152);
static_assert(offsetof(FSA_STORAGE_DEVICE_INFO, shared) == 304);

// The largest container description a caller ever needs.
constexpr u32 FSA_CONTAINER_INFO_MAX_SIZE = 4084;
// A description holds its head and at least one member.
constexpr u32 FSA_CONTAINER_INFO_MIN_SIZE = 500;
constexpr u32 FSA_CONTAINER_INFO_HEAD_SIZE = 472;
constexpr u32 FSA_CONTAINER_INFO_MEMBER_SIZE = 28;
// Members a description of `size` bytes has room for.
constexpr u32 FsaContainerInfoRoom(u32 size) {
  return size < FSA_CONTAINER_INFO_HEAD_SIZE ? 0 : (size - FSA_CONTAINER_INFO_HEAD_SIZE) / FSA_CONTAINER_INFO_MEMBER_SIZE;
}

// Member record i of a description (the caller keeps i within its room).
inline FSA_PARTITION* FsaMember(FSA_CONTAINER_INFO* info, u32 i) {
  return reinterpret_cast<FSA_PARTITION*>(reinterpret_cast<u8*>(info) + FSA_CONTAINER_INFO_HEAD_SIZE +
                                          size_t{FSA_CONTAINER_INFO_MEMBER_SIZE} * i);
}
inline const FSA_PARTITION* FsaMember(const FSA_CONTAINER_INFO* info, u32 i) {
  return FsaMember(const_cast<FSA_CONTAINER_INFO*>(info), i);
}
// A member record read as the container it names.
inline tag_FSA_CONTAINER FsaMemberContainer(const FSA_CONTAINER_INFO* info, u32 i) {
  tag_FSA_CONTAINER t;
  std::memcpy(&t, &FsaMember(info, i)->device, sizeof(t));
  return t;
}
inline void FsaSetMemberContainer(FSA_CONTAINER_INFO* info, u32 i, const tag_FSA_CONTAINER& t) {
  FSA_PARTITION* m = FsaMember(info, i);
  std::memset(m, 0, sizeof(*m));
  std::memcpy(&m->device, &t, sizeof(t));
}

// Base types of a description (FSA_CONTAINER_TYPE) the library sets itself.
constexpr u32 FSA_CT_MIRROR = 1;
constexpr u32 FSA_CT_STRIPE = 2;
constexpr u32 FSA_CT_VOLUME = 3;
constexpr u32 FSA_CT_RAID5 = 4;
constexpr u32 FSA_CT_SNAPSHOTTED = 5;  // a container a snapshot was taken of
constexpr u32 FSA_CT_SNAPSHOT = 6;
constexpr u32 FSA_CT_RECONFIGURING = 16;
constexpr u32 FSA_CT_LEGACY = 21;
constexpr u32 FSA_CT_UNKNOWN = 22;
// Types of containers of containers a create makes in one request.
constexpr u32 FSA_CT_STRIPE_OF_MIRRORS = 13;
constexpr u32 FSA_CT_VOLUME_OF_MIRRORS = 15;
constexpr u32 FSA_CT_STRIPE_OF_RAID5 = 26;

// Mirror states of a description.
constexpr u32 FSA_MIRROR_NONE = 0;
constexpr u32 FSA_MIRROR_CREATING = 1;
constexpr u32 FSA_MIRROR_BROKEN = 2;
constexpr u32 FSA_MIRROR_MERGING = 3;
constexpr u32 FSA_MIRROR_NORMAL = 4;
constexpr u32 FSA_MIRROR_ONE_MEMBER = 5;

// Reconfiguration roles (FSA_MORPH_TYPE) and the related-container slot of
// each in the description.
enum FSA_MORPH_TYPE : u32 {
  FSA_MORPH_NONE = 0,
  FSA_MORPH_RECONFIGURING = 1,
  FSA_MORPH_SOURCE = 2,
  FSA_MORPH_DESTINATION = 3,
  FSA_MORPH_COPY = 4,
  FSA_MORPH_RAID5 = 5,
  FSA_MORPH_TEMP = 7,
};
// The index in FSA_CONTAINER_INFO::related of a role's container (-1 none).
constexpr int FsaRelatedSlot(u32 role) {
  switch (role) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 7: return 4;
    case 5: return 5;
    default: return -1;
  }
}

// A member record that names no device: its kind word.
constexpr u32 FSA_MEMBER_ABSENT = 1;
// A container number naming no container.
constexpr u32 FSA_NO_CONTAINER = 0xFFFFFFFF;

// One partition of a drive: container member, free space or foreign data.
struct FSA_PARTITION_INFO {
  FSA_PARTITION partition;
  u32 state;  // FSA_PARTITION_STATE_*
  FSA_CONTAINER_TYPE containerType;
  tag_FSA_CONTAINER container;
  FSA_CONTAINER_TYPE multilevelType;
  tag_FSA_CONTAINER multilevelContainer;
  u32 readOnly;
  u32 notFirstMember;  // the partition's position in its container is not 0
};
static_assert(sizeof(FSA_PARTITION_INFO) == 72);

#pragma pack(pop)

// States of a partition.
constexpr u32 FSA_PARTITION_STATE_FREE = 0;
constexpr u32 FSA_PARTITION_STATE_CONFIGURED = 1;    // belongs to a container the controller runs
constexpr u32 FSA_PARTITION_STATE_UNCONFIGURED = 2;
constexpr u32 FSA_PARTITION_STATE_FLAGGED = 3;       // flag 0x1000 of its configuration word
constexpr u32 FSA_PARTITION_STATE_DEAD = 4;          // its container lost it, or its disk has no MBR
constexpr u32 FSA_PARTITION_STATE_NOT_CONFIGURED = 5;  // flag 0x40000000 of its configuration word
constexpr u32 FSA_PARTITION_STATE_ON_DISK_ONLY = 6;

// Describes a container (next 0) or the one after it in enumeration order
// (the first with a null container); 17 past the last. Needs at least 500
// bytes, and 28 more for each member past the first.
FSA_STATUS FsaGetContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* container,
                               FSA_CONTAINER_INFO* info, u32 size);
// The same without the host device name; and the host device name alone.
FSA_STATUS FsaGetMostContainerInfo(void* handle, int next, const tag_FSA_CONTAINER* container,
                                   FSA_CONTAINER_INFO* info, u32 size);
FSA_STATUS FsaGetExtendedInfo(void* handle, int next, const tag_FSA_CONTAINER* container,
                              FSA_CONTAINER_INFO* info, u32 size);
// Describes one storage device, or (next set) the one after it.
FSA_STATUS FsaGetStorageDeviceInfo(void* handle, int next, const FSA_STORAGE_DEVICE* device,
                                   FSA_STORAGE_DEVICE_INFO* info);
// Describes a partition, or (next set) the one after the partition given.
FSA_STATUS FsaGetFsaPartitionInfo(void* handle, int next, const FSA_PARTITION* partition,
                                  FSA_PARTITION_INFO* info);
