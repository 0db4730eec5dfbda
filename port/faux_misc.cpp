// Small host services of the port layer: time, host name, OS type, errors,
// regular expressions and debugging hooks.
#include "port/faux_misc.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/faux_debug.h"
#include "port/faux_status.h"

// Zero gives an empty text rather than a message. Other codes are described through a per-thread
// buffer, so the text stays valid until the same thread calls again.
const char* faux_ErrnoText(int err) {
  if (err == 0) return "";
  thread_local char buffer[128];
  // The GNU form may return a static text instead of filling the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}

int faux_OpenRegularFile(const char* path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open of a FIFO or a device from hanging before fstat can reject it.
  // O_NOFOLLOW makes a symbolic link as the last part of the path fail the open.
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // errno is set after close so that close cannot overwrite the reason given to the caller.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::FILE* faux_OpenFileForReading(const char* path) {
  const int fd = faux_OpenRegularFile(path, O_RDONLY);
  if (fd < 0) return nullptr;
  // Back to blocking: a regular file never blocks, and stdio expects it.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) {
    // fdopen's errno is kept across close, so the caller sees why the stream could not be made.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return stream;
}

int faux_RemoveFile(const char* path) { return unlink(path); }

void faux_BreakDownTime(time_t seconds, unsigned milliseconds, int utc, FAOS_TIME_INFO* out) {
  struct tm parts {};
  if (utc)
    gmtime_r(&seconds, &parts);
  else
    localtime_r(&seconds, &parts);
  // struct tm counts years from 1900 and months from 0, so both are shifted to the four-digit year
  // and to months 1 to 12.
  out->year = static_cast<u16>(parts.tm_year + 1900);
  out->month = static_cast<u16>(parts.tm_mon + 1);
  out->weekday = static_cast<u16>(parts.tm_wday);
  out->day = static_cast<u16>(parts.tm_mday);
  out->hour = static_cast<u16>(parts.tm_hour);
  out->minute = static_cast<u16>(parts.tm_min);
  out->second = static_cast<u16>(parts.tm_sec);
  out->milliseconds = static_cast<u16>(milliseconds);
}

void faos_GetTime(int utc, FAOS_TIME_INFO* out) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds become whole milliseconds by truncation: 999999999 ns gives 999.
  faux_BreakDownTime(now.tv_sec, static_cast<unsigned>(now.tv_nsec / 1000000), utc, out);
}

int faux_HostNameToWide(const char* name, wchar_t* out, u32* room) {
  if (!out || !room || *room == 0) return 0;
  u32 written = 0;
  mbstate_t state{};
  const char* p = name;
  size_t left = std::strlen(name);
  // One slot stays free for the terminator. With *room 5 and the name "server", "serv" is written
  // and *room becomes 4.
  while (written + 1 < *room && left > 0) {
    wchar_t wc;
    size_t used = mbrtowc(&wc, p, left, &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      wc = static_cast<unsigned char>(*p);  // not valid in the locale: take the byte
      used = 1;
      state = mbstate_t{};
    }
    if (used == 0) break;
    out[written++] = wc;
    p += used;
    left -= used;
  }
  out[written] = L'\0';
  *room = written;
  return 1;
}

int faos_GetHostName(wchar_t* out, u32* room) {
  char name[257] = {};
  // One byte less than the buffer is offered, so the terminator added below always fits.
  if (gethostname(name, sizeof name - 1) != 0) return 0;
  name[sizeof name - 1] = '\0';  // a cut name need not be terminated
  return faux_HostNameToWide(name, out, room);
}

u32 faos_GetOSType() { return FAOS_OS_TYPE_UNIX; }

int faos_IsThereOCE(FSAAPI_CONTEXT*) {
  FsaUxDbgFilePrintf(FAUX_MOD_LATER, 2, "%s:%s", "faux_misc", "faos_IsThereOCE");
  return 0;
}

int faos_GetLastError() { return errno; }

int faux_MatchString(const char* text, const char* pattern) {
  regex_t expression;
  if (regcomp(&expression, pattern, REG_EXTENDED) != 0) return 0;
  regmatch_t match;
  int end = 0;
  // Only the end offset of the first match is kept: pattern "b+" in "abbc" gives 3. An empty match
  // at the very start also gives 0, the same as no match.
  if (regexec(&expression, text, 1, &match, 0) == 0) end = static_cast<int>(match.rm_eo);
  regfree(&expression);
  return end;
}

void faos_OutputDebugString(char*) {}

void faos_BreakInDebugger() { raise(SIGTRAP); }
