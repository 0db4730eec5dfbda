// Adapter name parsing: the accepted forms, the invalid ones and the limits.
#include <gtest/gtest.h>

#include <string>

#include "api/fa_api.h"

namespace {

// The expected adapter, host and domain are compared only when the expected status is 1, so the
// cases expected to fail leave them null.
struct NameCase {
  const wchar_t* name;
  FSA_STATUS status;
  const wchar_t* adapter;
  const wchar_t* host;
  const wchar_t* domain;
};

// As the table shows, two leading backslashes bring in a host and three a domain, and every
// accepted part comes back upper-cased. Spaces may come before a backslash but not before a bare
// name, a trailing backslash is refused, and a single backslash inside the adapter part stays in
// it.
const NameCase kCases[] = {
    {L"qrt0", 1, L"QRT0", L"", L""},
    {L"\\qrt0", 1, L"QRT0", L"", L""},
    {L"\\\\srv\\qrt0", 1, L"QRT0", L"SRV", L""},
    {L"\\\\\\dom\\\\srv\\qrt0", 1, L"QRT0", L"SRV", L"DOM"},
    {L"\\\\srv", 1, L"", L"SRV", L""},
    {L"\\\\\\dom\\\\srv", 1, L"", L"SRV", L"DOM"},
    {L"\\\\\\dom", 1, L"", L"", L"DOM"},
    {L"\\\\srv\\", 8, nullptr, nullptr, nullptr},
    {L"qrt0\\\\x", 8, nullptr, nullptr, nullptr},
    {L"qrt0\\x", 1, L"QRT0\\X", L"", L""},
    {L" qrt0", 8, nullptr, nullptr, nullptr},
    {L"  \\qrt0", 1, L"QRT0", L"", L""},
    {L"", 8, nullptr, nullptr, nullptr},
    {L"qrt0\\", 8, nullptr, nullptr, nullptr},
    {L"\\\\\\dom\\srv", 8, nullptr, nullptr, nullptr},
    {L"\\\\\\\\x", 8, nullptr, nullptr, nullptr},
    {L"a`z@_9", 1, L"A`Z@_9", L"", L""},
};

class NameParse : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameParse, SplitsOrRefuses) {
  const NameCase& c = GetParam();
  // Each buffer is filled with '#' so that, when a parse is refused, a non-'#' first element shows
  // the parser wrote an output anyway. The domain capacity passed is 51, one less than the array
  // holds.
  wchar_t adapter[132], host[259], domain[52];
  wmemset(adapter, L'#', 132);
  wmemset(host, L'#', 259);
  wmemset(domain, L'#', 52);
  FSA_STATUS status = FsaParseAdapterName(c.name, adapter, 132, host, 259, domain, 51);
  EXPECT_EQ(status, c.status);
  if (c.status == 1) {
    EXPECT_EQ(std::wstring(adapter), c.adapter);
    EXPECT_EQ(std::wstring(host), c.host);
    EXPECT_EQ(std::wstring(domain), c.domain);
  } else {
    EXPECT_EQ(adapter[0], L'#') << "outputs written on failure";
    EXPECT_EQ(host[0], L'#');
    EXPECT_EQ(domain[0], L'#');
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, NameParse, ::testing::ValuesIn(kCases));

// 829 characters come back whole in the 900-element adapter buffer, while 830 characters are
// refused with status 233.
TEST(NameParseLimits, LengthLimitIs829) {
  std::wstring ok(829, L'a');
  std::wstring tooLong(830, L'a');
  wchar_t adapter[900], host[259], domain[52];
  EXPECT_EQ(FsaParseAdapterName(ok.c_str(), adapter, 900, host, 259, domain, 51), 1u);
  EXPECT_EQ(std::wstring(adapter).size(), 829u);
  EXPECT_EQ(FsaParseAdapterName(tooLong.c_str(), adapter, 900, host, 259, domain, 51), 233u);
}

// A part needs one more element than its length: "abc" plus its terminator fills 4, but "abcd"
// needs 5 and is refused with 8, leaving the adapter untouched. "longhost" needs 9 of the host's
// 8.
TEST(NameParseLimits, PartMustFitWithItsTerminator) {
  wchar_t adapter[4] = {L'#', L'#', L'#', L'#'}, host[8], domain[8];
  EXPECT_EQ(FsaParseAdapterName(L"abc", adapter, 4, host, 8, domain, 8), 1u);
  EXPECT_EQ(std::wstring(adapter), L"ABC");
  adapter[0] = L'#';
  EXPECT_EQ(FsaParseAdapterName(L"abcd", adapter, 4, host, 8, domain, 8), 8u);
  EXPECT_EQ(adapter[0], L'#');
  EXPECT_EQ(FsaParseAdapterName(L"\\\\longhost\\a", adapter, 4, host, 8, domain, 8), 8u);
}

}  // namespace
