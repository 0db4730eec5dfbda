// The hot-spare (failover) commands: assign and remove spares of one
// redundant container or of the global list, and show them.
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_failover.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_change_report.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Devices one set or remove command takes.
constexpr u32 kMaxDevices = 32;
// Room of a listing: as many spares as one list of the controller holds.
constexpr u32 kListRoom = FSA_MAX_FAILOVER_DEVICES;
constexpr u32 kChannelFlavour = 4;

// Per-container forms take the container at position 0 and the devices after it, while global
// forms take devices from position 0. The adapter and container are checked before any device is
// parsed, and the result is whatever FsaCheckChangeStatus makes of the controller's answer.
int SetOrRemove(CVrenCmdCLI* cli, CParamValueArray& params, FSA_FAILOVER_FUNCTION function, bool perContainer) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container{};
  const u32 first = perContainer ? 1 : 0;
  if (perContainer && !ExistingContainer(cli, params, 0, &container)) return 0;
  // When only the container is given, the count is 0 rather than wrapping below zero. For example,
  // four parameters on a per-container form give three devices.
  const u32 given = params.GetParameterCount() > first ? params.GetParameterCount() - first : 0;
  // The list holds 32: more are refused before anything is sent.
  if (given > kMaxDevices) return FsaCheckStatus(FSA_STS_DISK_COUNT_MISMATCH, cli);
  std::vector<FSA_STORAGE_DEVICE> devices;
  for (u32 i = 0; i < given; ++i) {
    CParamScsiDevice device = Positional<CParamScsiDevice>(params, static_cast<int>(first + i));
    // The index passed is the device's place among the devices, not among all parameters.
    FixUpScsiDevice(cli, device, static_cast<int>(i));
    devices.push_back(static_cast<const FSA_STORAGE_DEVICE>(device));
  }
  // count goes in as the number of devices sent, and the call may change it.
  unsigned int count = static_cast<u32>(devices.size());
  const FSA_STATUS status =
      FsaFailoverSpace(Handle(cli), perContainer ? &container : nullptr, function, &count, devices.data());
  // A refusal of one disk names it; a spare the controller would not take
  // back after a later refusal is named before the error.
  return FsaCheckChangeStatus(status, cli);
}

// Each device prints as bus:target:lun with a two-digit target, so bus 0, target 5, lun 0 prints "
// 0:05:0 ".
void PrintDevices(CVrenCmdCLI* cli, const FSA_STORAGE_DEVICE* list, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    cli->DisplayOutputF(" %1d", list[i].scsi.bus);
    cli->DisplayOutputF(":%02d", list[i].scsi.target);
    cli->DisplayOutputF(":%1d ", list[i].scsi.lun);
  }
}

// One container's line; the status of its list call.
FSA_STATUS ShowContainer(CVrenCmdCLI* cli, const tag_FSA_CONTAINER& container) {
  FSA_STORAGE_DEVICE list[kListRoom];
  // count goes in as the room of list and comes back as the number of spares listed.
  unsigned int count = kListRoom;
  const FSA_STATUS status = FsaFailoverSpace(Handle(cli), &container, FSA_FO_LIST, &count, list);
  if (status != FSA_STS_SUCCESS) return status;
  // The container number is printed only after the list call succeeds, so a failed container
  // leaves no partial line.
  cli->DisplayOutputF(" %2d      ", container.number);
  if (count == 0)
    cli->DisplayOutputF(" --- No Devices Assigned ---");
  else if (count <= kListRoom)
    PrintDevices(cli, list, count);
  cli->DisplayOutputF("\n");
  return status;
}

// Snapshot and snapshotted containers get no line in the spare listing.
bool IsSnapshotType(u32 baseType) { return baseType == FSA_CT_SNAPSHOTTED || baseType == FSA_CT_SNAPSHOT; }

}  // namespace

int DoContainerSetFailover(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetOrRemove(cli, params, FSA_FO_ASSIGN, true);
}
int DoContainerRemoveFailover(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetOrRemove(cli, params, FSA_FO_REMOVE, true);
}
int DoContainerSetGlobalFailover(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetOrRemove(cli, params, FSA_FO_ASSIGN_GLOBAL, false);
}
int DoContainerRemoveGlobalFailover(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetOrRemove(cli, params, FSA_FO_REMOVE_GLOBAL, false);
}

// The header is printed first. With no container named, the global spares line comes next, but
// only if any exist, and then every container follows in enumeration order. With a container
// named, only that container is shown.
int DoContainerShowFailover(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const bool named = params.GetParameterCount() > 0 && Positional<CParamContainer>(params, 0).Specified();
  tag_FSA_CONTAINER container{};
  if (named && !ExistingContainer(cli, params, 0, &container)) return 0;
  void* handle = Handle(cli);
  // This flavour labels the first address column C instead of B.
  if (cli->GetCommonInfo()->generalInfo.oemFlavour == kChannelFlavour)
    cli->DisplayOutputF("\nContainer Scsi C:ID:L                       \n");
  else
    cli->DisplayOutputF("\nContainer Scsi B:ID:L                       \n");
  cli->DisplayOutputF("--------- ----------------------------------\n");
  if (!named) {
    FSA_STORAGE_DEVICE list[kListRoom];
    unsigned int count = kListRoom;
    if (FsaFailoverSpace(handle, nullptr, FSA_FO_LIST_GLOBAL, &count, list) == FSA_STS_SUCCESS && count > 0 &&
        count <= kListRoom) {
      cli->DisplayOutputF(" GLOBAL  ");
      PrintDevices(cli, list, count);
      cli->DisplayOutputF("\n");
    }
  }
  // The buffer is zero-filled and sized for the largest container description. A failed allocation
  // is reported as out of memory.
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]());
  if (!buffer) return FsaCheckStatus(FSA_STS_OUT_OF_MEMORY, cli);
  FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.get());
  // A failed list of one container is reported even when a later one succeeds.
  FSA_STATUS failed = FSA_STS_SUCCESS;
  // The lambda reads info, so info must hold the description of c, read just before the call.
  auto show = [&](const tag_FSA_CONTAINER& c) {
    if (IsSnapshotType(info->baseType)) return;
    const FSA_STATUS status = ShowContainer(cli, c);
    // Only the first failure is kept and reported once all containers are shown.
    if (status != FSA_STS_SUCCESS && failed == FSA_STS_SUCCESS) failed = status;
  };
  if (named) {
    const FSA_STATUS read = FsaGetContainerInfo(handle, 0, &container, info, FSA_CONTAINER_INFO_MAX_SIZE);
    if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);
    show(container);
  } else {
    const tag_FSA_CONTAINER* previous = nullptr;
    tag_FSA_CONTAINER current{};
    // The first call, with previous null, starts at the first container. Any unsuccessful read,
    // including the end of the list, ends the walk without being reported.
    while (FsaGetContainerInfo(handle, 1, previous, info, FSA_CONTAINER_INFO_MAX_SIZE) == FSA_STS_SUCCESS) {
      current = info->container;
      show(current);
      // previous points at current, which keeps the last id shown while info is overwritten by the
      // next read.
      previous = &current;
    }
  }
  return FsaCheckStatus(failed, cli);
}
