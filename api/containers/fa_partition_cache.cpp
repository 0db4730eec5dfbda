// The partition cache of an adapter and its container UID table: building
// the sorted list of partitions and free space from the controller's table
// and disks, keeping it valid across invalidations from any thread, and the
// lookups the container and device services make in it.
#include "api/containers/fa_partition_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "api/containers/ct_wrapper_support.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_scsi.h"
#include "api/fa_api.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_port_calls.h"
#include "api/fa_string.h"
#include "api/fsa_status.h"
#include "port/faux_sync.h"

// Called once in each build pass, after the in-memory table is read and before any disk's MBR is
// read; when null the pass goes straight on to the disks.
void (*g_partitionListBuildHook)(FSAAPI_CONTEXT* ctx) = nullptr;

namespace {

// A build that finds two in-memory records of one place and size (a mirror
// being made) starts again, at most this many times, this far apart.
constexpr u32 kMatchingRetries = 5;
// A restart sleeps this long and raises the retry count; once the count reaches kMatchingRetries,
// a second in-memory record at the same place and size is taken as matched instead of starting
// again. So at most five restarts, about one second in all, when the callers start from 0.
constexpr u32 kMatchingRetryMs = 200;
// Counts from the controller are bounded by what a controller can hold: the
// slices a drive handle can name, and the records one slice's MBR may count.
constexpr u32 kMaxSlices = CT_MAX_SLICES;
// Bounds the records asked for from one slice, whatever count its MBR reports.
constexpr u32 kMaxDiskRecords = CT_MAX_PARTITIONS;
constexpr u32 kNoDrive = CT_NO_DRIVE;

using Element = FSA_PARTITION_CACHE_ELEMENT;

// Its address tells the threads apart: the holder of a cache.
thread_local char t_thisThread;

// The holder field stores the address of the holding thread's own t_thisThread. A thread that
// already holds a CT_CACHE_LOCK gets true here, so CT_UpdateCache does not rebuild and replace the
// array that thread is still walking.
bool HeldByThisThread(const FSA_PARTITION_CACHE* cache) {
  return cache != nullptr && cache->holder.load() == &t_thisThread;
}

// Only these three kinds take sectors from free space in TidyList; free elements and records
// without an MBR do not.
bool IsUsed(u32 kind) { return kind == FSA_PCE_IN_MEMORY || kind == FSA_PCE_ON_DISK || kind == FSA_PCE_MATCHED; }

// Installed as the context's partitionCacheFree. The elements were allocated with malloc in
// CopyOut, so they are released with free. A failure to destroy the mutex is swallowed so that the
// holder itself is still deleted.
void FreeHolder(FSA_PARTITION_CACHE* cache) {
  if (cache == nullptr) return;
  std::free(cache->elements);
  if (cache->mutex != nullptr) {
    try {
      faos_DestroyMutex(cache->mutex);
    } catch (FSA_STATUS) {
    }
  }
  delete cache;
}

// Zeroes the whole element first, so kind, diskSet and local start at 0 before the record is
// copied in.
Element ElementOf(const Partition& record) {
  Element e;
  std::memset(&e, 0, sizeof(e));
  e.partition = record;
  return e;
}

// A free-space element of [start, start + count) on a drive.
Element FreeElement(u64 start, u64 count, u32 drive, bool validMbr, const FSA_DISK_SET_INFO& diskSet) {
  // Start and count are cut to 32 bits here. WalkSlice caps its end at 0xFFFFFFFF, so a start
  // below the end and a gap up to it both fit.
  Partition p;
  std::memset(&p, 0, sizeof(p));
  p.startSector = static_cast<u32>(start);
  p.sectorCount = static_cast<u32>(count);
  p.slice = drive;
  Element e = ElementOf(p);
  e.kind = validMbr ? FSA_PCE_FREE : FSA_PCE_NO_MBR_FREE;
  e.diskSet = diskSet;
  e.local = 0xFFFFFFFF;
  return e;
}

// Thrown by a slice walk that must start the whole build again.
struct RestartBuild {};
// A list read after its count found the configuration grown in between.
struct ConfigurationMoved {};

// Runs a read of a list sized by a count read just before it: a reply longer
// than the count made room for means the configuration changed between the
// two, and the build starts again.
template <class Read>
void ReadCountedList(Read read) {
  // Any status other than a reply that is too long passes through unchanged.
  try {
    read();
  } catch (FSA_STATUS status) {
    if (status == FSA_STS_CT_REPLY_TOO_LONG) throw ConfigurationMoved{};
    throw;
  }
}

// The walk of one slice laid out for containers over the collected
// entries: entries placed by position, free space between them.
void WalkSlice(std::vector<Element>& collected, std::vector<Element>& result, u32 slice, u32 sectors, u32 drive,
               bool validMbr, const FSA_DISK_SET_INFO& diskSet, u32 retry) {
  // Sectors are counted in 32 bits; the walk stays within them.
  const u64 end = std::min<u64>(u64{sectors} + CT_USABLE_START_SECTOR, 0xFFFFFFFFu);
  // The walk covers [CT_USABLE_START_SECTOR, CT_USABLE_START_SECTOR + sectors). For example, a
  // slice of 1000 sectors ends 1000 sectors past the usable start.
  u64 pos = CT_USABLE_START_SECTOR;
  bool foundAny = false;
  // Consumed elements are already placed or absorbed. Reference elements have start sector 0 and
  // no place on a slice; BuildOnce appends them after all the slices are walked.
  auto candidate = [slice](const Element& e) {
    return e.kind != FSA_PCE_CONSUMED && e.kind != FSA_PCE_REFERENCE && e.partition.slice == slice;
  };
  for (;;) {
    // Each round finds `at`, the first candidate starting exactly at pos, and `least`, the
    // candidate with the lowest start. It places `at` if there is one; otherwise it either fills
    // free space up to `least` or drops `least`.
    int at = -1, least = -1;
    for (size_t i = 0; i < collected.size(); ++i) {
      const Element& e = collected[i];
      if (!candidate(e)) continue;
      if (at < 0 && e.partition.startSector == pos) at = static_cast<int>(i);
      if (least < 0 || e.partition.startSector < collected[least].partition.startSector) least = static_cast<int>(i);
    }
    if (least < 0) break;  // every entry of the slice is placed
    // The original is marked consumed, so no later round sees it again. The copy takes the drive
    // number in place of the slice index, along with the drive's disk set.
    if (at >= 0) {
      Element copy = collected[at];
      const u32 copiedKind = copy.kind;
      collected[at].kind = FSA_PCE_CONSUMED;
      copy.partition.slice = drive;
      copy.diskSet = diskSet;
      copy.local = 0xFFFFFFFF;
      if (!validMbr) copy.kind = FSA_PCE_NO_MBR_RECORD;
      // Every other unplaced record starting at pos with reconfig90 of 0 is absorbed into the
      // copy; `at` itself is already consumed, so it never matches itself.
      for (size_t j = 0; j < collected.size(); ++j) {
        Element& other = collected[j];
        if (!candidate(other) || other.partition.startSector != pos || other.partition.reconfig90 != 0) continue;
        if (other.partition.sectorCount == copy.partition.sectorCount) {
          // Two in-memory records, or an in-memory record and another that is not on disk, at one
          // place and size throw RestartBuild while retries remain. Once they run out, the pair
          // becomes one matched element.
          if (copiedKind == FSA_PCE_IN_MEMORY && other.kind != FSA_PCE_ON_DISK && retry < kMatchingRetries) {
            UtilPrintDebugFormatted(
                "CT_GetSortedPartitionList: WARNING: Matching in-memory partitions, probably from mirror create.\n");
            throw RestartBuild{};
          }
          copy.kind = FSA_PCE_MATCHED;
        } else {
          UtilPrintDebugFormatted("CT_GetSortedPartitionList: Used overlap larger than space\n");
          UtilPrintDebugFormatted("CT_GetSortedPartitionList: StartingSector=%d, SectorCounts=%d and %d\n",
                                  copy.partition.startSector, copy.partition.sectorCount,
                                  other.partition.sectorCount);
          // With differing sizes the placed element keeps the shorter one. For example, 100 and 80
          // sectors at one start give an 80-sector element, and pos advances by 80.
          copy.partition.sectorCount = std::min(copy.partition.sectorCount, other.partition.sectorCount);
        }
        other.kind = FSA_PCE_CONSUMED;
      }
      result.push_back(copy);
      foundAny = true;
      // The next round looks for an entry starting exactly where this one ends.
      pos += copy.partition.sectorCount;
      continue;
    }
    const u64 leastStart = collected[least].partition.startSector;
    // For example, pos 2048, the next entry at 10000 and end 50000 give free space [2048, 10000),
    // and pos moves to 10000, where that entry is placed in the next round.
    if (leastStart > pos) {
      // Free space up to the next entry (never past the slice); an entry
      // beyond the slice's end is reached without free space before it.
      if (pos < end) {
        const u64 gap = std::min(leastStart, end) - pos;
        result.push_back(FreeElement(pos, gap, drive, validMbr, diskSet));
        pos += gap;
      } else {
        // Past the slice's end no free space is made; pos jumps to the entry so that the next
        // round places it.
        pos = leastStart;
      }
    } else {
      // An entry starting before pos overlaps one already placed, or starts before the usable
      // start. It is dropped from the walk and never reaches the result.
      UtilPrintDebugFormatted("CT_GetSortedPartitionList: leastStartingSector=%d, nextFreeSector=%d\n",
                              static_cast<u32>(leastStart), static_cast<u32>(pos));
      collected[least].kind = FSA_PCE_CONSUMED;
    }
  }
  // Trailing free space is added up to the end. A slice with no valid MBR and no entries yields no
  // elements at all.
  if (pos < end && (validMbr || foundAny)) result.push_back(FreeElement(pos, end - pos, drive, validMbr, diskSet));
}

// Free space that a used element of its drive overlaps loses the overlap
// from its front; empty free space goes; in-memory records found again on
// their disk become one matched element.
void TidyList(std::vector<Element>& list) {
  // Slices here already hold drive numbers, so free space is compared only with used elements on
  // its own drive. A used element that starts at or before the free start and reaches into it cuts
  // the free space from the front by its largest overlap. For example, free [1000, 1500) and used
  // [900, 1200) leave free [1200, 1500), which is 300 sectors.
  for (Element& f : list) {
    if (f.kind != FSA_PCE_FREE && f.kind != FSA_PCE_NO_MBR_FREE) continue;
    u64 largest = 0;
    for (const Element& u : list) {
      if (!IsUsed(u.kind) || u.partition.slice != f.partition.slice) continue;
      const u64 uEnd = u64{u.partition.startSector} + u.partition.sectorCount;
      if (u.partition.startSector <= f.partition.startSector && uEnd > f.partition.startSector)
        largest = std::max(largest, uEnd - f.partition.startSector);
    }
    // An overlap larger than the free element leaves it untouched, since subtracting would wrap
    // the unsigned count.
    if (largest > 0 && largest <= f.partition.sectorCount) {
      f.partition.startSector += static_cast<u32>(largest);
      f.partition.sectorCount -= static_cast<u32>(largest);
    }
  }
  // Free space that an overlap used up exactly has a count of 0 and goes here.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const Element& e) { return CT_IsFreeSpace(&e) && e.partition.sectorCount == 0; }),
             list.end());
  // An in-memory record whose on-disk copy (same drive, start, container and size) survived the
  // walk becomes matched, and the on-disk copy leaves the list.
  for (Element& m : list) {
    if (m.kind != FSA_PCE_IN_MEMORY) continue;
    auto copy = std::find_if(list.begin(), list.end(), [&m](const Element& d) {
      return d.kind == FSA_PCE_ON_DISK && d.partition.slice == m.partition.slice &&
             d.partition.startSector == m.partition.startSector && d.partition.container == m.partition.container &&
             d.partition.sectorCount == m.partition.sectorCount;
    });
    if (copy == list.end()) continue;
    m.kind = FSA_PCE_MATCHED;
    list.erase(copy);
  }
}

// One pass of the build; RestartBuild when it must start again.
std::vector<Element> BuildOnce(FSAAPI_CONTEXT* ctx, u32 retry) {
  // Read first: on-disk records with a later config age were written after this point and are
  // skipped below.
  const u32 age = CT_GetConfigAge(ctx);
  const u32 tableSize = std::min(CT_GetPartitionTableSize(ctx), CT_MAX_PARTITIONS);
  std::vector<Element> collected;
  if (tableSize > 0) {
    std::vector<Element> memory(tableSize);
    // The buffer holds exactly tableSize records; a longer reply means the table grew since its
    // size was read, and the whole build starts again.
    ReadCountedList([&] { CT_GetPCEsForPartitionsInMemory(ctx, memory.data(), static_cast<int>(tableSize)); });
    // Entry 0 is never used.
    for (u32 i = 1; i < tableSize; ++i) {
      Element e = memory[i];
      // A slot with owner serial 0 is empty. The slot index is kept in `entry`, and a record with
      // start sector 0 becomes a reference.
      if (e.partition.ownerSerial == 0) continue;
      e.partition.entry = i;
      e.kind = e.partition.startSector != 0 ? FSA_PCE_IN_MEMORY : FSA_PCE_REFERENCE;
      collected.push_back(e);
    }
  }
  if (g_partitionListBuildHook != nullptr) g_partitionListBuildHook(ctx);

  const u32 slices = std::min(CT_GetSliceCount(ctx), kMaxSlices);
  std::vector<char> validMbr(slices, 0);
  std::vector<char> readable(slices, 0);
  for (u32 s = 0; s < slices; ++s) {
    SliceMBR mbr{};
    // An unreadable MBR leaves the slice neither readable nor valid. It is still walked, but its
    // free space is removed afterwards.
    if (!CT_ReadMBR(ctx, s, &mbr)) continue;
    readable[s] = 1;
    if (mbr.signature != CT_MBR_SIGNATURE) continue;
    validMbr[s] = 1;
    // Only a slice with the MBR signature is valid and has its records read, at most
    // kMaxDiskRecords of them; a count of 0 reads nothing.
    const u32 count = std::min(mbr.recordCount, kMaxDiskRecords);
    if (count == 0) continue;
    std::vector<Element> onDisk(count);
    ReadCountedList([&] { CT_GetPCEsForDiskPartitions(ctx, static_cast<int>(s), onDisk.data(), static_cast<int>(count)); });
    for (Element& e : onDisk) {
      // Records with no owner, with a config age newer than the age read at the start, or with no
      // sectors are skipped.
      if (e.partition.ownerSerial == 0 || e.partition.configAge > age || e.partition.sectorCount < 1) continue;
      e.kind = FSA_PCE_ON_DISK;
      // Both fields get the slice index; WalkSlice later replaces `slice` with the drive number
      // and leaves diskSlice as the index.
      e.partition.slice = s;
      e.partition.diskSlice = s;
      collected.push_back(e);
    }
  }

  std::vector<Element> result;
  for (u32 s = 0; s < slices; ++s) {
    u32 sectors = 0, word7 = 0, word1 = 0, drive = 0, adapterNumber = 0;
    _DSKSLICE_TYPE type = 0;
    CT_GetSliceInfo(ctx, s, &sectors, &word7, &word1, &drive, &adapterNumber, &type);
    // Only container slices are walked. Records collected from any other slice are never placed
    // and do not reach the result.
    if (type != CT_SLICE_TYPE_CONTAINER) continue;
    // A drive in no disk set reads as an empty description.
    FSA_DISK_SET_INFO diskSet;
    std::memset(&diskSet, 0, sizeof(diskSet));
    // A failed drive lookup leaves the disk set zeroed, the same as a drive in no disk set.
    if (FsaGetDriveInfo(FsaHandleFromNumber(ctx->handle), drive, &diskSet, nullptr) != FSA_STS_SUCCESS)
      std::memset(&diskSet, 0, sizeof(diskSet));
    // Marks where this slice's elements begin, so the filter below removes free space of this
    // slice only.
    const size_t first = result.size();
    WalkSlice(collected, result, s, sectors, drive, validMbr[s] != 0, diskSet, retry);
    // A disk that cannot be read (failed or pulled) offers no free space.
    if (!readable[s])
      result.erase(std::remove_if(result.begin() + static_cast<std::ptrdiff_t>(first), result.end(),
                                  [](const Element& e) { return CT_IsFreeSpace(&e); }),
                   result.end());
  }
  // References go after all the slices, with a zeroed disk set. A pass-through reference has its
  // slice index turned into a drive; the drive stays kNoDrive unless CT_GetSliceInfo writes it.
  for (Element& e : collected) {
    if (e.kind != FSA_PCE_REFERENCE) continue;
    std::memset(&e.diskSet, 0, sizeof(e.diskSet));
    e.local = 0xFFFFFFFF;
    if (e.partition.containerKind == CT_KIND_PASS_THROUGH) {
      u32 sectors = 0, word7 = 0, word1 = 0, drive = kNoDrive;
      CT_GetSliceInfo(ctx, e.partition.slice, &sectors, &word7, &word1, &drive, nullptr, nullptr);
      e.partition.slice = drive;
    }
    result.push_back(e);
  }
  TidyList(result);
  return result;
}

// The array is allocated with malloc because its owners (FreeHolder, CT_UpdateCache, the partner
// merge, callers of the public list) release it with free. An empty list gives null, and its count
// is 0.
Element* CopyOut(const std::vector<Element>& list) {
  if (list.empty()) return nullptr;
  Element* out = static_cast<Element*>(std::malloc(list.size() * sizeof(Element)));
  if (out == nullptr) throw FSA_STS_OUT_OF_MEMORY;
  std::memcpy(out, list.data(), list.size() * sizeof(Element));
  return out;
}

// A failed UID lookup gives 0 rather than an error.
u32 ContainerUidFromElement(FSAAPI_CONTEXT* ctx, const Element& e, u32 level) {
  u32 uid = 0;
  const Partition record = e.partition;
  if (CT_GetContainerUIDFromPartition(ctx, &record, &uid, level) != FSA_STS_SUCCESS) uid = 0;
  return uid;
}

// The UID table from the cached elements, swapped in whole under its mutex.
void RebuildUidTable(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE* cache) {
  // Each (number, owner serial) pair appears once, and the first element naming it supplies the
  // UID: level 0 for the element's own container, level 1 for its second. Elements not configured
  // in, or with neither kind set, add nothing.
  std::vector<tag_FSA_CONTAINER> table;
  auto add = [&](const Element& e, u32 number, u32 level) {
    for (const tag_FSA_CONTAINER& t : table)
      if (t.number == number && t.adapterSerialNumber == e.partition.ownerSerial) return;
    table.push_back(tag_FSA_CONTAINER{number, ContainerUidFromElement(ctx, e, level), e.partition.ownerSerial});
  };
  for (u32 i = 0; i < cache->listCount; ++i) {
    const Element& e = cache->elements[i];
    const Partition& p = e.partition;
    if ((p.containerKind == 0 && p.secondKind == 0) || !(p.configFlags & CT_PART_CONFIGURED)) continue;
    if (p.containerKind != 0) add(e, p.container, 0);
    if (p.secondKind != 0) add(e, p.secondContainer, 1);
  }
  FSA_CONTAINER_CACHE& uids = ctx->containerCache;
  tag_FSA_CONTAINER* entries = nullptr;
  // The table is built outside the mutex; only the swap of the pointer and count below happens
  // under it.
  if (!table.empty()) {
    entries = static_cast<tag_FSA_CONTAINER*>(std::malloc(table.size() * sizeof(tag_FSA_CONTAINER)));
    if (entries == nullptr) throw FSA_STS_OUT_OF_MEMORY;
    std::memcpy(entries, table.data(), table.size() * sizeof(tag_FSA_CONTAINER));
  }
  FAUX_AUTORELEASE_MUTEX hold(uids.mutex);
  std::free(uids.entries);
  uids.entries = entries;
  uids.count = static_cast<u32>(table.size());
}

// Related numbers count only when at least one of them is nonzero. With both at 0, a lookup of
// container 0 does not match through them.
bool Names(const Partition& p, u32 container) {
  if (p.container == container) return true;
  if (p.secondInForce != 0 && p.secondContainer == container) return true;
  if ((p.related54 != 0 || p.related55 != 0) && (p.related55 == container || p.related54 == container)) return true;
  return false;
}

// The element CT_GetCtrPCE finds (its index), or -1; under the holder lock.
int FindCtrElement(FSAAPI_CONTEXT* ctx, const CT_CACHE_LOCK& lock, u32 container) {
  // The first element that passes the filters and names the container wins. Elements owned by
  // another adapter, outside a disk set, not locally attached, free, conflicting, or on a disk set
  // that is not shared are skipped.
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Element& e = lock.Elements()[i];
    const Partition& p = e.partition;
    if (CT_OwnedByOtherAdapter(ctx, &e)) continue;
    if (e.diskSet.diskSetNumber == 0 || !LOCAL_ATTACHED(&e) || CT_IsFreeSpace(&e)) continue;
    if (CT_IsConflictingPartition(ctx, &e) || e.diskSet.sharing != FSA_DS_SHARED) continue;
    // A reconfiguration names its containers from 1 on: byte 79 of 0 names
    // none, and makes no partition container 0's.
    const bool relationInForce = p.reconfig79 != 0 && ctx->configurationCount <= p.reconfig90 &&
                                 ctx->configurationCount <= p.reconfig91 && ctx->configurationCount <= p.reconfig106;
    if (Names(p, container) || (relationInForce && p.reconfig79 == container)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// With a single adapter, or a disk set without an owner, nothing counts as owned elsewhere.
bool CT_OwnedByOtherAdapter(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE_ELEMENT* e) {
  if (ctx->clusterCount <= 1 || e->diskSet.ownerId == 0) return false;
  return FsaGetSerialFromDSOwner(e->diskSet.ownerId) != ctx->generalInfo.serialNumber;
}

// ---- holder, validity and the build ------------------------------------------------

FSA_PARTITION_CACHE* CT_CacheHolder(FSAAPI_CONTEXT* ctx) {
  // The holder is created on first use together with its mutex. If the mutex cannot be made, the
  // holder is deleted and the status rethrown, so the context never keeps a holder without a
  // mutex. partitionCacheFree is set so that the context can release the holder through
  // FreeHolder.
  if (ctx->partitionCache.load() == nullptr) {
    FSA_PARTITION_CACHE* cache = new (std::nothrow) FSA_PARTITION_CACHE;
    if (cache == nullptr) throw FSA_STS_OUT_OF_MEMORY;
    try {
      cache->mutex = faos_CreateMutex(nullptr);
    } catch (FSA_STATUS) {
      delete cache;
      throw;
    }
    ctx->partitionCacheFree = FreeHolder;
    ctx->partitionCache.store(cache);
  }
  return ctx->partitionCache.load();
}

// Only the generation is bumped; the list itself is left alone, so this can run while another
// thread holds the cache, and the next CT_UpdateCache rebuilds. On a remote connection the other
// side is told as well, and its failure is ignored.
void CT_InvalidateCache(FSAAPI_CONTEXT* ctx) {
  ctx->containerCacheGeneration.fetch_add(1);
  if (ctx->connectionKind == FSA_CONN_REMOTE) {
    try {
      NetworkInvalidateCache(ctx);
    } catch (FSA_STATUS) {
      // The local mark is what this side relies on.
    }
  }
  if (ctx->invalidationCallback != nullptr) ctx->invalidationCallback(ctx->invalidationArgument);
}

FSA_STATUS CT_UpdateCache(FSAAPI_CONTEXT* ctx, bool afresh) {
  // Outside the cluster-manager modes, a peer that came online stops the update. CT_CACHE_LOCK
  // turns this status into a throw.
  if (ctx->accessMode != FSA_QRT_CLUSTER_MANAGER && ctx->accessMode != FSA_QRT_LL_CLUSTER_MANAGER &&
      ctx->clusterCount > 1 && ctx->peerOnline.load() != 0)
    return FSA_STS_PEER_CAME_ONLINE;
  if (HeldByThisThread(ctx->partitionCache.load())) return FSA_STS_SUCCESS;
  FINISH_OPEN finish(ctx);
  // The API mutex is taken only on a local connection that is neither low-level read-only nor a
  // utility open.
  const int useMutex = ctx->connectionKind == FSA_CONN_LOCAL && ctx->accessMode != FSA_ACC_LL_READ_ONLY &&
                       ctx->accessMode != FSA_ACC_UTILITY;
  CMutexObject guard(ctx->apiMutex, &ctx->busy, useMutex);
  FSA_PARTITION_CACHE* cache = CT_CacheHolder(ctx);
  FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
  // The generation is read before the build: an invalidation that comes
  // while it runs leaves the new list stale, and the next lookup builds again.
  const u32 generation = ctx->containerCacheGeneration.load();
  // A built list of the current generation is reused unless a fresh read is asked for.
  if (!afresh && cache->built && cache->builtGeneration == generation) return FSA_STS_SUCCESS;
  // The old list is dropped and built cleared before the build. A build that throws therefore
  // leaves an empty, unbuilt cache, and the next call tries again.
  std::free(cache->elements);
  cache->elements = nullptr;
  cache->listCount = 0;
  cache->built = 0;
  cache->lastIndex = -1;
  if (ctx->connectionKind != FSA_CONN_LOCAL) throw FSA_STATUS{NetworkGetSortedPartitionList(ctx)};
  u32 count = 0;
  cache->elements = CT_GetSortedPartitionList(ctx, &count, 0);
  cache->listCount = count;
  // With a partner handle, the partner's elements are merged in before the UID table is made, so
  // the table covers them too.
  if (ctx->partnerHandle != 0) CT_ClusterModifySortedPartitionList(ctx);
  RebuildUidTable(ctx, cache);
  cache->builtGeneration = generation;
  cache->built = 1;
  return FSA_STS_SUCCESS;
}

// The cache is brought up to date before its mutex is taken, and a failure throws. holdDepth
// counts nested locks on one thread; only the outermost one records the holder.
CT_CACHE_LOCK::CT_CACHE_LOCK(FSAAPI_CONTEXT* ctx, CT_CACHE_READ read) : m_cache(nullptr) {
  const FSA_STATUS status = CT_UpdateCache(ctx, read == CT_CACHE_AFRESH);
  if (status != FSA_STS_SUCCESS) throw status;
  m_cache = CT_CacheHolder(ctx);
  faos_WaitForAndGetMutex(m_cache->mutex);
  if (m_cache->holdDepth++ == 0) m_cache->holder.store(&t_thisThread);
}

// Only the outermost lock clears the holder. A failure to release is swallowed because this is a
// destructor.
CT_CACHE_LOCK::~CT_CACHE_LOCK() {
  if (--m_cache->holdDepth == 0) m_cache->holder.store(nullptr);
  try {
    faos_ReleaseMutex(m_cache->mutex);
  } catch (FSA_STATUS) {
  }
}

// The controller's records are read into a temporary array sized in bytes, and each is wrapped
// into a zeroed element.
void CT_GetPCEsForPartitionsInMemory(FSAAPI_CONTEXT* ctx, FSA_PARTITION_CACHE_ELEMENT* out, int count) {
  if (count <= 0) return;
  std::vector<Partition> records(static_cast<size_t>(count));
  CT_GetPartitionsInMemory(ctx, records.data(), static_cast<u32>(records.size() * sizeof(Partition)));
  for (int i = 0; i < count; ++i) out[i] = ElementOf(records[static_cast<size_t>(i)]);
}

// Here the record count is passed for the slice's read, not a byte size.
void CT_GetPCEsForDiskPartitions(FSAAPI_CONTEXT* ctx, int slice, FSA_PARTITION_CACHE_ELEMENT* out, int count) {
  if (count <= 0) return;
  std::vector<Partition> records(static_cast<size_t>(count));
  CT_GetDiskPartitions(ctx, static_cast<u32>(slice), records.data(), static_cast<u32>(count));
  for (int i = 0; i < count; ++i) out[i] = ElementOf(records[static_cast<size_t>(i)]);
}

// RestartBuild sleeps kMatchingRetryMs and raises retry. ConfigurationMoved reads again at once,
// up to CT_CONFIGURATION_READ_TRIES times, and then throws FSA_STS_CONFIGURATION_CHANGED. An
// allocation failure inside becomes FSA_STS_OUT_OF_MEMORY. The caller owns the returned array.
FSA_PARTITION_CACHE_ELEMENT* CT_GetSortedPartitionList(FSAAPI_CONTEXT* ctx, u32* count, u32 retry) {
  *count = 0;
  try {
    u32 moved = 0;
    for (;;) {
      try {
        std::vector<Element> list = BuildOnce(ctx, retry);
        Element* out = CopyOut(list);
        *count = static_cast<u32>(list.size());
        return out;
      } catch (RestartBuild) {
        ++retry;
        FsaPHSleep(kMatchingRetryMs);
      } catch (ConfigurationMoved) {
        // Read again at once; a configuration that never holds still gives up.
        if (++moved >= CT_CONFIGURATION_READ_TRIES) throw FSA_STS_CONFIGURATION_CHANGED;
      }
    }
  } catch (const std::bad_alloc&) {
    throw FSA_STS_OUT_OF_MEMORY;
  }
}

// Locally this builds a new list rather than reading the cache; the caller frees it with free.
// Both outputs are cleared before any work.
FSA_STATUS FsaGetSortedPartitionList(void* handle, u32* count, FSA_PARTITION_CACHE_ELEMENT** list) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  const FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_ANY_OPEN);
  if (access != FSA_STS_SUCCESS) return access;
  if (count == nullptr || list == nullptr) return FSA_STS_BAD_PARAMETER;
  *count = 0;
  *list = nullptr;
  try {
    if (ctx->connectionKind != FSA_CONN_LOCAL) return NetworkGetSortedPartitionList(ctx, count, list);
    *list = CT_GetSortedPartitionList(ctx, count, 0);
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// Merges by slice with a strict less-than, so on equal slices the partner's element goes first. A
// reference on either side yields to the other side's element, so references collect at the end.
// For example, own slices 1 and 3 and partner slice 2 give 1, 2, 3.
void CT_MergePartnerList(FSA_PARTITION_CACHE_ELEMENT* own, u32 ownCount, FSA_PARTITION_CACHE_ELEMENT* partner,
                         u32 partnerCount, std::vector<FSA_PARTITION_CACHE_ELEMENT>& out) {
  out.clear();
  u32 i = 0, j = 0;
  while (i < ownCount && j < partnerCount) {
    const Element& a = own[i];
    const Element& b = partner[j];
    bool ownFirst;
    if (a.kind == FSA_PCE_REFERENCE) {
      ownFirst = false;
    } else if (b.kind == FSA_PCE_REFERENCE) {
      ownFirst = true;
    } else {
      ownFirst = static_cast<s32>(a.partition.slice) < static_cast<s32>(b.partition.slice);
    }
    out.push_back(ownFirst ? own[i++] : partner[j++]);
  }
  while (i < ownCount) out.push_back(own[i++]);
  while (j < partnerCount) out.push_back(partner[j++]);
}

// Runs from CT_UpdateCache under the cache mutex. The partner's list is fetched through its
// handle; each element is marked not local, and its slice is mapped to this side's drive, or
// kNoDrive when the mapping fails. A failed or empty partner list leaves the cache as it was.
void CT_ClusterModifySortedPartitionList(FSAAPI_CONTEXT* ctx) {
  FSA_PARTITION_CACHE* cache = CT_CacheHolder(ctx);
  FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
  void* partner = FsaHandleFromNumber(ctx->partnerHandle);
  u32 partnerCount = 0;
  Element* partnerList = nullptr;
  if (FsaGetSortedPartitionList(partner, &partnerCount, &partnerList) != FSA_STS_SUCCESS || partnerCount == 0) {
    std::free(partnerList);
    return;
  }
  for (u32 i = 0; i < partnerCount; ++i) {
    Element& e = partnerList[i];
    e.local = 0;
    FSA_STORAGE_DEVICE seen{}, mapped{};
    SCSI_GetStandardID(ctx, &seen, static_cast<int>(e.partition.slice));
    e.partition.slice = FsaMapToLocalPerspective(partner, &seen, &mapped) == FSA_STS_SUCCESS
                            ? static_cast<u32>(SCSI_GetInternalID(ctx, &mapped))
                            : kNoDrive;
  }
  // With no elements of its own, the cache takes the partner's array as it is.
  if (cache->listCount == 0) {
    std::free(cache->elements);
    cache->elements = partnerList;
    cache->listCount = partnerCount;
    return;
  }
  std::vector<Element> merged;
  try {
    CT_MergePartnerList(cache->elements, cache->listCount, partnerList, partnerCount, merged);
  } catch (const std::bad_alloc&) {
    std::free(partnerList);
    throw FSA_STS_OUT_OF_MEMORY;
  }
  std::free(partnerList);
  Element* out = CopyOut(merged);
  std::free(cache->elements);
  cache->elements = out;
  cache->listCount = static_cast<u32>(merged.size());
}

// Hands out a malloc copy under the lock. An empty cache gives a count of 0 and a null array.
FSA_STATUS CT_SrvUpdatePartitionList(void* handle, u32* count, FSA_PARTITION_CACHE_ELEMENT** elements) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (count == nullptr || elements == nullptr) return FSA_STS_BAD_PARAMETER;
  *count = 0;
  *elements = nullptr;
  try {
    CT_CACHE_LOCK lock(ctx);
    if (lock.Count() == 0) return FSA_STS_SUCCESS;
    // A copy: the cache's own array is replaced by the next rebuild.
    Element* copy = static_cast<Element*>(std::malloc(lock.Count() * sizeof(Element)));
    if (copy == nullptr) return FSA_STS_OUT_OF_MEMORY;
    std::memcpy(copy, lock.Elements(), lock.Count() * sizeof(Element));
    *elements = copy;
    *count = lock.Count();
    return FSA_STS_SUCCESS;
  } catch (FSA_STATUS status) {
    return status;
  }
}

// ---- lookups -----------------------------------------------------------------------

void CT_GetScsiPCE(FSAAPI_CONTEXT* ctx, int driveHandle, FSA_PARTITION_CACHE_ELEMENT** element) {
  *element = nullptr;
  // The element handed back lies in the cache's array, which a later rebuild replaces.
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    Element& e = lock.Elements()[i];
    if (LOCAL_ATTACHED(&e) && CT_IsOnDrive(&e, static_cast<u32>(driveHandle))) {
      *element = &e;
      return;
    }
  }
}

void CT_GetCtrPCE(FSAAPI_CONTEXT* ctx, int container, FSA_PARTITION_CACHE_ELEMENT** element) {
  *element = nullptr;
  CT_CACHE_LOCK lock(ctx);
  // Uses the same filters as the disk-set, serial and UID lookups below, so all of them agree on
  // which element stands for a container.
  const int i = FindCtrElement(ctx, lock, static_cast<u32>(container));
  if (i >= 0) *element = &lock.Elements()[i];
}

u32 CT_DoesCtrExistLocally(FSAAPI_CONTEXT* ctx, u32 container) {
  FSA_PARTITION_CACHE_ELEMENT* e = nullptr;
  CT_GetCtrPCE(ctx, static_cast<int>(container), &e);
  return e != nullptr ? 1 : 0;
}

void CT_GetCtrDiskSetInfo(FSAAPI_CONTEXT* ctx, int container, FSA_DISK_SET_INFO* out) {
  std::memset(out, 0, sizeof(*out));
  CT_CACHE_LOCK lock(ctx);
  const int i = FindCtrElement(ctx, lock, static_cast<u32>(container));
  if (i >= 0) *out = lock.Elements()[i].diskSet;
}

u32 CT_GetCtrSerialNumber(FSAAPI_CONTEXT* ctx, int container) {
  CT_CACHE_LOCK lock(ctx);
  const int i = FindCtrElement(ctx, lock, static_cast<u32>(container));
  return i >= 0 ? lock.Elements()[i].partition.ownerSerial : 0;
}

// The element is copied out so that the UID lookup, at level 1, runs after the lock is released. A
// container not found gives 0.
u32 CT_GetCtrUid(FSAAPI_CONTEXT* ctx, int container) {
  Element found;
  {
    CT_CACHE_LOCK lock(ctx);
    const int i = FindCtrElement(ctx, lock, static_cast<u32>(container));
    if (i < 0) return 0;
    found = lock.Elements()[i];
  }
  return ContainerUidFromElement(ctx, found, 1);
}

u32 CT_GetNumberOfPartitionsAlreadyOnDevice(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device) {
  if (device == nullptr) return 0;
  FSA_STORAGE_DEVICE d{};
  d.kind = 0;
  d.scsi = *device;
  // The SCSI device is wrapped in a storage device of kind 0 to get its drive handle.
  const u32 drive = static_cast<u32>(SCSI_GetInternalID(ctx, &d));
  CT_CACHE_LOCK lock(ctx);
  u32 n = 0;
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Partition& p = lock.Elements()[i].partition;
    // Counts this adapter's elements on the drive with a nonzero start, so references are not
    // counted.
    n += p.ownerSerial == ctx->generalInfo.serialNumber && p.slice == drive && p.startSector != 0;
  }
  return n;
}

// Integer division: for example, a limit of 64 gives 21.
u32 CT_GetMaxNumberOfCtrPartitions(FSAAPI_CONTEXT* ctx) { return ctx->containerLimit / 3; }

// Counts this adapter's elements plus free elements of kind FSA_PCE_FREE. Throws when adding
// `more` would pass CT_MAX_PARTITIONS; the 64-bit count keeps the sum from wrapping.
void CT_CheckMaxNumberOfPartitions(FSAAPI_CONTEXT* ctx, unsigned int more) {
  u64 count = 0;
  {
    CT_CACHE_LOCK lock(ctx);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const Element& e = lock.Elements()[i];
      count += e.partition.ownerSerial == ctx->generalInfo.serialNumber || e.kind == FSA_PCE_FREE;
    }
  }
  if (count + more > CT_MAX_PARTITIONS) throw FSA_STS_PARTITION_LIMIT;
}

int DoPartitionContainerNumbersMatch(const FSA_PARTITION_CACHE_ELEMENT* a, const FSA_PARTITION_CACHE_ELEMENT* b) {
  auto numbers = [](const Partition& p, u32 out[2]) {
    u32 n = 0;
    // Only kinds 1 to 14 contribute a number, so each element gives at most two. Two elements
    // match when any number is shared; for example, {5, 9} and {9} match.
    if (p.containerKind >= 1 && p.containerKind <= 14) out[n++] = p.container;
    if (p.secondKind >= 1 && p.secondKind <= 14) out[n++] = p.secondContainer;
    return n;
  };
  u32 x[2], y[2];
  const u32 nx = numbers(a->partition, x), ny = numbers(b->partition, y);
  for (u32 i = 0; i < nx; ++i)
    for (u32 k = 0; k < ny; ++k)
      if (x[i] == y[k]) return 1;
  return 0;
}

// Free space and records without an MBR never conflict, nor does a configured-in record. Any other
// record conflicts when it shares a container number with a configured-in element. The array is
// read under the mutex directly, without a rebuild, so this can be called while a CT_CACHE_LOCK is
// held, as FindCtrElement does.
int CT_IsConflictingPartition(FSAAPI_CONTEXT* ctx, const FSA_PARTITION_CACHE_ELEMENT* element) {
  if (element->kind == FSA_PCE_FREE || element->kind == FSA_PCE_NO_MBR_RECORD || element->kind == FSA_PCE_NO_MBR_FREE)
    return 0;
  if (CTConfigedIn(ctx, &element->partition)) return 0;
  FSA_PARTITION_CACHE* cache = CT_CacheHolder(ctx);
  FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
  for (u32 i = 0; i < cache->listCount; ++i) {
    const Element& other = cache->elements[i];
    if (CT_IsFreeSpace(&other) || !CTConfigedIn(ctx, &other.partition)) continue;
    if (DoPartitionContainerNumbersMatch(element, &other)) return 1;
  }
  return 0;
}

u32 CT_PhantomOrRealExists(FSAAPI_CONTEXT* ctx, u32 container, int localOnly) {
  if (CT_CheckConflicts(ctx, container) != 0) return 1;
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Element& e = lock.Elements()[i];
    const Partition& p = e.partition;
    if (CT_IsFreeSpace(&e)) continue;
    // References with start sector 0 count only for pass-through containers.
    if (p.startSector == 0 && p.containerKind != CT_KIND_PASS_THROUGH) continue;
    if (localOnly && !LOCAL_ATTACHED(&e)) continue;
    // A container exists when it is the element's own container with members, its second container
    // in force, or one of its nonzero related numbers.
    if ((p.container == container && p.memberCount != 0) || (p.secondContainer == container && p.secondInForce != 0) ||
        ((p.related54 != 0 || p.related55 != 0) && (p.related54 == container || p.related55 == container)))
      return 1;
  }
  return 0;
}

// ---- UIDs --------------------------------------------------------------------------

u32 CTGetUid(FSAAPI_CONTEXT* ctx, u32 container, u32* uid) {
  *uid = 0;
  // The controller's answer is preferred; the cache is searched only when it fails.
  u32 fromController = 0;
  if (CT_ContainerUidByNumber(ctx, container, &fromController) == FSA_STS_SUCCESS) {
    *uid = fromController;
    return 1;
  }
  // The cache as it stands: this may run on the event thread, which never
  // rebuilds it.
  FSA_PARTITION_CACHE* cache = ctx->partitionCache.load();
  if (cache == nullptr) return 0;
  Element found;
  u32 level = 0;
  bool have = false;
  {
    FAUX_AUTORELEASE_MUTEX hold(cache->mutex);
    // The first of this adapter's used elements that names the container sets the level. 0 is for
    // its own container. 2 is for reconfig79 when it differs from reconfig91, or for a related
    // number paired with the element's own container.
    for (u32 i = 0; i < cache->listCount && !have; ++i) {
      const Element& e = cache->elements[i];
      const Partition& p = e.partition;
      if (p.ownerSerial != ctx->generalInfo.serialNumber || CT_IsFreeSpace(&e)) continue;
      if (p.container == container) {
        level = 0;
        have = true;
      } else if (p.reconfig79 == container && p.reconfig79 != p.reconfig91) {
        level = 2;
        have = true;
      } else if (p.paired58 != p.paired59 && ((p.related55 == container && p.container == p.paired59) ||
                                                (p.related54 == container && p.container == p.paired58))) {
        level = 2;
        have = true;
      }
      if (have) found = e;
    }
  }
  if (!have) return 0;
  const Partition record = found.partition;
  // A failed UID lookup clears the output and reports not found.
  if (CT_GetContainerUIDFromPartition(ctx, &record, uid, level) != FSA_STS_SUCCESS) {
    *uid = 0;
    return 0;
  }
  return 1;
}
