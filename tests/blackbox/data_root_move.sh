#!/usr/bin/env bash
# The data root moved with real installs and databases in it: Node.js (the machine's node
# and npm packed into the archive, bin/npm and bin/npx the usual relative links), Python
# (bin/python3 a link), MariaDB and PostgreSQL (Debian's servers from the rig), installed
# through the download road, initialised, holding data, stopped. After the move the old
# root is put out of reach and everything runs from the new one; modes, times and link
# targets are compared entry by entry, and a rename from the page's copy of before the move
# keeps the record naming the new root. Then a running server refuses a move, and so do roots
# the stored servers cannot use (a socket too long, a blank, a '#' that my.cnf cannot take
# as it is, a line break), before anything is copied. One quoma-invoke process answers
# every command, as the window's back end does.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

work=$TMPDIR/move
mkdir -p "$work/www/node" "$work/www/python"
old=$HOME/.quoma
new=$HOME/n  # short: MariaDB's socket path must stay under 108 bytes
node_v=v20.19.1 py_v=3.12.0 maria_v=10.11.6 pg_v=15.6

# The archives: the machine's own node and npm, and its python3.11 (its standard library
# is found through the compiled-in prefix).
node_top=$work/src/node-$node_v-linux-x64
mkdir -p "$node_top/bin" "$node_top/lib/node_modules" "$work/src/python/bin"
cp "$(readlink -f "$(command -v node)")" "$node_top/bin/node"
cp -a "$(dirname "$(dirname "$(readlink -f "$(command -v npm)")")")" "$node_top/lib/node_modules/npm"
ln -s ../lib/node_modules/npm/bin/npm-cli.js "$node_top/bin/npm"
ln -s ../lib/node_modules/npm/bin/npx-cli.js "$node_top/bin/npx"
node_archive=node-$node_v-linux-x64.tar.gz
tar -C "$work/src" -I 'gzip -1' -cf "$work/www/node/$node_archive" "node-$node_v-linux-x64"
cp "$(readlink -f "$(command -v python3)")" "$work/src/python/bin/"
ln -s "$(basename "$(readlink -f "$(command -v python3)")")" "$work/src/python/bin/python3"
py_archive=cpython-$py_v+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz
tar -C "$work/src" -czf "$work/www/python/$py_archive" python
ln -s "$QUOMA_RIG_DIR/mariadb" "$work/www/mariadb"
ln -s "$QUOMA_RIG_DIR/postgresql/www" "$work/www/postgresql"
maria_archive=mariadb-$maria_v-linux-systemd-x86_64.tar.gz

serve_folder "$work/www" "$work/server.log"
[ -n "$port" ] || { echo "FAIL loopback server did not start"; exit 1; }
digest() { sha256sum "$1" | cut -d' ' -f1; }
cat >"$work/sources.json" <<JSON
{"services": {
  "nodejs": {"urls": ["http://127.0.0.1:$port/node/{archive}"], "sha256": {"$node_archive": "$(digest "$work/www/node/$node_archive")"}},
  "python": {"urls": ["http://127.0.0.1:$port/python/{archive}"], "sha256": {"$py_archive": "$(digest "$work/www/python/$py_archive")"}},
  "mariadb": {"urls": ["http://127.0.0.1:$port/mariadb/{archive}"],
              "sha256": {"$maria_archive": "$(awk -v a="$maria_archive" '$2 == a {print $1}' "$QUOMA_RIG_DIR/mariadb/SHA256SUMS")"}},
  "postgresql": {"urls": ["http://127.0.0.1:$port/postgresql/{archive}"],
                 "sha256List": "http://127.0.0.1:$port/postgresql/{archive}.sha256"}}}
JSON
export QUOMA_SOURCES=$work/sources.json

coproc Q { exec "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>"$work/invoke.log"; }
# Kept: bash unsets Q_PID as soon as it reaps the coprocess.
q_pid=$Q_PID
ask() {  # command [json]: the answer line in $reply
  printf '%s %s\n' "$1" "${2:-}" >&"${Q[1]}"
  reply=
  IFS= read -r -t 600 reply <&"${Q[0]}" || { echo "FAIL no answer to $1"; tail -n 30 "$work/invoke.log"; exit 1; }
}
record() {  # type version -> the call's environmentId and serviceData (PostgreSQL on 5433)
  local meta=
  [ "$1" = postgresql ] && meta=',"metadata":{"PGPORT":5433}'
  printf '"environmentId":"e1","serviceData":{"id":"%s","name":"%s","type":"%s","version":"%s","status":"active","createdAt":"t","updatedAt":"t"%s}' "$1" "$1" "$1" "$2" "$meta"
}
install() {  # type version
  ask "download_$1" "{\"version\":\"$2\"}"
  check "download $1" true "$(json "$reply" 'j["success"]')"
  local status=
  for _ in $(seq 600); do
    ask "get_$1_download_progress" "{\"version\":\"$2\"}"
    status=$(json "$reply" '(j["data"]["task"] or {}).get("status", "")')
    [ "$status" = installed ] || [ "$status" = failed ] && break
    sleep 0.1
  done
  check "install $1" installed "$status"
}
maria_sql() {  # root statements
  "$1/services/mariadb/$maria_v/bin/mysql" --no-defaults -uroot --socket="$1/envs/e1/mariadb/$maria_v/tmp/mysql.sock" \
    --batch --skip-column-names -e "$2"
}
pg_sql() {  # root statement
  "$1/services/postgresql/$pg_v/bin/psql" -X -q -t -A -h 127.0.0.1 -p 5433 -d postgres -c "$2" 2>&1
}
server() {  # verb type version: the reply's success in $ok
  ask "$1_$2_service" "{$(record "$2" "$3")}"
  ok=$(json "$reply" 'j["success"]')
  [ "$ok" = true ] || echo "$1 $2: $reply"
}
move_to() {  # root: set_app_config with the configuration in force moved there
  ask get_app_config '{}'
  local arg
  arg=$(printf '%s' "$reply" | python3 -c 'import json,sys; c=json.load(sys.stdin)["data"]["appConfig"]; c["quomaFolder"]=sys.argv[1]; print(json.dumps({"appConfig": c}, ensure_ascii=False))' "$1")
  ask set_app_config "$arg"
}

ask create_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}'
install nodejs "$node_v"
install python "$py_v"
install mariadb "$maria_v"
install postgresql "$pg_v"
# The records the servers run for, stored as the page creates them.
for t in "mariadb $maria_v" "postgresql $pg_v"; do
  ask save_service_data "{$(record $t)}"
  check "record $t stored" true "$(json "$reply" 'j["success"]')"
done
ask set_postgresql_port "{$(record postgresql "$pg_v"),\"port\":5433}"  # a service.json naming it
check "PostgreSQL's port stored" true "$(json "$reply" 'j["success"]')"

# Initialised with data, then stopped.
server start mariadb "$maria_v"; check "MariaDB first start" true "$ok"
maria_sql "$old" "CREATE DATABASE keep; CREATE TABLE keep.t (n INT); INSERT INTO keep.t VALUES (42);"
server stop mariadb "$maria_v"; check "MariaDB stop" true "$ok"
server start postgresql "$pg_v"; check "PostgreSQL first start" true "$ok"
check "PostgreSQL table" "" "$(pg_sql "$old" "create table kept(v text); insert into kept values ('from the old root')")"
server stop postgresql "$pg_v"; check "PostgreSQL stop" true "$ok"
# The data folder saved as the page saves it: the page's copy names it from now on.
pg_data_old=$old/envs/e1/postgresql/$pg_v/data
ask set_postgresql_data_path "{$(record postgresql "$pg_v"),\"dataPath\":\"$pg_data_old\"}"
check "PostgreSQL's data folder stored" true "$(json "$reply" 'j["success"]')"
page_pg=$(record postgresql "$pg_v" | sed "s|\"PGPORT\":5433|\"PGPORT\":5433,\"PGDATA\":\"$pg_data_old\"|")

# The entries to compare: mode, modification time, link target.
entries=(
  "services/nodejs/$node_v/bin/npm" "services/nodejs/$node_v/bin/npx" "services/nodejs/$node_v/bin/node"
  "services/nodejs/$node_v/lib/node_modules/npm/bin/npm-cli.js"
  "services/python/$py_v/bin/python3" "services/postgresql/$pg_v/bin/postgres"
  "services/mariadb/$maria_v/bin/mysqld" "envs/e1/postgresql/$pg_v/data" "envs/e1/postgresql/$pg_v/data/PG_VERSION"
  "envs/e1/postgresql/$pg_v/data/base" "envs/e1/mariadb/$maria_v/data" "envs/e1/mariadb/$maria_v/data/ibdata1"
  "envs/e1/mariadb/$maria_v/data/keep"
)
describe() { stat -c '%A %Y' "$1" | tr '\n' ' '; [ -L "$1" ] && printf -- '-> %s' "$(readlink "$1")"; echo; }
declare -A before
for e in "${entries[@]}"; do before[$e]=$(describe "$old/$e"); done

# Activated, as a terminal beside the window would have it: the profiles' block names the
# old root's programs until the move rewrites it.
ask activate_environment '{"environment":{"id":"e1","name":"dev","status":"inactive","createdAt":"t","updatedAt":"t"}}'
check "environment activated" true "$(json "$reply" 'j["success"]')"
ask create_service_data "{\"environmentId\":\"e1\",\"request\":{\"id\":\"node\",\"name\":\"Node.js\",\"type\":\"nodejs\",\"version\":\"$node_v\"}}"
ask active_service_data "{\"environmentId\":\"e1\",\"serviceData\":$(json "$reply" 'json.dumps(j["data"]["serviceData"])')}"
check "Node.js activated" true "$(json "$reply" 'j["success"]')"
terminal_node() {  # what a new terminal runs as node: its path and version
  env -i HOME="$HOME" PATH=/usr/bin:/bin bash -ic 'printf "%s %s\n" "$(command -v node)" "$(node --version)"' 2>/dev/null | tail -n 1
}
check "a terminal runs the old root's node" "$(readlink -f "$old")/services/nodejs/$node_v/bin/node $(node --version)" "$(terminal_node)"

move_to "$new"
check "move" '"设置应用配置成功"' "$(json "$reply" 'json.dumps(j["message"], ensure_ascii=False)')"
check "the configuration names the new root" "$new" "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["quomaFolder"])' "$HOME/.quoma.json")"
grep -q 'event data-root-move-progress' "$work/invoke.log" || { echo "FAIL no progress events"; failed=1; }

printf '%-62s | %-28s | %s\n' "entry" "old root" "new root"
for e in "${entries[@]}"; do
  now=$(describe "$new/$e")
  printf '%-62s | %-28s | %s\n' "$e" "${before[$e]}" "$now"
  check "kept: $e" "${before[$e]}" "$now"
done
check "no scratch folder left" "envs services" "$(ls -A "$new" | tr '\n' ' ' | sed 's/ $//')"
# A rename from the page's copy of before the move: the name alone goes into the record,
# which keeps naming the new root's data folder.
ask save_service_data "{${page_pg/\"name\":\"postgresql\"/\"name\":\"主库\"},\"fields\":[\"name\"]}"
check "a rename from a copy of before the move" "true 主库 $new/envs/e1/postgresql/$pg_v/data" \
  "$(json "$reply" 'j["success"]') $(json "$(cat "$new/envs/e1/postgresql/$pg_v/service.json")" 'j["name"] + " " + j["metadata"]["PGDATA"]')"

# Out of reach: whatever still pointed into the old root would fail now.
mv "$old" "$HOME/.quoma-away"
bin=$new/services/nodejs/$node_v/bin
check "npm runs" "$(npm --version)" "$(PATH=$bin:/usr/bin:/bin "$bin/npm" --version 2>&1)"
check "npx runs" "$(npx --version)" "$(PATH=$bin:/usr/bin:/bin "$bin/npx" --version 2>&1)"
check "a new terminal runs the new root's node" "$(readlink -f "$new")/services/nodejs/$node_v/bin/node $(node --version)" "$(terminal_node)"
check "python3 imports ssl" ok "$("$new/services/python/$py_v/bin/python3" -c 'import ssl; print("ok")' 2>&1)"
server start mariadb "$maria_v"; check "MariaDB starts in the new root" true "$ok"
check "MariaDB keeps its data" 42 "$(maria_sql "$new" "SELECT n FROM keep.t" 2>&1)"
check "MariaDB's pid file in the new root" yes "$([ -s "$new/envs/e1/mariadb/$maria_v/tmp/mysql.pid" ] && echo yes)"
server start postgresql "$pg_v"; check "PostgreSQL starts in the new root" true "$ok"
check "PostgreSQL keeps its data" "from the old root" "$(pg_sql "$new" "select v from kept")"
check "PostgreSQL runs on the new data folder" "$new/envs/e1/postgresql/$pg_v/data" \
  "$(sed -n 2p "$new/envs/e1/postgresql/$pg_v/data/postmaster.pid")"
mv "$HOME/.quoma-away" "$old"

# A running server refuses the move: nothing is created, the configuration stays.
server stop mariadb "$maria_v"; check "MariaDB stop" true "$ok"
config_before=$(cat "$HOME/.quoma.json")
move_to "$HOME/m/root"
check "refused while PostgreSQL runs" \
  '{"data":{},"message":"设置应用配置失败: 以下服务正在运行，请先停止后再迁移数据目录: PostgreSQL 15.6 (环境 dev)","success":false}' "$reply"
check "nothing created" no "$([ -e "$HOME/m" ] && echo yes || echo no)"
check "configuration unchanged" "$config_before" "$(cat "$HOME/.quoma.json")"
server stop postgresql "$pg_v"; check "PostgreSQL stop" true "$ok"

# Roots the stored servers cannot use are refused before anything is copied: no progress,
# nothing created, the configuration as it was.
targets=("$HOME/$(printf 'l%.0s' $(seq 240))" "$HOME/with blank" "$HOME/with#hash" "$HOME/line"$'\n'"break")
refusals=("FN_REFLEN (MariaDB 的路径上限 511 字节)" "mysql_install_db 无法处理路径中的空格" "无法改写" "其中有控制字符 0x0A")
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  progress=$(grep -c 'event data-root-move-progress' "$work/invoke.log")
  move_to "$target"
  check "refused: $target" false "$(json "$reply" 'j["success"]')"
  contains "refused with its reason: $target" "${refusals[$i]}" "$(json "$reply" 'j["message"]')"
  check "no copy began: $target" "$progress" "$(grep -c 'event data-root-move-progress' "$work/invoke.log")"
  check "nothing created: $target" no "$([ -e "$target" ] && echo yes || echo no)"
  check "configuration unchanged: $target" "$config_before" "$(cat "$HOME/.quoma.json")"
done

exec {Q[1]}>&-
wait "$q_pid" 2>/dev/null
kill "$server_pid" 2>/dev/null
if [ $failed -ne 0 ]; then
  echo "--- last log records"; tail -n 40 "$work/invoke.log"
  exit 1
fi
echo "data root move with real installs and servers: all checks passed"
