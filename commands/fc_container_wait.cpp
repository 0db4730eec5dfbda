// Waiting for the tasks that a container command started.
#include "commands/fc_container_wait.h"

#include <memory>
#include <new>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_std_func.h"

bool TaskOnContainer(void* handle, const tag_FSA_CONTAINER* container, FSA_TASK_FUNCTION* function) {
  constexpr u32 kRoom = 10;
  FSA_TASK_DESCRIPTOR list[kRoom] = {};
  u32 count = 0;
  *function = FSA_TASK_UNKNOWN;
  if (FsaGetTaskList(handle, nullptr, container, list, &count, sizeof list) != FSA_STS_SUCCESS) return false;
  for (u32 i = 0; i < count && i < kRoom; ++i) {
    if (list[i].function == FSA_TASK_ADAPTER_JOB) continue;
    *function = static_cast<FSA_TASK_FUNCTION>(list[i].function);
    break;
  }
  return true;
}

namespace {

// Waits until no task runs on the container. The task found there is
// followed to its end: one that did not end well prints its failure line
// and sets *failed.
FSA_STATUS WaitOn(CVrenCmdCLI* cli, void* handle, const tag_FSA_CONTAINER* container, int* failed) {
  FSA_TASK_FUNCTION function = FSA_TASK_UNKNOWN;
  if (!TaskOnContainer(handle, container, &function) || function == FSA_TASK_UNKNOWN)
    return FsaWaitForTaskComplete(handle, 0, container, nullptr);
  return CliWaitForTask(cli, function, 0, container, nullptr, failed);
}

}  // namespace

int WaitforMultiContainer(CVrenCmdCLI* cli, const tag_FSA_CONTAINER* container) {
  // The controller holds the task from the moment it answered the request
  // that started it, so the wait begins at once instead of after a pause.
  constexpr u32 kInfoBytes = 4084;
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[kInfoBytes]());
  if (!buffer) return FsaCheckStatus(FSA_STS_OUT_OF_MEMORY, cli);
  auto* info = reinterpret_cast<FSA_CONTAINER_INFO*>(buffer.get());
  void* handle = cli->GetCommonInfo()->handle;
  FSA_STATUS status = FsaGetContainerInfo(handle, 0, container, info, kInfoBytes);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  // A wait that could not follow its task (the controller lost, the task
  // not readable) is the command's failure, not its silent end; so is a
  // task that failed, after its line.
  int failed = 0;
  if (info->membersAreDevices) {
    status = WaitOn(cli, handle, container, &failed);
  } else {
    const u32 room = FsaContainerInfoRoom(kInfoBytes);
    const u32 count = info->memberCount < room ? info->memberCount : room;
    for (u32 i = 0; i < count && status == FSA_STS_SUCCESS; ++i) {
      const tag_FSA_CONTAINER member = FsaMemberContainer(info, i);
      status = WaitOn(cli, handle, &member, &failed);
    }
  }
  if (!FsaCheckStatus(status, cli)) return 0;
  return failed ? 0 : 1;
}
