// Opening the files that scripts are read from, and reading lines of text.
#include "port/faux_scriptfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

FAUX_TEXT_LINE faux_ReadTextLine(std::FILE* stream, char* line, int room, long giveUp) {
  FAUX_TEXT_LINE found{};
  int length = 0;
  int cut = 0;
  long read = 0;
  for (;;) {
    errno = 0;
    const int c = std::getc(stream);
    if (c == EOF) {
      // A signal that interrupts the read (SIGHUP is caught without restart,
      // as it must break the event thread's wait) is not the end of input.
      if (std::ferror(stream) && errno == EINTR) {
        std::clearerr(stream);
        continue;
      }
      break;
    }
    found.any = 1;
    if (c == '\n') break;
    if (giveUp > 0 && ++read > giveUp) {
      found.endless = 1;
      break;
    }
    if (c == '\0') found.nul = 1;
    if (cut) continue;
    if (c == '\r') {
      cut = 1;
      continue;
    }
    if (length < room)
      line[length++] = static_cast<char>(c);
    else
      found.tooLong = 1;
  }
  line[length] = '\0';
  return found;
}
