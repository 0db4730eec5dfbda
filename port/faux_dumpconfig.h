// The configuration dump: a controller's slice count, serial number, NVRAM
// image and the configuration area of every slice, written as one file.
#pragma once

#include "api/fsa_types.h"

class FSAAPI_CONTEXT;

// Layout of the dump file.
constexpr u32 FAUX_DUMP_SERIAL_AT = 4;
constexpr u32 FAUX_DUMP_NVRAM_AT = 512;
constexpr u32 FAUX_DUMP_NVRAM_ROOM = 8192;
constexpr u32 FAUX_DUMP_SLICES_AT = FAUX_DUMP_NVRAM_AT + FAUX_DUMP_NVRAM_ROOM;  // 8704
constexpr u32 FAUX_DUMP_SLICE_BYTES = 65536;

// Writes the dump of the adapter into a new file of that name: created
// exclusively (an existing file or link is refused), owner-only, never
// through a symbolic link. Failures are thrown as FSA_STATUS (162 the file
// cannot be created, 163 seek, 164 write, 165 a slice that cannot be read,
// 91 no memory); a created file is left in place.
void faos_MiscDumpConfigData(FSAAPI_CONTEXT* ctx, const char* fileName);
