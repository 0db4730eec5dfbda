// Access-core benchmarks against the emulator: an adapter open plus close,
// one container-configuration command through the whole entry sequence, and
// the bare FIB round trip through the port layer beside it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_fib.h"

namespace {

// One emulator for the whole run, in a run directory of its own; CTLEMU
// names the emulator program.
class BenchEmulator {
 public:
  BenchEmulator() {
    char tmpl[] = "/tmp/qrt-api-bench-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* program = std::getenv("CTLEMU");
    std::string path = program ? program : "ctlemu";
    pid_ = fork();
    if (pid_ == 0) {
      execl(path.c_str(), path.c_str(), "--dir", dir_.c_str(), "--reset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    setenv("CTLEMU_DIR", dir_.c_str(), 1);
    std::string wait = path + " --dir " + dir_ + " wait-ready 20 > /dev/null";
    ready_ = std::system(wait.c_str()) == 0;
  }
  ~BenchEmulator() {
    std::string stop = std::string(std::getenv("CTLEMU") ? std::getenv("CTLEMU") : "ctlemu") +
                       " --dir " + dir_ + " stop > /dev/null 2>&1";
    (void)!std::system(stop.c_str());
    int status = 0;
    waitpid(pid_, &status, 0);
    std::string clean = "rm -rf " + dir_;
    (void)!std::system(clean.c_str());
  }
  bool ready_ = false;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  return emu;
}

void BM_OpenClose(benchmark::State& state) {
  if (!Emulator().ready_) return state.SkipWithError("no emulator");
  for (auto _ : state) {
    void* handle = nullptr;
    void* partner = nullptr;
    FSA_STATUS s = FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_LL_READ_ONLY, 0, nullptr,
                                   nullptr, &handle, &partner);
    if (s != 1) return state.SkipWithError("open failed");
    FsaCloseAdapter(handle);
  }
}
BENCHMARK(BM_OpenClose);

_FIB ScsiMethodRequest() {
  _FIB fib;
  std::memset(&fib, 0, sizeof(fib));
  fib.TransferFlags = FIB_XFER_LIBRARY;
  fib.Command = ContainerCommand;
  fib.StructType = FIB_STRUCT_TFIB;
  fib.Size = CT_FIB_SIZE;
  FibSetPayloadWord(fib, 0, VM_ContainerConfig);
  FibSetPayloadWord(fib, 1, CT_GET_SCSI_METHOD);
  return fib;
}

void BM_ContainerCommandThroughEntry(benchmark::State& state) {
  if (!Emulator().ready_) return state.SkipWithError("no emulator");
  void* handle = nullptr;
  void* partner = nullptr;
  if (FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_LL_READ_WRITE, 0, nullptr, nullptr, &handle,
                      &partner) != 1) {
    return state.SkipWithError("open failed");
  }
  for (auto _ : state) {
    _FIB fib = ScsiMethodRequest();
    benchmark::DoNotOptimize(FsaSendReceiveFib(handle, &fib));
  }
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_ContainerCommandThroughEntry);

void BM_BareFibRoundTrip(benchmark::State& state) {
  if (!Emulator().ready_) return state.SkipWithError("no emulator");
  void* handle = nullptr;
  void* partner = nullptr;
  if (FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_LL_READ_ONLY, 0, nullptr, nullptr, &handle,
                      &partner) != 1) {
    return state.SkipWithError("open failed");
  }
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  for (auto _ : state) {
    _FIB fib = ScsiMethodRequest();
    benchmark::DoNotOptimize(faos_SendReceiveFIB(ctx, &fib));
  }
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTrip);

}  // namespace

BENCHMARK_MAIN();
