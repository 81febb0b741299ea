#!/usr/bin/env bash
# Install of a 100 MB archive from a loopback server (download + SHA-256 + unpack)
# through quoma-invoke, against `curl -s URL | tee >(sha256sum) | tar -xz` in the same
# run. Two archive shapes:
#   large  a few large incompressible files (and 2,000 tiny ones)
#   small  ~20,000 small incompressible files in ~2,000 folders (the shape of Node.js
#          and Python archives)
# Rounds alternate which side goes first; prints one summary line per shape with the
# medians of RUNS rounds and their ratio. BEFORE=<other build dir> times that build's
# install in the same rounds too (a change's before and after, side by side).
#   bench/install_vs_curl.sh [build dir]      SHAPES="large small" RUNS=5 BEFORE=
set -euo pipefail
build=${1:-${QUOMA_BINARY_DIR:-$(dirname "$0")/../build}}
bin="$build/quoma-invoke"
export QUOMA_BINARY_DIR="$build"
source "$(dirname "$0")/../tests/e2e/lib.sh"
runs=${RUNS:-5}
shapes=${SHAPES:-large small}
source "$(dirname "$0")/lib.bash"

version=v20.19.1
archive=node-$version-linux-x64.tar.gz
mkdir -p "$work/www"

# large: incompressible data in a few files, plus many tiny ones.
make_large() {
  local top=$1 i
  mkdir -p "$top/bin" "$top/lib"
  for i in 1 2 3 4; do head -c $((25 * 1024 * 1024)) /dev/urandom >"$top/lib/blob$i"; done
  for i in $(seq 2000); do printf 'module %s\n' "$i" >"$top/lib/m$i.js"; done
}

# small: 20,000 files of 0.6-9.4 KB (5 KB on average) in package-like folders.
make_small() {
  python3 - "$1" <<'EOF'
import os, random, sys
base = sys.argv[1]
rnd = random.Random(28)
count, avg = 20000, 100 * 1024 * 1024 // 20000
made = pkg = 0
while made < count:
    pkg += 1
    for sub in ("lib", "dist/esm", "dist/cjs"):
        d = os.path.join(base, "lib/node_modules/npm/node_modules/pkg%d" % pkg, sub)
        os.makedirs(d, exist_ok=True)
        for i in range(min(rnd.randint(5, 15), count - made)):
            with open(os.path.join(d, "m%d.js" % i), "wb") as f:
                f.write(os.urandom(rnd.randint(avg // 8, 2 * avg - avg // 8)))
            made += 1
EOF
  mkdir -p "$1/bin"
}

for shape in $shapes; do
  top="$work/src-$shape/node-$version-linux-x64"
  "make_$shape" "$top"
  printf '#!/bin/sh\necho %s\n' "$version" >"$top/bin/node"
  mkdir -p "$work/www/$shape/$version"
  tar -C "$work/src-$shape" -czf "$work/www/$shape/$version/$archive" "node-$version-linux-x64"
  rm -rf "$work/src-$shape"
done

serve_folder "$work/www" "$work/server.log"

now() { date +%s.%N; }
# run_quoma <quoma-invoke> <array name>
run_quoma() {
  rm -rf "$work/home" && mkdir -p "$work/home"
  local t0 t1
  t0=$(now)
  HOME="$work/home" QUOMA_SOURCES="$work/sources.json" "$1" download_nodejs "{\"version\":\"$version\"}" >/dev/null 2>&1
  t1=$(now)
  [ -x "$work/home/.quoma/services/nodejs/$version/bin/node" ] || { echo "install failed" >&2; exit 1; }
  local -n into=$2
  into+=("$(echo "$t1 - $t0" | bc)")
}
run_before() { [ -z "${BEFORE:-}" ] || run_quoma "$BEFORE/quoma-invoke" before_times; }

run_curl() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  local t0 t1
  t0=$(now)
  curl -s "$url" | tee >(sha256sum >"$work/sum") | tar -xz -C "$work/out"
  t1=$(now)
  curl_times+=("$(echo "$t1 - $t0" | bc)")
}

for shape in $shapes; do
  file="$work/www/$shape/$version/$archive"
  digest=$(sha256sum "$file" | cut -d' ' -f1)
  size=$(stat -c %s "$file")
  url="http://127.0.0.1:$port/$shape/$version/$archive"
  printf '{"services":{"nodejs":{"urls":["http://127.0.0.1:%s/%s/{version}/{archive}"],"sha256":{"%s":"%s"}}}}' \
    "$port" "$shape" "$archive" "$digest" >"$work/sources.json"
  quoma_times=()
  curl_times=()
  before_times=()
  for round in $(seq "$runs"); do
    if ((round % 2)); then
      run_quoma "$bin" quoma_times; run_curl; run_before
    else
      run_before; run_curl; run_quoma "$bin" quoma_times
    fi
  done
  rm -rf "$work/home" "$work/out"
  q=$(printf '%s\n' "${quoma_times[@]}" | median)
  c=$(printf '%s\n' "${curl_times[@]}" | median)
  label=install_100mb
  [ "$shape" = small ] && label=install_100mb_small_files
  printf '%s: archive %d bytes, quoma %.3f s, curl|tee|tar %.3f s, ratio %.2f (target <= 1.15)\n' \
    "$label" "$size" "$q" "$c" "$(echo "$q / $c" | bc -l)"
  if [ -n "${BEFORE:-}" ]; then
    b=$(printf '%s\n' "${before_times[@]}" | median)
    printf '%s: before %.3f s, ratio %.2f\n' "$label" "$b" "$(echo "$b / $c" | bc -l)"
  fi
done
