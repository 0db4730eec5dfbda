// The config table's profiling commands (start, stop, terminate into a file)
// and the controller's serial number (set, and reset to the factory one).
#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

constexpr int kSerialSet = 1;
constexpr int kSerialReset = 2;

int Profile(CVrenCmdCLI* cli, int operation, const char* path) {
  if (!CheckAdapterOpen(cli)) return 0;
  return FsaCheckStatus(FsaProfile(Handle(cli), operation, path), cli);
}

}  // namespace

int DoConfigProfileStart(CVrenCmdCLI* cli, CParamValueArray&) { return Profile(cli, FSA_PROFILE_START, nullptr); }

int DoConfigProfileStop(CVrenCmdCLI* cli, CParamValueArray&) { return Profile(cli, FSA_PROFILE_STOP, nullptr); }

int DoConfigProfileTerminate(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamString file = Positional<CParamString>(params, 0);
  return Profile(cli, FSA_PROFILE_WRITE, file.Specified() ? file.GetString() : nullptr);
}

int DoConfigSetSerialNumber(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  // Each half of the number is one word.
  u32 low = 0;
  u32 high = 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 0), &low)) return 0;
  if (!TypedWord(cli, Positional<CParamInt>(params, 1), &high)) return 0;
  return FsaCheckStatus(FsaControllerSerialNumber(Handle(cli), kSerialSet, &low, &high), cli);
}

int DoConfigResetSerialNumber(CVrenCmdCLI* cli, CParamValueArray&) {
  if (!CheckAdapterOpen(cli)) return 0;
  u32 first = 0;
  u32 second = 0;
  const FSA_STATUS status = FsaControllerSerialNumber(Handle(cli), kSerialReset, &first, &second);
  // The restored number is shown only when the controller restored it.
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("Serial number restored to 0x%x 0x%x", first, second);
  return 1;
}
