// libFuzzer target: arbitrary file contents run as a script file through
// "@", against the full command tree with handlers that do nothing. The
// script lies in a private working folder, so its lines may name it again
// ("@script"); a script that is already running is refused at once, so such
// lines end soon however many there are.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_cli.h"

namespace {

char g_folder[] = "/tmp/qrt-script-fuzz-XXXXXX";

// The folder and the script go with the process.
void RemovePrivateFolder() {
  unlink("script");
  rmdir(g_folder);
}

bool EnterPrivateFolder() {
  if (!mkdtemp(g_folder) || chdir(g_folder) != 0) return false;
  std::atexit(RemovePrivateFolder);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzcli::FuzzCli* cli = fuzzcli::Setup();
  static bool inFolder = EnterPrivateFolder();
  if (!inFolder) return 0;
  FILE* file = std::fopen("script", "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  while (cli->GetGroupDepth()) cli->PopCommandTable();
  cli->SendLine(CFCString("@script"));
  return 0;
}
