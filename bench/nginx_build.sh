#!/usr/bin/env bash
# Download + build + install of the real nginx 1.22.1 source through `download_nginx`
# (quoma-invoke waits for the install task), against unpacking the same archive and
# running `./configure … && make -j$(nproc) && make install` by hand, in the same run,
# alternating. Prints each pair and one summary line with the median of the pairs' ratios
# (RUNS pairs, default 3).
#   bench/nginx_build.sh [build dir]
# The archive is the test rig's (build/rig/nginx_source, made by
# tests/rig/build_nginx_source.sh, which is run here when it is missing).
set -euo pipefail
build=${1:-${QUOMA_BINARY_DIR:-$(dirname "$0")/../build}}
build=$(cd "$build" && pwd)
bin="$build/quoma-invoke"
export QUOMA_BINARY_DIR="$build" QUOMA_SOURCE_DIR="$(cd "$(dirname "$0")/.." && pwd)"
export QUOMA_RIG_DIR="${QUOMA_RIG_DIR:-$build/rig}"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
runs=${RUNS:-3}
archive="$QUOMA_RIG_DIR/nginx_source/www/download/nginx-1.22.1.tar.gz"
[ -f "$archive" ] || bash "$QUOMA_SOURCE_DIR/tests/rig/build_nginx_source.sh" >/dev/null
source "$QUOMA_SOURCE_DIR/bench/lib.bash"

serve_folder "$QUOMA_RIG_DIR/nginx_source/www" "$work/server.log"
printf '{"services":{"nginx":{"urls":["http://127.0.0.1:%s/download/{archive}"]}}}' "$port" >"$work/sources.json"

# Runs a command; prints "<wall> <user+sys of it and its children>" in seconds.
timed() {
  local TIMEFORMAT='%R %U %S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  echo "$t" | awk '{printf "%.2f %.2f\n", $1, $2 + $3}'
}

command_build() {
  HOME="$1" QUOMA_SOURCES="$work/sources.json" "$bin" download_nginx '{"version":"1.22.1"}' \
    >"$work/reply" 2>"$2"
}

hand_build() {  # prefix
  mkdir -p "$1/src"
  tar -xzf "$archive" -C "$1/src" --strip-components=1
  cd "$1/src" && ./configure --prefix="$1" --with-http_ssl_module --with-http_v2_module \
    --with-http_gzip_static_module --with-http_stub_status_module && make -j"$(nproc)" && make install
}

by_command() {
  local home="$work/home-$1"
  mkdir -p "$home"
  local t
  t=$(timed command_build "$home" "$work/invoke-$1.log")
  grep -q "Nginx 1.22.1 安装成功" "$work/invoke-$1.log" || { echo "the command's build failed" >&2; tail -20 "$work/invoke-$1.log" >&2; exit 1; }
  [ -x "$home/.quoma/services/nginx/1.22.1/sbin/nginx" ] || { echo "no sbin/nginx after the command" >&2; exit 1; }
  rm -rf "$home"
  echo "$t"
}

by_hand() {
  local prefix="$work/hand-$1" t
  t=$(timed hand_build "$prefix")
  [ -x "$prefix/sbin/nginx" ] || { echo "no sbin/nginx after the hand build" >&2; exit 1; }
  rm -rf "$prefix"
  echo "$t"
}

ratios=() cpu_ratios=() command_times=() hand_times=()
div() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
for i in $(seq "$runs"); do
  # Alternating which goes first, so neither always meets the other's leftovers; each pair
  # runs back to back, so its ratio sees the same machine load.
  if [ $((i % 2)) = 1 ]; then
    read -r hw hc < <(by_hand "$i"); read -r cw cc < <(by_command "$i")
  else
    read -r cw cc < <(by_command "$i"); read -r hw hc < <(by_hand "$i")
  fi
  [ -n "${hw:-}" ] && [ -n "${cw:-}" ] || { echo "a build failed" >&2; exit 1; }
  echo "run $i: command $cw s (CPU $cc s), by hand $hw s (CPU $hc s)" >&2
  command_times+=("$cw") hand_times+=("$hw") ratios+=("$(div "$cw" "$hw")") cpu_ratios+=("$(div "$cc" "$hc")")
done
med() { printf '%s\n' "$@" | median; }
printf 'nginx 1.22.1 download+build+install: command %.1f s, by hand %.1f s (medians), ratio %s (median of %s back-to-back pairs; target <= 1.10; CPU time ratio %s; %s processors, load %s)\n' \
  "$(med "${command_times[@]}")" "$(med "${hand_times[@]}")" "$(med "${ratios[@]}")" "$runs" \
  "$(med "${cpu_ratios[@]}")" "$(nproc)" "$(cut -d' ' -f1 /proc/loadavg)"
