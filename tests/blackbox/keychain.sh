#!/usr/bin/env bash
# The assistant's access key in a real Secret Service (gnome-keyring on a private bus), and
# a clean failure when no Secret Service is reachable.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
invoke_home_setup

# No bus at all: the commands answer success false; nothing is written to a file.
out=$(DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-bus timeout 30 "$bin" set_ai_api_key '{"apiKey":"sk-test"}' 2>/dev/null)
case "$out" in *'"success":false'*) ;; *) echo "FAIL: no Secret Service should fail, got: $out"; exit 1 ;; esac
if grep -rq "sk-test" "$home" 2>/dev/null; then echo "FAIL: secret written to a file"; exit 1; fi

timeout 120 dbus-run-session -- bash -c '
  set -u
  source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  # Our own daemon only: the one whose environment holds this private HOME (another
  # test may run its own daemon at the same time).
  keyring_pid=
  for pid in $(pgrep -x gnome-keyring-d); do
    tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && keyring_pid=$pid
  done
  wait_until 60 secret_service_owned || { echo "FAIL: the keyring did not come up"; exit 1; }
  fail=0
  expect() { case "$2" in *"$1"*) ;; *) echo "FAIL: expected $1 in: $2"; fail=1 ;; esac; }
  expect "\"apiKey\":null" "$("'"$bin"'" get_ai_api_key 2>/dev/null)"
  expect "\"success\":true" "$("'"$bin"'" set_ai_api_key "{\"apiKey\":\"sk-秘密-1\"}" 2>/dev/null)"
  expect "\"apiKey\":\"sk-秘密-1\"" "$("'"$bin"'" get_ai_api_key 2>/dev/null)"
  # A NUL would end the secret in libsecret: refused, the key kept stays.
  expect "\"success\":false,\"message\":\"保存 AI 密钥失败: 密钥不能包含空字符\"" \
    "$("'"$bin"'" set_ai_api_key "{\"apiKey\":\"sk-2\\u0000tail\"}" 2>/dev/null)"
  expect "\"apiKey\":\"sk-秘密-1\"" "$("'"$bin"'" get_ai_api_key 2>/dev/null)"
  expect "\"success\":true" "$("'"$bin"'" set_ai_api_key "{\"apiKey\":null}" 2>/dev/null)"
  expect "\"apiKey\":null" "$("'"$bin"'" get_ai_api_key 2>/dev/null)"
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
  exit $fail
' || exit 1
echo "keychain: all checks passed"
