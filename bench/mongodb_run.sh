#!/usr/bin/env bash
# MongoDB initialisation and status figures (bench/mongodb_run.cpp), run as root in the
# server sandbox with the MongoDB rig built if it is missing. Usage:
#   bench/mongodb_run.sh [build folder]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
export QUOMA_BINARY_DIR=$build QUOMA_SOURCE_DIR=$src QUOMA_RIG_DIR=$build/rig
bash "$src/tests/rig/build_mongodb.sh" >/dev/null
exec bash "$src/tests/rig/sandbox.sh" -- sh -c 'exec "$QUOMA_BINARY_DIR/bench_mongodb_run"'
