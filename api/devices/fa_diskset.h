// Disk sets and the cluster transport: the FIB 550 requests, the identity
// and creation time of a disk set, the description of a set and of a drive's
// set, and the clustering calls (owner ids, cluster information, partner bus
// maps, host information, claims).
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_context.h"
#include "port/fsa_cluster.h"

// One cluster request: `inLength` bytes in, `outLength` bytes out (each at
// most 472, else 423 with nothing sent). The reply data is copied out before
// the cluster status is mapped to a library status. Never throws.
FSA_STATUS DS_SendReceiveFIB(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const void* in, u32 inLength,
                             void* out, u32 outLength);
// The same through the synchronous FIB path; maps fewer cluster statuses.
FSA_STATUS DS_SendReceiveSynchFIB(FSAAPI_CONTEXT* ctx, _CLCOMMAND_ sub, const void* in,
                                  u32 inLength, void* out, u32 outLength);

// A new disk-set number from the local time; a number asked for within the
// second of the last one waits for the next second, so two never agree.
u64 GenerateDiskSetNumber();
// The creation time of a stamp laid out as a disk-set number.
FSA_DISK_SET_TIME ConvertDiskSetCreationTimeStampToFsaTime(u64 stamp);

// A disk set's description; a set that is not shared reads as all zero.
FSA_STATUS DS_GetDiskSetInfo(FSAAPI_CONTEXT* ctx, const FSA_DISK_SET* set,
                             FSA_DISK_SET_INFO* info);
FSA_STATUS FsaGetDiskSetInfo(void* handle, const FSA_DISK_SET* set, FSA_DISK_SET_INFO* info);

// A drive's disk-set record, by internal drive id or by drive handle.
FSA_STATUS DS_GetDriveInfoByDevT(FSAAPI_CONTEXT* ctx, u32 drive, _DsGetDriveParamInfo* out);
FSA_STATUS DS_GetDriveInfoByHandle(FSAAPI_CONTEXT* ctx, u32 drive, _DsGetDriveParamInfo* out);
// The description of the set a drive belongs to; 426 for a drive in no set
// or in a private set. *onSharedChannel tells whether the drive's bus is
// shared, in every case.
FSA_STATUS DS_GetDriveInfo(FSAAPI_CONTEXT* ctx, u32 internalDriveId, FSA_DISK_SET_INFO* info,
                           u32* onSharedChannel);
FSA_STATUS FsaGetDriveInfo(void* handle, u32 internalDriveId, FSA_DISK_SET_INFO* info,
                           u32* onSharedChannel);

// Byte copy of every transfer into and out of a cluster FIB.
void bcpy(const void* src, void* dst, u32 count);

// ---------------------------------------------------------------------------
// Clustering, ownership and partner maps.

// A controller's identity in disk-set records: the general information's
// words at 648 (high) and 644 (low, the serial number).
u64 FsaGetOwnerId(void* handle);
u64 FsaGetOwnerIdEx(void* handle, u32 index);
u64 DS_OwnerIdOf(const FSAAPI_CONTEXT* ctx);
int IsAdapterClustering(void* handle);

// The cluster information: partner host name (51 bytes handed out), the
// second name field (16), the partner id, the shared-bus word and up to
// *inOutCount bus entries of two words (-1 where the controller sent none).
FSA_STATUS FsaGetClusterInfo(void* handle, char* hostName, char* name16, u64* id, u32* word,
                             u32* inOutCount, u32* busEntries);
// Bus numbers between this adapter and its partner; -1 where there is none.
int FsaMapToPartnerBus(void* handle, u8 localBus);
int FsaMapPartnerToLocalBus(void* handle, u8 partnerBus);
// A device as the partner addresses it, and back; 433 when its bus has no
// counterpart.
FSA_STATUS FsaMapToPartnersPerspective(void* handle, const FSA_STORAGE_DEVICE* local,
                                       FSA_STORAGE_DEVICE* partner);
FSA_STATUS FsaMapToLocalPerspective(void* handle, const FSA_STORAGE_DEVICE* partner,
                                    FSA_STORAGE_DEVICE* local);
// `count` 12-byte entries {partner id, partner bus of bus i}; *out = 0.
FSA_STATUS GetMyConfig(void* handle, u8* entries, u32 count, u32 unused, u32* out);

// Sends this host's name to every local adapter (sub-command 256).
int FsaSendHostInfoToAdapters();
int DS_SendHostInfoToAdapter(const char* name, u32 length);
// The one local adapter that holds a shared disk set: its name and an open
// handle (cluster-manager mode) that the caller closes.
FSA_STATUS FsaGetAdapterNamebyDiskSet(const FSA_DISK_SET* set, u32* handleOut, char name[16]);

// Cluster claims on a disk set.
FSA_STATUS FsaArbitrate(void* handle, const FSA_DISK_SET* set);
FSA_STATUS FsaRelease(void* handle, const FSA_DISK_SET* set);
// Takes no lock, so that a cluster manager keeps its claim alive while
// another call holds the adapter.
FSA_STATUS FsaKeepClaimAlive(void* handle, const FSA_DISK_SET* set);
// Nonzero: keep-alive claims go through the synchronous FIB path.
extern u32 keepalive_synchfib;

// Routing of a request to the clustered adapter that owns what it names.
u32 ScsiAdapterHandle(FSAAPI_CONTEXT* ctx, const FSA_STORAGE_DEVICE* device,
                      FSA_STORAGE_DEVICE* mapped);
u32 CTR_GET_RELEVANT_HANDLE(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container);
// Whether a disk's or a container's bus is shared with the cluster partner.
int SCD_BUS_SHARED(FSAAPI_CONTEXT* ctx, const FSA_SCSI_DEVICE* device);
int CTR_BUS_SHARED(FSAAPI_CONTEXT* ctx, const tag_FSA_CONTAINER* container);
