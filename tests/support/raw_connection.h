// A raw connection to an emulated adapter's socket, for requests the
// product never sends (malformed ones, strangers, clients that do not read).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "port/fsa_emulink.h"

class RawConnection {
 public:
  explicit RawConnection(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  // Sends `bytes` as one message; the reply's errno (0 for success, -1 when
  // nothing came back).
  int Send(const void* bytes, size_t length, EMU_LINK_REPLY* reply = nullptr) {
    if (send(fd_, bytes, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) return -1;
    return Receive(reply);
  }
  // Reads one reply: its errno as Send answers it.
  int Receive(EMU_LINK_REPLY* reply = nullptr) {
    EMU_LINK_REPLY rp{};
    ssize_t n = recv(fd_, &rp, sizeof(rp), 0);
    if (n < static_cast<ssize_t>(EMU_LINK_REPLY_HEADER) || rp.magic != EMU_LINK_MAGIC) return -1;
    if (reply) *reply = rp;
    return rp.result == 0 ? 0 : static_cast<int>(rp.error);
  }
  static EMU_LINK_REQUEST Build(u32 op, u32 code = 0, u32 arg = 0, u32 session = 0,
                                const void* payload = nullptr, u32 length = 0) {
    EMU_LINK_REQUEST rq{};
    rq.magic = EMU_LINK_MAGIC;
    rq.op = op;
    rq.code = code;
    rq.arg = arg;
    rq.session = session;
    rq.length = length;
    if (length) std::memcpy(rq.payload, payload, length);
    return rq;
  }
  int Request(u32 op, u32 code = 0, u32 arg = 0, u32 session = 0, const void* payload = nullptr,
              u32 length = 0, EMU_LINK_REPLY* reply = nullptr) {
    EMU_LINK_REQUEST rq = Build(op, code, arg, session, payload, length);
    return Send(&rq, EMU_LINK_REQUEST_HEADER + length, reply);
  }

 private:
  int fd_ = -1;
};
