#!/usr/bin/env bash
# CPU time of a clean build of every C++ target, no ccache, for this checkout's HEAD and a
# baseline revision built side by side (each with JOBS jobs), so that the machine's load
# falls on both alike. The page is built first in each copy and is not counted.
#   bench/clean_build.sh <baseline revision> [jobs per build, default 3]
set -euo pipefail
BASE=${1:?usage: bench/clean_build.sh <baseline revision> [jobs]}
JOBS=${2:-3}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WORK=$(mktemp -d /tmp/quoma-build-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

prepare() {  # prepare <revision> <folder>
  git clone -q "$ROOT" "$2"
  git -C "$2" checkout -q "$1"
  (cd "$2/ui" && npm ci --no-audit --no-fund --silent >/dev/null && npm run build --silent >/dev/null)
  cmake -S "$2" -B "$2/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
}
prepare "$BASE" "$WORK/base"
prepare HEAD "$WORK/head"

measure() {  # measure <folder>: "user sys wall" of the build into <folder>/time
  /usr/bin/time -f "%U %S %e" -o "$1/time" cmake --build "$1/build" -j "$JOBS" --target all >"$1/build.log" 2>&1 ||
    { tail -20 "$1/build.log"; exit 1; }
}
measure "$WORK/base" &
base_pid=$!
measure "$WORK/head"
wait "$base_pid"

read -r bu bs bw <"$WORK/base/time"
read -r hu hs hw <"$WORK/head/time"
awk -v bu="$bu" -v bs="$bs" -v bw="$bw" -v hu="$hu" -v hs="$hs" -v hw="$hw" -v base="$BASE" 'BEGIN {
  b = bu + bs; h = hu + hs
  printf "clean build of every target: HEAD %.0f CPU-s (%.0f user + %.0f sys, %.0f s wall); %s %.0f CPU-s (%.0f + %.0f, %.0f s wall); ratio %.2f; target <= 0.50\n",
    h, hu, hs, hw, base, b, bu, bs, bw, h / b }'
