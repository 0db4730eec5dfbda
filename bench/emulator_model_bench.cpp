// The emulated controller's cost of a change: a request that changes the
// model (and so saves it) beside one that does not, through a running
// emulator, so that persistence shows as a ratio; and the model's own
// create and delete of a container, in process, beside its invariant check.
#include <fcntl.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "ctlemu/model/invariants.h"
#include "ctlemu/model/model.h"
#include "port/faux_driver.h"
#include "port/fsa_fib.h"
#include "port/fsa_ioctl.h"
#include "tests/support/fib_requests.h"

namespace {

// Eight disks with a RAID-5 and a suspended job on it.
const char* kConfig = R"({"adapters":[{"index":0,"disks":[{"count":8,"size":"4GiB"}],
  "containers":[{"kind":"raid5","number":0,"disks":[0,1,2]},{"kind":"volume","disks":[3,4]}],
  "jobs":[{"id":1,"type":107,"target":0,"total":1000,"status":101}]}]})";

BenchEmulator& SharedEmulator() {
  static BenchEmulator emulator(kConfig);
  return emulator;
}


// Adapter information (703): reads the model, saves nothing.
void BM_RequestThatReads(benchmark::State& state) {
  SharedEmulator();
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  if (fd < 0) {
    state.SkipWithError("no emulator");
    return;
  }
  for (auto _ : state) {
    _FIB fib = RequestFib(RequestAdapterInfo, 4, {0});
    benchmark::DoNotOptimize(faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
  }
  faux_DriverClose(fd);
}
BENCHMARK(BM_RequestThatReads)->UseRealTime();

// Resume then suspend a job (FIB 700 requests 106, 105): each changes the
// model, which is saved before the next request is served.
void BM_RequestThatChanges(benchmark::State& state) {
  SharedEmulator();
  int fd = faux_DriverOpen("/dev/qvd0", O_RDWR);
  if (fd < 0) {
    state.SkipWithError("no emulator");
    return;
  }
  u32 code = 106;
  for (auto _ : state) {
    _FIB fib = RequestFib(AifRequest, 68, {code, 1});
    benchmark::DoNotOptimize(faux_DriverIoctl(fd, FSACTL_SENDFIB, &fib));
    code = code == 106 ? 105 : 106;
  }
  faux_DriverClose(fd);
}
BENCHMARK(BM_RequestThatChanges)->UseRealTime();

ctlemu::EmulatorModel LoadedModel() { return ctlemu::LoadModel(ctlemu::json::parse(kConfig)); }

// The model's own create and delete of a two-piece volume: the emulator
// time a create or delete request costs before its save.
void BM_ModelCreateThenDelete(benchmark::State& state) {
  ctlemu::EmulatorModel m = LoadedModel();
  ctlemu::AdapterModel& a = m.adapters.begin()->second;
  ctlemu::CreateRequest rq;
  rq.kind = CT_KIND_VOLUME;
  rq.number = 9;
  rq.pieces = {{5, CT_ANY_OFFSET, 2048}, {6, CT_ANY_OFFSET, 2048}};
  for (auto _ : state) {
    if (!ctlemu::ModelCreateContainer(a, rq).Ok() || !ctlemu::ModelDeleteContainer(a, 9).Ok()) {
      state.SkipWithError("create or delete refused");
      break;
    }
  }
}
BENCHMARK(BM_ModelCreateThenDelete);

// The whole invariant check of the same controller (tests run it after
// every change).
void BM_InvariantCheck(benchmark::State& state) {
  ctlemu::EmulatorModel m = LoadedModel();
  const ctlemu::AdapterModel& a = m.adapters.begin()->second;
  for (auto _ : state) benchmark::DoNotOptimize(ctlemu::CheckController(a));
}
BENCHMARK(BM_InvariantCheck);

}  // namespace

BENCHMARK_MAIN();
