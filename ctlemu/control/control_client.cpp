// Sending control requests to a running emulator.
#include "ctlemu/control/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "port/fsa_emulink.h"

namespace ctlemu {

// Connects to the control socket in dir, sends each word followed by a zero byte, and reads until
// the server closes. The first reply line decides ok; the rest becomes text. If the path is too
// long, the socket or connect fails, or the reply holds no newline, reached stays false.
ControlResult SendControl(const std::string& dir, const std::vector<std::string>& words) {
  ControlResult result;
  const std::string path = dir + "/" + EMU_CONTROL_SOCKET;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero byte.
  if (path.size() >= sizeof(addr.sun_path)) return result;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    ::close(fd);
    return result;
  }
  std::string request;
  for (const std::string& w : words) {
    request += w;
    request.push_back('\0');
  }
  size_t done = 0;
  while (done < request.size()) {
    // MSG_NOSIGNAL makes a closed peer return an error here instead of raising SIGPIPE.
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The 30-second limit applies to each wait, not to the whole reply: every chunk received
    // starts it again.
    int rc = ::poll(&p, 1, 30000);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t eol = reply.find('\n');
  if (eol == std::string::npos) return result;
  result.reached = true;
  // ok is true only when the first line is exactly "ok".
  result.ok = reply.compare(0, eol, "ok") == 0;
  result.text = reply.substr(eol + 1);
  return result;
}

// Pings every 20 ms. The deadline is checked after each attempt, so at least one ping is always
// sent, even with a timeout of 0.
bool WaitReady(const std::string& dir, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ControlResult r = SendControl(dir, {"ping"});
    if (r.reached && r.ok) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string RunDirectory(const std::string& given) {
  if (!given.empty()) return given;
  // An empty CTLEMU-style variable counts as unset.
  const char* env = std::getenv(EMU_DIR_ENV);
  return (env && *env) ? env : EMU_DEFAULT_DIR;
}

}  // namespace ctlemu
