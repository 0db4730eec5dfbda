// The library's own revision and the revision compatibility rule applied to
// the caller, the controller software and the driver at open.
#pragma once

#include "api/fsa_types.h"

// Parties whose revisions are compared.
enum RevComponent : u32 {
  RevApplication = 1,
  RevService = 3,
  RevApi = 4,
  RevMiniport = 6,
  RevControllerSoftware = 7,
  RevRemoteApi = 9,
};

struct RevCompareRow {
  u32 a;
  u32 b;
  u32 minBForA;
  u32 minAForB;
};
constexpr u32 RevCompareTableLength = 16;
extern const RevCompareRow RevCompareTable[RevCompareTableLength];

// The external revision word: the bytes dash 0, type 4, minor 4, major 2.
constexpr u32 FSA_API_EXTERNAL_REV = 0x02040400;

u32 RevGetBuildNumber();
u32 RevGetExternalRev();
u32 RevGetFullRevision(FsaRevision* out);
int RevCheckCompatibility(u32 a, u32 b, unsigned long build);
