#!/usr/bin/env bash
# Sets up a fresh machine, builds, starts an emulated controller and then the
# program at its prompt. Arguments are passed on to qrtcli.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
export CTLEMU_DIR=${CTLEMU_DIR:-/tmp/ctlemu}
emu_pid=""
if [ -x build/bin/ctlemu ]; then
  mkdir -p "$CTLEMU_DIR"
  build/bin/ctlemu --dir "$CTLEMU_DIR" >"$CTLEMU_DIR/ctlemu.log" 2>&1 &
  emu_pid=$!
  trap '[ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null || true' EXIT
  build/bin/ctlemu --dir "$CTLEMU_DIR" wait-ready >/dev/null 2>&1 || true
fi
build/bin/qrtcli "$@"
