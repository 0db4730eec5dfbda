// The debug trace file: one line appended per enabled trace call.
#pragma once

#include "api/fsa_types.h"

// Trace modules: one bit each of a u64 (low word, high word << 32).
constexpr u64 FAUX_MOD_DEBUG = 0x100;
// Low-word modules sit in bits 8 and 9, and in bits 20 to 24.
constexpr u64 FAUX_MOD_THROW = 0x200;
constexpr u64 FAUX_MOD_AIF = 0x100000;
constexpr u64 FAUX_MOD_DRIVER = 0x200000;
constexpr u64 FAUX_MOD_FIB = 0x400000;
constexpr u64 FAUX_MOD_IOCTL = 0x800000;
constexpr u64 FAUX_MOD_SNMP = 0x1000000;
// High-word modules are shifted by 32. FsaUxDbgFileSetModule(0, 0x1) therefore enables LOCK.
constexpr u64 FAUX_MOD_LOCK = 0x1ull << 32;
constexpr u64 FAUX_MOD_MUTEX = 0x2ull << 32;
constexpr u64 FAUX_MOD_SEMA = 0x4ull << 32;
constexpr u64 FAUX_MOD_SIGNAL = 0x8ull << 32;
constexpr u64 FAUX_MOD_THREAD = 0x10ull << 32;
constexpr u64 FAUX_MOD_LATER = 0x1000ull << 32;
constexpr u64 FAUX_MOD_MISC = 0x2000ull << 32;
constexpr u64 FAUX_MOD_MISSED = 0x4000ull << 32;
constexpr u64 FAUX_MOD_TERM = 0x8000ull << 32;
constexpr u64 FAUX_MOD_TEXT = 0x10000ull << 32;

// Returns 1 for an accepted -L, -F or -M option and 0 otherwise. The argument is uppercased in
// place.
int FsaUxParseCmdLineArg(char* arg);
void FsaUxDbgFileSetLevel(int level);
void FsaUxDbgFileSetAll();
void FsaUxDbgFileSetAdapter();
void FsaUxDbgFileSetInfra();
void FsaUxDbgFileSetOther();
void FsaUxDbgFileSetModule(u32 low, u32 high);
void FsaUxDbgFileClrModule(u32 low, u32 high);
int FsaUxDbgFileTstModule(u32 low, u32 high);
char* FsaUxDbgFileSetName(char* name);
const char* FsaUxDbgFileGetName();
// The format attribute lets the compiler check the variadic arguments against `format`.
void FsaUxDbgFilePrintf(u64 module, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Returns FSA_STS_SUCCESS, FSA_STS_UX_TRACE_OFF when the level is 0, or FSA_STS_UX_DEBUG_FILE_OPEN
// when the file cannot be opened.
FSA_STATUS FsaUxDbgFileInUse();
// Empties the trace file, but only when FsaUxDbgFileInUse succeeds first.
FSA_STATUS FsaUxDbgFileOpenEmptyClose();
