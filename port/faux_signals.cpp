// Signal handling: the signal table, the general handler and the console's hooks.
#include "port/faux_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "port/faux_debug.h"
#include "port/faux_debug_ext.h"

namespace {

// Written by the main thread, read by handlers on any thread.
std::atomic<void (*)()> pCliExitFunction{nullptr};
// Called from faux_catchResetWindow on SIGWINCH. A null hook is skipped.
std::atomic<void (*)()> pCliResetFunction{nullptr};

// For the trace only: any value other than DEFAULT or NO_CHANGE shows as "GENERAL".
const char* actionName(int action) {
  switch (action) {
    case FAUX_SIG_DEFAULT:
      return "DEFAULT";
    case FAUX_SIG_NO_CHANGE:
      return "NO_CHANGE";
    default:
      return "GENERAL";
  }
}

// Builds trace texts without stdio or the heap, so handlers may use it.
class SafeText {
 public:
  // Copies until kRoom characters are held; text beyond that is dropped, and the buffer stays
  // terminated after every append.
  SafeText& text(const char* s) {
    while (s && *s && m_len < kRoom) m_buf[m_len++] = *s++;
    m_buf[m_len] = '\0';
    return *this;
  }
  // Right-aligned in `width` places, as "%Nd" / "%N.Ns" print.
  SafeText& number(long v, int width = 0) {
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    // Negating in unsigned arithmetic keeps LONG_MIN from overflowing. Example: number(-42, 4)
    // collects the digits "24-", pads one space, and appends " -42".
    unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
      digits[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad) text(" ");
    while (n > 0) {
      char c[2] = {digits[--n], 0};
      text(c);
    }
    return *this;
  }
  // Pads with zeros to `width` but never cuts a longer value. Example: hex(0xab, 8) gives
  // "000000ab".
  SafeText& hex(unsigned long v, int width) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[v % 16];
      v /= 16;
    } while (v);
    for (int pad = width - n; pad > 0; --pad) text("0");
    while (n > 0) {
      char c[2] = {digits[--n], 0};
      text(c);
    }
    return *this;
  }
  // Shows at most `width` characters, right-aligned with spaces. Example: fixed("SIGHUP", 8) gives
  // "  SIGHUP"; a longer name is cut to 8.
  SafeText& fixed(const char* s, int width) {
    int n = 0;
    while (s && s[n] && n < width) ++n;
    for (int pad = width - n; pad > 0; --pad) text(" ");
    for (int i = 0; i < n; ++i) {
      char c[2] = {s[i], 0};
      text(c);
    }
    return *this;
  }
  const char* str() const { return m_buf; }

 private:
  static constexpr int kRoom = 255;
  char m_buf[kRoom + 1] = {};
  int m_len = 0;
};

void trace(int level, const char* text) { faux_DbgFileSignalSafePrint(FAUX_MOD_SIGNAL, level, text); }

// Linear scan up to the terminating row; a signal that has no row gives null.
const FAUX_SIGNAL_ROW* findRow(int signal) {
  for (const FAUX_SIGNAL_ROW* row = faux_clsSignals; row->signal != 0; ++row)
    if (row->signal == signal) return row;
  return nullptr;
}

// The empty mask lets other signals interrupt the handler while it runs. SA_RESETHAND makes the
// kernel restore the default after the first delivery, which is what makes a NO_CHANGE row fire
// only once.
void installGeneral(const FAUX_SIGNAL_ROW& row) {
  struct sigaction action {};
  action.sa_handler = faux_generalHandler;
  sigemptyset(&action.sa_mask);
  if (row.signal == SIGHUP)
    action.sa_flags = 0;  // no restart: SIGHUP must end a blocked driver wait with EINTR
  else if (row.action == FAUX_SIG_NO_CHANGE)
    action.sa_flags = SA_RESTART | SA_RESETHAND;  // caught once, then the default
  else
    action.sa_flags = SA_RESTART;
  sigaction(row.signal, &action, nullptr);
}

}  // namespace

// The platform has no SIGEMT; its row is left out.
const FAUX_SIGNAL_ROW faux_clsSignals[] = {
    {SIGHUP, "SIGHUP", faux_catchKillAifThread, FAUX_SIG_GENERAL},
    {SIGWINCH, "SIGWINCH", faux_catchResetWindow, FAUX_SIG_GENERAL},
    {SIGINT, "SIGINT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGABRT, "SIGABRT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
#ifdef SIGEMT
    {SIGEMT, "SIGEMT", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
#endif
    {SIGFPE, "SIGFPE", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGBUS, "SIGBUS", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGSEGV, "SIGSEGV", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGSYS, "SIGSYS", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGTERM, "SIGTERM", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGPWR, "SIGPWR", faux_cleanUpCurses, FAUX_SIG_DEFAULT},
    {SIGXCPU, "SIGXCPU", nullptr, FAUX_SIG_NO_CHANGE},
    {SIGXFSZ, "SIGXFSZ", nullptr, FAUX_SIG_NO_CHANGE},
    {0, nullptr, nullptr, 0},
};

// The hooks are stored before anything is installed, so a signal that arrives right after
// installation already finds them.
void FsaUxInitSignal(void (*exitFunction)(), void (*resetFunction)()) {
  trace(2, "-> FsaUxInitSignal\n");
  pCliExitFunction.store(exitFunction);
  pCliResetFunction.store(resetFunction);
  faux_InitSignal();
  trace(2, "<- FsaUxInitSignal\n");
}

// May run inside a handler (the console re-registers from its reset hook),
// so it traces only through the handler-safe writer.
void faux_InitSignal() {
  trace(2, "-> faux_InitSignal\n");
  // Each row's trace shows the signal number in two places, the name and the action in eight
  // places each, and the callback's address in eight hex digits.
  for (const FAUX_SIGNAL_ROW* row = faux_clsSignals; row->signal != 0; ++row) {
    installGeneral(*row);
    SafeText line;
    line.text("-- faux_InitSignal[")
        .number(row->signal, 2)
        .text(":")
        .fixed(row->name, 8)
        .text(":")
        .fixed(actionName(row->action), 8)
        .text(":0x")
        .hex(reinterpret_cast<unsigned long>(row->callback), 8)
        .text("]\n");
    trace(4, line.str());
  }
  trace(2, "<- faux_InitSignal\n");
}

// If the table has no SIGWINCH row, this only traces.
void FsaUxInitWindowResizeSignal() {
  trace(2, "-> FsaUxInitWindowResizeSignal\n");
  if (const FAUX_SIGNAL_ROW* row = findRow(SIGWINCH)) {
    SafeText line;
    line.text("-- FsaUxInitWindowResizeSignal[")
        .number(row->signal)
        .text(":")
        .text(row->name)
        .text("]: FAUX_SIG_RESIZE_WINDOW\n");
    trace(4, line.str());
    installGeneral(*row);
  }
  trace(2, "<- FsaUxInitWindowResizeSignal\n");
}

// A signal without a row is ignored. Otherwise the row's callback (curses cleanup, for example)
// runs first, and then the row's action decides how the signal is handled next.
void faux_generalHandler(int signal) {
  const FAUX_SIGNAL_ROW* row = findRow(signal);
  if (!row) return;
  SafeText line;
  line.text("-- faux_generalHandler[").number(signal).text(":").text(row->name).text("]\n");
  trace(4, line.str());
  if (row->callback) row->callback();
  switch (row->action) {
    case FAUX_SIG_DEFAULT: {
      SafeText reset, resend;
      reset.text("-- faux_generalHandler: (").text(row->name).text(") reset handler SIG_DFL\n");
      trace(4, reset.str());
      // Restoring SIG_DFL before re-raising makes the second delivery take the default action, for
      // example end or core, instead of looping back into this handler.
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, nullptr);
      resend.text("-- faux_generalHandler: (").text(row->name).text(") resend the signal with kill\n");
      trace(4, resend.str());
      // Blocked until this handler returns; then the default action runs.
      kill(getpid(), signal);
      break;
    }
    // Installs the same handler and flags again, so the signal stays caught.
    case FAUX_SIG_GENERAL: {
      SafeText again;
      again.text("-- faux_generalHandler: (").text(row->name).text(") reset handler to GENERAL\n");
      trace(4, again.str());
      installGeneral(*row);
      break;
    }
    default:
      break;
  }
}

// SIGHUP is installed without SA_RESTART, so its effect is that a blocked call in any thread it
// interrupts returns EINTR; the callback itself only traces.
void faux_catchKillAifThread() { trace(4, "<> faux_catchKillAifThread: received signal\n"); }

void faux_catchResetWindow() {
  trace(4, "<> faux_catchResetWindow\n");
  if (void (*reset)() = pCliResetFunction.load()) reset();
}

void faux_cleanUpCurses() {
  trace(4, "<> faux_cleanUpCurses\n");
  if (void (*exitFunction)() = pCliExitFunction.load()) exitFunction();
}

// For signals outside the table the name shows as "unknown"; the exit hook still ends curses.
void faux_catchLeftOverSignal(int signal) {
  const char* name = faux_mbSignalName(signal);
  SafeText line;
  line.text("<> faux_catchLeftOverSignal: received signal[")
      .number(signal)
      .text(":")
      .text(name ? name : "unknown")
      .text("]\n");
  trace(4, line.str());
  if (void (*exitFunction)() = pCliExitFunction.load()) exitFunction();
}

const char* faux_mbSignalName(int signal) {
  // 0 is the terminator's value, so it never names a row.
  const FAUX_SIGNAL_ROW* row = signal != 0 ? findRow(signal) : nullptr;
  return row ? row->name : nullptr;
}
