// A RAID-5 member marked dead and rebuilt onto its spare, waited for through
// the library against an emulator whose clock runs fast, with the FIBs the
// library sends while it waits; beside as many bare FIB round trips. Each
// iteration frees the old member's disk, which becomes the next spare.
#include <benchmark/benchmark.h>

#include <string>

#include "api/containers/fa_ct.h"
#include "api/containers/fa_failover.h"
#include "api/containers/fa_partition_cache.h"
#include "api/fa_api.h"
#include "api/fa_container_id.h"
#include "api/fa_context.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"

namespace {

// A 32 MiB RAID-5 on disks 0-2, disk 3 its spare; the clock runs 1000 times
// faster than the wall's, so a rebuild takes a few milliseconds.
const char* const kConfig = R"({"adapters": [{"index": 0,
  "disks": [{"bus": 0, "count": 4, "size": "1GiB"}],
  "containers": [{"kind": "raid5", "number": 0, "disks": [0, 1, 2], "size": "32MiB"}],
  "spares": [{"container": 0, "slices": [3]}]}]})";
const char* const kClockRate = "1000";

BenchEmulator& Emulator() {
  static BenchEmulator emu(kConfig, {"--clock-rate", kClockRate});
  return emu;
}

FSA_STATUS Open(FSA_ACCESS mode, void** handle) {
  void* partner = nullptr;
  return FsaOpenAdapter2("qvd0", nullptr, 4574, mode, 0, nullptr, nullptr, handle, &partner);
}

// The disk that member 1 lies on (its target), read from the partition cache.
int MemberTarget(FSAAPI_CONTEXT* ctx) {
  CT_InvalidateCache(ctx);
  CT_CACHE_LOCK lock(ctx);
  for (u32 i = 0; i < lock.Count(); ++i) {
    const Partition& p = lock.Elements()[i].partition;
    if (lock.Elements()[i].kind == FSA_PCE_MATCHED && p.container == 0 && p.memberPosition == 1)
      return static_cast<int>(p.slice & 15);
  }
  return -1;
}

// Member 1 marked dead, the wait for its rebuild onto the spare, and the
// freed disk made the next spare; the FIBs of the wait into `waitFibs`.
bool RebuildOnce(void* handle, long* waitFibs) {
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  const int old = MemberTarget(ctx);
  if (old < 0) return false;
  tag_FSA_CONTAINER raid;
  CT_GetStandardID(ctx, &raid, 0);
  try {
    CT_SetDead(ctx, 0, 1);
  } catch (FSA_STATUS) {
    return false;
  }
  if (waitFibs) Emulator().Control("request-log clear");
  if (FsaWaitForTaskComplete(handle, 0, &raid, nullptr) != 1) return false;
  if (waitFibs) *waitFibs = Emulator().LoggedRequests();
  FSA_STORAGE_DEVICE freed{};
  freed.scsi.target = static_cast<u8>(old);
  unsigned int count = 1;
  return FsaFailoverSpace(handle, &raid, FSA_FO_ASSIGN, &count, &freed) == 1;
}

long FibsWhileWaiting() {
  static long count = [] {
    void* handle = nullptr;
    if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return 0L;
    long fibs = 0;
    const bool done = RebuildOnce(handle, &fibs);
    FsaCloseAdapter(handle);
    return done ? fibs : 0L;
  }();
  return count;
}

void BM_Raid5RebuildOntoSpare(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsWhileWaiting();
  if (fibs <= 0) return state.SkipWithError("rebuild failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_READ_WRITE, &handle) != 1) return state.SkipWithError("open failed");
  for (auto _ : state)
    if (!RebuildOnce(handle, nullptr)) return state.SkipWithError("rebuild failed");
  FsaCloseAdapter(handle);
  state.counters["fibs_while_waiting"] = static_cast<double>(fibs);
}
BENCHMARK(BM_Raid5RebuildOntoSpare)->UseRealTime()->Unit(benchmark::kMillisecond);

// As many bare FIB round trips as the library sends while it waits.
void BM_BareFibRoundTripsOfTheWait(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long fibs = FibsWhileWaiting();
  if (fibs <= 0) return state.SkipWithError("rebuild failed");
  void* handle = nullptr;
  if (Open(FSA_ACC_LL_READ_ONLY, &handle) != 1) return state.SkipWithError("open failed");
  BareFibRoundTrips(state, handle, fibs);
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTripsOfTheWait)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
