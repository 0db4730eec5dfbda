// Terminal queries of the port layer for the console: interactive check,
// input wait and the Ctrl-C interrupt.
#include "port/faux_term.h"

#include <poll.h>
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
