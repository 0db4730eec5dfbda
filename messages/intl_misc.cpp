// Status texts: the status-to-message table, its lookups and replacements,
// and the run-time formatting of the port layer's status texts.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "messages/intl_msg.h"
#include "messages/intl_status.h"

namespace {

struct STATUS_TEXT_ROW {
  FSA_STATUS status;
  u32 messageId;
};

const STATUS_TEXT_ROW StatusTextTable[] = {
#include "messages/intl_status_table.inc"
};
static_assert(sizeof(StatusTextTable) / sizeof(StatusTextTable[0]) == 595);

// The text shown for a status without a row.
constexpr u32 kUntranslatedMessage = 312;

}  // namespace

u32 IntlStatusMessageId(FSA_STATUS status) {
  for (const STATUS_TEXT_ROW& row : StatusTextTable)
    if (row.status == status) return row.messageId;
  return 0;
}

u32 IntlStatusRowCount() { return sizeof(StatusTextTable) / sizeof(StatusTextTable[0]); }

FSA_STATUS IntlStatusRowStatus(u32 row) {
  return row < IntlStatusRowCount() ? StatusTextTable[row].status : 0;
}

u32 FsaGetErrorTextA(FSA_STATUS status, char* text) {
  u32 size = FSA_ERROR_TEXT_SIZE;
  u32 messageId = IntlStatusMessageId(status);
  if (messageId != 0 && FsaGetStringA(text, &size, messageId) == FSA_MSG_OK) return 1;
  // No row, or a text that cannot be fetched: the buffer never keeps stale words.
  size = FSA_ERROR_TEXT_SIZE;
  if (FsaGetStringA(text, &size, kUntranslatedMessage) != FSA_MSG_OK) text[0] = '\0';
  return 0;
}

u32 FsaGetErrorTextW(FSA_STATUS status, wchar_t* text) {
  char narrow[FSA_ERROR_TEXT_SIZE] = "";
  u32 result = FsaGetErrorTextA(status, narrow);
  if (mbstowcs(text, narrow, FSA_ERROR_TEXT_SIZE) == static_cast<size_t>(-1)) text[0] = L'\0';
  text[FSA_ERROR_TEXT_SIZE - 1] = L'\0';
  return result;
}

u32 FsaPutErrorTextA(FSA_STATUS status, const char* text) {
  u32 messageId = IntlStatusMessageId(status);
  if (messageId == 0) return 0;
  u32 size = FSA_ERROR_TEXT_SIZE;
  return FsaPutStringA(text, &size, messageId) == FSA_MSG_OK ? 1 : 0;
}

u32 FsaPutErrorTextW(FSA_STATUS status, wchar_t* text) {
  // Bounded both ways: a multibyte form can be longer than the wide text.
  char narrow[FSA_ERROR_TEXT_SIZE] = "";
  if (wcstombs(narrow, text, FSA_ERROR_TEXT_SIZE - 1) == static_cast<size_t>(-1)) narrow[0] = '\0';
  narrow[FSA_ERROR_TEXT_SIZE - 1] = '\0';
  u32 result = FsaPutErrorTextA(status, narrow);
  if (result != 0) {
    size_t room = wcslen(text) + 1;
    if (mbstowcs(text, narrow, room) == static_cast<size_t>(-1)) text[0] = L'\0';
    text[room - 1] = L'\0';
  }
  return result;
}

int faux_FmtString(int formatId, int targetId, ...) {
  char format[FSA_ERROR_TEXT_SIZE];
  char target[FSA_ERROR_TEXT_SIZE];
  u32 formatSize = sizeof(format);
  u32 targetSize = sizeof(target);
  if (FsaGetStringA(format, &formatSize, static_cast<u32>(formatId)) != FSA_MSG_OK ||
      FsaGetStringA(target, &targetSize, static_cast<u32>(targetId)) != FSA_MSG_OK)
    return 0;
  char formatted[2 * FSA_ERROR_TEXT_SIZE];
  va_list args;
  va_start(args, targetId);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  vsnprintf(formatted, sizeof(formatted), format, args);
#pragma GCC diagnostic pop
  va_end(args);
  // The replacement is clipped to the target text's room.
  return static_cast<int>(FsaPutStringA(formatted, &targetSize, static_cast<u32>(targetId)));
}
