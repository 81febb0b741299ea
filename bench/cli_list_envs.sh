#!/usr/bin/env bash
# Wall time of `quoma list envs` as a whole process (start to exit), with a private HOME
# holding a few environments. Given a second binary (a baseline, e.g. a copy of main's
# build/quoma), both run in one session, alternating run by run so that the machine's
# load falls on both alike, and the medians and their ratio are printed. Usage:
#   bench/cli_list_envs.sh [path/to/quoma] [runs] [path/to/baseline-quoma]
# Times come from bash's own clock ($EPOCHREALTIME): forking `date` around each run
# would add a process start of its own to every figure.
set -euo pipefail
QUOMA=${1:-build/quoma}
RUNS=${2:-31}
BASELINE=${3:-}
ROOT=$(mktemp -d /tmp/quoma-bench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
export HOME="$ROOT/home" XDG_RUNTIME_DIR="$ROOT/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
for name in dev test staging prod demo; do "$QUOMA" env create "$name" >/dev/null; done
"$QUOMA" env activate dev >/dev/null

programs=("$QUOMA")
[ -n "$BASELINE" ] && programs+=("$BASELINE")
for p in "${programs[@]}"; do "$p" list envs >/dev/null; done  # warm the page cache


declare -A times
for _ in $(seq "$RUNS"); do
  for i in "${!programs[@]}"; do
    start=${EPOCHREALTIME/[.,]/}
    "${programs[$i]}" list envs >/dev/null
    end=${EPOCHREALTIME/[.,]/}
    times[$i]+="$((10#$end - 10#$start)) "
  done
done

median_us() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n "$(((RUNS + 1) / 2))p"; }
ms() { printf '%d.%03d ms' $(($1 / 1000)) $(($1 % 1000)); }

new=$(median_us "${times[0]}")
printf 'quoma list envs: median %s over %d runs (%s)\n' "$(ms "$new")" "$RUNS" "$QUOMA"
if [ -n "$BASELINE" ]; then
  old=$(median_us "${times[1]}")
  printf 'baseline:        median %s over %d runs (%s)\n' "$(ms "$old")" "$RUNS" "$BASELINE"
  printf 'ratio new/baseline: %d.%02d\n' $((new / old)) $((new * 100 / old % 100))
fi
