// The event records of the mail commands and the switch decoding that makes them.
#pragma once

#include "api/fsa_types.h"

class CParamValueArray;

// One controller event a mail message is for.
struct MAIL_MESSAGE_MASK {
  u32 eventClass;
  u32 subEvent;  // 0 for classes without sub-events
  char name[80];
};
static_assert(sizeof(MAIL_MESSAGE_MASK) == 88);

// The records a mail command holds.
constexpr int MAIL_RECORD_ROOM = 60;

// Fills `records` (room for MAIL_RECORD_ROOM) from the event switches of the
// command, or with every event when forceAll is nonzero or "/all" is on;
// returns how many the switches name, which may exceed the room (only the
// first MAIL_RECORD_ROOM are stored).
int GetMailFlags(CParamValueArray& params, MAIL_MESSAGE_MASK* records, int forceAll);
