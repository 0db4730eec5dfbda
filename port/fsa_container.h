// Wire records of the controller's containers and partitions (the data of
// container-configuration commands), shared by the library and the emulator.
#pragma once

#include <cstddef>

#include "api/fsa_types.h"

// Controller container kinds: the kind word of the container record and of
// a partition, and the type a container-information request answers.
enum CT_CONTAINER_KIND : u32 {
  CT_KIND_NONE = 0,
  CT_KIND_VOLUME = 1,
  CT_KIND_MIRROR = 2,
  CT_KIND_STRIPE = 3,
  CT_KIND_RAID5 = 4,
  CT_KIND_SNAPSHOT_RW = 5,     // read-write snapshot: exists even without members
  CT_KIND_SNAPSHOT_RO = 6,     // read-only snapshot
  CT_KIND_RECONFIGURING = 7,   // under reconfiguration: related words name its roles
  CT_KIND_PASS_THROUGH = 8,
  // Kinds a create record may carry for containers of containers; the
  // controller reports them as a stripe or volume over hidden members.
  CT_KIND_STRIPE_OF_MIRRORS = 10,
  CT_KIND_VOLUME_OF_MIRRORS = 12,
  CT_KIND_STRIPE_OF_RAID5 = 14,
};

// Replies of the create command (179, older 124) that mean "made".
constexpr u32 CT_MIRROR_START = 37;
constexpr u32 CT_STRIPE_CREATED = 112;
constexpr u32 CT_RAID5_CREATED = 115;
constexpr u32 CT_VOLUME_ADDED = 131;
constexpr u32 CT_MIRROR_GENERATED = 293;
constexpr u32 CT_RAID10_CREATED = 297;
constexpr u32 CT_VOLUME_OF_MIRRORS_CREATED = 305;
constexpr u32 CT_STRIPE_OF_RAID5_CREATED = 337;
// Replies of the commands that build a container of containers (171, 172).
constexpr u32 CT_VOLUME_UPDATED = 7;
constexpr u32 CT_STRIPE_SET_CREATED = 322;
// Replies of the destroy command (17) and of requests naming a container.
constexpr u32 CT_CONTAINER_IS_LOCKED = 3;
constexpr u32 CT_NO_CONTAINER = 12;
constexpr u32 CT_DESTROY_DONE = 59;

// Mirror state word of a partition (byte 100).
enum CT_MIRROR_STATE : u32 {
  CT_MIRROR_NONE = 0,
  CT_MIRROR_NORMAL = 1,
  CT_MIRROR_CREATING = 2,
  CT_MIRROR_MERGING = 3,
  CT_MIRROR_BROKEN = 4,
};

constexpr u32 CT_MBR_SIGNATURE = 0x21956;  // a controller master boot record
constexpr u32 CT_ANY_OFFSET = 0xFFFFFFFF;  // a create piece placed where it fits
constexpr u32 CT_SLICE_TYPE_CONTAINER = 6;  // slice initialised for containers

// Partition config flags (byte 112).
constexpr u32 CT_PART_CONFIGURED = 1u << 0;
constexpr u32 CT_PART_NOT_CONFIGURED = 1u << 30;
constexpr u32 CT_PART_LOCKED = 1u << 31;
// Partition flags (byte 84).
constexpr u32 CT_PART_LOST_MEMBER = 1u << 6;  // its container lost a member
constexpr u32 CT_PART_ONE_MEMBER_MIRROR = 1u << 8;
// Container record flags (word 3).
constexpr u32 CT_CTR_HIDDEN_RECONFIG = 1u << 7;
constexpr u32 CT_CTR_READ_ONLY = 1u << 28;
constexpr u32 CT_CTR_LOCKED = 1u << 31;

#pragma pack(push, 1)
// The creation stamp every new container carries (16 bytes).
struct _ContainerCreationInfo {
  u8 one;          // 1
  u8 zero;         // 0
  u8 two;          // 2
  u8 year;         // year - 1900
  u32 packedTime;  // month bits 0-3, day 4-9, hour 10-15, minute 16-21, second 22-31
  u32 serial[2];   // the creating controller's serial number (command 13)
};

// One entry of the controller's partition table, in memory and on disk
// (160 bytes). Fields whose meaning the library never reads keep a plain
// name by their offset.
struct Partition {
  u32 entry;                        // 0: index in the in-memory table
  _ContainerCreationInfo creation;  // 4-19: the creating record's stamp
  u32 configAge;                    // 20: configuration age when written
  u32 startSector;                  // 24: >= 128 on a disk; 0 = reference entry
  u32 sectorCount;                  // 28
  u32 ownerSerial;                  // 32: 0 = entry not in use
  u32 word9;                        // 36
  u32 slice;                        // 40: slice; a reference entry's member container
  u32 diskSlice;                    // 44: slice (records read from a disk)
  u32 containerKind;                // 48: first-level container kind
  u16 container;                    // 52: first-level container number
  u8 related54;                     // 54: snapshot relation numbers
  u8 related55;                     // 55
  u16 memberCount;                  // 56: members of the first-level container
  u8 paired58;                      // 58: number paired with byte 54
  u8 paired59;                      // 59: number paired with byte 55
  u16 memberPosition;               // 60: position in the first-level container
  u16 userValue;                    // 62: partition value
  u32 deadMask;                     // 64: dead members, one bit per position
  u32 secondKind;                   // 68: second-level container kind (0 none)
  u16 secondContainer;              // 72
  u16 byte74;                       // 74
  u16 secondInForce;                // 76: nonzero: second-level membership holds
  u8 chunk78;                       // 78: chunk of a snapshot phantom (unscaled)
  u8 reconfig79;                    // 79: reconfiguration role 1
  u16 secondPosition;               // 80: position in the second-level container
  u16 byte82;                       // 82
  u32 flags;                        // 84: bit 8 one-member mirror; bit 6 meaning open
  u16 deadIndex;                    // 88: member index of a set-dead request
  u8 reconfig90;                    // 90: reconfiguration role 2
  u8 reconfig91;                    // 91: reconfiguration role 3
  u32 chunk;                        // 92: chunk in sectors
  u32 word24;                       // 96
  u32 mirrorState;                  // 100: CT_MIRROR_STATE
  u16 otherHalf;                    // 104: other mirror half / referred container
  u8 reconfig106;                   // 106: reconfiguration role 7
  u8 byte107;                       // 107
  u16 furtherContainer;             // 108: mirror half 1 of a multilevel member
  u16 dirty;                        // 110
  u32 configFlags;                  // 112: CT_PART_CONFIGURED...
  u32 stateBits;                    // 116
  u32 word30;                       // 120
  u32 internalDriveId;              // 124
  u32 readOnly;                     // 128
  u32 word33;                       // 132
  u8 writeCache;                    // 136
  u8 readCache;                     // 137
  u8 bytes138[4];                   // 138
  u8 reconfig142;                   // 142: reconfiguration role 4
  u8 reconfig143;                   // 143: reconfiguration role 5
  u8 bytes144[16];                  // 144
};

// The controller's container record (840 bytes, command 178).
struct cttype {
  u32 memberCount;   // word 0
  u64 sizeSectors;   // words 1-2
  u32 flags;         // word 3: CT_CTR_HIDDEN_RECONFIG, CT_CTR_READ_ONLY, CT_CTR_LOCKED
  u32 word4;         // word 4
  u32 members[128];  // words 5-132: partition-table entries (0 = empty slot)
  u32 chunk;         // word 133: sectors
  u32 word134;
  // Words 135-139, related containers. A snapshot: 135 source, 136 hidden
  // backing, 137 snapshot, 138 backing's own number. Reconfiguring: 135-139
  // hold roles 2, 3, 4, 7, 5. The snapshot counts another reading places at
  // bytes 540, 548 and 552 fall on words 135, 137 and 138 (meaning open).
  u32 related[5];
  u8 byte560;
  u8 snapshotDead;  // byte 561
  u8 bytes562[278];
};

// The older container record (452 bytes, command 5).
struct cttype_old {
  u32 memberCount;  // new word 0
  u32 sizeSectors;  // new word 1
  u32 flags;        // new word 3
  u32 members[32];  // new words 5-36
  u32 word35;       // new word 4
  u8 tail[308];     // new bytes 532-839
};

// Pieces of a create record.
struct CreateSlicePiece {
  u32 slice;
  u32 offset;  // sectors, or CT_ANY_OFFSET
};
struct CreateVolumePiece {
  u32 slice;
  u32 offset;
  u32 size;
};
struct CreateMirrorPair {
  u16 firstSlice;
  u16 secondSlice;
  u32 size;  // of the pair's first piece
  u32 firstOffset;
  u32 secondOffset;
};

// Layouts after the kind and number words, one per create kind.
struct CreateMirrorLayout {  // kind 2
  u32 size;
  u32 zero;
  _ContainerCreationInfo creation;
  CreateSlicePiece members[2];
};
struct CreateStripeLayout {  // kind 3
  u32 size;  // first piece's size x count
  u32 chunk;
  _ContainerCreationInfo creation;
  u32 count;
  u32 zero;
  CreateSlicePiece members[48];
};
struct CreateVolumeLayout {  // kind 1
  u32 size;  // sum of the pieces
  _ContainerCreationInfo creation;
  u32 count;
  u32 zero;
  CreateVolumePiece members[32];
};
struct CreateRaid5Layout {  // kind 4
  u32 size;  // first piece's size x (count - 1)
  u32 chunk;
  u32 zero;
  _ContainerCreationInfo creation;
  u32 count;
  CreateSlicePiece members[48];
};
struct CreateStripeOfMirrorsLayout {  // kind 10
  u32 size;  // first piece's size x pairs
  u32 chunk;
  _ContainerCreationInfo creation;
  u32 pairCount;
  u32 zero;
  CreateSlicePiece first[24];
  CreateSlicePiece second[24];
};
struct CreateVolumeOfMirrorsLayout {  // kind 12
  _ContainerCreationInfo creation;
  u32 pairCount;
  u32 zero;
  CreateMirrorPair pairs[24];
};
struct CreateStripeOfRaid5Layout {  // kind 14
  _ContainerCreationInfo creation;
  u32 size;   // first piece's size x (group size - 1) x groups
  u32 chunk;  // always 128
  u16 groupCount;
  u16 groupSize;
  u32 zero;
  CreateSlicePiece members[48];
};

// The create command's record (424 bytes; 8 zero bytes follow on the wire).
struct CreateContainer {
  u32 kind;    // CT_CONTAINER_KIND
  u32 number;  // the new container's number
  union {
    CreateMirrorLayout mirror;
    CreateStripeLayout stripe;
    CreateVolumeLayout volume;
    CreateRaid5Layout raid5;
    CreateStripeOfMirrorsLayout stripeOfMirrors;
    CreateVolumeOfMirrorsLayout volumeOfMirrors;
    CreateStripeOfRaid5Layout stripeOfRaid5;
    u8 raw[416];
  };
};

// The older create record (800 bytes, command 124) for firmware without
// command 179. It is filled from a CreateContainer; only its first 432 bytes
// travel. Volumes, mirrors, stripes and RAID-5s keep the newer layout (a
// RAID-5 with room for 16 members); the two kinds of containers of mirrors
// have layouts of their own; any other kind is all zero.
constexpr u32 CT_CREATE_OLD_SIZE = 800;
constexpr u32 CT_CREATE_OLD_RAID5_MEMBERS = 16;
constexpr u32 CT_CREATE_OLD_MIRROR_MEMBERS = 32;  // stripe of mirrors: pieces copied
struct CreateOldStripeOfMirrorsLayout {  // kind 10
  u32 kind;
  u32 number;
  u32 size;
  u32 chunk;
  _ContainerCreationInfo creation;
  u32 pairCount;
  u32 zero;
  CreateSlicePiece first[32];
  CreateSlicePiece second[32];
};
struct CreateOldVolumeOfMirrorsLayout {  // kind 12
  u32 kind;
  u32 number;
  _ContainerCreationInfo creation;
  u32 pairCount;
  u32 zero;
  CreateVolumePiece first[24];  // {slice (sign-extended), offset, size}
  u8 gap[96];
  CreateVolumePiece second[24];
};
union CreateContainerOld {
  u8 raw[CT_CREATE_OLD_SIZE];
  CreateOldStripeOfMirrorsLayout stripeOfMirrors;
  CreateOldVolumeOfMirrorsLayout volumeOfMirrors;
};

// The record that makes a container of existing containers (200 bytes,
// commands 171 and 172).
constexpr u32 CT_MAX_SECONDARY_MEMBERS = 48;
struct CreateSecondaryRecord {
  u32 count;
  u32 chunk;  // sectors
  u32 members[CT_MAX_SECONDARY_MEMBERS];
};

// A disk's master boot record as command 15 returns it (24 bytes).
struct SliceMBR {
  u32 signature;    // CT_MBR_SIGNATURE for a controller MBR
  u32 recordCount;  // partition records on the disk
  u32 word2[4];
};

// A slice's description (32 bytes, commands 63 and 154).
struct SliceInfo {
  u32 word0;
  u32 word1;
  u32 adapterNumber;
  u32 driveHandle;
  u32 word4;
  u32 sliceType;      // CT_SLICE_TYPE_CONTAINER for a disk initialised for containers
  u32 usableSectors;  // after the 128 reserved sectors
  u32 word7;
};
#pragma pack(pop)

static_assert(sizeof(_ContainerCreationInfo) == 16);
static_assert(offsetof(_ContainerCreationInfo, packedTime) == 4);
static_assert(offsetof(_ContainerCreationInfo, serial) == 8);

static_assert(sizeof(Partition) == 160);
static_assert(offsetof(Partition, creation) == 4);
static_assert(offsetof(Partition, configAge) == 20);
static_assert(offsetof(Partition, startSector) == 24);
static_assert(offsetof(Partition, sectorCount) == 28);
static_assert(offsetof(Partition, ownerSerial) == 32);
static_assert(offsetof(Partition, slice) == 40);
static_assert(offsetof(Partition, diskSlice) == 44);
static_assert(offsetof(Partition, containerKind) == 48);
static_assert(offsetof(Partition, container) == 52);
static_assert(offsetof(Partition, memberCount) == 56);
static_assert(offsetof(Partition, paired58) == 58);
static_assert(offsetof(Partition, memberPosition) == 60);
static_assert(offsetof(Partition, userValue) == 62);
static_assert(offsetof(Partition, deadMask) == 64);
static_assert(offsetof(Partition, secondKind) == 68);
static_assert(offsetof(Partition, secondContainer) == 72);
static_assert(offsetof(Partition, secondInForce) == 76);
static_assert(offsetof(Partition, chunk78) == 78);
static_assert(offsetof(Partition, reconfig79) == 79);
static_assert(offsetof(Partition, secondPosition) == 80);
static_assert(offsetof(Partition, flags) == 84);
static_assert(offsetof(Partition, deadIndex) == 88);
static_assert(offsetof(Partition, reconfig90) == 90);
static_assert(offsetof(Partition, chunk) == 92);
static_assert(offsetof(Partition, mirrorState) == 100);
static_assert(offsetof(Partition, otherHalf) == 104);
static_assert(offsetof(Partition, reconfig106) == 106);
static_assert(offsetof(Partition, furtherContainer) == 108);
static_assert(offsetof(Partition, dirty) == 110);
static_assert(offsetof(Partition, configFlags) == 112);
static_assert(offsetof(Partition, stateBits) == 116);
static_assert(offsetof(Partition, internalDriveId) == 124);
static_assert(offsetof(Partition, readOnly) == 128);
static_assert(offsetof(Partition, writeCache) == 136);
static_assert(offsetof(Partition, readCache) == 137);
static_assert(offsetof(Partition, reconfig142) == 142);
static_assert(offsetof(Partition, reconfig143) == 143);

static_assert(sizeof(cttype) == 840);
static_assert(offsetof(cttype, sizeSectors) == 4);
static_assert(offsetof(cttype, flags) == 12);
static_assert(offsetof(cttype, members) == 20);
static_assert(offsetof(cttype, chunk) == 532);
static_assert(offsetof(cttype, related) == 540);
static_assert(offsetof(cttype, snapshotDead) == 561);
static_assert(sizeof(cttype_old) == 452);
static_assert(offsetof(cttype_old, members) == 12);
static_assert(offsetof(cttype_old, word35) == 140);
static_assert(offsetof(cttype_old, tail) == 144);

static_assert(sizeof(CreateContainer) == 424);
static_assert(offsetof(CreateContainer, mirror) + offsetof(CreateMirrorLayout, creation) == 16);
static_assert(offsetof(CreateContainer, mirror) + offsetof(CreateMirrorLayout, members) == 32);
static_assert(offsetof(CreateContainer, stripe) + offsetof(CreateStripeLayout, count) == 32);
static_assert(offsetof(CreateContainer, stripe) + offsetof(CreateStripeLayout, members) == 40);
static_assert(offsetof(CreateContainer, volume) + offsetof(CreateVolumeLayout, creation) == 12);
static_assert(offsetof(CreateContainer, volume) + offsetof(CreateVolumeLayout, count) == 28);
static_assert(offsetof(CreateContainer, volume) + offsetof(CreateVolumeLayout, members) == 36);
static_assert(offsetof(CreateContainer, raid5) + offsetof(CreateRaid5Layout, creation) == 20);
static_assert(offsetof(CreateContainer, raid5) + offsetof(CreateRaid5Layout, count) == 36);
static_assert(offsetof(CreateContainer, raid5) + offsetof(CreateRaid5Layout, members) == 40);
static_assert(offsetof(CreateContainer, stripeOfMirrors) + offsetof(CreateStripeOfMirrorsLayout, pairCount) == 32);
static_assert(offsetof(CreateContainer, stripeOfMirrors) + offsetof(CreateStripeOfMirrorsLayout, first) == 40);
static_assert(offsetof(CreateContainer, stripeOfMirrors) + offsetof(CreateStripeOfMirrorsLayout, second) == 232);
static_assert(offsetof(CreateContainer, volumeOfMirrors) + offsetof(CreateVolumeOfMirrorsLayout, pairCount) == 24);
static_assert(offsetof(CreateContainer, volumeOfMirrors) + offsetof(CreateVolumeOfMirrorsLayout, pairs) == 32);
static_assert(offsetof(CreateContainer, stripeOfRaid5) + offsetof(CreateStripeOfRaid5Layout, size) == 24);
static_assert(offsetof(CreateContainer, stripeOfRaid5) + offsetof(CreateStripeOfRaid5Layout, groupCount) == 32);
static_assert(offsetof(CreateContainer, stripeOfRaid5) + offsetof(CreateStripeOfRaid5Layout, groupSize) == 34);
static_assert(offsetof(CreateContainer, stripeOfRaid5) + offsetof(CreateStripeOfRaid5Layout, members) == 40);
static_assert(sizeof(CreateMirrorPair) == 16);
static_assert(sizeof(CreateContainerOld) == 800);
static_assert(offsetof(CreateOldStripeOfMirrorsLayout, creation) == 16);
static_assert(offsetof(CreateOldStripeOfMirrorsLayout, pairCount) == 32);
static_assert(offsetof(CreateOldStripeOfMirrorsLayout, first) == 40);
static_assert(offsetof(CreateOldStripeOfMirrorsLayout, second) == 296);
static_assert(offsetof(CreateOldVolumeOfMirrorsLayout, creation) == 8);
static_assert(offsetof(CreateOldVolumeOfMirrorsLayout, pairCount) == 24);
static_assert(offsetof(CreateOldVolumeOfMirrorsLayout, first) == 32);
static_assert(offsetof(CreateOldVolumeOfMirrorsLayout, second) == 416);
static_assert(sizeof(CreateSecondaryRecord) == 200);
static_assert(sizeof(SliceMBR) == 24);
static_assert(sizeof(SliceInfo) == 32);
static_assert(offsetof(SliceInfo, driveHandle) == 12);
static_assert(offsetof(SliceInfo, sliceType) == 20);
static_assert(offsetof(SliceInfo, usableSectors) == 24);
