// libFuzzer target: arbitrary command lines through SendLine against the
// full command tree with handlers that do nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzcli::FuzzCli* cli = fuzzcli::Setup();
  if (size == 0) return 0;
  // The first byte picks the start-up word clusterforall and whether the
  // line starts inside a group entered by the previous inputs.
  clusterForAll = data[0] & 1;
  if (data[0] & 2)
    while (cli->GetGroupDepth()) cli->PopCommandTable();
  // The program reads at most 1023 characters of one line.
  std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  line = line.substr(0, line.find('\n'));
  if (line.size() > 1023) line.resize(1023);
  cli->SendLine(CFCString(line.c_str()));
  return 0;
}
