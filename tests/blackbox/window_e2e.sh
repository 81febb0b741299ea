#!/usr/bin/env bash
# The real executable under Xvfb: the window opens and its page reaches the back end;
# closing the window hides it and the process lives on; a second launch hands over
# within a second, prints nothing, leaves the shell profiles as they were, and the first
# copy logs its arguments and shows its window again; a killed copy's socket is taken
# over by the next launch.
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
e2e_window_session "$@"

printf 'export KEEP=1\n' >"$HOME/.bashrc"
printf 'export KEEP=2\n' >"$HOME/.zshrc"

visible_window() { xdotool search --onlyvisible --name '^Quoma' | head -1; }
has_window() { [ -n "$(visible_window)" ]; }
no_window() { [ -z "$(visible_window)" ]; }

"$QUOMA" >"$E2E_ROOT/first.log" 2>&1 &
FIRST=$!
E2E_PIDS+=($FIRST)
wait_until 20 has_window || fail "the window did not open"
WIN=$(visible_window)

# The page sets the title through the bridge once its command has answered.
page_titled() { [ "$(xdotool getwindowname "$WIN")" != "Quoma" ]; }
wait_until 20 page_titled || fail "the page never reached the back end (title still \"Quoma\")"
echo "title: $(xdotool getwindowname "$WIN")"
# No tray host on this bus: the tray fails, the rest goes on.
grep -q '设置系统托盘失败' "$E2E_ROOT/first.log" || fail "no record of the missing tray host"

SHOT="${QUOMA_BINARY_DIR}/window-e2e.png"
painted() {
  import -window root "$SHOT" &&
    awk -v s="$(identify -format '%[fx:standard_deviation]' "$SHOT[800x600+0+0]")" 'BEGIN { exit !(s > 0.02) }'
}
wait_until 15 painted || fail "the window's screenshot stays blank"

# Closing hides; the process lives on.
python3 "$QUOMA_SOURCE_DIR/tests/e2e/wm_delete.py" "$WIN"
wait_until 10 no_window || fail "closing did not hide the window"
kill -0 "$FIRST" || fail "closing ended the process"
grep -q '窗口已最小化到系统托盘' "$E2E_ROOT/first.log" || fail "no log record of the hidden window"

# A second launch hands over. Timed as the best of three, so that a loaded test
# machine does not fail it; each launch must hand over and change nothing.
before=$(sha256sum "$HOME/.bashrc" "$HOME/.zshrc")
best_ms=999999
for attempt in 1 2 3; do
  start=$(date +%s%N)
  set +e
  "$QUOMA" list envs >"$E2E_ROOT/second.out" 2>"$E2E_ROOT/second.err"
  code=$?
  set -e
  elapsed_ms=$((($(date +%s%N) - start) / 1000000))
  [ "$code" = 0 ] || fail "second launch exited $code: $(cat "$E2E_ROOT/second.err")"
  [ ! -s "$E2E_ROOT/second.out" ] || fail "second launch printed: $(cat "$E2E_ROOT/second.out")"
  [ "$before" = "$(sha256sum "$HOME/.bashrc" "$HOME/.zshrc")" ] || fail "second launch changed the shell profiles"
  [ "$elapsed_ms" -lt "$best_ms" ] && best_ms=$elapsed_ms
  [ "$best_ms" -lt 1000 ] && break
done
[ "$best_ms" -lt 1000 ] || fail "second launch took ${best_ms} ms at best"
wait_until 10 grep -q '启动参数: \[.*"list", "envs"\]' "$E2E_ROOT/first.log" || fail "first copy did not log the arguments"
grep -q "工作目录: $PWD" "$E2E_ROOT/first.log" || fail "first copy did not log the working directory"
wait_until 10 has_window || fail "first copy did not show its window again"
echo "second launch handed over in ${best_ms} ms"

# A killed copy leaves its socket; the next launch takes it over.
kill -9 "$FIRST"
wait "$FIRST" 2>/dev/null || true
[ -S "$XDG_RUNTIME_DIR/quoma.sock" ] || fail "expected a left-over socket"
wait_until 10 no_window || fail "the killed copy's window stayed"
"$QUOMA" >"$E2E_ROOT/third.log" 2>&1 &
THIRD=$!
E2E_PIDS+=($THIRD)
wait_until 20 has_window || fail "the launch after a killed copy did not open its window"
"$QUOMA" --version >"$E2E_ROOT/fourth.out" 2>&1 || fail "hand-over to the new copy failed"
[ ! -s "$E2E_ROOT/fourth.out" ] || fail "a handed-over --version must print nothing"
wait_until 10 grep -q '启动参数: \[.*"--version"\]' "$E2E_ROOT/third.log" || fail "the new copy did not hear the next launch"
kill -0 "$THIRD" || fail "the new copy died"

# Ctrl+Q, the standard Quit, ends the application with code 0.
WIN=$(visible_window)
xdotool windowfocus --sync "$WIN" key ctrl+q
set +e
for _ in $(seq 100); do kill -0 "$THIRD" 2>/dev/null || break; sleep 0.1; done
wait "$THIRD"
code=$?
set -e
[ "$code" = 0 ] || fail "Ctrl+Q ended the application with $code"
echo "window e2e passed"
