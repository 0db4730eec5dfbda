// The host partition and drive-letter calls: complete on the entry side, so
// that their callers get a proper status, and answered by this platform's
// fixed port-layer entries.
#include "api/containers/fa_ctrcontent_nt.h"

#include <cstring>
#include <functional>

#include "api/devices/fa_diskset.h"
#include "api/fa_platform_stubs.h"
#include "api/fa_string.h"

namespace {

// Picks the entry checks in Run: Change and Query both refuse a paused adapter, ChangeWithoutPause
// goes ahead while paused; Query alone accepts any open mode, the other two need read-write
// access.
enum class Entry { Change, ChangeWithoutPause, Query };

using RemoteCall = std::function<FSA_STATUS()>;
using PartnerCall = std::function<FSA_STATUS(void*)>;
using LocalCall = std::function<FSA_STATUS(FSAAPI_CONTEXT*)>;

// One call of the family: the entry sequence; then the remote twin for a
// remote adapter, the same call on the partner's handle for a container of
// the cluster partner (when the call is forwarded at all), else the local
// entry. A status thrown inside is returned.
FSA_STATUS Run(void* handle, Entry kind, const tag_FSA_CONTAINER* container, const RemoteCall& remote,
               const PartnerCall& partner, const LocalCall& local) {
  FSA_API_ENTRY entry(handle, kind == Entry::Query ? FSA_CLASS_ANY_OPEN : FSA_CLASS_READ_WRITE, false);
  if (entry.Status() != FSA_STS_SUCCESS) return entry.Status();
  FSAAPI_CONTEXT* ctx = entry.Context();
  // A paused adapter answers FSA_STS_ADAPTER_PAUSED before any routing, so even a remote or
  // partner call is refused here; only ChangeWithoutPause skips this test.
  if (kind != Entry::ChangeWithoutPause && ctx->paused.load() != 0) return FSA_STS_ADAPTER_PAUSED;
  try {
    // A remote connection goes straight to the network twin, so the partner test below is never
    // made for it.
    if (ctx->connectionKind == FSA_CONN_REMOTE) return remote();
    // An empty PartnerCall (nullptr from callers that do not forward) skips the owner lookup, and
    // the call is answered locally.
    if (partner) {
      // A nonzero owner number means the container belongs to the cluster partner: the same public
      // call runs again on the partner's handle and passes through its own entry checks.
      if (const u32 owner = CTR_GET_RELEVANT_HANDLE(ctx, container)) return partner(FsaHandleFromNumber(owner));
    }
    return local(ctx);
  } catch (FSA_STATUS status) {
    return status;
  }
}

}  // namespace

FSA_STATUS FsaNTCreatePartition(void* handle, const tag_FSA_CONTAINER* container, int kind, u64 offset,
                                u64 size, u32* partition) {
  return Run(
      handle, Entry::Change, container,
      [&] { return NetworkNTCreatePartition(handle, container, kind, offset, size, partition); },
      [&](void* owner) { return FsaNTCreatePartition(owner, container, kind, offset, size, partition); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_CreatePartition(ctx, container, kind, offset, size, partition); });
}

FSA_STATUS FsaNTCreateFileSystem(void* handle, const tag_FSA_CONTAINER* container, u32 partition,
                                 FSA_FILESYSTEM_TYPE type) {
  return Run(
      handle, Entry::Change, container,
      [&] { return NetworkNTCreateFileSystem(handle, container, partition, type); },
      [&](void* owner) { return FsaNTCreateFileSystem(owner, container, partition, type); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_CreateFileSystem(ctx, container, partition, type); });
}

FSA_STATUS FsaNTRemovePartition(void* handle, const tag_FSA_CONTAINER* container, u32 partition) {
  return Run(
      handle, Entry::Change, container,
      [&] { return NetworkNTRemovePartition(handle, container, partition); },
      [&](void* owner) { return FsaNTRemovePartition(owner, container, partition); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_RemovePartition(ctx, container, partition); });
}

FSA_STATUS FsaNTAssignDriveLetter(void* handle, char letter, const tag_FSA_CONTAINER* container,
                                  u32 partition) {
  // Uses ChangeWithoutPause, so a drive letter can be assigned while the adapter is paused, unlike
  // every other change in this family.
  return Run(
      handle, Entry::ChangeWithoutPause, container,
      [&] { return NetworkNTAssignDriveLetter(handle, letter, container, partition); },
      [&](void* owner) { return FsaNTAssignDriveLetter(owner, letter, container, partition); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_AssignDriveLetter(ctx, letter, container, partition); });
}

FSA_STATUS FsaNTRemoveDriveLetter(void* handle, char letter) {
  // With no container there is no owner to look up, so no partner call is given; the request is
  // answered remotely or locally.
  return Run(
      handle, Entry::Change, nullptr, [&] { return NetworkNTRemoveDriveLetter(handle, letter); }, nullptr,
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_RemoveDriveLetter(ctx, letter); });
}

FSA_STATUS FsaNTRemoveDriveLetters(void* handle, const tag_FSA_CONTAINER* container, u32 partition) {
  return Run(
      handle, Entry::Change, container,
      [&] { return NetworkNTRemoveDriveLetters(handle, container, partition); },
      [&](void* owner) { return FsaNTRemoveDriveLetters(owner, container, partition); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_RemoveDriveLetters(ctx, container, partition); });
}

FSA_STATUS FsaNTGetByContainer(void* handle, const tag_FSA_CONTAINER* container, u32 size,
                               FSA_NT_PARTITION_INFO* info) {
  return Run(
      handle, Entry::Query, container, [&] { return NetworkNTGetByContainer(handle, container, size, info); },
      [&](void* owner) { return FsaNTGetByContainer(owner, container, size, info); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_GetByContainer(ctx, container, size, info); });
}

// Only the handle and the access mode are checked; no guard, no API mutex.
FSA_STATUS FsaNTGetByDriveLetter(void* handle, char letter, u32 size, FSA_DRIVE_LETTER_INFO* info) {
  // Does not go through Run: the access class checked is FSA_CLASS_TASK, and the paused state is
  // never consulted.
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  if (ctx == nullptr) return FSA_STS_INVALID_HANDLE;
  if (FSA_STATUS status = FsaCheckAccessClass(ctx->accessMode, FSA_CLASS_TASK); status != FSA_STS_SUCCESS)
    return status;
  try {
    // No partner forwarding exists here, since a drive letter names no container.
    if (ctx->connectionKind == FSA_CONN_REMOTE) return NetworkNTGetByDriveLetter(handle, letter, size, info);
    return NTC_lcl_GetByDriveLetter(ctx, letter, size, info);
  } catch (FSA_STATUS status) {
    return status;
  }
}

FSA_STATUS FsaNTCheckFTDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container,
                                       int* isFaultTolerant) {
  return Run(
      handle, Entry::Query, container,
      [&] { return NetworkNTCheckFTDiskOnContainer(handle, container, isFaultTolerant); },
      [&](void* owner) { return FsaNTCheckFTDiskOnContainer(owner, container, isFaultTolerant); },
      [&](FSAAPI_CONTEXT* ctx) {
        // Any nonzero answer becomes 1 in *isFaultTolerant; a null output pointer is skipped and
        // the call still succeeds.
        const u32 found = NTC_lcl_CheckFTDiskOnContainer(ctx, container);
        if (isFaultTolerant != nullptr) *isFaultTolerant = found != 0;
        return FSA_STS_SUCCESS;
      });
}

FSA_STATUS FsaNTCheckDynamicDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container,
                                            u32* partitionCount, int* isDynamic, u32* spansContainers,
                                            u32* hasFileSystem) {
  // The outputs are cleared before Run so that every early return (bad handle, paused adapter, a
  // thrown status) leaves them 0 rather than as the caller had them.
  if (partitionCount != nullptr) *partitionCount = 0;
  if (isDynamic != nullptr) *isDynamic = 0;
  if (spansContainers != nullptr) *spansContainers = 0;
  if (hasFileSystem != nullptr) *hasFileSystem = 0;
  return Run(
      handle, Entry::Query, container,
      [&] {
        return NetworkNTCheckDynamicDiskOnContainer(handle, container, partitionCount, isDynamic,
                                                    spansContainers, hasFileSystem);
      },
      nullptr,
      [&](FSAAPI_CONTEXT* ctx) {
        const u32 dynamic = NTV_IsDynamicDiskContainer(ctx, container);
        if (isDynamic != nullptr) *isDynamic = dynamic != 0;
        // The span, file-system and partition-count queries are made only for a dynamic-disk
        // container; otherwise those outputs stay at the 0 set above.
        if (dynamic != 0) {
          const u32 spans = NTV_DoesCtrDynamicDiskSpanCtrs(ctx, container);
          const u32 fileSystem = NTV_DoesCtrDynamicDiskHaveFs(ctx, container);
          const u32 count = NTV_GetDynamicDiskPartitionCountCtr(ctx, container);
          if (spansContainers != nullptr) *spansContainers = spans;
          if (hasFileSystem != nullptr) *hasFileSystem = fileSystem;
          if (partitionCount != nullptr) *partitionCount = count;
        }
        return FSA_STS_SUCCESS;
      });
}

FSA_STATUS FsaNTFormatW(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const wchar_t* label,
                        u32 word1, u32 word2) {
  // Format names only a drive letter, so there is no container to route and no partner forwarding.
  return Run(
      handle, Entry::Change, nullptr,
      [&] { return NetworkNTFormatW(handle, letter, type, label, word1, word2); }, nullptr,
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_FormatW(ctx, letter, type, label, word1, word2); });
}

FSA_STATUS FsaNTFormatA(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const char* label,
                        u32 word1, u32 word2) {
  // A null label goes on to the wide call as null, without the length test or conversion.
  if (label == nullptr) return FsaNTFormatW(handle, letter, type, nullptr, word1, word2);
  // The length is tested before the handle, so an overlong label gives FSA_STS_BUFFER_TOO_SMALL
  // even on a bad handle; e.g. 257 characters fail, 256 pass and fill the 257-slot buffer with its
  // terminator.
  if (std::strlen(label) > FSA_NT_LABEL_MAX) return FSA_STS_BUFFER_TOO_SMALL;
  wchar_t wide[FSA_NT_LABEL_MAX + 1];
  // The count passed is the whole buffer, terminator slot included (257 for a 256-character
  // limit).
  FA_mbstowcs(wide, label, static_cast<int>(FSA_NT_LABEL_MAX + 1));
  // Setting the last slot makes the string end inside the buffer whatever the conversion wrote
  // there.
  wide[FSA_NT_LABEL_MAX] = L'\0';
  return FsaNTFormatW(handle, letter, type, wide, word1, word2);
}

FSA_STATUS FsaNTUpdateSnapshotW(void* handle, tag_FSA_CONTAINER* container, void* secondHandle, u32 word) {
  // Snapshot refresh has no partner call: a partner's container is handled by the local entry.
  return Run(
      handle, Entry::Change, container,
      [&] { return NetworkNTUpdateSnapshotW(handle, container, secondHandle, word); }, nullptr,
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_UpdateSnapshotW(ctx, container, secondHandle, word); });
}

// No string argument is taken, so the narrow variant forwards its arguments unchanged to the wide
// call.
FSA_STATUS FsaNTUpdateSnapshotA(void* handle, tag_FSA_CONTAINER* container, void* secondHandle, u32 word) {
  return FsaNTUpdateSnapshotW(handle, container, secondHandle, word);
}

FSA_STATUS FsaNTExtendNativeFileSystem(void* handle, const tag_FSA_CONTAINER* container) {
  // Extension is forwarded to the partner's handle when the cluster partner owns the container.
  return Run(
      handle, Entry::Change, container, [&] { return NetworkNTExtendNativeFileSystem(handle, container); },
      [&](void* owner) { return FsaNTExtendNativeFileSystem(owner, container); },
      [&](FSAAPI_CONTEXT* ctx) { return NTC_lcl_ExtendNativeFileSystem(ctx, container); });
}
