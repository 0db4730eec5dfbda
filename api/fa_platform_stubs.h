// Entries of the library that this platform offers only as fixed answers:
// remote management, the controller simulator, the remote-host database, mail
// alerts, core dumps, the cluster service, drive letters and partitions of a
// drive-letter host, and performance-monitor switches. Their arguments are
// accepted and ignored, so most take any argument list.
#pragma once

#include "api/fsa_types.h"

// A forward declaration is enough here because the typed entries below take the context only by
// pointer, so this header does not need the context's own header.
class FSAAPI_CONTEXT;
// The same holds for _FIB: a pointer to an incomplete type is all these declarations need.
struct _FIB;

// Throw 514.
FSA_STATUS faos_XVBUpdateFileSystem(...);
// A declaration with only an ellipsis accepts any argument list, so callers compile whatever they
// pass; the definitions never read the arguments.
FSA_STATUS faos_XVBGetFileSystemData(...);
FSA_STATUS NetworkInvalidateCache(...);
FSA_STATUS NetworkStopPingOnAdapter(...);
FSA_STATUS NetworkGetGeneralInformation(...);
FSA_STATUS ConnectToSimulator(...);
FSA_STATUS DisconnectFromSimulator(...);

// Return 514.
FSA_STATUS NetworkGetContainerUsage(...);
// Returned, not thrown: the caller gets 514 back and must test it itself.
FSA_STATUS NetworkCreatePrimaryContainer(...);
FSA_STATUS NetworkCreateSecondaryContainer(...);
FSA_STATUS NetworkContainer(...);
FSA_STATUS NetworkNTLinkForContainerExInternal(...);
FSA_STATUS NetworkTaskEx(...);
FSA_STATUS NetworkFaclCheckContainerByDriveLetter(...);
FSA_STATUS NetworkEnumAdapters(...);
FSA_STATUS NetworkCancelAsyncFib(...);
FSA_STATUS NetworkMorphContainer(...);
FSA_STATUS NetworkSnapshot(...);
FSA_STATUS NetworkNTCreatePartition(...);
FSA_STATUS NetworkNTCreateFileSystem(...);
FSA_STATUS NetworkNTRemovePartition(...);
FSA_STATUS NetworkNTAssignDriveLetter(...);
FSA_STATUS NetworkNTRemoveDriveLetter(...);
FSA_STATUS NetworkNTRemoveDriveLetters(...);
FSA_STATUS NetworkNTGetByContainer(...);
FSA_STATUS NetworkNTGetByDriveLetter(...);
FSA_STATUS NetworkNTCheckFTDiskOnContainer(...);
FSA_STATUS NetworkCreateFileSystem(...);
FSA_STATUS NetworkUpdateFileSystem(...);
FSA_STATUS NetworkGetSortedPartitionList(...);
FSA_STATUS NetworkCloseAdapter(...);
FSA_STATUS NetworkOpenAdapter(...);
FSA_STATUS NetworkGetDriveLetterUsage(...);
FSA_STATUS NetworkGetContainerInfo(...);
FSA_STATUS NetworkGetFsaPartitionInfo(...);
FSA_STATUS NetworkGetStorageDeviceInfo(...);
FSA_STATUS NetworkGetFileSystemData(...);
FSA_STATUS NetworkGetWorkstationDomain(...);
FSA_STATUS NetworkNTFormatW(...);
FSA_STATUS NetworkNTUpdateSnapshotW(...);
FSA_STATUS NetworkNTExtendNativeFileSystem(...);
FSA_STATUS NetworkBlinkDrive(...);
FSA_STATUS NetworkCluGetDriveLetterInfo(...);
FSA_STATUS NetworkMirror(...);
FSA_STATUS FsaEnumHostsA(...);
FSA_STATUS FsaEnumHostsW(...);
FSA_STATUS FsaGetRemoteUsersA(...);
FSA_STATUS FsaGetRemoteUsersW(...);
FSA_STATUS FsaScanDomainForHostsA(...);
FSA_STATUS FsaScanDomainForHostsW(...);
FSA_STATUS FsaAddHostRecordA(...);
FSA_STATUS FsaAddHostRecordW(...);
FSA_STATUS FsaDeleteHostRecordA(...);
FSA_STATUS FsaDeleteHostRecordW(...);
FSA_STATUS FsaSetLockHostRecordA(...);
FSA_STATUS FsaSetLockHostRecordW(...);
FSA_STATUS FsaMailSetMailServerA(...);
FSA_STATUS FsaMailSetMailServerW(...);
FSA_STATUS FsaMailSetEventMessageA(...);
FSA_STATUS FsaMailSetEventMessageW(...);
FSA_STATUS FsaMailGetDefaultMessageA(...);
FSA_STATUS FsaMailGetDefaultMessageW(...);
FSA_STATUS FsaMailClearEventA(...);
FSA_STATUS FsaMailClearEventW(...);
FSA_STATUS FsaMailSendTestMessageA(...);
FSA_STATUS FsaMailSendTestMessageW(...);
FSA_STATUS FsaMailGetEventInfoA(...);
FSA_STATUS FsaMailGetEventInfoW(...);
FSA_STATUS FsaMailGetServerNameA(...);
FSA_STATUS FsaMailGetServerNameW(...);
FSA_STATUS FsaCreateDumpContainer(...);
FSA_STATUS FsaForceCoreDump(...);
FSA_STATUS FsaCreateCoreFileA(...);
FSA_STATUS FsaCreateCoreFileW(...);
FSA_STATUS FsaRemoveDumpContainer(...);
FSA_STATUS FsaGetDumpInfo(...);
FSA_STATUS FsaClearCoreDumpContainer(...);
FSA_STATUS FsaSetFibTimeoutEnable(...);
FSA_STATUS fant_GetDriveLetterUsage(...);
FSA_STATUS NTC_lcl_FormatW(...);
FSA_STATUS NTC_lcl_UpdateSnapshotW(...);
FSA_STATUS NTC_lcl_ExtendNativeFileSystem(...);

// Return 66.
FSA_STATUS NetworkNvram(...);
// Returned as 66, a different status from the 514 group, so callers that single out one status
// treat the two groups apart.
FSA_STATUS NetworkStorageDevice(...);
FSA_STATUS NetworkSetSmartDeviceInfo(...);
FSA_STATUS NetworkClearSmartDevice(...);
FSA_STATUS NetworkInitStorageDeviceForFsa(...);
FSA_STATUS NetworkSetAutomaticFailoverEx(...);
FSA_STATUS NetworkNvramEx(...);
FSA_STATUS NetworkContainerGetCacheParams(...);
FSA_STATUS NetworkEnumDiskSets(...);
FSA_STATUS NetworkEnumDiskSetMembers(...);
FSA_STATUS NetworkFsaDiskSet(...);
FSA_STATUS NetworkFsaDiskSetRescan(...);
FSA_STATUS NetworkGetDiskSetInfo(...);
FSA_STATUS NetworkFailoverSpace(...);
FSA_STATUS NetworkSetDiskSetParameters(...);
FSA_STATUS NetworkDiskSetSetAttributes(...);
FSA_STATUS NetworkRemoveFileSystem(...);
FSA_STATUS NetworkFailoverSpaceByUniqueCtrID(...);
FSA_STATUS NetworkNTCheckDynamicDiskOnContainer(...);
FSA_STATUS FaclGetContainersByDiskSet(...);
FSA_STATUS FaclMoveDriveLetterToContainer(...);
FSA_STATUS FaclCheckAndRepairFileSystem(...);
FSA_STATUS FaclCtrOffline(...);
FSA_STATUS FsaPrepareCtrForRemovalREM(...);
FSA_STATUS FsaCtrRemovalCompleteREM(...);
FSA_STATUS FsaExposeCtrToOsREM(...);
FSA_STATUS FsaPrepareCtrForChangeREM(...);
FSA_STATUS FsaCtrChangeCompleteREM(...);
FSA_STATUS FsaCtrIsSystemBootDeviceREM(...);

// Return 1.
FSA_STATUS FaclExposeContainers(...);
// 1 is the status the library's callers test for success, so these calls appear to succeed while
// doing nothing.
FSA_STATUS FaclPrepareCtrForOffline(...);
FSA_STATUS FsaEnableContainerByDiskSet(...);
FSA_STATUS NetworkNTPreOpenClusterPartnerUp(...);

// Return 0.
u32 NetworkRegisterOpenWithService(...);
// These return u32 rather than FSA_STATUS, so their 0 is an answer, not a status; a test for a
// nonzero answer always takes the zero branch.
u32 FsaNTPreOpenClusterPartnerUpW(...);
u32 fant_GetDriveLetter(...);
u32 fant_GetDiskSignature(...);
u32 NTC_lcl_CheckFTDiskOnContainer(...);
u32 NTV_DoesCtrDynamicDiskHaveFs(...);
u32 NTV_DoesDynamicDiskHaveFs(...);
u32 NTV_DoesCtrDynamicDiskSpanCtrs(...);
u32 NTV_DoesDynamicDiskSpanCtrs(...);
u32 NTV_IsDynamicDiskContainer(...);
u32 NTV_IsDynamicDisk(...);
u32 NTV_GetDynamicDiskPartitionCountCtr(...);

// Return -1.
u32 fant_GetDiskNumber(...);

// Throw 514 (drive-letter host).
FSA_STATUS NTC_lcl_AssignDriveLetter(...);
// These throw, so control goes to the caller's catch of FSA_STATUS, and nothing after the call in
// that try block runs.
FSA_STATUS NTC_lcl_RemoveDriveLetter(...);
FSA_STATUS NTC_lcl_RemoveDriveLetters(...);
FSA_STATUS NTC_lcl_CreatePartition(...);
FSA_STATUS NTC_lcl_CreateFileSystem(...);
FSA_STATUS NTC_lcl_RemovePartition(...);
FSA_STATUS NTC_lcl_GetByContainer(...);
FSA_STATUS NTC_lcl_GetByDriveLetter(...);
FSA_STATUS faos_NTLinkForContainer(...);
FSA_STATUS fant_InitForRemote(...);
FSA_STATUS fant_DeleteForRemote(...);
FSA_STATUS faos_UtilSetAdapPerfMonEnabled(...);
FSA_STATUS faos_UtilIsAdapPerfMonEnabled(...);
FSA_STATUS faos_UtilSetFSPerfMonEnabled(...);
FSA_STATUS faos_UtilIsFSPerfMonEnabled(...);

// Do nothing.
void NetworkDeregisterWithService(...);
// Their bodies are empty, so callers can call them any number of times with no effect.
void SignalWatchDog(...);

// Entries the core calls with their own argument lists.
FSA_STATUS NetworkSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib);
// Unlike the groups above, these keep full parameter lists, so callers must pass these types. The
// definitions leave every out-parameter, including returned, unwritten.
FSA_STATUS NetworkDeviceDriverCall(FSAAPI_CONTEXT* ctx, unsigned code, void* in, unsigned inLength,
                                   void* out, unsigned outLength, unsigned* returned);
// The asynchronous wait throws while the synchronous send above returns, so the two paths reach
// the caller differently.
FSA_STATUS NetworkWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);       // throws 514
FSA_STATUS SimulatorSendReceiveFib(FSAAPI_CONTEXT* ctx, _FIB* fib);         // 514
FSA_STATUS SimulatorWaitAndGetAsyncFib(FSAAPI_CONTEXT* ctx, _FIB* fib);     // throws 514
// index and record are unused, and record is never written.
u32 GetSimulatorInfo(u32 index, void* record);                             // 0: none
// Throws 66, unlike the 514 the other FIB senders here give.
FSA_STATUS faos_SendReceiveSynchFIB(FSAAPI_CONTEXT* ctx, _FIB* fib);        // throws 66
// Returns 514 without writing out or returned.
FSA_STATUS fant_DeviceDriverCall(FSAAPI_CONTEXT* ctx, unsigned code, void* in, unsigned inLength,
                                 void* out, unsigned outLength, unsigned* returned);  // 514
