// The driver boundary: system calls for a real device file, otherwise one
// request and one reply per call to the controller emulator's adapter socket.
#include "port/faux_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "port/faux_trust.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"

namespace {

// A FIB exchange that gets no reply within this time fails with ETIMEDOUT
// rather than holding its caller (and the API mutex) for ever.
constexpr int kReplyTimeoutMs = 60000;
constexpr size_t kMaxIdleConnections = 8;

// One event receiver: a connection of its own, so that a blocked wait holds
// up nothing else. The descriptor is closed with the last reference.
struct Receiver {
  explicit Receiver(u32 ch, int f) : channel(ch), fd(f) {}
  ~Receiver() { ::close(fd); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  const u32 channel;
  const int fd;
  std::mutex waitMutex;     // one waiter at a time
  bool outstanding = false; // a get-next request awaits its reply (waitMutex)
  bool outstandingWait = false;  // ... and that request waits for an event
  std::mutex stateMutex;
  bool closing = false;     // cancelled or closed (stateMutex)
};

// One open device descriptor on the emulator: the session connection (the
// descriptor itself) and connections for concurrent requests and receivers.
struct Session {
  int fd = -1;
  u32 id = 0;
  u8 token[EMU_SESSION_TOKEN_SIZE] = {};  // proves to the emulator that a connection is ours
  std::string socketPath;
  std::mutex mutex;
  bool closed = false;
  std::vector<int> idle;
  std::map<u32, std::shared_ptr<Receiver>> receivers;
};

// The open sessions by descriptor. A thread the program could not stop
// before it ends (a drive-blink worker stuck in a controller call) may still
// reach them while the process exits, so they are never destroyed: the end
// of the process takes them. The same holds for the host buffers below.
struct SessionTable {
  std::mutex mutex;
  std::map<int, std::shared_ptr<Session>> byFd;
};

SessionTable& Sessions() {
  static SessionTable* const table = new SessionTable;
  return *table;
}

std::shared_ptr<Session> FindSession(int fd) {
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.byFd.find(fd);
  return it == t.byFd.end() ? nullptr : it->second;
}

u32 CurrentTid() { return static_cast<u32>(::syscall(SYS_gettid)); }

// How long a receive on `fd` blocks before it fails with EAGAIN; 0 waits
// without limit.
void SetReceiveTimeout(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Connects to an adapter socket; -1 with errno (ENOENT when nobody listens).
// A receive on it gives up after the reply time-out.
int ConnectSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    int err = errno;
    ::close(fd);
    errno = (err == ECONNREFUSED || err == ENOTDIR) ? ENOENT : err;
    return -1;
  }
  SetReceiveTimeout(fd, kReplyTimeoutMs);
  return fd;
}

void FillRequest(EMU_LINK_REQUEST& rq, u32 op, u32 session) {
  std::memset(&rq, 0, EMU_LINK_REQUEST_HEADER);
  rq.magic = EMU_LINK_MAGIC;
  rq.op = op;
  rq.session = session;
  rq.pid = static_cast<u32>(::getpid());
  rq.tid = CurrentTid();
}

// A request that joins a new connection to the session (attach, receiver).
void FillJoinRequest(EMU_LINK_REQUEST& rq, u32 op, const Session& s) {
  FillRequest(rq, op, s.id);
  rq.length = EMU_SESSION_TOKEN_SIZE;
  std::memcpy(rq.payload, s.token, EMU_SESSION_TOKEN_SIZE);
}

int SendRequest(int fd, const EMU_LINK_REQUEST& rq) {
  ssize_t n;
  do {
    n = ::send(fd, &rq, EMU_LINK_REQUEST_HEADER + rq.length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : 0;
}

// Checks a received reply; false for anything malformed.
bool ReplyValid(const EMU_LINK_REPLY& rp, ssize_t n) {
  return n >= static_cast<ssize_t>(EMU_LINK_REPLY_HEADER) && rp.magic == EMU_LINK_MAGIC &&
         rp.length <= static_cast<u32>(n) - EMU_LINK_REPLY_HEADER;
}

// Waits for the reply to a request that was sent, blocked in the receive
// until it arrives; signals do not end the wait. 0, or -1 with ENODEV
// (connection lost) or ETIMEDOUT.
int ReceiveReply(int fd, EMU_LINK_REPLY& rp) {
  for (;;) {
    ssize_t n = ::recv(fd, &rp, sizeof(rp), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (n <= 0 || !ReplyValid(rp, n)) {
      errno = ENODEV;
      return -1;
    }
    return 0;
  }
}

int Exchange(int fd, const EMU_LINK_REQUEST& rq, EMU_LINK_REPLY& rp) {
  if (SendRequest(fd, rq) < 0) {
    errno = ENODEV;
    return -1;
  }
  return ReceiveReply(fd, rp);
}

// A connection of the session for one request, made on demand.
int AcquireConnection(Session& s) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) {
      errno = EBADF;
      return -1;
    }
    if (!s.idle.empty()) {
      int fd = s.idle.back();
      s.idle.pop_back();
      return fd;
    }
  }
  int fd = ConnectSocket(s.socketPath);
  if (fd < 0) {
    errno = ENODEV;
    return -1;
  }
  EMU_LINK_REQUEST rq;
  EMU_LINK_REPLY rp;
  FillJoinRequest(rq, EMU_OP_ATTACH, s);
  if (Exchange(fd, rq, rp) < 0 || rp.result != 0) {
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

void ReleaseConnection(Session& s, int fd, bool healthy) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (healthy && !s.closed && s.idle.size() < kMaxIdleConnections) {
      s.idle.push_back(fd);
      return;
    }
  }
  ::close(fd);
}

// Host buffers registered for FIB words that name them, by token.
struct HostBuffer {
  u8* data;
  u32 length;
};
struct HostBufferTable {
  std::mutex mutex;
  std::map<u32, HostBuffer> byToken;
  u32 nextToken = 1;
};

HostBufferTable& HostBuffers() {
  static HostBufferTable* const table = new HostBufferTable;
  return *table;
}
constexpr size_t kMaxHostBuffers = 64;

// Reads on `conn` what the emulator wrote into the host buffer of `token`
// while it answered a FIB, into the buffer registered for it (never past
// its length). A token nobody registered has its data read and dropped.
int FetchHostData(Session& s, int conn, u32 token) {
  u32 offset = 0;
  for (;;) {
    EMU_LINK_REQUEST rq;
    EMU_LINK_REPLY rp;
    FillRequest(rq, EMU_OP_HOST_DATA, s.id);
    rq.arg = token;
    rq.code = offset;
    if (Exchange(conn, rq, rp) < 0) return -1;
    if (rp.result != 0 || rp.value > EMU_HOST_BUFFER_MAX) {
      errno = EIO;
      return -1;
    }
    {
      HostBufferTable& t = HostBuffers();
      std::lock_guard<std::mutex> lock(t.mutex);
      auto it = t.byToken.find(token);
      if (it != t.byToken.end() && offset < it->second.length) {
        const u32 n = std::min(rp.length, it->second.length - offset);
        std::memcpy(it->second.data + offset, rp.payload, n);
      }
    }
    offset += rp.length;
    if (rp.length == 0 || offset >= rp.value) return 0;
  }
}

// One ioctl carried with its buffer in and out.
int BufferIoctl(Session& s, u32 code, u32 argValue, void* buffer, u32 size) {
  if (size && !buffer) {
    errno = EFAULT;
    return -1;
  }
  EMU_LINK_REQUEST rq;
  EMU_LINK_REPLY rp;
  FillRequest(rq, EMU_OP_IOCTL, s.id);
  rq.code = code;
  rq.arg = argValue;
  rq.length = size;
  if (size) std::memcpy(rq.payload, buffer, size);
  int conn = AcquireConnection(s);
  if (conn < 0) return -1;
  if (Exchange(conn, rq, rp) < 0 ||
      (code == FSACTL_SENDFIB && rp.result == 0 && rp.value != 0 && FetchHostData(s, conn, rp.value) < 0)) {
    int err = errno;
    ReleaseConnection(s, conn, false);
    errno = err;
    return -1;
  }
  ReleaseConnection(s, conn, true);
  if (rp.result != 0) {
    errno = rp.error ? static_cast<int>(rp.error) : EIO;
    return -1;
  }
  if (rp.length != size) {
    errno = EIO;
    return -1;
  }
  if (size) std::memcpy(buffer, rp.payload, size);
  return 0;
}

int OpenReceiver(Session& s, u32* channelOut) {
  if (!channelOut) {
    errno = EFAULT;
    return -1;
  }
  int fd = ConnectSocket(s.socketPath);
  if (fd < 0) {
    errno = ENODEV;
    return -1;
  }
  EMU_LINK_REQUEST rq;
  EMU_LINK_REPLY rp;
  FillJoinRequest(rq, EMU_OP_OPEN_RECEIVER, s);
  rq.code = static_cast<u32>(FSACTL_OPEN_GET_ADAPTER_FIB);
  if (Exchange(fd, rq, rp) < 0) {
    ::close(fd);
    errno = ENODEV;
    return -1;
  }
  if (rp.result != 0) {
    ::close(fd);
    errno = rp.error ? static_cast<int>(rp.error) : EIO;
    return -1;
  }
  // An event receiver's wait has no time limit.
  SetReceiveTimeout(fd, 0);
  auto r = std::make_shared<Receiver>(rp.value, fd);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) {
      errno = EBADF;
      return -1;
    }
    s.receivers[r->channel] = r;
  }
  *channelOut = r->channel;
  return 0;
}

std::shared_ptr<Receiver> FindReceiver(Session& s, u32 channel) {
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.receivers.find(channel);
  return it == s.receivers.end() ? nullptr : it->second;
}

bool IsClosing(Receiver& r) {
  std::lock_guard<std::mutex> lock(r.stateMutex);
  return r.closing;
}

void Cancel(Receiver& r) {
  std::lock_guard<std::mutex> lock(r.stateMutex);
  r.closing = true;
  ::shutdown(r.fd, SHUT_RD);  // a blocked receive returns at once
}

// Get-next: the request is sent once and its reply read, possibly by a later
// call when a signal interrupted the wait, so no event is lost.
int GetNext(Session& s, FSA_GET_NEXT_AIF_REQUEST* request) {
  if (!request || !request->fib) {
    errno = EFAULT;
    return -1;
  }
  std::shared_ptr<Receiver> r = FindReceiver(s, request->channel);
  if (!r) {
    errno = EINVAL;
    return -1;
  }
  const bool wait = request->wait != 0;
  std::lock_guard<std::mutex> waitLock(r->waitMutex);
  for (;;) {
    if (IsClosing(*r)) {
      errno = EINTR;
      return -1;
    }
    if (!r->outstanding) {
      EMU_LINK_REQUEST rq;
      FillRequest(rq, EMU_OP_GET_NEXT, s.id);
      rq.code = static_cast<u32>(FSACTL_GET_NEXT_ADAPTER_FIB);
      rq.arg = wait ? 1 : 0;
      rq.length = 0;
      ssize_t n = ::send(r->fd, &rq, EMU_LINK_REQUEST_HEADER, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) return -1;
        errno = IsClosing(*r) ? EINTR : ENODEV;
        return -1;
      }
      r->outstanding = true;
      r->outstandingWait = wait;
    }
    // A poll is answered at once; only an earlier wait's reply may be far off.
    const bool dontWait = !wait && r->outstandingWait;
    EMU_LINK_REPLY rp;
    ssize_t n = ::recv(r->fd, &rp, sizeof(rp), dontWait ? MSG_DONTWAIT : 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return -1;
      errno = IsClosing(*r) ? EINTR : ENODEV;
      return -1;
    }
    if (n == 0 || !ReplyValid(rp, n)) {
      errno = IsClosing(*r) ? EINTR : ENODEV;
      return -1;
    }
    r->outstanding = false;
    if (rp.result == 0) {
      if (rp.length != FSA_FIB_SIZE) {
        errno = EIO;
        return -1;
      }
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(request->fib)), rp.payload,
                  FSA_FIB_SIZE);
      return 0;
    }
    // The answer to an earlier poll: a wait sends its own request.
    if (rp.error == EAGAIN && wait) continue;
    if (IsClosing(*r)) {
      errno = EINTR;  // the receiver was closed under the waiter
      return -1;
    }
    errno = rp.error ? static_cast<int>(rp.error) : EIO;
    return -1;
  }
}

int CloseReceiver(Session& s, u32 channel) {
  std::shared_ptr<Receiver> r = FindReceiver(s, channel);
  if (!r) {
    errno = EINVAL;
    return -1;
  }
  // Marked first: the emulator answers a wait still pending on the receiver
  // before it answers the close.
  {
    std::lock_guard<std::mutex> lock(r->stateMutex);
    r->closing = true;
  }
  if (BufferIoctl(s, static_cast<u32>(FSACTL_CLOSE_GET_ADAPTER_FIB), channel, nullptr, 0) < 0) {
    int err = errno;
    std::lock_guard<std::mutex> lock(r->stateMutex);
    r->closing = false;
    errno = err;
    return -1;
  }
  Cancel(*r);
  std::lock_guard<std::mutex> lock(s.mutex);
  s.receivers.erase(channel);
  return 0;
}

}  // namespace

u32 faos_RegisterHostBuffer(void* buffer, u32 length) {
  if (buffer == nullptr || length == 0) return 0;
  HostBufferTable& t = HostBuffers();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (t.byToken.size() >= kMaxHostBuffers) return 0;
  u32 token;
  do {
    token = t.nextToken++;
  } while (token == 0 || t.byToken.count(token));
  t.byToken[token] = HostBuffer{static_cast<u8*>(buffer), length};
  return token;
}

void faos_ReleaseHostBuffer(u32 token) {
  HostBufferTable& t = HostBuffers();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byToken.erase(token);
}

namespace {

// What the status texts call the emulator's run directory.
constexpr const char* kRunDirWhat = "run dir";

// Why a file or directory found by lstat, stat or fstat is not to be
// trusted; nullptr when it is this user's or root's and writable by them
// alone (or by a group of the owner's own, which holds no one else).
// `hasAccessAcl` tells whether it carries an access ACL.
const char* DistrustOf(const struct stat& st, const std::function<bool()>& hasAccessAcl) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return " is another user's";
  // A link's own mode means nothing: its target's is checked.
  if (!S_ISLNK(st.st_mode) && faux_WritableByOthers(st, hasAccessAcl)) return " writable by others";
  return nullptr;
}

}  // namespace

const char* faux_EmulatorDir() {
  const char* dir = std::getenv(EMU_DIR_ENV);
  return (dir && *dir) ? dir : EMU_DEFAULT_DIR;
}

namespace {

// The emulator's socket for a device path: the run directory and the
// path's last name; "" when the path names no file.
std::string EmulatorSocketPath(const char* path) {
  const char* slash = std::strrchr(path, '/');
  std::string name = slash ? slash + 1 : path;
  return name.empty() ? std::string() : std::string(faux_EmulatorDir()) + "/" + name;
}

}  // namespace

bool faux_DriverIsDevice(const char* path) {
  struct stat st;
  return path && ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

bool faux_DriverPresent(const char* path) {
  if (!path) return false;
  if (faux_DriverIsDevice(path)) return true;
  std::string socketPath = EmulatorSocketPath(path);
  struct stat st;
  return !socketPath.empty() && ::stat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

int faux_DriverOpen(const char* path, int flags) {
  if (!path) {
    errno = EFAULT;
    return -1;
  }
  if (faux_DriverIsDevice(path)) return ::open(path, flags | O_CLOEXEC);

  std::string socketPath = EmulatorSocketPath(path);
  if (socketPath.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (!faux_EmulatorDirDistrust().empty()) {
    errno = EACCES;
    return -1;
  }
  auto s = std::make_shared<Session>();
  s->socketPath = socketPath;
  int fd = ConnectSocket(s->socketPath);
  if (fd < 0) return -1;
  EMU_LINK_REQUEST rq;
  EMU_LINK_REPLY rp;
  FillRequest(rq, EMU_OP_OPEN, 0);
  rq.arg = static_cast<u32>(flags);
  rq.length = 0;
  if (Exchange(fd, rq, rp) < 0) {
    ::close(fd);
    errno = ENOENT;  // nobody answers: as a missing device file
    return -1;
  }
  if (rp.result != 0 || rp.length != EMU_SESSION_TOKEN_SIZE) {
    ::close(fd);
    errno = rp.result != 0 && rp.error ? static_cast<int>(rp.error) : EIO;
    return -1;
  }
  s->fd = fd;
  s->id = rp.value;
  std::memcpy(s->token, rp.payload, EMU_SESSION_TOKEN_SIZE);
  SessionTable& t = Sessions();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byFd[fd] = s;
  return fd;
}

int faux_DriverIoctl(int fd, unsigned long request, void* arg) {
  std::shared_ptr<Session> s = FindSession(fd);
  if (!s) return ::ioctl(fd, request, arg);
  switch (request) {
    case FSACTL_SENDFIB:
      return BufferIoctl(*s, static_cast<u32>(request), 0, arg, FSA_FIB_SIZE);
    case FSACTL_MINIPORT_REV_CHECK:
      return BufferIoctl(*s, static_cast<u32>(request), 0, arg, sizeof(FSA_REV_CHECK_BUFFER));
    case FSACTL_QUERY_DISK:
      return BufferIoctl(*s, static_cast<u32>(request), 0, arg, sizeof(_UNIX_QUERY_DISK));
    case FSACTL_DELETE_DISK:
      return BufferIoctl(*s, static_cast<u32>(request), 0, arg, sizeof(FSA_DELETE_DISK_REQUEST));
    case FSACTL_OPEN_GET_ADAPTER_FIB:
      return OpenReceiver(*s, static_cast<u32*>(arg));
    case FSACTL_GET_NEXT_ADAPTER_FIB:
      return GetNext(*s, static_cast<FSA_GET_NEXT_AIF_REQUEST*>(arg));
    case FSACTL_CLOSE_GET_ADAPTER_FIB:
      return CloseReceiver(*s, static_cast<u32>(reinterpret_cast<uintptr_t>(arg)));
    default:
      errno = ENOTTY;
      return -1;
  }
}

int faux_DriverCancelWait(int fd, u32 channel) {
  std::shared_ptr<Session> s = FindSession(fd);
  if (!s) {
    errno = ENOTSUP;
    return -1;
  }
  std::shared_ptr<Receiver> r = FindReceiver(*s, channel);
  if (!r) {
    errno = EINVAL;
    return -1;
  }
  Cancel(*r);
  return 0;
}

std::string faux_DriverDistrust(const std::string& path, const char* what) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "";
  // A link is followed only when its owner could not have pointed it elsewhere.
  if (S_ISLNK(st.st_mode)) {
    if (const char* why = DistrustOf(st, [] { return false; })) return std::string(what) + why;
    if (::stat(path.c_str(), &st) != 0) return "";
  }
  const char* why = DistrustOf(st, [&] { return faux_HasAccessAcl(path); });
  return why ? std::string(what) + why : "";
}

std::string faux_EmulatorDirDistrust() { return faux_DriverDistrust(faux_EmulatorDir(), kRunDirWhat); }

std::string faux_DriverHostToolsDir(int fd, std::string* refusal) {
  refusal->clear();
  std::shared_ptr<Session> s = FindSession(fd);
  if (!s) return "";
  const std::string runDir = s->socketPath.substr(0, s->socketPath.rfind('/'));
  *refusal = faux_DriverDistrust(runDir, kRunDirWhat);
  if (!refusal->empty()) return "";
  const int file = ::open((runDir + "/" + EMU_HOST_TOOLS_FILE).c_str(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file < 0) {
    // A link at its place is refused, not taken as no file.
    if (errno == ELOOP) *refusal = std::string(EMU_HOST_TOOLS_FILE) + " is not a file";
    return "";
  }
  // Checked on what was opened: it cannot be swapped after the check.
  struct stat st;
  const char* why = " cannot be read";
  if (::fstat(file, &st) == 0)
    why = S_ISREG(st.st_mode) ? DistrustOf(st, [&] { return faux_HasAccessAclFd(file); }) : " is not a file";
  if (why) {
    ::close(file);
    *refusal = std::string(EMU_HOST_TOOLS_FILE) + why;
    return "";
  }
  char text[4096];
  const ssize_t n = ::read(file, text, sizeof text - 1);
  ::close(file);
  if (n <= 0) return "";
  std::string dir(text, static_cast<size_t>(n));
  dir = dir.substr(0, dir.find('\n'));
  // Only an absolute directory is taken: the file is the emulator's, not a path to guess from.
  return !dir.empty() && dir[0] == '/' ? dir : "";
}

int faux_DriverClose(int fd) {
  std::shared_ptr<Session> s;
  {
    SessionTable& t = Sessions();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byFd.find(fd);
    if (it != t.byFd.end()) {
      s = it->second;
      t.byFd.erase(it);
    }
  }
  if (!s) return ::close(fd);
  std::vector<int> idle;
  std::map<u32, std::shared_ptr<Receiver>> receivers;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->closed = true;
    idle.swap(s->idle);
    receivers.swap(s->receivers);
  }
  for (int c : idle) ::close(c);
  for (auto& [channel, r] : receivers) Cancel(*r);
  // Closing the session connection ends the session in the emulator.
  return ::close(s->fd);
}
