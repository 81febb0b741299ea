#!/usr/bin/env bash
# The developer harness: reply on stdout with exit 0, rejection on stderr with exit 1.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}

err=$("$bin" get_all_environmentz '{}' 2>&1 >/dev/null); code=$?
check "not found text" "Command get_all_environmentz not found" "$(printf '%s' "$err" | tail -n 1)"
check "not found exit" 1 "$code"

out=$("$bin" get_all_environmentz 2>/dev/null); code=$?
check "nothing on stdout for a rejection" "" "$out"

err=$("$bin" download_nodejs '{"version":20}' 2>&1 >/dev/null); code=$?
check "wrong type text" 'invalid args `version` for command `download_nodejs`: invalid type: integer `20`, expected a string' "$(printf '%s' "$err" | tail -n 1)"
check "wrong type exit" 1 "$code"
check "nothing downloaded" "" "$(ls "$home/.quoma/services" 2>/dev/null)"

err=$("$bin" download_nodejs '{}' 2>&1 >/dev/null)
check "missing key text" 'invalid args `version` for command `download_nodejs`: command download_nodejs missing required key version' "$(printf '%s' "$err" | tail -n 1)"

out=$("$bin" get_all_environments 2>/dev/null); code=$?
check "reply on stdout" '{"success":true,"message":"获取环境列表成功","data":{"environments":[]}}' "$out"
check "reply exit" 0 "$code"

"$bin" >/dev/null 2>&1; check "usage exit" 2 $?
"$bin" get_app_config '{not json' >/dev/null 2>&1; check "bad JSON exit" 2 $?

if [ $fail -ne 0 ]; then exit 1; fi
echo "quoma-invoke: all checks passed"
