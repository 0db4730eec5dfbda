// Files the program creates for the user's data (profiles and other dumps):
// always a new file, never through a symbolic link, readable by the owner only.
#pragma once

#include <cstdio>

// Creates `path` as a new regular file and opens it for writing. Null when
// that fails; *alreadyExists is then 1 when something was at the path.
std::FILE* faos_CreateNewFile(const char* path, int* alreadyExists);

// As faos_CreateNewFile, but a regular file already at `path` is replaced: it
// is removed and a new one created in its place. Anything else there (a
// symbolic link, a directory) is left alone and the call fails.
std::FILE* faos_ReplaceFile(const char* path);
