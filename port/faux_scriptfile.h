// Opening the files that scripts are read from, with the identity that tells
// one file from another whatever path names it.
#pragma once

#include <cstdio>

#include "api/fsa_types.h"

// The file a stream reads: its device and inode number.
struct FAUX_FILE_IDENTITY {
  u64 device;
  u64 inode;
};

inline bool operator==(const FAUX_FILE_IDENTITY& a, const FAUX_FILE_IDENTITY& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Opens `path` for reading and fills `identity`. A directory, which opens but
// cannot be read as lines, gives null with errno EISDIR; any other failure
// gives null with the open's errno.
std::FILE* faux_OpenScriptFile(const char* path, FAUX_FILE_IDENTITY* identity);
