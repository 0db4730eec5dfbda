// Terminal queries of the port layer for the console: interactive check,
// input wait and the Ctrl-C interrupt.
#include "port/faux_term.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

int faux_TermIsInteractive() { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? 1 : 0; }

int faux_TermWaitForInput(int ms) {
  pollfd in{};
  in.fd = STDIN_FILENO;
  in.events = POLLIN;
  const int ready = poll(&in, 1, ms < 0 ? 0 : ms);
  if (ready <= 0) return 0;
  if (in.revents & POLLIN) return 1;
  if (in.revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
  return 0;
}

void faux_TermRaiseInterrupt() { std::raise(SIGINT); }

int faux_TermSetInterruptKey(int on) {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return 0;
  if (on) {
    mode.c_lflag |= ISIG;
    // Only the interrupt key: quit and suspend would end or stop the program
    // with the screen still taken.
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  } else {
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  }
  return tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0 ? 1 : 0;
}
