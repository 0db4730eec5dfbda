// Container snapshots: their backing store's size, their creation, their
// description and their removal (FsaSnapshot).
#pragma once

#include <cstddef>

#include "api/fa_context.h"

enum FSA_SNAPSHOT_OPERATION : u32 {
  FSA_SNAPSHOT_CREATE = 0,
  FSA_SNAPSHOT_CREATE_COMPACT = 1,
  FSA_SNAPSHOT_REMOVE = 2,
  FSA_SNAPSHOT_SIZE = 3,          // no command is sent
  FSA_SNAPSHOT_INFORMATION = 4,
  FSA_SNAPSHOT_REMOVE_UNCONDITIONAL = 5,
  FSA_SNAPSHOT_CREATE_SAFE = 6,
  FSA_SNAPSHOT_CREATE_COMPACT_SAFE = 7,
};

#pragma pack(push, 1)
// What operation 4 writes (40 bytes).
struct FSA_SNAPSHOT_INFO {
  u32 compact;          // nonzero for a compact snapshot
  u32 usedThousandths;  // of the backing store
  u32 totalIos;
  u32 copyIos;          // data-copy I/Os
  u32 compactIos;
  u32 counters[5];
};
// What operation 3 writes (20 bytes) into the same buffer.
struct FSA_SNAPSHOT_NEEDS {
  u64 compactBytes;        // backing store a compact snapshot needs
  u64 fullBytes;           // backing store a full snapshot needs
  u32 smallestChunkBytes;  // the smallest chunk the source allows
};
#pragma pack(pop)
static_assert(sizeof(FSA_SNAPSHOT_INFO) == 40);
static_assert(offsetof(FSA_SNAPSHOT_INFO, counters) == 20);
static_assert(sizeof(FSA_SNAPSHOT_NEEDS) == 20);

// `container` is the source (create, size) or the snapshot (remove,
// information); `backing` is read by create only; `info` receives the
// information (4), the size record (3) or, after a create, the identities
// of the snapshotted container's data and backing store (24 bytes); `chunk`
// is the chunk asked for in bytes (create, size).
FSA_STATUS FsaSnapshot(void* handle, FSA_SNAPSHOT_OPERATION operation, const tag_FSA_CONTAINER* container,
                       const tag_FSA_CONTAINER* backing, FSA_SNAPSHOT_INFO* info, u32 chunk);
// The smallest chunk (sectors) a source of `sectors` takes, and the backing
// store (sectors) a full snapshot with a chunk of `chunk` sectors needs.
u32 SnapshotSmallestChunk(u64 sectors);
u64 SnapshotBackingNeeded(u64 sectors, u32 chunk);
