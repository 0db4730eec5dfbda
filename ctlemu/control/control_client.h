// The client side of the emulator's control socket.
#pragma once

#include <string>
#include <vector>

namespace ctlemu {

struct ControlResult {
  bool reached = false;  // something answered on the control socket
  bool ok = false;       // the verb was carried out
  std::string text;      // the reply after its first line
};

// Sends one control request to the emulator running in `dir`.
ControlResult SendControl(const std::string& dir, const std::vector<std::string>& words);

// Pings until the emulator answers or `timeoutMs` has passed.
bool WaitReady(const std::string& dir, int timeoutMs);

// The run directory: `given` when not empty, else CTLEMU_DIR, else /tmp/ctlemu.
std::string RunDirectory(const std::string& given);

}  // namespace ctlemu
