// A test of the built program against a running emulator: the emulator,
// started for the test or reset to its configuration, handed back to the
// next test afterwards; its control verbs and model parts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/emulator_fixture.h"
#include "support/emulator_model.h"

class EmulatorE2E : public ::testing::Test {
 protected:
  // The test's emulator on `config`: the one it has, started over, or a spare.
  void Start(const nlohmann::json& config) {
    if (emu_) {
      ASSERT_TRUE(emu_->ResetTo(config.dump())) << emu_->Log();
      return;
    }
    emu_ = EmulatorProcess::TakeSpareOrStart(config.dump());
    ASSERT_TRUE(emu_->Running()) << emu_->Log();
  }
  void TearDown() override {
    if (emu_) EmulatorProcess::HandBack(std::move(emu_));
  }
  void Control(const std::vector<std::string>& words) {
    std::string reply;
    ASSERT_TRUE(emu_->Control(words, &reply)) << reply;
  }
  nlohmann::json Model(const std::string& part) { return ModelPart(*emu_, part); }
  EmulatorProcess& Emu() { return *emu_; }

  std::unique_ptr<EmulatorProcess> emu_;
};
