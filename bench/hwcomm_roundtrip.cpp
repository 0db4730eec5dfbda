// One FIB round trip through faos_SendReceiveFIB to the controller emulator,
// beside the same request sent straight on the emulator's socket (the
// emulator's own cost, without the port layer) and a bare round trip of the
// same size on a Unix socket pair answered by an echo (neither): the send
// path's overhead is the first over the second, the emulator's the second
// over the third. The first is also measured with many clients beside it
// that never read their replies.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "bench/bench_support.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"

namespace {

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  return emu;
}

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// One request and its reply on a connection; false when it failed.
bool LinkExchange(int fd, EMU_LINK_REQUEST& rq, EMU_LINK_REPLY& rp) {
  rq.magic = EMU_LINK_MAGIC;
  return send(fd, &rq, EMU_LINK_REQUEST_HEADER + rq.length, 0) > 0 &&
         recv(fd, &rp, sizeof(rp), 0) >= static_cast<ssize_t>(EMU_LINK_REPLY_HEADER) &&
         rp.result == 0;
}

// Clients of the same adapter that open a session, send a request and never
// read its reply; they stay connected while the benchmark runs.
class StalledClients {
 public:
  StalledClients(const std::string& socketPath, int count) {
    for (int i = 0; i < count; ++i) {
      int fd = ConnectTo(socketPath);
      if (fd < 0) continue;
      fds_.push_back(fd);
      EMU_LINK_REQUEST rq{};
      EMU_LINK_REPLY rp{};
      rq.op = EMU_OP_OPEN;
      if (!LinkExchange(fd, rq, rp)) continue;
      _FIB fib = LibraryFib(RequestAdapterInfo, 4);
      fib.TransferFlags = FIB_XFER_SENT;
      fib.SenderSize = FSA_FIB_SIZE;
      rq.op = EMU_OP_IOCTL;
      rq.code = static_cast<u32>(FSACTL_SENDFIB);
      rq.session = rp.value;
      rq.length = FSA_FIB_SIZE;
      std::memcpy(rq.payload, &fib, FSA_FIB_SIZE);
      send(fd, &rq, EMU_LINK_REQUEST_HEADER + FSA_FIB_SIZE, MSG_NOSIGNAL);
    }
  }
  ~StalledClients() {
    for (int fd : fds_) close(fd);
  }

 private:
  std::vector<int> fds_;
};

void BM_SendReceiveFibToEmulator(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  StalledClients stalled(Emulator().Dir() + "/qvd0", static_cast<int>(state.range(0)));
  FAUX_COMM_CONTEXT* channel = nullptr;
  if (faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &channel) != 1) {
    state.SkipWithError("the emulator did not open qvd0");
    return;
  }
  FSAAPI_CONTEXT ctx;
  ctx.channel = channel;
  _FIB fib;
  for (auto _ : state) {
    fib = LibraryFib(IsAdapterPaused, 4);
    if (faos_SendReceiveFIB(&ctx, &fib) != FSA_STS_SUCCESS) {
      state.SkipWithError("send failed");
      break;
    }
    benchmark::DoNotOptimize(fib);
  }
  ctx.channel = nullptr;
  faux_CloseChannel(channel);
}
BENCHMARK(BM_SendReceiveFibToEmulator)->ArgName("stalled")->Arg(0)->Arg(200)->UseRealTime();

// The same FIB as one request of the emulator's own protocol, sent and
// received directly: what remains is the emulator's work and the socket.
void BM_EmulatorLinkRoundTrip(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const std::string socketPath = Emulator().Dir() + "/qvd0";
  int session = ConnectTo(socketPath);
  int conn = ConnectTo(socketPath);
  EMU_LINK_REQUEST rq{};
  EMU_LINK_REPLY rp{};
  rq.op = EMU_OP_OPEN;
  rq.arg = 2;  // O_RDWR
  bool ok = session >= 0 && conn >= 0 && LinkExchange(session, rq, rp) &&
            rp.length == EMU_SESSION_TOKEN_SIZE;
  const u32 id = rp.value;
  rq = EMU_LINK_REQUEST{};
  rq.op = EMU_OP_ATTACH;
  rq.session = id;
  rq.length = EMU_SESSION_TOKEN_SIZE;  // the session's token joins the connection to it
  std::memcpy(rq.payload, rp.payload, EMU_SESSION_TOKEN_SIZE);
  ok = ok && LinkExchange(conn, rq, rp);
  if (!ok) state.SkipWithError("the emulator did not open qvd0");
  _FIB fib;
  for (auto _ : state) {
    if (!ok) break;
    fib = LibraryFib(IsAdapterPaused, 4);
    fib.TransferFlags = FIB_XFER_SENT;
    fib.SenderSize = FSA_FIB_SIZE;
    rq.op = EMU_OP_IOCTL;
    rq.code = static_cast<u32>(FSACTL_SENDFIB);
    rq.session = id;
    rq.length = FSA_FIB_SIZE;
    std::memcpy(rq.payload, &fib, FSA_FIB_SIZE);
    if (!LinkExchange(conn, rq, rp)) {
      state.SkipWithError("send failed");
      break;
    }
    benchmark::DoNotOptimize(rp);
  }
  if (conn >= 0) close(conn);
  if (session >= 0) close(session);
}
BENCHMARK(BM_EmulatorLinkRoundTrip)->UseRealTime();

// The same bytes each way on a socket pair, answered by an echoing thread.
void BM_BareSocketRoundTrip(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = sv[1]] {
    EMU_LINK_REQUEST rq;
    EMU_LINK_REPLY rp{};
    rp.length = FSA_FIB_SIZE;
    while (recv(fd, &rq, sizeof(rq), 0) > 0) {
      std::memcpy(rp.payload, rq.payload, FSA_FIB_SIZE);
      if (send(fd, &rp, EMU_LINK_REPLY_HEADER + FSA_FIB_SIZE, 0) < 0) break;
    }
  });
  EMU_LINK_REQUEST rq{};
  rq.length = FSA_FIB_SIZE;
  EMU_LINK_REPLY rp;
  for (auto _ : state) {
    send(sv[0], &rq, EMU_LINK_REQUEST_HEADER + FSA_FIB_SIZE, 0);
    recv(sv[0], &rp, sizeof(rp), 0);
    benchmark::DoNotOptimize(rp);
  }
  shutdown(sv[0], SHUT_RDWR);
  echo.join();
  close(sv[0]);
  close(sv[1]);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
