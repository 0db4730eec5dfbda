// libFuzzer target: arbitrary file contents run as a script file through
// "@", against the full command tree with handlers that do nothing. The
// script lies in a private working folder, so its lines may name it again
// ("@script") and nest as deep as scripts may. A script that runs itself k
// times runs k to the 16th power scripts at the depth limit, as asked: such
// inputs (more than one "@") are left out, so that each input ends soon.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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
  if (std::count(data, data + size, '@') > 1) return 0;
  FILE* file = std::fopen("script", "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  while (cli->GetGroupDepth()) cli->PopCommandTable();
  cli->SendLine(CFCString("@script"));
  return 0;
}
