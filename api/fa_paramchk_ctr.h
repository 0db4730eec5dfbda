// The container condition check of the parameter checks: whether a
// container is in any of the conditions a 64-bit mask selects, tested in a
// fixed order, each condition with the status that refuses it.
#pragma once

#include "api/fa_context.h"

// Condition bits, each with the status that refuses it. The order in which
// they are tried is fixed (fa_paramchk_ctr.cpp); the first that holds wins.
constexpr u64 PCK_CTR_NOT_MULTILEVEL = 0x2;             // no member is a container (141)
constexpr u64 PCK_CTR_MULTILEVEL = 0x4;                 // a member is a container (107)
constexpr u64 PCK_CTR_MULTILEVEL_MEMBER = 0x8;          // used by a higher-level container (142)
constexpr u64 PCK_CTR_READ_ONLY = 0x10;                 // read-only, or a read-only snapshot (143)
constexpr u64 PCK_CTR_NOT_READ_ONLY = 0x20;             // not read-only (144)
constexpr u64 PCK_CTR_TASK_RUNNING = 0x40;              // a task runs on it (145)
constexpr u64 PCK_CTR_NOT_VOLUME = 0x80;                // not a volume (151)
constexpr u64 PCK_CTR_EXISTS = 0x100;                   // the container exists (153)
constexpr u64 PCK_CTR_BROKEN_MIRROR_SECONDARY = 0x200;  // the second half of a broken mirror (172)
constexpr u64 PCK_CTR_BEYOND_FILE_SYSTEM = 0x400;       // numbered beyond file-system access (173)
constexpr u64 PCK_CTR_MEMBERS_FULL = 0x800;             // has the most members allowed (175)
constexpr u64 PCK_CTR_NOT_MIRROR = 0x1000;              // not a mirror (103)
constexpr u64 PCK_CTR_NOT_REDUNDANT = 0x2000;           // neither mirror nor RAID-5 (180)
constexpr u64 PCK_CTR_SNAPSHOT = 0x4000;                // a snapshot container (186)
constexpr u64 PCK_CTR_NOT_SNAPSHOT = 0x8000;            // not a snapshot container (185)
constexpr u64 PCK_CTR_HOST_FILE_SYSTEM = 0x20000;       // holds a file system the host uses (93)
constexpr u64 PCK_CTR_CLEAR_TASK_RUNNING = 0x40000;     // a clear task runs on it (205)
constexpr u64 PCK_CTR_IN_SNAPSHOT = 0x80000;            // takes part in a snapshot (212)
constexpr u64 PCK_CTR_RAID5 = 0x100000;                 // a RAID-5 (223)
constexpr u64 PCK_CTR_FT_DISK = 0x800000;               // belongs to a fault-tolerant host disk (315)
constexpr u64 PCK_CTR_PASS_THROUGH = 0x1000000;         // a pass-through set (356)
constexpr u64 PCK_CTR_NTFS = 0x2000000;                 // holds NTFS on a host that reports it (386)
constexpr u64 PCK_CTR_NO_DEAD_PARTITION = 0x8000000;    // no member partition is dead (405)
constexpr u64 PCK_CTR_RECONFIG_HIDDEN = 0x10000000;     // hidden under a reconfiguration (406)
constexpr u64 PCK_CTR_NETWARE = 0x20000000;             // used by NetWare (420)
constexpr u64 PCK_CTR_LOCKED = 0x40000000;              // locked (42)
constexpr u64 PCK_CTR_SHARED_DISK_SET = 0x80000000;     // on a shared disk set (508)
constexpr u64 PCK_CTR_DYNAMIC_DISK = 1ull << 32;        // a dynamic disk of the host (531)
constexpr u64 PCK_CTR_DYNAMIC_PARTITIONS = 1ull << 33;  // ... with partitions (529)
constexpr u64 PCK_CTR_DYNAMIC_FILE_SYSTEMS = 1ull << 34;  // ... with more than one file system (530)
constexpr u64 PCK_CTR_DYNAMIC_SPANNING = 1ull << 35;    // ... with a volume spanning disks (532)
constexpr u64 PCK_CTR_IN_USE = 1ull << 36;              // open or mounted on the host (547)

// 1 when no condition holds, else the status of the first that holds;
// *examined is 0 when the container could not be examined at all (173,
// 11 for a container the controller does not know, 128).
FSA_STATUS PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined);
// 0 when no condition holds; otherwise mode FSA_THROW_IT throws the status,
// FSA_RETURN_IT returns 1 when the container was examined and 0 when not.
u32 PCK_ContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, FSA_THROW_MODE mode);
void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask);
