// Opening the files that scripts are read from, with the identity that tells
// one file from another whatever path names it, and reading lines of text
// from them and from standard input.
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

// What reading one line of text found.
struct FAUX_TEXT_LINE {
  int any;      // something was read; 0 at the end of the input
  int tooLong;  // the text did not fit its room (what fits is kept)
  int nul;      // the line holds a NUL character
  int endless;  // no line end came within the give-up count
};

// Reads one line from `stream` into `line`, which has room for `room`
// characters and the terminator. The line is the text before its first CR or
// LF: what follows a CR up to the LF is no part of it, so a line that ends in
// CR LF reads as the same line ending in LF. The rest of a line that does not
// fit is still read, so the next read starts at the next line. With
// `giveUp` > 0 the read stops once that many characters came without a line
// end. A read interrupted by a signal goes on.
FAUX_TEXT_LINE faux_ReadTextLine(std::FILE* stream, char* line, int room, long giveUp);
