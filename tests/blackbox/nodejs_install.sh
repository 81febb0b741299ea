#!/usr/bin/env bash
# The Node.js install road through the developer harness, against a loopback server:
# download_nodejs waits for the install task; the installed bin/node runs.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME" "$work/www/dist/v20.19.1" "$work/src/node-v20.19.1-linux-x64/bin"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}

archive=node-v20.19.1-linux-x64.tar.gz
printf '#!/bin/sh\necho v20.19.1\n' >"$work/src/node-v20.19.1-linux-x64/bin/node"
tar -C "$work/src" -czf "$work/www/dist/v20.19.1/$archive" node-v20.19.1-linux-x64
digest=$(sha256sum "$work/www/dist/v20.19.1/$archive" | cut -d' ' -f1)

serve_folder "$work/www" "$work/server.log"
[ -n "$port" ] || { echo "FAIL loopback server did not start"; exit 1; }

cat >"$work/sources.json" <<JSON
{"services": {"nodejs": {
  "urls": ["http://127.0.0.1:$port/missing/{archive}", "http://127.0.0.1:$port/dist/{version}/{archive}"],
  "sha256": {"$archive": "$digest"}}}}
JSON
export QUOMA_SOURCES="$work/sources.json"

out=$("$bin" download_nodejs '{"version":"v20.19.1"}' 2>"$work/invoke.log"); code=$?
check "download exit" 0 "$code"
check "download message" '"Node.js v20.19.1 下载完成"' "$(printf '%s' "$out" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["message"], ensure_ascii=False))')"
out=$("$bin" get_nodejs_download_progress '{"version":"v20.19.1"}' 2>/dev/null)
# A new process has no task in memory; the installed check answers from the folder.
check "progress in a new process" '{"success":true,"message":"获取 Node.js 下载进度成功","data":{"task":null}}' "$out"
out=$("$bin" check_nodejs_installed '{"version":"v20.19.1"}' 2>/dev/null)
check "installed" '{"success":true,"message":"Node.js 已安装","data":{"installed":true}}' "$out"
check "node runs" v20.19.1 "$("$HOME/.quoma/services/nodejs/v20.19.1/bin/node")"
grep -q "Node.js v20.19.1 安装成功" "$work/invoke.log" || { echo "FAIL no install record"; cat "$work/invoke.log"; fail=1; }
grep -q "下载失败，切换到备用URL" "$work/invoke.log" || { echo "FAIL no fall-back record"; fail=1; }

if [ $fail -ne 0 ]; then exit 1; fi
echo "nodejs install via quoma-invoke: all checks passed"
