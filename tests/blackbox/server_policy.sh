#!/usr/bin/env bash
# One policy, five servers: MySQL (the rig's stand-in archive), MariaDB and PostgreSQL
# (Debian's real servers), MongoDB (the stand-in mongod) and the really built nginx, each
# on a record of its own, all at once. For each engine, its row of the table below says
# what it answers:
# - a stop of a server that never ran;
# - a start with what the record left running: ended first, and the reply names it;
# - a setting while the start is held (its program held before it runs, the record's lock
#   with the start): the setters of the databases wait for the start and answer from the
#   state after it; a save that moves the server's files goes through the guard, which is
#   bounded (it runs under the service-data manager's lock) and refuses while the start
#   lasts. Nothing of the setting interleaves with the start;
# - a stop with what the record left running: ended after the server, named in the reply
#   (MySQL, MariaDB and MongoDB with their running server beside it).
# What a record leaves: PostgreSQL a killed postmaster's busy backend, nginx a killed
# master's workers, the others a process of the record's program tied to the record that
# serves nothing (its arguments or its working folder).
# needs-rig: mariadb postgresql mongodb nginx_source
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"

work=$TMPDIR/policy
mkdir -p "$work/www" "$work/out"
log=$work/invoke.log
invoke=$QUOMA_BINARY_DIR/quoma-invoke
for rig in mariadb mongodb nginx_source postgresql; do ln -s "$QUOMA_RIG_DIR/$rig" "$work/www/$rig"; done
serve_folder "$work/www" "$work/http.log"
[ -n "$port" ] || fail "loopback server did not start"
mysql_archive=mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz maria_archive=mariadb-10.11.6-linux-systemd-x86_64.tar.gz
python3 - "$port" "$QUOMA_RIG_DIR" "$mysql_archive" "$maria_archive" >"$work/sources.json" <<'PY'
import json, sys
port, rig, mysql, maria = sys.argv[1:]
base = f"http://127.0.0.1:{port}"
sums = dict(reversed(l.split()) for l in open(f"{rig}/mariadb/SHA256SUMS") if l.strip())
mongo = json.load(open(f"{rig}/mongodb/digests.json"))
print(json.dumps({"services": {
    "mysql": {"urls": [base + "/mariadb/{archive}"], "sha256": {mysql: sums[mysql]}},
    "mariadb": {"urls": [base + "/mariadb/{archive}"], "sha256": {maria: sums[maria]}},
    "postgresql": {"urls": [base + "/postgresql/www/{archive}"], "sha256List": base + "/postgresql/www/{archive}.sha256"},
    "mongodb": {"urls": [base + "/mongodb/www/linux/{archive}"], "sha256List": base + "/mongodb/www/linux/{archive}.sha256",
                "shell": {"urls": [base + "/mongodb/www/compass/{archive}"],
                          "sha256": {k: v for k, v in mongo.items() if k.startswith("mongosh-")}}},
    "nginx": {"urls": [base + "/nginx_source/www/download/{archive}"]}}}))
PY
export QUOMA_SOURCES=$work/sources.json

# The table, one row per engine: version; environment; port; the program its start runs
# (below the install; held there); the answer to a stop of a server that never ran; the
# setting made while the start is held, whether it waits for the start ("waits") or is
# refused while the start lasts ("refused"), and its answer. The start's and the stop's answers with leftovers are the same for all:
# success, the engine's words, the leftovers named.
rows=(
  "mysql;8.0.35;m1;3506;bin/mysqld;false 停止失败: MySQL 服务未运行;set_mysql_port;waits;true 设置端口成功，重启服务后生效"
  "mariadb;10.11.6;a1;3507;bin/mariadbd;false 停止失败: MariaDB 服务未运行;set_mariadb_port;waits;true 设置端口成功，重启服务后生效"
  "postgresql;15.6;p1;5707;bin/postgres;true PostgreSQL 服务停止成功;set_postgresql_port;waits;true 设置 PostgreSQL 端口成功"
  "mongodb;8.2.1;g1;27117;bin/mongod;true 停止 MongoDB 成功;save_service_data;refused;false MongoDB 8.2.1 (环境 g1) 正在启动、停止或初始化，请稍后再试"
  "nginx;1.22.1;n1;18090;sbin/nginx;false 停止 Nginx 服务失败: 停止 Nginx 失败: 没有找到使用配置文件 {conf} 运行的 Nginx 主进程;save_service_data;refused;false Nginx 1.22.1 (环境 n1) 正在启动、停止或初始化，请稍后再试"
)
started_text() {  # engine conf
  case $1 in
    mysql) echo "MySQL 启动命令已发送" ;; mariadb) echo "MariaDB 启动命令已发送" ;;
    postgresql) echo "PostgreSQL 服务启动成功" ;; mongodb) echo "MongoDB 启动命令已发送（使用配置文件: $2）" ;;
    nginx) echo "Nginx 服务启动成功" ;;
  esac
}
stopped_text() {
  case $1 in
    mysql) echo "停止 MySQL 成功" ;; mariadb) echo "停止 MariaDB 成功" ;; postgresql) echo "PostgreSQL 服务停止成功" ;;
    mongodb) echo "停止 MongoDB 成功" ;; nginx) echo "Nginx 服务停止成功" ;;
  esac
}
ended_note() { printf ' (已结束上次留下的 %s 个进程: %s)' "$#" "$(echo "$@" | sed 's/ /, /g')"; }

# call <command> <json body>: the reply in $reply. In the background (bg_call <file> …)
# the reply goes to the file and the caller's pid to $caller.
call() { reply=$(printf '%s {%s}\n' "$1" "$2" | "$invoke" --lines 2>>"$log"); }
bg_call() { printf '%s {%s}\n' "$2" "$3" | "$invoke" --lines >"$1" 2>>"$log" & caller=$!; }
said() { printf '%s %s' "$(json "$1" 'j["success"]')" "$(json "$1" 'j["message"]')"; }
alive() { kill -0 "$1" 2>/dev/null && echo alive; }

# A process of the record's program that serves nothing: `program` run as a sleeper with
# its arguments, in `folder`. Its pid in $left.
fake_leftover() {  # program folder arguments…
  local program=$1 folder=$2
  shift 2
  (cd "$folder" && exec -a "$program" python3 -c 'import time; time.sleep(600)' "$@") &
  left=$!
  wait_until 30 sh -c "tr '\\0' '\\n' </proc/$left/cmdline | head -n 1 | grep -qx -- '$program'" || echo "FAIL no leftover of $program"
}

# The start held before its server runs, while the gate file is there: a loop at the top
# of a script program, or a script in place of a binary that runs a copy of it once the
# gate has gone (unhold puts the binary back). The binary's file is replaced, not moved:
# what runs of it keeps the program's path, so that it is still the record's. The program
# touches the mark file while it waits.
hold() {  # program gate mark
  local real
  real=$(readlink -f "$1")
  : >"$2"
  if head -c 2 "$real" | grep -q '#!'; then
    python3 - "$real" "$2" "$3" <<'PY'
import sys
path, gate, mark = sys.argv[1:]
lines = open(path).read().split("\n")
if "python" in lines[0]:
    hold = ["import os, time", f"while os.path.exists({gate!r}):", f"    open({mark!r}, 'w').close(); time.sleep(0.05)"]
else:
    hold = [f"while [ -e '{gate}' ]; do : >'{mark}'; sleep 0.05; done"]
open(path + ".new", "w").write("\n".join(lines[:1] + hold + lines[1:]))
PY
    chmod --reference="$real" "$real.new"
    mv "$real.new" "$real"
  else
    cp -p "$real" "$real.held"
    rm "$real"
    printf '#!/bin/bash\nwhile [ -e %q ]; do : >%q; sleep 0.05; done\nexec -a "$0" %q "$@"\n' "$2" "$3" "$real.held" >"$real"
    chmod 755 "$real"
  fi
}
unhold() {  # program
  local real
  real=$(readlink -f "$1")
  [ -e "$real.held" ] && mv -f "$real.held" "$real"
  return 0
}

# The leftovers of each engine before the start and after it; their pids in $leftovers.
pg_sql() { "$HOME/.quoma/services/postgresql/15.6/bin/psql" -X -q -t -A -h 127.0.0.1 -p "$1" -d postgres -c "$2" 2>&1; }
busy="select count(*) from generate_series(1, 100000000000)"
busy_backend() { leftovers=$(pg_sql "$1" "select pid from pg_stat_activity where query = '$busy'") && [ -n "$leftovers" ]; }
postmaster_killed() {  # folder port: a busy backend outlives its killed postmaster
  local pm
  pg_sql "$2" "$busy" >/dev/null &
  wait_until 60 busy_backend "$2" || echo "FAIL no busy backend"
  pm=$(head -n 1 "$1/data/postmaster.pid")
  kill -KILL "$pm"
  wait_until 60 sh -c "! kill -0 $pm 2>/dev/null"
}
nginx_workers() {  # folder
  local p d
  d=$(realpath "$1")
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in */services/nginx/*/sbin/nginx*) ;; *) continue ;; esac
    [ "$(readlink "$p/cwd")" = "$d" ] && echo "${p#/proc/}"
  done | sort -n | paste -sd' '
}
master_killed() {  # folder conf
  local master
  master=$(pgrep -f "^nginx: master process .* -c $2\$")
  [ -n "$master" ] || { echo "FAIL no nginx master"; failed=1; return; }
  kill -KILL "$master"
  wait_until 60 sh -c "! kill -0 $master 2>/dev/null"
  leftovers=$(nginx_workers "$1")
}
leave() {  # engine install folder conf port: what the record leaves, in $leftovers
  case $1 in
    mysql | mariadb) fake_leftover "$2/bin/mysqld" / "--defaults-file=$3/my.cnf" && leftovers=$left ;;
    mongodb) fake_leftover "$2/bin/mongod" "$3" --config "$4" && leftovers=$left ;;
    postgresql) postmaster_killed "$3" "$5" ;;
    nginx) master_killed "$3" "$4" ;;
  esac
}

row() {
  local engine version env p program none setting waits answer
  IFS=';' read -r engine version env p program none setting waits answer <<<"$1"
  local install=$HOME/.quoma/services/$engine/$version folder=$HOME/.quoma/envs/$env/$engine/$version
  local conf="" rec meta name=$engine out=$work/out/$engine
  mkdir -p "$HOME/.quoma/envs/$env"
  call "download_$engine" "\"version\":\"$version\""
  wait_until 600 test -e "$install/$program" || { echo "FAIL $name: install: $reply"; exit 1; }

  case $engine in
    mysql) meta="{\"MYSQL_PORT\":\"$p\"}" ;;
    mariadb) meta="{\"MARIADB_PORT\":\"$p\"}" ;;
    postgresql) meta="{\"PGPORT\":$p}" ;;
    mongodb)
      conf=$HOME/mongodb-$env.conf
      printf 'systemLog:\n  destination: file\n  path: %s/logs/mongod.log\n  logAppend: true\nstorage:\n  dbPath: %s/data\nnet:\n  port: %s\n  bindIp: 127.0.0.1\n' \
        "$folder" "$folder" "$p" >"$conf"
      meta="{\"MONGODB_CONFIG\":\"$conf\"}" ;;
  esac
  if [ "$engine" = nginx ]; then
    call create_service_data "\"environmentId\":\"$env\",\"request\":{\"id\":\"s-$env\",\"name\":\"nginx\",\"type\":\"nginx\",\"version\":\"$version\"}"
    rec=$(json "$reply" 'json.dumps(j["data"]["serviceData"], ensure_ascii=False)')
    conf=$(json "$reply" 'j["data"]["serviceData"]["metadata"]["NGINX_CONF"]')
    sed -i "s/listen       8080;/listen       $p;/" "$conf"
  else
    rec="{\"id\":\"s-$env\",\"name\":\"$engine\",\"type\":\"$engine\",\"version\":\"$version\",\"status\":\"active\",\"metadata\":$meta,\"createdAt\":\"t\",\"updatedAt\":\"t\"}"
    call save_service_data "\"environmentId\":\"$env\",\"serviceData\":$rec"
  fi
  check "$name: stored" true "$(json "$reply" 'j["success"]')"
  local args="\"environmentId\":\"$env\",\"serviceData\":$rec"

  # A stop of a server that never ran.
  call "stop_${engine}_service" "$args"
  check "$name: stop of a stopped server" "${none//\{conf\}/$conf}" "$(said "$reply")"

  # Leftovers before the start: PostgreSQL and nginx leave them from a server killed.
  if [ "$engine" = postgresql ] || [ "$engine" = nginx ]; then
    call "start_${engine}_service" "$args"
    check "$name: first start" "true $(started_text "$engine" "$conf")" "$(said "$reply")"
  fi
  leave "$engine" "$install" "$folder" "$conf" "$p"
  local before=$leftovers

  # The start, held before its server runs, with the setting made meanwhile.
  local gate=$work/gate-$engine mark=$work/held-$engine
  hold "$install/$program" "$gate" "$mark"
  bg_call "$out.start" "start_${engine}_service" "$args"
  local starter=$caller
  wait_until 300 test -e "$mark" || echo "FAIL $name: the start never reached its program"
  case $setting in
    set_*_port) bg_call "$out.setting" "$setting" "$args,\"port\":$((p + 100))" ;;
    save_service_data)
      local moved
      moved=$(json "$rec" "json.dumps(dict(j, metadata=dict(j['metadata'], **{'$( [ "$engine" = nginx ] && echo NGINX_CONF || echo MONGODB_CONFIG)': '$HOME/moved.conf'})), ensure_ascii=False)")
      bg_call "$out.setting" save_service_data "\"environmentId\":\"$env\",\"serviceData\":$moved" ;;
  esac
  local setter=$caller
  if [ "$waits" = waits ]; then
    # It waits on the record's lock, which the held start has.
    wait_until 60 sh -c "ls -l /proc/$setter/fd 2>/dev/null | grep -q '$folder/server.lock' || ! kill -0 $setter 2>/dev/null"
    check "$name: the setting waits for the start" alive "$(alive "$setter")"
  else
    wait_until 60 sh -c "! kill -0 $setter 2>/dev/null"
  fi
  check "$name: the start still held" alive "$(alive "$starter")"
  rm -f "$gate"
  wait "$starter"
  wait "$setter"
  unhold "$install/$program"
  local server
  case $engine in
    mysql | mariadb) server=$(head -n 1 "$folder/tmp/mysql.pid") ;;
    postgresql) server=$(head -n 1 "$folder/data/postmaster.pid") ;;
    mongodb) server=$(head -n 1 "$folder/mongod.pid") ;;
    nginx) server=$(pgrep -f "^nginx: master process .* -c $conf\$") ;;
  esac
  # shellcheck disable=SC2086
  check "$name: start with leftovers" "true $(started_text "$engine" "$conf")$(ended_note $before)" "$(said "$(cat "$out.start")")"
  for pid in $before; do check "$name: leftover $pid ended before the start" "" "$(alive "$pid")"; done
  check "$name: the setting while the start is held" "$answer" "$(said "$(cat "$out.setting")")"

  # A stop with what the record left: the databases beside their running server.
  leave "$engine" "$install" "$folder" "$conf" "$p"
  call "stop_${engine}_service" "$args"
  # shellcheck disable=SC2086
  check "$name: stop with leftovers" "true $(stopped_text "$engine")$(ended_note $leftovers)" "$(said "$reply")"
  for pid in $server $leftovers; do check "$name: $pid ended by the stop" "" "$(alive "$pid")"; done
  exit "$failed"
}

jobs=()
for r in "${rows[@]}"; do
  (row "$r") &
  jobs+=($!)
done
for j in "${jobs[@]}"; do wait "$j" || failed=1; done

if [ $failed -ne 0 ]; then tail -n 40 "$log"; exit 1; fi
echo "server policy: all checks passed"
