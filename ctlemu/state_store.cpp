// Saving and loading the emulator's state file.
#include "ctlemu/state_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ctlemu {

namespace {

// Loops until every byte is written, resuming after a short write or an interrupted call; returns
// false with errno set on any other write error.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Writes to a temporary file, syncs it and renames it over the state file, so a reader finds
// either the old text or the new one in full. On failure the temporary file is removed and error
// gets the path and reason.
bool SaveState(const std::string& dir, const EmulatorModel& model, std::string* error) {
  const std::string path = dir + "/" + kStateFileName;
  const std::string temp = path + ".tmp";
  const std::string text = SaveModel(model).dump(1) + "\n";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (error) *error = temp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved here because close may overwrite it.
  int err = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    // If the write and sync succeeded, the failure was the rename, so its errno is reported.
    if (ok) err = errno;
    if (error) *error = path + ": " + std::strerror(err);
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself lasts once the directory is on disk.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::optional<EmulatorModel> LoadState(const std::string& dir) {
  const std::string path = dir + "/" + kStateFileName;
  std::ifstream in(path);
  // A missing or unreadable file gives nullopt.
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Text that is not valid JSON makes parse throw instead of returning nullopt.
  json j = json::parse(text.str());
  return LoadModel(j);
}

}  // namespace ctlemu
