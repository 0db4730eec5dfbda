// libFuzzer target: arbitrary file contents through the UFI file reader.
// The input becomes the files of a set in a private folder (byte 0 odd: two
// files, split where byte 1 says; even: one file), loaded into a buffer of
// exactly its size, so that any store beyond it is seen. A set the reader
// takes must pass the in-memory check the update runs on it.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "api/devices/fa_flash.h"

namespace {

constexpr uint32_t kBufferSize = 8192;

// A private folder for the files, removed with what is in it at the end.
// In memory where the machine has it: the files change every run.
class Folder {
 public:
  Folder() {
    char shm[] = "/dev/shm/qrt-ufi-fuzz-XXXXXX";
    char templ[] = "/tmp/qrt-ufi-fuzz-XXXXXX";
    if (mkdtemp(shm))
      path_ = shm;
    else if (mkdtemp(templ))
      path_ = templ;
  }
  ~Folder() {
    if (path_.empty()) return;
    unlink((path_ + "/set01.UFI").c_str());
    unlink((path_ + "/set02.UFI").c_str());
    rmdir(path_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

const Folder folder;

void Store(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  if (size != 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool series = (data[0] & 1) != 0;
  const size_t cut = series ? std::min<size_t>(size - 2, static_cast<size_t>(data[1]) * 8) : size - 2;
  if (folder.Path().empty()) return 0;
  const std::string base = folder.Path() + "/set";
  Store(base + "01.UFI", data + 2, cut);
  if (series)
    Store(base + "02.UFI", data + 2 + cut, size - 2 - cut);
  else
    unlink((base + "02.UFI").c_str());

  std::vector<unsigned char> buffer(kBufferSize);
  const FSA_STATUS status = FsaCreateUFIfromFile((base + ".ufi").c_str(), buffer.data(), kBufferSize);
  if (status == FSA_STS_SUCCESS && UFI_CheckSet(buffer.data(), kBufferSize) != FSA_STS_SUCCESS) __builtin_trap();
  if (status != FSA_STS_SUCCESS && (status < FSA_STS_FLASH_FILE_OPEN_FAILED || status > FSA_STS_FLASH_FILE_CORRUPT) &&
      status != FSA_STS_FLASH_FILE_TOO_LARGE)
    __builtin_trap();
  return 0;
}
