// Container calls bound to a configuration generation: the caller reads the
// controller's generation, and a call that lists or changes the
// configuration fails with 330 when it changed under it.
#pragma once

#include "api/containers/fa_ct.h"
#include "api/devices/fa_cache.h"
#include "api/devices/fa_readonly.h"

// Codes of the partition enumeration's callback: one partition, the end.
constexpr FSA_STATUS FSA_ENUM_ONE_PARTITION = 1;
constexpr FSA_STATUS FSA_ENUM_DONE = 99;
// Partitions one enumeration collects at most.
constexpr u32 FSA_ENUM_MAX_PARTITIONS = 48;

typedef FSA_STATUS (*FSA_PARTITION_CALLBACK)(FSA_STATUS code, void* handle, const tag_FSA_CONTAINER* container,
                                             const FSA_PARTITION* partition, void* data);

FSA_STATUS FsaGetCurrentGeneration(void* handle, tag_FSA_GENERATION* generation);
// The existing containers among the host's numbers (only the number filled),
// their count and the generation they belong to; 5 when bufferBytes cannot
// hold them, 330 when the configuration kept changing.
FSA_STATUS FsaGetContainerList(void* handle, tag_FSA_GENERATION* generation, u32 bufferBytes, u32* count,
                               tag_FSA_CONTAINER* list);
// Calls back once per disk piece of the container, then once with 99.
FSA_STATUS FsaEnumPartitionsByContainer(void* handle, const tag_FSA_GENERATION* generation,
                                        const tag_FSA_CONTAINER* container, FSA_PARTITION_CALLBACK callback,
                                        void* data);
// Creates a container of `type` on the requested devices and sizes (the
// library chooses the offsets); writes the new container, the new
// generation and the offsets and sizes chosen.
FSA_STATUS FsaCreateContainer(void* handle, tag_FSA_GENERATION* generation, const char* label,
                              tag_FSA_CONTAINER* newContainer, FSA_CONTAINER_TYPE type, u32 chunkBytes, u32 count,
                              const tag_FSA_CONTAINER_PARAMS* params, FSA_STORAGE_DEVICE_SPACE* spaces);
