// Trace calls beyond the shared trace interface: the line writer that signal
// handlers may use, and the module names.
#pragma once

#include "api/fsa_types.h"

// Writes one trace line with `text` as it stands (no formatting), using only
// calls that are safe inside a signal handler.
void faux_DbgFileSignalSafePrint(u64 module, int level, const char* text);

// The name a trace line shows for a module mask: "????" unless the mask is
// exactly one module.
const char* fauxDbgFileModuleName(u64 module);

// The highest level written (0: trace off).
int FsaUxDbgFileGetLevel();
