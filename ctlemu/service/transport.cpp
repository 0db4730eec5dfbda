// The server's transport: the sockets in the run directory, the poll loop
// that accepts, reads and writes them, and the replies queued on them.
#include "ctlemu/service/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/faux_trust.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// How often a real-time clock moves the model.
constexpr int kClockTickMs = 250;


bool MakeAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) {
    if (error) *error = path + ": path too long for a socket";
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

int Listen(const std::string& path, int type, std::string* error) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr, error)) return -1;
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 || ::listen(fd, 64) < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when something answers a connect on the control socket.
bool ControlAnswers(const std::string& path) {
  sockaddr_un addr;
  if (!MakeAddress(path, &addr, nullptr)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// The directory of the stand-ins for the host's disk tools, found from the
// emulator's own place: where they are installed (CTLEMU_TOOLS_FROM_BIN,
// from the build: libexec/ctlemu beside bin), or beside it, where they are
// built; "" when they are in neither.
std::string StandInToolsDirectory() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string own(exe, static_cast<size_t>(n));
  own = own.substr(0, own.rfind('/'));
  for (const std::string& dir : {own + "/" + CTLEMU_TOOLS_FROM_BIN, own}) {
    if (::access((dir + "/sdiadd").c_str(), X_OK) != 0 || ::access((dir + "/sdirm").c_str(), X_OK) != 0) continue;
    // The file names the directory itself, not a way to it through "..".
    char* resolved = ::realpath(dir.c_str(), nullptr);
    if (!resolved) continue;
    std::string found(resolved);
    std::free(resolved);
    return found;
  }
  return "";
}

}  // namespace

bool PrepareRunDirectory(const std::string& dir, std::string* error) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st;
  if (errno != EEXIST || ::lstat(dir.c_str(), &st) != 0) {
    if (error) *error = dir + ": " + std::strerror(errno);
    return false;
  }
  const uid_t self = ::geteuid();
  // A link counts only when no one else could point it elsewhere.
  if (S_ISLNK(st.st_mode) && st.st_uid != self && st.st_uid != 0) {
    if (error) *error = dir + ": the run directory is a link of another user's; use another";
    return false;
  }
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = dir + ": the run directory is not a directory";
    return false;
  }
  if (st.st_uid != self) {
    if (error) *error = dir + ": the run directory belongs to another user (uid " + std::to_string(st.st_uid) +
                        "); use another";
    return false;
  }
  // By the program's own rule: a group of this user's own that holds no one
  // else (as a directory made under umask 002 has) is no other user.
  if (faux_WritableByOthers(st, [&] { return faux_HasAccessAcl(dir); })) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (error) *error = dir + ": the run directory is writable by others (mode " + mode +
                        "); make it owner-only (chmod 700) or use another";
    return false;
  }
  return true;
}

u64 MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
}

Emulator::Emulator(std::string dir, EmulatorModel model)
    : dir_(std::move(dir)), model_(std::move(model)) {
  RegisterBuiltinHandlers();
  // Events flow from the moment the model is loaded, whatever raises them.
  for (auto& [index, a] : model_.adapters) a.events->Connect(index, this);
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) < 0) stopPipe_[0] = stopPipe_[1] = -1;
}

Emulator::~Emulator() {
  for (auto& [fd, c] : conns_) ::close(fd);
  for (auto& [index, fd] : listeners_) {
    ::close(fd);
    if (started_) ::unlink((dir_ + "/" + model_.adapters[index].name).c_str());
  }
  if (controlFd_ >= 0) {
    ::close(controlFd_);
    ::unlink((dir_ + "/" + EMU_CONTROL_SOCKET).c_str());
  }
  if (started_) {
    ::unlink((dir_ + "/" + kPidFileName).c_str());
    ::unlink((dir_ + "/" + EMU_HOST_TOOLS_FILE).c_str());
  }
  if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
  if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

bool Emulator::Start(std::string* error) {
  if (!PrepareRunDirectory(dir_, error)) return false;
  const std::string controlPath = dir_ + "/" + EMU_CONTROL_SOCKET;
  if (ControlAnswers(controlPath)) {
    if (error) *error = "an emulator is already running in " + dir_;
    return false;
  }
  for (auto& [index, a] : model_.adapters) {
    ::unlink((dir_ + "/" + a.name).c_str());
    if (a.present && !BindAdapter(index, error)) return false;
  }
  // The control socket comes last: once it answers, every adapter does.
  controlFd_ = Listen(controlPath, SOCK_STREAM, error);
  if (controlFd_ < 0) return false;
  started_ = true;
  FILE* pid = std::fopen((dir_ + "/" + kPidFileName).c_str(), "w");
  if (pid) {
    std::fprintf(pid, "%d\n", static_cast<int>(::getpid()));
    std::fclose(pid);
  }
  // The host's disk tools of the adapters served here are the stand-ins:
  // the program finds them through this file.
  const std::string tools = StandInToolsDirectory();
  ::unlink((dir_ + "/" + EMU_HOST_TOOLS_FILE).c_str());
  if (!tools.empty()) {
    // Writable by this user alone whatever the umask: the program refuses it otherwise.
    const int f = ::open((dir_ + "/" + EMU_HOST_TOOLS_FILE).c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f >= 0) {
      const std::string line = tools + "\n";
      const ssize_t n = ::write(f, line.data(), line.size());
      (void)n;
      ::close(f);
    }
  }
  SaveNow();
  return true;
}

bool Emulator::BindAdapter(int index, std::string* error) {
  if (listeners_.count(index)) return true;
  int fd = Listen(dir_ + "/" + model_.adapters[index].name, SOCK_SEQPACKET, error);
  if (fd < 0) return false;
  listeners_[index] = fd;
  return true;
}

void Emulator::UnbindAdapter(int index) {
  auto it = listeners_.find(index);
  if (it == listeners_.end()) return;
  ::close(it->second);
  listeners_.erase(it);
  ::unlink((dir_ + "/" + model_.adapters[index].name).c_str());
}

void Emulator::Stop() {
  if (stopPipe_[1] >= 0) {
    char b = 1;
    ssize_t n = ::write(stopPipe_[1], &b, 1);
    (void)n;
  }
}

void Emulator::TickRealTime() {
  if (clockRate_ <= 0) return;
  u64 now = MonotonicMs();
  if (lastTickMs_ == 0) lastTickMs_ = now;
  if (now - lastTickMs_ < static_cast<u64>(kClockTickMs)) return;
  clockCarry_ += static_cast<double>(now - lastTickMs_) * clockRate_;
  lastTickMs_ = now;
  u64 step = static_cast<u64>(clockCarry_);
  clockCarry_ -= static_cast<double>(step);
  if (step == 0) return;
  AdvanceClock(model_, step);
  Changed();
}

void Emulator::Run() {
  while (!stopping_) RunOnce(-1);
}

bool Emulator::RunOnce(int maxWaitMs) {
  // What each polled descriptor is: an adapter index for a listener, or one
  // of these.
  constexpr int kStopPipe = -3, kControlListener = -2, kConnection = -1;
  std::vector<pollfd> fds;
  std::vector<int> role;
  fds.push_back({stopPipe_[0], POLLIN, 0});
  role.push_back(kStopPipe);
  if (!acceptPaused_) {
    if (controlFd_ >= 0) {
      fds.push_back({controlFd_, POLLIN, 0});
      role.push_back(kControlListener);
    }
    for (auto& [index, fd] : listeners_) {
      fds.push_back({fd, POLLIN, 0});
      role.push_back(index);
    }
  }
  const u64 now = MonotonicMs();
  int timeout = maxWaitMs;
  auto dueAt = [&](u64 dueMs) {
    int wait = dueMs > now ? static_cast<int>(std::min<u64>(dueMs - now, 60000)) : 0;
    timeout = timeout < 0 ? wait : std::min(timeout, wait);
  };
  for (auto& [fd, c] : conns_) {
    // One request at a time: a connection is read only when nothing waits
    // to go out on it, so a client that does not read holds up only itself.
    short events = 0;
    if (c.out.empty()) {
      if (!c.closeAfterReply) events = POLLIN;
    } else if (c.writeBlocked) {
      events = POLLOUT;
    } else if (c.out.front().notBeforeMs > now) {
      dueAt(c.out.front().notBeforeMs);
    }
    // Polled even with no events, so that a client that hangs up is seen.
    fds.push_back({fd, events, 0});
    role.push_back(kConnection);
  }
  if (saveDueMs_) dueAt(saveDueMs_);
  if (clockRate_ > 0) timeout = timeout < 0 ? kClockTickMs : std::min(timeout, kClockTickMs);
  int rc = ::poll(fds.data(), fds.size(), timeout);
  if (rc < 0 && errno != EINTR) {
    stopping_ = true;
    return false;
  }
  TickRealTime();
  if (saveDueMs_ && MonotonicMs() >= saveDueMs_) SaveNow();
  for (size_t i = 0; rc > 0 && i < fds.size() && !stopping_; ++i) {
    const short revents = fds[i].revents;
    if (!revents) continue;
    if (role[i] == kStopPipe) {
      stopping_ = true;
    } else if (role[i] == kControlListener) {
      Accept(controlFd_, -1, ConnKind::Control);
    } else if (role[i] >= 0) {
      // The listener may have gone while this round ran (absent).
      auto it = listeners_.find(role[i]);
      if (it != listeners_.end() && it->second == fds[i].fd)
        Accept(fds[i].fd, role[i], ConnKind::New);
    } else {
      auto it = conns_.find(fds[i].fd);
      if (it == conns_.end() || it->second.drop) continue;
      Conn& c = it->second;
      if (revents & POLLOUT) c.writeBlocked = false;
      if (revents & POLLIN)
        ReadConn(c);
      else if (revents & (POLLHUP | POLLERR | POLLNVAL))
        c.drop = true;  // gone before it took what waits for it
    }
  }
  FlushAll();
  return rc > 0;
}

void Emulator::Accept(int listenFd, int adapter, ConnKind kind) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Out of descriptors: stop accepting until one is given back, rather
    // than spin on a listener that stays readable.
    if (errno == EMFILE || errno == ENFILE) acceptPaused_ = true;
    return;
  }
  if (conns_.size() >= kConnectionLimit) {
    ::close(fd);
    ++droppedConnections_;
    return;
  }
  Conn c;
  c.fd = fd;
  c.kind = kind;
  c.adapter = adapter;
  // The peer's user: only connections of the same user join a session.
  ucred cred{};
  socklen_t len = sizeof(cred);
  c.uid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.uid
                                                                      : static_cast<uid_t>(-1);
  conns_[fd] = std::move(c);
}

void Emulator::CloseConn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  const ConnKind kind = it->second.kind;
  const u32 session = it->second.session;
  const u32 channel = it->second.channel;
  conns_.erase(it);
  ::close(fd);
  acceptPaused_ = false;
  if (kind == ConnKind::Session) {
    EndSession(session);
  } else if (kind == ConnKind::Receiver) {
    auto r = receivers_.find(channel);
    if (r != receivers_.end() && r->second.fd == fd) {
      r->second.fd = -1;
      r->second.pendingWait = false;
    }
  }
}

void Emulator::ReadConn(Conn& c) {
  if (c.kind == ConnKind::Control) {
    char buf[4096];
    ssize_t n = ::recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) {
      c.controlIn.append(buf, static_cast<size_t>(n));
      if (c.controlIn.size() > kControlRequestLimit) c.drop = true;
      return;
    }
    if (n == 0)
      HandleControl(c);  // the request is whole once the client stops sending
    else
      c.drop = true;
    return;
  }
  EMU_LINK_REQUEST rq;
  ssize_t n = ::recv(c.fd, &rq, sizeof(rq), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    c.drop = true;
    return;
  }
  // Never trust the other side: the whole message, its magic and its length.
  if (n > static_cast<ssize_t>(sizeof(rq)) || n < static_cast<ssize_t>(EMU_LINK_REQUEST_HEADER) ||
      rq.magic != EMU_LINK_MAGIC || rq.length != static_cast<u32>(n) - EMU_LINK_REQUEST_HEADER) {
    Reply(c, -1, EINVAL, 0, nullptr, 0);
    return;
  }
  HandleRequest(c, rq);
}

void Emulator::Reply(Conn& c, s32 result, u32 err, u32 value, const void* payload, u32 length,
                     u32 delayMs) {
  EMU_LINK_REPLY rp;
  std::memset(&rp, 0, EMU_LINK_REPLY_HEADER);
  rp.magic = EMU_LINK_MAGIC;
  rp.result = result;
  rp.error = err;
  rp.value = value;
  rp.length = length;
  if (length) std::memcpy(rp.payload, payload, length);
  Enqueue(c, &rp, EMU_LINK_REPLY_HEADER + length, delayMs);
}

void Emulator::Enqueue(Conn& c, const void* data, size_t length, u32 delayMs) {
  if (c.drop) return;
  if (c.kind != ConnKind::Control && c.outBytes + length > kConnectionOutputLimit) {
    c.drop = true;
    ++droppedConnections_;
    return;
  }
  OutMessage m;
  const u8* bytes = static_cast<const u8*>(data);
  m.bytes.assign(bytes, bytes + length);
  if (delayMs) m.notBeforeMs = MonotonicMs() + delayMs;
  c.outBytes += length;
  c.out.push_back(std::move(m));
}

void Emulator::ReleaseDelayedReplies() {
  for (auto& [fd, c] : conns_)
    for (OutMessage& m : c.out) m.notBeforeMs = 0;
}

void Emulator::FlushAll() {
  // Dropped connections go first: nothing is answered after they went.
  std::vector<int> done;
  for (auto& [fd, c] : conns_)
    if (c.drop) done.push_back(fd);
  for (int fd : done) CloseConn(fd);
  done.clear();
  const u64 now = MonotonicMs();
  for (auto& [fd, c] : conns_) {
    Flush(c, now);
    if (c.drop || (c.closeAfterReply && c.out.empty())) done.push_back(fd);
  }
  for (int fd : done) CloseConn(fd);
}

void Emulator::Flush(Conn& c, u64 nowMs) {
  // Nothing that may show an unsaved change leaves; the control socket is
  // the tests' own view and is not held.
  if (c.kind != ConnKind::Control && savedSeq_ != changeSeq_) return;
  while (!c.out.empty() && !c.writeBlocked) {
    OutMessage& m = c.out.front();
    if (m.notBeforeMs > nowMs) return;
    ssize_t n = ::send(c.fd, m.bytes.data() + m.sent, m.bytes.size() - m.sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        c.writeBlocked = true;  // sent when the client reads
      else
        c.drop = true;  // the client is gone
      return;
    }
    m.sent += static_cast<size_t>(n);
    if (m.sent == m.bytes.size()) {
      c.outBytes -= m.bytes.size();
      c.out.pop_front();
    }
  }
}

}  // namespace ctlemu
