// The library's revision and the table-driven compatibility rule.
#include "api/fa_revision.h"

#include <cstring>

const RevCompareRow RevCompareTable[RevCompareTableLength] = {
    {1, 4, 2120, 2120},  // application against this library
    {2, 4, 2120, 2120},
    {2, 5, 257, 257},
    {2, 6, 257, 257},
    {2, 7, 257, 257},
    {4, 5, 2120, 2120},
    {4, 6, 2120, 2120},  // this library against the miniport driver
    {4, 7, 2120, 2120},  // this library against the controller software
    {4, 3, 2120, 2120},
    {5, 6, 100, 100},
    {5, 7, 257, 257},
    {6, 7, 257, 257},
    {6, 8, 100, 100},
    {4, 3, 2120, 2120},
    {4, 9, 2120, 2120},
    {3, 9, 2120, 2120},
};

u32 RevGetBuildNumber() { return FSA_API_BUILD; }

u32 RevGetExternalRev() { return FSA_API_EXTERNAL_REV; }

u32 RevGetFullRevision(FsaRevision* out) {
  u32 word = FSA_API_EXTERNAL_REV;
  std::memcpy(out, &word, 4);
  out->build = FSA_API_BUILD;
  return word;
}

int RevCheckCompatibility(u32 a, u32 b, unsigned long build) {
  if (build > FSA_API_BUILD) return 1;
  for (const RevCompareRow& row : RevCompareTable) {
    if (row.a == a && row.b == b) return row.minBForA <= build;
    if (row.b == a && row.a == b) return row.minAForB <= build;
  }
  return 0;
}
