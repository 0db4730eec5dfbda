// The host partition and drive-letter calls: a drive-letter host's own view
// of a container (partitions, file systems, drive letters, formatting,
// snapshot refresh, native file-system extension). This platform has no such
// view: the local requests answer 514, except the fault-tolerant and
// dynamic-disk checks, which answer that the container is neither.
#pragma once

#include <cwchar>

#include "api/fa_context.h"

typedef u32 FSA_FILESYSTEM_TYPE;
// Records of a drive-letter host; nothing on this platform fills them.
struct FSA_NT_PARTITION_INFO;
struct FSA_DRIVE_LETTER_INFO;

// Longest volume label a format takes.
constexpr size_t FSA_NT_LABEL_MAX = 256;

FSA_STATUS FsaNTCreatePartition(void* handle, const tag_FSA_CONTAINER* container, int kind, u64 offset,
                                u64 size, u32* partition);
FSA_STATUS FsaNTCreateFileSystem(void* handle, const tag_FSA_CONTAINER* container, u32 partition,
                                 FSA_FILESYSTEM_TYPE type);
FSA_STATUS FsaNTRemovePartition(void* handle, const tag_FSA_CONTAINER* container, u32 partition);
FSA_STATUS FsaNTAssignDriveLetter(void* handle, char letter, const tag_FSA_CONTAINER* container,
                                  u32 partition);
FSA_STATUS FsaNTRemoveDriveLetter(void* handle, char letter);
FSA_STATUS FsaNTRemoveDriveLetters(void* handle, const tag_FSA_CONTAINER* container, u32 partition);
FSA_STATUS FsaNTGetByContainer(void* handle, const tag_FSA_CONTAINER* container, u32 size,
                               FSA_NT_PARTITION_INFO* info);
FSA_STATUS FsaNTGetByDriveLetter(void* handle, char letter, u32 size, FSA_DRIVE_LETTER_INFO* info);
// 1 with *isFaultTolerant 0 for a local container.
FSA_STATUS FsaNTCheckFTDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container,
                                       int* isFaultTolerant);
// All four outputs cleared first; 1 with all 0 for a local container.
FSA_STATUS FsaNTCheckDynamicDiskOnContainer(void* handle, const tag_FSA_CONTAINER* container,
                                            u32* partitionCount, int* isDynamic, u32* spansContainers,
                                            u32* hasFileSystem);
FSA_STATUS FsaNTFormatW(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const wchar_t* label,
                        u32 word1, u32 word2);
// A label longer than FSA_NT_LABEL_MAX gives 5 before any other test.
FSA_STATUS FsaNTFormatA(void* handle, char letter, FSA_FILESYSTEM_TYPE type, const char* label,
                        u32 word1, u32 word2);
FSA_STATUS FsaNTUpdateSnapshotW(void* handle, tag_FSA_CONTAINER* container, void* secondHandle, u32 word);
FSA_STATUS FsaNTUpdateSnapshotA(void* handle, tag_FSA_CONTAINER* container, void* secondHandle, u32 word);
FSA_STATUS FsaNTExtendNativeFileSystem(void* handle, const tag_FSA_CONTAINER* container);
