#!/usr/bin/env bash
# MariaDB settings with the real server: a port saved on a stopped record is the one the next
# start listens on, and one saved while it runs waits for the restart; folders chosen before
# the first start are where the server keeps its data and logs, and a reset refills them;
# another data folder once initialised is refused and changes nothing; the configuration read
# names the record's my.cnf and what the server uses.
# needs-rig: mariadb
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/rig/mysql_family.sh"
mf_setup mariadb 10.11.6 mariadb-10.11.6-linux-systemd-x86_64.tar.gz

# The call arguments with the record as stored (as the page's copy holds it), or as new.
stored() {
  local file
  file="$(folder "$1")/service.json"
  [ -f "$file" ] || { record "$1"; return; }
  printf '"environmentId":"%s","serviceData":%s' "$1" \
    "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), ensure_ascii=False))' "$file")"
}
# served <port>: "port datadir" of the server answering there over TCP, empty for none.
served() {
  "$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P"$1" --connect-timeout=5 -N --batch \
    -e 'SELECT @@port, @@datadir' 2>/dev/null | tr '\t' ' '
}
config_field() {  # env id, key of the configuration read's data
  call get_mariadb_config "$(stored "$1")"
  reply_field "r['data']['$2']"
}
sums() { cat "$@" | sha256sum; }
ok_reply() { printf '{"success":true,"message":"%s","data":null}' "$1"; }

call download_mariadb "\"version\":\"$VERSION\""
check "download" true "$(reply_field 'r["success"]')"

# e1: started once with the defaults and stopped; then port 3317 saved and started.
f1=$(folder e1)
store e1
store e2
call start_mariadb_service "$(record e1)"
check "first start" true "$(reply_field 'r["success"]')"
check "the defaults: 3306" "3306 $f1/data/" "$(served 3306)"
call stop_mariadb_service "$(record e1)"
call set_mariadb_port "$(stored e1),\"port\":3317"
check "port saved on the stopped record" "$(ok_reply 设置端口成功)" "$reply"
call start_mariadb_service "$(stored e1)"
check "start" true "$(reply_field 'r["success"]')"
check "the server listens on 3317" "3317 $f1/data/" "$(served 3317)"
check "and not on 3306" "" "$(served 3306)"
check "the read shows 3317" 3317 "$(config_field e1 port)"
check "the read names my.cnf" "$f1/my.cnf" "$(config_field e1 configPath)"
check "the read names the data folder" "$f1/data" "$(config_field e1 dataPath)"

# Another data folder once initialised: refused, and nothing changes.
before=$(sums "$f1/my.cnf" "$f1/service.json")
call set_mariadb_data_path "$(stored e1),\"dataPath\":\"$TMPDIR/elsewhere\""
check "another data folder refused" false "$(reply_field 'r["success"]')"
check_has "with its reason" "MariaDB 的数据目录已初始化于 \"$f1/data\"，不能改为" "$(reply_field 'r["message"]')"
check "nothing changed" "$before" "$(sums "$f1/my.cnf" "$f1/service.json")"
[ ! -e "$TMPDIR/elsewhere" ] || { echo "FAIL the refused folder was made"; fail=1; }
check "the server still serves" "3317 $f1/data/" "$(served 3317)"

# A port saved while the server runs waits for the restart.
call set_mariadb_port "$(stored e1),\"port\":3318"
check "saved while running" "$(ok_reply 设置端口成功，重启服务后生效)" "$reply"
check "still on 3317" "3317 $f1/data/" "$(served 3317)"
call restart_mariadb_service "$(stored e1)"
check "restart" true "$(reply_field 'r["success"]')"
check "on 3318 after the restart" "3318 $f1/data/" "$(served 3318)"
call stop_mariadb_service "$(record e1)"

# e2: its data and log folders and its port chosen before the first start.
f2=$(folder e2)
chosen="$TMPDIR/chosen data"
logs="$TMPDIR/chosen logs"
call set_mariadb_data_path "$(record e2),\"dataPath\":$(json_text "$chosen")"
check "data folder chosen" "$(ok_reply 设置数据目录成功)" "$reply"
call set_mariadb_log_path "$(stored e2),\"logPath\":$(json_text "$logs")"
check "log folder chosen" "$(ok_reply 设置日志目录成功)" "$reply"
call set_mariadb_port "$(stored e2),\"port\":3319"
check "the read before the start: the chosen folder" "$chosen" "$(config_field e2 dataPath)"
call start_mariadb_service "$(stored e2)"
check "first start with the chosen folders" true "$(reply_field 'r["success"]')"
check "the data lands in the chosen folder" "3319 $chosen/" "$(served 3319)"
[ -d "$chosen/mysql" ] && [ ! -e "$f2/data" ] || { echo "FAIL the data is not (only) in $chosen"; fail=1; }
[ -s "$logs/error.log" ] || { echo "FAIL no error log in $logs"; fail=1; }
check "the read after: the log folder" "$logs" "$(config_field e2 logPath)"

# A reset empties the chosen folder and initialises it again.
"$INSTALL/bin/mysql" --no-defaults -uroot -h127.0.0.1 -P3319 -e 'CREATE DATABASE gone'
call stop_mariadb_service "$(record e2)"
call initialize_mariadb "$(stored e2),\"rootPassword\":\"\",\"reset\":true"
check "reset" true "$(reply_field 'r["success"]')"
check "reset into the chosen folder" "$chosen 3319" "$(reply_field 'r["data"]["dataPath"] + " " + r["data"]["port"]')"
[ -d "$chosen/mysql" ] && [ ! -e "$chosen/gone" ] || { echo "FAIL the reset did not refill $chosen"; fail=1; }
call start_mariadb_service "$(stored e2)"
check "start after the reset" "3319 $chosen/" "$(served 3319)"
call stop_mariadb_service "$(record e2)"
check "nothing half-done" "" "$(ls -A "$f1/.initialising" "$f2/.initialising" 2>/dev/null)"

finish "mariadb settings"
