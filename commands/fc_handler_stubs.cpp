// Stand-ins for the handlers whose commands are not built yet: each says so
// and answers failure.
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"

namespace {

// Reports that the command is not available yet; always a failure.
int NotAvailableYet(CVrenCmdCLI* cli) {
  cli->DisplayCommandError("This command is not available yet.");
  return 0;
}

}  // namespace

// container
int DoContainerReconfigure(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerExtendFileSystem(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerRemoveFailover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerRemoveGlobalFailover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerSetFailover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerSetGlobalFailover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerShowFailover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

