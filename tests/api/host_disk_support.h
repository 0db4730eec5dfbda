// The fixture of the tests of the host's disk devices and file systems: an
// emulator with two volumes on two disks, an adapter opened read-write on
// it, and readers of its host disks.
#pragma once

#include <string>

#include "api/device_emulator.h"

inline std::string TwoVolumesConfig() {
  return OneAdapterConfig(0, nlohmann::json::parse(R"({"disks":[{"count":2,"bus":0,"size":"1GiB"}],
    "containers":[{"kind":"volume","disks":[0]},{"kind":"volume","disks":[1]}]})"));
}

class TwoVolumesTest : public DeviceTest {
 protected:
  TwoVolumesTest() : DeviceTest(TwoVolumesConfig()) {}
  void SetUp() override {
    DeviceTest::SetUp();
    Open();
  }
};
