// The task commands: the list of the tasks a controller runs, and the
// suspend, resume or stop of one task, or of every task, of the open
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

// The function column: seven characters, nothing for a function without a name.
const char* FunctionName(u32 function) {
  switch (function) {
    case 0: return "Zero   ";
    case 1:
    case 12: return "Verify ";
    case 2: return "Exer   ";
    case 3: return "Clear  ";
    case 4: return "Copy   ";
    case 5: return "Create ";
    case 7:
    case 9: return "Scrub  ";
    case 8:
    case 17: return "Rebuild";
    case 14: return "Reconfg";
    case 15: return "NTFSfmt";
    case 16: return "FATfmt ";
    case 18: return "SS updt";
    case 20: return "Unknown";
    default: return "";
  }
}

const char* StateName(u32 state) {
  switch (state) {
    case FSA_TASK_STATE_RUNNING: return "RUN";
    case FSA_TASK_STATE_SUSPENDED: return "SUS";
    case FSA_TASK_STATE_DONE: return "DNE";
    case FSA_TASK_STATE_FAILED: return "BAD";
    case FSA_TASK_STATE_UNKNOWN: return "UNK";
    default: return "???";
  }
}

void NoTasksLine(CVrenCmdCLI* cli, u32 clustered, u32 index) {
  if (clustered == 1)
    cli->DisplayOutputF("\nNo tasks currently running on controller\n");
  else
    cli->DisplayOutputF("\nNo tasks currently running on clustered partner controller %d.\n", index);
}

// Lists the tasks of one controller; 0 after a failure was reported.
// `wanted` is the one task to show; null shows them all.
int ListControllerTasks(CVrenCmdCLI* cli, void* handle, u32 index, const u32* wanted) {
  const u32 clustered = cli->GetClusteredCount() ? cli->GetClusteredCount() : 1;
  FSA_TASK_DESCRIPTOR list[kTaskListEntries];
  std::memset(list, 0, sizeof(list));
  u32 count = 0;
  // A list that could not be read is reported, never printed as empty.
  const FSA_STATUS read = FsaGetTaskList(handle, nullptr, nullptr, list, &count, kTaskListBytes);
  if (read != FSA_STS_SUCCESS) return FsaCheckStatus(read, cli);
  const u32 listed = count < kTaskListEntries ? count : kTaskListEntries;

  if (clustered == 1)
    cli->DisplayOutputF("\nController Tasks\n");
  else
    cli->DisplayOutputF("\nClustered Partner Controller %d Tasks\n", index);
  cli->DisplayOutputF("\nTaskId Function  Done%%  Container State Specific1 Specific2\n");
  cli->DisplayOutputF("------ -------- ------- --------- ----- --------- ---------\n");
  if (listed == 0) {
    NoTasksLine(cli, clustered, index);
    return 1;
  }
  for (u32 j = 0; j < listed; ++j) {
    FSA_TASK_INFO info;
    std::memset(&info, 0, sizeof(info));
    const FSA_STATUS status = FsaGetTaskDetails(handle, list[j].taskId, &info);
    // A task that ended after the list was read is no longer there to show.
    if (status == FSA_STS_NO_SUCH_TASK || status == FSA_STS_TASK_FINISHED) continue;
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    if (info.task.function == FSA_TASK_ADAPTER_JOB) {
      if (listed == 1) NoTasksLine(cli, clustered, index);
      continue;
    }
    if (wanted != nullptr && *wanted != list[j].taskId) continue;
    cli->DisplayOutputF("  %3d   ", list[j].taskId);
    cli->DisplayOutputF("%s", FunctionName(info.task.function));
    cli->DisplayOutputF(" %5.1f%% ", info.progress / 10.0);
    if (info.task.container.number == FSA_CONTAINER_NONE)
      cli->DisplayOutputF("           ");
    else
      cli->DisplayOutputF("    %2d     ", info.task.container.number);
    cli->DisplayOutputF(" %s  ", StateName(info.state));
    cli->DisplayOutputF(" %08X ", info.reportWord1);
    cli->DisplayOutputF(" %08X ", info.reportWord2);
    cli->DisplayOutputF("\n");
  }
  return 1;
}

}  // namespace

int DoTaskList(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const CParamInt given = Positional<CParamInt>(params, 0);
  u32 taskId = 0;
  if (!TypedWord(cli, given, &taskId)) return 0;
  const u32* wanted = given.Specified() ? &taskId : nullptr;
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  if (partner.Specified()) {
    void* member = CheckAdapterPartner(cli, &partner);
    if (member == nullptr) return 0;
    return ListControllerTasks(cli, member, static_cast<u32>(static_cast<long long>(partner)), wanted);
  }
  const u32 clustered = cli->GetClusteredCount() ? cli->GetClusteredCount() : 1;
  for (u32 i = 0; i < clustered; ++i) {
    void* member = nullptr;
    const FSA_STATUS status = FsaGetHandleFromIndex(Handle(cli), i, &member);
    if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
    if (!ListControllerTasks(cli, member, i, wanted)) return 0;
  }
  return 1;
}

int DoTaskSuspend(CVrenCmdCLI* cli, CParamValueArray& params) { return StopOrResume(cli, params, FSA_TASK_SUSPEND); }

int DoTaskStop(CVrenCmdCLI* cli, CParamValueArray& params) { return StopOrResume(cli, params, FSA_TASK_STOP); }

int DoTaskResume(CVrenCmdCLI* cli, CParamValueArray& params) { return StopOrResume(cli, params, FSA_TASK_RESUME); }
