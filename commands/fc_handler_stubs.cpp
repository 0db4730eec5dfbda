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
int DoContainerReleaseCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerSetCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerSetLabel(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerShowCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// controller
int DoControllerBattery_recondition(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerPause_io(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerResume_io(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerSetAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerSetContainerVerify(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerShowAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerShowContainerVerify(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerFirmwareUpdate(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerFirmwareSave(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoControllerFirmwareCompare(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// diagnostic
int DoDiagnosticBattery_replace(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticLoad_containers(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticClearBoot_parameters(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticDumpStructures(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticDumpText(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticSetBoot_parameter(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticShowBoot_parameter(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticShowHistory(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// disk
int DoDiskBlink(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiskRemoveDeadPartitions(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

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

// task
int DoTaskList(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoTaskSuspend(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

// config (start-up word dki)
int DoDiagnosticBreak(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoContainerShowCacheStat(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigDiskAdmin(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigDumpMemory(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigSetDead(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigShowCache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoConfigTaskCount(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticPanicOnBreak(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticFibTimeout(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticClearFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }
int DoDiagnosticShowFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray&) { return NotAvailableYet(cli); }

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
