// Controller and storage-device information: the general information of an
// adapter of the cluster or of the partner, a container's file-system data,
// the controller's SCSI channels, whether adapters are paused, and the
// library's revision; the storage-device description itself is declared
// with the other read-only records (fa_readonly.h).
#pragma once

#include "api/devices/fa_readonly.h"
#include "api/fa_revision.h"

// Transfer classes of a channel or a drive.
enum FSA_CHANNEL_TYPE : u32 {
  FSA_CHANNEL_NO_INFO = 0,
  FSA_CHANNEL_SLOW = 1,
  FSA_CHANNEL_SLOW_WIDE = 2,
  FSA_CHANNEL_FAST = 3,
  FSA_CHANNEL_FAST_WIDE = 4,
  FSA_CHANNEL_ULTRA = 5,
  FSA_CHANNEL_ULTRA_WIDE = 6,
  FSA_CHANNEL_ULTRA2_LVD = 7,
  FSA_CHANNEL_FIBRE = 8,
  FSA_CHANNEL_ULTRA160 = 9,
};

// The most channels the bus information describes.
constexpr u32 FSA_MAX_CHANNELS = 10;
// No partner channel.
constexpr u32 FSA_NO_PARTNER_CHANNEL = 0xFFFFFFFF;

#pragma pack(push, 1)
// One channel as FsaEnumChannels reports it.
struct _tagFSA_CHANNEL_ENUM_INFO {
  u32 channel;
  s32 hostId;        // the controller's own SCSI id on the channel
  u32 targets;
  u32 channelType;   // FSA_CHANNEL_TYPE, from the adapter type
  u32 maxUsageType;  // FSA_CHANNEL_TYPE; not reported (0)
  u32 shared;        // the channel is shared with the cluster partner
  u32 partnerChannel;
  u32 partnerWord;
  u32 busKind;
};
#pragma pack(pop)
typedef _tagFSA_CHANNEL_ENUM_INFO FSA_CHANNEL_ENUM_INFO;
static_assert(sizeof(FSA_CHANNEL_ENUM_INFO) == 36);

typedef void (*FSA_CHANNEL_CALLBACK)(u32 channels, FSA_CHANNEL_ENUM_INFO* info, void* user);

// A container's file system as the host sees it (filled by the host only):
// how it is laid out, and how full it is.
struct FSA_FILE_SYSTEM_PARAMETERS {
  u32 fragmentSize;
  u32 blockSize;
  u64 maxExtension;  // bytes the file system can still grow by
  u32 inodeDensity;  // bytes of data per inode
};
struct FSA_FILE_SYSTEM_INFO {
  u32 container;
  u64 totalSize;  // bytes
  u64 freeSpace;  // bytes
};

// The general information of the adapter at `index` of the cluster list.
FSA_STATUS FsaGetGeneralInformationEx(void* handle, u32 index, FSA_GENERAL_INFO* info);
// The cluster partner's general information, or the defaults without one.
FSA_STATUS FsaGetPartnerGeneralInformation(void* handle, u32 unused, FSA_GENERAL_INFO* info);
FSA_STATUS FsaGetFileSystemData(void* handle, const tag_FSA_CONTAINER* container,
                                FSA_FILE_SYSTEM_PARAMETERS* parameters, FSA_FILE_SYSTEM_INFO* info);
// Calls back once per channel; 66 when the controller does not describe them.
FSA_STATUS FsaEnumChannels(void* handle, void* user, FSA_CHANNEL_CALLBACK callback);
// Whether this process holds the adapter paused; the first of the cluster
// that is (Ex).
FSA_STATUS FsaIsAdapterPaused(void* handle, int* paused);
FSA_STATUS FsaIsAdapterPausedEx(void* handle, int* paused);
