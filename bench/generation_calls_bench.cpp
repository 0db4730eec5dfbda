// The generation-checked container list (the generation read, then the
// list of containers that belong to it) of 8 volumes through the library
// against the emulator, with the FIBs one call sends as a counter, beside as
// many bare FIB round trips: what the generation checks add to the list.
#include <benchmark/benchmark.h>

#include <string>

#include "api/containers/fa_generation.h"
#include "bench/command_bench.h"

namespace {

constexpr int kVolumes = 8;
// Room for every container number the host knows.
constexpr u32 kListRoom = 64;

// Eight volumes of 1 MiB on one disk.
std::string Config() {
  std::string c = R"({"adapters":[{"index":0,"disks":[{"count":1,"size":"1GiB"}],"containers":[)";
  for (int i = 0; i < kVolumes; ++i)
    c += std::string(i ? "," : "") + R"({"kind":"volume","size":"1MiB","disks":[0],"number":)" + std::to_string(i) +
         "}";
  return c + "]}]}";
}

BenchEmulator& Emulator() {
  static BenchEmulator emu(Config());
  return emu;
}

// One generation-checked listing; true when it found every volume.
bool CheckedList(void* handle) {
  tag_FSA_GENERATION generation{};
  tag_FSA_CONTAINER list[kListRoom] = {};
  u32 count = 0;
  if (FsaGetCurrentGeneration(handle, &generation) != 1) return false;
  return FsaGetContainerList(handle, &generation, sizeof(list), &count, list) == 1 && count == kVolumes;
}

long FibsOfACheckedList() {
  static const long fibs = [] {
    OpenedAdapter adapter;
    return FibsOfOneRun(Emulator(), adapter, [&adapter] { return CheckedList(adapter.handle); });
  }();
  return fibs;
}

void BM_GenerationCheckedContainerList(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfACheckedList();
  if (fibs <= 0) return state.SkipWithError("listing failed");
  OpenedAdapter adapter;
  if (!adapter.handle) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!CheckedList(adapter.handle)) return state.SkipWithError("listing failed");
  state.counters["fibs"] = static_cast<double>(fibs);
}
BENCHMARK(BM_GenerationCheckedContainerList)->UseRealTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);

// As many bare FIB round trips through the port layer as one listing sends.
void BM_BareFibRoundTripsOfTheCheckedList(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsOfACheckedList();
  if (fibs <= 0) return state.SkipWithError("listing failed");
  OpenedAdapter adapter;
  BareRoundTrips(state, adapter, fibs);
}
BENCHMARK(BM_BareFibRoundTripsOfTheCheckedList)->UseRealTime()->MinTime(0.2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
