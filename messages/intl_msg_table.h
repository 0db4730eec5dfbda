// The in-memory message table behind the text calls: its records and globals.
#pragma once

#include "api/fsa_types.h"

// One text of the table: where it lies in the text block and how much room it has.
struct MESSAGE_RECORD {
  u32 id;
  u32 length;  // room in the text block, without the terminator
  u32 offset;  // start of the text in the text block
};

// Highest message id, and the size of the text block (without its final byte).
extern u32 TotalRecord;
extern u32 TotalBufferSize;
extern MESSAGE_RECORD* RecordTable;  // TotalRecord + 1 slots, filled from the first
extern MESSAGE_RECORD* RecordPtr;    // one past the last filled record
extern char* MessageBuffer;          // TotalBufferSize + 1 bytes
extern int tableInitialized;

// Number of texts the table is built from, and the bytes their rooms and
// terminators take at the start of the text block.
u32 IntlMsgTextCount();
u32 IntlMsgTextBytes();

// The room a text gets: its bytes plus one for each double quote it holds.
constexpr u32 IntlMsgRoom(const char* text) {
  u32 room = 0;
  for (const char* p = text; *p != '\0'; ++p) room += (*p == '"') ? 2 : 1;
  return room;
}
