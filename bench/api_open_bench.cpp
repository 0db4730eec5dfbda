// Access-core benchmarks against the emulator: an adapter open plus close
// beside the bare FIB round trips of as many requests as it sends, and one
// container-configuration command through the whole entry sequence beside
// the bare FIB round trip it rests on.
#include <benchmark/benchmark.h>

#include <string>

#include "api/containers/fa_ct.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_fib.h"

namespace {

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  return emu;
}

FSA_STATUS Open(FSA_ACCESS mode, void** handle) {
  void* partner = nullptr;
  return FsaOpenAdapter2("qvd0", nullptr, 4574, mode, 0, nullptr, nullptr, handle, &partner);
}

// The requests (FIBs and other ioctls) that one read-write open and close
// send, as the emulator's request log counts them.
long RequestsOfOpenClose() {
  static long count = [] {
    Emulator().Control("request-log clear");
    void* handle = nullptr;
    if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return 0L;
    FsaCloseAdapter(handle);
    return Emulator().LoggedRequests();
  }();
  return count;
}

// A read-write open (lock file, device, revision checks, general
// information, event thread) and its close.
void BM_OpenClose(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfOpenClose();
  for (auto _ : state) {
    void* handle = nullptr;
    if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return state.SkipWithError("open failed");
    FsaCloseAdapter(handle);
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_OpenClose)->UseRealTime();

// As many bare FIB round trips through the port layer as an open and close
// send requests: the time the open and close cannot do without.
void BM_BareFibRoundTripsOfOpenClose(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfOpenClose();
  if (requests <= 0) return state.SkipWithError("open failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_ONLY, &handle) != 1) return state.SkipWithError("open failed");
  BareFibRoundTrips(state, handle, requests, "requests");
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTripsOfOpenClose)->UseRealTime();

_FIB ScsiMethodRequest() {
  _FIB fib = LibraryFib(ContainerCommand, CT_FIB_SIZE);
  FibSetPayloadWord(fib, 0, VM_ContainerConfig);
  FibSetPayloadWord(fib, 1, CT_GET_SCSI_METHOD);
  return fib;
}

void BM_ContainerCommandThroughEntry(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_WRITE, &handle) != 1) return state.SkipWithError("open failed");
  for (auto _ : state) {
    _FIB fib = ScsiMethodRequest();
    benchmark::DoNotOptimize(FsaSendReceiveFib(handle, &fib));
  }
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_ContainerCommandThroughEntry)->UseRealTime();

void BM_BareFibRoundTrip(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_ONLY, &handle) != 1) return state.SkipWithError("open failed");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  for (auto _ : state) {
    _FIB fib = ScsiMethodRequest();
    benchmark::DoNotOptimize(faos_SendReceiveFIB(ctx, &fib));
  }
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
