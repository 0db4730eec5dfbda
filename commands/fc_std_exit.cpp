// The commands that end the program and copy the console output to a file.
#include "api/fa_api.h"
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"
#include "commands/fc_param_access.h"
#include "console/fcux_misc.h"

int DoExit(CVrenCmdCLI* cli, CParamValueArray&) {
  CFCCommonCommandInfo* common = cli->GetCommonInfo();
  if (!common->ownsAdapter) {
    cli->DisplayNoCommandError();
    return 0;
  }
  if (common->handle) FsaCloseAdapter(common->handle);
  cli->SetExitRequested(1);
  FsaUnloadAPI();
  // Ends curses and the process; the open log is flushed and closed on the way.
  fcos_exit(0);
}

int DoLogfileStart(CVrenCmdCLI* cli, CParamValueArray& params) {
  const CParamString file = Positional<CParamString>(params, 0);
  const int append = SwitchBool(params, "/append", 0);
  const char* name = file.Specified() ? file.GetString() : "";
  if (cli->StartLoggingOutput(name, append)) {
    cli->DisplayOutputF("File %s receiving all output.\n", name);
    return 1;
  }
  cli->DisplayCommandError("Could not open log file.");
  return 0;
}

int DoLogfileEnd(CVrenCmdCLI* cli, CParamValueArray&) {
  if (cli->StopLoggingOutput()) {
    cli->DisplayOutputF("Log file closed.");
    return 1;
  }
  cli->DisplayCommandError("Could not close log file.");
  return 0;
}
