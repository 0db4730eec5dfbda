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

#include "ctlemu/invariants.h"
#include "ctlemu/state_store.h"
#include "port/fsa_ioctl.h"

namespace ctlemu {

namespace {

// How often a real-time clock moves the model.
constexpr int kClockTickMs = 250;

u64 MonotonicMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u64>(ts.tv_sec) * 1000 + static_cast<u64>(ts.tv_nsec) / 1000000;
}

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
    default: return "unknown";
  }
}

}  // namespace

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
  if (started_) ::unlink((dir_ + "/" + kPidFileName).c_str());
  if (stopPipe_[0] >= 0) ::close(stopPipe_[0]);
  if (stopPipe_[1] >= 0) ::close(stopPipe_[1]);
}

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
  Save();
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
  Save();
}

void Emulator::Run() {
  while (!stopping_) {
    std::vector<pollfd> fds;
    std::vector<int> adapterOf;  // adapter index of a listener, -2 control, -3 stop, -1 conn
    fds.push_back({stopPipe_[0], POLLIN, 0});
    adapterOf.push_back(-3);
    if (controlFd_ >= 0) {
      fds.push_back({controlFd_, POLLIN, 0});
      adapterOf.push_back(-2);
    }
    for (auto& [index, fd] : listeners_) {
      fds.push_back({fd, POLLIN, 0});
      adapterOf.push_back(index);
    }
    for (auto& [fd, c] : conns_) {
      if (delayedFds_.count(fd)) continue;  // one request at a time per connection
      fds.push_back({fd, POLLIN, 0});
      adapterOf.push_back(-1);
    }
    int timeout = -1;
    if (!delayed_.empty()) {
      u64 now = MonotonicMs();
      u64 due = delayed_.front().dueMs;
      for (const DelayedReply& d : delayed_) due = std::min(due, d.dueMs);
      timeout = due > now ? static_cast<int>(std::min<u64>(due - now, 60000)) : 0;
    }
    if (clockRate_ > 0) timeout = timeout < 0 ? kClockTickMs : std::min(timeout, kClockTickMs);
    int rc = ::poll(fds.data(), fds.size(), timeout);
    if (rc < 0 && errno != EINTR) break;
    TickRealTime();
    SendDueReplies();
    if (rc <= 0) continue;
    for (size_t i = 0; i < fds.size() && !stopping_; ++i) {
      if (!fds[i].revents) continue;
      if (adapterOf[i] == -3) {
        stopping_ = true;
      } else if (adapterOf[i] == -2) {
        AcceptControl();
      } else if (adapterOf[i] >= 0) {
        // The listener may have gone while this round ran (absent).
        auto it = listeners_.find(adapterOf[i]);
        if (it != listeners_.end() && it->second == fds[i].fd) Accept(fds[i].fd, adapterOf[i]);
      } else if (conns_.count(fds[i].fd)) {
        ReadConn(fds[i].fd);
      }
    }
  }
}

void Emulator::Accept(int listenFd, int adapter) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  Conn c;
  c.fd = fd;
  c.adapter = adapter;
  conns_[fd] = c;
}

void Emulator::AcceptControl() {
  int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  Conn c;
  c.fd = fd;
  c.kind = ConnKind::Control;
  conns_[fd] = c;
}

void Emulator::CloseConn(int fd) {
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  Conn c = it->second;
  conns_.erase(it);
  ::close(fd);
  delayedFds_.erase(fd);
  delayed_.erase(std::remove_if(delayed_.begin(), delayed_.end(),
                                [fd](const DelayedReply& d) { return d.fd == fd; }),
                 delayed_.end());
  if (c.kind == ConnKind::Session) {
    EndSession(c.session);
  } else if (c.kind == ConnKind::Receiver) {
    auto r = receivers_.find(c.channel);
    if (r != receivers_.end() && r->second.fd == fd) {
      r->second.fd = -1;
      r->second.pendingWait = false;
    }
  }
}

void Emulator::EndSession(u32 id) {
  auto s = sessions_.find(id);
  if (s == sessions_.end()) return;
  for (u32 channel : s->second.channels) receivers_.erase(channel);
  sessions_.erase(s);
}

void Emulator::ReadConn(int fd) {
  Conn& c = conns_[fd];
  if (c.kind == ConnKind::Control) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n > 0) {
      c.controlIn.append(buf, static_cast<size_t>(n));
      if (c.controlIn.size() > kControlRequestLimit) CloseConn(fd);
      return;
    }
    if (n == 0) HandleControl(c);
    CloseConn(fd);
    return;
  }
  EMU_LINK_REQUEST rq;
  ssize_t n = ::recv(fd, &rq, sizeof(rq), MSG_DONTWAIT | MSG_TRUNC);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    CloseConn(fd);
    return;
  }
  // Never trust the other side: the whole message, its magic and its length.
  if (n > static_cast<ssize_t>(sizeof(rq)) || n < static_cast<ssize_t>(EMU_LINK_REQUEST_HEADER) ||
      rq.magic != EMU_LINK_MAGIC || rq.length != static_cast<u32>(n) - EMU_LINK_REQUEST_HEADER) {
    Reply(c, -1, EINVAL, 0, nullptr, 0);
    return;
  }
  HandleRequest(c, rq);
  if (conns_.count(fd) && conns_[fd].closeAfterReply && !delayedFds_.count(fd)) CloseConn(fd);
}

AdapterModel* Emulator::PresentAdapter(int index) {
  auto it = model_.adapters.find(index);
  return (it == model_.adapters.end() || !it->second.present) ? nullptr : &it->second;
}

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
        if (a->openErrno) {
          Log(c, rq, -1, static_cast<u32>(a->openErrno));
          c.closeAfterReply = true;
          Reply(c, -1, static_cast<u32>(a->openErrno), 0, nullptr, 0);
          return;
        }
        SessionRec s;
        s.id = nextSession_++;
        s.adapter = c.adapter;
        s.pid = rq.pid;
        s.fd = c.fd;
        sessions_[s.id] = s;
        c.kind = ConnKind::Session;
        c.session = s.id;
        Log(c, rq, 0, 0);
        Reply(c, 0, 0, s.id, nullptr, 0);
      } else if (rq.op == EMU_OP_ATTACH || rq.op == EMU_OP_OPEN_RECEIVER) {
        auto s = sessions_.find(rq.session);
        if (s == sessions_.end() || s->second.adapter != c.adapter) {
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
        if (MatchInjection(c.adapter, FSACTL_OPEN_GET_ADAPTER_FIB, -1, &inj) && inj.err) {
          Log(c, rq, -1, static_cast<u32>(inj.err));
          c.closeAfterReply = true;
          Reply(c, -1, static_cast<u32>(inj.err), 0, nullptr, 0, inj.delayMs);
          return;
        }
        ReceiverRec r;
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
      } else {
        Log(c, rq, -1, EINVAL);
        c.closeAfterReply = true;
        Reply(c, -1, EINVAL, 0, nullptr, 0);
      }
      return;
    case ConnKind::Session:
    case ConnKind::Attached:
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
    case ConnKind::Control:
      return;
  }
}

void Emulator::HandleIoctl(Conn& c, const EMU_LINK_REQUEST& rq) {
  AdapterModel& a = *PresentAdapter(c.adapter);
  int fibCommand = -1;
  _FIB fib;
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
      err = DispatchFib(call);
      changed = call.changed;
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    if (err)
      Reply(c, -1, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
    else
      Reply(c, 0, 0, 0, &fib, sizeof(fib), inj.delayMs);
  } else if (rq.code == FSACTL_CLOSE_GET_ADAPTER_FIB) {
    auto r = receivers_.find(rq.arg);
    if (r == receivers_.end() || r->second.session != c.session) {
      err = EINVAL;
    } else {
      // A waiter still blocked on the receiver is told it is gone.
      int rfd = r->second.fd;
      if (rfd >= 0 && r->second.pendingWait && conns_.count(rfd))
        Reply(conns_[rfd], -1, ECANCELED, 0, nullptr, 0);
      if (rfd >= 0 && conns_.count(rfd)) conns_[rfd].channel = 0;
      sessions_[c.session].channels.erase(rq.arg);
      receivers_.erase(r);
    }
    Log(c, rq, err ? -1 : 0, static_cast<u32>(err));
    Reply(c, err ? -1 : 0, static_cast<u32>(err), 0, nullptr, 0, inj.delayMs);
  } else {
    const IoctlRow* row = FindIoctlHandler(rq.code);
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
  if (changed) Save();
}

void Emulator::HandleGetNext(Conn& c, const EMU_LINK_REQUEST& rq) {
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
  if (rec.pendingWait) {
    Log(c, rq, -1, EBUSY);
    Reply(c, -1, EBUSY, 0, nullptr, 0);
    return;
  }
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

void Emulator::RaiseEvent(int adapterIndex, const _FIB& aif) {
  for (auto& [channel, r] : receivers_) {
    if (r.adapter != adapterIndex) continue;
    if (r.pendingWait && r.fd >= 0 && conns_.count(r.fd)) {
      r.pendingWait = false;
      Reply(conns_[r.fd], 0, 0, 0, &aif, sizeof(aif));
      continue;
    }
    if (r.queue.size() >= kReceiverQueueLimit) {
      r.queue.pop_front();
      ++r.dropped;
    }
    r.queue.push_back(aif);
  }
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
  const size_t size = EMU_LINK_REPLY_HEADER + length;
  if (delayMs) {
    DelayedReply d;
    d.dueMs = MonotonicMs() + delayMs;
    d.fd = c.fd;
    d.bytes.assign(reinterpret_cast<const u8*>(&rp), reinterpret_cast<const u8*>(&rp) + size);
    delayed_.push_back(std::move(d));
    delayedFds_.insert(c.fd);
    return;
  }
  SendRaw(c.fd, &rp, size);
}

void Emulator::SendRaw(int fd, const void* data, size_t length) {
  ssize_t n;
  do {
    n = ::send(fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  // A client that cannot take its one reply is gone.
  if (n < 0) {
    auto it = conns_.find(fd);
    if (it != conns_.end()) it->second.closeAfterReply = true;
    if (!delayedFds_.count(fd)) CloseConn(fd);
  }
}

void Emulator::SendDueReplies() {
  if (delayed_.empty()) return;
  u64 now = MonotonicMs();
  std::vector<DelayedReply> due;
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (it->dueMs <= now) {
      due.push_back(std::move(*it));
      it = delayed_.erase(it);
    } else {
      ++it;
    }
  }
  for (DelayedReply& d : due) {
    delayedFds_.erase(d.fd);
    if (!conns_.count(d.fd)) continue;
    SendRaw(d.fd, d.bytes.data(), d.bytes.size());
    if (conns_.count(d.fd) && conns_[d.fd].closeAfterReply) CloseConn(d.fd);
  }
}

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
    // A pulled adapter ends every descriptor open on it.
    std::vector<int> fds;
    for (auto& [fd, c] : conns_)
      if (c.kind != ConnKind::Control && c.adapter == index) fds.push_back(fd);
    for (int fd : fds) CloseConn(fd);
  } else if (started_) {
    std::string error;
    if (!BindAdapter(index, &error)) std::fprintf(stderr, "ctlemu: %s\n", error.c_str());
  }
  Save();
}

}  // namespace ctlemu
