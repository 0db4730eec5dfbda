// Typed parameters: what each value type accepts, the value it reads, how far
// it reads, and how it prints back.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "cli/fc_types.h"

namespace {

// Parses `input` from position 0 with a fresh parameter; returns the result
// and leaves the position in `pos`.
template <class T>
int ParseFresh(T& param, const char* input, int& pos) {
  // pos is reset to 0 here, so every parse starts at the first character of a fresh line.
  CFCString line(input);
  pos = 0;
  return param.Parse(line, pos);
}

}  // namespace

struct BoolCase {
  const char* input;
  int ok;
  int value;
  int consumed;
};

// Words match by case-insensitive prefix: "y", "on" and "1" read true, "f", "No" and "0" read
// false; a lone "o" resolves to true, and "of" is needed for false. Reading stops after the
// recognised word, so "yesterday" reads true with 3 characters consumed and "false x" stops at 5.
// A leading blank, an unknown word or "2" is refused with pos at 0.
TEST(ParamBool, Cases) {
  const BoolCase cases[] = {
      {"TRUE", 1, 1, 4},  {"Yes", 1, 1, 3},     {"y", 1, 1, 1},    {"o", 1, 1, 1},
      {"on", 1, 1, 2},    {"1", 1, 1, 1},       {"f", 1, 0, 1},    {"No", 1, 0, 2},
      {"of", 1, 0, 2},    {"off", 1, 0, 3},     {"0", 1, 0, 1},    {"false x", 1, 0, 5},
      {"yesterday", 1, 1, 3}, {"maybe", 0, 0, 0}, {"", 0, 0, 0},   {" yes", 0, 0, 0},
      {"2", 0, 0, 0},
  };
  for (const auto& c : cases) {
    CParamBool b;
    int pos = -1;
    EXPECT_EQ(ParseFresh(b, c.input, pos), c.ok) << c.input;
    EXPECT_EQ(pos, c.consumed) << c.input;
    // Specified follows the parse result; a refused parse leaves the parameter unset and its text
    // is the "no value" marker.
    EXPECT_EQ(b.Specified(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(static_cast<int>(b), c.value) << c.input;
      // The value prints as TRUE or FALSE whatever spelling was typed.
      EXPECT_STREQ(b.GetFormattedText(), c.value ? "TRUE" : "FALSE") << c.input;
    } else {
      EXPECT_STREQ(b.GetFormattedText(), "*** NO VALUE SPECIFIED ***");
    }
  }
}

struct IntCase {
  const char* input;
  int ok;
  long long value;
  int consumed;
  const char* printed;
};

// Operators apply strictly left to right with no precedence: "2+3*4" is (2+3)*4 = 20 and "10-2-3"
// is 5. Division truncates toward zero (100/7 = 14, -7/2 = -3), and a minus after an operator
// negates ("10--2" = 12). Outside parentheses a blank, ',', ':' or ')' ends the number, so "7 + 1"
// reads 7 with one character consumed; inside parentheses blanks are allowed.
TEST(ParamInt, Cases) {
  // Bases come from a 0x prefix or an h, o or z suffix: "1fh" = 31, "17o" = 15, "101z" = 5. A k,
  // M, G or t suffix multiplies by 1024 to the first to fourth power, and may follow a base suffix
  // ("10hk" = 16 x 1024 = 16384) but neither precede it nor repeat. The full signed 64-bit range
  // is read, both ends included.
  const IntCase cases[] = {
      {"7", 1, 7, 1, "7 "},
      {"7 + 1", 1, 7, 1, "7 "},
      {"(7 + 1)", 1, 8, 7, "8 "},
      {"2*(3+4)", 1, 14, 7, "14 "},
      {"2+3*4", 1, 20, 5, "20 "},
      {"2+(3*4)", 1, 14, 7, "14 "},
      {"10-2-3", 1, 5, 6, "5 "},
      {"100/7", 1, 14, 5, "14 "},
      {"-7/2", 1, -3, 4, "-3 "},
      {"10--2", 1, 12, 5, "12 "},
      {"5,6", 1, 5, 1, "5 "},
      {"5:6", 1, 5, 1, "5 "},
      {"5)", 1, 5, 1, "5 "},
      {"0x1F", 1, 31, 4, "31 "},
      {"0X1f", 1, 31, 4, "31 "},
      {"1fh", 1, 31, 3, "31 "},
      {"17o", 1, 15, 3, "15 "},
      {"101z", 1, 5, 4, "5 "},
      {"4k", 1, 4096, 2, "4,096 "},
      {"2M", 1, 2097152, 2, "2,097,152 "},
      {"1G", 1, 1073741824, 2, "1,073,741,824 "},
      {"1t", 1, 1099511627776LL, 2, "1,099,511,627,776 "},
      {"10hk", 1, 16384, 4, "16,384 "},
      {"-0x10", 1, -16, 5, "-16 "},
      {"0x10h", 1, 16, 5, "16 "},
      {"0", 1, 0, 1, "0 "},
      {"1234567", 1, 1234567, 7, "1,234,567 "},
      {"-1000", 1, -1000, 5, "-1,000 "},
      {"1000000", 1, 1000000, 7, "1,000,000 "},
      {"9223372036854775807", 1, LLONG_MAX, 19, "9,223,372,036,854,775,807 "},
      {"-9223372036854775808", 1, LLONG_MIN, 20, "-9,223,372,036,854,775,808 "},
      {"999999999999999999", 1, 999999999999999999LL, 18, "999,999,999,999,999,999 "},
      // Refused.
      {"(1+2", 0, 0, 0, nullptr},
      {"5x", 0, 0, 0, nullptr},
      {"12d", 0, 0, 0, nullptr},
      {"1e3", 0, 0, 0, nullptr},
      {"0x", 0, 0, 0, nullptr},
      {"-", 0, 0, 0, nullptr},
      {"10kh", 0, 0, 0, nullptr},
      {"10kk", 0, 0, 0, nullptr},
      {"0x10o", 0, 0, 0, nullptr},
      {"0x10z", 0, 0, 0, nullptr},
      {"1hh", 0, 0, 0, nullptr},
      {"1k5", 0, 0, 0, nullptr},
      {"", 0, 0, 0, nullptr},
      {" 7", 0, 0, 0, nullptr},
      {"abc", 0, 0, 0, nullptr},
      {"2(3)", 0, 0, 0, nullptr},
      {"(1)2", 0, 0, 0, nullptr},
      {"()", 0, 0, 0, nullptr},
      {"(2 3)", 0, 0, 0, nullptr},
      // Digits the base does not have.
      {"19o", 0, 0, 0, nullptr},
      {"12z", 0, 0, 0, nullptr},
      // Division by zero and overflow are refused, never a crash.
      {"1/0", 0, 0, 0, nullptr},
      {"5/(3-3)", 0, 0, 0, nullptr},
      {"-9223372036854775808/-1", 0, 0, 0, nullptr},
      {"9223372036854775808", 0, 0, 0, nullptr},
      {"-9223372036854775809", 0, 0, 0, nullptr},
      {"9223372036854775807+1", 0, 0, 0, nullptr},
      {"-9223372036854775807-2", 0, 0, 0, nullptr},
      {"4294967296*4294967296", 0, 0, 0, nullptr},
      {"16777216T", 0, 0, 0, nullptr},
      {"0x10000000000000000", 0, 0, 0, nullptr},
      {"99999999999999999999999", 0, 0, 0, nullptr},
  };
  // Refusals return 0 with pos at 0: trailing letters, a bare "0x" or "-", digits the base lacks
  // ("19o"), a number touching parentheses, two operands with no operator, division by zero even
  // when computed ("5/(3-3)"), and any literal or result beyond 64 bits, such as LLONG_MIN/-1 or
  // "16777216T", which is 2^24 x 2^40 = 2^64.
  for (const auto& c : cases) {
    CParamInt n;
    int pos = -1;
    EXPECT_EQ(ParseFresh(n, c.input, pos), c.ok) << c.input;
    EXPECT_EQ(pos, c.consumed) << c.input;
    if (c.ok) {
      EXPECT_EQ(static_cast<long long>(n), c.value) << c.input;
      // The printed form groups thousands with commas and ends with one blank, as in "1,234,567 ".
      EXPECT_STREQ(n.GetFormattedText(), c.printed) << c.input;
    }
  }
}

// Nesting depth is bounded: 5000 levels are refused with 0 while 20 levels still parse, so the
// limit lies between the two.
TEST(ParamInt, DeepNestingIsRefusedNotRecursedForever) {
  std::string deep(5000, '(');
  deep += "1";
  deep += std::string(5000, ')');
  CParamInt n;
  int pos = 0;
  EXPECT_EQ(ParseFresh(n, deep.c_str(), pos), 0);
  std::string fine(20, '(');
  fine += "1";
  fine += std::string(20, ')');
  // The parameter that just refused the deep input is reused; a later successful parse still sets
  // its value.
  EXPECT_EQ(ParseFresh(n, fine.c_str(), pos), 1);
  EXPECT_EQ(static_cast<long long>(n), 1);
}

// Constructing from a value or assigning an integer marks the parameter specified, so
// GetFormattedText prints the number instead of the "no value" marker.
TEST(ParamInt, ConstructedAndAssignedValuesAreSpecified) {
  CParamInt a(static_cast<long long>(-1234));
  EXPECT_EQ(a.Specified(), 1);
  EXPECT_STREQ(a.GetFormattedText(), "-1,234 ");
  CParamInt b;
  EXPECT_STREQ(b.GetFormattedText(), "*** NO VALUE SPECIFIED ***");
  b = 5;
  EXPECT_STREQ(b.GetFormattedText(), "5 ");
}

struct StringCase {
  const char* input;
  int ok;
  const char* value;
  int consumed;
};

// An unquoted string ends at a blank or at ',', '=' or '/', but '-', ':', '(', ';' and '!' stay
// inside it. A quote inside an unquoted word is refused, as are an empty text and a leading
// delimiter or blank.
TEST(ParamString, Cases) {
  // Either quote kind may enclose the text; a doubled quote of the enclosing kind stands for one,
  // the other kind is literal, and reading stops at the closing quote, so "'x'y" consumes 3. An
  // unterminated or empty quoted string is refused.
  const StringCase cases[] = {
      {"abc", 1, "abc", 3},
      {"abc def", 1, "abc", 3},
      {"'it''s'", 1, "it's", 7},
      {"'a b'", 1, "a b", 5},
      {"\"a b\"", 1, "a b", 5},
      {"\"say \"\"hi\"\"\"", 1, "say \"hi\"", 12},
      {"'a\"b'", 1, "a\"b", 5},
      {"'x'y", 1, "x", 3},
      {"a-b:c", 1, "a-b:c", 5},
      {"a,b", 1, "a", 1},
      {"a=b", 1, "a", 1},
      {"a/b", 1, "a", 1},
      {"a(b;c!", 1, "a(b;c!", 6},
      {"ab'c", 0, nullptr, 0},
      {"'abc", 0, nullptr, 0},
      {"''", 0, nullptr, 0},
      {"\"\"", 0, nullptr, 0},
      {"", 0, nullptr, 0},
      {",", 0, nullptr, 0},
      {" a", 0, nullptr, 0},
  };
  for (const auto& c : cases) {
    CParamString s;
    int pos = -1;
    EXPECT_EQ(ParseFresh(s, c.input, pos), c.ok) << c.input;
    EXPECT_EQ(pos, c.consumed) << c.input;
    if (c.ok) {
      EXPECT_STREQ(s.GetString(), c.value) << c.input;
      // The printed form wraps the stored value in double quotes without doubling any quote inside
      // it, so say "hi" prints as "say "hi"".
      EXPECT_EQ(std::string(s.GetFormattedText()), std::string("\"") + c.value + "\"") << c.input;
    }
  }
}

struct DeviceCase {
  const char* input;
  int ok;
  int bus, id, lun;
  int busGiven, lunGiven;
  int consumed;
  const char* printed;
};

// A bare number is the ID alone; in parentheses one, two or three components are ID, then BUS and
// ID, then BUS, ID and LUN. Components are integer expressions from 0 to 255 separated by ',' or
// ':'; a blank may follow a separator but may not precede one or touch a parenthesis. A bare
// number stops at a comma, so "3,4" reads only 3.
TEST(ParamScsiDevice, Cases) {
  const DeviceCase cases[] = {
      {"3", 1, 0, 3, 0, 0, 0, 1, "(ID=3)"},
      {"(3)", 1, 0, 3, 0, 0, 0, 3, "(ID=3)"},
      {"(0,3)", 1, 0, 3, 0, 1, 0, 5, "(BUS=0,ID=3)"},
      {"(0:3:1)", 1, 0, 3, 1, 1, 1, 7, "(BUS=0,ID=3,LUN=1)"},
      {"(0, 3, 1)", 1, 0, 3, 1, 1, 1, 9, "(BUS=0,ID=3,LUN=1)"},
      {"(2,\t5)", 1, 2, 5, 0, 1, 0, 6, "(BUS=2,ID=5)"},
      {"(0x10)", 1, 0, 16, 0, 0, 0, 6, "(ID=16)"},
      {"(1+1,2*3,255)", 1, 2, 6, 255, 1, 1, 13, "(BUS=2,ID=6,LUN=255)"},
      {"3,4", 1, 0, 3, 0, 0, 0, 1, "(ID=3)"},
      {"255", 1, 0, 255, 0, 0, 0, 3, "(ID=255)"},
      {"(0 ,3)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"( 0,3)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(0,3 )", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(256)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(-1)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(0,3", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(0,3,1,2)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(0 3)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"256", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"x", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"", 0, 0, 0, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    CParamScsiDevice d;
    int pos = -1;
    EXPECT_EQ(ParseFresh(d, c.input, pos), c.ok) << c.input;
    EXPECT_EQ(pos, c.consumed) << c.input;
    if (!c.ok) continue;
    EXPECT_EQ(d.BusGiven(), c.busGiven) << c.input;
    EXPECT_EQ(d.LunGiven(), c.lunGiven) << c.input;
    // The record has kind 0 and adapter serial 0, and a bus or LUN that was not given reads 0.
    FSA_STORAGE_DEVICE rec = d;
    const u32 kind = rec.kind;
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(rec.scsi.bus, c.bus) << c.input;
    EXPECT_EQ(rec.scsi.target, c.id) << c.input;
    EXPECT_EQ(rec.scsi.lun, c.lun) << c.input;
    const u32 serial = rec.scsi.adapterSerialNumber;
    EXPECT_EQ(serial, 0u) << c.input;
    // The printed form names only the components that were given.
    EXPECT_STREQ(d.GetFormattedText(), c.printed) << c.input;
  }
}

TEST(ParamScsiDevice, FillUnspecifiedComponents) {
  // The three-number constructor takes bus, ID and LUN in that order but does not mark the device
  // specified.
  CParamScsiDevice from(1, 4, 0);
  CParamScsiDevice unset;
  // Filling copies the other device's components into an unset device and still leaves it
  // unspecified.
  unset.FillUnspecifiedComponents(from);
  EXPECT_EQ(unset.Specified(), 0);  // filling does not make it given
  FSA_STORAGE_DEVICE a = unset;
  EXPECT_EQ(a.scsi.bus, 1);
  EXPECT_EQ(a.scsi.target, 4);
  EXPECT_EQ(a.scsi.lun, 0);

  CParamScsiDevice given;
  int pos = 0;
  ASSERT_EQ(given.Parse(CFCString("5"), pos), 1);
  // On a parsed device filling keeps the given ID 5 and takes bus 1 and LUN 0; the printed form
  // then names all three, so filled components print like given ones.
  given.FillUnspecifiedComponents(from);
  FSA_STORAGE_DEVICE b = given;
  EXPECT_EQ(b.scsi.bus, 1);
  EXPECT_EQ(b.scsi.target, 5);
  EXPECT_EQ(b.scsi.lun, 0);
  EXPECT_STREQ(given.GetFormattedText(), "(BUS=1,ID=5,LUN=0)");
}

// == compares kind, bus, target and LUN, ignores adapterSerialNumber (111 against 222), and is
// false for a device that is not specified even when every component agrees.
TEST(ParamScsiDevice, ComparisonIgnoresSerialAndNeedsSpecified) {
  FSA_STORAGE_DEVICE a{};
  a.scsi = {1, 2, 3, 0, 111};
  FSA_STORAGE_DEVICE b = a;
  b.scsi.adapterSerialNumber = 222;
  // Built from a whole record, the device counts as specified.
  CParamScsiDevice d(a);
  EXPECT_EQ(d == b, 1);
  EXPECT_EQ(d == b.scsi, 1);
  b.scsi.lun = 4;
  EXPECT_EQ(d == b, 0);
  FSA_STORAGE_DEVICE other = a;
  other.kind = 1;
  EXPECT_EQ(d == other, 0);
  CParamScsiDevice unset(1, 2, 3);
  EXPECT_EQ(unset == a, 0);
}

struct SpaceCase {
  const char* input;
  int ok;
  int bus, id, lun;
  int sizeGiven;
  unsigned long long size;
  int consumed;
  const char* printed;
};

// A free space is a device, then optionally a comma and a size, in parentheses; the device may be
// bare or in its own parentheses, and a three-part device needs them, so "(0,3,0)" is refused
// while "((0,3,0))" is read. Without a size only the device prints; with one, the device in
// parentheses, then the grouped size. A negative size, an unclosed parenthesis or an ID above 255
// is refused.
TEST(ParamFreeSpace, Cases) {
  const SpaceCase cases[] = {
      {"(3,1G)", 1, 0, 3, 0, 1, 1073741824ull, 6, "((ID=3),1,073,741,824 )"},
      {"((0,3,0),512M)", 1, 0, 3, 0, 1, 536870912ull, 14, "((BUS=0,ID=3,LUN=0),536,870,912 )"},
      {"((0,3,0))", 1, 0, 3, 0, 0, 0, 9, "(BUS=0,ID=3,LUN=0)"},
      {"((0,2,0),100M)", 1, 0, 2, 0, 1, 104857600ull, 14, "((BUS=0,ID=2,LUN=0),104,857,600 )"},
      {"3", 1, 0, 3, 0, 0, 0, 1, "(ID=3)"},
      {"(3)", 1, 0, 3, 0, 0, 0, 3, "(ID=3)"},
      {"(3, 4k)", 1, 0, 3, 0, 1, 4096, 7, "((ID=3),4,096 )"},
      {"3,5)", 1, 0, 3, 0, 1, 5, 4, "((ID=3),5 )"},
      {"(0,3,0)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(3,1G", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(3,x)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(3,-5)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(3", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"(256,1)", 0, 0, 0, 0, 0, 0, 0, nullptr},
      {"3,4", 0, 0, 0, 0, 0, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    CParamFreeSpace f;
    int pos = -1;
    EXPECT_EQ(ParseFresh(f, c.input, pos), c.ok) << c.input;
    EXPECT_EQ(pos, c.consumed) << c.input;
    if (!c.ok) continue;
    unsigned long long size = 99;
    EXPECT_EQ(f.GetSize(&size), c.sizeGiven) << c.input;
    if (c.sizeGiven) {
      EXPECT_EQ(size, c.size) << c.input;
    }
    unsigned long long offset = 0;
    // A parsed free space never carries an offset; GetOffset returns 0.
    EXPECT_EQ(f.GetOffset(&offset), 0) << c.input;
    FSA_STORAGE_DEVICE d = f;
    EXPECT_EQ(d.scsi.bus, c.bus) << c.input;
    EXPECT_EQ(d.scsi.target, c.id) << c.input;
    EXPECT_EQ(d.scsi.lun, c.lun) << c.input;
    EXPECT_STREQ(f.GetFormattedText(), c.printed) << c.input;
  }
}

TEST(ParamFreeSpace, RecordsAndFill) {
  FSA_STORAGE_DEVICE_SPACE space{};
  space.device.scsi = {1, 2, 3, 0, 7};
  space.offset = 65536;
  space.size = 1 << 20;
  CParamFreeSpace f;
  // Assigning a whole space record marks the parameter specified and gives back the same offset,
  // size and device.
  f = space;
  EXPECT_EQ(f.Specified(), 1);
  FSA_STORAGE_DEVICE_SPACE back = f;
  const u64 backOffset = back.offset, backSize = back.size;
  EXPECT_EQ(backOffset, 65536u);
  EXPECT_EQ(backSize, 1u << 20);
  EXPECT_EQ(back.device.scsi.target, 2);
  EXPECT_EQ(f == space.device, 1);

  CParamFreeSpace g;
  // Assigning only a device leaves size and offset unset; both getters then return 0 and accept a
  // null out-pointer, and SetOffset and SetSize fill them in.
  g = space.device;
  EXPECT_EQ(g.GetSize(nullptr), 0);
  EXPECT_EQ(g.GetOffset(nullptr), 0);
  g.SetOffset(10);
  g.SetSize(20);
  FSA_STORAGE_DEVICE_SPACE gs = g;
  const u64 gsOffset = gs.offset, gsSize = gs.size;
  EXPECT_EQ(gsOffset, 10u);
  EXPECT_EQ(gsSize, 20u);

  CParamFreeSpace parsed;
  int pos = 0;
  ASSERT_EQ(parsed.Parse(CFCString("7"), pos), 1);
  CParamScsiDevice from(2, 0, 1);
  // FillUnspecifiedScsiComponents fills the device part: the parsed ID 7 stays, bus 2 and LUN 1
  // come from the other device.
  parsed.FillUnspecifiedScsiComponents(from);
  FSA_STORAGE_DEVICE pd = parsed;
  EXPECT_EQ(pd.scsi.bus, 2);
  EXPECT_EQ(pd.scsi.target, 7);
  EXPECT_EQ(pd.scsi.lun, 1);
}

struct ObjectCase {
  const char* input;
  int ok;
  unsigned value;
  int consumed;
};

// Object parameters print as plain decimal, without the grouping commas and trailing blank of
// CParamInt.
template <class T>
void RunObjectCases(const ObjectCase* cases, size_t count, const char* what) {
  for (size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    T p;
    int pos = -1;
    EXPECT_EQ(ParseFresh(p, c.input, pos), c.ok) << what << " " << c.input;
    EXPECT_EQ(pos, c.consumed) << what << " " << c.input;
    if (c.ok) {
      EXPECT_STREQ(p.GetFormattedText(), std::to_string(c.value).c_str()) << what << " " << c.input;
    }
  }
}

// The upper bounds are 63 for containers, 13 for enclosures and 15 for components; values are
// integer expressions, so "(2+3)" and "0xF" are accepted, and negatives are refused.
TEST(ParamObjects, ContainerEnclosureComponentBounds) {
  const ObjectCase containers[] = {
      {"63", 1, 63, 2}, {"64", 0, 0, 0}, {"0", 1, 0, 1}, {"(2+3)", 1, 5, 5}, {"-1", 0, 0, 0}, {"x", 0, 0, 0},
  };
  const ObjectCase enclosures[] = {
      {"13", 1, 13, 2}, {"14", 0, 0, 0}, {"(2+3)", 1, 5, 5}, {"-3", 0, 0, 0},
  };
  const ObjectCase components[] = {
      {"15", 1, 15, 2}, {"16", 0, 0, 0}, {"(2+3)", 1, 5, 5}, {"0xF", 1, 15, 3},
  };
  RunObjectCases<CParamContainer>(containers, std::size(containers), "container");
  RunObjectCases<CParamEnclosure>(enclosures, std::size(enclosures), "enclosure");
  RunObjectCases<CParamComponent>(components, std::size(components), "component");
}

TEST(ParamObjects, ContainerRecordAndFill) {
  CParamContainer c;
  int pos = 0;
  ASSERT_EQ(c.Parse(CFCString("12"), pos), 1);
  // FillUid sets uid and FillUnspecifiedComponents sets the adapter serial number, which
  // GetContainerSerialNumber also returns here.
  c.FillUid(0xABCD);
  c.FillUnspecifiedComponents(0x1234);
  tag_FSA_CONTAINER rec = c;
  const u32 number = rec.number, uid = rec.uid, serial = rec.adapterSerialNumber;
  EXPECT_EQ(number, 12u);
  EXPECT_EQ(uid, 0xABCDu);
  EXPECT_EQ(serial, 0x1234u);
  EXPECT_EQ(c.GetContainerSerialNumber(), 0x1234u);
  // The parameter also converts to a pointer to its record.
  const tag_FSA_CONTAINER* p = c;
  const u32 viaPointer = p->number;
  EXPECT_EQ(viaPointer, 12u);
  // A parse and these fills leave the adapter index marked invalid.
  EXPECT_EQ(c.AdapterIndexValid(), 0);
}
