// The RAID-5 restore of a container and the controller's interrupt
// moderation values (set and show of the timer and the count).
#include "api/containers/fa_ct_operations.h"
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

int SetModeration(CVrenCmdCLI* cli, CParamValueArray& params, u32 operation) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 value = 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &value)) return 0;
  return FsaCheckStatus(FsaModeration(Handle(cli), operation, &value), cli);
}

// The value is shown only when the controller answered it.
int ShowModeration(CVrenCmdCLI* cli, u32 operation, const char* format) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 value = 0;
  const FSA_STATUS status = FsaModeration(Handle(cli), operation, &value);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF(format, static_cast<int>(value));
  return 1;
}

}  // namespace

int DoContainerRestoreRaid5(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // A container that does not exist stops here, before the controller is asked.
  tag_FSA_CONTAINER container;
  if (!ExistingContainer(cli, params, 0, &container)) return 0;
  return FsaCheckStatus(FsaContainer(Handle(cli), &container, FSA_CO_RESTORE_RAID5, nullptr), cli);
}

int DoConfigModerationSetDefTimer(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetModeration(cli, params, FSA_MODERATION_SET_TIMER);
}

int DoConfigModerationSetDefCount(CVrenCmdCLI* cli, CParamValueArray& params) {
  return SetModeration(cli, params, FSA_MODERATION_SET_COUNT);
}

int DoConfigModerationShowDefTimer(CVrenCmdCLI* cli, CParamValueArray&) {
  return ShowModeration(cli, FSA_MODERATION_GET_TIMER, "The moderation timer is currently set to %d.\n");
}

int DoConfigModerationShowDefCount(CVrenCmdCLI* cli, CParamValueArray&) {
  return ShowModeration(cli, FSA_MODERATION_GET_COUNT, "The moderation count is currently set to %d.\n");
}
