#!/usr/bin/env bash
# Runs each libFuzzer target for a bounded time. The targets are part of the
# sanitizer build (scripts/build.sh, with clang), linked from the objects the
# programs and the tests are made of; this builds what is missing of them.
# Usage: scripts/fuzz.sh [seconds]   (the seconds of all runs together, shared
# out in proportion to the list below; its own sum by default.
# QRT_FUZZ_DIR names the folder of the corpora and findings, build-fuzz by
# default.)
set -euo pipefail
cd "$(dirname "$0")/.."

# The targets: name (its source is tests/fuzz/<name>.cpp), seconds of its
# run, and any options of its own.
targets=(
  "sendline_fuzz 15"   # command lines through the interpreter
  "script_fuzz 15"     # script file contents through "@"
  "reply_fuzz 15"      # event FIBs and container-configuration replies
  "ufi_file_fuzz 8"    # UFI file contents (one file or a series) through the loader
  # requests through the emulator's intake; no request may make it allocate much
  "emulator_intake_fuzz 12 -malloc_limit_mb=64"
)

names=()
listed=0
for t in "${targets[@]}"; do
  read -r name s _ <<<"$t"
  names+=("$name")
  listed=$((listed + s))
done
total=${1:-$listed}

[ -f build/CMakeCache.txt ] || scripts/build.sh
if ! grep -q '^QRT_FUZZ_BUILT:INTERNAL=ON' build/CMakeCache.txt; then
  echo "fuzz.sh: the fuzz targets need the sanitizer build made with clang (scripts/build.sh)" >&2
  exit 2
fi
cmake --build build -j "$(nproc)" --target "${names[@]}"

out=${QRT_FUZZ_DIR:-build-fuzz}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  read -r name seconds options <<<"$t"
  mkdir -p "$out/corpus/$name"
  cp -n tests/fuzz/seeds/"$name"/* "$out/corpus/$name/" 2>/dev/null || true
  share=$(( (total * seconds + listed - 1) / listed ))
  echo "== $name: $share s"
  # Absolute paths: a target may change its working folder.
  # shellcheck disable=SC2086
  "build/bin/$name" -max_total_time="$share" -max_len=4100 -timeout=10 -rss_limit_mb=2048 ${options:-} \
    -artifact_prefix="$PWD/$out/$name-" -print_final_stats=1 "$PWD/$out/corpus/$name"
done
