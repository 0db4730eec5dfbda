// Narrow and wide string helpers with the library's own exact semantics.
#include "api/fa_string.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ASCII only: subtracting 32 maps 'a'..'z' to 'A'..'Z'; every other byte, including those above
// 127, is left alone, and the text is changed in place.
char* FA_strupr(char* text) {
  for (char* p = text; *p; p++) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  }
  return text;
}

char* FA_strlwr(char* text) {
  for (char* p = text; *p; p++) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + 32);
  }
  return text;
}

wchar_t* FA_wcsupr(wchar_t* text) {
  for (wchar_t* p = text; *p; p++) {
    if (*p >= L'a' && *p <= L'z') *p = *p - 32;
  }
  return text;
}

wchar_t* FA_wcslwr(wchar_t* text) {
  for (wchar_t* p = text; *p; p++) {
    if (*p >= L'A' && *p <= L'Z') *p = *p + 32;
  }
  return text;
}

int FA_wcslen(const wchar_t* text) {
  int n = 0;
  while (text[n]) n++;
  return n;
}

// The do-while copies the terminator too: for src L"ab" it writes 'a', 'b', 0.
wchar_t* FA_wcscpy(wchar_t* dst, const wchar_t* src) {
  int i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++]);
  return dst;
}

// Stops after copying the terminator; unlike the standard wcsncpy it does not zero-pad the rest of
// the n characters.
wchar_t* FA_wcsncpy(wchar_t* dst, const wchar_t* src, int n) {
  for (int i = 0; i < n; i++) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

wchar_t* FA_wcscat(wchar_t* dst, const wchar_t* src) {
  FA_wcscpy(dst + FA_wcslen(dst), src);
  return dst;
}

// n bounds the whole of dst, not the appended part: with dst L"ab", n 4 and src L"xyz", pos stops
// at 2, positions 2 and 3 get 'x' and 'y', and dst ends as "abxy" with no terminator.
wchar_t* FA_wcsncat(wchar_t* dst, const wchar_t* src, int n) {
  int pos = 0;
  while (pos <= n && dst[pos] != 0) pos++;
  if (pos > n) return dst;  // no end within the bound: nothing to append
  for (int i = 0; pos < n; i++, pos++) {
    dst[pos] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

// Characters compare as signed 32-bit values; the loop goes on while they are equal and ends at
// their shared terminator.
int FA_wcscmp(const wchar_t* a, const wchar_t* b) {
  for (int i = 0;; i++) {
    int32_t x = static_cast<int32_t>(a[i]);
    int32_t y = static_cast<int32_t>(b[i]);
    if (x > y) return 1;
    if (x < y) return -1;
    if (x == 0) return 0;
  }
}

int FA_wcsncmp(const wchar_t* a, const wchar_t* b, int n) {
  for (int i = 0; i < n; i++) {
    int32_t x = static_cast<int32_t>(a[i]);
    int32_t y = static_cast<int32_t>(b[i]);
    if (x > y) return 1;
    if (x < y) return -1;
    if (x == 0) return 0;
  }
  return 0;
}

// end and base are ignored: each character keeps only its low byte and atol parses the result as
// decimal, so L"0x10" gives 0.
long FA_wcstol(const wchar_t* text, wchar_t** end, int base) {
  (void)end;
  (void)base;
  std::string narrow;
  for (const wchar_t* p = text; *p; p++) narrow.push_back(static_cast<char>(*p & 0xFF));
  return std::atol(narrow.c_str());
}

// Returns the count of characters before the terminator, which is copied too, or n when none falls
// within n.
int FA_mbstowcs(wchar_t* dst, const char* src, int n) {
  for (int i = 0; i < n; i++) {
    // Narrow characters are sign-extended, as the library always did.
    dst[i] = static_cast<wchar_t>(static_cast<signed char>(src[i]));
    if (src[i] == 0) return i;
  }
  return n;
}

int FA_wcstombs(char* dst, const wchar_t* src, int n) {
  for (int i = 0; i < n; i++) {
    dst[i] = static_cast<char>(src[i] & 0xFF);
    if (src[i] == 0) return i;
  }
  return n;
}

void FA_CopyPadded(char* field, const char* text, size_t width) {
  size_t used = 0;
  if (text != nullptr) {
    used = strnlen(text, width);
    std::memcpy(field, text, used);
  }
  // strnlen keeps used at or below width, so width - used cannot wrap.
  std::memset(field + used, 0, width - used);
}
