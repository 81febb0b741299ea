#!/usr/bin/env bash
# Downloads that never finish leave nothing that counts as installed: for every installable
# type, an address that refuses, one that accepts and stalls, and a transfer cancelled
# while it trickles (MongoDB's also during its shell tool's transfer, after the server's
# tree is in place). Afterwards no services/{type}/{version} folder is left, and neither
# the inventory nor check_{type}_installed lists the version. A version folder that was
# there before the download (a user's) keeps what it held.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
invoke_home_setup
work=$home/work server_pid=
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$home"' EXIT
mkdir -p "$work/www"
services="$HOME/.quoma/services"

# /stall/* accepts and answers nothing; /slow/* trickles a large body; /files/* serves
# $work/www.
python3 -u - "$work/www" >"$work/port" 2>"$work/server.log" <<'PY' &
import http.server, os, sys, time
root = sys.argv[1]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        try:
            if self.path.startswith("/stall/"):
                while self.rfile.read(1):
                    pass
            elif self.path.startswith("/slow/"):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(64 << 20))
                self.end_headers()
                while True:
                    self.wfile.write(b"\0" * 4096)
                    self.wfile.flush()
                    time.sleep(0.02)
            else:
                path = os.path.join(root, os.path.basename(self.path))
                body = open(path, "rb").read() if os.path.isfile(path) else None
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")
        except (BrokenPipeError, ConnectionResetError):
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1])
server.serve_forever()
PY
server_pid=$!
wait_until 60 grep -q . "$work/port" || fail "loopback server did not start"
base="http://127.0.0.1:$(cat "$work/port")"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')

# MongoDB's server archive, served whole, so that its install reaches the shell tool.
mkdir -p "$work/src/top/bin"
printf '#!/bin/sh\n' >"$work/src/top/bin/mongod"
tar -C "$work/src" -czf "$work/www/mongodb-8.2.1.tgz" top
mongod_digest=$(sha256sum "$work/www/mongodb-8.2.1.tgz" | cut -d' ' -f1)

# sources <server address> <shell tool address>: every type fetches from the first; the
# digests come from a list that no unfinished download reaches.
sources() {
  python3 - "$1" "$2" "$base" "$mongod_digest" >"$work/sources.json" <<'PY'
import json, sys
server, shell, base, digest = sys.argv[1:]
entry = lambda url: {"urls": [url], "sha256List": base + "/sums/{archive}"}
doc = {"timeoutSeconds": 1, "services": {t: entry(server) for t in
       ["nodejs", "python", "mysql", "mariadb", "postgresql", "mongodb", "nginx"]}}
doc["services"]["mongodb"].update(archive="mongodb-{version}.tgz", sha256={"mongodb-8.2.1.tgz": digest})
doc["services"]["mongodb"]["shell"] = {"urls": [shell], "archive": "mongosh-{shellVersion}.tgz",
                                       "sha256List": base + "/sums/{archive}"}
print(json.dumps(doc))
PY
  export QUOMA_SOURCES="$work/sources.json"
}

# One session of the harness: the download starts in the background, the progress is read
# until bytes arrive (of the archive named by $3, when given), then the cancel; the end of
# input waits for everything the session started.
cancelled_download() {  # type version [archive]
  local type=$1 version=$2 archive=${3:-} args="{\"version\":\"$2\"}" line reply= i
  coproc INVOKE { "$bin" --lines 2>>"$work/invoke.log"; }
  # Bash drops the coprocess's descriptors once it ends, maybe before its last lines are
  # read: its answers are read through a descriptor of our own.
  local answers
  exec {answers}<&"${INVOKE[0]}"
  ask() {  # the next answer of a call that was waited for
    printf '%s\n' "$1" >&"${INVOKE[1]}"
    while IFS= read -r -u "$answers" line; do
      case $line in '&'*) printf '%s\n' "$line" >>"$work/background" ;; *) reply=$line; return 0 ;; esac
    done
    return 1
  }
  printf '&download_%s %s\n' "$type" "$args" >&"${INVOKE[1]}"
  for i in $(seq 600); do
    ask "get_${type}_download_progress $args" || break
    [ "$(json "$reply" '(j["data"]["task"] or {}).get("downloaded_size", 0) > 0 and (not sys.argv[2] or j["data"]["task"]["filename"] == sys.argv[2])' "$archive" 2>/dev/null)" = true ] && break
    sleep 0.1
  done
  ask "cancel_download_$type $args"
  check "$type $version ${archive:-server} cancel" "$type:true" "$type:$(json "$reply" 'j["success"]')"
  local pid=$INVOKE_PID input=${INVOKE[1]}
  exec {input}>&-
  while IFS= read -r -u "$answers" line; do printf '%s\n' "$line" >>"$work/background"; done
  exec {answers}<&-
  wait "$pid"
}

json() {  # <json text> <python expression over j> [argument]
  printf '%s' "$1" | python3 -c 'import json,sys; j=json.load(sys.stdin); v=eval(sys.argv[1]); print(v if isinstance(v,str) else json.dumps(v,ensure_ascii=False))' "$2" "${3:-}"
}

# Nothing of type/version counts as installed, and the folder is gone (or, for a folder
# that was there before, holds what it held).
nothing_installed() {  # label type version [kept file]
  local label=$1 type=$2 version=$3 kept=${4:-} dir="$services/$2/$3"
  if [ -n "$kept" ]; then
    check "$label: kept folder" "$kept" "$(ls -A "$dir" 2>&1)"
  else
    check "$label: no version folder" "" "$(ls -A "$services/$type" 2>/dev/null)"
  fi
  local listed
  listed=$("$bin" get_all_installed_services 2>/dev/null)
  check "$label: inventory" "[]" "$(json "$listed" '[s for s in j["data"]["services"] if s["type"] == sys.argv[2]]' "$type")"
  check "$label: installed check" "false" "$(json "$("$bin" "check_${type}_installed" "{\"version\":\"$version\"}" 2>/dev/null)" 'j["data"]["installed"]')"
}

types="nodejs:v20.19.1 python:3.12.0 mysql:8.0.35 mariadb:10.11.6 postgresql:16.2 mongodb:8.2.1 nginx:1.26.2"
for mode in refused stalled cancelled; do
  case $mode in
    refused) sources "http://127.0.0.1:$closed/{archive}" "http://127.0.0.1:$closed/{archive}" ;;
    stalled) sources "$base/stall/{archive}" "$base/stall/{archive}" ;;
    cancelled) sources "$base/slow/{archive}" "$base/slow/{archive}" ;;
  esac
  for pair in $types; do
    type=${pair%%:*} version=${pair##*:}
    if [ $mode = cancelled ]; then
      cancelled_download "$type" "$version"
    else
      out=$("$bin" "download_$type" "{\"version\":\"$version\"}" 2>>"$work/invoke.log")
      check "$mode $type: download fails" "false" "$(json "$out" 'j["success"]')"
    fi
    nothing_installed "$mode $type" "$type" "$version"
  done
done

# MongoDB cancelled while its shell tool arrives: the server's tree is in place by then.
sources "$base/files/{archive}" "$base/slow/{archive}"
cancelled_download mongodb 8.2.1 mongosh-2.5.8.tgz
nothing_installed "cancelled shell tool" mongodb 8.2.1
grep -q "MongoDB 8.2.1 安装已取消" "$work/invoke.log" || { echo "FAIL no cancelled install of the server"; failed=1; }

# A folder that was there before the download keeps what it held.
mkdir -p "$services/nodejs/v18.20.7" && echo mine >"$services/nodejs/v18.20.7/notes.txt"
sources "http://127.0.0.1:$closed/{archive}" "http://127.0.0.1:$closed/{archive}"
"$bin" download_nodejs '{"version":"v18.20.7"}' >/dev/null 2>>"$work/invoke.log"
nothing_installed "user's folder, refused" nodejs v18.20.7 notes.txt
sources "$base/slow/{archive}" "$base/slow/{archive}"
cancelled_download nodejs v18.20.7
nothing_installed "user's folder, cancelled" nodejs v18.20.7 notes.txt

[ $failed -eq 0 ] || { echo "--- harness log (tail)"; tail -n 40 "$work/invoke.log"; exit 1; }
echo "unfinished installs: all checks passed"
