// The firmware's profiler (FIB 121 and 122, the description of command 159)
// and its interrupt moderation values (FIB 126 to 128).
#include <cstring>

#include "ctlemu/firmware/ct_handler_support.h"
#include "ctlemu/firmware/dispatch.h"

namespace ctlemu {

namespace {

static_assert(kFirmwareInvalidCommand == FIB_FIRMWARE_UNKNOWN_COMMAND);

// What the firmware answers in payload word 0: done, or a value it cannot take.
constexpr u32 kFibDone = 0;
constexpr u32 kFibValueRefused = 2;
// Payload sizes of the requests.
constexpr u16 kProfileRequestSize = 0;
constexpr u16 kModerationSetSize = 4;
constexpr u16 kModerationReadSize = 12;

// 121 starts the profiler afresh, 122 stops it; what it collected stays.
int ProfileSwitch(FibCall& call, bool start) {
  if (call.fib.Size != kProfileRequestSize) return EINVAL;
  FirmwareSettings& f = call.adapter.firmware;
  if (start) f.profile.clear();
  f.profiling = start;
  call.changed = true;
  FibSetPayloadWord(call.fib, 0, kFibDone);
  return 0;
}

// 126 and 127: the new timer or count in payload word 0.
int SetModeration(FibCall& call, bool timer) {
  if (call.fib.Size != kModerationSetSize) return EINVAL;
  const u32 value = FibPayloadWord(call.fib, 0);
  if (value > (timer ? kMaxModerationTimer : kMaxModerationCount)) {
    FibSetPayloadWord(call.fib, 0, kFibValueRefused);
    return 0;
  }
  (timer ? call.adapter.firmware.moderationTimer : call.adapter.firmware.moderationCount) = value;
  call.changed = true;
  FibSetPayloadWord(call.fib, 0, kFibDone);
  return 0;
}

// 128: the timer in payload word 1, the count in word 2.
int ReadModeration(FibCall& call) {
  if (call.fib.Size != kModerationReadSize) return EINVAL;
  FibSetPayloadWord(call.fib, 0, kFibDone);
  FibSetPayloadWord(call.fib, 1, call.adapter.firmware.moderationTimer);
  FibSetPayloadWord(call.fib, 2, call.adapter.firmware.moderationCount);
  return 0;
}

// 159: word 0 whether the profiler runs, 1 the entries collected, 2 an
// entry's size, 3 where they are in controller memory.
u32 ProfileDescription(CtCall& call) {
  const FirmwareSettings& f = call.adapter.firmware;
  profile_struct p{};
  p.word[0] = f.profiling ? 1 : 0;
  p.word[1] = f.ProfileEntries();
  p.word[2] = kProfileEntrySize;
  p.word[3] = kProfileAddress;
  CtReply(call, p);
  call.param[0] = CT_OK;
  return 0;
}

const bool kRegistered = [] {
  const CtCommandRow rows[] = {
      {CT_GET_PROFILE_STRUCT, "GET_PROFILE_STRUCT", ProfileDescription},
  };
  RegisterCtCommands(rows);
  RegisterFibHandler(StartProfile, "StartProfile", [](FibCall& c) { return ProfileSwitch(c, true); });
  RegisterFibHandler(TermProfile, "TermProfile", [](FibCall& c) { return ProfileSwitch(c, false); });
  RegisterFibHandler(SetInterruptDefTimer, "SetInterruptDefTimer", [](FibCall& c) { return SetModeration(c, true); });
  RegisterFibHandler(SetInterruptDefCount, "SetInterruptDefCount", [](FibCall& c) { return SetModeration(c, false); });
  RegisterFibHandler(GetInterruptDefStatus, "GetInterruptDefStatus", ReadModeration);
  return true;
}();

}  // namespace

}  // namespace ctlemu
