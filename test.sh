#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build
ctest --output-on-failure -j "$(nproc)"
cd ..
# A bounded run of the command-line fuzzer over the interpreter.
scripts/fuzz.sh 45
