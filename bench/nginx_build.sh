#!/usr/bin/env bash
# Download + build + install of the real nginx 1.22.1 source through `download_nginx`
# (quoma-invoke waits for the install task), against unpacking the same archive and
# running `./configure … && make -j$(nproc) && make install` by hand, in the same run,
# alternating. Prints one summary line with the ratio of the medians (RUNS each, default 1).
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
runs=${RUNS:-1}
archive="$QUOMA_RIG_DIR/nginx_source/www/download/nginx-1.22.1.tar.gz"
[ -f "$archive" ] || bash "$QUOMA_SOURCE_DIR/tests/rig/build_nginx_source.sh" >/dev/null
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

serve_folder "$QUOMA_RIG_DIR/nginx_source/www" "$work/server.log"
printf '{"services":{"nginx":{"urls":["http://127.0.0.1:%s/download/{archive}"]}}}' "$port" >"$work/sources.json"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

by_command() {
  local home="$work/home-$1"
  mkdir -p "$home"
  local t0 t1
  t0=$(now)
  HOME="$home" QUOMA_SOURCES="$work/sources.json" "$bin" download_nginx '{"version":"1.22.1"}' \
    >"$work/reply" 2>"$work/invoke-$1.log"
  t1=$(now)
  grep -q "Nginx 1.22.1 安装成功" "$work/invoke-$1.log" || { echo "the command's build failed" >&2; tail -20 "$work/invoke-$1.log" >&2; exit 1; }
  [ -x "$home/.quoma/services/nginx/1.22.1/sbin/nginx" ] || { echo "no sbin/nginx after the command" >&2; exit 1; }
  rm -rf "$home"
  echo "$t1 - $t0" | bc
}

by_hand() {
  local prefix="$work/hand-$1" src="$work/hand-$1/src"
  mkdir -p "$src"
  local t0 t1
  t0=$(now)
  tar -xzf "$archive" -C "$src" --strip-components=1
  (cd "$src" && ./configure --prefix="$prefix" --with-http_ssl_module --with-http_v2_module \
    --with-http_gzip_static_module --with-http_stub_status_module && make -j"$(nproc)" && make install) \
    >"$work/hand-$1.log" 2>&1
  t1=$(now)
  [ -x "$prefix/sbin/nginx" ] || { echo "no sbin/nginx after the hand build" >&2; exit 1; }
  rm -rf "$prefix"
  echo "$t1 - $t0" | bc
}

command_times=()
hand_times=()
for i in $(seq "$runs"); do
  hand_times+=("$(by_hand "$i")")
  command_times+=("$(by_command "$i")")
done
cmd=$(printf '%s\n' "${command_times[@]}" | median)
hand=$(printf '%s\n' "${hand_times[@]}" | median)
ratio=$(echo "scale=3; $cmd / $hand" | bc)
printf 'nginx 1.22.1 download+build+install: command %.1f s, by hand %.1f s, ratio %s (target <= 1.10, %s run(s), %s processors)\n' \
  "$cmd" "$hand" "$ratio" "$runs" "$(nproc)"
