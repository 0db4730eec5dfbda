// Morph: reconfigure a live container in the background into another kind,
// chunk or partition size, onto other disks or spread over more of them.
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"

// Starts the reconfiguration of a container into `target` (1 mirror,
// 2 stripe, 3 volume, 4 RAID-5, 9, 11, 13 stripe of mirrors, 15 volume of
// mirrors) on `diskCount` disks (none: in place), with `chunkBytes` (0: the
// present chunk) and the partition size in bytes. `expand` keeps the
// present partitions and adds the disks. 1 when the controller started it.
FSA_STATUS FsaMorphContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_CONTAINER_TYPE target,
                             unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                             unsigned long long partitionBytes, int expand);
// The checks and the start; failures are thrown.
void CT_MorphContainer(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container, FSA_CONTAINER_TYPE target,
                       unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                       unsigned long long partitionBytes, int expand);
// Builds and sends the morph request (command 109); failures are thrown.
void CT_GenerateMorphContainer(FSAAPI_CONTEXT* ctx, unsigned int containerNumber, FSA_CONTAINER_TYPE target,
                               unsigned int diskCount, const FSA_STORAGE_DEVICE* disks, unsigned int chunkBytes,
                               unsigned long long partitionBytes, int expand);
