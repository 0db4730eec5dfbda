// Adapter-initiated FIBs (AIFs): the event FIBs an adapter queues for its
// receivers, and the records they carry.
#pragma once

#include <cstddef>

#include "port/fsa_fib.h"

// An AIF is a FIB whose Size is 40 plus the length of its data; the AIF
// command is the u32 at FIB byte 32 and the data starts at FIB byte 40.
constexpr u32 AIF_COMMAND_OFFSET = 32;
constexpr u32 AIF_DATA_OFFSET = 40;
constexpr u32 AIF_DATA_SIZE = FSA_FIB_SIZE - AIF_DATA_OFFSET;

enum FSA_AIF_COMMAND : u32 {
  AifCmdEventNotify = 1,
  AifCmdJobProgress = 2,
  AifCmdAPIReport = 3,
  AifCmdDriverNotify = 4,
};

constexpr u32 FSA_EVENT_DETAILS_SIZE = 320;

#pragma pack(push, 1)
struct AifJobDesc {
  u32 jobId;
  u32 jobType;
  u32 target;
  u32 unused;
};

struct AifJobProgressReport {
  AifJobDesc desc;
  u32 status;
  u32 total;
  u32 done;
  u32 passThrough1;
  u32 passThrough2;
};
#pragma pack(pop)

static_assert(sizeof(AifJobDesc) == 16);
static_assert(sizeof(AifJobProgressReport) == 36);
static_assert(offsetof(AifJobProgressReport, status) == 16);
static_assert(offsetof(AifJobProgressReport, done) == 24);
