// The debug trace file: its switches, module filter and one-line appends.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "messages/intl_msg.h"
#include "port/faux_debug.h"
#include "port/faux_debug_ext.h"
#include "port/faux_misc.h"
#include "port/faux_status.h"

namespace {

// Every group mask includes DEBUG and THROW, so enabling any one group also turns those two
// modules on.
constexpr u64 kAllGroupModules = FAUX_MOD_DEBUG | FAUX_MOD_THROW;
constexpr u64 kAdapterModules = kAllGroupModules | FAUX_MOD_AIF | FAUX_MOD_DRIVER | FAUX_MOD_FIB |
                                FAUX_MOD_IOCTL | FAUX_MOD_SNMP;
constexpr u64 kInfraModules = kAllGroupModules | FAUX_MOD_LOCK | FAUX_MOD_MUTEX | FAUX_MOD_SEMA |
                              FAUX_MOD_SIGNAL | FAUX_MOD_THREAD;
constexpr u64 kOtherModules = kAllGroupModules | FAUX_MOD_LATER | FAUX_MOD_MISC | FAUX_MOD_MISSED |
                              FAUX_MOD_TERM | FAUX_MOD_TEXT;

// The formatted text is cut at this size. Each line buffer adds 32 bytes for the pid, thread id
// and module-name prefix.
constexpr size_t kTextSize = 1024;
constexpr size_t kNameSize = 256;
// A -F value longer than this is refused, so the copy always fits the stack buffer in
// FsaUxParseCmdLineArg, with room for the terminator.
constexpr size_t kMaxNameOptionLength = 79;

// Level 0 silences every line, because lineEnabled only passes levels from 1 up to this value.
std::atomic<int> faux_nLevel{0};
std::atomic<u64> faux_nU64Modules{0};
// Set at start-up from the command line, read by every trace call.
char mbDbgFileNameBuffer[kNameSize] = "/tmp/dbg.api";
std::atomic<int> bDbgFileNameSet{0};

struct ModuleRow {
  u64 module;
  const char* name;
};
// fauxDbgFileModuleName searches this table for an exact match, so a mask with several bits, or
// none, matches no row.
const ModuleRow kModuleNames[] = {
    {FAUX_MOD_DEBUG, "DEBUG"},   {FAUX_MOD_THROW, "THROW"},   {FAUX_MOD_AIF, "AIF"},
    {FAUX_MOD_DRIVER, "DRIVER"}, {FAUX_MOD_FIB, "FIB"},       {FAUX_MOD_IOCTL, "IOCTL"},
    {FAUX_MOD_SNMP, "SNMP"},     {FAUX_MOD_LOCK, "LOCK"},     {FAUX_MOD_MUTEX, "MUTEX"},
    {FAUX_MOD_SEMA, "SEMA"},     {FAUX_MOD_SIGNAL, "SIGNAL"}, {FAUX_MOD_THREAD, "THREAD"},
    {FAUX_MOD_LATER, "LATER"},   {FAUX_MOD_MISC, "MISC"},     {FAUX_MOD_MISSED, "MISSED"},
    {FAUX_MOD_TERM, "TERM"},     {FAUX_MOD_TEXT, "TEXT"},
};

// Example: a level 2 line passes when faux_nLevel is 3 and its module bit is in the mask. A level
// 0 line never passes, whatever the settings.
bool lineEnabled(u64 module, int level) {
  return level >= 1 && level <= faux_nLevel.load(std::memory_order_relaxed) &&
         (module & faux_nU64Modules.load(std::memory_order_relaxed)) != 0;
}

// Opens the trace file without following a symbolic link and only when it is
// a regular file; -1 otherwise (errno says why).
int openTraceFile(int flags) { return faux_OpenRegularFile(FsaUxDbgFileGetName(), flags, 0600); }

// One line is one open, one write and one close: no stream outlives a call,
// so threads tracing at once never share one.
void appendToFile(const char* line, size_t length) {
  // O_APPEND places each write at the current end of the file, even when other processes are
  // appending to the same file.
  int fd = openTraceFile(O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  ssize_t rc = write(fd, line, length);
  (void)rc;
  close(fd);
}

// Appends decimal `value`, right-aligned in `width` places.
char* putNumber(char* out, char* end, long value, int width) {
  char digits[24];
  int n = 0;
  bool negative = value < 0;
  // Subtracting from 0ul gives the magnitude without negating a signed value, so LONG_MIN cannot
  // overflow here.
  unsigned long v = negative ? 0ul - static_cast<unsigned long>(value) : value;
  // The do-while emits at least one digit, so a value of zero prints as "0".
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (negative) digits[n++] = '-';
  // Example: value -42 with width 5 stores '2', '4', '-' (n=3), pads two spaces, then copies the
  // digits back in reverse, giving "  -42". Output stops silently at `end`.
  for (int pad = width - n; pad > 0 && out < end; --pad) *out++ = ' ';
  while (n > 0 && out < end) *out++ = digits[--n];
  return out;
}

// Copies up to the terminator or `end`, whichever comes first. A text that does not fit is cut
// without notice.
char* putText(char* out, char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

// True when `format` holds exactly two conversions and both are a plain %s.
bool isTwoStringFormat(const char* format) {
  int strings = 0;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    // A "%%" is a literal percent sign, so it is skipped and not counted as a conversion.
    if (p[1] == '%') {
      ++p;
      continue;
    }
    // Any other conversion fails the check, including a width or flag before the s, such as "%5s".
    if (p[1] != 's') return false;
    ++strings;
    ++p;
  }
  return strings == 2;
}

}  // namespace

const char* fauxDbgFileModuleName(u64 module) {
  for (const ModuleRow& row : kModuleNames)
    if (row.module == module) return row.name;
  return "????";
}

int FsaUxDbgFileGetLevel() { return faux_nLevel.load(); }

void FsaUxDbgFileSetLevel(int level) { faux_nLevel.store(level); }
// Bits are only added, so modules enabled earlier stay on. Only FsaUxDbgFileClrModule removes
// bits.
void FsaUxDbgFileSetAll() { faux_nU64Modules.fetch_or(kAdapterModules | kInfraModules | kOtherModules); }
void FsaUxDbgFileSetAdapter() { faux_nU64Modules.fetch_or(kAdapterModules); }
void FsaUxDbgFileSetInfra() { faux_nU64Modules.fetch_or(kInfraModules); }
void FsaUxDbgFileSetOther() { faux_nU64Modules.fetch_or(kOtherModules); }

// `high` fills bits 32 to 63. Example: low 0x100 with high 0x1 enables DEBUG and LOCK.
void FsaUxDbgFileSetModule(u32 low, u32 high) {
  faux_nU64Modules.fetch_or((static_cast<u64>(high) << 32) | low);
}

void FsaUxDbgFileClrModule(u32 low, u32 high) {
  faux_nU64Modules.fetch_and(~((static_cast<u64>(high) << 32) | low));
}

// True when any requested bit is set in the matching half of the mask.
int FsaUxDbgFileTstModule(u32 low, u32 high) {
  u64 enabled = faux_nU64Modules.load();
  return (static_cast<u32>(enabled) & low) != 0 || (static_cast<u32>(enabled >> 32) & high) != 0;
}

char* FsaUxDbgFileSetName(char* name) {
  // The caller's string is lowercased in place. snprintf keeps at most 255 characters plus the
  // terminator.
  for (char* p = name; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  std::snprintf(mbDbgFileNameBuffer, sizeof mbDbgFileNameBuffer, "%s", name);
  bDbgFileNameSet.store(1);
  return mbDbgFileNameBuffer;
}

const char* FsaUxDbgFileGetName() {
  // The buffer starts out holding the default name.
  bDbgFileNameSet.store(1);
  return mbDbgFileNameBuffer;
}

int FsaUxParseCmdLineArg(char* arg) {
  if (!arg) return 0;
  // The argument is uppercased in place so options match regardless of case. A -F value is
  // lowercased again by FsaUxDbgFileSetName.
  for (char* p = arg; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (arg[0] != '-' || arg[1] == '\0') return 0;
  const char* value = arg + 2;
  switch (arg[1]) {
    case 'L': {
      int level = 0;
      char extra = 0;
      // The value must start with an integer from 0 to 5. Example: "-L3" sets level 3, while "-L9"
      // or "-LX" is refused.
      if (std::sscanf(value, "%d%c", &level, &extra) < 1) return 0;
      if (level < 0 || level > 5) return 0;
      FsaUxDbgFileSetLevel(level);
      return 1;
    }
    case 'F': {
      size_t length = std::strlen(value);
      // An empty name is refused, as is one over 79 characters.
      if (length == 0 || length > kMaxNameOptionLength) return 0;
      char name[kMaxNameOptionLength + 1];
      std::memcpy(name, value, length + 1);
      FsaUxDbgFileSetName(name);
      return 1;
    }
    case 'M':
      // These compare against the uppercased argument, so "-madapter" selects the ADAPTER group.
      if (std::strcmp(value, "ALL") == 0)
        FsaUxDbgFileSetAll();
      else if (std::strcmp(value, "ADAPTER") == 0)
        FsaUxDbgFileSetAdapter();
      else if (std::strcmp(value, "INFRA") == 0)
        FsaUxDbgFileSetInfra();
      else if (std::strcmp(value, "OTHER") == 0)
        FsaUxDbgFileSetOther();
      else
        return 0;
      return 1;
    default:
      return 0;
  }
}

// Example line: pid 123, thread 7, module TERM and text "x" give "  123  7 TERM  x".
void FsaUxDbgFilePrintf(u64 module, int level, const char* format, ...) {
  if (!lineEnabled(module, level)) return;
  // errno is restored at the end, so a failed open of the trace file never changes what the caller
  // sees in errno.
  int savedErrno = errno;
  char text[kTextSize] = {};
  va_list args;
  va_start(args, format);
  // MISSED and LATER lines name a source file and a function, whatever the
  // caller's format; the two names are taken only when the format passes
  // exactly two strings.
  const char* tail = module == FAUX_MOD_MISSED ? "() is missing\n"
                     : module == FAUX_MOD_LATER ? "() is put off\n"
                                                : nullptr;
  // Example: file "faux_misc" and function "foo" on a MISSED line give "-- faux_misc.cpp: foo() is
  // missing".
  if (tail && isTwoStringFormat(format)) {
    const char* file = va_arg(args, const char*);
    const char* function = va_arg(args, const char*);
    std::snprintf(text, sizeof text, "-- %s.cpp: %s%s", file ? file : "(null)",
                  function ? function : "(null)", tail);
  } else {
    std::vsnprintf(text, sizeof text, format, args);  // a longer text is cut
  }
  va_end(args);
  char line[kTextSize + 32];
  int length = std::snprintf(line, sizeof line, "%5d %2d %-5.5s %s", static_cast<int>(getpid()),
                             static_cast<int>(syscall(SYS_gettid)), fauxDbgFileModuleName(module),
                             text);
  // snprintf returns the untruncated length, so it is capped at the buffer's contents. Example: a
  // length of 1100 writes 1055 bytes.
  if (length > 0)
    appendToFile(line, static_cast<size_t>(length) < sizeof line ? length : sizeof line - 1);
  errno = savedErrno;
}

// Builds the same prefix as FsaUxDbgFilePrintf, using only local buffers, hand-made digits and
// open, write and close, with no stdio formatting.
void faux_DbgFileSignalSafePrint(u64 module, int level, const char* text) {
  if (!lineEnabled(module, level)) return;
  int savedErrno = errno;
  char line[kTextSize + 32];
  // The last byte is left unused. No terminator is written, because the length is passed to
  // appendToFile.
  char* end = line + sizeof line - 1;
  char* out = putNumber(line, end, getpid(), 5);
  out = putText(out, end, " ");
  out = putNumber(out, end, syscall(SYS_gettid), 2);
  out = putText(out, end, " ");
  const char* name = fauxDbgFileModuleName(module);
  int width = 0;
  // The module name is cut or padded to five places, matching "%-5.5s".
  for (; name[width] && width < 5; ++width)
    if (out < end) *out++ = name[width];
  for (; width < 5; ++width) out = putText(out, end, " ");
  out = putText(out, end, " ");
  out = putText(out, end, text);
  appendToFile(line, static_cast<size_t>(out - line));
  errno = savedErrno;
}

// Returns FSA_STS_UX_TRACE_OFF at level 0. Otherwise it test-opens the file, creating it if
// absent, and closes it at once.
FSA_STATUS FsaUxDbgFileInUse() {
  if (faux_nLevel.load() < 1) return FSA_STS_UX_TRACE_OFF;
  int fd = openTraceFile(O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) {
    int err = errno;
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- FsaUxDbgFileInUse, errno=%d:%s\n", err,
                       faux_ErrnoText(err));
    faux_FmtString(FAUX_MSG_DEBUG_FILE_FORMAT, FAUX_MSG_DEBUG_FILE_TEXT, err, faux_ErrnoText(err));
    return FSA_STS_UX_DEBUG_FILE_OPEN;
  }
  close(fd);
  return FSA_STS_SUCCESS;
}

FSA_STATUS FsaUxDbgFileOpenEmptyClose() {
  try {
    FSA_STATUS status = FsaUxDbgFileInUse();
    if (status != FSA_STS_SUCCESS) return status;
    // Opened without O_APPEND, so ftruncate can empty the existing file.
    int fd = openTraceFile(O_WRONLY | O_CREAT);
    if (fd < 0 || ftruncate(fd, 0) != 0) {
      int err = errno;
      // errno is captured before close, so close cannot overwrite the value that is reported.
      if (fd >= 0) close(fd);
      FsaUxDbgFilePrintf(FAUX_MOD_TERM, 4, "-- FsaUxDbgFileOpenEmptyClose, errno=%d:%s\n", err,
                         faux_ErrnoText(err));
      faux_FmtString(FAUX_MSG_DEBUG_FILE_FORMAT, FAUX_MSG_DEBUG_FILE_TEXT, err,
                     faux_ErrnoText(err));
      status = FSA_STS_UX_DEBUG_FILE_OPEN;
    } else {
      close(fd);
    }
    FsaUxDbgFilePrintf(FAUX_MOD_TERM, 2, "<- FsaUxDbgFileOpenEmptyClose\n");
    return status;
  } catch (FSA_STATUS status) {
    return status;
  }
}
