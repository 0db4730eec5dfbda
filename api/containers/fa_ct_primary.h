// The public creation calls: a container on pieces of free space, a
// container of containers, a volume grown by a piece or by a container, and
// a mirror made from an existing container.
#pragma once

#include "api/devices/fa_cache.h"
#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// Makes a container of `type` (1 mirror, 2 stripe, 3 volume, 4/7/8 RAID-5
// scrubbed/untouched/zeroed, 13/25 stripe of mirrors, 15/24 volume of
// mirrors, 23 zeroed mirror, 26/27 stripe of RAID-5s) on `count` pieces,
// named by the first 16 characters of `name` (may be null), with the cache
// settings of `params` unless null or both 0; its identity into `created`.
// Steps done stay done: a container made before a failing name, exposure,
// cache setting or first task exists afterwards, and `created` names it
// with that step's failure; without a container made, `created` holds the
// number FSA_CONTAINER_NONE.
FSA_STATUS FsaCreatePrimaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                     const char* name, unsigned int count, const FSA_STORAGE_DEVICE_SPACE* pieces,
                                     unsigned int chunkBytes, const tag_FSA_CONTAINER_PARAMS* params);

// Makes a volume (type 3) or stripe (type 2) of existing containers; the
// members move to the highest free hidden numbers first. `created` names
// the container once it is made, as for FsaCreatePrimaryContainer.
FSA_STATUS FsaCreateSecondaryContainer(void* handle, tag_FSA_CONTAINER* created, FSA_CONTAINER_TYPE type,
                                       const char* name, unsigned int count, const tag_FSA_CONTAINER* members,
                                       unsigned int chunkBytes);

// Adds a piece of free space (at least 32 MB) to a volume. The last argument
// is passed on when the call goes to the cluster partner.
FSA_STATUS FsaGrowPrimaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                   const FSA_STORAGE_DEVICE_SPACE* piece, int passedOn);
// Adds `count` pieces of free space to a volume, in order. Every piece is
// checked before the first is added (each at least 32 MB, free, within the
// volume's 32 pieces and the partition table); one the controller refuses
// part-way ends the call with its status, those before it added. *added
// (when given) is the number of pieces added.
FSA_STATUS FsaGrowPrimaryVolumeSetBy(void* handle, const tag_FSA_CONTAINER* volume, unsigned int count,
                                     const FSA_STORAGE_DEVICE_SPACE* pieces, unsigned int* added);

// Adds a container to a volume of containers; the added container moves to
// a hidden number first.
FSA_STATUS FsaGrowSecondaryVolumeSet(void* handle, const tag_FSA_CONTAINER* volume,
                                     const tag_FSA_CONTAINER* added, int passedOn);
// Adds `count` containers to a volume of containers, in order. Every
// container is checked before the first is moved (locked, read-only, busy
// with a task, a member or a container of containers, a snapshot, named
// twice; the volume's state; a hidden number for each); one the controller
// refuses part-way is moved back and ends the call with its status, those
// before it added (the change record names them).
FSA_STATUS FsaGrowSecondaryVolumeSetBy(void* handle, const tag_FSA_CONTAINER* volume, unsigned int count,
                                       const tag_FSA_CONTAINER* added);

// Gives a container disks to copy onto: one disk for a single-level
// container of one piece, one per member for a container of containers.
// The identity is refreshed on success.
FSA_STATUS FsaCreateMirrorFromVolume(void* handle, tag_FSA_CONTAINER* container, unsigned int count,
                                     const FSA_STORAGE_DEVICE* disks);
// The same with the container's I/O delay (0 to 100 ms, else 226) set
// first, when `ioDelay` is not null: once every check has passed, so that
// a refused mirror leaves the delay as it was.
FSA_STATUS FsaCreateMirrorFromVolumeWithDelay(void* handle, tag_FSA_CONTAINER* container, unsigned int count,
                                              const FSA_STORAGE_DEVICE* disks, const u32* ioDelay);

// Whether all pieces' disks lie in the same disk set, or all in none: 1, or
// 461.
FSA_STATUS CT_CheckDisksInSameDiskSet(FSAAPI_CONTEXT* ctx, unsigned int count,
                                      const FSA_STORAGE_DEVICE_SPACE* pieces);
