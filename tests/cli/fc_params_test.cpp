// The parsed argument list: value holders, switches by name, positional
// values, growth, filling in, and typed access.
#include <gtest/gtest.h>

#include "cli/fc_types.h"

namespace {

// Parses the text as the value of the named switch, starting at position 0. The tests below read a
// result of 1 as accepted and 0 as refused.
int ParseSwitchText(CParamValueArray& a, const char* text, FC_VALUE_TYPE type, const char* name,
                    CFCString* formatted = nullptr) {
  CFCString line(text);
  int pos = 0;
  return a.ParseSwitch(line, pos, type, CFCString(name), formatted);
}

// Parses one positional value. consumed receives the position where parsing stopped, for example 2
// for "4k tail".
int ParseParameterText(CParamValueArray& a, const char* text, FC_VALUE_TYPE type, int* consumed = nullptr,
                       CFCString* formatted = nullptr) {
  CFCString line(text);
  int pos = 0;
  int r = a.ParseParameter(line, pos, type, formatted);
  if (consumed) *consumed = pos;
  return r;
}

}  // namespace

TEST(ParamValueArray, SwitchesFilledInAndLookedUpByExactName) {
  CParamValueArray a;
  ASSERT_EQ(ParseSwitchText(a, "true", FC_TYPE_BOOLEAN, "/readonly"), 1);
  // "/readonly" was already given, so this call adds nothing, while "/domain" is added as an
  // unspecified string; that makes two switches.
  a.AddSwitchIfNotSpecified(FC_TYPE_BOOLEAN, CFCString("/readonly"));
  a.AddSwitchIfNotSpecified(FC_TYPE_STRING, CFCString("/domain"));
  EXPECT_EQ(a.GetSwitchCount(), 2u);
  EXPECT_EQ(a.Exists(CFCString("/readonly")), 1);
  EXPECT_EQ(a.Exists(CFCString("/domain")), 1);
  // Lookup compares names exactly, case included.
  EXPECT_EQ(a.Exists(CFCString("/READONLY")), 0);
  EXPECT_EQ(a.SW(CFCString("/nothing")), nullptr);

  // Converting the holder to const CParamBool& gives the typed view of the switch value.
  CParamValue readonly(a.SW(CFCString("/readonly")));
  const CParamBool& b = readonly;
  EXPECT_EQ(b.Specified(), 1);
  EXPECT_EQ(static_cast<int>(b), 1);

  CParamValue domain(a.SW(CFCString("/domain")));
  EXPECT_EQ(domain.GetType(), FC_TYPE_STRING);
  const CParamString& s = domain;
  EXPECT_EQ(s.Specified(), 0);
}

TEST(ParamValueArray, SwitchGivenTwiceIsRefused) {
  CParamValueArray a;
  ASSERT_EQ(ParseSwitchText(a, "5", FC_TYPE_INTEGER, "/size"), 1);
  // A second value for the same switch is refused, and the first value, 5, is kept.
  EXPECT_EQ(ParseSwitchText(a, "6", FC_TYPE_INTEGER, "/size"), 0);
  EXPECT_EQ(a.GetSwitchCount(), 1u);
  CParamValue v(a.SW(CFCString("/size")));
  const CParamInt& n = v;
  EXPECT_EQ(static_cast<long long>(n), 5);
}

TEST(ParamValueArray, RefusedValueAddsNothingAndKeepsPosition) {
  CParamValueArray a;
  CFCString line("64 rest");
  int pos = 0;
  // The refused value leaves pos at 0 and adds no parameter, so the caller can try the same text
  // again. FC_TYPE_NONE is refused as well.
  EXPECT_EQ(a.ParseParameter(line, pos, FC_TYPE_CONTAINER, nullptr), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(a.GetParameterCount(), 0u);
  EXPECT_EQ(a.ParseParameter(line, pos, FC_TYPE_NONE, nullptr), 0);
}

TEST(ParamValueArray, ParseParameterGivesFormattedText) {
  CParamValueArray a;
  CFCString text;
  int consumed = 0;
  // "4k" is 4 × 1024 = 4096, printed with a thousands separator and a trailing space. Parsing
  // stops before the space, at position 2.
  ASSERT_EQ(ParseParameterText(a, "4k tail", FC_TYPE_INTEGER, &consumed, &text), 1);
  EXPECT_EQ(consumed, 2);
  EXPECT_STREQ(text.GetString(), "4,096 ");
  // The three numbers read as bus 0, ID 3 and LUN 1.
  ASSERT_EQ(ParseParameterText(a, "(0:3:1)", FC_TYPE_SCSI_DEVICE, nullptr, &text), 1);
  EXPECT_STREQ(text.GetString(), "(BUS=0,ID=3,LUN=1)");
  EXPECT_EQ(a.GetParameterCount(), 2u);
}

TEST(ParamValueArray, GrowsByFiveAndKeepsContents) {
  CParamValueArray a;
  for (int i = 0; i < 6; ++i) {
    std::string v = std::to_string(i * 10);
    ASSERT_EQ(ParseParameterText(a, v.c_str(), FC_TYPE_INTEGER), 1);
    std::string name = "/s" + std::to_string(i);
    ASSERT_EQ(ParseSwitchText(a, v.c_str(), FC_TYPE_INTEGER, name.c_str()), 1);
    // After five entries of each kind, at i == 4, one block of 5 is full. The sixth entry grows
    // both lists to 10, and the loop below shows the earlier values survived the growth.
    if (i == 4) {
      EXPECT_EQ(a.GetParameterCapacity(), 5u);
      EXPECT_EQ(a.GetSwitchCapacity(), 5u);
    }
  }
  EXPECT_EQ(a.GetParameterCapacity(), 10u);
  EXPECT_EQ(a.GetSwitchCapacity(), 10u);
  for (int i = 0; i < 6; ++i) {
    CParamValue v(a.P(i));
    const CParamInt& n = v;
    EXPECT_EQ(static_cast<long long>(n), i * 10);
    CParamValue s(a.SW(CFCString(("/s" + std::to_string(i)).c_str())));
    const CParamInt& m = s;
    EXPECT_EQ(static_cast<long long>(m), i * 10);
  }
}

TEST(ParamValueArray, PositionalBounds) {
  CParamValueArray a;
  a.AddUnspecifiedParameter(FC_TYPE_CONTAINER);
  EXPECT_EQ(a.GetParameterCount(), 1u);
  EXPECT_NE(a.P(0), nullptr);
  // An index past either end, including a negative one, gives nullptr.
  EXPECT_EQ(a.P(1), nullptr);
  EXPECT_EQ(a.P(-1), nullptr);
  CParamValue v(a.P(0));
  const CParamContainer& c = v;
  EXPECT_EQ(c.Specified(), 0);
}

TEST(ParamValueArray, ClearKeepsCapacity) {
  CParamValueArray a;
  for (int i = 0; i < 7; ++i) a.AddUnspecifiedParameter(FC_TYPE_BOOLEAN);
  a.AddSwitchIfNotSpecified(FC_TYPE_BOOLEAN, CFCString("/x"));
  // Clear empties both lists but keeps the capacity of 10 that seven parameters needed.
  a.Clear();
  EXPECT_EQ(a.GetParameterCount(), 0u);
  EXPECT_EQ(a.GetSwitchCount(), 0u);
  EXPECT_EQ(a.GetParameterCapacity(), 10u);
  EXPECT_EQ(a.Exists(CFCString("/x")), 0);
}

TEST(ParamValue, NoneBecomesUnspecifiedOfRequestedClass) {
  CParamValue holder;
  EXPECT_EQ(holder.GetType(), FC_TYPE_NONE);
  // Viewing an empty holder as CParamInt turns it into an unspecified integer, which changes its
  // type.
  const CParamInt& n = holder;
  EXPECT_EQ(n.Specified(), 0);
  EXPECT_EQ(holder.GetType(), FC_TYPE_INTEGER);
  // A holder built from a null value pointer stays FC_TYPE_NONE.
  CParamValue none(static_cast<const CParamValue*>(nullptr));
  EXPECT_EQ(none.GetType(), FC_TYPE_NONE);
}

// A handler asking for the wrong class gets an unspecified value; the held
// value is not lost.
TEST(ParamValue, WrongClassKeepsTheHeldValue) {
  CParamInt five(static_cast<long long>(5));
  CParamValue holder(&five);
  // Asking for the wrong class yields an unspecified string, while the holder keeps its integer
  // type and its value 5.
  const CParamString& s = holder;
  EXPECT_EQ(s.Specified(), 0);
  EXPECT_EQ(holder.GetType(), FC_TYPE_INTEGER);
  const CParamInt& n = holder;
  EXPECT_EQ(static_cast<long long>(n), 5);
}

TEST(ParamValue, CopiesAreDeep) {
  CParamValueArray a;
  ASSERT_EQ(ParseParameterText(a, "'abc'", FC_TYPE_STRING), 1);
  CParamValue copy(a.P(0));
  CParamString changed;
  changed = "xyz";
  // The holder owns its own value, so assigning to it leaves the array's "abc" untouched.
  copy = changed;
  CParamValue again(a.P(0));
  const CParamString& original = again;
  EXPECT_STREQ(original.GetString(), "abc");
  const CParamString& mine = copy;
  EXPECT_STREQ(mine.GetString(), "xyz");

  CParamValue assigned;
  // Assigning one holder to another copies the value as well.
  assigned = again;
  const CParamString& third = assigned;
  EXPECT_STREQ(third.GetString(), "abc");
}

TEST(ParamValue, EveryTypeRoundTripsThroughTheArray) {
  struct Case {
    FC_VALUE_TYPE type;
    const char* text;
    const char* printed;
  } cases[] = {
      {FC_TYPE_BOOLEAN, "no", "FALSE"},
      {FC_TYPE_INTEGER, "1m", "1,048,576 "},
      {FC_TYPE_STRING, "x", "\"x\""},
      {FC_TYPE_SCSI_DEVICE, "(1,2)", "(BUS=1,ID=2)"},
      {FC_TYPE_FREE_SPACE, "(2,1k)", "((ID=2),1,024 )"},
      {FC_TYPE_CONTAINER, "7", "7"},
      {FC_TYPE_ENCLOSURE, "3", "3"},
      {FC_TYPE_COMPONENT, "9", "9"},
  };
  CParamValueArray a;
  int i = 0;
  for (const auto& c : cases) {
    CFCString text;
    ASSERT_EQ(ParseParameterText(a, c.text, c.type, nullptr, &text), 1) << c.text;
    EXPECT_STREQ(text.GetString(), c.printed);
    // Each case adds exactly one parameter, so i stays aligned with the array index.
    CParamValue copy(a.P(i++));
    EXPECT_EQ(copy.GetType(), c.type);
    EXPECT_STREQ(copy.GetValue()->GetFormattedText(), c.printed);
  }
}
