// Whole program runs as a user or a script makes them: the one-shot
// qrtcli 'open qvd0' : 'close' : 'exit' against the emulator and qrtcli exit,
// beside a C++ hello run (the cost of starting any C++ program).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"

namespace {

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  return emu;
}

void BM_HelloRun(benchmark::State& state) {
  const std::string hello = ProgramBesideThis("qrt_hello");
  for (auto _ : state) {
    if (RunToEnd({hello}) != 0) return state.SkipWithError("qrt_hello did not run");
  }
}
BENCHMARK(BM_HelloRun)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ExitOnly(benchmark::State& state) {
  const std::string qrtcli = ProgramBesideThis("qrtcli");
  for (auto _ : state) {
    if (RunToEnd({qrtcli, "exit"}) != 0) return state.SkipWithError("qrtcli did not run");
  }
}
BENCHMARK(BM_ExitOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenCloseExit(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const std::string qrtcli = ProgramBesideThis("qrtcli");
  // exit ends with 0 whether the open worked or not: the emulator tells.
  Emulator().Control("request-log clear");
  RunToEnd({qrtcli, "open qvd0", ":", "close", ":", "exit"});
  const long requests = Emulator().LoggedRequests();
  if (requests == 0) return state.SkipWithError("the open reached no adapter");
  for (auto _ : state) {
    if (RunToEnd({qrtcli, "open qvd0", ":", "close", ":", "exit"}) != 0)
      return state.SkipWithError("open, close and exit did not end with status 0");
  }
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_OpenCloseExit)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
