#!/usr/bin/env bash
# Exit codes and output of launches that never open the window: --help and --version
# (0), no display and no subcommand (101, one line on stderr), a context that cannot
# be built (101, one line on stderr).
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
e2e_setup
unset DISPLAY WAYLAND_DISPLAY

# run_case <name> <expected code> <env assignments...> -- <args...>
run_case() {
  local name=$1 want=$2 code
  shift 2
  local envs=()
  while [ "$1" != "--" ]; do envs+=("$1"); shift; done
  shift
  rm -rf "$XDG_RUNTIME_DIR"/* "$HOME"
  mkdir "$HOME"
  set +e
  env "${envs[@]}" "$QUOMA" "$@" >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
  code=$?
  set -e
  [ "$code" = "$want" ] || fail "$name: exit $code, want $want; stderr: $(cat "$E2E_ROOT/err")"
}

one_line_stderr() {
  [ "$(wc -l <"$E2E_ROOT/err")" = 1 ] || fail "$1: want one line on stderr, got: $(cat "$E2E_ROOT/err")"
}

run_case "no display" 101 X=1 -- 
one_line_stderr "no display"
grep -q 'cannot start the window' "$E2E_ROOT/err" || fail "no display: unclear message: $(cat "$E2E_ROOT/err")"

run_case "context hook" 101 QUOMA_TEST_FAIL_CONTEXT=1 DISPLAY=:99 --
one_line_stderr "context hook"
grep -q 'generated application context' "$E2E_ROOT/err" || fail "context hook: $(cat "$E2E_ROOT/err")"
[ ! -s "$E2E_ROOT/out" ] || fail "context hook: printed to stdout"
[ -z "$(ls -A "$HOME")" ] || fail "context hook: touched HOME"

for flag in -V --version; do
  run_case "$flag" 0 X=1 -- "$flag"
  [ "$(cat "$E2E_ROOT/out")" = "Quoma version 0.1.0" ] || fail "$flag printed: $(cat "$E2E_ROOT/out")"
done

for args in "--help" "-h" "env --help"; do
  # shellcheck disable=SC2086
  run_case "$args" 0 X=1 -- $args
  [ "$(head -2 "$E2E_ROOT/out" | tail -1)" = "Quoma - Environment and Service Management Tool" ] || fail "$args: no help text"
  [ "$(wc -l <"$E2E_ROOT/out")" = 38 ] || fail "$args: help text has $(wc -l <"$E2E_ROOT/out") lines"
done

# Arguments that cannot be matched are logged; the window would start, so with no
# display this ends with 101 after the two records.
run_case "unmatched" 101 X=1 -- --env dev status
grep -q 'CLI 解析错误' "$E2E_ROOT/out" || fail "unmatched: no parse record"
grep -q 'CLI 处理失败' "$E2E_ROOT/out" || fail "unmatched: no handling record"
echo "exit codes passed"
