// The driver's ioctl codes and the buffers they carry, as the product and the
// controller emulator both see them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/fsa_types.h"

constexpr unsigned long FSACTL_SENDFIB = 0x42008;
constexpr unsigned long FSACTL_OPEN_GET_ADAPTER_FIB = 0x420D0;
constexpr unsigned long FSACTL_GET_NEXT_ADAPTER_FIB = 0x420D4;
constexpr unsigned long FSACTL_CLOSE_GET_ADAPTER_FIB = 0x420D8;
constexpr unsigned long FSACTL_MINIPORT_REV_CHECK = 0x420EC;
constexpr unsigned long FSACTL_QUERY_DISK = 0x173;
constexpr unsigned long FSACTL_DELETE_DISK = 0x163;

// Component number the library gives itself in revision exchanges.
constexpr u32 FSA_REV_COMPONENT_API = 4;

#pragma pack(push, 1)

// FSACTL_MINIPORT_REV_CHECK, in and out in the same 12 bytes: in, the
// caller's component and revision; out, the accept flag (0 = the driver
// refuses this API) and the driver's revision.
struct FSA_REV_CHECK_BUFFER {
  u32 componentOrAccept;
  FsaRevision revision;
};

// FSACTL_GET_NEXT_ADAPTER_FIB: a 64-bit host carries the FIB's address in
// eight bytes.
struct FSA_GET_NEXT_AIF_REQUEST {
  u32 channel;
  u32 wait;  // nonzero: block until an AIF is queued
  u64 fib;   // address of the caller's 512-byte FIB
};

// FSACTL_QUERY_DISK: what the driver knows of the host disk of a container.
struct _UNIX_QUERY_DISK {
  s32 ContainerNumber;
  s32 Bus;
  s32 Target;
  s32 Lun;
  u32 Valid;
  u32 Locked;
  u32 Deleted;
  s32 Instance;
  char DiskDeviceName[10];
  u8 pad[2];
  u32 UnMapped;
};

// FSACTL_DELETE_DISK.
struct FSA_DELETE_DISK_REQUEST {
  u32 zero;
  u32 containerNumber;
};

#pragma pack(pop)

static_assert(sizeof(FSA_REV_CHECK_BUFFER) == 12);
static_assert(offsetof(FSA_REV_CHECK_BUFFER, revision) == 4);
static_assert(sizeof(FSA_GET_NEXT_AIF_REQUEST) == 16);
static_assert(offsetof(FSA_GET_NEXT_AIF_REQUEST, wait) == 4);
static_assert(offsetof(FSA_GET_NEXT_AIF_REQUEST, fib) == 8);
static_assert(sizeof(_UNIX_QUERY_DISK) == 48);
static_assert(offsetof(_UNIX_QUERY_DISK, Valid) == 16);
static_assert(offsetof(_UNIX_QUERY_DISK, Instance) == 28);
static_assert(offsetof(_UNIX_QUERY_DISK, DiskDeviceName) == 32);
static_assert(offsetof(_UNIX_QUERY_DISK, UnMapped) == 44);
static_assert(sizeof(FSA_DELETE_DISK_REQUEST) == 8);
