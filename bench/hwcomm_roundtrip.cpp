// One FIB round trip through faos_SendReceiveFIB to the controller emulator,
// beside the same request sent straight on the emulator's socket (the
// emulator's own cost, without the port layer) and a bare round trip of the
// same size on a Unix socket pair answered by an echo (neither): the send
// path's overhead is the first over the second, the emulator's the second
// over the third.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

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

void BM_SendReceiveFibToEmulator(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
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
BENCHMARK(BM_SendReceiveFibToEmulator)->UseRealTime();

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
  bool ok = session >= 0 && conn >= 0 && LinkExchange(session, rq, rp);
  const u32 id = rp.value;
  rq = EMU_LINK_REQUEST{};
  rq.op = EMU_OP_ATTACH;
  rq.session = id;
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
