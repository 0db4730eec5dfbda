// An interpreter for tests that keeps command, asynchronous and status-line
// output apart, each in a string of its own.
#pragma once

#include <string>

#include "cli/vrencli.h"

class CaptureCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char* text) override { out += text; }
  void DisplayAsyncOutput(const char* text) override { async += text; }
  void DisplayStatusOutput(const char* text) override { status += text; }
  std::string out, async, status;
};
