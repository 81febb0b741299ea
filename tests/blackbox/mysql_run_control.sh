#!/usr/bin/env bash
# MySQL run control through the stand-in archive (MariaDB's server behind MySQL's
# mysqld, which maps --initialize-insecure): install from a .tar.xz, first start
# initialising the record's folder, a table that survives a stop and start, restart.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mysql 8.0.35 mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz

basic_flow m1
check "the MySQL folder has MySQL's general log" "general_log_file = $(folder m1)/logs/mysql.log" \
  "$(grep '^general_log_file' "$(folder m1)/my.cnf")"
call stop_mysql_service "$(record m1)"
check "stop" '{"success":true,"message":"停止 MySQL 成功","data":null}' "$reply"
check "stopped" false "$(running m1)"
call stop_mysql_service "$(record m1)"
check "stop when not running" '{"success":false,"message":"停止失败: MySQL 服务未运行","data":null}' "$reply"

finish "mysql run control"
