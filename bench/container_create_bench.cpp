// A volume created and deleted through the library against the emulator,
// beside the bare FIB round trips of as many requests as the two send.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_ct_operations.h"
#include "api/containers/fa_ct_primary.h"
#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"
#include "port/faux_ctrprep.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_fib.h"

namespace {

BenchEmulator& Emulator() {
  static BenchEmulator emu;
  // The host's disk tools are the emulator's stand-ins beside this program.
  static const bool tools = (UseHostToolsBesideThis(FAUX_HOST_TOOLS_ENV), true);
  (void)tools;
  return emu;
}

FSA_STATUS Open(FSA_ACCESS mode, void** handle) {
  void* partner = nullptr;
  return FsaOpenAdapter2("qvd0", nullptr, 4574, mode, 0, nullptr, nullptr, handle, &partner);
}

// A 64 MiB volume at the start of the first disk's free space, then its
// delete; 1 when both were done.
bool CreateAndDelete(void* handle) {
  const FSA_STORAGE_DEVICE_SPACE piece{{0, {0, 0, 0, 0, 0}}, 65536, 64ull << 20};
  tag_FSA_CONTAINER created{};
  if (FsaCreatePrimaryContainer(handle, &created, 3, nullptr, 1, &piece, 0, nullptr) != 1) return false;
  return FsaContainer(handle, &created, FSA_CO_DELETE_NO_FS_TEST, nullptr) == 1;
}

// The requests one create and delete send, as the emulator's log counts them.
long RequestsOfCreateDelete() {
  static long count = [] {
    void* handle = nullptr;
    if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return 0L;
    Emulator().Control("request-log clear");
    const bool done = CreateAndDelete(handle);
    const long logged = Emulator().LoggedRequests();
    FsaCloseAdapter(handle);
    return done ? logged : 0L;
  }();
  return count;
}

void BM_CreateDeleteVolume(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfCreateDelete();
  if (requests <= 0) return state.SkipWithError("create or delete failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!CreateAndDelete(handle)) return state.SkipWithError("create or delete failed");
  FsaCloseAdapter(handle);
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_CreateDeleteVolume)->UseRealTime();

// As many bare FIB round trips through the port layer as a create and a
// delete send requests: the time they cannot do without.
void BM_BareFibRoundTripsOfCreateDelete(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfCreateDelete();
  if (requests <= 0) return state.SkipWithError("create or delete failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_ONLY, &handle) != 1) return state.SkipWithError("open failed");
  BareFibRoundTrips(state, handle, requests, "requests");
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTripsOfCreateDelete)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
