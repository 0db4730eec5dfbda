#!/usr/bin/env bash
# Sets up a fresh machine, builds the optimised program (build-release/),
# starts an emulated controller (unless one already runs in the run
# directory) and then the program at its prompt.
# Arguments are passed on to qrtcli. The emulator started here is stopped
# when the program ends.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh release
export CTLEMU_DIR=${CTLEMU_DIR:-/tmp/ctlemu}
# The emulator's stand-ins for the host's disk tools.
export QRT_HOST_TOOLS_DIR=${QRT_HOST_TOOLS_DIR:-$PWD/build-release/bin}
emu=build-release/bin/ctlemu
emu_pid=""

stop_emulator() {
  if [ -n "$emu_pid" ]; then
    "$emu" --dir "$CTLEMU_DIR" stop >/dev/null 2>&1 || kill "$emu_pid" 2>/dev/null || true
    wait "$emu_pid" 2>/dev/null || true
  fi
}

if ! "$emu" --dir "$CTLEMU_DIR" ping >/dev/null 2>&1; then
  # Owner-only whatever the umask: the emulator and the program refuse a run
  # directory that others may write.
  mkdir -p -m 700 "$CTLEMU_DIR"
  # Tasks on the emulated controller progress in real time.
  "$emu" --dir "$CTLEMU_DIR" --clock-rate 1 >>"$CTLEMU_DIR/ctlemu.log" 2>&1 &
  emu_pid=$!
  trap stop_emulator EXIT
  if ! "$emu" --dir "$CTLEMU_DIR" wait-ready >/dev/null 2>&1; then
    echo "run.sh: the controller emulator did not start; see $CTLEMU_DIR/ctlemu.log" >&2
    exit 1
  fi
fi
build-release/bin/qrtcli "$@"
