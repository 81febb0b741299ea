#!/usr/bin/env bash
# MongoDB installed through the developer harness from the rig's archives, as a test user
# in the sandbox: the stand-in server (server digest from the vendor-style checksum file)
# and the real mongosh (pinned digest) land in bin/ of each version's folder and run
# there, and the installed server ends with the real exit codes.
# needs-rig: mongodb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
rig="$QUOMA_RIG_DIR/mongodb"
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
json() { python3 -c 'import json,sys; d=json.load(sys.stdin); print(eval(sys.argv[1]))' "$1"; }

serve_folder "$rig/www" "$TMPDIR/server.log"
[ -n "$port" ] || { echo "FAIL loopback server did not start"; exit 1; }
python3 - "$port" "$rig/digests.json" >"$TMPDIR/sources.json" <<'PY'
import json, sys
port, digests = sys.argv[1], json.load(open(sys.argv[2]))
base = f"http://127.0.0.1:{port}"
print(json.dumps({"services": {"mongodb": {
    "urls": [base + "/linux/{archive}"],
    "sha256List": base + "/linux/{archive}.sha256",
    "shell": {"urls": [base + "/compass/{archive}"],
              "sha256": {k: v for k, v in digests.items() if k.startswith("mongosh-")}}}}}))
PY
export QUOMA_SOURCES="$TMPDIR/sources.json"

for pair in 8.2.1:2.5.8 6.0.14:1.10.6; do
  version=${pair%%:*} shell=${pair##*:}
  dir="$HOME/.quoma/services/mongodb/$version"
  out=$("$bin" download_mongodb "{\"version\":\"$version\"}" 2>"$TMPDIR/invoke-$version.log")
  check "download $version" "MongoDB $version 下载完成" "$(printf '%s' "$out" | json 'd["message"]')"
  out=$("$bin" check_mongodb_installed "{\"version\":\"$version\"}" 2>/dev/null)
  check "installed $version" '{"success":true,"message":"检查 MongoDB 安装状态成功","data":{"installed":true}}' "$out"
  check "mongod runs $version" "db version v$version" "$("$dir/bin/mongod" --version 2>&1)"
  check "mongosh runs $version" "$shell" "$("$dir/bin/mongosh" --version 2>&1)"
  check "modes $version" "755 755" "$(stat -c %a "$dir/bin/mongod" "$dir/bin/mongosh" | tr '\n' ' ' | sed 's/ $//')"
  check "server tree kept $version" "$version" "$(cat "$dir/lib/mongod-standin/VERSION" 2>&1)"
  check "nothing left over $version" "" "$(cd "$dir" && ls -d temp_mongosh ./*.tgz 2>/dev/null)"
  grep -q "mongosh $shell 安装成功" "$TMPDIR/invoke-$version.log" || { echo "FAIL no shell-tool record for $version"; fail=1; }
done

# The installed stand-in's exit codes, on the sandbox's own loopback.
mongod="$HOME/.quoma/services/mongodb/8.2.1/bin/mongod"
mkdir -p "$TMPDIR/d1" "$TMPDIR/d2"
"$mongod" --port 27017 --dbpath "$TMPDIR/d1" --logpath "$TMPDIR/d1.log" &
first=$!
wait_until 60 python3 -c 'import socket; socket.create_connection(("127.0.0.1", 27017), 1)' || { echo "FAIL first server"; fail=1; }
check "comm is mongod" "mongod" "$(cat /proc/$first/comm)"
"$mongod" --port 27017 --dbpath "$TMPDIR/d2" --logpath "$TMPDIR/d2.log"
check "busy port" 48 $?
"$mongod" --port 27018 --dbpath "$TMPDIR/d1" --logpath "$TMPDIR/d3.log"
check "locked folder" 100 $?
grep -q "DBPathInUse" "$TMPDIR/d3.log" || { echo "FAIL no DBPathInUse record"; fail=1; }
"$mongod" --port 27019 --dbpath "$TMPDIR/missing" --logpath "$TMPDIR/d4.log"
check "missing folder" 100 $?
"$mongod" --port 27019 --nosuchoption 2>/dev/null
check "bad option" 2 $?
kill -TERM "$first"
wait "$first"
check "clean stop" 0 $?

kill "$server_pid" 2>/dev/null
[ $fail -eq 0 ] || exit 1
echo "mongodb install via quoma-invoke: all checks passed"
