#!/usr/bin/env bash
# Window start to first page render under Xvfb: from exec until the page has called the
# back end and set the window title (the built-in page after its command's reply, the
# built page at its start). Prints one summary line; target < 1.5 s.
#   bench/window_start.sh [build dir] [runs]
set -euo pipefail
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
export QUOMA_BINARY_DIR="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
RUNS=${2:-5}
source "$(dirname "$0")/../tests/e2e/lib.sh"
e2e_setup
e2e_start_display

times=()
for _ in $(seq "$RUNS"); do
  rm -rf "$XDG_RUNTIME_DIR"/*
  start=$(date +%s%N)
  "$QUOMA" >/dev/null 2>&1 &
  pid=$!
  while :; do
    win=$(xdotool search --onlyvisible --name '^Quoma' 2>/dev/null | head -1 || true)
    if [ -n "$win" ] && [ "$(xdotool getwindowname "$win" 2>/dev/null)" != "Quoma" ]; then break; fi
    sleep 0.01
  done
  times+=($((($(date +%s%N) - start) / 1000000)))
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "window start to first page render: median ${median} ms over ${RUNS} runs (${times[*]}); target < 1500 ms"
