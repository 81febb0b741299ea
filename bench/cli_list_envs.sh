#!/usr/bin/env bash
# Wall time of `quoma list envs` as a whole process (start to exit), median of repeated
# runs, with a private HOME holding a few environments. Usage:
#   bench/cli_list_envs.sh [path/to/quoma] [runs]
set -euo pipefail
QUOMA=${1:-build/quoma}
RUNS=${2:-31}
ROOT=$(mktemp -d /tmp/quoma-bench.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
export HOME="$ROOT/home" XDG_RUNTIME_DIR="$ROOT/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
for name in dev test staging prod demo; do "$QUOMA" env create "$name" >/dev/null; done
"$QUOMA" env activate dev >/dev/null
"$QUOMA" list envs >/dev/null  # warm the page cache
times=()
for _ in $(seq "$RUNS"); do
  start=$(date +%s%N)
  "$QUOMA" list envs >/dev/null
  end=$(date +%s%N)
  times+=($(((end - start) / 1000)))
done
median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p")
printf 'quoma list envs: median %d.%03d ms over %d runs\n' $((median / 1000)) $((median % 1000)) "$RUNS"
