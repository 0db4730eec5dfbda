// What the command benchmarks share: an adapter opened with an interpreter
// whose output goes nowhere, the FIBs one run of a command sends, and as many
// bare FIB round trips, the yardstick beside it.
#pragma once

#include <benchmark/benchmark.h>

#include "api/fa_api.h"
#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "bench/bare_round_trips.h"
#include "bench/bench_support.h"
#include "cli/fc_types.h"
#include "cli/vrencli.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_fib.h"

// An interpreter whose output goes nowhere.
class QuietCli : public CVrenCmdCLI {
 public:
  void DisplayOutput(const char*) override {}
  void DisplayAsyncOutput(const char*) override {}
  void DisplayStatusOutput(const char*) override {}
};

// qvd0 opened read-write and handed to the interpreter.
struct OpenedAdapter {
  OpenedAdapter() {
    void* partner = nullptr;
    if (FsaOpenAdapter2("qvd0", nullptr, 4574, FSA_ACC_READ_WRITE, 0, nullptr, nullptr, &handle, &partner) != 1)
      handle = nullptr;
    cli.GetCommonInfo()->handle = handle;
    FsaGetGeneralInformation(handle, &cli.GetCommonInfo()->generalInfo);
    cli.SetCurrentContext();
  }
  ~OpenedAdapter() {
    if (handle) FsaCloseAdapter(handle);
  }
  OpenedAdapter(const OpenedAdapter&) = delete;
  OpenedAdapter& operator=(const OpenedAdapter&) = delete;
  // Runs a command's handler without arguments; its result.
  int Run(int (*handler)(CVrenCmdCLI*, CParamValueArray&)) {
    CParamValueArray params;
    return handler(&cli, params);
  }
  void* handle = nullptr;
  QuietCli cli;
};

// The FIBs one run of `once` sends, as the emulator logs them (0 when the
// run failed).
template <class Once>
long FibsOfOneRun(BenchEmulator& emu, OpenedAdapter& adapter, Once once) {
  if (!adapter.handle || !once()) return 0;
  emu.Control("request-log clear");
  once();
  return emu.LoggedRequests();
}

// `fibs` bare FIB round trips through the port layer, each iteration.
inline void BareRoundTrips(benchmark::State& state, OpenedAdapter& adapter, long fibs) {
  BareFibRoundTrips(state, adapter.handle, fibs);
}
