// One FIB round trip through faos_SendReceiveFIB to the controller emulator,
// beside a bare round trip of the same size on a Unix socket pair: the ratio
// is the cost of the driver boundary and the emulator.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "api/fa_context.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_emulink.h"
#include "port/fsa_fib.h"

namespace {

// An emulator of its own for the run, in a fresh directory.
class Emulator {
 public:
  Emulator() {
    char templ[] = "/tmp/ctlemu-bench-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir_ = templ;
    const char* path = std::getenv("CTLEMU") ? std::getenv("CTLEMU") : CTLEMU_PATH;
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(path, path, "--dir", dir_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("CTLEMU_DIR", dir_.c_str(), 1);
    for (int i = 0; i < 1500 && access((dir_ + "/control").c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) {
      unlink((dir_ + "/state.json").c_str());
      rmdir(dir_.c_str());
    }
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

void BM_SendReceiveFibToEmulator(benchmark::State& state) {
  Emulator emulator;
  FAUX_COMM_CONTEXT* channel = nullptr;
  if (faux_OpenChannel(L"qvd0", FSA_ACC_READ_ONLY, &channel) != 1) {
    state.SkipWithError("the emulator did not open qvd0");
    return;
  }
  FSAAPI_CONTEXT ctx;
  ctx.channel = channel;
  _FIB fib;
  for (auto _ : state) {
    std::memset(&fib, 0, sizeof(fib));
    fib.TransferFlags = FIB_XFER_LIBRARY;
    fib.Command = IsAdapterPaused;
    fib.StructType = FIB_STRUCT_TFIB;
    fib.Size = 4;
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
