// `disk list` of 8 and 64 initialised disks through the library against the
// emulator, with the FIBs one listing sends as a counter, beside as many bare
// FIB round trips as it sends: the cost of describing each drive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/command_bench.h"
#include "commands/fc_handlers.h"

namespace {

// Disks of 1 GiB, sixteen to a bus.
std::string Config(int disks) {
  const int buses = (disks + 15) / 16;
  std::string c = R"({"adapters":[{"index":0,"buses":)" + std::to_string(buses) + R"(,"disks":[)";
  for (int bus = 0; bus < buses; ++bus) {
    const int count = disks - 16 * bus < 16 ? disks - 16 * bus : 16;
    c += std::string(bus ? "," : "") + R"({"bus":)" + std::to_string(bus) + R"(,"count":)" + std::to_string(count) +
         R"(,"size":"1GiB"})";
  }
  return c + "]}]}";
}

BenchEmulator& Emulator(int disks) {
  static std::map<int, std::unique_ptr<BenchEmulator>> emulators;
  std::unique_ptr<BenchEmulator>& e = emulators[disks];
  if (!e) e = std::make_unique<BenchEmulator>(Config(disks));
  setenv("CTLEMU_DIR", e->Dir().c_str(), 1);
  return *e;
}

long FibsOfAListing(int disks) {
  static std::map<int, long> counts;
  auto known = counts.find(disks);
  if (known != counts.end()) return known->second;
  BenchEmulator& emu = Emulator(disks);
  OpenedAdapter adapter;
  return counts[disks] = FibsOfOneRun(emu, adapter, [&adapter] { return adapter.Run(DoDiskList); });
}

void BM_DiskList(benchmark::State& state) {
  const int disks = static_cast<int>(state.range(0));
  if (!Emulator(disks).Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfAListing(disks);
  Emulator(disks);
  OpenedAdapter adapter;
  if (!adapter.handle) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!adapter.Run(DoDiskList)) return state.SkipWithError("listing failed");
  state.counters["fibs"] = static_cast<double>(fibs);
  state.counters["fibsPerDisk"] = static_cast<double>(fibs) / disks;
}
BENCHMARK(BM_DiskList)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

// As many bare FIB round trips through the port layer as one listing sends.
void BM_BareFibRoundTripsOfDiskList(benchmark::State& state) {
  const int disks = static_cast<int>(state.range(0));
  if (!Emulator(disks).Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfAListing(disks);
  Emulator(disks);
  OpenedAdapter adapter;
  BareRoundTrips(state, adapter, fibs);
}
BENCHMARK(BM_BareFibRoundTripsOfDiskList)->Arg(8)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
