// Waiting for the tasks that a container command started.
#include "commands/fc_container_wait.h"

#include <memory>
#include <new>

#include "api/devices/fa_readonly.h"
#include "api/fa_api.h"
#include "cli/vrencli.h"
#include "commands/fc_std_func.h"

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
  // not readable) is the command's failure, not its silent end.
  if (info->membersAreDevices) return FsaCheckStatus(FsaWaitForTaskComplete(handle, 0, container, nullptr), cli);
  const u32 room = FsaContainerInfoRoom(kInfoBytes);
  const u32 count = info->memberCount < room ? info->memberCount : room;
  for (u32 i = 0; i < count && status == FSA_STS_SUCCESS; ++i) {
    const tag_FSA_CONTAINER member = FsaMemberContainer(info, i);
    status = FsaWaitForTaskComplete(handle, 0, &member, nullptr);
  }
  return FsaCheckStatus(status, cli);
}
