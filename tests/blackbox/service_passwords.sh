#!/usr/bin/env bash
# A *_PASSWORD metadata value of a service record lives in a real Secret Service
# (gnome-keyring on a private bus), never in service.json, and comes back when the records
# are listed; deleting the record removes it. Records without passwords need no Secret
# Service at all.
set -u
bin="$QUOMA_BINARY_DIR/quoma-invoke"
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
invoke_home_setup
mkdir -p "$home/.quoma/envs/e1"  # the environment, as the page makes it first
export QUOMA_BIN="$bin"

# No Secret Service: a record without passwords is created, saved and listed all the same;
# one with a password is refused and its value is written nowhere.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus"
fail=0
out=$("$bin" create_service_data '{"environmentId":"e1","request":{"id":"n1","name":"Node","type":"nodejs","version":"v20.1.0"}}' 2>/dev/null)
case "$out" in *'"success":true'*) ;; *) echo "FAIL: create without a Secret Service: $out"; fail=1 ;; esac
out=$("$bin" get_environment_all_service_datas '{"environmentId":"e1"}' 2>/dev/null)
case "$out" in *'"n1"'*) ;; *) echo "FAIL: list without a Secret Service: $out"; fail=1 ;; esac
rec='{"id":"m1","name":"MySQL","type":"mysql","version":"8.0.36","status":"inactive","metadata":{"MYSQL_ROOT_PASSWORD":"no-bus-secret"},"createdAt":"t","updatedAt":"t"}'
out=$("$bin" save_service_data "{\"environmentId\":\"e1\",\"serviceData\":$rec}" 2>/dev/null)
case "$out" in *'"success":false'*) ;; *) echo "FAIL: password saved without a Secret Service: $out"; fail=1 ;; esac
if grep -rq "no-bus-secret" "$home" 2>/dev/null; then echo "FAIL: password written to a file"; fail=1; fi
[ $fail -eq 0 ] || exit 1

timeout 120 dbus-run-session -- bash -c '
  set -u
  bin=$QUOMA_BIN
  source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  wait_until 60 secret_service_owned || { echo "FAIL: the keyring did not come up"; exit 1; }
  fail=0
  expect() { case "$2" in *"$1"*) ;; *) echo "FAIL: expected $1 in: $2"; fail=1 ;; esac; }
  secret="s3cr\"et-密码"
  rec="{\"id\":\"m1\",\"name\":\"MySQL\",\"type\":\"mysql\",\"version\":\"8.0.36\",\"status\":\"inactive\",\"metadata\":{\"MYSQL_ROOT_PASSWORD\":\"s3cr\\\"et-密码\",\"MYSQL_PORT\":3307},\"createdAt\":\"t\",\"updatedAt\":\"t\"}"
  expect "\"success\":true" "$($bin save_service_data "{\"environmentId\":\"e1\",\"serviceData\":$rec}" 2>>"$HOME/log")"
  file="$HOME/.quoma/envs/e1/mysql/8.0.36/service.json"
  expect "MYSQL_PORT" "$(cat "$file")"
  if grep -q "MYSQL_ROOT_PASSWORD\"[[:space:]]*:" "$file" || grep -q "et-密码" "$file"; then echo "FAIL: password in service.json"; fail=1; fi
  if grep -rq "et-密码" "$HOME/.quoma" "$HOME/.bashrc" "$HOME/.zshrc"; then echo "FAIL: password in a file"; fail=1; fi
  stored=$(secret-tool lookup account "service-data/e1/mysql/8.0.36/MYSQL_ROOT_PASSWORD" 2>/dev/null)
  [ "$stored" = "$secret" ] || { echo "FAIL: secret-tool lookup gave: $stored"; fail=1; }
  listed=$($bin get_environment_all_service_datas "{\"environmentId\":\"e1\"}" 2>>"$HOME/log")
  expect "\"MYSQL_ROOT_PASSWORD\":\"s3cr\\\"et-密码\"" "$listed"
  # Logs never carry the value.
  if grep -q "et-密码" "$HOME/log" 2>/dev/null; then echo "FAIL: password logged"; fail=1; fi
  expect "\"success\":true" "$($bin delete_service_data "{\"environmentId\":\"e1\",\"serviceData\":$rec}" 2>>"$HOME/log")"
  gone=$(secret-tool lookup account "service-data/e1/mysql/8.0.36/MYSQL_ROOT_PASSWORD" 2>/dev/null)
  [ -z "$gone" ] || { echo "FAIL: password left in the keyring after delete"; fail=1; }
  # The keyring daemon of this private bus ends with it; make sure of ours only.
  for pid in $(pgrep -x gnome-keyring-d); do
    tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && kill "$pid" 2>/dev/null
  done
  exit $fail
' || exit 1
echo "service passwords: all checks passed"
