#!/usr/bin/env bash
# PostgreSQL with Debian's real programs, repackaged in the portable layout and installed
# through the download road from a loopback server. One quoma-invoke process answers every
# command in turn (as the window's back end does), so its children can be inspected; the
# servers run as the sandbox's unprivileged user on its private loopback.
# needs-rig: postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

version=15.6
work=$(mktemp -d)
server_pid=
unrelated=
cleanup() {
  [ -n "$unrelated" ] && kill "$unrelated" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

serve_postgresql_archives "$work"

coproc Q { exec "$QUOMA_BINARY_DIR/quoma-invoke" --lines 2>"$work/invoke.log"; }
invoke_pid=$Q_PID
ask() {  # command [json]: the answer line in $reply
  printf '%s %s\n' "$1" "${2:-}" >&"${Q[1]}"
  reply=
  IFS= read -r -t 300 reply <&"${Q[0]}" || { echo "FAIL no answer to $1"; cat "$work/invoke.log"; exit 1; }
}
record() {  # metadata json -> a PostgreSQL service record
  printf '{"id":"pg","name":"PostgreSQL","type":"postgresql","version":"%s","status":"active","metadata":%s,"createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}' "$version" "$1"
}
# The server commands work on the record as stored: the record with this metadata is
# saved first, as the page saves a setting before it starts.
call() {  # command env metadata
  mkdir -p "$HOME/.quoma/envs/$2"  # the environment, as the page makes it first
  ask save_service_data "{\"environmentId\":\"$2\",\"serviceData\":$(record "$3")}"
  json "$reply" 'j["success"]' | grep -qx true || { echo "FAIL storing $2 $3: $reply"; failed=1; }
  ask "$1" "{\"environmentId\":\"$2\",\"serviceData\":$(record "$3")}"
}
running() {  # env metadata -> true/false
  call get_postgresql_service_status "$1" "$2"
  json "$reply" 'j["data"]["isRunning"] if j["success"] else j["message"]'
}
sql() {  # port statement
  "$install/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$1" -d postgres -c "$2" 2>&1
}
# Children of quoma-invoke that ended but were never collected.
zombies() {
  awk -v parent="$invoke_pid" '{ sub(/^.*\) /, ""); if ($1 == "Z" && $2 == parent) n++ } END { print n + 0 }' \
    /proc/[0-9]*/stat 2>/dev/null
}
no_zombie() { [ "$(zombies)" = 0 ]; }
postmaster() { head -n 1 "$1/postmaster.pid" 2>/dev/null; }
gone() { [ ! -d "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

install="$HOME/.quoma/services/postgresql/$version"
envs="$HOME/.quoma/envs"
mkdir -p "$envs/envA" "$envs/envF"  # the environments, as the page makes them first
data_a="$envs/envA/postgresql/$version/data"
data_b="$envs/envB/postgresql/$version/data"

# Download and install; the task finishes in the background.
ask download_postgresql "{\"version\":\"$version\"}"
check "download" "PostgreSQL $version 下载完成" "$(json "$reply" 'j["message"]')"
for _ in $(seq 600); do
  ask get_postgresql_download_progress "{\"version\":\"$version\"}"
  status=$(json "$reply" '(j["data"]["task"] or {}).get("status", "")')
  [ "$status" = installed ] || [ "$status" = failed ] && break
  sleep 0.1
done
check "install task" installed "$status"
ask check_postgresql_installed "{\"version\":\"$version\"}"
check "installed" '{"success":true,"message":"PostgreSQL 已安装","data":{"installed":true}}' "$reply"
check "lib/ and share/ kept beside bin/" "yes" \
  "$([ -d "$install/lib" ] && [ -d "$install/share" ] && [ ! -e "$install/postgresql-$version.0-x86_64-unknown-linux-gnu.tar.gz" ] && echo yes)"

# The port setting is stored in the record's file.
ask save_service_data "{\"environmentId\":\"envA\",\"serviceData\":$(record '{}')}"
ask set_postgresql_port "{\"environmentId\":\"envA\",\"serviceData\":$(record '{}'),\"port\":5433}"
check "set port" '{"success":true,"message":"设置 PostgreSQL 端口成功","data":{"port":5433}}' "$reply"
check "port stored" 5433 "$(json "$(cat "$envs/envA/postgresql/$version/service.json")" 'j["metadata"]["PGPORT"]')"

# A record that cannot be stored (no environment) is a failed setting, not a success.
ask set_postgresql_data_path "{\"environmentId\":\"\",\"serviceData\":$(record '{}'),\"dataPath\":\"/srv/pg\"}"
check "unsaved setting fails" '{"success":false,"message":"设置 PostgreSQL 数据目录失败: 当前未选择环境，无法设置 metadata","data":null}' "$reply"

# First start: initdb in the environment's own folder, then the server on 127.0.0.1:5433.
call start_postgresql_service envA '{"PGPORT":5433}'
check "first start" '{"success":true,"message":"PostgreSQL 服务启动成功","data":null}' "$reply"
check "initdb ran in the environment's folder" "yes" "$([ -f "$data_a/PG_VERSION" ] && [ ! -e "$install/data" ] && echo yes)"
check "socket in the record folder" "yes" "$([ -S "$envs/envA/postgresql/$version/.s.PGSQL.5433" ] && echo yes)"
check "psql creates a table" "" "$(sql 5433 "create table kept(v text); insert into kept values ('from A')")"
check "status A running" true "$(running envA '{"PGPORT":5433}')"
pid_a=$(postmaster "$data_a")
call start_postgresql_service envA '{"PGPORT":5433}'
check "start while running" true "$(json "$reply" 'j["success"]')"
check "no second server" "$pid_a" "$(postmaster "$data_a")"

# A second environment runs at the same time on its own cluster.
call start_postgresql_service envB '{"PGPORT":5434}'
check "start B" true "$(json "$reply" 'j["success"]')"
check "B has its own cluster" "yes" "$([ -f "$data_b/PG_VERSION" ] && echo yes)"
check "status B running" true "$(running envB '{"PGPORT":5434}')"
pid_b=$(postmaster "$data_b")

# Stopping A ends A's server alone.
cp /bin/sleep "$work/my_postgres_tests"
"$work/my_postgres_tests" 600 &
unrelated=$!
call stop_postgresql_service envA '{"PGPORT":5433}'
check "stop A" '{"success":true,"message":"PostgreSQL 服务停止成功","data":null}' "$reply"
wait_until 60 gone "$pid_a" || { echo "FAIL A's server still runs"; failed=1; }
check "status A stopped" false "$(running envA '{"PGPORT":5433}')"
check "B still runs" "$pid_b" "$([ -d "/proc/$pid_b" ] && postmaster "$data_b")"
check "status B still running" true "$(running envB '{"PGPORT":5434}')"
check "B answers" 1 "$(sql 5434 'select 1')"
check "my_postgres_tests untouched" yes "$(kill -0 "$unrelated" 2>/dev/null && echo yes)"
call stop_postgresql_service envA '{"PGPORT":5433}'
check "stop with nothing running" '{"success":true,"message":"PostgreSQL 服务停止成功","data":null}' "$reply"

# Second start: no initdb, the table is still there; a restart keeps it too.
call start_postgresql_service envA '{"PGPORT":5433}'
check "second start" true "$(json "$reply" 'j["success"]')"
check "initdb ran once per cluster" 2 "$(grep -c '初始化 PostgreSQL 数据目录' "$work/invoke.log")"
check "table survived" "from A" "$(sql 5433 'select v from kept')"
call restart_postgresql_service envA '{"PGPORT":5433}'
check "restart" '{"success":true,"message":"PostgreSQL 服务启动成功","data":null}' "$reply"
check "restart gives a new server" yes "$([ "$(postmaster "$data_a")" != "$pid_a" ] && echo yes)"
check "table after restart" "from A" "$(sql 5433 'select v from kept')"
call stop_postgresql_service envA '{"PGPORT":5433}'

# A port in use (B's): the server's own reason, nothing left running or uncollected.
call start_postgresql_service envA '{"PGPORT":5434}'
check "busy port fails" false "$(json "$reply" 'j["success"]')"
# The server's own reason: its FATAL line and the HINT beside it, not its LOG lines; and
# the failure at ERROR in Quoma's log.
contains "busy port reason" "FATAL:  could not create any TCP/IP sockets" "$reply"
contains "busy port hint" "HINT:  Is another postmaster already running on port 5434?" "$reply"
check "busy port: no LOG line quoted" no "$(case $reply in *' LOG: '*) echo yes ;; *) echo no ;; esac)"
contains "busy port prefix" "启动 PostgreSQL 服务失败: " "$reply"
check "busy port: an ERROR record with the reason" 1 \
  "$(grep -c 'ERROR postgresql: PostgreSQL 15.6 (环境 envA) 启动失败: 服务器在就绪前已退出: .*FATAL:  could not create any TCP/IP sockets' "$work/invoke.log")"
check "status after busy port" false "$(running envA '{"PGPORT":5434}')"
wait_until 60 no_zombie || check "no zombie after a failed start" 0 "$(zombies)"

# Port edge cases: 70000 (or any number outside 1-65535) is refused and not stored, by
# the setter and by a save; a fraction or text is rejected by the command.
ask set_postgresql_port "{\"environmentId\":\"envA\",\"serviceData\":$(record '{}'),\"port\":70000}"
check "set port 70000" '{"success":false,"message":"设置 PostgreSQL 端口失败: 端口无效: 70000，应为 1-65535 的数字","data":null}' "$reply"
for bad in 0 -1 9223372036854775807 '"5433"'; do
  ask save_service_data "{\"environmentId\":\"envA\",\"serviceData\":$(record "{\"PGPORT\":$bad}")}"
  check "save of port $bad refused" false "$(json "$reply" 'j["success"]')"
done
for bad in 5432.5 '"5433"'; do
  ask set_postgresql_port "{\"environmentId\":\"envA\",\"serviceData\":$(record '{}'),\"port\":$bad}"
  contains "port $bad rejected" "rejected: invalid args \`port\` for command \`set_postgresql_port\`" "$reply"
done
check "no odd port stored" 5434 "$(json "$(cat "$envs/envA/postgresql/$version/service.json")" 'j["metadata"]["PGPORT"]')"

# A record with PGDATA uses that folder; without a port it takes the default 5432. Its
# environment's folder is too deep for a unix socket address: the server listens on TCP only.
custom="$work/custom data"
envE=$(printf 'e%.0s' $(seq 100))
call get_postgresql_config "$envE" "{\"PGDATA\":\"$custom\"}"
check "config" "{\"success\":true,\"message\":\"获取配置成功\",\"data\":{\"dataPath\":\"$custom\",\"port\":5432}}" "$reply"
call start_postgresql_service "$envE" "{\"PGDATA\":\"$custom\"}"
check "start with PGDATA" true "$(json "$reply" 'j["success"]')"
check "cluster in PGDATA" yes "$([ -f "$custom/PG_VERSION" ] && [ ! -e "$envs/$envE/postgresql/$version/data" ] && echo yes)"
check "no socket where it cannot fit" "" "$(ls -A "$envs/$envE/postgresql/$version" | grep PGSQL)"
check "text port: default 5432" 1 "$(sql 5432 'select 1')"
call stop_postgresql_service "$envE" "{\"PGDATA\":\"$custom\"}"
check "stop PGDATA server" true "$(json "$reply" 'j["success"]')"

# A folder of the user's files is never a data folder: refused when it is set, naming it.
mkdir -p "$work/occupied" && echo x >"$work/occupied/file"
ask save_service_data "{\"environmentId\":\"envF\",\"serviceData\":$(record "{\"PGDATA\":\"$work/occupied\"}")}"
check "occupied folder refused" "false yes" \
  "$(json "$reply" 'j["success"]') $(json "$reply" 'j["message"]' | grep -qF "数据目录不为空: \"$work/occupied\"" && echo yes)"
# initdb's own failure is answered with its standard error (here: a locale it does not know).
call save_service_data envF '{"PGPORT":5435}'
reply=$(LC_ALL=xx_XX.UTF-8 "$QUOMA_BINARY_DIR/quoma-invoke" start_postgresql_service \
  "{\"environmentId\":\"envF\",\"serviceData\":$(record '{"PGPORT":5435}')}" 2>>"$work/invoke.log")
check "initdb failure" false "$(json "$reply" 'j["success"]')"
contains "initdb failure text" "初始化数据库失败: initdb: " "$(json "$reply" 'j["message"]')"
check "no server after initdb failure" false "$(running envF '{"PGPORT":5435}')"

# Deleting the installed version leaves every environment's databases alone.
call stop_postgresql_service envB '{"PGPORT":5434}'
ask delete_service "{\"serviceType\":\"postgresql\",\"version\":\"$version\"}"
check "delete installed version" "{\"message\":\"postgresql $version 删除成功\",\"success\":true}" "$reply"
check "A's data kept" yes "$([ -f "$data_a/PG_VERSION" ] && [ -d "$data_a/base" ] && echo yes)"
check "B's data kept" yes "$([ -f "$data_b/PG_VERSION" ] && [ -d "$data_b/base" ] && echo yes)"
call get_postgresql_service_status envA '{"PGPORT":5433}'
check "status without install" '{"success":false,"message":"postgres 可执行文件不存在","data":null}' "$reply"

eval "exec ${Q[1]}>&-"
wait "$invoke_pid" 2>/dev/null
if [ $failed -ne 0 ]; then
  echo "--- invoke log"; tail -n 40 "$work/invoke.log"
  exit 1
fi
echo "postgresql server: all checks passed"
