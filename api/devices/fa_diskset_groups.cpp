// Groups of joined containers and the drives they lie on, from the
// partition cache: every partition of this adapter names its container and
// the drive it lies on; a reference partition names a member container, a
// second-level entry the container of containers a member belongs to, and
// the relation bytes the containers of a snapshot or a reconfiguration.
// Then the checks the disk-set changes make on the groups of a set's
// drives, the tasks they stop and the deletes they make.
#include "api/devices/fa_diskset_groups.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_partition_cache.h"
#include "api/devices/fa_diskset_ops.h"
#include "api/fa_change_report.h"
#include "api/fa_paramchk_ctr.h"
#include "port/faux_status.h"

namespace {

// Rounds of deletes over a set's drives: a delete can leave a container of
// the group behind under a number of its own (a snapshot's backing store
// goes back to its number), which the next round takes.
constexpr int kDeleteRounds = 4;

// A container is known by whether the controller runs it and its number:
// a container taken offline may share its number with one made since.
using Node = std::pair<bool, u32>;

class Joins {
 public:
  void Add(const Node& n) { parent_.emplace(n, n); }
  Node Root(Node n) {
    Add(n);
    while (parent_[n] != n) n = parent_[n] = parent_[parent_[n]];
    return n;
  }
  void Join(const Node& a, const Node& b) {
    const Node ra = Root(a), rb = Root(b);
    if (ra != rb) parent_[ra] = rb;
  }
  const std::map<Node, Node>& Nodes() const { return parent_; }

 private:
  std::map<Node, Node> parent_;
};

bool Online(const FSA_PARTITION_CACHE_ELEMENT& e) {
  return e.kind == FSA_PCE_IN_MEMORY || e.kind == FSA_PCE_MATCHED || e.kind == FSA_PCE_REFERENCE;
}

}  // namespace

std::vector<DS_CONTAINER_GROUP> DS_GetContainerGroups(FSAAPI_CONTEXT* ctx) {
  Joins joins;
  std::map<Node, std::set<u32>> drives;
  std::set<Node> held;
  {
    CT_CACHE_LOCK lock(ctx);
    for (u32 i = 0; i < lock.Count(); ++i) {
      const FSA_PARTITION_CACHE_ELEMENT& e = lock.Elements()[i];
      const Partition& p = e.partition;
      if (CT_IsFreeSpace(&e) || !LOCAL_ATTACHED(&e) || p.containerKind == CT_KIND_NONE) continue;
      if (p.ownerSerial != ctx->generalInfo.serialNumber || CT_IsConflictingPartition(ctx, &e)) continue;
      const bool online = Online(e);
      const Node self{online, p.container};
      joins.Add(self);
      if (e.kind == FSA_PCE_REFERENCE && p.containerKind != CT_KIND_PASS_THROUGH) {
        // The partition stands for a whole member container.
        joins.Join(self, Node{online, p.slice});
        held.insert(Node{online, p.slice});
      } else {
        drives[self].insert(p.slice);
      }
      if (p.secondInForce != 0 && p.secondKind != CT_KIND_NONE) {
        joins.Join(self, Node{online, p.secondContainer});
        held.insert(self);
      }
      // A snapshot: the snapshotted container and the snapshot (bytes 54
      // and 55) over the source's data and the backing store (58 and 59).
      if (p.related54 != p.related55)
        for (u32 n : {u32{p.related54}, u32{p.related55}, u32{p.paired58}, u32{p.paired59}})
          joins.Join(self, Node{online, n});
      // A reconfiguration: the reconfiguring container, its source and its
      // destination.
      if (p.reconfig79 != 0)
        for (u32 n : {u32{p.reconfig79}, u32{p.reconfig90}, u32{p.reconfig91}})
          if (n != 0) joins.Join(self, Node{online, n});
    }
  }
  std::map<Node, DS_CONTAINER_GROUP> byRoot;
  for (const auto& [node, parent] : joins.Nodes()) {
    (void)parent;
    DS_CONTAINER_GROUP& g = byRoot[joins.Root(node)];
    g.online = node.first;
    g.numbers.push_back(node.second);
    if (!held.count(node)) g.heads.push_back(node.second);
    auto on = drives.find(node);
    if (on != drives.end()) g.drives.insert(g.drives.end(), on->second.begin(), on->second.end());
  }
  std::vector<DS_CONTAINER_GROUP> groups;
  for (auto& [root, g] : byRoot) {
    (void)root;
    std::sort(g.numbers.begin(), g.numbers.end());
    std::sort(g.heads.begin(), g.heads.end());
    std::sort(g.drives.begin(), g.drives.end());
    g.drives.erase(std::unique(g.drives.begin(), g.drives.end()), g.drives.end());
    groups.push_back(std::move(g));
  }
  return groups;
}

bool DS_GroupTouches(const DS_CONTAINER_GROUP& group, const std::vector<u32>& drives) {
  for (u32 d : group.drives)
    if (std::find(drives.begin(), drives.end(), d) != drives.end()) return true;
  return false;
}

bool DS_GroupWithin(const DS_CONTAINER_GROUP& group, const std::vector<u32>& drives) {
  for (u32 d : group.drives)
    if (std::find(drives.begin(), drives.end(), d) == drives.end()) return false;
  return true;
}

FSA_STATUS DS_GroupsOnDrives(FSAAPI_CONTEXT* ctx, const std::vector<u32>& drives,
                             std::vector<DS_CONTAINER_GROUP>* out) {
  out->clear();
  for (DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx)) {
    if (!DS_GroupTouches(g, drives)) continue;
    if (!DS_GroupWithin(g, drives)) {
      FA_NoteRefusedContainer(ctx, g.numbers.front());
      return FSA_STS_CONTAINER_OUTSIDE_DISK_SET;
    }
    out->push_back(std::move(g));
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_GroupRefusal(FSAAPI_CONTEXT* ctx, const std::vector<DS_CONTAINER_GROUP>& groups, u64 mask) {
  for (const DS_CONTAINER_GROUP& g : groups) {
    if (!g.online) continue;
    for (u32 n : g.numbers) {
      int examined = 0;
      const FSA_STATUS status = PCK_ContainerIsRet(ctx, n, mask, &examined);
      if (!examined || status == FSA_STS_SUCCESS) continue;
      FA_NoteRefusedContainer(ctx, n);
      return status == FSA_STS_CONTAINER_IN_USE ? FSA_STS_UX_DISK_OPEN : status;
    }
  }
  return FSA_STS_SUCCESS;
}

FSA_STATUS DS_StopGroupTasks(FSAAPI_CONTEXT* ctx, const std::vector<DS_CONTAINER_GROUP>& groups) {
  for (const DS_CONTAINER_GROUP& g : groups) {
    if (!g.online) continue;
    for (u32 n : g.numbers) {
      const FSA_STATUS stopped = FsaTerminateTasksForDelete(ctx, static_cast<int>(n));
      if (stopped == FSA_STS_SUCCESS) continue;
      FA_NoteRefusedContainer(ctx, n);
      return stopped;
    }
  }
  return FSA_STS_SUCCESS;
}

namespace {

// The containers a delete may take, each known by its number and the UID
// the controller keeps under it now; those that went are noted once.
class DeleteTracker {
 public:
  DeleteTracker(FSAAPI_CONTEXT* ctx, const std::vector<u32>& numbers) : ctx_(ctx) {
    for (u32 n : numbers) {
      u32 uid = 0;
      if (CT_ContainerUidByNumber(ctx, n, &uid) == FSA_STS_SUCCESS) tracked_.push_back({n, uid});
    }
  }
  // Whether the container is still there under the UID it had.
  bool Present(u32 number, u32 uid) const {
    u32 now = 0;
    return CT_ContainerUidByNumber(ctx_, number, &now) == FSA_STS_SUCCESS && now == uid;
  }
  // Notes every tracked container that is gone since.
  void NoteGone() {
    for (auto& t : tracked_) {
      if (t.noted || Present(t.number, t.uid)) continue;
      t.noted = true;
      NoteDeleted(t.number);
    }
  }
  void NoteDeleted(u32 number) {
    // A delete that noted its own container is not noted again.
    const FSA_CHANGE_REPORT& r = FA_ChangeReport(ctx_);
    for (u32 i = 0; i < r.count && i < FSA_CHANGE_ROOM; ++i)
      if (r.changes[i].kind == FSA_CHG_CONTAINER_DELETED && r.changes[i].a == number) return;
    FA_NoteChange(ctx_, FSA_CHG_CONTAINER_DELETED, number);
  }

 private:
  struct Tracked {
    u32 number;
    u32 uid;
    bool noted = false;
  };
  FSAAPI_CONTEXT* ctx_;
  std::vector<Tracked> tracked_;
};

// Deletes one container known by number and UID; its failure names it.
FSA_STATUS DeleteOne(FSAAPI_CONTEXT* ctx, u32 number, u32 uid, bool forced) {
  const tag_FSA_CONTAINER id{number, uid, ctx->generalInfo.serialNumber};
  const FSA_STATUS status =
      FsaContainer(FsaHandleFromNumber(ctx->handle), &id, forced ? FSA_CO_FORCED_DELETE : FSA_CO_DELETE, nullptr);
  if (status != FSA_STS_SUCCESS) FA_NoteRefusedContainer(ctx, number);
  return status;
}

}  // namespace

FSA_STATUS DS_DeleteContainersOnDrives(FSAAPI_CONTEXT* ctx, const std::vector<u32>& drives, bool forced) {
  std::vector<u32> all;
  for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx))
    if (g.online && DS_GroupTouches(g, drives)) all.insert(all.end(), g.numbers.begin(), g.numbers.end());
  DeleteTracker tracker(ctx, all);
  for (int round = 0; round < kDeleteRounds; ++round) {
    if (round != 0) CT_InvalidateCache(ctx);
    // The heads of every group, lowest number first: the visible containers
    // of a snapshot go before the hidden data and store they name.
    std::vector<u32> heads;
    for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx))
      if (g.online && DS_GroupTouches(g, drives)) heads.insert(heads.end(), g.heads.begin(), g.heads.end());
    if (heads.empty()) return FSA_STS_SUCCESS;
    std::sort(heads.begin(), heads.end());
    std::vector<u32> uids(heads.size(), 0);
    for (size_t i = 0; i < heads.size(); ++i)
      if (CT_ContainerUidByNumber(ctx, heads[i], &uids[i]) != FSA_STS_SUCCESS) uids[i] = 0;
    bool deleted = false;
    for (size_t i = 0; i < heads.size(); ++i) {
      // One that went with a container deleted before (its number gone, or
      // under another UID) is passed over.
      if (uids[i] == 0 || !tracker.Present(heads[i], uids[i])) continue;
      const FSA_STATUS status = DeleteOne(ctx, heads[i], uids[i], forced);
      tracker.NoteGone();
      if (status != FSA_STS_SUCCESS) return status;
      deleted = true;
    }
    if (!deleted) break;
  }
  return FSA_STS_DEVICE_HAS_CONTAINERS;
}

FSA_STATUS DS_DeleteContainers(FSAAPI_CONTEXT* ctx, std::vector<u32> numbers, bool forced) {
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // Every container joined to one named can go with it.
  std::vector<u32> all;
  for (const DS_CONTAINER_GROUP& g : DS_GetContainerGroups(ctx)) {
    if (!g.online) continue;
    for (u32 n : numbers)
      if (std::find(g.numbers.begin(), g.numbers.end(), n) != g.numbers.end()) {
        all.insert(all.end(), g.numbers.begin(), g.numbers.end());
        break;
      }
  }
  DeleteTracker tracker(ctx, all);
  std::vector<u32> uids(numbers.size(), 0);
  for (size_t i = 0; i < numbers.size(); ++i)
    if (CT_ContainerUidByNumber(ctx, numbers[i], &uids[i]) != FSA_STS_SUCCESS) uids[i] = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (uids[i] == 0 || !tracker.Present(numbers[i], uids[i])) continue;
    const FSA_STATUS status = DeleteOne(ctx, numbers[i], uids[i], forced);
    tracker.NoteGone();
    if (status != FSA_STS_SUCCESS) return status;
  }
  CT_InvalidateCache(ctx);
  return FSA_STS_SUCCESS;
}
