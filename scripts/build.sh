#!/usr/bin/env bash
# Configures and builds everything. Without an argument: into build/, Debug
# with AddressSanitizer and UndefinedBehaviorSanitizer, the build the tests
# run. With "release": into build-release/, optimised and without the
# sanitizers, the build that run.sh runs and the benchmarks measure (no
# tests). Programs go to <folder>/bin/.
# Usage: scripts/build.sh [release]
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "")
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Debug -DQRT_SANITIZE=ON >/dev/null
    cmake --build build -j "$(nproc)"
    ;;
  release)
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQRT_SANITIZE=OFF -DQRT_TESTS=OFF >/dev/null
    cmake --build build-release -j "$(nproc)"
    ;;
  *)
    echo "usage: scripts/build.sh [release]" >&2
    exit 2
    ;;
esac
