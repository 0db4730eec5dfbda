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

// enclosure
int DoEnclosureList(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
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
int DoEnclosureShowTemperature(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// config (start-up word dki)
int DoConfigDiskAdmin(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigDumpMemory(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigSetDead(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigShowCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigTaskCount(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// clitest (start-up word ttbl)
int DoCmdtestAll(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoCmdtestRptbool(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoCmdtestDefaults(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestPartitionList(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestContainerCreate(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestListContainers(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestGetEvent(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestFailDevice(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTestFlushCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// clutest (start-up word ttbl)
int DoClutestOpenAdapterByDS(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestSendHostId(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestExpose(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestListContainer(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestKeepAlive(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestArbitrate(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoClutestRelease(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
