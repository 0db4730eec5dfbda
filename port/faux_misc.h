// Small host services of the port layer: time of day, host name, OS type,
// last error, regular-expression match and debugging hooks.
#pragma once

#include <ctime>
#include <cstdio>
#include <cwchar>

#include "api/fsa_types.h"

class FSAAPI_CONTEXT;

// The time broken down into eight u16 fields.
struct FAOS_TIME_INFO {
  u16 year;     // four digits
  u16 month;    // 1 to 12
  u16 weekday;  // 0 = Sunday
  u16 day;      // 1 to 31
  u16 hour;
  u16 minute;
  u16 second;
  u16 milliseconds;
};
static_assert(sizeof(FAOS_TIME_INFO) == 16);

// This platform's OS type (a UNIX type).
constexpr u32 FAOS_OS_TYPE_UNIX = 4;

// Fills `out` with the current time, as UTC when `utc` is nonzero, else local.
void faos_GetTime(int utc, FAOS_TIME_INFO* out);
// Fills `out` from a given instant (seconds and milliseconds since the epoch).
void faux_BreakDownTime(time_t seconds, unsigned milliseconds, int utc, FAOS_TIME_INFO* out);

// The host name as wide text, cut to *room - 1 characters and terminated;
// *room is set to the characters written. 1, or 0 when no name is available.
int faos_GetHostName(wchar_t* out, u32* room);
// Converts a narrow host name the same way.
int faux_HostNameToWide(const char* name, wchar_t* out, u32* room);

u32 faos_GetOSType();
int faos_IsThereOCE(FSAAPI_CONTEXT* ctx);
int faos_GetLastError();

// Opens `path` with `flags` (and `mode` when it creates), never through a
// symbolic link and without blocking; only a regular file counts: anything
// else is closed again and gives -1 with errno EINVAL.
int faux_OpenRegularFile(const char* path, int flags, unsigned mode = 0);

// A stream for reading `path`, an existing regular file (never a device or
// a pipe that could block). Null with errno set.
std::FILE* faux_OpenFileForReading(const char* path);
// Removes a file this program created; 0, or -1 with errno set.
int faux_RemoveFile(const char* path);

// End offset of the first match of `pattern` (extended syntax) in `text`;
// 0 when the pattern does not compile or does not match.
int faux_MatchString(const char* text, const char* pattern);

void faos_OutputDebugString(char* text);
void faos_BreakInDebugger();
