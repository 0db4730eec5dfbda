// Adapter name parsing: ADAPTER, \ADAPTER, \\HOST\ADAPTER and
// \\\DOMAIN\\HOST\ADAPTER split into their parts by a state machine.
#include <vector>

#include "api/fa_api.h"
#include "api/fa_string.h"

namespace {

// A name longer than this many characters returns 233 before any parsing.
constexpr unsigned kMaxNameLength = 829;

enum State {
  kStart = 0,
  kInvalid = 1,
  kAdapter = 2,
  kHost = 3,
  kDomain = 4,
  kLead1 = 5,
  kLead2 = 6,
  kLead3 = 7,
  kHostSlash = 8,
  kDomainSlash = 9,
  kDomainSlash2 = 10,
  kAdapterSlash = 11,
};

// One output part; appending past its limit (terminator included) makes the
// whole name invalid.
struct Part {
  std::vector<wchar_t> text;
  unsigned limit;
  bool Append(wchar_t c) {
    // The limit counts the terminator: with limit 4 at most three characters are kept, and with
    // limit 0 or 1 any character makes the name invalid.
    if (text.size() + 1 >= limit) return false;
    text.push_back(c);
    return true;
  }
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r'; }

void CopyOut(const Part& part, wchar_t* out) {
  // Called only after the parse was accepted, so on failure the caller's buffers are untouched.
  // Append kept size below limit, so text plus terminator fits.
  if (out == nullptr || part.limit == 0) return;
  for (size_t i = 0; i < part.text.size(); i++) out[i] = part.text[i];
  out[part.text.size()] = 0;
}

}  // namespace

FSA_STATUS FsaParseAdapterName(const wchar_t* name, wchar_t* adapter, unsigned adapterLimit,
                               wchar_t* host, unsigned hostLimit, wchar_t* domain,
                               unsigned domainLimit) {
  if (name == nullptr) return 8;
  size_t length = 0;
  while (name[length] != 0) {
    if (++length > kMaxNameLength) return 233;
  }
  // The copy keeps the terminator and is upper-cased, so every part is returned in upper case.
  std::vector<wchar_t> copy(name, name + length + 1);
  FA_wcsupr(copy.data());

  Part a{{}, adapterLimit}, h{{}, hostLimit}, d{{}, domainLimit};
  int state = kStart;
  auto add = [&](Part& part, wchar_t c, int next) { state = part.Append(c) ? next : kInvalid; };

  // The loop stops at the first invalid transition; the final state decides the result.
  for (size_t pos = 0; pos < length && state != kInvalid; pos++) {
    wchar_t c = copy[pos];
    bool slash = c == L'\\';
    switch (state) {
      // Leading blanks are skipped, and a slash starts a lead at any position. A non-blank at
      // position 0 starts the adapter part. After leading blanks a non-blank is ignored, so " X"
      // ends in kStart and returns 8.
      case kStart:
        if (slash) {
          state = kLead1;
        } else if (IsBlank(c)) {
          // skipped
        } else if (pos == 0) {
          add(a, c, kAdapter);
        }
        break;
      case kAdapter:
        // A single slash inside an adapter part is kept as text: "A\B" gives adapter "A\B". Two
        // slashes in a row, or a trailing one, end invalid.
        if (slash) {
          add(a, c, kAdapterSlash);
        } else {
          add(a, c, kAdapter);
        }
        break;
      case kAdapterSlash:
        if (slash) {
          state = kInvalid;
        } else {
          add(a, c, kAdapter);
        }
        break;
      // "\ADAPTER" names an adapter; a second slash moves on to a host.
      case kLead1:
        if (slash) {
          state = kLead2;
        } else {
          add(a, c, kAdapter);
        }
        break;
      case kLead2:
        if (slash) {
          state = kLead3;
        } else {
          add(h, c, kHost);
        }
        break;
      case kHost:
        if (slash) {
          state = kHostSlash;
        } else {
          add(h, c, kHost);
        }
        break;
      // The slash between host and adapter is not stored. For "\\H\A", host "H" and adapter "A".
      case kHostSlash:
        if (slash) {
          state = kInvalid;
        } else {
          add(a, c, kAdapter);
        }
        break;
      case kLead3:
        if (slash) {
          state = kInvalid;
        } else {
          add(d, c, kDomain);
        }
        break;
      case kDomain:
        if (slash) {
          state = kDomainSlash;
        } else {
          add(d, c, kDomain);
        }
        break;
      // Domain and host are split by exactly two slashes: "\\\D\\H\A" gives domain "D", host "H",
      // adapter "A".
      case kDomainSlash:
        state = slash ? kDomainSlash2 : kInvalid;
        break;
      case kDomainSlash2:
        if (slash) {
          state = kInvalid;
        } else {
          add(h, c, kHost);
        }
        break;
      default:
        state = kInvalid;
        break;
    }
  }
  // Ending in kHost or kDomain is accepted with an empty adapter part, such as for "\\H". Ending
  // after a slash returns 8.
  if (state != kAdapter && state != kHost && state != kDomain) return 8;
  CopyOut(a, adapter);
  CopyOut(h, host);
  CopyOut(d, domain);
  return 1;
}
