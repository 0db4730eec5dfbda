// The soft-error commands: the controller's flag that lets disks report soft
// errors (set, clear, leave to each disk) and its state, with each disk's.
#include "api/containers/fa_ctr_queries.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// The controller's states.
constexpr u32 kSoftErrorDisabled = 0;
constexpr u32 kSoftErrorCleared = 1;
constexpr u32 kSoftErrorSet = 2;
// A disk's own flag, as the listing reports it.
constexpr FSA_PER_DISK_STATE kDiskFlagSet = 1;
constexpr u32 kChannelFlavour = 4;

int SetState(CVrenCmdCLI* cli, u32 state) {
  if (!CheckAdapterOpen(cli)) return 0;
  return FsaCheckStatus(FsaSetSoftErrorState(Handle(cli), state), cli);
}

}  // namespace

// One line per disk of the listing; the interpreter is the context.
void DiagSoftErrorCallback(unsigned bus, unsigned target, unsigned lun, FSA_PER_DISK_STATE state, int supported,
                           void* context) {
  CVrenCmdCLI* cli = static_cast<CVrenCmdCLI*>(context);
  cli->DisplayOutputF("%1d:%02d:%1d", static_cast<int>(bus), static_cast<int>(target), static_cast<int>(lun));
  cli->DisplayOutputF(state == kDiskFlagSet ? "  SET         " : "  CLEARED     ");
  cli->DisplayOutputF(supported ? "Yes\n" : "No\n");
}

int DoDiagnosticSoftErrorSet(CVrenCmdCLI* cli, CParamValueArray&) { return SetState(cli, kSoftErrorSet); }

int DoDiagnosticSoftErrorClear(CVrenCmdCLI* cli, CParamValueArray&) { return SetState(cli, kSoftErrorCleared); }

int DoDiagnosticSoftErrorDisable(CVrenCmdCLI* cli, CParamValueArray&) { return SetState(cli, kSoftErrorDisabled); }

int DoDiagnosticSoftErrorShow(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  const int disks = SwitchBool(params, "/disks", 0);
  u32 state = 0;
  // A state that could not be read is the command's failure; no listing follows it.
  const FSA_STATUS status = FsaShowSoftError(Handle(cli), &state);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("\nController Information\n");
  cli->DisplayOutputF("----------------------\n");
  cli->DisplayOutputF("PER State: ");
  if (state == kSoftErrorSet)
    cli->DisplayOutputF("  SET     \n");
  else if (state == kSoftErrorDisabled)
    cli->DisplayOutputF("  DISABLED\n");
  else
    cli->DisplayOutputF("  CLEARED \n");
  if (!disks) return 1;
  cli->DisplayOutputF(cli->GetCommonInfo()->generalInfo.oemFlavour == kChannelFlavour
                          ? "\nC:ID:L  PER State  PER Supported\n"
                          : "\nB:ID:L  PER State  PER Supported\n");
  cli->DisplayOutputF("------  ---------  -------------\n");
  return FsaCheckStatus(FsaShowSoftErrorDisks(Handle(cli), DiagSoftErrorCallback, cli), cli);
}
