// CFCString: exact-size text, substrings, trimming, the two delimiter sets,
// blank skipping and keyword matching.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/fc_string.h"

// A default string reports length 0 and still hands out a non-null empty text, so its pointer can
// be passed straight to C string functions.
TEST(FcString, DefaultIsEmptyNotNull) {
  CFCString s;
  EXPECT_EQ(s.GetLength(), 0);
  ASSERT_NE(s.GetString(), nullptr);
  EXPECT_STREQ(s.GetString(), "");
}

// b starts as a copy of a and grows by "def" and 'g' to 3+3+1 = 7 characters while a still reads
// "abc", so the copy owns its own buffer.
TEST(FcString, CopyAssignAppendKeepOwnCopies) {
  CFCString a("abc");
  CFCString b(a);
  b += "def";
  b += 'g';
  EXPECT_STREQ(a.GetString(), "abc");
  EXPECT_STREQ(b.GetString(), "abcdefg");
  EXPECT_EQ(b.GetLength(), 7);
  // Assigning from another string or from a char pointer replaces both text and length; after a =
  // "x" the length falls from 7 to 1.
  a = b;
  EXPECT_STREQ(a.GetString(), "abcdefg");
  a = "x";
  EXPECT_EQ(a.GetLength(), 1);
}

// Sources inside the string's own block must survive the reallocation.
TEST(FcString, SelfAliasingIsSafe) {
  CFCString s("hello world");
  // The source points six characters into s's own block, at "world", so the assignment must read
  // it before it releases that block.
  s = s.GetString() + 6;
  EXPECT_STREQ(s.GetString(), "world");
  // Appending s to itself reads and grows the same block: "world" becomes "worldworld".
  s += s.GetString();
  EXPECT_STREQ(s.GetString(), "worldworld");
  // The substring calls also take s's own text as source: GetRight(text, 5) drops five characters
  // of "worldworld", GetMid(text, 1, 3) keeps indexes 1 and 2 of "world", and GetLeft(text, 1)
  // keeps "o".
  s.GetRight(s.GetString(), 5);
  EXPECT_STREQ(s.GetString(), "world");
  s.GetMid(s.GetString(), 1, 3);
  EXPECT_STREQ(s.GetString(), "or");
  s.GetLeft(s.GetString(), 1);
  EXPECT_STREQ(s.GetString(), "o");
  // Assigned from itself, through a reference as a caller would.
  const CFCString& self = s;
  s = self;
  EXPECT_STREQ(s.GetString(), "o");
}

TEST(FcString, Substrings) {
  CFCString s;
  // The numbers are offsets: GetRight drops the first n characters, GetLeft keeps the first n, and
  // GetMid keeps the half-open range [start, end), so 1 to 4 gives "bcd".
  s.GetRight("abcdef", 2);
  EXPECT_STREQ(s.GetString(), "cdef");
  s.GetLeft("abcdef", 2);
  EXPECT_STREQ(s.GetString(), "ab");
  s.GetMid("abcdef", 1, 4);
  EXPECT_STREQ(s.GetString(), "bcd");
  // Bounds beyond the text are clamped: a left length of 50 keeps all six characters, an end of 10
  // stops at the end ("c" from index 2), and a start past the end yields an empty string.
  s.GetLeft("abcdef", 50);
  EXPECT_STREQ(s.GetString(), "abcdef");
  s.GetMid("abc", 2, 10);
  EXPECT_STREQ(s.GetString(), "c");
  s.GetRight("abc", 7);
  EXPECT_STREQ(s.GetString(), "");
  s.GetMid("abc", 5, 9);
  EXPECT_STREQ(s.GetString(), "");
}

TEST(FcString, FormatIsBounded) {
  CFCString s;
  s.Format("%d-%s", 42, "x");
  EXPECT_STREQ(s.GetString(), "42-x");
  // A 2000-character argument is cut down, so Format stores at most 799 characters whatever it is
  // given.
  std::string big(2000, 'z');
  s.Format("%s", big.c_str());
  EXPECT_EQ(s.GetLength(), 799);
}

TEST(FcString, TrimTrailingSpaces) {
  // Trailing blanks, tabs, carriage returns and line feeds all go and the length follows, 6 down
  // to 3; an all-blank text trims to empty and an empty one stays empty.
  CFCString s("abc \t\r\n");
  s.TrimTrailingSpaces();
  EXPECT_STREQ(s.GetString(), "abc");
  EXPECT_EQ(s.GetLength(), 3);
  CFCString blanks("   ");
  blanks.TrimTrailingSpaces();
  EXPECT_EQ(blanks.GetLength(), 0);
  CFCString empty;
  empty.TrimTrailingSpaces();
  EXPECT_EQ(empty.GetLength(), 0);
}

TEST(FcString, EqualityIsCaseSensitive) {
  CFCString s("/all");
  EXPECT_TRUE(s == "/all");
  EXPECT_FALSE(s == "/ALL");
}

TEST(FcString, LowerFoldsOnlyCapitals) {
  CFCString s;
  // Only 'A' to 'Z' are folded; the characters just outside that range, digits and a byte above
  // 0x7F come back unchanged.
  EXPECT_EQ(s.Lower('A'), 'a');
  EXPECT_EQ(s.Lower('Z'), 'z');
  for (char c : std::string("az09@[`{_-")) EXPECT_EQ(s.Lower(c), c);
  EXPECT_EQ(s.Lower(static_cast<char>(0xC4)), static_cast<char>(0xC4));
}

struct DelimiterCase {
  char c;
  bool keyword;
  bool string;
};

// The two sets differ only in ':' and '-', which end a keyword but not a string; '(', ';', '!' and
// word characters are in neither. Neither check moves the position.
TEST(FcString, DelimiterSets) {
  const DelimiterCase cases[] = {
      {' ', true, true},  {'\t', true, true}, {'\n', true, true}, {'\r', true, true},
      {'"', true, true},  {'\'', true, true}, {'?', true, true},  {')', true, true},
      {',', true, true},  {':', true, false}, {'=', true, true},  {'-', true, false},
      {'+', true, true},  {'*', true, true},  {'/', true, true},  {'(', false, false},
      {';', false, false}, {'!', false, false}, {'@', false, false}, {'a', false, false},
      {'_', false, false}, {'0', false, false},
  };
  for (const auto& c : cases) {
    char text[2] = {c.c, 0};
    CFCString s(text);
    int pos = 0;
    EXPECT_EQ(s.CheckDelimiter(pos), c.keyword ? 1 : 0) << "char " << int(c.c);
    EXPECT_EQ(s.CheckStringDelimiter(pos), c.string ? 1 : 0) << "char " << int(c.c);
    EXPECT_EQ(pos, 0);
  }
  CFCString empty;
  int pos = 0;
  // The end of the text counts as a delimiter for both checks, so a word at the very end of a line
  // still ends there.
  EXPECT_EQ(empty.CheckDelimiter(pos), 1);  // the end of the text
  EXPECT_EQ(empty.CheckStringDelimiter(pos), 1);
}

// PassBlankSpace moves pos over spaces and tabs only; it returns 1 when another character follows
// and 0 when the text runs out, pos then resting at the length (3 for three blanks).
TEST(FcString, PassBlankSpace) {
  int pos = 0;
  EXPECT_EQ(CFCString("  x").PassBlankSpace(pos), 1);
  EXPECT_EQ(pos, 2);
  pos = 0;
  EXPECT_EQ(CFCString("   ").PassBlankSpace(pos), 0);
  EXPECT_EQ(pos, 3);
  pos = 0;
  // A line feed is not passed: "\nx" returns 1 with pos still 0.
  EXPECT_EQ(CFCString("\nx").PassBlankSpace(pos), 1);
  EXPECT_EQ(pos, 0);
  pos = 0;
  // A carriage return also stops the skip: space and tab are passed and pos rests at index 2 on
  // the '\r'.
  EXPECT_EQ(CFCString(" \t\rx").PassBlankSpace(pos), 1);
  EXPECT_EQ(pos, 2);
  pos = 9;
  EXPECT_EQ(CFCString("ab").PassBlankSpace(pos), 0);
}

TEST(FcString, FindNextSpace) {
  int pos = 0;
  // FindNextSpace moves pos to the next space, index 3 in "abc def", or to the end of the text
  // when none follows.
  CFCString("abc def").FindNextSpace(pos);
  EXPECT_EQ(pos, 3);
  pos = 1;
  CFCString("abc").FindNextSpace(pos);
  EXPECT_EQ(pos, 3);
}

struct MatchCase {
  const char* line;
  const char* keyword;
  int partial;     // expected result of MatchPartialKeyword
  int partialPos;  // position after it
  int full;
  int fullPos;
};

TEST(FcString, KeywordMatching) {
  // In these rows a partial match needs at least one character at pos agreeing with the keyword
  // case-insensitively, then stops at the line's end or the keyword's end; "hx" fails where 'x'
  // meets 'e', and a leading blank fails. A full match also needs the whole keyword followed by a
  // keyword delimiter, so "help/full" matches but "helpful" and "disk_set" do not.
  const MatchCase cases[] = {
      {"h", "help", 1, 1, 0, 0},
      {"HE", "help", 1, 2, 0, 0},
      {"help", "help", 1, 4, 1, 4},
      {"HELP x", "help", 1, 4, 1, 4},
      {"hx", "help", 0, 0, 0, 0},
      {" help", "help", 0, 0, 0, 0},
      {"", "help", 0, 0, 0, 0},
      {"helpful", "help", 1, 4, 0, 0},
      {"hel", "help", 1, 3, 0, 0},
      {"help/full", "help", 1, 4, 1, 4},
      {"list", "list ", 1, 4, 0, 0},  // a keyword ending in a blank never matches fully
      {"RAID5", "raid5", 1, 5, 1, 5},
      {"raid5", "RAID5", 1, 5, 1, 5},
      {"disk_set", "disk", 1, 4, 0, 0},
  };
  for (const auto& c : cases) {
    CFCString line(c.line);
    CFCString keyword(c.keyword);
    int pos = 0;
    // On failure either matcher leaves pos where it started; on success pos moves just past the
    // matched characters.
    EXPECT_EQ(line.MatchPartialKeyword(keyword, pos), c.partial) << c.line << " / " << c.keyword;
    EXPECT_EQ(pos, c.partialPos) << c.line << " / " << c.keyword;
    pos = 0;
    EXPECT_EQ(line.MatchFullKeyword(keyword, pos), c.full) << c.line << " / " << c.keyword;
    EXPECT_EQ(pos, c.fullPos) << c.line << " / " << c.keyword;
  }
}

TEST(FcString, MatchingAtAPosition) {
  CFCString line("container list");
  int pos = 10;
  // From position 10 the line reads "list", so the full match moves pos to 14, the end of the
  // text; "lock" disagrees at its second character, and the failed partial match leaves pos at 10.
  EXPECT_EQ(line.MatchFullKeyword(CFCString("list"), pos), 1);
  EXPECT_EQ(pos, 14);
  pos = 10;
  EXPECT_EQ(line.MatchPartialKeyword(CFCString("lock"), pos), 0);
  EXPECT_EQ(pos, 10);
}
