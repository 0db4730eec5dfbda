// The library's partition cache of one adapter (every partition the adapter
// shows: in memory, on its disks, and the free space between them) and the
// table of container UIDs built beside it, with the lookups the container
// and device services make in them.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"
#include "port/fsa_container.h"

// Kinds of a cache element (byte 160).
enum FSA_PCE_KIND : u32 {
  FSA_PCE_IN_MEMORY = 1,         // in-memory record with a non-zero starting sector
  FSA_PCE_ON_DISK = 2,           // record read from a disk only
  FSA_PCE_MATCHED = 3,           // in-memory record matched by its copy on the disk
  FSA_PCE_REFERENCE = 4,         // in-memory record with starting sector 0
  FSA_PCE_FREE = 5,              // free space
  FSA_PCE_CONSUMED = 6,          // working value of the list builder only
  FSA_PCE_NO_MBR_RECORD = 7,     // record on a disk without a valid master boot record
  FSA_PCE_NO_MBR_FREE = 8,       // free space on such a disk
};

#pragma pack(push, 1)
// One element of the cache: the controller's partition record (byte 40 holds
// the drive handle, -1 when the drive is not attached here), its kind, the
// disk-set description of its disk and whose list it came from.
struct FSA_PARTITION_CACHE_ELEMENT {
  Partition partition;
  u32 kind;               // FSA_PCE_KIND
  FSA_DISK_SET_INFO diskSet;
  u32 local;              // -1 for elements of this adapter, 0 for the cluster partner's
  u8 reserved320[76];
};
#pragma pack(pop)
static_assert(sizeof(FSA_PARTITION_CACHE_ELEMENT) == 396);
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, kind) == 160);
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, diskSet) == 164);
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, diskSet) + offsetof(FSA_DISK_SET_INFO, ownerId) == 228);
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, diskSet) + offsetof(FSA_DISK_SET_INFO, sharing) == 252);
static_assert(offsetof(FSA_PARTITION_CACHE_ELEMENT, local) == 316);

// The cache holder of one context: created on first use, owned by the
// context. It is valid while `built` is set and no invalidation came since
// the build began (`builtGeneration` is the context's invalidation count
// the build started from), so an invalidation is never lost while a build
// runs.
struct FSA_PARTITION_CACHE {
  u32 built = 0;
  u32 builtGeneration = 0;
  u32 listCount = 0;
  FSA_PARTITION_CACHE_ELEMENT* elements = nullptr;  // malloc'd
  void* mutex = nullptr;
  // The partition walk of FsaGetFsaPartitionInfo: the element last
  // returned (-1 none) and a copy of what was returned.
  int lastIndex = -1;
  FSA_PARTITION lastReturned{};
  // The thread that holds the cache through CT_CACHE_LOCK (null: none) and
  // how many locks it holds; a lookup it makes meanwhile never rebuilds.
  std::atomic<const void*> holder{nullptr};
  u32 holdDepth = 0;
};

// The controller's limits the cache checks against.
constexpr u32 CT_MAX_PARTITIONS = 256;        // partitions one controller takes
constexpr u32 CT_MAX_SLICES = 8192;           // slices a drive handle can name
constexpr u32 CT_USABLE_START_SECTOR = 128;   // a slice's space starts behind its MBR
constexpr u32 CT_NO_DRIVE = 0xFFFFFFFF;       // drive handle of a drive not attached here

// True when the element's drive is attached to this adapter.
inline bool LOCAL_ATTACHED(const FSA_PARTITION_CACHE_ELEMENT* e) { return e->partition.slice != CT_NO_DRIVE; }
inline bool CT_IsFreeSpace(const FSA_PARTITION_CACHE_ELEMENT* e) {
  return e->kind == FSA_PCE_FREE || e->kind == FSA_PCE_NO_MBR_FREE;
}
// True when the element lies on the drive with this handle. Byte 40 of a
// reference element (kind 4) names a member container, not a drive; only a
// pass-through's holds its drive's handle, which the build puts there.
inline bool CT_IsOnDrive(const FSA_PARTITION_CACHE_ELEMENT* e, u32 driveHandle) {
  if (e->kind == FSA_PCE_REFERENCE && e->partition.containerKind != CT_KIND_PASS_THROUGH) return false;
  return e->partition.slice == driveHandle;
}

// Makes the cache valid, rebuilding it when an invalidation came since it
// was built, or always when `afresh` (not while this thread holds it, see
// CT_CACHE_LOCK); 1, or the failure (thrown by the build) is thrown.
FSA_STATUS CT_UpdateCache(FSAAPI_CONTEXT* ctx, bool afresh = false);
// Marks the cache stale; the next lookup rebuilds it. Safe from any thread.
void CT_InvalidateCache(FSAAPI_CONTEXT* ctx);
// A new sorted list of the adapter's partitions (malloc'd; the caller frees
// it) and its count; failures are thrown.
FSA_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(FSAAPI_CONTEXT* ctx, u32* count, u32 retry);
// The controller's in-memory records (all of them) and the records on one
// slice, each into a zeroed element.
void CT_GetPCEsForPartitionsInMemory(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE_ELEMENT* out, int count);
void CT_GetPCEsForDiskPartitions(FSAAPI_CONTEXT* ctx, int slice, FSA_PARTITION_CACHE_ELEMENT* out, int count);
// Exported: a fresh sorted list, which the caller frees with free().
FSA_STATUS FsaGetSortedPartitionList(void* handle, u32* count, FSA_PARTITION_CACHE_ELEMENT** list);
// Merges the cluster partner's list into the cache's (under the holder mutex).
void CT_ClusterModifySortedPartitionList(FSAAPI_CONTEXT* ctx);
// The merge itself: by drive handle (signed), the partner's first on ties;
// a reference element (kind 4) of either list yields to the other's.
void CT_MergePartnerList(FSA_PARTITION_CACHE_ELEMENT* own, u32 ownCount, FSA_PARTITION_CACHE_ELEMENT* partner,
                         u32 partnerCount, std::vector<FSA_PARTITION_CACHE_ELEMENT>& out);
// For services: brings the cache up to date and hands out a copy of its
// elements (malloc'd; the caller frees it with free()); the update's status.
FSA_STATUS CT_SrvUpdatePartitionList(void* handle, u32* count, FSA_PARTITION_CACHE_ELEMENT** elements);

// Whether an element's disk set is owned by another adapter of the cluster.
bool CT_OwnedByOtherAdapter(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE_ELEMENT* e);

// Lookups; each brings the cache up to date first. A pointer into the cache
// stays good until the next rebuild, which only a caller on this adapter
// under its API mutex starts.
void CT_GetScsiPCE(FSAAPI_CONTEXT* ctx, int driveHandle, FSA_PARTITION_CACHE_ELEMENT** element);
void CT_GetCtrPCE(FSAAPI_CONTEXT* ctx, int container, FSA_PARTITION_CACHE_ELEMENT** element);
u32 CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, u32 container);
void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT* ctx, int container, FSA_DISK_SET_INFO* out);
u32 CT_GetCtrSerialNumber(FSAAPI_CONTEXT* ctx, int container);
u32 CT_GetCtrUid(FSAAPI_CONTEXT* ctx, int container);
u32 CT_GetNumberOfPartitionsAlreadyOnDevice(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device);
u32 CT_GetMaxNumberOfCtrPartitions(FSAAPI_CONTEXT* ctx);
// Throws the partition-limit status when `more` partitions would take the
// adapter past the controller's 256.
void CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, unsigned int more);
int CT_IsConflictingPartition(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE_ELEMENT* element);
int DoPartitionContainerNumbersMatch(const FSA_PARTITION_CACHE_ELEMENT* a, const FSA_PARTITION_CACHE_ELEMENT* b);
// 1 when the number is in use by a real container, or by partitions that
// name it (only partitions of drives attached here with localOnly).
u32 CT_PhantomOrRealExists(FSAAPI_CONTEXT* ctx, u32 container, int localOnly);

// The UID of a container number: the controller's answer, else the cache's
// partitions that name it; 1 when found, else 0 with the UID 0.
u32 CTGetUid(FSAAPI_CONTEXT* ctx, u32 container, u32* uid);

// Brings the cache up to date and holds its mutex for the life of the
// object (the mutex is recursive); the update's failure is thrown. While a
// thread holds the cache, its further locks and updates use the cache as it
// is: a rebuild would free the array the outer holder reads.
// A search that follows a change the event thread may not yet have heard of
// (one made by a raw request, another process or the controller itself)
// asks for the cache read afresh.
enum CT_CACHE_READ { CT_CACHE_CURRENT, CT_CACHE_AFRESH };
class CT_CACHE_LOCK {
 public:
  explicit CT_CACHE_LOCK(FSAAPI_CONTEXT* ctx, CT_CACHE_READ read = CT_CACHE_CURRENT);
  ~CT_CACHE_LOCK();
  CT_CACHE_LOCK(const CT_CACHE_LOCK&) = delete;
  CT_CACHE_LOCK& operator=(const CT_CACHE_LOCK&) = delete;
  u32 Count() const { return m_cache->listCount; }
  FSA_PARTITION_CACHE_ELEMENT* Elements() const { return m_cache->elements; }
  FSA_PARTITION_CACHE* Holder() const { return m_cache; }

 private:
  FSA_PARTITION_CACHE* m_cache;
};

// The holder of the context, created on first use (its mutex with it).
FSA_PARTITION_CACHE* CT_CacheHolder(FSAAPI_CONTEXT* ctx);

// A hook the list builder calls between its reads of the controller (tests
// set it to act while a build runs); null in the program.
extern void (*g_partitionListBuildHook)(FSAAPI_CONTEXT* ctx);
