// The yardstick beside the library's and the program's benchmarks: as many
// bare FIB round trips through the port layer as the measured work sends.
#pragma once

#include <benchmark/benchmark.h>

#include "api/fa_context.h"
#include "api/fa_library_fib.h"
#include "port/faux_hwcomm.h"
#include "port/fsa_fib.h"

// `fibs` bare round trips on the open adapter `handle`, each iteration; the
// count shows as the counter `name`.
inline void BareFibRoundTrips(benchmark::State& state, void* handle, long fibs, const char* name = "fibs") {
  if (!handle || fibs <= 0) return state.SkipWithError("open failed");
  FSAAPI_CONTEXT* ctx = UtilGetContextFromHandle(handle);
  for (auto _ : state) {
    for (long i = 0; i < fibs; ++i) {
      _FIB fib = LibraryFib(IsAdapterPaused, 4);
      benchmark::DoNotOptimize(faos_SendReceiveFIB(ctx, &fib));
    }
  }
  state.counters[name] = static_cast<double>(fibs);
}
