// libFuzzer target: what the controller sends back, through the library's
// parsing of it. Event FIBs go through the event dispatch (and the queue that
// splits job-progress reports); replies to a container-configuration command
// go through its multi-packet exchange, into a receive area of the size the
// input asks for. The replies come through the real driver boundary from a
// stand-in controller on the emulator's socket, which answers each FIB with
// the next piece of the input.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/containers/fa_ct.h"
#include "api/fa_context.h"
#include "api/fa_internal.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"

namespace {

constexpr size_t kMaxReceiveArea = 8192;

// Answers the driver boundary's requests on the adapter socket qvd0 of a
// private run directory: every FIB sent gets the next queued reply laid over
// it; with none queued the ioctl fails with EIO.
class StandInController {
 public:
  StandInController() {
    char templ[] = "/tmp/qrt-reply-fuzz-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    socketPath_ = dir_ + "/qvd0";
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath_.c_str(), sizeof(addr.sun_path) - 1);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(listener_, 16) != 0)
      return;
    setenv("CTLEMU_DIR", dir_.c_str(), 1);
    std::thread([this] { Serve(); }).detach();
    ok_ = true;
  }
  ~StandInController() {
    unlink(socketPath_.c_str());
    unlink((dir_ + "/.qvd0lock").c_str());  // made by the open's availability query
    rmdir(dir_.c_str());
  }
  bool Ok() const { return ok_; }
  void Queue(const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.assign(replies.begin(), replies.end());
  }

 private:
  void Serve() {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      for (size_t i = fds.size(); i-- > 0;) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (fds[i].fd == listener_) {
          int c = accept(listener_, nullptr, nullptr);
          if (c >= 0) fds.push_back({c, POLLIN, 0});
        } else if (!Answer(fds[i].fd)) {
          close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<long>(i));
        }
      }
    }
  }
  bool Answer(int fd) {
    EMU_LINK_REQUEST rq;
    ssize_t n = recv(fd, &rq, sizeof(rq), 0);
    if (n < static_cast<ssize_t>(EMU_LINK_REQUEST_HEADER)) return false;
    EMU_LINK_REPLY rp{};
    rp.magic = EMU_LINK_MAGIC;
    rp.op = rq.op;
    rp.value = rq.op == EMU_OP_IOCTL ? 0 : 1;  // a session's id; an ioctl writes no host buffer
    if (rq.op == EMU_OP_IOCTL) {
      std::string reply;
      bool have = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (rq.code == static_cast<u32>(FSACTL_SENDFIB) && !replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
          have = true;
        }
      }
      if (have) {
        rp.length = FSA_FIB_SIZE;
        std::memcpy(rp.payload, rq.payload, FSA_FIB_SIZE);
        std::memcpy(rp.payload, reply.data(), std::min<size_t>(reply.size(), FSA_FIB_SIZE));
      } else {
        rp.result = -1;
        rp.error = EIO;
      }
    } else if (rq.op == EMU_OP_OPEN) {
      rp.length = EMU_SESSION_TOKEN_SIZE;  // a session's token (any will do here)
    } else if (rq.op != EMU_OP_ATTACH) {
      rp.result = -1;
      rp.error = ENOTTY;
    }
    return send(fd, &rp, EMU_LINK_REPLY_HEADER + rp.length, MSG_NOSIGNAL) > 0;
  }

  std::string dir_;
  std::string socketPath_;
  int listener_ = -1;
  bool ok_ = false;
  std::mutex mutex_;
  std::deque<std::string> replies_;
};

// A context on the stand-in's adapter, as an open leaves it for the event
// thread and the container-configuration commands.
FSAAPI_CONTEXT* Context(StandInController& controller) {
  controller.Queue({std::string()});  // the open's own adapter-information request
  FAUX_COMM_CONTEXT* channel = nullptr;
  if (faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &channel) != 1) return nullptr;
  auto* ctx = new FSAAPI_CONTEXT;
  ctx->connectionKind = FSA_CONN_LOCAL;
  ctx->simulatorFlag = 0;
  ctx->accessMode = FSA_ACC_READ_ONLY;
  ctx->channel = channel;
  return ctx;
}

std::string Fib(const uint8_t* data, size_t size) {
  std::string fib(reinterpret_cast<const char*>(data), std::min<size_t>(size, FSA_FIB_SIZE));
  fib.resize(FSA_FIB_SIZE, '\0');
  return fib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StandInController controller;
  static FSAAPI_CONTEXT* ctx = controller.Ok() ? Context(controller) : nullptr;
  if (!ctx || size < 4) return 0;
  const uint8_t mode = data[0];
  data += 1;
  size -= 1;
  if (mode & 1) {
    // Event FIBs: the first is dispatched as the event thread takes it, then
    // it goes through the queue (where reports are split) and each queued
    // FIB is dispatched in turn. Requests the dispatch sends get the rest.
    std::string event = Fib(data, size);
    std::vector<std::string> rest;
    for (size_t at = FSA_FIB_SIZE; at < size; at += FSA_FIB_SIZE)
      rest.push_back(Fib(data + at, size - at));
    controller.Queue(rest);
    _FIB fib;
    std::memcpy(&fib, event.data(), FSA_FIB_SIZE);
    try {
      AIF_ParseAndProcessFib(ctx, nullptr, &fib);
      std::memcpy(&fib, event.data(), FSA_FIB_SIZE);
      ctx->asyncFibCache.PushOnList(&fib);
      while (ctx->asyncFibCache.GetFirstAsyncFib(&fib)) AIF_ParseAndProcessFib(ctx, nullptr, &fib);
    } catch (FSA_STATUS) {
    }
  } else {
    // A container-configuration command whose replies are the input's
    // pieces, into a receive area of the size the next two bytes ask for.
    const unsigned command = data[0];
    const size_t area = (static_cast<size_t>(data[1]) << 8 | data[2]) % (kMaxReceiveArea + 1);
    data += 3;
    size -= 3;
    std::vector<std::string> replies;
    for (size_t at = 0; at < size; at += FSA_FIB_SIZE) replies.push_back(Fib(data + at, size - at));
    controller.Queue(replies);
    std::vector<uint8_t> receive(area);
    unsigned p0 = 0, p1 = 0, p2 = 0;
    try {
      CT_SendReceiveFIB(ctx, command, &p0, &p1, &p2, nullptr, 0, area ? receive.data() : nullptr,
                        static_cast<unsigned>(area), 0);
    } catch (FSA_STATUS) {
    }
  }
  return 0;
}
