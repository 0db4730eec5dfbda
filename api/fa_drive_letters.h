// The host's drive letters: linking one to a container, removing a link, and
// which letters the host uses. This platform names disks without letters, so
// every call that gets past its checks answers 514.
#pragma once

#include "api/fsa_types.h"

// Operations of FsaNTLinkForContainer; any other value is handled like 4.
enum FSA_NTLINK_OPERATION : int {
  FSA_NTLINK_ASSIGN = 1,
  FSA_NTLINK_REMOVE = 4,
  FSA_NTLINK_OTHER_5 = 5,  // no access check beyond the open
  FSA_NTLINK_OTHER_6 = 6,
};

// Letters 'A' to 'Z', one usage word each.
constexpr u32 FSA_DRIVE_LETTER_COUNT = 26;

// Assigns (1) the drive letter given as text to the container, or removes (4)
// the letter's link (container unused).
FSA_STATUS FsaNTLinkForContainer(void* handle, int operation, const tag_FSA_CONTAINER* container,
                                 const char* letter);
// One word per letter, nonzero when the host uses it; not written unless
// the call succeeds.
FSA_STATUS FsaGetDriveLetterUsage(void* handle, u32 usage[FSA_DRIVE_LETTER_COUNT]);

// The link operation on the open adapter whose serial number is given
// (found among the cluster list), or on the cluster member of that index.
FSA_STATUS FsaLinkForContainerExInternal(void* handle, u32 adapterSerial, int operation,
                                         const tag_FSA_CONTAINER* container, const char* letter);
FSA_STATUS FsaNTLinkForContainerEx(void* handle, u32 index, int operation, const tag_FSA_CONTAINER* container,
                                   const char* letter);
// The usage of the cluster member of that index (3 when there is none).
FSA_STATUS FsaGetDriveLetterUsageEx(void* handle, u32 index, u32 usage[FSA_DRIVE_LETTER_COUNT]);
