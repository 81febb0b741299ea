#!/usr/bin/env bash
# The tray as a StatusNotifierItem, read through a stand-in watcher on a private session
# bus: its menu carries the entries and labels, its tooltip and icon are exported,
# Activate (the host's left click) toggles the window, the menu's hide/show act, and
# "退出" ends the process with exit code 0.
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
e2e_window_session "$@"

"$QUOMA_BINARY_DIR/quoma-sni-watcher" >"$E2E_ROOT/watcher.out" 2>&1 &
E2E_PIDS+=($!)
wait_until 60 grep -q '^ready$' "$E2E_ROOT/watcher.out" || fail "the stand-in watcher did not start"

"$QUOMA" >"$E2E_ROOT/app.log" 2>&1 &
APP=$!
E2E_PIDS+=($APP)
wait_until 60 grep -q '^item ' "$E2E_ROOT/watcher.out" || fail "no item registered; log: $(cat "$E2E_ROOT/app.log")"
read -r _ NAME ITEM_PATH < <(grep '^item ' "$E2E_ROOT/watcher.out" | head -1)
grep -q '系统托盘图标已创建' "$E2E_ROOT/app.log" || fail "no record of the tray's creation"

visible() { [ -n "$(xdotool search --onlyvisible --name '^Quoma' | head -1)" ]; }
hidden() { ! visible; }
wait_until 60 visible || fail "the window did not open"

call() { gdbus call --session --dest "$NAME" "$@"; }
prop() { call --object-path "$ITEM_PATH" --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"; }

layout=$(call --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]')
echo "menu: $layout"
labels=$(grep -o "'label': <'[^']*'>" <<<"$layout" | sed "s/.*<'\(.*\)'>/\1/" | paste -sd '|')
[ "$labels" = "显示主窗口|隐藏窗口|退出" ] || fail "menu labels: $labels"
grep -q "(3, {'type': <'separator'>" <<<"$layout" || fail "no separator at the third place"

[ "$(prop ToolTip)" = "(<('', @a(iiay) [], 'Quoma - 环境和服务管理工具', '')>,)" ] || fail "tooltip: $(prop ToolTip)"
[ "$(prop ItemIsMenu)" = "(<false>,)" ] || fail "a left click must not open the menu"
[ "$(prop Menu)" = "(<objectpath '/MenuBar'>,)" ] || fail "menu path: $(prop Menu)"
prop IconPixmap | grep -q '^(<\[(128, 128, \[byte ' || fail "no icon pixels"

activate() { call --object-path "$ITEM_PATH" --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null; }
menu_click() {
  call --object-path /MenuBar --method com.canonical.dbusmenu.Event "$1" clicked '<"">' 0 >/dev/null
}

activate
wait_until 60 hidden || fail "Activate did not hide the visible window"
activate
wait_until 60 visible || fail "Activate did not show the hidden window"
menu_click 2
wait_until 60 hidden || fail "menu entry hide did not hide the window"
menu_click 2
# The main thread handles the click as it replies, and a later call on a later turn of its
# loop, after what the click asked of the display has gone out: a shown window is mapped then.
prop ToolTip >/dev/null
hidden || fail "hide on a hidden window showed it"
menu_click 1
wait_until 60 visible || fail "menu entry show did not show the window"
kill -0 "$APP" || fail "the app died"

menu_click 4 || fail "the quit click got no answer"
set +e
for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.1; done
wait "$APP"
code=$?
set -e
[ "$code" = 0 ] || fail "quit from the tray ended with $code"
grep -q '从托盘菜单退出应用' "$E2E_ROOT/app.log" || fail "no record of the tray's quit"
echo "tray e2e passed"
