// The library's string helpers: exact case changes, bounded copies that do
// not terminate at their bound, fixed-width fields, comparisons and
// conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/fa_string.h"

namespace {

// One row for the case tests: the input text and the exact result expected from upper-casing and
// from lower-casing it, used for both the narrow and the wide helpers.
struct CaseRow {
  const char* in;
  const char* upper;
  const char* lower;
};

// The third row holds the ASCII characters just outside the letter ranges (backquote and brace
// border a–z, @ and bracket border A–Z), plus underscore and digits, so any off-by-one range check
// would change one of them. The last row's high byte must come back unchanged in both directions.
const CaseRow kCaseRows[] = {
    {"az", "AZ", "az"},
    {"AZ", "AZ", "az"},
    {"`@_09[{", "`@_09[{", "`@_09[{"},
    {"qvd0", "QVD0", "qvd0"},
    {"\xe9z", "\xe9Z", "\xe9z"},
};

TEST(StringHelpers, CaseChangesOnlyLetters) {
  for (const CaseRow& r : kCaseRows) {
    char up[16], low[16];
    std::strcpy(up, r.in);
    std::strcpy(low, r.in);
    EXPECT_STREQ(FA_strupr(up), r.upper) << r.in;
    EXPECT_STREQ(FA_strlwr(low), r.lower) << r.in;
    std::wstring w;
    // Each byte is widened through unsigned char, so a high byte becomes a value from 128 to 255
    // rather than a negative wchar_t. The expected results below are widened the same way before
    // the comparison.
    for (const char* p = r.in; *p; p++) w.push_back(static_cast<unsigned char>(*p));
    std::wstring wu = w, wl = w;
    FA_wcsupr(wu.data());
    FA_wcslwr(wl.data());
    for (size_t i = 0; i < w.size(); i++) {
      EXPECT_EQ(wu[i], static_cast<wchar_t>(static_cast<unsigned char>(r.upper[i])));
      EXPECT_EQ(wl[i], static_cast<wchar_t>(static_cast<unsigned char>(r.lower[i])));
    }
  }
}

TEST(StringHelpers, WcsncpyDoesNotTerminateAtItsBound) {
  wchar_t dst[8];
  wmemset(dst, L'#', 8);
  // With a bound equal to the source length, exactly three characters are written and dst[3] keeps
  // its '#', so the result is not terminated.
  FA_wcsncpy(dst, L"abc", 3);
  EXPECT_EQ(dst[2], L'c');
  EXPECT_EQ(dst[3], L'#');
  // With a bound past the source, the copy writes "xy" and its terminator at dst[2] and then
  // stops. Unlike standard wcsncpy, the other five slots up to the bound are not zero-filled.
  FA_wcsncpy(dst, L"xy", 8);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], L'#') << "no padding after the terminator";
}

TEST(StringHelpers, WcsncatBoundsThePositionInDst) {
  wchar_t dst[8] = {L'a', L'b', 0, L'#', L'#', L'#', L'#', L'#'};
  // The bound counts slots of dst from its start, not characters appended. "ab" already fills two
  // slots, so a bound of 4 leaves room for only "cd", and slot 4 keeps its '#'.
  FA_wcsncat(dst, L"cdef", 4);
  EXPECT_EQ(std::wstring(dst, 4), L"abcd");
  EXPECT_EQ(dst[4], L'#') << "no terminator when the bound stops the copy";
  wchar_t dst2[8] = {L'a', 0, L'#', L'#', L'#', L'#', L'#', L'#'};
  // Here the bound of 6 leaves room for "b" and its terminator, so the result is a normal
  // terminated "ab".
  FA_wcsncat(dst2, L"b", 6);
  EXPECT_EQ(std::wstring(dst2), L"ab");
}

TEST(StringHelpers, CopyConcatAndLength) {
  wchar_t dst[16];
  FA_wcscpy(dst, L"ab");
  FA_wcscat(dst, L"cd");
  EXPECT_EQ(std::wstring(dst), L"abcd");
  EXPECT_EQ(FA_wcslen(dst), 4);
  EXPECT_EQ(FA_wcslen(L""), 0);
}

struct CmpRow {
  const wchar_t* a;
  const wchar_t* b;
  int n;
  int cmp;
  int ncmp;
};

// Row fields: n is the bound for the bounded compare, cmp the expected full result and ncmp the
// expected bounded result. Results are exactly -1, 0 or 1. The fourth row differs only at index 3,
// so the bounded compare with n = 3 reports 0 while the full compare gives -1.
const CmpRow kCmpRows[] = {
    {L"abc", L"abc", 3, 0, 0},
    {L"ab", L"abc", 3, -1, -1},
    {L"abd", L"abc", 3, 1, 1},
    {L"abcX", L"abcY", 3, -1, 0},
    {L"", L"", 5, 0, 0},
};

TEST(StringHelpers, Comparisons) {
  for (const CmpRow& r : kCmpRows) {
    EXPECT_EQ(FA_wcscmp(r.a, r.b), r.cmp);
    EXPECT_EQ(FA_wcsncmp(r.a, r.b, r.n), r.ncmp);
  }
  // A wchar_t holding -5 compared as a signed value sorts below 'a' (97). Compared as an unsigned
  // value it would sort above.
  const wchar_t neg[] = {static_cast<wchar_t>(-5), 0};
  EXPECT_EQ(FA_wcscmp(neg, L"a"), -1) << "characters compare as signed values";
}

TEST(StringHelpers, WcstolIgnoresBaseAndStopsAtLetters) {
  // The base argument is ignored: "12x" under base 16 still reads as decimal 12 and stops at 'x',
  // "-7" under base 2 gives -7, and an empty string gives 0.
  EXPECT_EQ(FA_wcstol(L"12x", nullptr, 16), 12);
  EXPECT_EQ(FA_wcstol(L"-7", nullptr, 2), -7);
  EXPECT_EQ(FA_wcstol(L"", nullptr, 10), 0);
}

TEST(StringHelpers, MbstowcsTerminatorRule) {
  wchar_t dst[8];
  wmemset(dst, L'#', 8);
  // The count limits how many wide characters are written. With 3, "abc" fills dst[0..2] and no
  // terminator is written. With 4, the terminator fits at dst[3]. Both calls return 3, which does
  // not count the terminator.
  EXPECT_EQ(FA_mbstowcs(dst, "abc", 3), 3);
  EXPECT_EQ(dst[3], L'#');
  EXPECT_EQ(FA_mbstowcs(dst, "abc", 4), 3);
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(FA_mbstowcs(dst, "\xe9", 2), 1);
  // The narrow byte is widened through a signed char: 0xE9 is 233, and 233 − 256 gives −23.
  EXPECT_EQ(dst[0], static_cast<wchar_t>(-23)) << "narrow characters are sign-extended";
}

struct PaddedRow {
  const char* text;
  const char* field;  // the 4 bytes of the field
};

// Each row gives the exact four-byte field. Short text is padded with zero bytes, and empty or
// null text becomes all zeros. Text of four or more characters is cut to the width with no
// terminator.
const PaddedRow kPaddedRows[] = {
    {"ab", "ab\0\0"},
    {"", "\0\0\0\0"},
    {nullptr, "\0\0\0\0"},
    {"abcd", "abcd"},
    {"abcdef", "abcd"},
};

TEST(StringHelpers, CopyPaddedFillsTheFieldAndNoMore) {
  for (const PaddedRow& r : kPaddedRows) {
    char dst[6];
    std::memset(dst, '#', sizeof(dst));
    FA_CopyPadded(dst, r.text, 4);
    // The two bytes past the width must still be '#', which shows the helper writes exactly the
    // width and never a terminator after it.
    EXPECT_EQ(std::string(dst, 6), std::string(r.field, 4) + "##") << (r.text ? r.text : "null");
  }
  // A source that fills the field has no terminator; nothing past the width is read.
  const char full[4] = {'w', 'x', 'y', 'z'};
  char dst[4];
  FA_CopyPadded(dst, full, sizeof(dst));
  EXPECT_EQ(std::string(dst, 4), "wxyz");
}

TEST(StringHelpers, WcstombsTakesTheLowByte) {
  char dst[8];
  std::memset(dst, '#', 8);
  // 0x141 has low byte 0x41, which is 'A'. The higher bits are dropped.
  const wchar_t src[] = {0x141, L'b', 0};
  // With a limit of 2, both characters are written with no terminator, so dst[2] stays '#'. With
  // 8, the terminator lands at dst[2] and the count returned is still 2.
  EXPECT_EQ(FA_wcstombs(dst, src, 2), 2);
  EXPECT_EQ(dst[0], 'A');
  EXPECT_EQ(dst[2], '#');
  EXPECT_EQ(FA_wcstombs(dst, src, 8), 2);
  EXPECT_EQ(dst[2], 0);
}

// Each port helper reports success as 1. The semaphore is posted before the wait, so the wait
// returns at once instead of blocking the test.
TEST(PortHelp, SemaphoreWaitReturnsAfterPost) {
  void* sema = nullptr;
  ASSERT_EQ(FsaPHCreateSemaphore(&sema), 1u);
  ASSERT_EQ(FsaPHSetSemaphore(sema), 1u);
  EXPECT_EQ(FsaPHWaitForSemaphore(sema), 1u);
  EXPECT_EQ(FsaPHDestroySemaphore(sema), 1u);
  void* mutex = nullptr;
  ASSERT_EQ(FsaPHCreateMutex(&mutex), 1u);
  EXPECT_EQ(FsaPHWaitForMutex(mutex), 1u);
  EXPECT_EQ(FsaPHReleaseMutex(mutex), 1u);
  EXPECT_EQ(FsaPHDestroyMutex(mutex), 1u);
  EXPECT_EQ(FsaPHBreakInDebugger(), 1u);
}

}  // namespace
