// Creation of the files the program writes for the user.
#include "port/faux_newfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "port/faux_misc.h"

namespace {

constexpr unsigned kOwnerOnly = 0600;

}  // namespace

std::FILE* faos_CreateNewFile(const char* path, int* alreadyExists) {
  if (alreadyExists != nullptr) *alreadyExists = 0;
  if (path == nullptr || *path == '\0') return nullptr;
  const int fd = faux_OpenRegularFile(path, O_WRONLY | O_CREAT | O_EXCL, kOwnerOnly);
  if (fd < 0) {
    // O_EXCL with O_NOFOLLOW: a link at the path answers EEXIST as a file would.
    if (alreadyExists != nullptr && errno == EEXIST) *alreadyExists = 1;
    return nullptr;
  }
  // The descriptor was opened without blocking; writes to a regular file never
  // wait anyway, so the flag stays.
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

std::FILE* faos_ReplaceFile(const char* path) {
  if (path == nullptr || *path == '\0') return nullptr;
  struct stat st {};
  if (lstat(path, &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      errno = EEXIST;
      return nullptr;
    }
    // Whatever took its place meanwhile is refused by the exclusive create.
    if (unlink(path) != 0 && errno != ENOENT) return nullptr;
  }
  return faos_CreateNewFile(path, nullptr);
}
