#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds]   (the seconds of all runs together, shared
# out in proportion to the list below; its own sum by default.
# QRT_FUZZ_DIR names the build directory, build-fuzz by default.)
set -euo pipefail
cd "$(dirname "$0")/.."

# The targets: name (its source is tests/fuzz/<name>.cpp), seconds of its
# run, the group of sources it is linked with (see group_sources), and any
# options of its own.
targets=(
  "sendline_fuzz 15 product"   # command lines through the interpreter
  "script_fuzz 15 product"     # script file contents through "@"
  "reply_fuzz 15 product"      # event FIBs and container-configuration replies
  "ufi_file_fuzz 8 product"    # UFI file contents (one file or a series) through the loader
  # requests through the emulator's intake; no request may make it allocate much
  "emulator_intake_fuzz 12 emulator -malloc_limit_mb=64"
)

flags=(-std=c++20 -g -O1 -I. -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

# Internal: compiles one source into one object (run in parallel below).
if [ "${1:-}" = "--compile-one" ]; then
  exec clang++ "${flags[@]}" -c "$2" -o "$3"
fi

# The sources of a group, and the libraries it needs.
group_sources() {
  case "$1" in
    product)  # every source of the program but its main
      ls cli/*.cpp commands/*.cpp console/*.cpp messages/*.cpp port/*.cpp \
         api/*.cpp api/containers/*.cpp api/devices/*.cpp 2>/dev/null | grep -v '^console/main\.cpp$' ;;
    emulator)  # every source of the controller emulator but its main
      ls ctlemu/model/*.cpp ctlemu/firmware/*.cpp ctlemu/service/*.cpp ctlemu/control/*.cpp |
        grep -v '^ctlemu/control/host_tool_main\.cpp$' ;;
    *) echo "fuzz.sh: unknown source group $1" >&2; exit 2 ;;
  esac
}
group_libraries() {
  case "$1" in
    product) echo "-lncurses -lpthread" ;;
    *) echo "-lpthread" ;;
  esac
}

out=${QRT_FUZZ_DIR:-build-fuzz}
mkdir -p "$out/obj"

listed=0
for t in "${targets[@]}"; do read -r _ s _ <<<"$t"; listed=$((listed + s)); done
total=${1:-$listed}

# Compiles what changed: a source newer than its object, or any header newer.
objects_of() {
  local objs=() pairs=() obj
  for src in "$@"; do
    obj="$out/obj/$(echo "$src" | tr / _).o"
    objs+=("$obj")
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] ||
       [ -n "$(find cli commands console messages port api ctlemu tests/fuzz -name '*.h' -newer "$obj" -print -quit 2>/dev/null)" ]; then
      pairs+=("$src" "$obj")
    fi
  done
  if ((${#pairs[@]})); then
    printf '%s\n' "${pairs[@]}" | xargs -n 2 -P "$(nproc)" "$0" --compile-one >&2
  fi
  printf '%s\n' "${objs[@]}"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in "${targets[@]}"; do
  read -r name seconds group options <<<"$t"
  mapfile -t sources < <(group_sources "$group"; echo "tests/fuzz/$name.cpp")
  mapfile -t objects < <(objects_of "${sources[@]}")
  # shellcheck disable=SC2046
  clang++ -fsanitize=fuzzer,address,undefined "${objects[@]}" -o "$out/$name" $(group_libraries "$group")
  mkdir -p "$out/corpus/$name"
  cp -n tests/fuzz/seeds/"$name"/* "$out/corpus/$name/" 2>/dev/null || true
  share=$(( (total * seconds + listed - 1) / listed ))
  echo "== $name: $share s"
  # Absolute paths: a target may change its working folder.
  # shellcheck disable=SC2086
  "$out/$name" -max_total_time="$share" -max_len=4100 -timeout=10 -rss_limit_mb=2048 ${options:-} \
    -artifact_prefix="$PWD/$out/$name-" -print_final_stats=1 "$PWD/$out/corpus/$name"
done
