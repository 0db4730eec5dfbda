// The firmware settings of an emulated controller in its saved form: a
// round trip keeps every value, and a bad value is refused naming its field.
#include <gtest/gtest.h>

#include "ctlemu/model/model.h"

namespace {

using ctlemu::json;

TEST(FirmwareSettings, SavedFormRoundTrips) {
  ctlemu::EmulatorModel m = ctlemu::DefaultModel();
  ctlemu::AdapterModel& a = m.adapters.at(0);
  a.firmware.lastDrive = 3;
  a.firmware.nvSlots[2].index = 0x80;
  a.firmware.nvSlots[2].value = 44;
  a.firmware.values[0x101] = 9;
  a.firmware.validDump = true;
  a.firmware.factorySerial = 77;
  ctlemu::EmulatorModel back = ctlemu::LoadModel(ctlemu::SaveModel(m));
  EXPECT_EQ(ctlemu::SaveAdapter(back.adapters.at(0))["firmware"], ctlemu::SaveAdapter(a)["firmware"]);
  EXPECT_EQ(back.adapters.at(0).firmware.nvSlots[2].value, 44u);
}

TEST(FirmwareSettings, BadValuesAreRefusedByName) {
  const struct {
    json firmware;
    const char* field;
  } cases[] = {
      {{{"values", {{"4660", 1}}}}, "firmware.values.4660"},
      {{{"nvSlots", json::array({json::array({1, 2})})}}, "firmware.nvSlots"},
      {{{"lastDrive", -1}}, "firmware.lastDrive"},
  };
  for (const auto& c : cases) {
    json description{{"adapters", json::array({{{"index", 0}, {"firmware", c.firmware}}})}};
    try {
      ctlemu::LoadModel(description);
      ADD_FAILURE() << c.field << " was taken";
    } catch (const ctlemu::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
    }
  }
}

}  // namespace
