// Container creation: the create record of every kind of container on
// pieces of free space (and its older form for firmware without command
// 179), the creation stamp, the record that makes a container of
// containers, and the search for a free container number.
#pragma once

#include "api/containers/fa_ct.h"
#include "api/devices/fa_readonly.h"

// The sector offset of a byte offset: all ones (anywhere on the disk) stays
// all ones, any other offset becomes offset / 512 in 32 bits.
u32 CT_FindDiskOffset(long long byteOffset);

// The creation stamp every new container carries: the local time and the
// controller's serial number; the serial-number command's status.
FSA_STATUS CT_GenCreateInfo(FSAAPI_CONTEXT* ctx, _ContainerCreationInfo* info);

// Makes a container of `type` (1 mirror, 2 stripe, 3 volume, 4 RAID-5, 13
// stripe of mirrors, 15 volume of mirrors, 26 stripe of RAID-5s) with the
// number `number` on `count` pieces, in the caller's order; the chunk size
// is in bytes. The last argument has no effect. Failures are thrown; a
// request the record cannot carry is refused before anything is sent.
void CT_CreateNewContainer(FSAAPI_CONTEXT* ctx, unsigned int number, FSA_CONTAINER_TYPE type,
                           const FSA_STORAGE_DEVICE_SPACE* pieces, unsigned int count, unsigned int chunkBytes,
                           int unused);

// Sends a filled record (command 179, or the older form as command 124 when
// the firmware does not know 179) and judges the controller's answer:
// 522 unless the controller made the container.
void CT_ContainerCreate(FSAAPI_CONTEXT* ctx, CreateContainer* record);

// The older form of a filled record; false when the older form would lose
// members of it (the controller receives only its first 432 bytes).
bool CT_FillOlderCreateRecord(const CreateContainer& record, CreateContainerOld* out);

// The group size of a stripe of RAID-5s on `count` pieces: the largest of 3,
// 5 and 9 that divides the count into two groups or more; 0 when none does.
u32 CT_StripeOfRaid5GroupSize(u32 count);

// Makes the container `number` out of existing containers: type 3 a volume
// of them, type 2 a stripe (chunk in bytes). Failures are thrown (210 when
// the controller did not make it, or for any other type).
void CT_GenerateSecondary(FSAAPI_CONTEXT* ctx, unsigned int number, FSA_CONTAINER_TYPE type,
                          const unsigned int* members, unsigned int count, unsigned int chunkBytes);

// The first container number in use by neither the controller nor any
// cached partition: upward from 0, or downward from the highest number when
// `downward` is nonzero; with `localOnly`, partitions of disks not attached
// here do not count. 17 is thrown when every number is taken.
u32 CT_GetNextFreeContainer(FSAAPI_CONTEXT* ctx, int downward, int localOnly);
