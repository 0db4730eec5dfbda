#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with the sanitizers, runs a bounded
# fuzzing of the command line, script files, what the controller sends back, UFI files and
# the emulator's request intake, then every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Bounded runs of the fuzz targets, 45 seconds in all.
scripts/fuzz.sh 45 > build/fuzz.log 2>&1 || { tail -50 build/fuzz.log; exit 1; }
grep -E '^(== |Done )' build/fuzz.log
cd build
ctest --output-on-failure -j "$(nproc)"
