// The library's engineering entry: the controller's partition table,
// container tree, battery readings and history logs as fixed-column text,
// handed piece by piece to a callback; the configuration dump to a file and
// the reload of the container configuration.
#pragma once

#include "api/fsa_types.h"

// Receives one formatted piece of text (at most 255 characters).
typedef void (*FSA_DIAG_CALLBACK)(const char* text, void* data);

enum FSA_DIAG_OPERATION : u32 {
  FSA_DIAG_TEXT = 0,             // argument: u32* section mask
  FSA_DIAG_DUMP_CONFIG = 1,      // argument: file name (char*, only read)
  FSA_DIAG_LOAD_CONTAINERS = 2,  // reload in maintenance mode; needs a read-write open
  FSA_DIAG_RECONFIG = 3,
  FSA_DIAG_BATTERY = 5,          // the battery section alone
};

// Sections of the text dump (printed in the order partitions, containers,
// battery, last run's history, current run's history).
constexpr u32 FSA_DIAG_PARTITIONS = 0x1;
constexpr u32 FSA_DIAG_CONTAINERS = 0x2;
constexpr u32 FSA_DIAG_HISTORY_LAST = 0x4;
constexpr u32 FSA_DIAG_HISTORY_CURRENT = 0x8;
constexpr u32 FSA_DIAG_BATTERY_INFO = 0x10;
constexpr u32 FSA_DIAG_ALL = 0xFFFFFFFF;

FSA_STATUS FsaDiagnostic(void* handle, u32 operation, void* argument, FSA_DIAG_CALLBACK callback, void* data);
// The same on the clustered adapter of that index (3 when there is none).
FSA_STATUS FsaDiagnosticEx(void* handle, u32 index, u32 operation, void* argument, FSA_DIAG_CALLBACK callback,
                           void* data);

// The size text of the container listing ("%4dGB", "%4.1fMB", ...), into
// out (at least 16 bytes); returns out.
char* FsaDiagSizeString(int sectors, char* out);
