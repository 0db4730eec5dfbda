// An interpreter for handler tests that keeps what it prints: command output
// and status-line output apart.
#pragma once

#include <mutex>
#include <string>

#include "cli/vrencli.h"

// Replaces the three display hooks of CVrenCmdCLI so that tests can read back what was printed
// instead of having it shown.
class RecordingCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out += text;
  }
  // Asynchronous output goes into the same buffer as command output, so a test sees both in the
  // order they arrived.
  void DisplayAsyncOutput(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    out += text;
  }
  void DisplayStatusOutput(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status += text;
  }
  // Returns a copy made under the lock, so a test can poll while another thread is still printing.
  std::string Out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out;
  }
  std::string Status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    status.clear();
  }

  // Reading these directly skips the mutex, so that suits only tests where no other thread prints.
  std::string out;
  std::string status;

 private:
  std::mutex mutex_;
};
