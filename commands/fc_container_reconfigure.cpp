// The commands that change a container's shape while it stays in use:
// `container reconfigure` (kind, chunk, disks, or a restart of an
// interrupted reconfiguration) and `container extend file_system`.
#include <memory>
#include <new>
#include <vector>

#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ctr_queries.h"
#include "api/containers/fa_morph.h"
#include "api/fa_api.h"
#include "api/fa_string.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Limit on params.GetParameterCount(). The loop below reads every position after 0 as a device, so
// at most 31 devices pass this check.
constexpr u32 kMaxPositionals = 32;
// The controller takes a moment to start the task before it can be waited for.
constexpr u32 kTaskStartMs = 2000;
// Reported when the parameter count is over kMaxPositionals. The command then ends before any
// device is read or any change is asked for.
const char kTooManyDevices[] = "CLI does not support more than 32 free space elements on container create.";

// The default 0 makes an absent switch read as false.
bool SwitchTrue(CParamValueArray& params, const char* name) { return SwitchBool(params, name, 0) != 0; }

// Sleeps kTaskStartMs, then follows the reconfigure task on the container. Answers 0 when the wait
// itself failed or the task reported failure; otherwise answers the FsaCheckStatus result of the
// wait.
int WaitForReconfiguration(CVrenCmdCLI* cli, const tag_FSA_CONTAINER& container) {
  FsaPHSleep(kTaskStartMs);
  // A reconfiguration that failed prints its line and fails the command.
  int failed = 0;
  const int waited =
      FsaCheckStatus(CliWaitForTask(cli, FSA_TASK_RECONFIGURE, 0, &container, nullptr, &failed), cli);
  // A task that failed fails the command even when the wait itself succeeded.
  return failed ? 0 : waited;
}

}  // namespace

// Completes the named container against the controller, then hands it to ExtendAnyFileSystem,
// whose result is the command's.
int DoContainerExtendFileSystem(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  return ExtendAnyFileSystem(cli, &container);
}

// The chunk size is checked before the container, and the container's full description is read
// before the devices, so a bad chunk or a missing container ends the command before anything else
// is parsed.
int DoContainerReconfigure(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 chunk = 0;
  if (!ChunkSize(cli, params, 0, &chunk)) return 0;
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  void* handle = Handle(cli);
  // Room for the description of every member, not only the first few.
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[FSA_CONTAINER_INFO_MAX_SIZE]());
  if (!buffer) return FsaCheckStatus(FSA_STS_OUT_OF_MEMORY, cli);
  FSA_CONTAINER_INFO* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.get());
  const FSA_STATUS read = FsaGetContainerInfo(handle, 0, &container, info, FSA_CONTAINER_INFO_MAX_SIZE);
  if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);
  // Checked before any device is built, so a list that is too long is refused whole.
  if (params.GetParameterCount() > kMaxPositionals) {
    cli->DisplayCommandError(kTooManyDevices);
    return 0;
  }
  std::vector<FSA_STORAGE_DEVICE> devices;
  // Position 0 is the container, so devices start at position 1, in the order given.
  for (u32 i = 1; i < params.GetParameterCount(); ++i) {
    CParamScsiDevice device = Positional<CParamScsiDevice>(params, static_cast<int>(i));
    FixUpScsiDevice(cli, device, 0);
    devices.push_back(static_cast<const FSA_STORAGE_DEVICE>(device));
  }
  const bool wait = SwitchTrue(params, "/wait");
  // /restart ignores the kind switches, the devices and /partition_size. It only resumes the
  // interrupted reconfiguration and waits for it on /wait.
  if (SwitchTrue(params, "/restart")) {
    if (!FsaCheckStatus(FsaContainer(handle, &container, FSA_CO_RESTART_RECONFIGURATION, nullptr), cli)) return 0;
    return wait ? WaitForReconfiguration(cli, container) : 1;
  }
  const bool extendFs = SwitchTrue(params, "/extend_fs");
  int expand = 0;
  // Expansion is asked for only when devices are given and /partition_move is absent. For example,
  // two devices without the switch give 1, and the same two with /partition_move give 0.
  if (SwitchBool(params, "/partition_move", 0) == 0) expand = devices.empty() ? 0 : 1;

  // Starts as the container's current kind, so with no kind switch the reconfiguration keeps it.
  FSA_CONTAINER_TYPE type = info->extendedType;
  int types = 0;
  const struct {
    const char* name;
    FSA_CONTAINER_TYPE type;
  } kTypes[] = {{"/mirror", 1}, {"/stripe", 2}, {"/volume", 3}, {"/raid5", 4}};
  // Each kind switch given adds one to the count. The last match sets the type, but two or more
  // are refused below anyway.
  for (const auto& t : kTypes)
    if (SwitchTrue(params, t.name)) {
      ++types;
      type = t.type;
    }
  // "/raid10" and "/raid01" name the same kind: one count for either or both.
  if (SwitchTrue(params, "/raid10") || SwitchTrue(params, "/raid01")) {
    ++types;
    type = FSA_CT_STRIPE_OF_MIRRORS;
  }
  // For example, /mirror with /raid10 counts 2 and is refused, while /raid10 with /raid01 counts
  // 1.
  if (types > 1) {
    cli->DisplayOutputF("Too many container types specified\n");
    return 0;
  }

  u64 partitionSize = 0;
  const CParamInt size = SwitchInt(params, "/partition_size");
  // A given size is used as is; only a negative one is refused. Without one, the controller works
  // out the size from the new kind, the expansion flag, the device count and the container's
  // current size.
  if (size.Specified()) {
    const long long bytes = static_cast<long long>(size);
    if (bytes < 0) return FsaCheckStatus(FSA_STS_BAD_PARAMETER, cli);
    partitionSize = static_cast<u64>(bytes);
  } else {
    const FSA_STATUS sized = FsaGetPartitionSize(handle, &partitionSize, &container, type, expand,
                                                 static_cast<u32>(devices.size()), info->size);
    if (sized != FSA_STS_SUCCESS) return FsaCheckStatus(sized, cli);
  }
  const FSA_STATUS morphed = FsaMorphContainer(handle, &container, type, static_cast<u32>(devices.size()),
                                               devices.data(), chunk, partitionSize, expand);
  if (!FsaCheckStatus(morphed, cli)) return 0;
  // /extend_fs implies the wait, because the file system is extended only after the
  // reconfiguration has finished.
  if (!wait && !extendFs) return 1;
  if (!WaitForReconfiguration(cli, container)) return 0;
  return extendFs ? ExtendAnyFileSystem(cli, &container) : 1;
}
