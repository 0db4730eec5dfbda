// The diagnostic commands that print what a controller says about itself:
// its history logs, and the text dump of its internal structures.
#include "api/fa_api.h"
#include "api/fa_diagnostic.h"
#include "cli/fc_std_util.h"
#include "cli/vrencli.h"
#include "commands/fc_controller.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "commands/fc_std_func.h"

namespace {

// Prints each piece of the controller's text as it comes.
void DiagDumpOutputCallback(const char* text, void* data) {
  // The data pointer is the CLI handed to FsaDiagnostic, and the text goes through "%s" so any
  // percent sign in it is printed as it is.
  static_cast<CVrenCmdCLI*>(data)->DisplayOutputF("%s", text);
}

}  // namespace

// SwitchBool gives -1 for a switch not given, so each switch is -1, 0 or 1; "/old" alone selects
// only the last history.
int DoDiagnosticShowHistory(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  void* handle = CheckAdapterPartner(cli, &partner);
  if (handle == nullptr) return 0;
  const int old = SwitchBool(params, "/old", -1);
  const int current = SwitchBool(params, "/current", -1);
  u32 selection = 0;
  if (old == 1) selection |= FSA_DIAG_HISTORY_LAST;
  // The default applies only when neither switch is given: "/old" given as false alone leaves the
  // selection at 0.
  if (old < 0 && current < 0) {
    cli->DisplayOutputF("No switches specified, defaulting to \"/current\".\n\n");
    selection |= FSA_DIAG_HISTORY_CURRENT;
  }
  if (current == 1) selection |= FSA_DIAG_HISTORY_CURRENT;
  // An empty selection ends as success without asking the controller.
  if (selection == 0) {
    cli->DisplayOutputF("Switches \"/old\" and \"/current\" both specified as FA_FALSE.");
    cli->DisplayOutputF("Nothing to do!");
    return 1;
  }
  const FSA_STATUS status = FsaDiagnostic(handle, FSA_DIAG_TEXT, &selection, DiagDumpOutputCallback, cli);
  if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
  cli->DisplayOutputF("\n========================\n");
  cli->DisplayOutputF("History Output Complete.\n");
  return 1;
}

int DoDiagnosticDumpText(CVrenCmdCLI* cli, CParamValueArray& params) {
  if (!CheckAdapterOpen(cli)) return 0;
  CParamInt partner = SwitchInt(params, "/cluster_partner");
  u32 all = FSA_DIAG_ALL;
  // Each pass prints the details before its dump and yields 1, or FsaCheckStatus's result on
  // failure.
  auto pass = [&](void* handle) {
    DisplayDetails(cli);
    cli->DisplayOutputF("\n");
    const FSA_STATUS status = FsaDiagnostic(handle, FSA_DIAG_TEXT, &all, DiagDumpOutputCallback, cli);
    return status == FSA_STS_SUCCESS ? 1 : FsaCheckStatus(status, cli);
  };
  if (partner.Specified()) {
    void* handle = CheckAdapterPartner(cli, &partner);
    if (handle == nullptr) return 0;
    if (!pass(handle)) return 0;
  } else {
    // A count of 0 is taken as one controller, so index 0 is still dumped; a count of 2 dumps
    // indices 0 and 1.
    const u32 clustered = cli->GetClusteredCount() ? cli->GetClusteredCount() : 1;
    for (u32 i = 0; i < clustered; ++i) {
      void* handle = nullptr;
      const FSA_STATUS status = FsaGetHandleFromIndex(Handle(cli), i, &handle);
      // The first failure ends the command, and the dumps already printed stay.
      if (status != FSA_STS_SUCCESS) return FsaCheckStatus(status, cli);
      if (!pass(handle)) return 0;
    }
  }
  cli->DisplayOutputF("\n==============\n");
  cli->DisplayOutputF("Dump Complete.\n");
  return 1;
}
