// Failures and delays injected into the driver's answers, and the errno
// names the control verbs take.
#include "ctlemu/service/injections.h"

#include <cerrno>

#include "ctlemu/model/model.h"

namespace ctlemu {

namespace {

struct ErrnoName {
  const char* name;
  int value;
};
// Searched in order by exact, case-sensitive name.
const ErrnoName kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},       {"EACCES", EACCES},
    {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV},       {"EINVAL", EINVAL},
    {"ENOTTY", ENOTTY}, {"ENOSPC", ENOSPC},       {"ETIMEDOUT", ETIMEDOUT}, {"ENOTSUP", ENOTSUP},
    {"EROFS", EROFS},   {"ECANCELED", ECANCELED}, {"EBADF", EBADF},
};

}  // namespace

// A name is tried before a number. Numbers count only from 1 to 4095, so "0" and "4096" both give
// false, and `out` is left untouched on false.
bool ParseErrno(const std::string& text, int* out) {
  for (const ErrnoName& e : kErrnos) {
    if (text == e.name) {
      *out = e.value;
      return true;
    }
  }
  u32 v;
  if (ParseU32(text, &v) && v > 0 && v < 4096) {
    *out = static_cast<int>(v);
    return true;
  }
  return false;
}

// The first match in the order added wins, so an earlier any-adapter injection shadows a later one
// for a single adapter. The code must always match exactly.
bool Injections::Match(int adapter, u32 code, int fibCommand, Injection* out) {
  *out = Injection{};
  // This harmless answer has err and delayMs 0, so a caller that goes on adds no delay.
  out->remaining = 0;
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->adapter != -1 && it->adapter != adapter) continue;
    if (it->code != code) continue;
    if (it->fibCommand != -1 && it->fibCommand != fibCommand) continue;
    *out = *it;
    // The copy handed out keeps the count from before it drops. One added with remaining 2 serves
    // two requests and is then erased. A count of 0 never drops, so it stays until Clear.
    if (it->remaining && --it->remaining == 0) list_.erase(it);
    return true;
  }
  return false;
}

}  // namespace ctlemu
