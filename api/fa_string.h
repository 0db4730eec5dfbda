// The library's narrow and wide string helpers and the port-help calls that
// export the port layer's sleep, semaphores and mutexes.
#pragma once

#include <cstddef>
#include <cwchar>

#include "api/fsa_types.h"

char* FA_strupr(char* text);
char* FA_strlwr(char* text);
wchar_t* FA_wcsupr(wchar_t* text);
wchar_t* FA_wcslwr(wchar_t* text);
int FA_wcslen(const wchar_t* text);
wchar_t* FA_wcscpy(wchar_t* dst, const wchar_t* src);
// The n-bounded copies add no terminator when the bound stops them.
wchar_t* FA_wcsncpy(wchar_t* dst, const wchar_t* src, int n);
wchar_t* FA_wcscat(wchar_t* dst, const wchar_t* src);
wchar_t* FA_wcsncat(wchar_t* dst, const wchar_t* src, int n);
int FA_wcscmp(const wchar_t* a, const wchar_t* b);
int FA_wcsncmp(const wchar_t* a, const wchar_t* b, int n);
long FA_wcstol(const wchar_t* text, wchar_t** end, int base);
int FA_mbstowcs(wchar_t* dst, const char* src, int n);
int FA_wcstombs(char* dst, const wchar_t* src, int n);
// Fills a fixed-width field of `width` bytes: at most `width` characters of
// `text` (none when it is null), then zeros. A text of `width` characters or
// more leaves the field unterminated, as such fields are on the wire.
void FA_CopyPadded(char* field, const char* text, size_t width);

FSA_STATUS FsaPHSleep(u32 ms);
FSA_STATUS FsaPHBreakInDebugger();
FSA_STATUS FsaPHCreateSemaphore(void** semaphore);
FSA_STATUS FsaPHSetSemaphore(void* semaphore);
FSA_STATUS FsaPHWaitForSemaphore(void* semaphore);
FSA_STATUS FsaPHDestroySemaphore(void* semaphore);
FSA_STATUS FsaPHCreateMutex(void** mutex);
FSA_STATUS FsaPHWaitForMutex(void* mutex);
FSA_STATUS FsaPHReleaseMutex(void* mutex);
FSA_STATUS FsaPHDestroyMutex(void* mutex);
