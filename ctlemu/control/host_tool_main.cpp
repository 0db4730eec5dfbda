// Stand-in for one of the host's disk tools (sdiadd or sdirm, named by
// HOST_TOOL_NAME at build time): it hands its arguments to the controller
// emulator running in CTLEMU_DIR (or /tmp/ctlemu), which carries the run out
// on what the host sees, and exits with the code the emulator gives.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ctlemu/control/control_client.h"

int main(int argc, char** argv) {
  std::vector<std::string> words{"host-tool", HOST_TOOL_NAME};
  for (int i = 1; i < argc; ++i) words.push_back(argv[i]);
  const std::string dir = ctlemu::RunDirectory("");
  const ctlemu::ControlResult r = ctlemu::SendControl(dir, words);
  if (!r.reached) {
    std::fprintf(stderr, "%s: no controller emulator answers in %s\n", HOST_TOOL_NAME, dir.c_str());
    return 1;
  }
  if (!r.ok) {
    std::fputs(r.text.c_str(), stderr);
    return 2;
  }
  // The first line is the exit code, the rest what the tool prints.
  const size_t eol = r.text.find('\n');
  const int code = std::atoi(r.text.substr(0, eol).c_str());
  const std::string message = eol == std::string::npos ? "" : r.text.substr(eol + 1);
  std::fputs(message.c_str(), code == 0 ? stdout : stderr);
  return code;
}
