// Opening the files that scripts are read from.
#include "port/faux_scriptfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::FILE* faux_OpenScriptFile(const char* path, FAUX_FILE_IDENTITY* identity) {
  if (path == nullptr || identity == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  // Devices and pipes stay allowed (a script may come from one); only a
  // directory is no script at all.
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  int err = 0;
  if (fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  if (err != 0) {
    close(fd);
    errno = err;
    return nullptr;
  }
  std::FILE* stream = fdopen(fd, "r");
  if (stream == nullptr) {
    err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  identity->device = static_cast<u64>(st.st_dev);
  identity->inode = static_cast<u64>(st.st_ino);
  return stream;
}
