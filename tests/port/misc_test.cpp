// Host services: time broken down, host name in wide text, OS type, matching.
#include <stdlib.h>
#include <time.h>

#include <cwchar>
#include <string>

#include <gtest/gtest.h>

#include "port/faux_misc.h"

namespace {

// Sets the time zone for the life of the object.
class Zone {
 public:
  // Saves whether TZ was set and its old value before overwriting it, and calls tzset so the new
  // zone applies to local-time conversions at once.
  explicit Zone(const char* tz) {
    const char* old = getenv("TZ");
    m_had = old != nullptr;
    if (old) m_old = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Puts TZ back as it was, or removes it when it was absent, and runs tzset again so later tests
  // see the original zone.
  ~Zone() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_old;
};

// Compares every field, milliseconds included, so a wrong weekday or a dropped millisecond count
// fails the test.
bool Same(const FAOS_TIME_INFO& t, const FAOS_TIME_INFO& e) {
  return t.year == e.year && t.month == e.month && t.weekday == e.weekday && t.day == e.day &&
         t.hour == e.hour && t.minute == e.minute && t.second == e.second &&
         t.milliseconds == e.milliseconds;
}

TEST(Time, BreaksDownLocalAndUtc) {
  Zone zone("EST5");
  // 2001-12-31 23:59:59 in a zone five hours behind UTC.
  struct tm utc {};
  utc.tm_year = 2002 - 1900;
  utc.tm_mon = 0;
  utc.tm_mday = 1;
  utc.tm_hour = 4;
  utc.tm_min = 59;
  utc.tm_sec = 59;
  // timegm reads the fields as UTC whatever TZ says, so the instant does not depend on the zone
  // set above.
  time_t instant = timegm(&utc);
  FAOS_TIME_INFO local{}, universal{};
  // The third argument picks the breakdown: 0 gives local time, 1 gives UTC, as the two
  // expectations show.
  faux_BreakDownTime(instant, 999, 0, &local);
  faux_BreakDownTime(instant, 999, 1, &universal);
  // 04:59:59 UTC less five hours is 23:59:59 on the day before, so the local record lands in 2001
  // while the UTC record stays on the first of January 2002.
  EXPECT_TRUE(Same(local, FAOS_TIME_INFO{2001, 12, 1, 31, 23, 59, 59, 999}));
  EXPECT_TRUE(Same(universal, FAOS_TIME_INFO{2002, 1, 2, 1, 4, 59, 59, 999}));
}

// Reads the real clock, so only loose bounds can be checked.
TEST(Time, CurrentTimeIsPlausible) {
  FAOS_TIME_INFO now{};
  faos_GetTime(1, &now);
  EXPECT_GE(now.year, 2024);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.milliseconds, 999);
}

struct HostCase {
  size_t nameLength;
  u32 room;
  u32 written;
};

class HostName : public ::testing::TestWithParam<HostCase> {};

// room goes in as the capacity in wide characters and comes back as the count written. With 60
// characters and room 52, 51 are copied and the terminator goes in the last place. With room 1,
// only the terminator fits. The '#' fill shows whether anything was written past it.
TEST_P(HostName, IsCutToTheRoomLessOne) {
  std::string name(GetParam().nameLength, 'h');
  wchar_t out[64];
  wmemset(out, L'#', 64);
  u32 room = GetParam().room;
  EXPECT_EQ(faux_HostNameToWide(name.c_str(), out, &room), 1);
  EXPECT_EQ(room, GetParam().written);
  EXPECT_EQ(out[GetParam().written], L'\0');
  EXPECT_EQ(std::wstring(out), std::wstring(GetParam().written, L'h'));
  EXPECT_EQ(out[GetParam().written + 1], L'#') << "nothing written past the terminator";
}

INSTANTIATE_TEST_SUITE_P(Rooms, HostName,
                         ::testing::Values(HostCase{60, 52, 51}, HostCase{10, 52, 10},
                                           HostCase{51, 52, 51}, HostCase{5, 1, 0}));

TEST(HostName, TheHostsOwnNameComesBackTerminated) {
  wchar_t out[52];
  u32 room = 52;
  EXPECT_EQ(faos_GetHostName(out, &room), 1);
  EXPECT_GT(room, 0u);
  // The count returned leaves out the terminator, which wcslen confirms.
  EXPECT_EQ(wcslen(out), room);
  u32 none = 0;
  EXPECT_EQ(faos_GetHostName(out, &none), 0) << "no room for even the terminator";
}

TEST(Misc, FixedAnswers) {
  EXPECT_EQ(faos_GetOSType(), 4u);
  EXPECT_EQ(faos_IsThereOCE(nullptr), 0);
  // faos_GetLastError answers errno, so setting errno just before fixes what it must return.
  errno = 13;
  EXPECT_EQ(faos_GetLastError(), 13);
}

struct MatchCase {
  const char* text;
  const char* pattern;
  int end;
};

class MatchString : public ::testing::TestWithParam<MatchCase> {};

// The answer is the index just past the match: "abc" in "xxabcx" covers indexes 2 to 4, so the
// answer is 5. No match and a pattern that fails to compile, such as "a(" or "[", both answer 0.
TEST_P(MatchString, AnswersTheEndOfTheMatch) {
  EXPECT_EQ(faux_MatchString(GetParam().text, GetParam().pattern), GetParam().end)
      << GetParam().pattern;
}

INSTANTIATE_TEST_SUITE_P(Patterns, MatchString,
                         ::testing::Values(MatchCase{"xxabcx", "abc", 5},
                                           MatchCase{"qvd12", "qvd[0-9]+", 5},
                                           MatchCase{"abc", "z", 0},
                                           MatchCase{"abc", "a(", 0},
                                           MatchCase{"abc", "[", 0}));

}  // namespace
