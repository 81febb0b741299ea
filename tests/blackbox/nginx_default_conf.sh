#!/usr/bin/env bash
# The default nginx.conf of a new Nginx record passes `nginx -t` with Debian's nginx and
# an install folder laid out like a real one (conf/mime.types copied from Debian's), and
# the servers of two environments keep their own pid files: stopping one leaves the other
# running. Every nginx runs in a network namespace of its own, so port 8080 never clashes
# with anything on the machine.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
bin="$QUOMA_BINARY_DIR/quoma-invoke"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
if [ ! -x "$nginx" ] || [ ! -f /etc/nginx/mime.types ]; then echo "nginx is not installed (apt-get install nginx)"; exit 1; fi
home=$(mktemp -d)
chmod 755 "$home"
export HOME="$home"
root="$home/.quoma"
stop_all() {
  local pidfile pid
  for pidfile in "$root"/envs/*/nginx/1.22.1/nginx.pid; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill -QUIT "$pid" 2>/dev/null && wait_until 60 sh -c "! kill -0 $pid"
  done
  rm -rf "$home"
}
trap stop_all EXIT
fail=0
check() { if [ "$2" != "$3" ]; then printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; fail=1; fi; }

mkdir -p "$root/services/nginx/1.22.1/conf"
cp /etc/nginx/mime.types "$root/services/nginx/1.22.1/conf/mime.types"
for env in e1 e2; do
  "$bin" create_environment "{\"environment\":{\"id\":\"$env\",\"name\":\"$env\",\"status\":\"inactive\",\"createdAt\":\"t\",\"updatedAt\":\"t\"}}" >/dev/null 2>&1
  out=$("$bin" create_service_data "{\"environmentId\":\"$env\",\"request\":{\"id\":\"x-$env\",\"name\":\"Nginx\",\"type\":\"nginx\",\"version\":\"1.22.1\"}}" 2>/dev/null)
  conf=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["data"]["serviceData"]["metadata"]["NGINX_CONF"])' "$out")
  check "conf path $env" "$root/envs/$env/nginx/1.22.1/nginx.conf" "$conf"
  if ! result=$(unshare --net "$nginx" -t -c "$conf" 2>&1); then echo "FAIL: nginx -t for $env: $result"; fail=1; fi
done
check "first line" "# Auto-generated default nginx.conf by quoma" "$(head -n 1 "$root/envs/e1/nginx/1.22.1/nginx.conf")"

# A second record of the same version leaves the file byte for byte.
echo "# edited" >>"$root/envs/e1/nginx/1.22.1/nginx.conf"
sum=$(md5sum <"$root/envs/e1/nginx/1.22.1/nginx.conf")
"$bin" create_service_data '{"environmentId":"e1","request":{"id":"x-again","name":"Nginx","type":"nginx","version":"1.22.1"}}' >/dev/null 2>&1
check "existing conf kept" "$sum" "$(md5sum <"$root/envs/e1/nginx/1.22.1/nginx.conf")"

# Both servers run at once; each pid file is in its own environment.
for env in e1 e2; do
  unshare --net "$nginx" -c "$root/envs/$env/nginx/1.22.1/nginx.conf" 2>/dev/null || { echo "FAIL: start $env"; fail=1; }
done
# The daemon writes its pid file after its starter has returned.
wait_until 60 test -s "$root/envs/e1/nginx/1.22.1/nginx.pid" -a -s "$root/envs/e2/nginx/1.22.1/nginx.pid"
pid1=$(cat "$root/envs/e1/nginx/1.22.1/nginx.pid" 2>/dev/null)
pid2=$(cat "$root/envs/e2/nginx/1.22.1/nginx.pid" 2>/dev/null)
if [ -z "$pid1" ] || [ -z "$pid2" ] || [ "$pid1" = "$pid2" ]; then echo "FAIL: pid files '$pid1' '$pid2'"; fail=1; fi
"$nginx" -c "$root/envs/e1/nginx/1.22.1/nginx.conf" -s stop 2>/dev/null
wait_until 60 sh -c "! kill -0 $pid1"
check "first server stopped" "no" "$(kill -0 "$pid1" 2>/dev/null && echo yes || echo no)"
check "second server still running" "yes" "$(kill -0 "$pid2" 2>/dev/null && echo yes || echo no)"
check "own error log" "yes" "$([ -f "$root/envs/e2/nginx/1.22.1/error.log" ] && echo yes)"

[ $fail -eq 0 ] || exit 1
echo "nginx default conf: all checks passed"
