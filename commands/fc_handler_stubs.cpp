// Stand-ins for the handlers whose commands are not built yet: each says so
// and answers failure.
#include "cli/vrencli.h"
#include "commands/fc_handlers.h"

namespace {

// Reports that the command is not available yet; always a failure.
int NotAvailableYet(CVrenCmdCLI* cli) {
  // The message goes out through DisplayCommandError, the same call EventRecords in fc_mail.cpp
  // uses to reject a command, and the 0 that follows is the handlers' failure value, so a caller
  // sees these commands fail exactly as a rejected one does.
  cli->DisplayCommandError("This command is not available yet.");
  return 0;
}

}  // namespace

// container

// enclosure
int DoEnclosureList(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
// Every enclosure handler, including DoEnclosureList just above, ignores its parsed arguments. No
// switch or positional value changes the outcome: each call prints the same one line and answers
// 0.
int DoEnclosureActivateSlot(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureIdentifySlot(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosurePrepareSlot(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetAlarm(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetDoor(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetFan(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetInterval(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetPower(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetScsiid(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureSetTemperature(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureShowFan(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureShowPower(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureShowSlot(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoEnclosureShowStatus(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
// Giving any of these a real body means replacing only its one-line definition here. The
// declaration in fc_handlers.h already has the shape every handler shares.
int DoEnclosureShowTemperature(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

