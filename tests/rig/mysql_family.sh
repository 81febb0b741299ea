# Shared by the MySQL and MariaDB black-box tests (source it inside the sandbox): the
# rig's archives served over loopback, command calls through quoma-invoke, and checks.
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
INVOKE=$QUOMA_BINARY_DIR/quoma-invoke
MF_LOG=$TMPDIR/invoke.log
fail=0
server_pid=

check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
check_has() {  # name needle text
  case $3 in
    *"$2"*) ;;
    *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; fail=1 ;;
  esac
}
finish() {  # name
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  if [ $fail -ne 0 ]; then
    echo "--- last log records"; tail -n 40 "$MF_LOG"
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}

# mf_setup <type> <version> <archive>: serves the rig folder and points the engine's
# sources at it with the archive's digest. Sets TYPE, VERSION, DISPLAY_NAME, INSTALL.
mf_setup() {
  TYPE=$1 VERSION=$2
  local archive=$3 digest
  case $TYPE in mysql) DISPLAY_NAME=MySQL ;; *) DISPLAY_NAME=MariaDB ;; esac
  serve_folder "$QUOMA_RIG_DIR/mariadb" "$TMPDIR/http.log"
  [ -n "$port" ] || { echo "FAIL loopback server did not start"; exit 1; }
  digest=$(awk -v a="$archive" '$2 == a {print $1}' "$QUOMA_RIG_DIR/mariadb/SHA256SUMS")
  cat >"$TMPDIR/sources.json" <<JSON
{"services": {"$TYPE": {"urls": ["http://127.0.0.1:$port/{archive}"], "sha256": {"$archive": "$digest"}}}}
JSON
  export QUOMA_SOURCES=$TMPDIR/sources.json
  INSTALL=$HOME/.quoma/services/$TYPE/$VERSION
}

# record <env id> [metadata json]: the call arguments environmentId and serviceData.
record() {
  local meta=${2:-}
  [ -n "$meta" ] && meta=",\"metadata\":$meta"
  printf '"environmentId":"%s","serviceData":{"id":"s-%s","name":"%s","type":"%s","version":"%s","status":"active","createdAt":"t","updatedAt":"t"%s}' \
    "$1" "$1" "$TYPE" "$TYPE" "$VERSION" "$meta"
}

# call <command> [<json object body>]: the reply line in $reply; log records kept.
call() {
  reply=$("$INVOKE" "$1" "{${2:-}}" 2>>"$MF_LOG")
}
# reply_field <python expression on r>
reply_field() {
  printf '%s' "$reply" | python3 -c 'import json,sys; r=json.load(sys.stdin); v='"$1"'; print(v if isinstance(v, str) else json.dumps(v, ensure_ascii=False))'
}

folder() { echo "$HOME/.quoma/envs/$1/$TYPE/$VERSION"; }
running() {  # env id -> true/false from the status command
  call "get_${TYPE}_service_status" "$(record "$1")"
  reply_field 'r["data"]["isRunning"]'
}
server_pid_of() { cat "$(folder "$1")/tmp/mysql.pid" 2>/dev/null; }

# sql <env id> <statements>: as root without a password over the record's socket.
sql() {
  "$INSTALL/bin/mysql" --no-defaults -uroot --socket="$(folder "$1")/tmp/mysql.sock" --batch --skip-column-names -e "$2"
}

zombies() { ps -eo stat= | grep -c '^Z' || true; }

# The download, start (which initialises the folder), status, a table that outlives a
# stop and start, stop, status and restart of one record.
basic_flow() {  # env id
  local env=$1 f
  f=$(folder "$env")
  call "download_$TYPE" "\"version\":\"$VERSION\""
  check "download" true "$(reply_field 'r["success"]')"
  call "check_${TYPE}_installed" "\"version\":\"$VERSION\""
  check "installed" true "$(reply_field 'r["data"]["installed"]')"
  for part in bin/mysqld bin/mysql lib share scripts support-files; do
    [ -e "$INSTALL/$part" ] || { echo "FAIL the install lacks $part"; fail=1; }
  done
  check "not running before" false "$(running "$env")"
  call "start_${TYPE}_service" "$(record "$env")"
  check "first start" "{\"success\":true,\"message\":\"$DISPLAY_NAME 启动命令已发送\",\"data\":null}" "$reply"
  [ -f "$f/my.cnf" ] && [ -d "$f/data/mysql" ] || { echo "FAIL the first start did not initialise $f"; fail=1; }
  check "running" true "$(running "$env")"
  sql "$env" "CREATE DATABASE keep; CREATE TABLE keep.t (n INT); INSERT INTO keep.t VALUES (42);"
  call "stop_${TYPE}_service" "$(record "$env")"
  check "stop" "{\"success\":true,\"message\":\"停止 $DISPLAY_NAME 成功\",\"data\":null}" "$reply"
  check "stopped" false "$(running "$env")"
  call "start_${TYPE}_service" "$(record "$env")"
  check "second start" true "$(reply_field 'r["success"]')"
  check "the table outlived the stop" 42 "$(sql "$env" "SELECT n FROM keep.t")"
  local old
  old=$(server_pid_of "$env")
  call "restart_${TYPE}_service" "$(record "$env")"
  check "restart" true "$(reply_field 'r["success"]')"
  check "running after restart" true "$(running "$env")"
  [ "$(server_pid_of "$env")" != "$old" ] && ! kill -0 "$old" 2>/dev/null ||
    { echo "FAIL restart kept the old server $old"; fail=1; }
}
