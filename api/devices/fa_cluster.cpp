// Clustering: owner ids, whether an adapter runs clustered, the cluster
// information and the bus maps between partners, the host information sent
// to every adapter, finding the adapter of a disk set, cluster claims, and
// the routing of a request to the clustered adapter that owns what it names.
#include <cstring>
#include <vector>

#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset.h"
#include "api/devices/fa_diskset_ops.h"
#include "api/fa_api.h"
#include "api/fa_enum.h"
#include "api/fa_port_calls.h"
#include "api/fa_string.h"

// Nonzero makes FsaKeepClaimAlive send its claim through DS_SendReceiveSynchFIB, and zero through
// DS_SendReceiveFIB. Arbitrate and release always use the latter. It starts at 1.
u32 keepalive_synchfib = 1;

namespace {

// An open of an adapter in cluster-manager mode is tried this often, this
// far apart, while the adapter is busy.
constexpr int kOpenTries = 20;
// With 20 tries and no pause after the last one, one busy adapter can hold an enumeration callback
// for up to 19 × 500 ms = 9.5 s.
constexpr u32 kOpenRetryMs = 500;
// Between the enumeration that clears the host name and the one that sets it.
constexpr u32 kHostInfoPauseMs = 3000;
// Handles one search for a disk set keeps open (one per local adapter).
constexpr u32 kMaxSearchHandles = 16;
// Bytes kept of an adapter's name, counting the ending zero. At most 15 characters are converted.
constexpr u32 kAdapterNameRoom = 16;
constexpr u32 kOwnerWordBits = 32;

// The high serial word goes above the low one: high 0x1 and low 0x2 give 0x100000002.
u64 OwnerIdFromInfo(const FSA_GENERAL_INFO& gi) {
  return static_cast<u64>(gi.serialNumberHigh) << kOwnerWordBits | gi.serialNumber;
}

// The partner bus word of each local bus, as FsaGetClusterInfo fills them
// (two words per bus, -1 where the controller sent none). Empty when the
// cluster information could not be read.
std::vector<u32> PartnerBusTable(void* handle) {
  FSA_GENERAL_INFO gi;
  FsaGetGeneralInformation(handle, &gi);
  u32 count = gi.numberOfBuses;
  // Two words per bus plus one spare pair. count goes in as the room in entries, and
  // FsaGetClusterInfo rewrites it with the number it filled. The resize below therefore uses the
  // general information's bus count instead.
  std::vector<u32> words(2 * static_cast<size_t>(count) + 2);
  u64 id = 0;
  u32 word = 0;
  if (FsaGetClusterInfo(handle, nullptr, nullptr, &id, &word, &count, words.data()) != 1)
    return {};
  words.resize(2 * static_cast<size_t>(gi.numberOfBuses));
  return words;
}

// The device with its bus replaced; a bus without counterpart (-1) is 433.
FSA_STATUS WithBus(const FSA_STORAGE_DEVICE* in, FSA_STORAGE_DEVICE* out, int bus) {
  // A negative bus is the -1 the map functions give when no partner bus matches. In that case *out
  // is left untouched.
  if (bus < 0) return FSA_STS_NOT_SHARED_CHANNEL;
  *out = *in;
  out->scsi.bus = static_cast<u8>(bus);
  return 1;
}

FSA_STATUS SendClaim(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set, u32 operation, bool synch) {
  _ClusterClaim claim;
  // The claim is zeroed first, so every field other than the disk set and the operation reaches
  // the controller as zero.
  std::memset(&claim, 0, sizeof(claim));
  claim.set = *set;
  claim.operation = operation;
  return synch ? DS_SendReceiveSynchFIB(ctx, CL_CLAIM, &claim, sizeof(claim), nullptr, 0)
               : DS_SendReceiveFIB(ctx, CL_CLAIM, &claim, sizeof(claim), nullptr, 0);
}

FSA_STATUS ClaimWithEntry(void* handle, const FSA_DISK_SET* set, u32 operation) {
  // Arbitrate and release need read-write access. The access check comes before the null check, so
  // a bad handle reports its own status even when set is null.
  FSA_API_ENTRY entry(handle, FSA_CLASS_READ_WRITE);
  if (entry.Status() != 1) return entry.Status();
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    return SendClaim(entry.Context(), set, operation, false);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// ---------------------------------------------------------------------------
// Host information to every adapter.

struct HostInfoSearch {
  char name[CL_HOST_NAME_ROOM];
};

FSA_STATUS SendHostInfoCallback(FSA_STATUS status, FSA_ADAPTER_ENUM_INFO* info, void* data) {
  // Returning 1 in every case keeps the enumeration going. An adapter that fails to open or answer
  // does not stop the others from getting the name.
  if (status != 1 || info == nullptr) return 1;
  const HostInfoSearch* search = static_cast<const HostInfoSearch*>(data);
  void* handle = nullptr;
  if (FsaOpenAdapterW(info->adapterName, nullptr, FSA_API_BUILD, FSA_ACC_READ_ONLY, &handle,
                      nullptr) != 1 ||
      handle == nullptr) {
    return 1;
  }
  _ClusterHostInfo request;
  std::memset(&request, 0, sizeof(request));
  std::memcpy(request.hostName, search->name, sizeof(request.hostName));
  // The conversion stops one byte short of the field, so the zero left by the memset always ends
  // it.
  FA_wcstombs(request.adapterName, info->adapterName, sizeof(request.adapterName) - 1);
  if (FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle)) {
    try {
      // The reply is not looked at: an adapter that ignores the name is no failure.
      DS_SendReceiveFIB(ctx, CL_HOST_INFO, &request, sizeof(request), nullptr, 0);
    } catch (FSA_STATUS) {
    }
  }
  FsaCloseAdapter(handle);
  return 1;
}

// ---------------------------------------------------------------------------
// Finding the adapter that holds a disk set.

struct DiskSetSearch {
  // Holds what the latest callback recorded: that adapter's open status, or its lookup failure
  // when there was one.
  FSA_STATUS status = 1;
  FSA_DISK_SET set{};
  // Handle numbers of adapters that hold the set as shared, up to 16. hits keeps counting past
  // that, so the caller still sees that there was more than one.
  u32 handles[kMaxSearchHandles] = {};
  // The name of the last adapter kept.
  char name[kAdapterNameRoom] = {};
  u32 hits = 0;
};

FSA_STATUS FindAdaptersCallback(FSA_STATUS status, FSA_ADAPTER_ENUM_INFO* info, void* data) {
  if (status != 1 || info == nullptr) return 1;
  DiskSetSearch* search = static_cast<DiskSetSearch*>(data);
  void* handle = nullptr;
  FSA_STATUS opened = 0;
  for (int attempt = 0; attempt < kOpenTries; attempt++) {
    opened = FsaOpenAdapterW(info->adapterName, nullptr, FSA_API_BUILD, FSA_QRT_CLUSTER_MANAGER,
                             &handle, nullptr);
    if (opened == 1) break;
    if (attempt + 1 < kOpenTries) faos_Sleep(kOpenRetryMs);
  }
  search->status = opened;
  if (opened != 1 || handle == nullptr) return 1;
  bool keep = false;
  if (FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle)) {
    try {
      FSA_STATUS found = DS_FindDiskSet(ctx, &search->set);
      FSA_DISK_SET_INFO described;
      if (found == 1 && DS_GetDiskSetInfo(ctx, &search->set, &described) == 1 &&
          described.sharing == FSA_DS_SHARED) {
        keep = true;
      } else if (found != 1 && found != FSA_STS_NO_DISK_SETS) {
        // The set could not be looked for: that is no "not found".
        search->status = found;
      }
    } catch (FSA_STATUS thrown) {
      search->status = thrown;
    }
  }
  // A handle stays open for the caller only while there is room for it. Otherwise, and for
  // adapters that don't hold the set as shared, it is closed here.
  if (keep && search->hits < kMaxSearchHandles) {
    search->handles[search->hits] = FsaHandleNumber(handle);
    std::memset(search->name, 0, sizeof(search->name));
    FA_wcstombs(search->name, info->adapterName, kAdapterNameRoom - 1);
  } else {
    FsaCloseAdapter(handle);
  }
  if (keep) search->hits++;
  return 1;
}

}  // namespace

// The same owner id as FsaGetOwnerId, but read from the context's stored general information.
u64 DS_OwnerIdOf(const FSAAPI_CONTEXT* ctx) { return OwnerIdFromInfo(ctx->generalInfo); }

u64 FsaGetOwnerId(void* handle) {
  // A null handle gives 0, the same value a failed lookup gives in FsaGetOwnerIdEx.
  if (handle == nullptr) return 0;
  FSA_GENERAL_INFO gi;
  FsaGetGeneralInformation(handle, &gi);
  return OwnerIdFromInfo(gi);
}

u64 FsaGetOwnerIdEx(void* handle, u32 index) {
  void* member = nullptr;
  // index picks a member of the handle's cluster list. The result is 0 when that index names no
  // handle.
  if (FsaGetHandleFromIndex(handle, index, &member) != 1 || member == nullptr) return 0;
  return FsaGetOwnerId(member);
}

int IsAdapterClustering(void* handle) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return 0;
  const FSA_GENERAL_INFO& gi = ctx->generalInfo;
  // Mode 1 counts as clustering outright, and mode 2 only with the flag set. Any other mode is not
  // clustering.
  return (gi.clusteringMode == 1 || (gi.clusteringMode == 2 && gi.clusteringFlag != 0)) ? 1 : 0;
}

FSA_STATUS FsaGetClusterInfo(void* handle, char* hostName, char* name16, u64* id, u32* word,
                             u32* inOutCount, u32* busEntries) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  try {
    // room is the caller's capacity in bus entries. Without a count, no entries are copied.
    const u32 room = inOutCount != nullptr ? *inOutCount : 0;
    if (busEntries != nullptr) {
      // Every word the caller has room for starts at 0xFFFFFFFF, so entries the controller does
      // not fill read as -1 in the map functions.
      for (u32 i = 0; i < 2 * room; i++) busEntries[i] = 0xFFFFFFFF;
    }
    _ClusterInfo reply;
    std::memset(&reply, 0, sizeof(reply));
    FSA_STATUS status = DS_SendReceiveFIB(entry.Context(), CL_CLUSTER_INFO, nullptr, 0, &reply,
                                          sizeof(reply));
    if (status != 1) return status;
    // The controller's count is held to the entries its reply has room for.
    u32 n = reply.busCount < CL_MAX_BUS_ENTRIES ? reply.busCount : CL_MAX_BUS_ENTRIES;
    // Example: the controller reports 6 buses and the caller has room for 4. Four entries are
    // copied and *inOutCount returns 4.
    if (room < n) n = room;
    if (busEntries != nullptr) bcpy(reply.bus, busEntries, n * sizeof(CL_BUS_ENTRY));
    if (inOutCount != nullptr) *inOutCount = n;
    if (id != nullptr) *id = reply.partnerId;
    if (word != nullptr) *word = reply.sharedBusMask;
    // The host name is copied only when the partner sent one. It is cut to CL_HOST_NAME_SENT - 1
    // characters, so the caller needs CL_HOST_NAME_SENT bytes of room.
    if (hostName != nullptr && reply.partnerHost[0] != 0) {
      bcpy(reply.partnerHost, hostName, CL_HOST_NAME_SENT);
      hostName[CL_HOST_NAME_SENT - 1] = 0;
    }
    u32 nameWord = 0;
    std::memcpy(&nameWord, reply.name16, sizeof(nameWord));
    // name16 is copied only when its first four bytes are not all zero. Otherwise the caller's
    // buffer keeps what it held.
    if (name16 != nullptr && nameWord != 0) bcpy(reply.name16, name16, sizeof(reply.name16));
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}

int FsaMapToPartnerBus(void* handle, u8 localBus) {
  if (handle == nullptr) return -1;
  std::vector<u32> table = PartnerBusTable(handle);
  if (2 * static_cast<size_t>(localBus) >= table.size()) return -1;
  // Takes the low byte of the bus's first word as a signed char: an unfilled 0xFFFFFFFF becomes
  // -1, and a word of 3 stays 3. A bus beyond the table also gives -1.
  return static_cast<signed char>(table[2 * static_cast<size_t>(localBus)] & 0xFF);
}

int FsaMapPartnerToLocalBus(void* handle, u8 partnerBus) {
  if (handle == nullptr) return -1;
  std::vector<u32> table = PartnerBusTable(handle);
  int local = -1;
  for (size_t i = 0; 2 * i < table.size(); i++) {
    // Whole words are compared, so unfilled 0xFFFFFFFF entries never match a u8 bus. When several
    // local buses map to the same partner bus, the highest one wins.
    if (table[2 * i] == partnerBus) local = static_cast<int>(i);
  }
  return local;
}

FSA_STATUS FsaMapToPartnersPerspective(void* handle, const FSA_STORAGE_DEVICE* local,
                                       FSA_STORAGE_DEVICE* partner) {
  FSA_API_ENTRY entry(handle, FSA_CLASS_ANY_OPEN);
  if (entry.Status() != 1) return entry.Status();
  if (local == nullptr || partner == nullptr) return FSA_STS_BAD_PARAMETER;
  // FsaMapToPartnerBus gives -1 for a bus with no counterpart, and WithBus turns that into its
  // failure status.
  return WithBus(local, partner, FsaMapToPartnerBus(handle, local->scsi.bus));
}

FSA_STATUS FsaMapToLocalPerspective(void* handle, const FSA_STORAGE_DEVICE* partner,
                                    FSA_STORAGE_DEVICE* local) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  FSA_STATUS access = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_ANY_OPEN);
  if (access != 1) return access;
  if (partner == nullptr || local == nullptr) return FSA_STS_BAD_PARAMETER;
  return WithBus(partner, local, FsaMapPartnerToLocalBus(handle, partner->scsi.bus));
}

FSA_STATUS GetMyConfig(void* handle, u8* entries, u32 count, u32 unused, u32* out) {
  (void)unused;
  // Prefilled the same way as in FsaGetClusterInfo, so a bus the controller does not report gives
  // 0xFF in byte 8. The status of the query is not looked at.
  std::vector<u32> words(2 * static_cast<size_t>(count) + 2, 0xFFFFFFFF);
  u64 id = 0;
  u32 word = 0;
  u32 n = count;
  FsaGetClusterInfo(handle, nullptr, nullptr, &id, &word, &n, words.data());
  for (u32 i = 0; entries != nullptr && i < count; i++) {
    // Each entry is 12 bytes: the 8-byte partner id, the partner bus byte, then three zero bytes.
    // For example, entry 2 starts at byte 24.
    u8* e = entries + 12 * static_cast<size_t>(i);
    std::memset(e, 0, 12);
    std::memcpy(e, &id, sizeof(id));
    e[8] = static_cast<u8>(words[2 * static_cast<size_t>(i)] & 0xFF);
  }
  // Success is always reported, and *out is always 0.
  if (out != nullptr) *out = 0;
  return 1;
}

int FsaSendHostInfoToAdapters() {
  wchar_t wide[CL_HOST_NAME_SENT + 1] = {};
  u32 room = CL_HOST_NAME_SENT;
  // When the host name can't be read, nothing is sent and 0 is returned.
  if (faos_GetHostName(wide, &room) != 1) return 0;
  char name[CL_HOST_NAME_SENT + 1] = {};
  FA_wcstombs(name, wide, CL_HOST_NAME_SENT);
  name[CL_HOST_NAME_SENT] = 0;
  return DS_SendHostInfoToAdapter(name, CL_HOST_NAME_SENT);
}

int DS_SendHostInfoToAdapter(const char* name, u32 length) {
  if (name == nullptr || length == 0) return 0;
  try {
    // First every adapter forgets the host's name, then learns it again.
    HostInfoSearch cleared{};
    LocalEnumAdapters(1, &cleared, SendHostInfoCallback);
    faos_Sleep(kHostInfoPauseMs);
    HostInfoSearch named{};
    // At most CL_HOST_NAME_SENT bytes of the name are taken, and a zero is put after them.
    const u32 n = length < CL_HOST_NAME_SENT ? length : CL_HOST_NAME_SENT;
    std::memcpy(named.name, name, n);
    named.name[n] = 0;
    // Only the naming round decides the result. The clearing round's outcome is ignored.
    return LocalEnumAdapters(1, &named, SendHostInfoCallback) == 1 ? 1 : 0;
  } catch (FSA_STATUS) {
    return 0;
  }
}

FSA_STATUS FsaGetAdapterNamebyDiskSet(const FSA_DISK_SET* set, u32* handleOut, char name[16]) {
  // The outputs are cleared first, so every failure path leaves an empty name and handle 0.
  if (name != nullptr) std::memset(name, 0, kAdapterNameRoom);
  if (handleOut != nullptr) *handleOut = 0;
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  DiskSetSearch search;
  search.set = *set;
  FSA_STATUS listed;
  try {
    listed = LocalEnumAdapters(1, &search, FindAdaptersCallback);
  } catch (FSA_STATUS thrown) {
    listed = thrown;
  }
  const u32 kept = search.hits < kMaxSearchHandles ? search.hits : kMaxSearchHandles;
  // Fails when the enumeration failed, when more than one adapter holds the set as shared, or when
  // the single hit came with a failed status. In each of these cases every handle kept open is
  // closed.
  if (listed != 1 || search.hits > 1 || (search.hits == 1 && search.status != 1)) {
    for (u32 i = 0; i < kept; i++) FsaCloseAdapter(FsaHandleFromNumber(search.handles[i]));
    if (listed != 1) return listed;
    return search.hits > 1 ? FSA_STS_DISK_SET_ON_MANY_ADAPTERS : search.status;
  }
  if (search.hits == 1) {
    if (name != nullptr) std::memcpy(name, search.name, kAdapterNameRoom);
    if (handleOut != nullptr) *handleOut = search.handles[0];
    else FsaCloseAdapter(FsaHandleFromNumber(search.handles[0]));
    return 1;
  }
  // When no adapter holds the set, the result is "no such adapter", unless a search step recorded
  // a failure.
  return search.status == 1 ? FSA_STS_NO_SUCH_ADAPTER : search.status;
}

FSA_STATUS FsaArbitrate(void* handle, const FSA_DISK_SET* set) {
  return ClaimWithEntry(handle, set, CL_CLAIM_ARBITRATE);
}

FSA_STATUS FsaRelease(void* handle, const FSA_DISK_SET* set) {
  return ClaimWithEntry(handle, set, CL_CLAIM_RELEASE);
}

FSA_STATUS FsaKeepClaimAlive(void* handle, const FSA_DISK_SET* set) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (set == nullptr) return FSA_STS_BAD_PARAMETER;
  try {
    // Skips the API entry and its access check that arbitrate and release go through. Only a
    // context for the handle is needed.
    return SendClaim(ctx, set, CL_CLAIM_KEEP_ALIVE, keepalive_synchfib != 0);
  } catch (FSA_STATUS status) {
    return status;
  }
}

// ---------------------------------------------------------------------------
// Routing to the clustered adapter that owns a device or container.

u32 ScsiAdapterHandle(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                      FSA_STORAGE_DEVICE* mapped) {
  if (device == nullptr) return 0;
  u32 owner = GetRelevantAdapterForScsi(ctx, &device->scsi);
  // 0 means no other adapter owns the device, so the request stays on this adapter.
  if (owner == 0) return 0;
  // A device that cannot be addressed from the owner is not sent there under
  // this adapter's numbering, which could name another drive.
  FSA_STATUS status = FsaMapToPartnersPerspective(FsaHandleFromNumber(ctx->handle), device, mapped);
  if (status != 1) throw status;
  return owner;
}

u32 CTR_GET_RELEVANT_HANDLE(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  if (ctx->partnerHandle == 0 || container == nullptr) return 0;
  FSA_PARTITION_CACHE_ELEMENT* element = nullptr;
  CT_GetCtrPCE(ctx, static_cast<int>(CT_GetInternalID(container)), &element);
  // Cluster entries from 1 on are searched for the container's adapter serial, so entry 0 is never
  // returned.
  for (u32 i = 1; i < ctx->clusterCount && i < FSA_MAX_CLUSTER_ENTRIES; i++) {
    if (ctx->cluster[i].serial == container->adapterSerialNumber) return ctx->cluster[i].handle;
  }
  return 0;
}

int SCD_BUS_SHARED(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device) {
  if (device == nullptr) return 0;
  u64 id = 0;
  u32 mask = 0;
  u32 none = 0;
  // A room of zero bus entries asks only for the shared-bus mask.
  if (FsaGetClusterInfo(FsaHandleFromNumber(ctx->handle), nullptr, nullptr, &id, &mask, &none,
                        nullptr) != 1) {
    return 0;
  }
  // There is one bit per bus, taken modulo 32. Bus 3 with mask 0x8 is shared, and bus 35 reads the
  // same bit.
  return (mask >> (device->bus & 31)) & 1;
}

int CTR_BUS_SHARED(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container) {
  if (container == nullptr) return 0;
  FSA_DISK_SET_INFO info;
  // Zeroed so that a failed read leaves no leftover sharing value.
  std::memset(&info, 0, sizeof(info));
  CT_GetCtrDiskSetInfo(ctx, static_cast<int>(CT_GetInternalID(container)), &info);
  return info.sharing == FSA_DS_SHARED ? 1 : 0;
}
