#!/usr/bin/env bash
# Builds the SendLine fuzz target with clang and libFuzzer (with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it for a bounded time, 60 s by default.
# Usage: scripts/fuzz.sh [seconds]   (QRT_FUZZ_DIR names the build directory, build-fuzz by default)
set -euo pipefail
cd "$(dirname "$0")/.."
flags=(-std=c++20 -g -O1 -I. -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

# Internal: compiles one source into one object (run in parallel below).
if [ "${1:-}" = "--compile-one" ]; then
  exec clang++ "${flags[@]}" -c "$2" -o "$3"
fi

seconds=${1:-60}
out=${QRT_FUZZ_DIR:-build-fuzz}
mkdir -p "$out/obj" "$out/corpus"

# Every source of the program but its main, and the fuzz target.
mapfile -t sources < <(ls cli/*.cpp commands/*.cpp console/*.cpp messages/*.cpp port/*.cpp \
                          api/*.cpp api/containers/*.cpp api/devices/*.cpp 2>/dev/null |
                       grep -v '^console/main\.cpp$'; echo tests/fuzz/sendline_fuzz.cpp)
objects=()
pairs=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr / _).o"
  objects+=("$obj")
  # Recompile when the source or any header changed since the object was made.
  if [ ! -f "$obj" ] || [ -n "$(find "$src" cli commands console messages port api -name '*.h' -newer "$obj" -print -quit 2>/dev/null)" ] ||
     [ "$src" -nt "$obj" ]; then
    pairs+=("$src" "$obj")
  fi
done
if ((${#pairs[@]})); then
  printf '%s\n' "${pairs[@]}" | xargs -n 2 -P "$(nproc)" "$0" --compile-one
fi
clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$out/sendline_fuzz" -lncurses -lpthread

cp -n tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$out/sendline_fuzz" -max_total_time="$seconds" -max_len=1100 -timeout=10 -print_final_stats=1 "$out/corpus"
