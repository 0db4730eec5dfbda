// The interpreter's string class: exact-size heap text and the lexical rules
// of the command language.
#include "cli/fc_string.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Every block comes from malloc and is released with free in the destructor and in Assign, so the
// two must stay paired; a failed allocation throws instead of returning null, so no caller checks
// for null.
char* AllocText(uint32_t size) {
  char* p = static_cast<char*>(std::malloc(size));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace

// An empty string still owns a one-byte block holding the terminator, so m_buffer is never null
// and m_size is never below 1.
CFCString::CFCString() : m_buffer(AllocText(1)), m_size(1) { m_buffer[0] = '\0'; }

CFCString::CFCString(const char* text) : m_buffer(nullptr), m_size(0) {
  if (!text) text = "";
  Assign(text, static_cast<uint32_t>(std::strlen(text)));
}

CFCString::CFCString(const CFCString& other) : m_buffer(nullptr), m_size(0) {
  ASSERT(&other != this);
  Assign(other.m_buffer, other.m_size - 1);
}

CFCString::~CFCString() { std::free(m_buffer); }

// Builds the new block before releasing the old one, so a source inside this
// string's own block stays valid while it is copied.
void CFCString::Assign(const char* text, uint32_t length) {
  // The block is sized to the text plus one, e.g. length 5 gives a 6-byte block and m_size 6;
  // there is no spare capacity.
  char* block = AllocText(length + 1);
  std::memcpy(block, text, length);
  block[length] = '\0';
  std::free(m_buffer);
  m_buffer = block;
  m_size = length + 1;
}

void CFCString::operator=(const CFCString& other) {
  if (&other == this) return;
  Assign(other.m_buffer, other.m_size - 1);
}

void CFCString::operator=(const char* text) {
  if (!text) text = "";
  Assign(text, static_cast<uint32_t>(std::strlen(text)));
}

void CFCString::operator+=(char c) {
  if (c == '\0') return;  // a NUL would break the length invariant
  // Each appended character reallocates: for "ab" (m_size 3) a 4-byte block receives 'a' and 'b',
  // c at index 2 and the NUL at index 3.
  char* block = AllocText(m_size + 1);
  std::memcpy(block, m_buffer, m_size - 1);
  block[m_size - 1] = c;
  block[m_size] = '\0';
  std::free(m_buffer);
  m_buffer = block;
  m_size += 1;
}

void CFCString::operator+=(const char* text) {
  if (!text) return;
  uint32_t add = static_cast<uint32_t>(std::strlen(text));
  // The old text is copied before its block is freed, so text may point into this string's own
  // buffer.
  char* block = AllocText(m_size + add);
  std::memcpy(block, m_buffer, m_size - 1);
  std::memcpy(block + m_size - 1, text, add);
  block[m_size - 1 + add] = '\0';
  std::free(m_buffer);
  m_buffer = block;
  m_size += add;
}

void CFCString::GetLeft(const char* source, int count) {
  // A negative count or a null source yields the empty string; strnlen caps count at the source
  // length, so GetLeft("abc", 5) gives "abc".
  if (!source || count < 0) count = 0;
  size_t n = source ? strnlen(source, static_cast<size_t>(count)) : 0;
  Assign(source ? source : "", static_cast<uint32_t>(n));
}

void CFCString::GetMid(const char* source, int start, int end) {
  if (!source || start < 0 || end <= start) {
    Assign("", 0);
    return;
  }
  size_t len = std::strlen(source);
  if (static_cast<size_t>(start) >= len) {
    Assign("", 0);
    return;
  }
  // end is exclusive: with "abcdef", start 2 and end 4 copy "cd"; an end past the text is cut at
  // the terminator by strnlen.
  size_t n = strnlen(source + start, static_cast<size_t>(end - start));
  Assign(source + start, static_cast<uint32_t>(n));
}

void CFCString::GetRight(const char* source, int start) {
  if (!source || start < 0) start = 0;
  if (!source) {
    Assign("", 0);
    return;
  }
  size_t len = std::strlen(source);
  // A start at or past the end, e.g. 3 in "abc", gives the empty string instead of reading beyond
  // the terminator.
  if (static_cast<size_t>(start) >= len) {
    Assign("", 0);
    return;
  }
  Assign(source + start, static_cast<uint32_t>(len - start));
}

void CFCString::Format(const char* format, ...) {
  char local[800];
  va_list args;
  va_start(args, format);
  // vsnprintf always terminates inside local; an encoding error (negative n) yields an empty
  // string.
  int n = std::vsnprintf(local, sizeof local, format, args);
  va_end(args);
  if (n < 0) local[0] = '\0';
  operator=(local);
}

int CFCString::GetLength() const {
  ASSERT(std::strlen(m_buffer) == m_size - 1);
  return static_cast<int>(m_size - 1);
}

const char* CFCString::GetString() const {
  ASSERT(m_buffer != nullptr);
  return m_buffer;
}

int CFCString::operator==(const char* text) const {
  if (!text) return 0;
  return std::strcmp(m_buffer, text) == 0 ? 1 : 0;
}

char CFCString::Lower(char c) const { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

void CFCString::TrimTrailingSpaces() {
  // Starts at the last character (m_size - 2) and works backward; for "ab  " i stops at 1 and the
  // result is "ab". Assign then shrinks the block, reading from the old block before freeing it.
  int i = static_cast<int>(m_size) - 2;
  while (i >= 0) {
    char c = m_buffer[i];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\0' && c != '\t') break;
    m_buffer[i] = '\0';
    --i;
  }
  Assign(m_buffer, static_cast<uint32_t>(i + 1));
}

char CFCString::At(int pos) const {
  // Reads past either end answer NUL, which the scanners below treat as a stop character, so their
  // loops end at the end of the text.
  if (pos < 0 || static_cast<uint32_t>(pos) >= m_size - 1) return '\0';
  return m_buffer[pos];
}

// Skips only spaces and tabs; answers 1 when a non-blank character remains at pos and 0 at the end
// of the text, and moves a negative pos to 0.
int CFCString::PassBlankSpace(int& pos) const {
  int length = GetLength();
  if (pos < 0) pos = 0;
  if (pos >= length) return 0;
  while (pos < length && (m_buffer[pos] == ' ' || m_buffer[pos] == '\t')) ++pos;
  return pos < length ? 1 : 0;
}

void CFCString::FindNextSpace(int& pos) const {
  // The loop always ends, because At gives NUL at the end of the text and NUL is one of the stop
  // characters; pos ends on the blank or at the length.
  if (pos < 0) pos = 0;
  for (;;) {
    char c = At(pos);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\0' || c == '\t') return;
    ++pos;
  }
}

int CFCString::IsDelimiter(char c) {
  // Arithmetic signs and '/' count as delimiters so that a keyword ends before an operator or a
  // switch, as in "list/all".
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '\0':
    case '"': case '\'': case '?': case ')': case ',':
    case ':': case '=': case '-': case '+': case '*': case '/':
      return 1;
    default:
      return 0;
  }
}

// As the keyword set, but a colon and a minus sign may stand inside an
// unquoted string ("disk-1", "a:b").
int CFCString::IsStringDelimiter(char c) {
  if (c == ':' || c == '-') return 0;
  return IsDelimiter(c);
}

int CFCString::CheckDelimiter(int& pos) const { return IsDelimiter(At(pos)); }

int CFCString::CheckStringDelimiter(int& pos) const { return IsStringDelimiter(At(pos)); }

int CFCString::MatchPartialKeyword(const CFCString& keyword, int& pos) const {
  int start = pos;
  // Each line character up to the next delimiter must equal the keyword's character at the same
  // place, ignoring ASCII case; one matched character is enough, so "li /x" against "list"
  // succeeds with pos after "li". On a mismatch pos returns to start.
  int matched = 0;
  for (int k = 0; k < keyword.GetLength(); ++k) {
    if (CheckDelimiter(pos)) break;
    if (Lower(At(pos)) != Lower(keyword.m_buffer[k])) {
      pos = start;
      return 0;
    }
    ++pos;
    ++matched;
  }
  if (matched > 0) return 1;
  pos = start;
  return 0;
}

int CFCString::MatchFullKeyword(const CFCString& keyword, int& pos) const {
  int start = pos;
  int k = 0;
  int length = keyword.GetLength();
  for (; k < length; ++k) {
    if (CheckDelimiter(pos)) break;
    if (Lower(At(pos)) != Lower(keyword.m_buffer[k])) break;
    ++pos;
  }
  // The whole keyword must be present and followed by a delimiter: "lis" and "lists" both fail
  // against "list", and pos is restored.
  if (k == length && CheckDelimiter(pos)) return 1;
  pos = start;
  return 0;
}
