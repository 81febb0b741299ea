#!/usr/bin/env bash
# Idle cost of the window: CPU of all of the application's processes (the window, its web
# process and its network process), averaged over 30 s with the dashboard shown and with
# each other page shown, under Xvfb, at the default window size. One line per page, then the
# summary lines; targets: < 5% of one core for each process, <= 2% for all of them together
# with the dashboard shown, <= 0.5% on a page that polls nothing (the welcome screen).
# Given a baseline build folder, its window runs beside this one and both are measured over
# the same seconds (the figures follow the machine's load; compare only side by side).
#   bench/idle_cpu.sh [build dir] [seconds per page] [baseline build dir]
# IDLE_PAGES=welcome,dashboard limits the run to those pages.
set -euo pipefail
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 NO_AT_BRIDGE=1 exec dbus-run-session -- bash "$0" "$@"
fi
HERE="$(cd "$(dirname "$0")" && pwd)"
export QUOMA_BINARY_DIR="$(cd "${1:-$HERE/../build}" && pwd)"
export IDLE_SECONDS=${2:-30}
if [ -n "${3:-}" ]; then export BASELINE_DIR="$(cd "$3" && pwd)"; fi
cd "$HERE/../tests/e2e"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --silent
fi
exec node "$HERE/idle_cpu.mjs"
