// The task commands that stop or resume one task, or every task, of the open
// controller or of a chosen cluster member.
#include <cstring>

#include "api/fa_api.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// The task list read for the command: 32 descriptors.
constexpr u32 kTaskListEntries = 32;
constexpr u32 kTaskListBytes = kTaskListEntries * sizeof(FSA_TASK_DESCRIPTOR);

int StopOrResume(CVrenCmdCLI* cli, CParamValueArray& params, FSA_TASK_OPERATION operation) {
  if (!CheckAdapterOpen(cli)) return 0;
  void* open = cli->GetCommonInfo()->handle;
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  void* member = CheckAdapterPartner(cli, &partner);
  if (member == nullptr) return 0;

  FSA_TASK_DESCRIPTOR list[kTaskListEntries];
  std::memset(list, 0, sizeof(list));
  u32 count = 0;
  // A list that could not be read is reported, not taken for an empty one.
  FSA_STATUS status = FsaGetTaskList(member, nullptr, nullptr, list, &count, kTaskListBytes);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  const u32 listed = count < kTaskListEntries ? count : kTaskListEntries;

  if (SwitchBool(params, "/all", 0)) {
    // Every task is asked; each refusal is reported.
    int done = 1;
    for (u32 i = 0; i < listed; ++i)
      done &= FsaCheckStatus(FsaTaskEx(open, list[i].adapterSerialNumber, list[i].taskId, operation), cli);
    return done;
  }
  const CParamInt id = Positional<CParamInt>(params, 0);
  if (!id.Specified() || static_cast<long long>(id) < 0 || static_cast<long long>(id) > 0xFFFFFFFFll) {
    cli->DisplayCommandError("Bad parameter, expecting to find task ID.");
    return 0;
  }
  const u32 taskId = static_cast<u32>(static_cast<long long>(id));
  // The task goes to the controller that owns it: by the list, else the
  // chosen member.
  u32 owner = 0;
  const long long index = partner.Specified() ? static_cast<long long>(partner) : 0;
  FsaGetSerialNumFromIndex(open, static_cast<u32>(index), &owner);
  for (u32 i = 0; i < listed; ++i)
    if (list[i].taskId == taskId) owner = list[i].adapterSerialNumber;
  return FsaCheckStatus(FsaTaskEx(open, owner, taskId, operation), cli);
}

}  // namespace

int DoTaskStop(CVrenCmdCLI* cli, CParamValueArray& params) { return StopOrResume(cli, params, FSA_TASK_STOP); }

int DoTaskResume(CVrenCmdCLI* cli, CParamValueArray& params) { return StopOrResume(cli, params, FSA_TASK_RESUME); }
