#!/usr/bin/env bash
# Quoma run as root, with the real MariaDB and PostgreSQL (the sandbox's own root, in its
# user and PID namespaces): a start the engine would refuse is refused before anything
# runs, saying to run Quoma as a normal user, and logged at ERROR; MariaDB's temporary
# server, refusing root itself, answers with its own reason line, not its warnings.
# needs-rig: mariadb postgresql
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" --root -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
[ "$(id -u)" = 0 ] || { echo "FAIL not root in the sandbox"; exit 1; }
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz
mf_with_postgresql 15.6
normal_user="请以普通用户运行 Quoma"

# MariaDB: no my.cnf yet (the start would initialise the folder), so mysqld would refuse.
store r1
start_watch
for cmd in start restart; do
  call "${cmd}_${TYPE}_service" "$(record r1)"
  check "$cmd refused" false "$(reply_field 'r["success"]')"
  check_has "$cmd: the cause and the remedy" "MariaDB 不能以 root 用户运行 (mysqld 拒绝 root)，$normal_user" \
    "$(reply_field 'r["message"]')"
  check "$cmd: no my.cnf named before there is one" false "$(reply_field '"my.cnf" in r["message"]')"
done
stop_watch
check "nothing ran" "" "$(ls "$WATCH_DIR")"
check "nothing made" "service.json" "$(ls "$(folder r1)" | grep -vxE "(server|service\.json)\.lock" | paste -sd' ')"
check "the refusals at ERROR" 2 "$(grep -c "ERROR mariadb: MariaDB 10.11.6 (环境 r1) 启动失败: .*$normal_user" "$MF_LOG")"

# The initialisation's temporary server refuses root on its own: the reply leads with
# mysqld's reason, which its log does not mark, not with the warnings before it.
call "initialize_$TYPE" "$(record r1),\"rootPassword\":\"pw\""
check "initialisation as root fails" false "$(reply_field 'r["success"]')"
check_has "mysqld's own reason" "临时服务器启动失败: 服务器在就绪前已退出: $INSTALL/bin/mysqld: Please consult the MariaDB Documentation to find out how to run mariadbd as root!" \
  "$(reply_field 'r["message"]')"
check "no warning quoted" false "$(reply_field '"[Warning]" in r["message"]')"

# PostgreSQL: initdb and postgres both refuse root.
pg_record='"environmentId":"p1","serviceData":{"id":"pg-p1","name":"PostgreSQL","type":"postgresql","version":"15.6","status":"active","metadata":{"PGPORT":5491},"createdAt":"t","updatedAt":"t"}'
mkdir -p "$HOME/.quoma/envs/p1"
call save_service_data "$pg_record"
for cmd in start restart; do
  call "${cmd}_postgresql_service" "$pg_record"
  check "postgresql $cmd refused" "{\"success\":false,\"message\":\"PostgreSQL 不能以 root 用户运行 (initdb 和 postgres 都拒绝 root)，$normal_user\",\"data\":null}" "$reply"
done
check "no cluster made" no "$([ -e "$HOME/.quoma/envs/p1/postgresql/15.6/data" ] && echo yes || echo no)"
check "no server ran" 0 "$(pgrep -x postgres | grep -c . || true)"
check "postgresql's refusals at ERROR" 2 \
  "$(grep -c "ERROR postgresql: PostgreSQL 15.6 (环境 p1) 启动失败: PostgreSQL 不能以 root 用户运行" "$MF_LOG")"
finish "server start as root"
