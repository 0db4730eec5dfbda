// The container condition check: the conditions of a mask tested in their
// fixed order against the controller's record of the container, its member
// partitions and member containers, and its tasks.
#include "api/fa_paramchk_ctr.h"

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_async.h"

namespace {

constexpr u64 kBuiltConditions = PCK_CTR_NOT_MULTILEVEL | PCK_CTR_MULTILEVEL | PCK_CTR_MULTILEVEL_MEMBER |
                                 PCK_CTR_TASK_RUNNING | PCK_CTR_CLEAR_TASK_RUNNING | PCK_CTR_NO_DEAD_PARTITION;
// The conditions a snapshot passes on to the first and second container it
// is made of.
constexpr u64 kSnapshotFirstMask = 0x43240;
constexpr u64 kSnapshotSecondMask = 0x40040;
// Snapshot relations are followed this deep (a record naming itself would
// otherwise never end).
constexpr int kMaxSnapshotDepth = 2;
constexpr u32 kTaskListRoom = 29;

bool PlainPartition(const Partition& p) { return p.startSector != 0 || p.containerKind == CT_KIND_PASS_THROUGH; }

// The tasks on a container; with `clearOnly` only clear tasks count.
bool TasksOn(FSAAPI_CONTEXT* ctx, u32 container, bool clearOnly) {
  FSA_TASK_DESCRIPTOR list[kTaskListRoom];
  const u32 n = AIF_GetTaskListForContainer(ctx, container, list);
  if (!clearOnly) return n > 0;
  for (u32 i = 0; i < n && i < kTaskListRoom; ++i)
    if (list[i].function == FSA_TASK_CTR_CLEAR) return true;
  return false;
}

FSA_STATUS Check(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined, int depth) {
  *examined = 1;
  if (container > ctx->generalInfo.highestContainerNumber) return FSA_STS_CONTAINER_OUT_OF_RANGE;
  if (mask & (PCK_CTR_TASK_RUNNING | PCK_CTR_CLEAR_TASK_RUNNING)) {
    const bool any = (mask & PCK_CTR_TASK_RUNNING) != 0;
    if (TasksOn(ctx, container, !any)) return any ? FSA_STS_CONTAINER_TASK_RUNNING : FSA_STS_CLEAR_TASK_RUNNING;
  }
  cttype record{};
  u32 kind = 0;
  if (!CT_GetContainer(ctx, container, &record, &kind)) {
    *examined = 0;
    return FSA_STS_NO_SUCH_CONTAINER;
  }
  if (kind == CT_KIND_SNAPSHOT_RW || kind == CT_KIND_SNAPSHOT_RO) {
    if (mask & PCK_CTR_MULTILEVEL) return FSA_STS_MULTILEVEL_CONTAINER;
    if (depth >= kMaxSnapshotDepth) return FSA_STS_SUCCESS;
    const bool ordered = record.related[2] == container;
    const u32 first = ordered ? record.related[0] : record.related[1];
    const u32 second = ordered ? record.related[1] : record.related[0];
    FSA_STATUS status = Check(ctx, first, mask & kSnapshotFirstMask, examined, depth + 1);
    if (status == FSA_STS_SUCCESS) status = Check(ctx, second, mask & kSnapshotSecondMask, examined, depth + 1);
    return status;
  }
  if (kind == CT_KIND_RECONFIGURING) return FSA_STS_SUCCESS;

  // The members: plain partitions, or containers (a multilevel container).
  bool multilevel = false, deadSeen = false, haveLast = false, haveEffective = false;
  Partition last{};
  cttype effective{};
  u32 effectiveKind = 0;
  const u32 count = record.memberCount < 128 ? record.memberCount : 128;
  for (u32 i = 0; i < count; ++i) {
    if (record.members[i] == 0) continue;
    Partition p{};
    CT_GetPartitionInMemory(ctx, record.members[i], &p);
    if (PlainPartition(p)) {
      if (multilevel) return FSA_STS_NO_SUCH_CONTAINER;
      last = p;
      haveLast = true;
      deadSeen = deadSeen || p.deadMask != 0;
      if (!(mask & PCK_CTR_NO_DEAD_PARTITION)) break;
      continue;
    }
    multilevel = true;
    cttype member{};
    u32 memberKind = 0;
    if (!CT_GetContainer(ctx, p.slice, &member, &memberKind)) continue;
    if ((mask & PCK_CTR_TASK_RUNNING) && TasksOn(ctx, p.slice, false)) return FSA_STS_CONTAINER_TASK_RUNNING;
    if (!haveEffective || effectiveKind == CT_KIND_MIRROR || effectiveKind == CT_KIND_RAID5) {
      effective = member;
      effectiveKind = memberKind;
      haveEffective = true;
    }
  }
  if (multilevel && (mask & PCK_CTR_MULTILEVEL)) return FSA_STS_MULTILEVEL_CONTAINER;
  if (!multilevel && (mask & PCK_CTR_NOT_MULTILEVEL)) return FSA_STS_MULTILEVEL_ONLY;
  if ((mask & PCK_CTR_NO_DEAD_PARTITION) && !deadSeen) return FSA_STS_NO_DEAD_PARTITIONS;
  if (!multilevel && (mask & PCK_CTR_MULTILEVEL_MEMBER) && haveLast && last.secondInForce != 0)
    return FSA_STS_MULTILEVEL_MEMBER;
  if (multilevel) {
    u32 entry = 0;
    const u32 n = effective.memberCount < 128 ? effective.memberCount : 128;
    for (u32 i = 0; i < n && entry == 0; ++i) entry = effective.members[i];
    if (entry == 0) {
      *examined = 0;
      return FSA_STS_NO_MEMBER_PARTITIONS;
    }
  }
  return FSA_STS_SUCCESS;
}

}  // namespace

FSA_STATUS PCK_ContainerIsRet(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, int* examined) {
  if (mask & ~kBuiltConditions) throw FSA_STS_NOT_IMPLEMENTED;
  return Check(ctx, container, mask, examined, 0);
}

u32 PCK_ContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask, FSA_THROW_MODE mode) {
  int examined = 1;
  const FSA_STATUS status = PCK_ContainerIsRet(ctx, container, mask, &examined);
  if (status == FSA_STS_SUCCESS) return 0;
  if (mode == FSA_THROW_IT) throw status;
  return examined ? 1 : 0;
}

void PCK_ThrowIfContainerIs(FSAAPI_CONTEXT* ctx, u32 container, u64 mask) {
  PCK_ContainerIs(ctx, container, mask, FSA_THROW_IT);
}
