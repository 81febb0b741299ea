#!/usr/bin/env bash
# The real nginx 1.22.1 source through the commands, as an ordinary user in the test
# sandbox: a data root nginx cannot run from (a '$') is refused before any download; the
# source comes from a loopback server behind a 404 first address and is built and
# installed by the install task under a data root with a blank and a quote, which the
# build never sees; two environments' servers run at once on their own ports, serve
# their pages, reload a changed page folder, and stop one after the other, leaving no
# zombie and no stray worker. While a server runs, its record, version, configuration path
# and activation stay; workers whose master was killed are still the record's server.
# needs-rig: nginx_source
set -u
[ -n "${QUOMA_IN_SANDBOX:-}" ] || exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$0" "$@"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
work=$(mktemp -d)
fail=0
check() {  # name expected actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
# field <json> <python expression on j>
field() { python3 -c 'import json,sys; j=json.loads(sys.argv[1]); print(eval(sys.argv[2]))' "$1" "$2"; }
invoke() { "$bin" "$@" 2>>"$work/invoke.log"; }
nginx_pids() {  # every process running an installed nginx program
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in */services/nginx/*/sbin/nginx) echo "${p#/proc/}" ;; esac
  done
}

serve_folder "$QUOMA_RIG_DIR/nginx_source/www" "$work/server.log"
[ -n "$port" ] || { echo "FAIL loopback server did not start"; exit 1; }
cat >"$work/sources.json" <<JSON
{"services": {"nginx": {
  "urls": ["http://127.0.0.1:$port/missing/{archive}", "http://127.0.0.1:$port/download/{archive}"]}}}
JSON
export QUOMA_SOURCES="$work/sources.json"

# A data root nginx cannot run from (it reads a '$' in its paths as a variable) is
# refused before anything is fetched.
mkdir -p "$work/with \$x"
out=$(HOME="$work/with \$x" invoke download_nginx '{"version":"1.22.1"}')
check "refused data root: success" False "$(field "$out" 'j["success"]')"
case "$(field "$out" 'j["message"]')" in
  "下载 Nginx 失败: 无法在 "*'$'*) ;;
  *) echo "FAIL refused data root message: $out"; fail=1 ;;
esac
check "nothing fetched for the refused root" 0 "$(grep -c 'GET /' "$work/server.log")"

# The build takes no path of the data root: blanks and quotes in it are fine.
export HOME="$work/home with blank 'q'"
mkdir -p "$HOME"
install="$HOME/.quoma/services/nginx/1.22.1"
out=$(invoke download_nginx '{"version":"1.22.1"}')
check "download message" "Nginx 1.22.1 下载完成" "$(field "$out" 'j["message"]')"
grep -q "Nginx 1.22.1 安装成功" "$work/invoke.log" || { echo "FAIL build: no install record"; tail -40 "$work/invoke.log"; exit 1; }
check "first address was the 404" 1 "$(grep -c 'GET /missing/nginx-1.22.1.tar.gz' "$work/server.log")"
check "installed" '{"success":true,"message":"Nginx 已安装","data":{"installed":true}}' \
  "$(invoke check_nginx_installed '{"version":"1.22.1"}')"
check "program mode" 755 "$(stat -c %a "$install/sbin/nginx")"
check "sources and archive removed" "" "$(ls -d "$install/src" "$install/nginx-1.22.1.tar.gz" 2>/dev/null)"
check "modules built in" "yes" "$("$install/sbin/nginx" -V 2>&1 | grep -q -- '--with-http_v2_module' && echo yes)"

# Two environments, each with its default nginx.conf on a port of its own.
declare -A record conf
for env in e1 e2; do
  invoke create_environment "{\"environment\":{\"id\":\"$env\",\"name\":\"$env\",\"status\":\"inactive\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}}" >/dev/null
  out=$(invoke create_service_data "{\"environmentId\":\"$env\",\"request\":{\"id\":\"ng-$env\",\"name\":\"Nginx\",\"type\":\"nginx\",\"version\":\"1.22.1\"}}")
  record[$env]=$(field "$out" 'json.dumps(j["data"]["serviceData"])')
  conf[$env]=$(field "$out" 'j["data"]["serviceData"]["metadata"]["NGINX_CONF"]')
done
sed -i 's/listen       8080;/listen       18081;/' "${conf[e1]}"
sed -i 's/listen       8080;/listen       18082;/' "${conf[e2]}"
call() { invoke "$1" "{\"environmentId\":\"$2\",\"serviceData\":${record[$2]}}"; }
status_of() { field "$(call get_nginx_service_status "$1")" 'j["data"]["status"]'; }

check "status before start" stopped "$(status_of e1)"
check "start e1" '{"success":true,"message":"Nginx 服务启动成功","data":null}' "$(call start_nginx_service e1)"
check "status e1 running" running "$(status_of e1)"
page=$(curl -s --max-time 10 http://127.0.0.1:18081/)
case "$page" in *"Welcome to nginx!"*) ;; *) echo "FAIL default page: $page"; fail=1 ;; esac
# A start while the record's master runs answers success and starts nothing.
master_before=$(pgrep -f "nginx: master process" | sort | paste -sd' ')
check "a second start starts nothing" True "$(field "$(call start_nginx_service e1)" 'j["success"]')"
check "still the one master" "$master_before" "$(pgrep -f "nginx: master process" | sort | paste -sd' ')"

# A broken configuration is refused by the reload and the running server keeps serving.
cp "${conf[e1]}" "$work/e1.conf"
echo "this is not nginx;" >>"${conf[e1]}"
out=$(call restart_nginx_service e1)
case "$(field "$out" 'j["message"]')" in
  "重启 Nginx 服务失败: 重启 Nginx 失败: nginx: [emerg]"*) ;;
  *) echo "FAIL broken reload: $out"; fail=1 ;;
esac
cp "$work/e1.conf" "${conf[e1]}"

# The page folder changes; a reload serves the new one.
mkdir -p "$work/site"
echo "reloaded page" >"$work/site/index.html"
chmod -R a+rX "$work/site"
sed -i "s|root   html;|root   \"$work/site\";|" "${conf[e1]}"
check "reload" '{"success":true,"message":"Nginx 服务重启成功","data":null}' "$(call restart_nginx_service e1)"
wait_until 60 sh -c 'curl -s --max-time 5 http://127.0.0.1:18081/ | grep -q "reloaded page"' ||
  { echo "FAIL reload did not serve the new folder: $(curl -s http://127.0.0.1:18081/)"; fail=1; }

# A master that dies right after the starter returned (its pid file cannot be written)
# is a failed start, told with the lines this start added to the error log only.
cp "${conf[e2]}" "$work/e2.conf"
sed -i "s|^pid .*|pid \"$work/no-such-folder/nginx.pid\";|" "${conf[e2]}"
echo "2000/01/01 00:00:00 [emerg] 1#1: a line of an earlier run" >>"$(dirname "${conf[e2]}")/error.log"
out=$(call start_nginx_service e2)
case "$(field "$out" 'j["message"]')" in
  *"an earlier run"*) echo "FAIL an earlier run's line given as this start's reason: $out"; fail=1 ;;
  "启动 Nginx 服务失败: 启动 Nginx 失败: "*"no-such-folder/nginx.pid"*"failed"*) ;;
  *) echo "FAIL master dying after the start: $out"; fail=1 ;;
esac
check "dead master: status" stopped "$(status_of e2)"
cp "$work/e2.conf" "${conf[e2]}"

check "start e2" '{"success":true,"message":"Nginx 服务启动成功","data":null}' "$(call start_nginx_service e2)"
check "both running: e1" running "$(status_of e1)"
check "both running: e2" running "$(status_of e2)"

# While e1 runs: its record, its version, its configuration path and its activation stay.
e1_folder="$HOME/.quoma/envs/e1/nginx/1.22.1"
refused() {  # name command json
  local out
  out=$(invoke "$2" "$3")
  case "$(field "$out" 'j["success"]') $(field "$out" 'j["message"]')" in
    "False "*"正在运行"*) ;;
    *) echo "FAIL $1 while running: $out"; fail=1 ;;
  esac
}
moved=$(field "${record[e1]}" 'json.dumps(dict(j, metadata=dict(j["metadata"], NGINX_CONF="/tmp/elsewhere.conf")))')
refused "delete record" delete_service_data "{\"environmentId\":\"e1\",\"serviceData\":${record[e1]}}"
refused "delete version" delete_service '{"serviceType":"nginx","version":"1.22.1"}'
refused "configuration path change" save_service_data "{\"environmentId\":\"e1\",\"serviceData\":$moved}"
refused "deactivation" deactive_service_data "{\"environmentId\":\"e1\",\"serviceData\":${record[e1]}}"
# The caller's copy names another configuration: the stored record's server still counts.
stored_before=$(sha256sum <"$e1_folder/service.json")
refused "delete record, the copy naming another configuration" delete_service_data "{\"environmentId\":\"e1\",\"serviceData\":$moved}"
refused "deactivation, the copy naming another configuration" deactive_service_data "{\"environmentId\":\"e1\",\"serviceData\":$moved}"
check "service.json unchanged" "$stored_before" "$(sha256sum <"$e1_folder/service.json")"
check "nothing removed" "yes yes yes" \
  "$([ -f "${conf[e1]}" ] && echo yes) $([ -f "$e1_folder/service.json" ] && echo yes) $([ -x "$install/sbin/nginx" ] && echo yes)"
check "e1 still running" running "$(status_of e1)"

# A master killed with SIGKILL leaves workers that keep its port: they are still the
# record's server, which status sees, start replaces and stop ends.
e2_procs() {  # the nginx processes working in e2's folder
  local d p
  d=$(realpath "$HOME/.quoma/envs/e2/nginx/1.22.1")
  for p in $(nginx_pids); do [ "$(readlink "/proc/$p/cwd")" = "$d" ] && echo "$p"; done
}
kill_master() {
  local master
  master=$(pgrep -f "^nginx: master process .* -c ${conf[e2]}\$")
  [ -n "$master" ] || { echo "FAIL no master of e2"; fail=1; return; }
  kill -9 "$master"
  wait_until 60 sh -c "! kill -0 $master"
  [ -n "$(e2_procs)" ] || { echo "FAIL no worker outlived the master"; fail=1; }
}
kill_master
orphans=$(e2_procs)
check "workers without master: status" running "$(status_of e2)"
check "workers without master: start" True "$(field "$(call start_nginx_service e2)" 'j["success"]')"
for p in $orphans; do kill -0 "$p" 2>/dev/null && { echo "FAIL the start left worker $p"; fail=1; }; done
case "$(curl -s --max-time 10 http://127.0.0.1:18082/)" in *"Welcome to nginx!"*) ;; *) echo "FAIL e2 page after the orphans' start"; fail=1 ;; esac
kill_master
out=$(call stop_nginx_service e2)
check "workers without master: stop" True "$(field "$out" 'j["success"]')"
check "workers without master: nothing left" "" "$(e2_procs)"
check "workers without master: port closed" "" "$(curl -s --max-time 5 http://127.0.0.1:18082/)"
check "start e2 again" True "$(field "$(call start_nginx_service e2)" 'j["success"]')"
check "stop e1" '{"success":true,"message":"Nginx 服务停止成功","data":null}' "$(call stop_nginx_service e1)"
check "e1 stopped" stopped "$(status_of e1)"
check "e2 still running" running "$(status_of e2)"
case "$(curl -s --max-time 10 http://127.0.0.1:18082/)" in *"Welcome to nginx!"*) ;; *) echo "FAIL e2 page after e1 stop"; fail=1 ;; esac
check "e1 port closed" "" "$(curl -s --max-time 5 http://127.0.0.1:18081/)"
out=$(call stop_nginx_service e1)
case "$(field "$out" 'j["message"]')" in "停止 Nginx 服务失败: 停止 Nginx 失败: "*) ;; *) echo "FAIL stop when stopped: $out"; fail=1 ;; esac
check "stop e2" '{"success":true,"message":"Nginx 服务停止成功","data":null}' "$(call stop_nginx_service e2)"
check "e2 stopped" stopped "$(status_of e2)"

# Nothing of nginx is left: no master, no worker, no zombie.
wait_until 60 sh -c '! grep -qs "^State:.*Z" /proc/[0-9]*/status' || true
check "no nginx process left" "" "$(nginx_pids)"
check "no zombie" "" "$(grep -ls '^State:.*Z' /proc/[0-9]*/status 2>/dev/null)"

kill "$server_pid" 2>/dev/null
if [ $fail -ne 0 ]; then tail -30 "$work/invoke.log"; exit 1; fi
echo "nginx real build and run: all checks passed"
