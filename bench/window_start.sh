#!/usr/bin/env bash
# Window start to first page render under Xvfb: from exec until the page has called the
# back end and set the window title (the built-in page after its command's reply, the
# built page once its document's first frame is out), beside a plain WebKitGTK window
# (bench/plain_webview.c) from exec until its blank page has loaded and it renamed itself.
# Runs the two alternately and prints one summary line with both medians and their ratio;
# target < 1.5 s. Given a baseline build folder (e.g. main's), its program runs in the same
# rounds and its ratio is printed too.
#   bench/window_start.sh [build dir] [runs] [baseline build dir]
# Figures on a shared VM drift by ±25 ms between runs of 31 rounds: compare changes over
# 101 rounds or more. For scale (41 rounds, same window, the page replaced): a page whose
# only script sets the title measured 1.08-1.09; one that also loads and runs the ~245 KB
# file holding React without rendering 1.13; the page when React drew its first view 1.14.
set -euo pipefail
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
export QUOMA_BINARY_DIR="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
RUNS=${2:-5}
BASELINE=${3:+$(cd "$3" && pwd)/quoma}
HERE="$(cd "$(dirname "$0")" && pwd)"
source "$HERE/../tests/e2e/lib.sh"
e2e_setup
e2e_start_display

PLAIN="$E2E_ROOT/plain_webview"
# shellcheck disable=SC2046
cc -O2 -o "$PLAIN" "$HERE/plain_webview.c" $(pkg-config --cflags --libs webkit2gtk-4.1) ||
  fail "cannot build the plain WebKitGTK window"

WATCH="$E2E_ROOT/window_title_watch"
# shellcheck disable=SC2046
cc -O2 -o "$WATCH" "$HERE/window_title_watch.c" $(pkg-config --cflags --libs x11) ||
  fail "cannot build the window watcher"

# time_until_renamed <initial title> <command...>: ms from exec until a visible window whose
# name starts with the initial title carries another name. X events, not polling: a poll
# that starts xdotool every 10 ms added 10-30 ms of jitter to each figure.
time_until_renamed() {
  rm -rf "${XDG_RUNTIME_DIR:?}"/*
  "$WATCH" "$@" 2>"$E2E_ROOT/watch.err" || { cat "$E2E_ROOT/watch.err" >&2; return 1; }
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

quoma_times=() plain_times=() base_times=()
for _ in $(seq "$RUNS"); do
  t=$(time_until_renamed Plain "$PLAIN") || fail "the plain window did not rename itself"
  plain_times+=("$t")
  t=$(time_until_renamed Quoma "$QUOMA") || fail "$QUOMA did not set its title"
  quoma_times+=("$t")
  if [ -n "$BASELINE" ]; then
    t=$(time_until_renamed Quoma "$BASELINE") || fail "$BASELINE did not set its title"
    base_times+=("$t")
  fi
done
# The median of each round's own ratio as well: the machine's speed drifts over a long run
# and moves both programs of a round alike.
paired_ratio() {  # paired_ratio <name of array> -> median of its times / the plain window's, round by round
  local -n times=$1
  local i ratios=()
  for i in "${!times[@]}"; do ratios+=("$(awk -v a="${times[$i]}" -v b="${plain_times[$i]}" 'BEGIN { printf "%.3f", a / b }')"); done
  median "${ratios[@]}"
}
q=$(median "${quoma_times[@]}")
p=$(median "${plain_times[@]}")
ratio=$(awk -v q="$q" -v p="$p" 'BEGIN { printf "%.2f", q / p }')
echo "window start to first page render: median ${q} ms over ${RUNS} runs (${quoma_times[*]}); plain WebKitGTK window with a blank page: median ${p} ms (${plain_times[*]}); ratio ${ratio} (round by round: $(paired_ratio quoma_times)); target < 1500 ms"
if [ -n "$BASELINE" ]; then
  b=$(median "${base_times[@]}")
  echo "baseline $BASELINE: median ${b} ms (${base_times[*]}); ratio $(awk -v b="$b" -v p="$p" 'BEGIN { printf "%.2f", b / p }') (round by round: $(paired_ratio base_times))"
fi
