// The emulator's poll loop: accepts connections on the adapter sockets and
// the control socket, checks every request and answers it from the model.
#include "ctlemu/server.h"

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
#include <cstring>
#include <random>

#include "ctlemu/invariants.h"
#include "ctlemu/state_store.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// How often a real-time clock moves the model.
constexpr int kClockTickMs = 250;

// Reads the monotonic clock, so jumps in wall-clock time do not move clock ticks, reply delays or
// save deadlines. For example, 5 s and 250000000 ns give 5250 ms.
u64 MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
}

// The size check leaves room for the terminating NUL, which the copy of size()+1 bytes includes.
// The error pointer may be null, as ControlAnswers passes it.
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

// Binds a listener that is nonblocking and close-on-exec, with a backlog of 64. Control uses a
// stream socket and adapters use seqpacket. A leftover file at the path is unlinked first, because
// bind fails on an existing path. On failure the descriptor is closed, -1 is returned and the
// reason goes into error.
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
  // This connect blocks and succeeds only if a process is listening. A socket file left behind
  // with no listener is refused, so Start goes on and replaces it.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// A session's token: random, so that nobody guesses another's.
std::array<u8, EMU_SESSION_TOKEN_SIZE> NewToken() {
  // The device is opened once and shared by every call. Each 32-bit draw fills the next four bytes
  // of the token.
  static std::random_device source;
  std::array<u8, EMU_SESSION_TOKEN_SIZE> token;
  for (size_t i = 0; i < token.size(); i += 4) {
    const u32 word = source();
    std::memcpy(token.data() + i, &word, 4);
  }
  return token;
}

// Compares in a time that does not depend on where the bytes differ.
bool SameToken(const std::array<u8, EMU_SESSION_TOKEN_SIZE>& token, const u8* given) {
  u8 diff = 0;
  // XOR gathers every differing bit over the full token length with no early exit. Because of
  // that, given must point at no fewer than EMU_SESSION_TOKEN_SIZE bytes.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<u8>(token[i] ^ given[i]);
  return diff == 0;
}

// Used by the request log for ioctl codes that have no name. "0x" plus at most eight hex digits
// and the NUL fit in 16 bytes.
std::string Hex(u32 v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%x", v);
  return b;
}

const char* OpName(u32 op) {
  switch (op) {
    case EMU_OP_OPEN: return "open";
    case EMU_OP_ATTACH: return "attach";
    case EMU_OP_IOCTL: return "ioctl";
    case EMU_OP_OPEN_RECEIVER: return "open-receiver";
    case EMU_OP_GET_NEXT: return "get-next";
    case EMU_OP_HOST_DATA: return "host-data";
    default: return "unknown";
  }
}

}  // namespace

// If pipe2 fails, both ends stay -1. Stop then writes nothing, and poll ignores the negative
// descriptor at index 0, so only a "stop" request or a poll error ends Run.
Emulator::Emulator(std::string dir, EmulatorModel model)
    : dir_(std::move(dir)), model_(std::move(model)) {
  RegisterBuiltinHandlers();
  // Events flow from the moment the model is loaded, whatever raises them.
  for (auto& [index, a] : model_.adapters) a.events->Connect(index, this);
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) < 0) stopPipe_[0] = stopPipe_[1] = -1;
}

// Socket and pid files are unlinked only after Start succeeded. Before that, any such files in the
// directory belong to someone else.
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
  if (started_) ::unlink((dir_ + "/" + kPidFileName).c_str());
  if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
  if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

// Order matters here. The directory is created with mode 0700, and an existing one is accepted.
// Next comes the probe for a live emulator, then the adapter sockets, and the control socket last.
// The pid file is best effort. SaveNow writes the initial state and marks it saved, so replies are
// not held.
bool Emulator::Start(std::string* error) {
  if (::mkdir(dir_.c_str(), 0700) < 0 && errno != EEXIST) {
    if (error) *error = dir_ + ": " + std::strerror(errno);
    return false;
  }
  const std::string controlPath = dir_ + "/" + EMU_CONTROL_SOCKET;
  if (ControlAnswers(controlPath)) {
    if (error) *error = "an emulator is already running in " + dir_;
    return false;
  }
  // Every adapter's socket path is cleared, including absent ones, so a stale file from an earlier
  // run cannot accept connects. Only present adapters get a listener.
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
  SaveNow();
  return true;
}

// Binding is idempotent: an adapter that is already bound returns true without opening a second
// socket.
bool Emulator::BindAdapter(int index, std::string* error) {
  if (listeners_.count(index)) return true;
  int fd = Listen(dir_ + "/" + model_.adapters[index].name, SOCK_SEQPACKET, error);
  if (fd < 0) return false;
  listeners_[index] = fd;
  return true;
}

// Unlinking the path makes new connects fail at once, while the connections already accepted stay
// in conns_.
void Emulator::UnbindAdapter(int index) {
  auto it = listeners_.find(index);
  if (it == listeners_.end()) return;
  ::close(it->second);
  listeners_.erase(it);
  ::unlink((dir_ + "/" + model_.adapters[index].name).c_str());
}

// It only writes one byte, which is what makes it usable from a signal handler. The write result
// is ignored, because a full pipe already means a stop is pending.
void Emulator::Stop() {
  if (stopPipe_[1] >= 0) {
    char b = 1;
    ssize_t n = ::write(stopPipe_[1], &b, 1);
    (void)n;
  }
}

// A first call only records the time. Calls under 250 ms apart return without moving lastTickMs_,
// so the elapsed time keeps adding up. The fraction carries over between ticks: at rate 0.001, 300
// ms gives carry 0.3 and step 0. At rate 2.5, 300 ms steps the model 750 ms.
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
  // fds and role are parallel: role[i] tells what fds[i] is. Connections are listed from conns_ in
  // key order.
  std::vector<pollfd> fds;
  std::vector<int> role;
  fds.push_back({stopPipe_[0], POLLIN, 0});
  role.push_back(kStopPipe);
  // While accepting is paused after descriptor exhaustion, listeners are left out so a readable
  // backlog does not wake poll at once. CloseConn lifts the pause.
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
  // A timeout of -1 means wait forever. dueAt lowers the timeout to the nearest deadline, capped
  // at 60000 ms, or 0 if it is already past. Example: maxWaitMs -1, a reply due in 40 ms and a
  // save due in 10 ms give 10.
  int timeout = maxWaitMs;
  auto dueAt = [&](u64 dueMs) {
    int wait = dueMs > now ? static_cast<int>(std::min<u64>(dueMs - now, 60000)) : 0;
    timeout = timeout < 0 ? wait : std::min(timeout, wait);
  };
  for (auto& [fd, c] : conns_) {
    // One request at a time: a connection is read only when nothing waits
    // to go out on it, so a client that does not read holds up only itself.
    short events = 0;
    // A connection that is closing after its reply is no longer read. Once its queue is empty,
    // FlushAll closes it.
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
  // With a real-time clock set, poll wakes at least every 250 ms so TickRealTime runs.
  if (clockRate_ > 0) timeout = timeout < 0 ? kClockTickMs : std::min(timeout, kClockTickMs);
  int rc = ::poll(fds.data(), fds.size(), timeout);
  // After EINTR, rc is negative, so the dispatch loop below is skipped. The tick and any due save
  // still run. Any other poll error stops Run.
  if (rc < 0 && errno != EINTR) {
    stopping_ = true;
    return false;
  }
  TickRealTime();
  if (saveDueMs_ && MonotonicMs() >= saveDueMs_) SaveNow();
  // The stop pipe sits at index 0, so a stop byte ends the round before any client is served.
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
      // A control request earlier in this round may have unbound this adapter. The descriptor
      // comparison also rejects a listener rebound under another descriptor.
      if (it != listeners_.end() && it->second == fds[i].fd)
        Accept(fds[i].fd, role[i], ConnKind::New);
    } else {
      auto it = conns_.find(fds[i].fd);
      // Entries are erased only in FlushAll, after this loop, so a connection marked drop earlier
      // in the round is still found here and has to be skipped.
      if (it == conns_.end() || it->second.drop) continue;
      Conn& c = it->second;
      // Clearing writeBlocked lets Flush try again with what is queued.
      if (revents & POLLOUT) c.writeBlocked = false;
      // POLLIN is checked before a hang-up so a last request sent just before closing is still
      // read. A recv of 0 then marks the connection dropped.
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
  // Errors other than running out of descriptors, such as a connection that left before accept,
  // are ignored. The listener is polled again next round.
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    // Out of descriptors: stop accepting until one is given back, rather
    // than spin on a listener that stays readable.
    if (errno == EMFILE || errno == ENFILE) acceptPaused_ = true;
    return;
  }
  // Beyond the limit, the connection is accepted only so it can be closed at once, which empties
  // the backlog. It is counted as dropped.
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
  // If SO_PEERCRED fails, the uid is -1. Such a connection can join only a session opened by a
  // connection whose lookup also failed.
  c.uid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.uid
                                                                      : static_cast<uid_t>(-1);
  conns_[fd] = std::move(c);
}

// kind, session and channel are copied before erase destroys the Conn. Any close frees a
// descriptor, so paused accepting resumes. Closing an attached connection leaves its session
// alone; only the session's own connection ends it.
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
    // The receiver record is kept with fd -1 so events keep queueing for a later reader. It is
    // touched only if it still points at this descriptor.
    if (r != receivers_.end() && r->second.fd == fd) {
      r->second.fd = -1;
      r->second.pendingWait = false;
    }
  }
}

// Everything the session held goes with it: its receivers and the replies
// waiting for continuations.
void Emulator::EndSession(u32 id) {
  auto s = sessions_.find(id);
  if (s == sessions_.end()) return;
  // Receiver connections of the session stay open. Their next get-next finds no record and gets
  // ECANCELED.
  for (u32 channel : s->second.channels) receivers_.erase(channel);
  sessions_.erase(s);
}

void Emulator::ReadConn(Conn& c) {
  if (c.kind == ConnKind::Control) {
    char buf[4096];
    // A control request is gathered across reads until the client shuts down its sending side.
    // Growing past kControlRequestLimit drops the connection.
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
  // On a seqpacket socket, MSG_TRUNC makes recv return the full message length even when it
  // exceeds rq. That is how an oversized message is spotted by n > sizeof(rq).
  ssize_t n = ::recv(c.fd, &rq, sizeof(rq), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  // 0 is an orderly close by the client; other errors also end the connection.
  if (n <= 0) {
    c.drop = true;
    return;
  }
  // Never trust the other side: the whole message, its magic and its length.
  if (n > static_cast<ssize_t>(sizeof(rq)) || n < static_cast<ssize_t>(EMU_LINK_REQUEST_HEADER) ||
      rq.magic != EMU_LINK_MAGIC || rq.length != static_cast<u32>(n) - EMU_LINK_REQUEST_HEADER) {
    // A malformed message gets EINVAL but the connection stays open. For example, with a 16-byte
    // payload n must equal header plus 16, and rq.length must equal 16.
    Reply(c, -1, EINVAL, 0, nullptr, 0);
    return;
  }
  HandleRequest(c, rq);
}

AdapterModel* Emulator::PresentAdapter(int index) {
  auto it = model_.adapters.find(index);
  // Yields null both for an unknown index and for an adapter marked absent.
  return (it == model_.adapters.end() || !it->second.present) ? nullptr : &it->second;
}

// Connection kinds change only here: New becomes Session on open, Attached on attach, or Receiver
// on open-receiver. If the adapter is gone, any kind gets ENODEV and is closed after the reply.
void Emulator::HandleRequest(Conn& c, const EMU_LINK_REQUEST& rq) {
  AdapterModel* a = PresentAdapter(c.adapter);
  if (!a) {
    Log(c, rq, -1, ENODEV);
    c.closeAfterReply = true;
    Reply(c, -1, ENODEV, 0, nullptr, 0);
    return;
  }
  switch (c.kind) {
    case ConnKind::New:
      if (rq.op == EMU_OP_OPEN) {
        OpenSession(c, rq);
      } else if (rq.op == EMU_OP_ATTACH || rq.op == EMU_OP_OPEN_RECEIVER) {
        JoinSession(c, rq);
      } else {
        Log(c, rq, -1, EINVAL);
        c.closeAfterReply = true;
        Reply(c, -1, EINVAL, 0, nullptr, 0);
      }
      return;
    case ConnKind::Session:
    case ConnKind::Attached:
      // If the session has ended, host-data falls through to the op check and gets EINVAL, while
      // an ioctl gets ENODEV.
      if (rq.op == EMU_OP_HOST_DATA && sessions_.count(c.session)) {
        HandleHostData(c, rq);
        return;
      }
      if (rq.op != EMU_OP_IOCTL) {
        Log(c, rq, -1, EINVAL);
        Reply(c, -1, EINVAL, 0, nullptr, 0);
        return;
      }
      if (!sessions_.count(c.session)) {
        Log(c, rq, -1, ENODEV);
        Reply(c, -1, ENODEV, 0, nullptr, 0);
        return;
      }
      HandleIoctl(c, rq);
      return;
    case ConnKind::Receiver:
      if (rq.op != EMU_OP_GET_NEXT) {
        Log(c, rq, -1, EINVAL);
        Reply(c, -1, EINVAL, 0, nullptr, 0);
        return;
      }
      HandleGetNext(c, rq);
      return;
    // Control connections never get here, because ReadConn handles them on their own path.
    case ConnKind::Control:
      return;
  }
}

void Emulator::OpenSession(Conn& c, const EMU_LINK_REQUEST& rq) {
  // HandleRequest has already returned for an absent adapter, so the pointer is non-null here.
  const AdapterModel& a = *PresentAdapter(c.adapter);
  // A nonzero openErrno set in the model makes every open on the adapter fail with it and closes
  // the connection.
  if (a.openErrno) {
    Log(c, rq, -1, static_cast<u32>(a.openErrno));
    c.closeAfterReply = true;
    Reply(c, -1, static_cast<u32>(a.openErrno), 0, nullptr, 0);
    return;
  }
  SessionRec s;
  // Ids skip 0, which marks "no session" in a Conn, and any live id. So wrapping past the top of
  // u32 reuses neither.
  do {
    s.id = nextSession_++;
  } while (s.id == 0 || sessions_.count(s.id));
  s.adapter = c.adapter;
  s.pid = rq.pid;
  s.uid = c.uid;
  s.fd = c.fd;
  s.token = NewToken();
  c.kind = ConnKind::Session;
  c.session = s.id;
  Log(c, rq, 0, 0);
  // The id goes in value and the token as payload. Reply copies the token into the queue before s
  // is moved into sessions_.
  Reply(c, 0, 0, s.id, s.token.data(), EMU_SESSION_TOKEN_SIZE);
  sessions_[s.id] = std::move(s);
}

// Attach and open-receiver join a connection to a session: only with the
// session's token, from its user, on its adapter. A stranger learns no
// more than that there is no such session.
void Emulator::JoinSession(Conn& c, const EMU_LINK_REQUEST& rq) {
  // Every failed check gets the same ENODEV, so the caller cannot tell which check refused it. The
  // token is compared only after the length check shows the payload holds a whole token.
  auto s = sessions_.find(rq.session);
  if (s == sessions_.end() || s->second.adapter != c.adapter || s->second.uid != c.uid ||
      rq.length != EMU_SESSION_TOKEN_SIZE || !SameToken(s->second.token, rq.payload)) {
    Log(c, rq, -1, ENODEV);
    c.closeAfterReply = true;
    Reply(c, -1, ENODEV, 0, nullptr, 0);
    return;
  }
  if (rq.op == EMU_OP_ATTACH) {
    c.kind = ConnKind::Attached;
    c.session = rq.session;
    Reply(c, 0, 0, rq.session, nullptr, 0);
    return;
  }
  Injection inj;
  // An injection on FSACTL_OPEN_GET_ADAPTER_FIB governs open-receiver. One that has only a delay
  // lets the open succeed, just later.
  if (MatchInjection(c.adapter, FSACTL_OPEN_GET_ADAPTER_FIB, -1, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    c.closeAfterReply = true;
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  ReceiverRec r;
  // Channels start at 0x100 and skip 0 and live channels; 0 in a Conn means no receiver.
  do {
    r.channel = nextChannel_++;
  } while (r.channel == 0 || receivers_.count(r.channel));
  r.session = rq.session;
  r.adapter = c.adapter;
  r.fd = c.fd;
  receivers_[r.channel] = r;
  s->second.channels.insert(r.channel);
  c.kind = ConnKind::Receiver;
  c.session = rq.session;
  c.channel = r.channel;
  Log(c, rq, 0, 0);
  Reply(c, 0, 0, r.channel, nullptr, 0, inj.delayMs);
}

void Emulator::HandleIoctl(Conn& c, const EMU_LINK_REQUEST& rq) {
  AdapterModel& a = *PresentAdapter(c.adapter);
  int fibCommand = -1;
  _FIB fib;
  // The FIB command is read only when the payload is a whole FIB, so injections can match on it.
  // Otherwise -1 matches only injections for any command.
  if (rq.code == FSACTL_SENDFIB && rq.length == sizeof(_FIB)) {
    std::memcpy(&fib, rq.payload, sizeof(fib));
    fibCommand = fib.Command;
  }
  Injection inj;
  if (MatchInjection(c.adapter, rq.code, fibCommand, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  int err = 0;
  bool changed = false;
  if (rq.code == FSACTL_SENDFIB) {
    if (rq.length != sizeof(_FIB)) {
      err = EINVAL;
    } else {
      FibCall call{a, fib, *this};
      SessionHold& hold = sessions_.at(c.session).hold;
      // writtenToken is reset on each FIB so the reply's value names a host buffer written by this
      // FIB only, with 0 meaning none. The dispatcher stores host writes in the session hold, and
      // host-data reads them back.
      hold.writtenToken = 0;
      call.session = &hold;
      err = DispatchFib(call);
      changed = call.changed;
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    if (err)
      Reply(c, -1, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
    else
      Reply(c, 0, 0, sessions_.at(c.session).hold.writtenToken, &fib, sizeof(fib), inj.delayMs);
  } else if (rq.code == FSACTL_CLOSE_GET_ADAPTER_FIB) {
    // rq.arg is the channel, and it must belong to the caller's session. Its waiting reader gets
    // ECANCELED, and that connection's channel becomes 0, so its next get-next fails with
    // ECANCELED.
    auto r = receivers_.find(rq.arg);
    if (r == receivers_.end() || r->second.session != c.session) {
      err = EINVAL;
    } else {
      // A waiter still blocked on the receiver is told it is gone.
      auto waiter = conns_.find(r->second.fd);
      if (waiter != conns_.end()) {
        if (r->second.pendingWait) Reply(waiter->second, -1, ECANCELED, 0, nullptr, 0);
        waiter->second.channel = 0;
      }
      sessions_[c.session].channels.erase(rq.arg);
      receivers_.erase(r);
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    Reply(c, err ? -1 : 0, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
  } else {
    const IoctlRow* row = FindIoctlHandler(rq.code);
    // The handler works on a copy, so it can rewrite the payload in place; the reply carries back
    // the same number of bytes. The payload length must equal the row's length exactly.
    u8 buffer[EMU_LINK_MAX_PAYLOAD];
    if (!row) {
      err = ENOTTY;
    } else if (rq.length != row->length) {
      err = EINVAL;
    } else {
      std::memcpy(buffer, rq.payload, rq.length);
      IoctlCall call{a, buffer, rq.length, rq.arg, *this};
      err = row->handler(call);
      changed = call.changed;
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    if (err)
      Reply(c, -1, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
    else
      Reply(c, 0, 0, 0, buffer, rq.length, inj.delayMs);
  }
  // The reply is queued, and leaves only once the change is saved.
  if (changed) Changed();
}

// A piece of what a FIB of the session wrote into the host buffer of a
// token; the last piece read lets it go. An unknown token, or an offset past
// the end, has nothing to read.
void Emulator::HandleHostData(Conn& c, const EMU_LINK_REQUEST& rq) {
  // at() cannot throw here, because HandleRequest checked that the session exists. rq.arg picks
  // the token and rq.code is a byte offset. value reports the total so the client knows when to
  // stop. An offset equal to the size is accepted, returns no bytes and releases the buffer.
  SessionHold& hold = sessions_.at(c.session).hold;
  auto it = hold.hostWrites.find(rq.arg);
  if (it == hold.hostWrites.end() || rq.code > it->second.size()) {
    Log(c, rq, -1, EINVAL);
    Reply(c, -1, EINVAL, 0, nullptr, 0);
    return;
  }
  const u32 total = static_cast<u32>(it->second.size());
  const u32 n = std::min<u32>(EMU_LINK_MAX_PAYLOAD, total - rq.code);
  Log(c, rq, 0, 0);
  Reply(c, 0, 0, total, it->second.data() + rq.code, n);
  if (rq.code + n >= total) hold.hostWrites.erase(it);
}

void Emulator::HandleGetNext(Conn& c, const EMU_LINK_REQUEST& rq) {
  // Channel 0 means the receiver was closed through the close ioctl, and a missing record means
  // its session ended.
  auto r = receivers_.find(c.channel);
  if (c.channel == 0 || r == receivers_.end()) {
    Log(c, rq, -1, ECANCELED);
    Reply(c, -1, ECANCELED, 0, nullptr, 0);
    return;
  }
  Injection inj;
  if (MatchInjection(c.adapter, FSACTL_GET_NEXT_ADAPTER_FIB, -1, &inj) && inj.err) {
    Log(c, rq, -1, static_cast<u32>(inj.err));
    Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
    return;
  }
  ReceiverRec& rec = r->second;
  // Only one blocking wait is allowed per receiver, so a second one gets EBUSY.
  if (rec.pendingWait) {
    Log(c, rq, -1, EBUSY);
    Reply(c, -1, EBUSY, 0, nullptr, 0);
    return;
  }
  // Queued events are handed out first and in arrival order. A nonzero arg asks to block, so no
  // reply is queued now; otherwise an empty queue gets EAGAIN.
  if (!rec.queue.empty()) {
    _FIB aif = rec.queue.front();
    rec.queue.pop_front();
    Log(c, rq, 0, 0);
    Reply(c, 0, 0, 0, &aif, sizeof(aif), inj.delayMs);
  } else if (rq.arg) {
    rec.pendingWait = true;  // answered by the next event
    Log(c, rq, 0, 0);
  } else {
    Log(c, rq, -1, EAGAIN);
    Reply(c, -1, EAGAIN, 0, nullptr, 0, inj.delayMs);
  }
}

// A receiver with a blocked reader gets the event as its reply and does not queue it. Others,
// including those whose connection is gone, queue it; past kReceiverQueueLimit the oldest is
// dropped and counted.
void Emulator::RaiseEvent(int adapterIndex, const _FIB& aif) {
  for (auto& [channel, r] : receivers_) {
    if (r.adapter != adapterIndex) continue;
    auto waiter = r.pendingWait ? conns_.find(r.fd) : conns_.end();
    if (waiter != conns_.end()) {
      r.pendingWait = false;
      Reply(waiter->second, 0, 0, 0, &aif, sizeof(aif));
      continue;
    }
    if (r.queue.size() >= kReceiverQueueLimit) {
      r.queue.pop_front();
      ++r.dropped;
    }
    r.queue.push_back(aif);
  }
}

// Only the header is zeroed. The payload is sent for exactly length bytes, because Enqueue takes
// header plus length.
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

// A connection already being dropped takes nothing more. A non-control connection whose unsent
// bytes would pass kConnectionOutputLimit is dropped and counted, so a client that does not read
// cannot grow memory without bound. A delay stamps the message, and because messages leave in
// order it also holds back everything queued after it.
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

// Descriptors are gathered first and closed afterwards, because CloseConn erases from conns_,
// which would break the loop over it.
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
    // A connection set to close after its reply is closed once everything it was owed has been
    // sent.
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
    // A delayed message at the front holds back every message behind it.
    if (m.notBeforeMs > nowMs) return;
    // sent tracks how far a partly sent message has got. MSG_NOSIGNAL turns a vanished client into
    // EPIPE instead of SIGPIPE.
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

// The first matching injection in list order wins. remaining counts down and the entry is erased
// when it reaches 0, while a remaining of 0 from the start means unlimited. out is reset first, so
// a caller that reads inj.delayMs after no match gets 0. The copy is returned instead of the
// stored entry, because that entry may have been erased.
const Emulator::Injection* Emulator::MatchInjection(int adapter, u32 code, int fibCommand,
                                                    Injection* out) {
  *out = Injection{};
  out->remaining = 0;
  for (auto it = injections_.begin(); it != injections_.end(); ++it) {
    if (it->adapter != -1 && it->adapter != adapter) continue;
    if (it->code != code) continue;
    if (it->fibCommand != -1 && it->fibCommand != fibCommand) continue;
    *out = *it;
    if (it->remaining && --it->remaining == 0) injections_.erase(it);
    return out;
  }
  return nullptr;
}

// Writes one JSON line per request, numbered in order. Once kRequestLogLimit is reached, the
// oldest line is dropped.
void Emulator::Log(const Conn& c, const EMU_LINK_REQUEST& rq, s32 result, u32 err) {
  json e;
  e["seq"] = ++logSeq_;
  e["adapter"] = c.adapter;
  e["pid"] = rq.pid;
  e["tid"] = rq.tid;
  e["session"] = c.session;
  e["op"] = OpName(rq.op);
  if (rq.op == EMU_OP_IOCTL) {
    std::string name = IoctlName(rq.code);
    e["ioctl"] = name.empty() ? Hex(rq.code) : name;
    e["arg"] = rq.arg;
  } else if (rq.op == EMU_OP_GET_NEXT || rq.op == EMU_OP_OPEN) {
    e["arg"] = rq.arg;
  }
  if (rq.op == EMU_OP_IOCTL && rq.code == FSACTL_SENDFIB && rq.length == sizeof(_FIB)) {
    _FIB fib;
    std::memcpy(&fib, rq.payload, sizeof(fib));
    json f;
    f["TransferFlags"] = fib.TransferFlags;
    f["Command"] = fib.Command;
    f["StructType"] = fib.StructType;
    f["Size"] = fib.Size;
    f["SenderSize"] = fib.SenderSize;
    f["Word20"] = fib.Reserved20;
    // The payload words up to the last nonzero one.
    u32 last = 0;
    // Trailing zero words are cut: payload words 3, 0, 7, 0, 0 are logged as [3, 0, 7].
    for (u32 i = 0; i < FSA_FIB_PAYLOAD_WORDS; ++i)
      if (FibPayloadWord(fib, i)) last = i + 1;
    json words = json::array();
    for (u32 i = 0; i < last; ++i) words.push_back(FibPayloadWord(fib, i));
    f["words"] = words;
    e["fib"] = f;
  }
  e["result"] = result;
  e["errno"] = err;
  if (log_.size() >= kRequestLogLimit) log_.pop_front();
  log_.push_back(e.dump());
}

// If a delayed save is already pending, this change joins it. While saveDelaysLeft_ is above zero,
// a save is scheduled saveDelayMs_ later and replies wait until then. Otherwise the save happens
// at once.
void Emulator::Changed() {
  ++changeSeq_;
  if (saveDueMs_) return;  // joins the save that waits already
  if (saveDelaysLeft_ > 0) {
    --saveDelaysLeft_;
    saveDueMs_ = MonotonicMs() + saveDelayMs_;
    return;
  }
  SaveNow();
}

void Emulator::SaveNow() {
  Save();
  // A save that failed is reported, and still ends the wait: replies held
  // for ever would stall every client.
  savedSeq_ = changeSeq_;
  saveDueMs_ = 0;
}

// Invariants are checked over every adapter. Each broken one is counted, the last is kept and each
// goes to stderr. The state is written even when some are broken.
void Emulator::Save() {
  if (checkInvariants_) {
    for (const auto& [index, a] : model_.adapters) {
      for (const std::string& broken : CheckController(a)) {
        ++invariantFailures_;
        lastInvariantFailure_ = a.name + ": " + broken;
        std::fprintf(stderr, "ctlemu: invariant broken: %s\n", lastInvariantFailure_.c_str());
      }
    }
  }
  std::string error;
  if (!SaveState(dir_, model_, &error)) std::fprintf(stderr, "ctlemu: cannot save state: %s\n", error.c_str());
}

// blockedConnections includes control connections, while connections and queuedReplies leave them
// out.
ServiceCounts Emulator::Counts() const {
  ServiceCounts n;
  for (const auto& [fd, c] : conns_) {
    if (c.writeBlocked) ++n.blockedConnections;
    if (c.kind == ConnKind::Control) continue;
    ++n.connections;
    n.queuedReplies += c.out.size();
  }
  n.sessions = sessions_.size();
  n.receivers = receivers_.size();
  for (const auto& [id, s] : sessions_) {
    n.pendingReplies += s.hold.pendingReplies.size();
    n.pendingReplyBytes += s.hold.PendingBytes();
  }
  n.droppedConnections = droppedConnections_;
  n.unsavedChanges = changeSeq_ - savedSeq_;
  return n;
}

// Marking an unknown index absent does nothing; making it present creates a default adapter wired
// to this emulator's events. Pulling an adapter drops every non-control connection on it, so
// FlushAll's CloseConn ends their sessions. Before Start, a present adapter is bound by Start
// itself. Every call saves at once, without the save delay.
void Emulator::SetAbsent(int index, bool absent) {
  auto it = model_.adapters.find(index);
  if (it == model_.adapters.end()) {
    if (absent) return;
    it = model_.adapters.emplace(index, DefaultAdapter(index)).first;
    it->second.events->Connect(index, this);
  }
  it->second.present = !absent;
  if (absent) {
    UnbindAdapter(index);
    // A pulled adapter ends every descriptor open on it; none is read again.
    for (auto& [fd, c] : conns_)
      if (c.kind != ConnKind::Control && c.adapter == index) c.drop = true;
  } else if (started_) {
    std::string error;
    if (!BindAdapter(index, &error)) std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
  }
  SaveNow();
}

}  // namespace ctlemu
