// The emulated firmware's cluster and disk-set service (FIB 550): a disk
// set's record and a drive's set answered from the model's disk sets, disks
// and channels; the list of all sets (into a host buffer when it is long);
// the cluster information, the host's name and the claims on disk sets; and
// the changes of disk sets: create, delete, add and remove a drive, take,
// release and force ownership, set the label and attributes, attach and
// detach, and bring the containers of sets online. A change is checked whole
// before the model is touched; a refused one changes nothing. A drive is in
// at most one set; set identities and labels are unique; a set holds 1 to 64
// drives and the controller at most 32 sets.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/model.h"
#include "port/fsa_cluster.h"
#include "port/fsa_emulink.h"

namespace ctlemu {

namespace {

// A field of the request out of range (the library reads it as a failed
// disk-set operation).
constexpr u32 kClusterBadRequest = 2;
// A set that still carries containers the controller runs is not deleted:
// they go first, or go offline with the set. No status of its own.
constexpr u32 kSetHoldsContainers = kClusterBadRequest;
// Bringing a set's containers online: some stayed offline, or all did.
constexpr u32 kSomeContainersOffline = CL_STS_24;
constexpr u32 kNoContainerOnline = CL_STS_26;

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

// A change carried out: the model is saved and the answer carries no data.
u32 Changed(ClusterCall& call) {
  call.changed = true;
  std::memset(call.data, 0, CL_MAX_DATA);
  return CL_STS_OK;
}

// A text field of a request ends within its room.
bool Terminated(const char* field, size_t room) { return std::memchr(field, 0, room) != nullptr; }

const DiskSet* FindSet(const AdapterModel& a, const FSA_DISK_SET& id) {
  for (const DiskSet& s : a.diskSets.sets)
    if (s.number == id.number && s.creator == id.creatorId) return &s;
  return nullptr;
}
DiskSet* FindSet(AdapterModel& a, const FSA_DISK_SET& id) {
  return const_cast<DiskSet*>(FindSet(static_cast<const AdapterModel&>(a), id));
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
  r->creationStamp = s.stamp;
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

// ---------------------------------------------------------------------------
// Changes of disk sets.

// This controller's identity in disk-set records: its serial words.
u64 OwnId(const AdapterModel& a) {
  return static_cast<u64>(a.settings.serialNumberHigh) << 32 | a.settings.serialNumber;
}

// The label of a request: at most 32 bytes, not necessarily terminated.
std::string LabelOf(const char (&field)[32]) {
  const void* end = std::memchr(field, 0, sizeof(field));
  return std::string(field, end ? static_cast<const char*>(end) - field : sizeof(field));
}

// Labels are unique without regard to case.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}
bool LabelTaken(const AdapterModel& a, const std::string& label, const DiskSet* except) {
  for (const DiskSet& s : a.diskSets.sets)
    if (&s != except && !label.empty() && Lower(s.label) == Lower(label)) return true;
  return false;
}

// The slice of the drive a request names (word 30, with word 31 = 1), or -1.
int SliceOfDrive(const AdapterModel& a, u32 drive) {
  for (size_t i = 0; i < a.disks.list.size(); ++i)
    if (a.disks.list[i].DriveHandle() == drive) return static_cast<int>(i);
  return -1;
}

bool InAnySet(const AdapterModel& a, u32 slice) {
  for (const DiskSet& s : a.diskSets.sets)
    if (std::find(s.slices.begin(), s.slices.end(), slice) != s.slices.end()) return true;
  return false;
}

// A change of a set's ownership or attributes carries the stored update
// count + 1; anything else is a request built from a stale record.
bool CountFollows(const DiskSet& s, const _DsDiskSetRecord& rq) { return rq.updateCount == s.updateCount + 1; }

u32 Rescan(ClusterCall& call) {
  u32 flags = 0;
  std::memcpy(&flags, call.data, sizeof(flags));
  std::memset(call.data, 0, CL_MAX_DATA);
  // The set states follow from the members' channels at every read, so a
  // rescan has nothing to recompute.
  return flags == 1 || flags == 4 ? CL_STS_OK : kClusterBadRequest;
}

u32 CreateDiskSet(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  if (rq.driveFlag != 1 || rq.set.number == 0 || rq.ownerId == 0) return kClusterBadRequest;
  if ((rq.attributes & ~(DS_ATTR_SPARE_POOL | DS_ATTR_HOST_MANAGED)) != 0) return kClusterBadRequest;
  if (FindSet(a, rq.set) || a.diskSets.sets.size() >= kMaxDiskSets) return kClusterBadRequest;
  const std::string label = LabelOf(rq.label);
  if (LabelTaken(a, label, nullptr)) return kClusterBadRequest;
  const int slice = SliceOfDrive(a, rq.drive);
  if (slice < 0) return CL_STS_NOT_FOUND;
  // A set is made from a free drive on a channel shared with the partner.
  if (InAnySet(a, static_cast<u32>(slice))) return kClusterBadRequest;
  if (!a.cluster.Shared(a.disks.list[slice].bus)) return kClusterBadRequest;
  DiskSet s;
  s.number = rq.set.number;
  s.creator = rq.set.creatorId;
  s.label = label;
  s.updateCount = rq.updateCount;
  s.owner = rq.ownerId;
  s.attached = false;
  s.spare = (rq.attributes & DS_ATTR_SPARE_POOL) != 0;
  s.hostManaged = (rq.attributes & DS_ATTR_HOST_MANAGED) != 0;
  s.stamp = rq.creationStamp;
  s.slices = {static_cast<u32>(slice)};
  a.diskSets.sets.push_back(s);
  return Changed(call);
}

// The containers with a piece on one of the set's drives.
std::vector<u32> ContainersOnSet(const AdapterModel& a, const DiskSet& s) {
  std::set<u32> numbers;
  for (const auto& [number, c] : a.containers.byNumber)
    for (u32 entry : c.members)
      if (a.table.Live(entry) && a.table.entries[entry].startSector != 0 &&
          std::find(s.slices.begin(), s.slices.end(), a.table.entries[entry].slice) != s.slices.end())
        numbers.insert(number);
  return std::vector<u32>(numbers.begin(), numbers.end());
}

// The containers taken offline whose pieces all lie on the set's drives.
std::vector<u32> OfflineOnSet(const AdapterModel& a, const DiskSet& s) {
  std::vector<u32> numbers;
  for (const auto& [number, o] : a.containers.offline) {
    bool onSet = !o.entries.empty();
    for (const Partition& p : o.entries)
      onSet = onSet && std::find(s.slices.begin(), s.slices.end(), p.slice) != s.slices.end();
    if (onSet) numbers.push_back(number);
  }
  return numbers;
}

u32 DeleteDiskSet(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  DiskSet* s = FindSet(a, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  if (s->owner != rq.ownerId) return CL_STS_NOT_OWNER;
  if (!ContainersOnSet(a, *s).empty()) return kSetHoldsContainers;
  // The containers taken offline with the set go with it.
  for (u32 number : OfflineOnSet(a, *s)) {
    if (!ModelBringOnline(a, number).Ok()) {
      a.containers.offline.erase(number);
      continue;
    }
    const ModelChange change = ModelDeleteContainer(a, number, true);
    if (!change.Ok()) return kClusterBadRequest;
  }
  std::vector<DiskSetClaim>& claims = a.cluster.claims;
  claims.erase(std::remove_if(claims.begin(), claims.end(),
                              [&](const DiskSetClaim& c) { return c.number == rq.set.number && c.creator == rq.set.creatorId; }),
               claims.end());
  a.diskSets.sets.erase(a.diskSets.sets.begin() + (s - a.diskSets.sets.data()));
  return Changed(call);
}

// The set a drive is added to or removed from, when the request names one
// drive and comes from the set's owner; null with the refusal otherwise.
DiskSet* SetOfDriveRequest(ClusterCall& call, const _DsDiskSetRecord& rq, u32* refused) {
  DiskSet* s = FindSet(call.adapter, rq.set);
  if (!s) {
    *refused = CL_STS_NOT_FOUND;
  } else if (rq.driveFlag != 1) {
    *refused = kClusterBadRequest;
  } else if (s->owner != rq.ownerId) {
    *refused = CL_STS_NOT_OWNER;
  } else {
    return s;
  }
  return nullptr;
}

u32 AddDrive(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  u32 refused = CL_STS_OK;
  DiskSet* s = SetOfDriveRequest(call, rq, &refused);
  if (!s) return refused;
  const int slice = SliceOfDrive(a, rq.drive);
  if (slice < 0) return CL_STS_NOT_FOUND;
  if (InAnySet(a, static_cast<u32>(slice)) || s->slices.size() >= kMaxDisksPerSet) return kClusterBadRequest;
  s->slices.push_back(static_cast<u32>(slice));
  return Changed(call);
}

u32 RemoveDrive(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  u32 refused = CL_STS_OK;
  DiskSet* s = SetOfDriveRequest(call, rq, &refused);
  if (!s) return refused;
  const int slice = SliceOfDrive(a, rq.drive);
  auto member = slice < 0 ? s->slices.end() : std::find(s->slices.begin(), s->slices.end(), static_cast<u32>(slice));
  if (member == s->slices.end()) return CL_STS_NOT_FOUND;
  // A set keeps at least one drive: the last one goes with the set's delete.
  if (s->slices.size() == 1) return kClusterBadRequest;
  s->slices.erase(member);
  return Changed(call);
}

// Take (8) and force (10): the set gets the new owner and is detached; a
// take of a set another controller holds is refused.
u32 ChangeOwner(ClusterCall& call, bool force) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  DiskSet* s = FindSet(a, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  if (rq.ownerId == 0 || !CountFollows(*s, rq)) return kClusterBadRequest;
  if (!force && s->owner != 0 && s->owner != rq.ownerId) return CL_STS_NOT_OWNER;
  s->owner = rq.ownerId;
  s->attached = false;
  s->updateCount = rq.updateCount;
  return Changed(call);
}
u32 TakeOwnership(ClusterCall& call) { return ChangeOwner(call, false); }
u32 ForceOwnership(ClusterCall& call) { return ChangeOwner(call, true); }

u32 ReleaseOwnership(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  DiskSet* s = FindSet(a, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  if (s->owner == 0 || s->owner != rq.ownerId) return CL_STS_NOT_OWNER;
  // A set online on its owner is detached before it is let go.
  if (s->attached || !CountFollows(*s, rq)) return kClusterBadRequest;
  s->owner = 0;
  s->updateCount = rq.updateCount;
  return Changed(call);
}

u32 SetAttributes(ClusterCall& call) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  DiskSet* s = FindSet(a, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  if (s->owner != rq.ownerId) return CL_STS_NOT_OWNER;
  if (!CountFollows(*s, rq) || (rq.attributes & ~(DS_ATTR_SPARE_POOL | DS_ATTR_HOST_MANAGED)) != 0)
    return kClusterBadRequest;
  const std::string label = LabelOf(rq.label);
  if (LabelTaken(a, label, s)) return kClusterBadRequest;
  s->label = label;
  s->spare = (rq.attributes & DS_ATTR_SPARE_POOL) != 0;
  s->hostManaged = (rq.attributes & DS_ATTR_HOST_MANAGED) != 0;
  s->updateCount = rq.updateCount;
  return Changed(call);
}

// Attach (17) and detach (18) on this controller, which must own the set.
u32 Attach(ClusterCall& call, bool attach) {
  const _DsDiskSetRecord rq = Request<_DsDiskSetRecord>(call);
  AdapterModel& a = call.adapter;
  DiskSet* s = FindSet(a, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  if (s->owner == 0 || s->owner != OwnId(a) || rq.ownerId != s->owner) return CL_STS_NOT_OWNER;
  s->attached = attach;
  return Changed(call);
}
u32 AttachSet(ClusterCall& call) { return Attach(call, true); }
u32 DetachSet(ClusterCall& call) { return Attach(call, false); }

// The containers of attached sets come online with them: every set named
// must be known and attached here.
u32 ContainersOnline(ClusterCall& call) {
  _DsContainersOnline rq;
  std::memcpy(&rq, call.data, sizeof(rq));
  std::memset(call.data, 0, CL_MAX_DATA);
  if (rq.count == 0 || rq.count > DS_ONLINE_MAX_SETS) return kClusterBadRequest;
  std::vector<const DiskSet*> sets;
  for (u32 i = 0; i < rq.count; ++i) {
    const DiskSet* s = FindSet(call.adapter, FSA_DISK_SET{rq.numbers[i], rq.creators[i]});
    if (!s) return CL_STS_NOT_FOUND;
    if (!s->attached) return CL_STS_NOT_ATTACHED;
    sets.push_back(s);
  }
  // Containers taken offline with their set come back as they were; one
  // whose number, entries or records were taken meanwhile stays offline,
  // and the answer says so.
  u32 back = 0, stayed = 0;
  for (const DiskSet* s : sets)
    for (u32 number : OfflineOnSet(call.adapter, *s)) {
      const bool online = ModelBringOnline(call.adapter, number).Ok();
      call.changed = online || call.changed;
      (online ? back : stayed)++;
    }
  if (stayed == 0) return CL_STS_OK;
  return back == 0 ? kNoContainerOnline : kSomeContainersOffline;
}

// The members of a set by internal drive id (on this controller the drive
// handle), at most 64.
u32 ListMembers(ClusterCall& call) {
  _DsMemberList rq;
  std::memcpy(&rq, call.data, sizeof(rq));
  if (rq.word71 != 8 || rq.word72 != 1) return kClusterBadRequest;
  const DiskSet* s = FindSet(call.adapter, rq.set);
  if (!s) return CL_STS_NOT_FOUND;
  _DsMemberList r = rq;
  r.count = static_cast<u32>(s->slices.size());
  std::memset(r.drives, 0, sizeof(r.drives));
  for (u32 i = 0; i < r.count && i < DS_MAX_MEMBERS; ++i) r.drives[i] = call.adapter.disks.list[s->slices[i]].DriveHandle();
  Reply(call, r);
  return CL_STS_OK;
}

u32 HostInfo(ClusterCall& call) {
  const _ClusterHostInfo rq = Request<_ClusterHostInfo>(call);
  if (!Terminated(rq.hostName, sizeof(rq.hostName)) || !Terminated(rq.adapterName, sizeof(rq.adapterName)))
    return kClusterBadRequest;
  call.adapter.cluster.hostName = rq.hostName;
  call.adapter.cluster.hostAdapterName = rq.adapterName;
  return Changed(call);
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
  return Changed(call);
}

struct SubCommandRow {
  u32 sub;
  SubCommandHandler handler;
};
const SubCommandRow kSubCommands[] = {
    {CL_RESCAN_DISK_SETS, Rescan},
    {CL_CREATE_DISK_SET, CreateDiskSet},  // with its first drive
    {CL_DELETE_DISK_SET, DeleteDiskSet},  // and its containers
    {CL_ADD_DRIVE, AddDrive},
    {CL_REMOVE_DRIVE, RemoveDrive},
    {CL_TAKE_OWNERSHIP, TakeOwnership},
    {CL_RELEASE_OWNERSHIP, ReleaseOwnership},
    {CL_FORCE_OWNERSHIP, ForceOwnership},
    {CL_LIST_MEMBERS, ListMembers},
    {CL_SET_ATTRIBUTES, SetAttributes},  // label, spare pool, host managed
    {CL_ATTACH, AttachSet},
    {CL_DETACH, DetachSet},
    {CL_CONTAINERS_ONLINE, ContainersOnline},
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
