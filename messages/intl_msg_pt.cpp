// The message table: built from the compiled-in texts on first use, read and
// rewritten in place by message id.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "messages/intl_msg.h"
#include "messages/intl_msg_table.h"

namespace {

struct MessageText {
  u32 id;
  const char* text;
};

constexpr MessageText kMessageTexts[] = {
#include "messages/intl_msg_texts.inc"
};

constexpr u32 kTextCount = sizeof(kMessageTexts) / sizeof(kMessageTexts[0]);

constexpr bool IdsAscend() {
  for (u32 i = 1; i < kTextCount; ++i)
    if (kMessageTexts[i - 1].id >= kMessageTexts[i].id) return false;
  return true;
}
static_assert(IdsAscend(), "message ids must stand in ascending order");

// Bytes the texts fill in the text block: each text's room and its terminator.
constexpr u32 TextBlockSize() {
  u32 total = 0;
  for (const MessageText& m : kMessageTexts) total += IntlMsgRoom(m.text) + 1;
  return total;
}

constexpr u32 kHighestId = kMessageTexts[kTextCount - 1].id;
static_assert(kTextCount == 1259 && kHighestId == 8028, "ids 1 to 1230 and 8000 to 8028");

// The text block has the size the table has always had; the texts fill its
// start and the rest stays NUL. Should the texts ever grow past it, the block
// grows with them.
constexpr u32 kTextBlockBytes = 99226;
constexpr u32 kBlockSize = TextBlockSize() > kTextBlockBytes ? TextBlockSize() : kTextBlockBytes;

// Guards the build, every lookup and every replacement: replacements come
// from the main thread and from adapter event threads.
std::mutex tableMutex;

}  // namespace

u32 TotalRecord = 0;
u32 TotalBufferSize = 0;
MESSAGE_RECORD* RecordTable = nullptr;
MESSAGE_RECORD* RecordPtr = nullptr;
char* MessageBuffer = nullptr;
int tableInitialized = 0;

u32 IntlMsgTextCount() { return kTextCount; }
u32 IntlMsgTextBytes() {
  constexpr u32 bytes = TextBlockSize();
  return bytes;
}

// Fills the record array and the text block, one text after another.
static void InitMessageTable() {
  u32 offset = 0;
  for (const MessageText& m : kMessageTexts) {
    u32 room = IntlMsgRoom(m.text);
    // strncpy pads a text shorter than its room with NULs.
    strncpy(MessageBuffer + offset, m.text, room);
    MessageBuffer[offset + room] = '\0';
    *RecordPtr = MESSAGE_RECORD{m.id, room, offset};
    ++RecordPtr;
    offset += room + 1;
  }
}

// Builds the table; when memory runs out the table stays unbuilt and every
// text call answers "no such message".
static int main1() {
  TotalRecord = kHighestId;
  TotalBufferSize = kBlockSize;
  RecordTable = static_cast<MESSAGE_RECORD*>(calloc(TotalRecord + 1, sizeof(MESSAGE_RECORD)));
  MessageBuffer = static_cast<char*>(calloc(TotalBufferSize + 1, 1));
  if (RecordTable == nullptr || MessageBuffer == nullptr) {
    free(RecordTable);
    free(MessageBuffer);
    RecordTable = nullptr;
    MessageBuffer = nullptr;
    return 0;
  }
  RecordPtr = RecordTable;
  InitMessageTable();
  return 1;
}

// Called with tableMutex held.
static bool EnsureTable() {
  if (tableInitialized == 0 && main1() != 0) tableInitialized = 1;
  return tableInitialized != 0;
}

// Called with tableMutex held, after EnsureTable.
static MESSAGE_RECORD* FindRecord(u32 messageId) {
  if (messageId > TotalRecord) return nullptr;
  for (MESSAGE_RECORD* r = RecordTable; r != RecordPtr; ++r)
    if (r->id == messageId) return r;
  return nullptr;
}

// Stores `text` (already narrow, at most `room` bytes) into a record's room.
static void StoreText(const MESSAGE_RECORD* r, const char* text) {
  char* dest = MessageBuffer + r->offset;
  strncpy(dest, text, r->length);
  dest[r->length] = '\0';
}

u32 FsaGetStringA(char* buffer, u32* size, u32 messageId) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (!EnsureTable()) return FSA_MSG_NOT_FOUND;
  const MESSAGE_RECORD* r = FindRecord(messageId);
  if (r == nullptr) return FSA_MSG_NOT_FOUND;
  if (size == nullptr) return FSA_MSG_BUFFER_TOO_SMALL;
  u32 needed = r->length + 1;
  if (buffer == nullptr || needed > *size) {
    *size = needed;
    return FSA_MSG_BUFFER_TOO_SMALL;
  }
  *size = needed;
  strncpy(buffer, MessageBuffer + r->offset, needed);
  buffer[needed - 1] = '\0';
  return FSA_MSG_OK;
}

u32 FsaGetStringW(wchar_t* buffer, u32* size, u32 messageId) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (!EnsureTable()) return FSA_MSG_NOT_FOUND;
  const MESSAGE_RECORD* r = FindRecord(messageId);
  if (r == nullptr) return FSA_MSG_NOT_FOUND;
  if (size == nullptr) return FSA_MSG_BUFFER_TOO_SMALL;
  u32 needed = r->length + 1;
  if (buffer == nullptr || needed > *size) {
    *size = needed;
    return FSA_MSG_BUFFER_TOO_SMALL;
  }
  *size = needed;
  // A text never holds more characters than bytes, so it fits in `needed`.
  const char* src = MessageBuffer + r->offset;
  size_t left = strnlen(src, r->length);
  u32 out = 0;
  std::mbstate_t state{};
  while (left > 0 && out < r->length) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, src, left, &state);
    if (n == 0) break;
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      // Not a character of the current locale: pass the byte through.
      wc = static_cast<unsigned char>(*src);
      n = 1;
      state = std::mbstate_t{};
    }
    buffer[out++] = wc;
    src += n;
    left -= n;
  }
  std::fill(buffer + out, buffer + needed, L'\0');
  return FSA_MSG_OK;
}

u32 FsaPutStringA(const char* text, u32* size, u32 messageId) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (!EnsureTable()) return FSA_MSG_NOT_FOUND;
  const MESSAGE_RECORD* r = FindRecord(messageId);
  if (r == nullptr) return FSA_MSG_NOT_FOUND;
  if (size != nullptr && *size > r->length) *size = r->length;
  StoreText(r, text != nullptr ? text : "");
  return FSA_MSG_OK;
}

u32 FsaPutStringW(const wchar_t* text, u32* size, u32 messageId) {
  std::lock_guard<std::mutex> lock(tableMutex);
  if (!EnsureTable()) return FSA_MSG_NOT_FOUND;
  const MESSAGE_RECORD* r = FindRecord(messageId);
  if (r == nullptr) return FSA_MSG_NOT_FOUND;
  std::string narrow;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (const wchar_t* p = text != nullptr ? text : L""; *p != L'\0'; ++p) {
    size_t n = wcrtomb(bytes, *p, &state);
    if (n == static_cast<size_t>(-1)) {
      bytes[0] = '?';
      n = 1;
      state = std::mbstate_t{};
    }
    narrow.append(bytes, n);
    if (narrow.size() > r->length) {
      if (size != nullptr) *size = r->length + 1;
      return FSA_MSG_BUFFER_TOO_SMALL;
    }
  }
  if (size != nullptr && *size > r->length) *size = r->length;
  StoreText(r, narrow.c_str());
  return FSA_MSG_OK;
}

u32 FsaFreeStringResources() {
  std::lock_guard<std::mutex> lock(tableMutex);
  free(MessageBuffer);
  free(RecordTable);
  MessageBuffer = nullptr;
  RecordTable = nullptr;
  RecordPtr = nullptr;
  // The next text call builds the table afresh.
  tableInitialized = 0;
  return 0;
}
