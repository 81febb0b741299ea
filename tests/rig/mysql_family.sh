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

# mf_with_postgresql <version>: the engine downloaded through its own server, then
# PostgreSQL <version> from its rig. Sets pg_version and pg_install.
mf_with_postgresql() {
  call "download_$TYPE" "\"version\":\"$VERSION\""
  check "download $TYPE" true "$(reply_field 'r["success"]')"
  kill "$server_pid" && wait "$server_pid" 2>/dev/null
  server_pid=
  pg_version=$1
  pg_install=$HOME/.quoma/services/postgresql/$pg_version
  serve_postgresql_archives "$TMPDIR"
  call download_postgresql "\"version\":\"$pg_version\""
  wait_until 120 test -x "$pg_install/bin/postgres" || { echo "FAIL postgresql install"; fail=1; }
}

# record <env id> [metadata json]: the call arguments environmentId and serviceData.
record() {
  local meta=${2:-}
  [ -n "$meta" ] && meta=",\"metadata\":$meta"
  printf '"environmentId":"%s","serviceData":{"id":"s-%s","name":"%s","type":"%s","version":"%s","status":"active","createdAt":"t","updatedAt":"t"%s}' \
    "$1" "$1" "$TYPE" "$TYPE" "$VERSION" "$meta"
}

# store <env id> [metadata json]: the record saved as the page creates it. The server
# commands work on the record as stored, so a test stores each record it uses first.
store() {
  mkdir -p "$HOME/.quoma/envs/$1"  # the environment, as the page makes it first
  reply=$(printf 'save_service_data {%s}\n' "$(record "$@")" | "$INVOKE" --lines 2>>"$MF_LOG")
  case $reply in *'"success":true'*) ;; *) printf 'FAIL storing the record of %s: %s\n' "$1" "$reply"; fail=1 ;; esac
}

# store_password <env id> <metadata json>: the stored record's metadata, passwords
# included, written into its record file as a file from before the keychain held them
# (no Secret Service runs here); the store reads it back with them.
store_password() {
  python3 - "$(folder "$1")/service.json" "$2" <<'PY'
import json, sys
path = sys.argv[1]
with open(path, encoding="utf-8") as f:
    record = json.load(f)
record["metadata"] = json.loads(sys.argv[2])
with open(path, "w", encoding="utf-8") as f:
    json.dump(record, f, ensure_ascii=False, indent=2)
PY
}

# call <command> [<json object body>]: the reply line in $reply; log records kept. The
# call goes in on standard input, as the window's bridge hands it over: never on a
# command line.
call() {
  reply=$(printf '%s %s\n' "$1" "{${2:-}}" | "$INVOKE" --lines 2>>"$MF_LOG")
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
  store "$env"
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
  local first
  first=$(server_pid_of "$env")
  call "start_${TYPE}_service" "$(record "$env")"
  check "a start while running" true "$(reply_field 'r["success"]')"
  check "no second server on the folder" "$first" "$(server_pid_of "$env")"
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

# tree_sum <dir> [name...]: the checksum of every entry's kind, mode and path and of
# every file's bytes (of the names given, else of all).
tree_sum() {
  local dir=$1
  shift
  (cd "$dir" && find "${@:-.}" -printf '%y %m %p %l\n' | LC_ALL=C sort &&
    find "${@:-.}" -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) | sha256sum
}

# The text as a JSON string; through the environment, so no command line shows it.
json_text() { TEXT=$1 python3 -c 'import json,os; print(json.dumps(os.environ["TEXT"], ensure_ascii=False))'; }

# The watch: the rig's programs record each run as it starts (its argument vector and
# the TCP listeners at that moment, in the folder QUOMA_RIG_EXEC_LOG names;
# tests/rig/build_mariadb.sh), so no run is missed however briefly it lasts.
start_watch() {
  WATCH_DIR=$TMPDIR/watch
  rm -rf "$WATCH_DIR"
  mkdir "$WATCH_DIR"
  export QUOMA_RIG_EXEC_LOG=$WATCH_DIR
}
# watch_report <folder> <secret>: what the runs recorded there show, as sorted words:
# whether a command line held the secret, that the temporary server ran (and whether
# without --skip-networking), that a client ran against it and whether anything listened
# on TCP as that client started, and that the clients were given an option file.
watch_report() {
  SECRET=$2 python3 - "$1" <<'PY'
import os, sys
folder, secret = sys.argv[1], os.environ["SECRET"].encode()
runs = []
for name in sorted(os.listdir(folder)):
    if name.endswith(".tcp"):
        continue
    with open(os.path.join(folder, name), "rb") as f:
        argv = f.read().split(b"\0")[:-1]
    try:
        with open(os.path.join(folder, name + ".tcp")) as f:
            listening = f.read().split()
    except FileNotFoundError:
        listening = []
    runs.append((argv, listening))
def option(argv, name):
    return next((a[len(name):] for a in argv if a.startswith(name)), None)
seen = set()
temporary_sockets = set()
for argv, _ in runs:
    if any(secret in a for a in argv):
        seen.add("secret-on-the-command-line-of:" + os.path.basename(argv[0]).decode(errors="replace"))
    if b"--skip-grant-tables" in argv:
        seen.add("temporary-server")
        if b"--skip-networking" not in argv:
            seen.add("temporary-server-with-networking")
        temporary_sockets.add(option(argv, b"--socket=") or b"")
    if argv[0].endswith(b"/bin/mysql") and len(argv) > 1 and argv[1].startswith(b"--defaults-file="):
        seen.add("client-with-option-file")
for argv, listening in runs:
    if argv[0].endswith(b"/bin/mysql") and (option(argv, b"--socket=") or b"-") in temporary_sockets:
        seen.add("client-of-temporary-server")
        if listening:
            seen.add("tcp-listener-during-temporary-server")
print(" ".join(sorted(seen)))
PY
}
stop_watch() { unset QUOMA_RIG_EXEC_LOG; }

# Initialisation with an awkward password, TCP logins, the client operations with odd
# names, the connection string (from a stale copy: the stored record's port), reset and the
# refusals; the password never on a command line, in a log record or in a file left behind.
# The passwords reach the server exactly: CR, LF, a tab, quotes and backslashes, and one
# whose option-file line is as long as the client reads whole; longer ones are refused
# before anything runs, and no part of one is ever read as a client option.
init_client_flow() {
  local env=i1 pw pw2 f meta reply_pw
  pw=$'q\'u"o\\t;e d\xc3\xa9\r\nuser=nobody\ttab #'
  # A backslash and 4079 A: its option line (quoted, the backslash doubled) is 4094 bytes,
  # the longest the client reads whole.
  pw2=\\$(head -c 4079 /dev/zero | tr '\0' A)
  f=$(folder $env)
  # The user's own option file must change nothing the application runs.
  printf '[client]\nuser=nobody\npassword=wrong\nport=9999\n[mysqld]\nport=9999\nskip-networking\n[mariadbd]\nport=9999\n' >"$HOME/.my.cnf"
  call "download_$TYPE" "\"version\":\"$VERSION\""
  check "download" true "$(reply_field 'r["success"]')"
  kill "$server_pid" && wait "$server_pid" 2>/dev/null
  server_pid=

  store $env
  call "check_${TYPE}_initialized" "$(record $env)"
  check "check before" "{\"success\":true,\"message\":\"$DISPLAY_NAME 未初始化\",\"data\":{\"initialized\":false}}" "$reply"
  start_watch
  call "initialize_$TYPE" "$(record $env),\"rootPassword\":$(json_text "$pw"),\"port\":\"3310\""
  check "initialise" true "$(reply_field 'r["success"]')"
  check "initialise message" "$DISPLAY_NAME 初始化成功" "$(reply_field 'r["message"]')"
  check "reply keys" '["bindAddress", "configPath", "dataPath", "logPath", "port", "rootPassword"]' "$(reply_field 'list(r["data"])')"
  check "reply password" "$pw" "$(reply_field 'r["data"]["rootPassword"]')"
  check "reply port" 3310 "$(reply_field 'r["data"]["port"]')"
  call "check_${TYPE}_initialized" "$(record $env)"
  check "check after" "{\"success\":true,\"message\":\"$DISPLAY_NAME 已初始化\",\"data\":{\"initialized\":true}}" "$reply"
  call "initialize_$TYPE" "$(record $env),\"rootPassword\":\"x\""
  check "again without reset" "{\"success\":false,\"message\":\"$DISPLAY_NAME 已经初始化，如需重新初始化请使用重置功能\",\"data\":null}" "$reply"

  call "start_${TYPE}_service" "$(record $env)"
  check "start" true "$(reply_field 'r["success"]')"
  check "TCP login with the password" "root@localhost" \
    "$(MYSQL_PWD=$pw "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3310 -N -e 'SELECT CURRENT_USER()' 2>&1)"
  MYSQL_PWD="wrong" "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3310 -e 'SELECT 1' >/dev/null 2>&1 &&
    { echo "FAIL a wrong password logs in"; fail=1; }

  meta="{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":$(json_text "$pw"),\"${DISPLAY_NAME^^}_PORT\":3310}"
  # The password is the stored record's, never the caller's copy's.
  store_password $env "$meta"
  local name
  for name in 'we`ird;db' 'x;DROP DATABASE test;' 'sp ace'; do
    call "create_${TYPE}_database" "$(record $env "$meta"),\"databaseName\":$(json_text "$name")"
    check "create $name" "{\"success\":true,\"message\":\"数据库 '$name' 创建成功\",\"data\":{\"database\":\"$name\"}}" "$reply"
  done
  # One that exists is reported so, the system schema too.
  for name in 'sp ace' mysql; do
    call "create_${TYPE}_database" "$(record $env "$meta"),\"databaseName\":$(json_text "$name")"
    check "create $name again" "{\"success\":false,\"message\":\"数据库 '$name' 已存在\",\"data\":null}" "$reply"
  done
  call "list_${TYPE}_databases" "$(record $env "$meta")"
  check "databases" 'True True True True True' \
    "$(reply_field '" ".join(str(n in r["data"]["databases"]) for n in ["we`ird;db", "x;DROP DATABASE test;", "sp ace", "test", "mysql"])')"
  MYSQL_PWD=$pw "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3310 -e 'CREATE TABLE `sp ace`.b (n INT); CREATE TABLE `sp ace`.a (n INT)'
  call "list_${TYPE}_tables" "$(record $env "$meta"),\"databaseName\":\"sp ace\""
  check "tables" "{\"success\":true,\"message\":\"获取数据库 'sp ace' 的表列表成功\",\"data\":{\"tables\":[\"a\",\"b\"]}}" "$reply"
  call "list_${TYPE}_tables" "$(record $env "$meta"),\"databaseName\":\"we\`ird;db\""
  check "no tables" '[]' "$(reply_field 'r["data"]["tables"]')"

  # A copy older than the store: its port is not where the server listens.
  call "open_${TYPE}_client" "$(record $env "{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":$(json_text "$pw"),\"${DISPLAY_NAME^^}_PORT\":3306}")"
  local url
  url=$(reply_field 'r["data"]["connectionString"]')
  check "connection string opens a session" "root@localhost" "$(URL=$url python3 - "$INSTALL/bin/mysql" <<'PY'
import os, subprocess, sys, urllib.parse
u = urllib.parse.urlsplit(os.environ["URL"])
env = dict(os.environ, MYSQL_PWD=urllib.parse.unquote(u.password))
print(subprocess.run([sys.argv[1], "--no-defaults", "-u" + urllib.parse.unquote(u.username), "-h" + u.hostname,
                      "-P%d" % u.port, "-N", "-e", "SELECT CURRENT_USER()"], env=env, capture_output=True, text=True).stdout.strip())
PY
)"
  call "list_${TYPE}_databases" "$(record $env "{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":\"wrong\",\"${DISPLAY_NAME^^}_PORT\":\"3310\"}")"
  check "a caller's wrong password is not used" true "$(reply_field 'r["success"]')"
  store_password $env "{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":\"wrong\",\"${DISPLAY_NAME^^}_PORT\":\"3310\"}"
  call "list_${TYPE}_databases" "$(record $env)"
  check_has "wrong password: doubled words and the client's reason" "列出数据库失败: 列出数据库失败: " "$(reply_field 'r["message"]')"
  check_has "wrong password: access denied" "Access denied" "$(reply_field 'r["message"]')"
  check "no option file left behind" "" "$(ls -A "$TMPDIR" | grep '^quoma-mysql-' || true)"

  # Past the client's option-file line the rest would be read as options: 4083 or 8177 A
  # put "tee=FILE" at the start of the line's second or third piece, which made the client
  # write FILE. Such a password is refused up front and never written; one of 4083 bytes
  # in all is read whole (a wrong password, no option).
  local tee=$TMPDIR/tee-file a long
  for a in $((4083 - ${#tee} - 4)) 4083 $((4090 - ${#tee} - 4)) 8177; do
    long=$(head -c "$a" /dev/zero | tr '\0' A)tee=$tee
    store_password $env "{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":$(json_text "$long")}"
    for cmd in "list_${TYPE}_databases" "create_${TYPE}_database"; do
      call "$cmd" "$(record $env),\"databaseName\":\"t\""
      if [ "${#long}" = 4083 ]; then
        check_has "a ${#long}-byte password read whole by $cmd" "Access denied" "$(reply_field 'r["message"]')"
      else
        check_has "a ${#long}-byte password refused by $cmd" "root 密码过长: mysql 客户端的选项文件一行最多 4094 字节" "$(reply_field 'r["message"]')"
      fi
    done
    call "initialize_$TYPE" "$(record $env),\"rootPassword\":$(json_text "$long"),\"reset\":true"
    check_has "a ${#long}-byte password at the initialisation" "$([ "${#long}" = 4083 ] && echo 正在运行 || echo 'root 密码过长')" \
      "$(reply_field 'r["message"]')"
  done
  call "initialize_$TYPE" "$(record $env),\"rootPassword\":$(json_text "$(head -c 5000 /dev/zero | tr '\0' B)")"
  check "a 5000-byte password refused up front" "初始化 $DISPLAY_NAME 失败: root 密码过长: mysql 客户端的选项文件一行最多 4094 字节，这个密码写成一行要 5011 字节" \
    "$(reply_field 'r["message"]')"
  check "no file written by a password" no "$([ -e "$tee" ] && echo yes || echo no)"

  # Reset: refused while the server runs, then the folder is made anew around service.json.
  call "set_${TYPE}_port" "$(record $env),\"port\":3310"
  call "initialize_$TYPE" "$(record $env),\"rootPassword\":\"x\",\"reset\":true"
  check_has "reset refused while running" "正在运行" "$(reply_field 'r["message"]')"
  [ -d "$f/data/sp@0020ace" ] || { echo "FAIL the refused reset touched the data"; fail=1; }
  call "stop_${TYPE}_service" "$(record $env)"
  call "initialize_$TYPE" "$(record $env),\"rootPassword\":$(json_text "$pw2"),\"port\":\"3310\",\"reset\":true"
  check "reset" true "$(reply_field 'r["success"]')"
  [ -f "$f/service.json" ] || { echo "FAIL reset removed service.json"; fail=1; }
  call "start_${TYPE}_service" "$(record $env)"
  store_password $env "{\"${DISPLAY_NAME^^}_ROOT_PASSWORD\":$(json_text "$pw2"),\"${DISPLAY_NAME^^}_PORT\":3310}"
  call "list_${TYPE}_databases" "$(record $env)"
  check "old databases gone after reset" "False True" \
    "$(reply_field '" ".join(str(n in r["data"]["databases"]) for n in ["sp ace", "mysql"])')"
  call "stop_${TYPE}_service" "$(record $env)"

  stop_watch
  check "watch" "client-of-temporary-server client-with-option-file temporary-server" "$(watch_report "$WATCH_DIR" "$pw")"
  # The watch sees what it is there for: a client given the password on its command line.
  mkdir "$TMPDIR/planted"
  QUOMA_RIG_EXEC_LOG=$TMPDIR/planted "$INSTALL/bin/mysql" --no-defaults "--password=$pw" --version >/dev/null
  check "watch of a planted command line" "secret-on-the-command-line-of:mysql" "$(watch_report "$TMPDIR/planted" "$pw")"
  check "password in no log record" "" "$(grep -rlF -e "$pw" -e "$pw2" "$MF_LOG" "$f/logs" 2>/dev/null)"
  check "no option file left at the end" "" "$(ls -A "$TMPDIR" | grep '^quoma-mysql-' || true)"
}
