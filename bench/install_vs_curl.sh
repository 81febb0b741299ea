#!/usr/bin/env bash
# Install of a 100 MB archive from a loopback server (download + SHA-256 + unpack)
# through quoma-invoke, against `curl -s URL | tee >(sha256sum) | tar -xz` in the same
# run. Prints one summary line with the ratio (median of RUNS each).
#   bench/install_vs_curl.sh [build dir]
set -euo pipefail
build=${1:-${QUOMA_BINARY_DIR:-$(dirname "$0")/../build}}
bin="$build/quoma-invoke"
export QUOMA_BINARY_DIR="$build"
source "$(dirname "$0")/../tests/e2e/lib.sh"
runs=${RUNS:-5}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

version=v20.19.1
archive=node-$version-linux-x64.tar.gz
top="$work/src/node-$version-linux-x64"
mkdir -p "$top/bin" "$top/lib" "$work/www/dist/$version"
printf '#!/bin/sh\necho %s\n' "$version" >"$top/bin/node"
# ~100 MB of archive: incompressible data in a few files, plus many small ones.
for i in 1 2 3 4; do head -c $((25 * 1024 * 1024)) /dev/urandom >"$top/lib/blob$i"; done
for i in $(seq 2000); do printf 'module %s\n' "$i" >"$top/lib/m$i.js"; done
tar -C "$work/src" -czf "$work/www/dist/$version/$archive" "node-$version-linux-x64"
digest=$(sha256sum "$work/www/dist/$version/$archive" | cut -d' ' -f1)
size=$(stat -c %s "$work/www/dist/$version/$archive")

serve_folder "$work/www" "$work/server.log"
url="http://127.0.0.1:$port/dist/$version/$archive"
printf '{"services":{"nodejs":{"urls":["http://127.0.0.1:%s/dist/{version}/{archive}"],"sha256":{"%s":"%s"}}}}' \
  "$port" "$archive" "$digest" >"$work/sources.json"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

quoma_times=()
curl_times=()
for _ in $(seq "$runs"); do
  rm -rf "$work/home" "$work/out"
  mkdir -p "$work/home" "$work/out"
  t0=$(now)
  HOME="$work/home" QUOMA_SOURCES="$work/sources.json" "$bin" download_nodejs "{\"version\":\"$version\"}" >/dev/null 2>&1
  t1=$(now)
  [ -x "$work/home/.quoma/services/nodejs/$version/bin/node" ] || { echo "install failed" >&2; exit 1; }
  quoma_times+=("$(echo "$t1 - $t0" | bc)")

  t0=$(now)
  curl -s "$url" | tee >(sha256sum >"$work/sum") | tar -xz -C "$work/out"
  t1=$(now)
  curl_times+=("$(echo "$t1 - $t0" | bc)")
done
q=$(printf '%s\n' "${quoma_times[@]}" | median)
c=$(printf '%s\n' "${curl_times[@]}" | median)
printf 'install_100mb: archive %d bytes, quoma %.3f s, curl|tee|tar %.3f s, ratio %.2f (target <= 1.15)\n' \
  "$size" "$q" "$c" "$(echo "$q / $c" | bc -l)"
