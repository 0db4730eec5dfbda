// Controller cache settings: the adapter-wide cache sizes, one container's
// read and write cache settings, cache statistics with a container's
// write-cache status, releasing and flushing a container's cache, and the
// cache buffers of container numbers that name no container.
#pragma once

#include "api/fsa_types.h"

#pragma pack(push, 1)

// The adapter-wide cache parameters.
struct FSA_GLOBAL_CACHE_PARAMS {
  u32 sizeUnit;  // what callers multiply the sizes by to show them
  u32 readSize;
  u32 writeSize;
  u32 largestRead;
  u32 largestWrite;
  u32 smallestRead;
  u32 smallestWrite;
};
static_assert(sizeof(FSA_GLOBAL_CACHE_PARAMS) == 28);

// One container's cache settings.
struct tag_FSA_CONTAINER_PARAMS {
  u32 readCache;   // bit 0: read cache on
  u32 writeCache;  // bit 0: on when protected by the battery; bit 1: on even without it
};
typedef tag_FSA_CONTAINER_PARAMS FSA_CONTAINER_PARAMS;
static_assert(sizeof(FSA_CONTAINER_PARAMS) == 8);

// The cache statistics a caller receives: this head, then `entryCount`
// container entries.
struct FSA_CACHE_STATS {
  u32 largestRead;
  u32 largestWrite;
  u32 headWord2;
  u32 headWord7;
  u32 smallestRead;
  u32 smallestWrite;
  u32 readSize;
  u32 writeSize;
  u32 headWords9To16[8];
  u32 headWord17;
  u32 headWord18;
  u32 entryCount;
};
static_assert(sizeof(FSA_CACHE_STATS) == 76);

struct FSA_CACHE_STATS_ENTRY {
  u32 container;
  u32 notSet[2];
  u32 statistics[19];  // the controller's entry words 2 to 20 (2: raw buffers held)
  u32 writeCacheStatus;  // FSA_WRITE_CACHE_STATUS
};
static_assert(sizeof(FSA_CACHE_STATS_ENTRY) == 92);

#pragma pack(pop)

constexpr u32 FSA_CACHE_STATS_HEAD_SIZE = sizeof(FSA_CACHE_STATS);
constexpr u32 FSA_CACHE_STATS_ENTRY_SIZE = sizeof(FSA_CACHE_STATS_ENTRY);

// Bits of the settings.
constexpr u32 FSA_READ_CACHE_ON = 0x1;
constexpr u32 FSA_WRITE_CACHE_PROTECTED = 0x1;
constexpr u32 FSA_WRITE_CACHE_ALWAYS = 0x2;

// Selectors of the statistics: read them, or read and clear them.
constexpr int FSA_CACHE_STATS_READ = 0;
constexpr int FSA_CACHE_STATS_CLEAR = 1;

// Whether a container's write cache works, and why not.
enum FSA_WRITE_CACHE_STATUS : u32 {
  FSA_WC_ACTIVE_PROTECTED = 1,
  FSA_WC_ACTIVE_BATTERY_LOW = 2,
  FSA_WC_ACTIVE_RECONDITIONING = 3,
  FSA_WC_ACTIVE_NO_BATTERY = 4,
  FSA_WC_ACTIVE_NOT_PROTECTED = 5,
  FSA_WC_INACTIVE_DISABLED = 6,
  FSA_WC_INACTIVE_SHARED_CHANNEL = 7,
  FSA_WC_INACTIVE_BATTERY_LOW = 8,
  FSA_WC_INACTIVE_RECONDITIONING = 9,
  FSA_WC_INACTIVE_NO_BATTERY = 10,
  FSA_WC_NOT_SUPPORTED = 11,
};

// Cache operations reach container numbers up to this one only.
constexpr u32 FSA_HIGHEST_CACHED_CONTAINER = 23;

// Sets the adapter-wide read and write cache sizes (words 1 and 2) after
// checking them against the controller's limits; tells every client.
FSA_STATUS FsaContainerSetGlobalCacheParams(void* handle, const FSA_GLOBAL_CACHE_PARAMS* params);
FSA_STATUS FsaContainerGetGlobalCacheParams(void* handle, FSA_GLOBAL_CACHE_PARAMS* params);
// One container's settings. Setting needs the container to exist, to be
// numbered 23 or below and not locked; reading fails (never reports the
// caches off) when the settings could not be read.
FSA_STATUS FsaContainerSetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      const tag_FSA_CONTAINER_PARAMS* params);
FSA_STATUS FsaContainerGetCacheParams(void* handle, const tag_FSA_CONTAINER* container,
                                      tag_FSA_CONTAINER_PARAMS* params);
// The statistics head and, for a container given, its entry. *size is the
// record's room in and the bytes the answer needs out (also with 5, room
// too small); a null record is accepted only with a size below 76.
FSA_STATUS FsaGetContainerCacheStats(void* handle, const tag_FSA_CONTAINER* container, int selector,
                                     u32* size, void* record);
// Releases (tosses) a container number's cache buffers; *result (when
// given) gets what the controller answers.
FSA_STATUS FsaReleaseContainerCache(void* handle, const tag_FSA_CONTAINER* container, u32* result);
FSA_STATUS FsaFlushContainerCache(void* handle, const tag_FSA_CONTAINER* container);
// 1 when a container number that names no container still has raw cache
// buffers, 0 when none has, else a failure status (also the status of a
// release that failed, with `release` set: each such number's buffers are
// released).
FSA_STATUS FsaAreThereOphanRawBuffers(void* handle, int release);
