// The administrator's whole container road as one qrtcli run against the
// emulator (creates, list, scrub and mirror waited for, split, deletes),
// beside as many bare FIB round trips as the run sends requests.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/fa_api.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"
#include "port/faux_ctrprep.h"

namespace {

// Eight disks of 4 GiB on two buses, the road's controller.
const char* const kConfig = R"({"adapters": [{"index": 0, "battery": "ok",
  "info": {"1": 2, "2": 4, "3": 100, "6": 67108864, "21": 3},
  "disks": [{"bus": 0, "count": 4, "size": "4GiB"}, {"bus": 1, "count": 4, "size": "4GiB"}]}]})";

// The model clock runs this much faster than real time, so that the tasks
// the road waits for end within milliseconds.
const char* const kClockRate = "1000";

BenchEmulator& Emulator() {
  static BenchEmulator emu(kConfig, {"--clock-rate", kClockRate});
  // The host's disk tools are the emulator's stand-ins beside this program.
  static const bool tools = (UseHostToolsBesideThis(FAUX_HOST_TOOLS_ENV), true);
  (void)tools;
  return emu;
}

// The road's commands, each its own argument, separated as on a command line.
std::vector<std::string> RoadCommandLine() {
  const char* const road[] = {
      "open qvd0",
      "container create volume /label=vol0 ((0,0,0),1G)",
      "container create stripe /stripe_size=32K ((0,2,0),512M) (0,3,0) (1,0,0)",
      "container create raid5 /wait ((1,0,0),1G) (1,1,0) (1,2,0)",
      "container list",
      "container scrub /wait 2",
      "container create mirror /wait 0 (0,1,0)",
      "container split 0",
      "container delete 3",
      "container delete 2",
      "container delete 1",
      "container delete 0",
      "container list",
      "close",
  };
  std::vector<std::string> args{ProgramBesideThis("qrtcli"), "-s"};
  for (const char* command : road) args.insert(args.end(), {command, ":"});
  args.push_back("exit");
  return args;
}

// How many tasks the emulator has seen end.
size_t EndedTasks() {
  const std::string jobs = Emulator().Control("dump 0 jobs");
  const size_t at = jobs.find("\"finished\":[");
  if (at == std::string::npos || jobs.compare(at + 12, 1, "]") == 0) return 0;
  size_t n = 1;
  for (size_t i = at + 12; i < jobs.size() && jobs[i] != ']'; ++i) n += jobs[i] == ',';
  return n;
}

// One run of the road: true when its three tasks ended and it left no
// container behind.
bool RunRoad() {
  const size_t ended = EndedTasks();
  if (RunToEnd(RoadCommandLine()) != 0) return false;
  const std::string left = Emulator().Control("dump 0 containerRecords");
  return EndedTasks() == ended + 3 && left.find("\"list\":[]") != std::string::npos;
}

// The requests one run of the road sends, as the emulator's log counts them.
long RequestsOfTheRoad() {
  static long count = [] {
    if (!RunRoad()) return 0L;
    Emulator().Control("request-log clear");
    return RunRoad() ? Emulator().LoggedRequests() : 0L;
  }();
  return count;
}

void BM_ContainerRoad(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfTheRoad();
  if (requests <= 0) return state.SkipWithError("the road did not run to its end");
  for (auto _ : state)
    if (RunToEnd(RoadCommandLine()) != 0) return state.SkipWithError("qrtcli did not end with status 0");
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_ContainerRoad)->UseRealTime()->Unit(benchmark::kMillisecond);

// As many bare FIB round trips through the port layer as the road sends
// requests: the time it cannot do without.
void BM_BareFibRoundTripsOfTheRoad(benchmark::State& state) {
  if (!Emulator().Ready()) return state.SkipWithError("no emulator");
  const long requests = RequestsOfTheRoad();
  if (requests <= 0) return state.SkipWithError("the road did not run to its end");
  void* handle = nullptr;
  void* partner = nullptr;
  if (FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_LL_READ_ONLY, 0, nullptr, nullptr, &handle, &partner) != 1)
    return state.SkipWithError("open failed");
  BareFibRoundTrips(state, handle, requests, "requests");
  FsaCloseAdapter(handle);
}
BENCHMARK(BM_BareFibRoundTripsOfTheRoad)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
