#!/usr/bin/env bash
# Data roots of 31 to 3000 bytes and roots holding control characters, with the real
# MariaDB and PostgreSQL, their records in an environment whose id is as long as the page's:
# each is either refused before its download, the limit named and the loopback server
# asked nothing, or installed, initialised by a first start, started, queried and stopped.
# A version copied into a refused root is refused again before its initialisation, and
# nothing is made for the record.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

work=$TMPDIR/work
mkdir -p "$work/www"
trap 'kill "$server_pid" 2>/dev/null' EXIT  # the sandbox ends the rest
maria_archive=mariadb-10.11.6-linux-systemd-x86_64.tar.gz
pg_archive=postgresql-15.6.0-x86_64-unknown-linux-gnu.tar.gz
ln -s "$QUOMA_RIG_DIR/mariadb/$maria_archive" "$QUOMA_RIG_DIR/postgresql/www/$pg_archive" \
  "$QUOMA_RIG_DIR/postgresql/www/$pg_archive.sha256" "$work/www/"
serve_folder "$work/www" "$work/server.log"
[ -n "$port" ] || fail "loopback server did not start"
maria_digest=$(awk -v a="$maria_archive" '$2 == a {print $1}' "$QUOMA_RIG_DIR/mariadb/SHA256SUMS")
cat >"$work/sources.json" <<JSON
{"services": {"mariadb": {"urls": ["http://127.0.0.1:$port/{archive}"], "sha256": {"$maria_archive": "$maria_digest"}},
              "postgresql": {"urls": ["http://127.0.0.1:$port/{archive}"],
                             "sha256List": "http://127.0.0.1:$port/{archive}.sha256"}}}
JSON
export QUOMA_SOURCES=$work/sources.json

requests() { grep -c '"GET ' "$work/server.log"; }
call() {  # command json: the reply in $reply, run with the case's HOME
  reply=$(HOME=$case_home "$QUOMA_BINARY_DIR/quoma-invoke" "$1" "$2" 2>>"$work/invoke.log")
}
field() { json "$reply" "$1"; }

# An environment id as long as those the page makes (a UUID and "env").
env=0f8fad5b-d9cb-469f-a165-70867728950eenv

# A home whose .quoma is exactly <bytes> long, its first name holding <text>; the data
# root gets the environment $env. Sets case_home and root.
make_root() {  # bytes [text]
  local bytes=$1 name=$TMPDIR/c$((++cases))${2:-}
  while [ $((bytes - 7 - ${#name})) -gt 250 ]; do name+=/$(printf 'a%.0s' $(seq 200)); done
  name+=/$(printf 'h%.0s' $(seq $((bytes - 7 - ${#name} - 1))))
  case_home=$name root=$name/.quoma
  mkdir -p "$root/envs/$env"
  [ "$(printf '%s' "$root" | wc -c)" = "$bytes" ] || fail "root of $(printf '%s' "$root" | wc -c) bytes, not $bytes"
}
cases=0

record() {  # type version: the start's arguments for the record of $env
  local meta=
  [ "$1" = postgresql ] && meta=',"metadata":{"PGPORT":5440}'
  printf '{"environmentId":"%s","serviceData":{"id":"s-%s","name":"%s","type":"%s","version":"%s","status":"active","createdAt":"t","updatedAt":"t"%s}}' \
    "$env" "$1" "$1" "$1" "$2" "$meta"
}

# The record stored as the page stores it: only a stored record's server is started.
store() {  # type version
  call save_service_data "$(record "$1" "$2")"
  [ "$(field 'j["success"]')" = true ] || fail "storing the $1 record: $reply"
}

# The record's server answers a query.
query() {  # type install record
  if [ "$1" = mariadb ]; then
    # The record's tmp/mysql.sock is a link to the server's socket in the runtime folder.
    "$2/bin/mysql" --no-defaults -uroot --socket="$(readlink "$3/tmp/mysql.sock")" -N -e 'SELECT 6*7' 2>&1
  else
    "$2/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5440 -d postgres -c 'select 6*7' 2>&1
  fi
}

# runs <type> <version> <bytes>: downloaded, installed, initialised and started end to end.
runs() {
  local type=$1 version=$2 name="$1 $3 bytes"
  make_root "$3"
  local install=$root/services/$type/$version record=$root/envs/$env/$type/$version
  call "download_$type" "{\"version\":\"$version\"}"
  check "$name: download" true "$(field 'j["success"]')"
  call "check_${type}_installed" "{\"version\":\"$version\"}"
  check "$name: installed" true "$(field 'j["data"]["installed"]')"
  store "$type" "$version"
  call "start_${type}_service" "$(record "$type" "$version")"
  check "$name: first start" true "$(field 'j["success"]')"
  call "get_${type}_service_status" "$(record "$type" "$version")"
  check "$name: running" true "$(field 'j["data"]["isRunning"]')"
  check "$name: a query" 42 "$(query "$type" "$install" "$record")"
  if [ "$type" = postgresql ]; then
    # Its socket lies in the record's folder when one of any port fits (its configuration
    # file may name another), else it listens on TCP alone.
    local fits=no
    [ "$(printf '%s' "$record/.s.PGSQL.65535" | wc -c)" -le 107 ] && fits=yes
    check "$name: a socket where it fits" $fits "$([ -S "$record/.s.PGSQL.5440" ] && echo yes || echo no)"
  fi
  call "stop_${type}_service" "$(record "$type" "$version")"
  check "$name: stop" true "$(field 'j["success"]')"
  last_install=$install
}

# refused <type> <version> <bytes> <words> [text]: refused before the download, naming the
# limit; nothing fetched, nothing installed.
refused() {
  make_root "$3" "${5:-}"
  refused_here "$1" "$2" "$1 $3 bytes${5:+ holding $(printf '%q' "$5")}" "$4"
}

# refused_here <type> <version> <name> <words>: the same refusal in the current root.
refused_here() {
  local type=$1 version=$2 name=$3 before
  before=$(requests)
  call "download_$type" "{\"version\":\"$version\"}"
  check "$name: refused" false "$(field 'j["success"]')"
  contains "$name: the limit named" "$4" "$(field 'j["message"]')"
  contains "$name: what to do" "请在设置中选择" "$(field 'j["message"]')"
  check "$name: nothing fetched" "$before" "$(requests)"
  check "$name: nothing installed" "" "$(ls -A "$root/services/$type" 2>/dev/null)"
}

# MariaDB: its sockets lie in the runtime folder, whatever the root; its bound is FN_REFLEN,
# met first by the install folder (root + /services/mariadb/10.11.6, 255 bytes at most).
# The download measures the page's ids, whatever environments exist: a shorter one changes
# nothing.
for bytes in 31 70 200 230; do runs mariadb 10.11.6 "$bytes"; done
maria_install=$last_install
for bytes in 231 3000; do
  refused mariadb 10.11.6 "$bytes" "FN_REFLEN (MariaDB 的路径上限 511 字节)"
  mkdir -p "$root/envs/e1"
  refused_here mariadb 10.11.6 "mariadb $bytes bytes beside an environment e1" "FN_REFLEN (MariaDB 的路径上限 511 字节)"
done

# PostgreSQL: no socket is needed (TCP alone when it does not fit); initdb's commands around
# the server program's path must fit MAXPGPATH, which the install folder meets first.
for bytes in 60 69 70 107 300 600 798; do runs postgresql 15.6 "$bytes"; done
pg_install=$last_install
for bytes in 799 3000; do refused postgresql 15.6 "$bytes" "MAXPGPATH (PostgreSQL 的路径上限 1023 字节)"; done

for text in $'\n' $'\t' $'\x7f'; do
  for type in mariadb postgresql; do
    version=10.11.6
    [ $type = postgresql ] && version=15.6
    refused $type $version 60 "其中有控制字符 0x$(printf '%s' "$text" | od -An -tx1 | tr -d ' ' | tr a-f A-F)" "$text"
  done
done

# A version already in a root too long for its record (copied there): the first start and
# MariaDB's initialise command are refused before the initialisation; nothing is made for
# the record.
for row in "mariadb 10.11.6 231 $maria_install FN_REFLEN" \
  "postgresql 15.6 3000 $pg_install MAXPGPATH"; do
  read -r type version bytes from words <<<"$row"
  make_root "$bytes"
  mkdir -p "$root/services/$type"
  cp -a "$from" "$root/services/$type/"
  store "$type" "$version"
  call "start_${type}_service" "$(record "$type" "$version")"
  check "$type $bytes bytes, installed: start refused" false "$(field 'j["success"]')"
  contains "$type $bytes bytes, installed: the limit named" "$words" "$(field 'j["message"]')"
  if [ "$type" = mariadb ]; then
    record=$(record "$type" "$version")
    call initialize_mariadb "${record%\}},\"rootPassword\":\"pw\"}"
    check "$type $bytes bytes, installed: initialise refused" false "$(field 'j["success"]')"
    contains "$type $bytes bytes, installed: the limit named" "$words" "$(field 'j["message"]')"
  fi
  check "$type $bytes bytes, installed: nothing made for the record" "service.json" \
    "$(ls -A "$root/envs/$env/$type/$version" | grep -vxE "(server|service\.json)\.lock" | paste -sd' ')"
done

if [ "$failed" -ne 0 ]; then
  echo "--- invoke log"; tail -n 30 "$work/invoke.log"
  exit 1
fi
echo "odd data roots: all checks passed"
