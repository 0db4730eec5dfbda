// Fixed answers of the entries this platform does not offer.
#include "api/fa_platform_stubs.h"
// Each function from here to DisconnectFromSimulator throws 514 instead of returning it, so the
// caller gets no value back. Control goes straight to the nearest enclosing catch of FSA_STATUS,
// such as the try blocks of the pause calls or Guarded in the port-help calls, and any work after
// the call in that try block is skipped.
FSA_STATUS faos_XVBUpdateFileSystem(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_XVBGetFileSystemData(...) { throw FSA_STATUS{514}; }
FSA_STATUS NetworkInvalidateCache(...) { throw FSA_STATUS{514}; }
FSA_STATUS NetworkStopPingOnAdapter(...) { throw FSA_STATUS{514}; }
FSA_STATUS NetworkGetGeneralInformation(...) { throw FSA_STATUS{514}; }
FSA_STATUS ConnectToSimulator(...) { throw FSA_STATUS{514}; }
FSA_STATUS DisconnectFromSimulator(...) { throw FSA_STATUS{514}; }
// From here the functions return 514 as an ordinary status, so the caller keeps control and must
// test it. Callers written as "if (status != 1) return status" pass 514 on to their own caller
// unchanged. None of these reads its arguments or writes through a pointer passed in, so an output
// buffer keeps whatever the caller put there.
FSA_STATUS NetworkGetContainerUsage(...) { return 514; }
FSA_STATUS NetworkCreatePrimaryContainer(...) { return 514; }
FSA_STATUS NetworkCreateSecondaryContainer(...) { return 514; }
FSA_STATUS NetworkContainer(...) { return 514; }
FSA_STATUS NetworkNTLinkForContainerExInternal(...) { return 514; }
FSA_STATUS NetworkTaskEx(...) { return 514; }
FSA_STATUS NetworkFaclCheckContainerByDriveLetter(...) { return 514; }
FSA_STATUS NetworkEnumAdapters(...) { return 514; }
FSA_STATUS NetworkCancelAsyncFib(...) { return 514; }
FSA_STATUS NetworkMorphContainer(...) { return 514; }
FSA_STATUS NetworkSnapshot(...) { return 514; }
FSA_STATUS NetworkNTCreatePartition(...) { return 514; }
FSA_STATUS NetworkNTCreateFileSystem(...) { return 514; }
FSA_STATUS NetworkNTRemovePartition(...) { return 514; }
FSA_STATUS NetworkNTAssignDriveLetter(...) { return 514; }
FSA_STATUS NetworkNTRemoveDriveLetter(...) { return 514; }
FSA_STATUS NetworkNTRemoveDriveLetters(...) { return 514; }
FSA_STATUS NetworkNTGetByContainer(...) { return 514; }
FSA_STATUS NetworkNTGetByDriveLetter(...) { return 514; }
FSA_STATUS NetworkNTCheckFTDiskOnContainer(...) { return 514; }
FSA_STATUS NetworkCreateFileSystem(...) { return 514; }
FSA_STATUS NetworkUpdateFileSystem(...) { return 514; }
FSA_STATUS NetworkGetSortedPartitionList(...) { return 514; }
FSA_STATUS NetworkCloseAdapter(...) { return 514; }
FSA_STATUS NetworkOpenAdapter(...) { return 514; }
FSA_STATUS NetworkGetDriveLetterUsage(...) { return 514; }
FSA_STATUS NetworkGetContainerInfo(...) { return 514; }
FSA_STATUS NetworkGetFsaPartitionInfo(...) { return 514; }
FSA_STATUS NetworkGetStorageDeviceInfo(...) { return 514; }
FSA_STATUS NetworkGetFileSystemData(...) { return 514; }
FSA_STATUS NetworkGetWorkstationDomain(...) { return 514; }
FSA_STATUS NetworkNTFormatW(...) { return 514; }
FSA_STATUS NetworkNTUpdateSnapshotW(...) { return 514; }
FSA_STATUS NetworkNTExtendNativeFileSystem(...) { return 514; }
FSA_STATUS NetworkBlinkDrive(...) { return 514; }
FSA_STATUS NetworkCluGetDriveLetterInfo(...) { return 514; }
FSA_STATUS NetworkMirror(...) { return 514; }
FSA_STATUS FsaEnumHostsA(...) { return 514; }
FSA_STATUS FsaEnumHostsW(...) { return 514; }
FSA_STATUS FsaGetRemoteUsersA(...) { return 514; }
FSA_STATUS FsaGetRemoteUsersW(...) { return 514; }
FSA_STATUS FsaScanDomainForHostsA(...) { return 514; }
FSA_STATUS FsaScanDomainForHostsW(...) { return 514; }
FSA_STATUS FsaAddHostRecordA(...) { return 514; }
FSA_STATUS FsaAddHostRecordW(...) { return 514; }
FSA_STATUS FsaDeleteHostRecordA(...) { return 514; }
FSA_STATUS FsaDeleteHostRecordW(...) { return 514; }
FSA_STATUS FsaSetLockHostRecordA(...) { return 514; }
FSA_STATUS FsaSetLockHostRecordW(...) { return 514; }
FSA_STATUS FsaMailSetMailServerA(...) { return 514; }
FSA_STATUS FsaMailSetMailServerW(...) { return 514; }
FSA_STATUS FsaMailSetEventMessageA(...) { return 514; }
FSA_STATUS FsaMailSetEventMessageW(...) { return 514; }
FSA_STATUS FsaMailGetDefaultMessageA(...) { return 514; }
FSA_STATUS FsaMailGetDefaultMessageW(...) { return 514; }
FSA_STATUS FsaMailClearEventA(...) { return 514; }
FSA_STATUS FsaMailClearEventW(...) { return 514; }
FSA_STATUS FsaMailSendTestMessageA(...) { return 514; }
FSA_STATUS FsaMailSendTestMessageW(...) { return 514; }
FSA_STATUS FsaMailGetEventInfoA(...) { return 514; }
FSA_STATUS FsaMailGetEventInfoW(...) { return 514; }
FSA_STATUS FsaMailGetServerNameA(...) { return 514; }
FSA_STATUS FsaMailGetServerNameW(...) { return 514; }
FSA_STATUS FsaCreateDumpContainer(...) { return 514; }
FSA_STATUS FsaForceCoreDump(...) { return 514; }
FSA_STATUS FsaCreateCoreFileA(...) { return 514; }
FSA_STATUS FsaCreateCoreFileW(...) { return 514; }
FSA_STATUS FsaRemoveDumpContainer(...) { return 514; }
FSA_STATUS FsaGetDumpInfo(...) { return 514; }
FSA_STATUS FsaClearCoreDumpContainer(...) { return 514; }
FSA_STATUS FsaSetFibTimeoutEnable(...) { return 514; }
FSA_STATUS fant_GetDriveLetterUsage(...) { return 514; }
FSA_STATUS NTC_lcl_FormatW(...) { return 514; }
FSA_STATUS NTC_lcl_UpdateSnapshotW(...) { return 514; }
FSA_STATUS NTC_lcl_ExtendNativeFileSystem(...) { return 514; }
// This group returns 66 rather than 514, so a caller that compares against one particular status
// treats the two groups differently, even though neither does any work.
FSA_STATUS NetworkNvram(...) { return 66; }
FSA_STATUS NetworkStorageDevice(...) { return 66; }
FSA_STATUS NetworkSetSmartDeviceInfo(...) { return 66; }
FSA_STATUS NetworkClearSmartDevice(...) { return 66; }
FSA_STATUS NetworkInitStorageDeviceForFsa(...) { return 66; }
FSA_STATUS NetworkSetAutomaticFailoverEx(...) { return 66; }
FSA_STATUS NetworkNvramEx(...) { return 66; }
FSA_STATUS NetworkContainerGetCacheParams(...) { return 66; }
FSA_STATUS NetworkEnumDiskSets(...) { return 66; }
FSA_STATUS NetworkEnumDiskSetMembers(...) { return 66; }
FSA_STATUS NetworkFsaDiskSet(...) { return 66; }
FSA_STATUS NetworkFsaDiskSetRescan(...) { return 66; }
FSA_STATUS NetworkGetDiskSetInfo(...) { return 66; }
FSA_STATUS NetworkFailoverSpace(...) { return 66; }
FSA_STATUS NetworkSetDiskSetParameters(...) { return 66; }
FSA_STATUS NetworkDiskSetSetAttributes(...) { return 66; }
FSA_STATUS NetworkRemoveFileSystem(...) { return 66; }
FSA_STATUS NetworkFailoverSpaceByUniqueCtrID(...) { return 66; }
FSA_STATUS NetworkNTCheckDynamicDiskOnContainer(...) { return 66; }
FSA_STATUS FaclGetContainersByDiskSet(...) { return 66; }
FSA_STATUS FaclMoveDriveLetterToContainer(...) { return 66; }
FSA_STATUS FaclCheckAndRepairFileSystem(...) { return 66; }
FSA_STATUS FaclCtrOffline(...) { return 66; }
FSA_STATUS FsaPrepareCtrForRemovalREM(...) { return 66; }
FSA_STATUS FsaCtrRemovalCompleteREM(...) { return 66; }
FSA_STATUS FsaExposeCtrToOsREM(...) { return 66; }
FSA_STATUS FsaPrepareCtrForChangeREM(...) { return 66; }
FSA_STATUS FsaCtrChangeCompleteREM(...) { return 66; }
FSA_STATUS FsaCtrIsSystemBootDeviceREM(...) { return 66; }
// These four report 1, the status the shown callers treat as success, without doing anything; a
// caller that goes on to use a result it expected from them gets none.
FSA_STATUS FaclExposeContainers(...) { return 1; }
FSA_STATUS FaclPrepareCtrForOffline(...) { return 1; }
FSA_STATUS FsaEnableContainerByDiskSet(...) { return 1; }
FSA_STATUS NetworkNTPreOpenClusterPartnerUp(...) { return 1; }
// Each u32 function from here returns 0 without looking at its arguments. A caller that branches
// on a nonzero answer always takes the zero branch, and one that uses the value as a count sees
// zero.
u32 NetworkRegisterOpenWithService(...) { return 0; }
u32 FsaNTPreOpenClusterPartnerUpW(...) { return 0; }
u32 fant_GetDriveLetter(...) { return 0; }
u32 fant_GetDiskSignature(...) { return 0; }
u32 NTC_lcl_CheckFTDiskOnContainer(...) { return 0; }
u32 NTV_DoesCtrDynamicDiskHaveFs(...) { return 0; }
u32 NTV_DoesDynamicDiskHaveFs(...) { return 0; }
u32 NTV_DoesCtrDynamicDiskSpanCtrs(...) { return 0; }
u32 NTV_DoesDynamicDiskSpanCtrs(...) { return 0; }
u32 NTV_IsDynamicDiskContainer(...) { return 0; }
u32 NTV_IsDynamicDisk(...) { return 0; }
u32 NTV_GetDynamicDiskPartitionCountCtr(...) { return 0; }
// 0xFFFFFFFF is 4294967295, the value of -1 converted to u32. It is the one u32 answer here with
// all bits set instead of 0, so a test against 0 alone does not catch it.
u32 fant_GetDiskNumber(...) { return 0xFFFFFFFF; }
// Like the first group, these throw 514 rather than return it, so the caller's catch of FSA_STATUS
// takes over at once.
FSA_STATUS NTC_lcl_AssignDriveLetter(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_RemoveDriveLetter(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_RemoveDriveLetters(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_CreatePartition(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_CreateFileSystem(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_RemovePartition(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_GetByContainer(...) { throw FSA_STATUS{514}; }
FSA_STATUS NTC_lcl_GetByDriveLetter(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_NTLinkForContainer(...) { throw FSA_STATUS{514}; }
FSA_STATUS fant_InitForRemote(...) { throw FSA_STATUS{514}; }
FSA_STATUS fant_DeleteForRemote(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_UtilSetAdapPerfMonEnabled(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_UtilIsAdapPerfMonEnabled(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_UtilSetFSPerfMonEnabled(...) { throw FSA_STATUS{514}; }
FSA_STATUS faos_UtilIsFSPerfMonEnabled(...) { throw FSA_STATUS{514}; }
// Both return immediately, with no result and no side effect a caller could observe.
void NetworkDeregisterWithService(...) {}
void SignalWatchDog(...) {}

// The functions below carry the typed parameter lists the core calls them with, left unnamed
// because nothing reads them.
FSA_STATUS NetworkSendReceiveFib(FSAAPI_CONTEXT*, _FIB*) { return 514; }
// Returns 514 without writing *returned, so the caller's count stays at whatever it held before
// the call.
FSA_STATUS NetworkDeviceDriverCall(FSAAPI_CONTEXT*, unsigned, void*, unsigned, void*, unsigned,
                                   unsigned*) {
  return 514;
}
// Throws rather than returns 514, unlike NetworkSendReceiveFib above, so a caller waiting for an
// asynchronous FIB leaves through its catch handler instead of seeing a status.
FSA_STATUS NetworkWaitAndGetAsyncFib(FSAAPI_CONTEXT*, _FIB*) { throw FSA_STATUS{514}; }
// Answers 514 for the simulator's synchronous path, the same as the network path; its asynchronous
// partner below throws instead.
FSA_STATUS SimulatorSendReceiveFib(FSAAPI_CONTEXT*, _FIB*) { return 514; }
FSA_STATUS SimulatorWaitAndGetAsyncFib(FSAAPI_CONTEXT*, _FIB*) { throw FSA_STATUS{514}; }
// Returns 0 for every index and leaves the record untouched, so a loop that walks indices until it
// gets 0 stops at the first one.
u32 GetSimulatorInfo(u32, void*) { return 0; }
// This is the one FIB sender here that throws 66. A synchronous send through it ends at the
// caller's catch of FSA_STATUS with 66, not with the 514 the network and simulator paths give.
FSA_STATUS faos_SendReceiveSynchFIB(FSAAPI_CONTEXT*, _FIB*) { throw FSA_STATUS{66}; }
// Same as NetworkDeviceDriverCall: returns 514 and leaves the output buffer and *returned as the
// caller left them.
FSA_STATUS fant_DeviceDriverCall(FSAAPI_CONTEXT*, unsigned, void*, unsigned, void*, unsigned,
                                 unsigned*) {
  return 514;
}
