#!/usr/bin/env bash
# The GTK dialogs under Xvfb, driven with xdotool: a typed folder is answered as the
# chosen path; Escape answers the cancel reply; a file dialog with filters answers a
# typed file.
set -u
probe="$QUOMA_BINARY_DIR/quoma-dialog-probe"
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool missing"; exit 0; fi
done
tmp=$(mktemp -d)
xpid=
cleanup() {
  [ -n "$xpid" ] && kill "$xpid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 200); do [ -s "$tmp/display" ] && break; sleep 0.05; done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$tmp/display")" NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GDK_BACKEND=x11 HOME="$tmp"
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$tmp/start" "$tmp/chosen folder"
echo notes >"$tmp/start/notes.txt"

fail=0
# run_dialog <command> <title> <extra JSON members> <keys…>: shows the dialog, then types
# or presses what follows.
run_dialog() {
  local command=$1 title=$2 extra=$3; shift 3
  "$probe" "$command" "{\"title\":\"$title\",\"defaultPath\":\"$tmp/start\"$extra}" >"$tmp/out" 2>"$tmp/err" &
  ppid=$!
  local wid
  # Mapped, with its widgets realised, and then focused: keys sent after that reach it, in order.
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
  if [ -z "$wid" ]; then echo "FAIL: no dialog window"; cat "$tmp/err"; kill "$ppid"; return 1; fi
  xdotool windowfocus --sync "$wid" 2>/dev/null
  "$@"
  if ! timeout 60 tail --pid="$ppid" -f /dev/null; then echo "FAIL: dialog did not answer"; kill "$ppid"; return 1; fi
  wait "$ppid"
  cat "$tmp/out"
}
type_folder() { xdotool key ctrl+l; xdotool type --delay 15 "$tmp/chosen folder"; xdotool key Return; }
type_file() { xdotool key ctrl+l; xdotool type --delay 15 "$tmp/start/notes.txt"; xdotool key Return; }
press_escape() { xdotool key Escape; }

check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}

out=$(run_dialog open_folder_dialog "选择数据目录" "" type_folder)
check "typed folder" "{\"success\":true,\"message\":\"选择文件夹成功\",\"data\":{\"path\":\"$tmp/chosen folder\"}}" "$out"

out=$(run_dialog open_folder_dialog "选择数据目录二" "" press_escape)
check "escape" '{"success":false,"message":"用户取消选择","data":null}' "$out"

out=$(run_dialog open_file_dialog "选择文本" ',"filters":[{"name":"文本","extensions":["txt","md"]},["全部",[]]]' type_file)
check "typed file" "{\"success\":true,\"message\":\"选择文件成功\",\"data\":{\"path\":\"$tmp/start/notes.txt\"}}" "$out"

if [ $fail -ne 0 ]; then exit 1; fi
echo "file dialogs: all checks passed"
