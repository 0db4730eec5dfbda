// Every command handler the command tables name: each takes the interpreter and
// the parsed arguments and answers nonzero on success, 0 on failure.
#pragma once

// These types are only named through pointers and references here, so forward declarations are
// enough. Including this header pulls in neither the interpreter's nor the parameter array's own
// header; each file that defines handlers, such as fc_mail.cpp and fc_firmware.cpp, includes
// cli/vrencli.h itself.
class CVrenCmdCLI;
class CParamValueArray;
// Declared as a struct because it is used only as the const pointer parameter of
// ExtendAnyFileSystem at the end of the header. No member of it is needed to compile this
// declaration.
struct tag_FSA_CONTAINER;

// Commands that need no adapter
int DoClose(CVrenCmdCLI* cli, CParamValueArray& params);
// Every handler declared in this header has the same function type, int(CVrenCmdCLI*,
// CParamValueArray&), so any of them can be stored under one function-pointer type. A handler
// given extra or different parameters would no longer share that type.
int DoExit(CVrenCmdCLI* cli, CParamValueArray& params);
int DoOpen(CVrenCmdCLI* cli, CParamValueArray& params);
int DoToggleMore(CVrenCmdCLI* cli, CParamValueArray& params);
int DoHistorySize(CVrenCmdCLI* cli, CParamValueArray& params);
int DoResetWindow(CVrenCmdCLI* cli, CParamValueArray& params);

// remote
int DoRemoteAdd(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteDelete(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteLock(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteScan(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteUnlock(CVrenCmdCLI* cli, CParamValueArray& params);
int DoRemoteUsers(CVrenCmdCLI* cli, CParamValueArray& params);

// container
int DoContainerAdd_level(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerDelete(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerFormat(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerLock(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerMove(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerOffline(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerPromote(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerReadonly(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerReadwrite(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerReconfigure(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerReleaseCache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerScrub(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSplit(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerUnmirror(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerUnlock(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerZero(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerAssignDrive_letter(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateMirror(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateMmirror(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateMstripe(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateMvolume(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateRaid5(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateSnapshot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateStripe(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerCreateVolume(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerExtendFileSystem(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerExtendMvolume(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerExtendVolume(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRemoveDrive_letter(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRemoveFailover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRemoveFile_system(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRemoveGlobalFailover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRemoveSnapshot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerRestoreRaid5(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSetCache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSetFailover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSetGlobalFailover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSetIo_delay(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerSetLabel(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerShowCache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerShowFailover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerShowFile_system(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerShowSnapshot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerUpdateSnapshot(CVrenCmdCLI* cli, CParamValueArray& params);

// controller
int DoControllerBattery_recondition(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerDetails(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerFree_snapshots(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerPause_io(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerRescan(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerReset_scsi_bus(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerResume_io(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerSetAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerSetContainerVerify(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerShowAutomatic_failover(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerShowChannels(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerShowContainerVerify(CVrenCmdCLI* cli, CParamValueArray& params);
int DoControllerShowUnconfigured_snapshots(CVrenCmdCLI* cli, CParamValueArray& params);
// Returns 0 at once when CheckAdapterOpen fails. Otherwise it allocates a buffer of
// UFI_COMMAND_BUFFER_SIZE bytes, loads the file named by positional argument 0 into it, and passes
// it to FsaUpdateFlashImages with mode 1 to write the images. On success it prints the restart
// notice, and the status is judged by FsaCheckChangeStatus rather than FsaCheckStatus. A failed
// allocation becomes FSA_STS_OUT_OF_MEMORY and goes through the same check.
int DoControllerFirmwareUpdate(CVrenCmdCLI* cli, CParamValueArray& params);
// Needs an open adapter like the other two firmware commands, but uses no buffer of its own.
// FsaReadFlashToFile reads the flash of the adapter from Handle(cli) straight into the file named
// by positional argument 0, and that call's status is the command's result through FsaCheckStatus.
int DoControllerFirmwareSave(CVrenCmdCLI* cli, CParamValueArray& params);
// Shares the load step with DoControllerFirmwareUpdate but passes mode 0, so the loaded images are
// compared with the controller's rather than written. A match prints the confirmation line. A
// failed load returns its own status before any comparison, and the result is judged by
// FsaCheckStatus, not by the change-status check.
int DoControllerFirmwareCompare(CVrenCmdCLI* cli, CParamValueArray& params);

// diagnostic
int DoDiagnosticBattery_replace(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticLoad_containers(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticClearBoot_parameters(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticDumpStructures(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticDumpText(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigModerationShowDefTimer(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigModerationShowDefCount(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigModerationSetDefTimer(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigModerationSetDefCount(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticSetBoot_parameter(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticShowBoot_parameter(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticShowHistory(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticSoftErrorSet(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticSoftErrorClear(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticSoftErrorDisable(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticSoftErrorShow(CVrenCmdCLI* cli, CParamValueArray& params);

// disk
int DoDiskBlink(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskInitialize(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskVerify(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskZero(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskRemoveDeadPartitions(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskSetDefault(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskShowDefault(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskShowDefects(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskShowPartition(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskShowSmart(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiskShowSpace(CVrenCmdCLI* cli, CParamValueArray& params);

// disk_set
int DoDisk_setList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setCreate(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setAdd(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setRemove(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setDelete(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setTakeOwnership(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setReleaseOwnership(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setForceOwnership(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setChangeLabel(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setChangeSparePool(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setOnline(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setOffline(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDisk_setOsManaged(CVrenCmdCLI* cli, CParamValueArray& params);

// enclosure
int DoEnclosureList(CVrenCmdCLI* cli, CParamValueArray& params);
// All sixteen enclosure handlers are defined in fc_handler_stubs.cpp with one shared body. That
// body prints that the command is not available yet and answers 0, whatever arguments were parsed.
int DoEnclosureActivateSlot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureIdentifySlot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosurePrepareSlot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetAlarm(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetDoor(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetFan(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetInterval(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetPower(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetScsiid(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureSetTemperature(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureShowFan(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureShowPower(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureShowSlot(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureShowStatus(CVrenCmdCLI* cli, CParamValueArray& params);
int DoEnclosureShowTemperature(CVrenCmdCLI* cli, CParamValueArray& params);

// logfile
int DoLogfileEnd(CVrenCmdCLI* cli, CParamValueArray& params);
int DoLogfileStart(CVrenCmdCLI* cli, CParamValueArray& params);

// mail
int DoMailTest(CVrenCmdCLI* cli, CParamValueArray& params);
// Builds records from the event switches through GetMailFlags and clears each event's message in
// record order, stopping at the first failure. With no event switch it clears nothing, prints why,
// and answers 1. Too many records are reported and answer 0.
int DoMailClearMessage(CVrenCmdCLI* cli, CParamValueArray& params);
// Shows each named event's recipient, subject and body, or every event in table order when no
// event switch is given. Events the library fails to read are skipped, and the final status is
// that of the last event tried.
int DoMailShowMessage(CVrenCmdCLI* cli, CParamValueArray& params);
// Prints the server name the library returns, cut to 256 characters, only when the call succeeds.
// The status goes through FsaCheckStatus either way.
int DoMailShowServer(CVrenCmdCLI* cli, CParamValueArray& params);
// For every record GetMailFlags builds, it takes the event's default body text and stores it with
// the recipient and subject from positional arguments 0 and 1. It stops at the first failing call,
// so the events before it stay set.
int DoMailSetMessage(CVrenCmdCLI* cli, CParamValueArray& params);
// Passes positional argument 0 as the server name, or an empty text when it is missing, with the
// /computer and /domain switches, and reports the library's status.
int DoMailSetServer(CVrenCmdCLI* cli, CParamValueArray& params);

// task
int DoTaskList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTaskResume(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTaskStop(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTaskSuspend(CVrenCmdCLI* cli, CParamValueArray& params);

// config (start-up word dki)
int DoDiagnosticBreak(CVrenCmdCLI* cli, CParamValueArray& params);
int DoContainerShowCacheStat(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigDiskAdmin(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigDumpMemory(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigSetDead(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigShowCache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigDiskSetSmart(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigTaskCount(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticPanicOnBreak(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticFibTimeout(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticClearFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoDiagnosticShowFs_nvram_cache(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigProfileStart(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigProfileStop(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigProfileTerminate(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigSetSerialNumber(CVrenCmdCLI* cli, CParamValueArray& params);
int DoConfigResetSerialNumber(CVrenCmdCLI* cli, CParamValueArray& params);

// clitest (start-up word ttbl)
int DoCmdtestAll(CVrenCmdCLI* cli, CParamValueArray& params);
int DoCmdtestRptbool(CVrenCmdCLI* cli, CParamValueArray& params);
int DoCmdtestDefaults(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestPartitionList(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestContainerCreate(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestListContainers(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestGetEvent(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestFailDevice(CVrenCmdCLI* cli, CParamValueArray& params);
int DoTestFlushCache(CVrenCmdCLI* cli, CParamValueArray& params);

// clutest (start-up word ttbl)
int DoClutestOpenAdapterByDS(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestSendHostId(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestExpose(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestListContainer(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestKeepAlive(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestArbitrate(CVrenCmdCLI* cli, CParamValueArray& params);
int DoClutestRelease(CVrenCmdCLI* cli, CParamValueArray& params);

// Asks the host to grow the file system on a grown container at its next
// reboot and says so; 1, or 0 after reporting why not.
int ExtendAnyFileSystem(CVrenCmdCLI* cli, const tag_FSA_CONTAINER* container);
