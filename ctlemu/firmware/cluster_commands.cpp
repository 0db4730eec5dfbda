// The emulated firmware's cluster and disk-set service (FIB 550): a disk
// set's record and a drive's set answered from the model's disk sets, disks
// and channels; the list of all sets (into a host buffer when it is long);
// the cluster information, the host's name and the claims on disk sets. The
// sub-commands that change disk sets are not carried out yet and are
// answered as unknown.
#include <cerrno>
#include <cstring>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/model.h"
#include "port/fsa_cluster.h"
#include "port/fsa_emulink.h"

namespace ctlemu {

namespace {

// A field of the request out of range (the library reads it as a failed
// disk-set operation).
constexpr u32 kClusterBadRequest = 2;

struct ClusterCall {
  AdapterModel& adapter;
  EmulatorServices& services;
  SessionHold* session;  // where writes into host buffers wait for the host
  u8* data;              // CL_MAX_DATA bytes, request in and reply out
  bool changed = false;
};
using SubCommandHandler = u32 (*)(ClusterCall&);

template <class T>
T Request(const ClusterCall& call) {
  static_assert(sizeof(T) <= CL_MAX_DATA);
  T v;
  std::memcpy(&v, call.data, sizeof(T));
  return v;
}

template <class T>
void Reply(ClusterCall& call, const T& v) {
  std::memset(call.data, 0, CL_MAX_DATA);
  std::memcpy(call.data, &v, sizeof(T));
}

// A text field of a request ends within its room.
bool Terminated(const char* field, size_t room) { return std::memchr(field, 0, room) != nullptr; }

const DiskSet* FindSet(const AdapterModel& a, const FSA_DISK_SET& id) {
  for (const DiskSet& s : a.diskSets.sets)
    if (s.number == id.number && s.creator == id.creatorId) return &s;
  return nullptr;
}

// State flags follow from where the members sit: all on shared channels,
// none, or some; a set is attached only on an owner.
u32 SetFlags(const AdapterModel& a, const DiskSet& s) {
  size_t shared = 0;
  for (u32 slice : s.slices)
    if (slice < a.disks.list.size() && a.cluster.Shared(a.disks.list[slice].bus)) shared++;
  u32 flags = shared == 0 ? DS_FLAG_PRIVATE : shared == s.slices.size() ? DS_FLAG_SHARED : DS_FLAG_MIXED;
  if (s.attached && s.owner != 0) flags |= DS_FLAG_ATTACHED;
  return flags;
}

// Words 0-29 of a set's record, as sub-commands 11 and 12 answer them.
template <class Record>
void DescribeSet(const AdapterModel& a, const DiskSet& s, Record* r) {
  r->set.number = s.number;
  r->set.creatorId = s.creator;
  std::memcpy(r->label, s.label.data(), std::min(sizeof(r->label), s.label.size()));
  r->updateCount = s.updateCount;
  r->flags = SetFlags(a, s);
  r->ownerId = s.owner;
  r->creationStamp = s.number;  // a set's number is stamped with its creation time
  r->attributes = (s.spare ? DS_ATTR_SPARE_POOL : 0) | (s.hostManaged ? DS_ATTR_HOST_MANAGED : 0);
  r->memberCount = static_cast<u32>(s.slices.size());
}

u32 GetDiskSet(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  const DiskSet* s = FindSet(call.adapter, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  _DsDiskSetRecord r{};
  DescribeSet(call.adapter, *s, &r);
  Reply(call, r);
  return CL_STS_OK;
}

// Word 30 names the drive by its internal id (word 32 = 1) or its handle
// (0); on this controller both are the drive handle.
u32 GetDriveInfo(ClusterCall& call) {
  const _DsGetDriveParamInfo rq = Request<_DsGetDriveParamInfo>(call);
  if (rq.byInternalId > 1) return kClusterBadRequest;
  const AdapterModel& a = call.adapter;
  size_t slice = a.disks.list.size();
  for (size_t i = 0; i < a.disks.list.size(); ++i)
    if (a.disks.list[i].DriveHandle() == rq.drive) slice = i;
  if (slice == a.disks.list.size()) return CL_STS_NOT_FOUND;
  _DsGetDriveParamInfo r{};
  r.drive = rq.drive;
  r.byInternalId = rq.byInternalId;
  r.flags = DS_FLAG_PRIVATE;  // a drive in no set
  for (const DiskSet& s : a.diskSets.sets)
    for (u32 member : s.slices)
      if (member == slice) DescribeSet(a, s, &r);
  r.onSharedChannel = a.cluster.Shared(a.disks.list[slice].bus) ? 1 : 0;
  Reply(call, r);
  return CL_STS_OK;
}

// Up to 16 sets in the record; more go to the host buffer the request
// names, the numbers first, then the creator ids.
u32 ListDiskSets(ClusterCall& call) {
  const _DsDiskSetList rq = Request<_DsDiskSetList>(call);
  if (rq.word67 != 1 || rq.word68 != 1) return kClusterBadRequest;
  const std::vector<DiskSet>& sets = call.adapter.diskSets.sets;
  const u32 count = static_cast<u32>(sets.size());
  _DsDiskSetList r = rq;
  r.count = count;
  if (count <= DS_LIST_IN_RECORD) {
    for (u32 i = 0; i < count; ++i) {
      r.numbers[i] = sets[i].number;
      r.creators[i] = sets[i].creator;
    }
  } else {
    const size_t bytes = size_t{count} * 2 * sizeof(u64);
    if (rq.hostBuffer == 0 || rq.hostBufferLength < bytes || rq.hostBufferLength > EMU_HOST_BUFFER_MAX ||
        call.session == nullptr)
      return kClusterBadRequest;
    std::vector<u8> page(bytes);
    for (u32 i = 0; i < count; ++i) {
      std::memcpy(page.data() + 8 * i, &sets[i].number, 8);
      std::memcpy(page.data() + 8 * (count + i), &sets[i].creator, 8);
    }
    call.session->WriteHostBuffer(rq.hostBuffer, std::move(page));
  }
  Reply(call, r);
  return CL_STS_OK;
}

u32 HostInfo(ClusterCall& call) {
  const _ClusterHostInfo rq = Request<_ClusterHostInfo>(call);
  if (!Terminated(rq.hostName, sizeof(rq.hostName)) || !Terminated(rq.adapterName, sizeof(rq.adapterName)))
    return kClusterBadRequest;
  call.adapter.cluster.hostName = rq.hostName;
  call.adapter.cluster.hostAdapterName = rq.adapterName;
  call.changed = true;
  std::memset(call.data, 0, CL_MAX_DATA);
  return CL_STS_OK;
}

u32 ClusterInfo(ClusterCall& call) {
  const AdapterModel& a = call.adapter;
  const ClusterPart& c = a.cluster;
  _ClusterInfo r{};
  std::memcpy(r.partnerHost, c.partnerHost.data(), std::min(sizeof(r.partnerHost) - 1, c.partnerHost.size()));
  std::memcpy(r.name16, c.partnerName.data(), std::min(sizeof(r.name16), c.partnerName.size()));
  r.partnerId = c.partnerId;
  r.busCount = std::min<u32>(a.identity.buses, CL_MAX_BUS_ENTRIES);
  r.sharedBusMask = c.SharedBusMask();
  for (u32 bus = 0; bus < CL_MAX_BUS_ENTRIES; ++bus) {
    const ChannelState* ch = bus < r.busCount ? c.Channel(bus) : nullptr;
    r.bus[bus].partnerBus = ch ? ch->partnerBus : kNoPartnerBus;
    r.bus[bus].second = ch ? ch->partnerWord : kNoPartnerBus;
  }
  Reply(call, r);
  return CL_STS_OK;
}

u32 Claim(ClusterCall& call) {
  const _ClusterClaim rq = Request<_ClusterClaim>(call);
  if (rq.operation < CL_CLAIM_ARBITRATE || rq.operation > CL_CLAIM_KEEP_ALIVE) return kClusterBadRequest;
  if (!FindSet(call.adapter, rq.set)) return CL_STS_NOT_FOUND;
  std::vector<DiskSetClaim>& claims = call.adapter.cluster.claims;
  auto held = claims.end();
  for (auto it = claims.begin(); it != claims.end(); ++it)
    if (it->number == rq.set.number && it->creator == rq.set.creatorId) held = it;
  const u64 now = call.services.NowMs();
  if (rq.operation == CL_CLAIM_ARBITRATE) {
    if (held == claims.end()) {
      if (claims.size() >= kMaxClaims) return kClusterBadRequest;
      claims.push_back(DiskSetClaim{rq.set.number, rq.set.creatorId, now});
    } else {
      held->lastKeepAliveMs = now;
    }
  } else if (held == claims.end()) {
    return CL_STS_NOT_OWNER;  // nothing to release or keep alive
  } else if (rq.operation == CL_CLAIM_RELEASE) {
    claims.erase(held);
  } else {
    held->lastKeepAliveMs = now;
  }
  call.changed = true;
  std::memset(call.data, 0, CL_MAX_DATA);
  return CL_STS_OK;
}

struct SubCommandRow {
  u32 sub;
  SubCommandHandler handler;
};
const SubCommandRow kSubCommands[] = {
    {CL_GET_DISK_SET, GetDiskSet},   // a set's record
    {CL_GET_DRIVE_INFO, GetDriveInfo},  // the set a drive belongs to
    {CL_LIST_DISK_SETS, ListDiskSets},  // every set's identity
    {CL_HOST_INFO, HostInfo},        // the host's name
    {CL_CLUSTER_INFO, ClusterInfo},  // partner and bus maps
    {CL_CLAIM, Claim},               // arbitrate, release, keep alive
};

int ClusterCommandHandler(FibCall& call) {
  _FIB& fib = call.fib;
  if (fib.Size != CL_FIB_SIZE) return EINVAL;
  const u32 sub = FibPayloadWord(fib, 0);
  for (const SubCommandRow& row : kSubCommands) {
    if (row.sub != sub) continue;
    ClusterCall c{call.adapter, call.services, call.session, fib.data + CL_DATA_OFFSET};
    FibSetPayloadWord(fib, 0, row.handler(c));
    call.changed = call.changed || c.changed;
    return 0;
  }
  FibSetPayloadWord(fib, 0, kFirmwareInvalidCommand);
  return 0;
}

const bool kRegistered = RegisterFibHandler(ClusterCommand, "ClusterCommand", ClusterCommandHandler);

}  // namespace

}  // namespace ctlemu
