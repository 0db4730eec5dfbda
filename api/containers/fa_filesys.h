// File-system requests to the controller (FIB command 300) and the calls
// that act on the file system a container holds: clearing it, and having
// the host refresh its view of it.
#pragma once

#include "api/fa_context.h"

// The host's file-system parameters; passed through to the port layer unread.
struct FSA_FILE_SYSTEM_PARAMETERS;

// Longest request and reply of a file-system FIB: its whole payload.
constexpr int FS_REQUEST_MAX_LENGTH = 480;

// Sends one file-system request and copies `replyLength` bytes of the reply
// back. A failed send is thrown as its status; a length above 480 (or below
// 0) is refused with 110 before anything is sent. Returns 1.
FSA_STATUS FS_SendReceiveFib(FSAAPI_CONTEXT* ctx, const void* request, int requestLength, void* reply,
                             int replyLength);

// Clears the container's file system, withdrawing its host disk meanwhile.
FSA_STATUS FsaRemoveFileSystem(void* handle, const tag_FSA_CONTAINER* container);
// Has the host refresh its view of the container's file system.
FSA_STATUS FsaUpdateFileSystem(void* handle, const tag_FSA_CONTAINER* container,
                               const FSA_FILE_SYSTEM_PARAMETERS* parameters);
