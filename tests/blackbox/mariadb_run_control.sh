#!/usr/bin/env bash
# MariaDB run control with the real server (Debian's 10.11 in the vendor layout, from the
# rig): install, first start initialising the record's folder, a table that survives a
# restart, two records on two ports, a port already taken, the application killed while
# its server runs, a data root whose path needs quoting in my.cnf, and one holding a blank,
# which the engine's install script cannot take.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz

basic_flow e1

# A process of ours whose name holds "mysqld": never found, never stopped.
cp /bin/sleep "$TMPDIR/mysqld-tests"
"$TMPDIR/mysqld-tests" 600 &
bystander=$!

# e2 meets e1 on port 3306: the start fails with the server's own reason, no zombie.
store e2
call start_mariadb_service "$(record e2)"
check "port taken: failure" false "$(reply_field 'r["success"]')"
check_has "port taken: the log's reason" "Address already in use" "$(reply_field 'r["message"]')"
check_has "port taken: command words" "启动失败: " "$(reply_field 'r["message"]')"
# The server's own reason line leads, not its warnings; Quoma's log has it at ERROR.
check_has "port taken: the server's [ERROR] line first" "启动失败: 服务器在就绪前已退出: " \
  "$(reply_field 'r["message"].split("[ERROR]")[0]')"
check "port taken: no warning quoted" false "$(reply_field '"[Warning]" in r["message"] or "[Note]" in r["message"]')"
check "port taken: an ERROR record with the reason" 1 \
  "$(grep -c 'ERROR mariadb: MariaDB 10.11.6 (环境 e2) 启动失败: 服务器在就绪前已退出: .*Address already in use' "$MF_LOG")"
wait_until 60 test "$(zombies)" = 0 || { echo "FAIL a zombie is left"; ps -eo pid,stat,args; fail=1; }
check "e2 not running" false "$(running e2)"

# The first start initialised e2's folder; its own port lets it run beside e1.
sed -i 's/^port = 3306$/port = 3307/' "$(folder e2)/my.cnf"
call start_mariadb_service "$(record e2)"
check "e2 on 3307" true "$(reply_field 'r["success"]')"
check "both run: e1" true "$(running e1)"
check "both run: e2" true "$(running e2)"
check "e2 answers on TCP 3307" 1 "$("$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3307 -N -e 'SELECT 1')"

call stop_mariadb_service "$(record e1)"
check "stop e1" true "$(reply_field 'r["success"]')"
check "e1 stopped" false "$(running e1)"
check "e2 untouched" true "$(running e2)"
kill -0 "$bystander" 2>/dev/null || { echo "FAIL the mysqld-tests process was stopped"; fail=1; }

call stop_mariadb_service "$(record e1)"
check "stop when not running" '{"success":false,"message":"停止失败: MariaDB 服务未运行","data":null}' "$reply"

# The application killed while its server runs: a new process finds it and stops it.
"$INVOKE" start_mariadb_service "{$(record e1)}" >/dev/null 2>>"$MF_LOG" &
app=$!
wait_until 120 test -s "$(folder e1)/tmp/mysql.pid" || { echo "FAIL e1 did not start"; fail=1; }
{ kill -9 "$app" && wait "$app"; } 2>/dev/null
wait_until 120 test "$(running e1)" = true || { echo "FAIL a new process does not see e1 running"; fail=1; }
call stop_mariadb_service "$(record e1)"
check "stop after the application was killed" true "$(reply_field 'r["success"]')"
check "e1 stopped again" false "$(running e1)"

call stop_mariadb_service "$(record e2)"
check "stop e2" true "$(reply_field 'r["success"]')"
kill -0 "$bystander" 2>/dev/null || { echo "FAIL the mysqld-tests process was stopped"; fail=1; }
kill "$bystander"

# A data root with '#', '\' and quotes in its path: the server reads my.cnf's paths back.
odd="$TMPDIR/r#o\"t'\\x"
mkdir -p "$odd/.quoma/services/mariadb"
cp -a "$INSTALL" "$odd/.quoma/services/mariadb/"
HOME=$odd store e3
HOME=$odd call start_mariadb_service "$(record e3)"
check "odd data root: start" true "$(reply_field 'r["success"]')"
HOME=$odd call get_mariadb_service_status "$(record e3)"
check "odd data root: found by its pid file" true "$(reply_field 'r["data"]["isRunning"]')"
f="$odd/.quoma/envs/e3/mariadb/10.11.6"
[ -S "$f/tmp/mysql.sock" ] || { echo "FAIL no socket at the odd path"; fail=1; }
check "odd data root: paths read back" \
  "--datadir=$f/data|--socket=$f/tmp/mysql.sock|--pid-file=$f/tmp/mysql.pid|--log-error=$f/logs/error.log" \
  "$("$INSTALL/bin/my_print_defaults" --defaults-file="$f/my.cnf" mysqld | grep -E '^--(datadir|socket|pid-file|log-error)=' | paste -sd'|')"
HOME=$odd call stop_mariadb_service "$(record e3)"
check "odd data root: stop" true "$(reply_field 'r["success"]')"

# With a blank, the engine's own install script cannot run (it splits its folder names):
# the first start says what to do instead, before anything is made for the record.
odd="$TMPDIR/r o"
mkdir -p "$odd/.quoma/services/mariadb"
cp -a "$INSTALL" "$odd/.quoma/services/mariadb/"
HOME=$odd store e4
HOME=$odd call start_mariadb_service "$(record e4)"
check "blank in the data root: refused" \
  "启动失败: MariaDB 的初始化脚本 mysql_install_db 无法处理路径中的空格: \"$odd/.quoma/services/mariadb/10.11.6\"，请将数据目录换到不含空格的路径" \
  "$(reply_field 'r["message"]')"
check "blank in the data root: nothing made for the record" "service.json" \
  "$(ls -A "$odd/.quoma/envs/e4/mariadb/10.11.6" | grep -vxE "(server|service\.json)\.lock" | paste -sd' ')"

finish "mariadb run control"
