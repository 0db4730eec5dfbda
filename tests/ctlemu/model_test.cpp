// The emulator's model: defaults, the JSON form, settings, and the refusal
// of malformed descriptions.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "ctlemu/model/model.h"
#include "ctlemu/service/server.h"

namespace ctlemu {
namespace {

// The default is adapter 0 named qvd0 with eight disks and one enclosure. Its info words read 19
// and 3, its software build is at least 2120, driverAccept is 1 and the battery is Ok.
TEST(EmulatorModel, DefaultIsOneAdapterWithTwoChannelsOfFourDisks) {
  EmulatorModel m = DefaultModel();
  ASSERT_EQ(1u, m.adapters.size());
  const AdapterModel& a = m.adapters.at(0);
  EXPECT_EQ("qvd0", a.name);
  EXPECT_EQ(8u, a.disks.list.size());
  EXPECT_EQ(19u, a.identity.info[AIW_PLATFORM]);
  EXPECT_EQ(3u, a.identity.info[AIW_OEM]);
  EXPECT_GE(a.identity.softwareRevision.build, 2120u);
  EXPECT_EQ(1u, a.identity.driverAccept);
  EXPECT_EQ(1u, a.enclosures.list.size());
  EXPECT_EQ(BatteryState::Ok, a.nvram.battery);
}

TEST(EmulatorModel, SaveThenLoadGivesTheSameDescription) {
  EmulatorModel m = DefaultModel();
  // The clock, an absent adapter with open errno 13, info word 15 and a driver build are all set
  // away from their defaults, so the round trip has to carry each.
  m.clockMs = 1234;
  m.adapters.emplace(7, DefaultAdapter(7));
  m.adapters.at(7).present = false;
  m.adapters.at(7).openErrno = 13;
  m.adapters.at(7).identity.info[15] = 2;
  m.adapters.at(0).identity.driverRevision.build = 2119;
  json saved = SaveModel(m);
  EmulatorModel back = LoadModel(saved);
  // The loaded model must save to JSON equal to the first save, not only in the fields checked
  // after.
  EXPECT_EQ(saved, SaveModel(back));
  EXPECT_EQ(1234u, back.clockMs);
  EXPECT_FALSE(back.adapters.at(7).present);
  EXPECT_EQ(2119u, back.adapters.at(0).identity.driverRevision.build);
}

TEST(EmulatorModel, MissingFieldsTakeTheDefaults) {
  // Only the index and info word 15 are given. The name follows the index as qvd4, info word 0
  // keeps its default 19, and there are no disks.
  EmulatorModel m = LoadModel(json::parse(R"({"adapters":[{"index":4,"info":{"15":1}}]})"));
  ASSERT_EQ(1u, m.adapters.count(4));
  EXPECT_EQ("qvd4", m.adapters.at(4).name);
  EXPECT_EQ(1u, m.adapters.at(4).identity.info[15]);
  EXPECT_EQ(19u, m.adapters.at(4).identity.info[0]);
  EXPECT_TRUE(m.adapters.at(4).disks.list.empty());
  EXPECT_EQ(1u, LoadModel(json::object()).adapters.size());  // no list: the default
}

class BadDescription : public ::testing::TestWithParam<const char*> {};

TEST_P(BadDescription, IsRefused) {
  EXPECT_ANY_THROW(LoadModel(json::parse(GetParam()))) << GetParam();
}

// Refused: a top-level array, adapters as an object, index 16 or -1, a repeated index, a missing
// index, info word 22, a disk on bus 2, and a string for paused.
INSTANTIATE_TEST_SUITE_P(Cases, BadDescription,
                         ::testing::Values(R"([])", R"({"adapters":{}})", R"({"adapters":[{"index":16}]})",
                                           R"({"adapters":[{"index":-1}]})",
                                           R"({"adapters":[{"index":1},{"index":1}]})",
                                           R"({"adapters":[{}]})",
                                           R"({"adapters":[{"index":0,"info":{"22":1}}]})",
                                           R"({"adapters":[{"index":0,"disks":[{"bus":2}]}]})",
                                           R"({"adapters":[{"index":0,"paused":"yes"}]})"));

struct SettingCase {
  const char* key;
  const char* value;
  bool ok;
};
// gtest shows each case as key=value instead of raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) { *os << c.key << '=' << c.value; }

class AdapterSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(AdapterSetting, ChangesOnlyKnownKeysWithNumbers) {
  AdapterModel a = DefaultAdapter(0);
  std::string error;
  // Info words 15 and 21, in decimal or hex, driver and software builds and paused are taken. Info
  // 22, a non-numeric index, paused at -1 or at 2^32, and an unknown key are refused with an error
  // text.
  EXPECT_EQ(GetParam().ok, SetAdapterValue(a, GetParam().key, GetParam().value, &error)) << error;
  if (!GetParam().ok) {
    EXPECT_FALSE(error.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AdapterSetting,
                         ::testing::Values(SettingCase{"info.15", "1", true}, SettingCase{"info.21", "0x3", true},
                                           SettingCase{"info.22", "1", false}, SettingCase{"info.x", "1", false},
                                           SettingCase{"driver.build", "2119", true},
                                           SettingCase{"driver.accept", "0", true},
                                           SettingCase{"software.build", "99", true},
                                           SettingCase{"paused", "1", true}, SettingCase{"paused", "-1", false},
                                           SettingCase{"paused", "4294967296", false},
                                           SettingCase{"colour", "1", false}));

// ParseErrno takes an errno name such as EIO or a decimal number; an unknown name and 0 are
// refused.
TEST(EmulatorModel, ErrnoNamesAndNumbers) {
  int e = 0;
  EXPECT_TRUE(ParseErrno("EIO", &e));
  EXPECT_EQ(EIO, e);
  EXPECT_TRUE(ParseErrno("13", &e));
  EXPECT_EQ(13, e);
  EXPECT_FALSE(ParseErrno("EWHATEVER", &e));
  EXPECT_FALSE(ParseErrno("0", &e));
}

}  // namespace
}  // namespace ctlemu
