// `container list` of 1, 8 and 64 volumes through the library against the
// emulator (the partition cache rebuilt each time, as after any change),
// with the FIBs one listing sends as a counter, beside as many bare FIB
// round trips as it sends: the cost of a listing as containers grow.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "api/containers/fa_partition_cache.h"
#include "bench/command_bench.h"
#include "commands/fc_handlers.h"

namespace {

// Volumes of 1 MiB, eight to a disk, numbered from 0.
std::string Config(int volumes) {
  const int disks = (volumes + 7) / 8;
  std::string c = R"({"adapters":[{"index":0,"disks":[{"count":)" + std::to_string(disks) +
                  R"(,"size":"1GiB"}],"containers":[)";
  for (int i = 0; i < volumes; ++i) {
    c += std::string(i ? "," : "") + R"({"kind":"volume","size":"1MiB","number":)" + std::to_string(i) +
         R"(,"disks":[)" + std::to_string(i / 8) + "]}";
  }
  return c + "]}]}";
}

BenchEmulator& Emulator(int volumes) {
  static std::map<int, std::unique_ptr<BenchEmulator>> emulators;
  std::unique_ptr<BenchEmulator>& e = emulators[volumes];
  if (!e) e = std::make_unique<BenchEmulator>(Config(volumes));
  setenv("CTLEMU_DIR", e->Dir().c_str(), 1);
  return *e;
}

// One listing as after a change: the cache is built again.
int List(OpenedAdapter& adapter) {
  CT_InvalidateCache(UtilGetContextFromHandle(adapter.handle));
  return adapter.Run(DoContainerList);
}

// The FIBs of one listing of `volumes` volumes, as the emulator logs them.
long FibsOfAListing(int volumes) {
  static std::map<int, long> counts;
  auto known = counts.find(volumes);
  if (known != counts.end()) return known->second;
  BenchEmulator& emu = Emulator(volumes);
  OpenedAdapter adapter;
  return counts[volumes] = FibsOfOneRun(emu, adapter, [&adapter] { return List(adapter); });
}

void BM_ContainerList(benchmark::State& state) {
  const int volumes = static_cast<int>(state.range(0));
  if (!Emulator(volumes).Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfAListing(volumes);
  Emulator(volumes);
  OpenedAdapter adapter;
  if (!adapter.handle) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!List(adapter)) return state.SkipWithError("listing failed");
  state.counters["fibs"] = static_cast<double>(fibs);
  state.counters["fibsPerContainer"] = static_cast<double>(fibs) / volumes;
}
BENCHMARK(BM_ContainerList)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// As many bare FIB round trips through the port layer as one listing sends.
void BM_BareFibRoundTripsOfContainerList(benchmark::State& state) {
  const int volumes = static_cast<int>(state.range(0));
  if (!Emulator(volumes).Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfAListing(volumes);
  Emulator(volumes);
  OpenedAdapter adapter;
  BareRoundTrips(state, adapter, fibs);
}
BENCHMARK(BM_BareFibRoundTripsOfContainerList)->Arg(1)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
