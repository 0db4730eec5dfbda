// The message table's public calls: texts by message id, replacement of texts,
// and the status-to-text table.
#pragma once

#include <cwchar>

#include "api/fsa_types.h"

// Results of the text calls.
constexpr u32 FSA_MSG_OK = 0;
constexpr u32 FSA_MSG_BUFFER_TOO_SMALL = 1;
constexpr u32 FSA_MSG_NOT_FOUND = 4;

// Size of the buffer every status-text call works with.
constexpr u32 FSA_ERROR_TEXT_SIZE = 320;

u32 FsaGetStringA(char* buffer, u32* size, u32 messageId);
u32 FsaGetStringW(wchar_t* buffer, u32* size, u32 messageId);
u32 FsaPutStringA(const char* text, u32* size, u32 messageId);
u32 FsaPutStringW(const wchar_t* text, u32* size, u32 messageId);
u32 FsaFreeStringResources();

// Status texts: `text` holds FSA_ERROR_TEXT_SIZE characters.
u32 FsaGetErrorTextA(FSA_STATUS status, char* text);
u32 FsaGetErrorTextW(FSA_STATUS status, wchar_t* text);
u32 FsaPutErrorTextA(FSA_STATUS status, const char* text);
u32 FsaPutErrorTextW(FSA_STATUS status, wchar_t* text);

// Formats the arguments with the text of `formatId` and stores the result as
// the text of `targetId` (used for the port layer's errno-bearing statuses).
int faux_FmtString(int formatId, int targetId, ...);
