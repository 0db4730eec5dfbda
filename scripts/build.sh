#!/usr/bin/env bash
# Configures and builds everything. Without an argument: into build/, Debug
# with AddressSanitizer and UndefinedBehaviorSanitizer (and, with clang, the
# fuzz targets), the build the tests run. With "release": into
# build-release/, optimised and without the sanitizers, the build that run.sh
# runs and the benchmarks measure (no tests). With "tsan": into build-tsan/,
# Debug with ThreadSanitizer, the tests' build for data races (not run by
# test.sh). All treat a compiler warning as an error (QRT_WERROR). Programs
# go to <folder>/bin/.
# Usage: scripts/build.sh [release|tsan]
set -euo pipefail
cd "$(dirname "$0")/.."
# The sanitizer builds use clang where there is one: it compiles this code
# in about half of g++'s time, and its build gives the fuzz targets
# (scripts/fuzz.sh) their objects.
compilers=()
if command -v clang++ >/dev/null && command -v clang >/dev/null; then
  compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi
case "${1:-}" in
  "")
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DQRT_SANITIZE=ON -DQRT_WERROR=ON "${compilers[@]}" >/dev/null
    cmake --build build -j "$(nproc)"
    ;;
  tsan)
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQRT_SANITIZE=OFF -DQRT_TSAN=ON -DQRT_WERROR=ON "${compilers[@]}" >/dev/null
    cmake --build build-tsan -j "$(nproc)"
    ;;
  release)
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQRT_SANITIZE=OFF -DQRT_TESTS=OFF -DQRT_WERROR=ON >/dev/null
    cmake --build build-release -j "$(nproc)"
    ;;
  *)
    echo "usage: scripts/build.sh [release|tsan]" >&2
    exit 2
    ;;
esac
