// Helpers of the access-core tests around the shared emulator fixture: a
// started emulator used by this process, its request log and counters,
// configurations of one adapter, and the outcome of an inner call.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fsa_types.h"
#include "support/emulator_fixture.h"

// The emulator is built beside the test programs; find it there when the
// environment does not name it.
inline bool FindEmulatorBesideTests() {
  if (std::getenv("CTLEMU") != nullptr) return true;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return false;
  self[n] = 0;
  std::string dir(self);
  dir = dir.substr(0, dir.rfind('/'));
  setenv("CTLEMU", (dir + "/ctlemu").c_str(), 1);
  return true;
}

// The emulator of one test. The one the previous test of this process used
// is taken over when it can be, reset to this test's configuration, which
// is what a new emulator process would start with; a test that reaches the
// process or its directory itself gets one of its own, stopped at its end.
class ApiEmulator {
 public:
  explicit ApiEmulator(const std::string& config) : found_(FindEmulatorBesideTests()) {
    emu_ = EmulatorProcess::TakeSpareOrStart(config);
    ready_ = emu_->Running();
    if (ready_) emu_->UseForThisProcess();
  }
  ~ApiEmulator() {
    if (shareable_) EmulatorProcess::HandBack(std::move(emu_));
  }
  ApiEmulator(const ApiEmulator&) = delete;
  ApiEmulator& operator=(const ApiEmulator&) = delete;

  bool Ready() const { return ready_; }
  std::string StartLog() const { return emu_->Log(); }
  const std::string& Dir() const {
    shareable_ = false;
    return emu_->Dir();
  }
  EmulatorProcess& Process() {
    shareable_ = false;
    return *emu_;
  }

  std::string Control(const std::vector<std::string>& words) {
    std::string reply;
    EXPECT_TRUE(emu_->Control(words, &reply)) << reply;
    return reply;
  }

  std::vector<nlohmann::json> RequestLog() {
    std::vector<nlohmann::json> entries;
    std::string text = Control({"request-log"});
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line[0] == '{') entries.push_back(nlohmann::json::parse(line));
      start = end + 1;
    }
    return entries;
  }

  // Waits until the emulator has seen every descriptor and receiver go.
  void ExpectNothingLeft() {
    EXPECT_TRUE(emu_->WaitForCounter("descriptors", 0)) << emu_->Query({"counters"});
    EXPECT_TRUE(emu_->WaitForCounter("receivers", 0)) << emu_->Query({"counters"});
  }

 private:
  bool found_;
  std::unique_ptr<EmulatorProcess> emu_;
  bool ready_ = false;
  mutable bool shareable_ = true;
};

// A configuration of one adapter at `index`, with extra JSON fields merged
// into the adapter's description.
inline std::string OneAdapterConfig(int index,
                                    const nlohmann::json& extra = nlohmann::json::object()) {
  nlohmann::json adapter{{"index", index}};
  for (auto it = extra.begin(); it != extra.end(); ++it) adapter[it.key()] = it.value();
  return nlohmann::json{{"adapters", nlohmann::json::array({adapter})}}.dump();
}

// Runs a call of the library's inner layers: 1 when it returned, else the
// status it threw.
inline FSA_STATUS Outcome(const std::function<void()>& call) {
  try {
    call();
    return 1;
  } catch (FSA_STATUS status) {
    return status;
  }
}
