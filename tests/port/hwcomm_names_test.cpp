// Device naming of the port layer: the build's flavour, the prefix and the
// adapter names as the channel open and the enumeration form them.
#include <clocale>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "port/faux_hwcomm.h"

namespace {

// The prefix buffer is prefilled with 'x' so that STREQ also proves a terminator was written. The
// call returns its buffer, and gives null for a null buffer.
TEST(HwcommNames, FlavourAndPrefixOfThisBuild) {
  EXPECT_EQ(FSA_OEM_QV, faos_GetOEMWithNoContext());
  char prefix[8] = "xxxxxxx";
  EXPECT_EQ(prefix, FsaUxGetDeviceNamePrefix(prefix));
  EXPECT_STREQ("qvd", prefix);
  EXPECT_EQ(nullptr, FsaUxGetDeviceNamePrefix(nullptr));
}

// `valid` is the exact int faux_IsAdapterNameValid must return: 1 or 0.
struct NameCase {
  const char* name;
  int valid;
};
// A null name is printed as "null" because streaming a null char pointer is undefined.
void PrintTo(const NameCase& c, std::ostream* os) { *os << (c.name ? c.name : "null"); }

class AdapterNameValid : public ::testing::TestWithParam<NameCase> {};

// Only a case-blind match of the prefix at the very start counts. "qvd" alone passes, while "qv0"
// (prefix cut short) and "xqvd0" (prefix not at the start) fail.
TEST_P(AdapterNameValid, PrefixTestIgnoresCase) {
  EXPECT_EQ(GetParam().valid, faux_IsAdapterNameValid(GetParam().name)) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterNameValid,
                         ::testing::Values(NameCase{"qvd0", 1}, NameCase{"QVD0", 1}, NameCase{"QvD15", 1},
                                           NameCase{"qvd", 1}, NameCase{"foo0", 0}, NameCase{"qv0", 0},
                                           NameCase{"", 0}, NameCase{nullptr, 0},
                                           NameCase{"xqvd0", 0},
                                           // Only the first 19 characters are looked at.
                                           NameCase{"qvd0123456789012345678901234567890", 1}));

struct FullNameCase {
  const char* name;
  int room;
  const char* expected;
};
void PrintTo(const FullNameCase& c, std::ostream* os) { *os << c.name << " room " << c.room; }

class FullAdapterName : public ::testing::TestWithParam<FullNameCase> {};

// `out` is filled with 'z' so a missing terminator shows up as a failed STREQ. In these cases any
// room below 23 gives an empty string. With room 23, the 22-character name becomes "/dev/" plus
// its first 17 characters: 22 bytes and a terminator.
TEST_P(FullAdapterName, DevPathInLowerCase) {
  char out[64];
  std::memset(out, 'z', sizeof(out));
  EXPECT_EQ(out, faux_mbFullAdapterName(GetParam().name, out, GetParam().room));
  EXPECT_STREQ(GetParam().expected, out);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullAdapterName,
                         ::testing::Values(FullNameCase{"qvd0", 23, "/dev/qvd0"},
                                           FullNameCase{"QVD12", 24, "/dev/qvd12"},
                                           FullNameCase{"qvd0", 22, ""},
                                           FullNameCase{"qvd0", 1, ""},
                                           // Cut to the room, never beyond it.
                                           FullNameCase{"qvd0123456789012345678", 23,
                                                        "/dev/qvd01234567890123"}));

struct WideNameCase {
  const wchar_t* name;
  int room;
  const char* expected;
};
void PrintTo(const WideNameCase& c, std::ostream* os) { *os << '"' << c.expected << "\" room " << c.room; }

class AdapterNameFromWide : public ::testing::TestWithParam<WideNameCase> {};

// Room 17 holds 16 characters and a terminator, and room 16 gives an empty string. A null name
// also gives an empty string, and in the default C locale the euro sign has no multibyte form, so
// the name ends before it.
TEST_P(AdapterNameFromWide, CutToTheRoomAndLowerCased) {
  char out[32];
  std::memset(out, 'z', sizeof(out));
  faux_mbAdapterNameFromWide(GetParam().name, out, GetParam().room);
  EXPECT_STREQ(GetParam().expected, out);
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterNameFromWide,
                         ::testing::Values(WideNameCase{L"QVD0", 17, "qvd0"},
                                           WideNameCase{L"qvd0", 16, ""},
                                           WideNameCase{nullptr, 17, ""},
                                           // Longer than 16: cut to 16 before any use.
                                           WideNameCase{L"qvd0123456789ABCDEFGH", 17, "qvd0123456789abc"},
                                           // A character without a multibyte form ends the name.
                                           WideNameCase{L"qvd\x20AC" L"1", 17, "qvd"}));

TEST(HwcommNames, WideNameNeverOverrunsItsRoomInMultibyteForm) {
  // In a UTF-8 locale each of these characters takes two bytes.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no UTF-8 locale";
  char out[40];
  std::memset(out, 'z', sizeof(out));
  // Twelve é characters take 24 bytes in UTF-8, more than fit in room 17. The result must stay
  // within 16 bytes, and out[17], still 'z', shows nothing was written past the room.
  faux_mbAdapterNameFromWide(L"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", out, 17);
  EXPECT_LE(std::strlen(out), 16u);
  EXPECT_EQ('z', out[17]);
  // Resetting to "C" keeps the UTF-8 locale from reaching later tests, which expect the default.
  std::setlocale(LC_CTYPE, "C");
}

}  // namespace
