#!/usr/bin/env bash
# A record's place (environment, type, version) holds one record, with a real Secret
# Service (gnome-keyring on a private bus): a save and a create carrying another id at a
# stored MariaDB record's place are refused naming it, service.json and its keychain item
# unchanged. A deleted record stays deleted: a stale save after the delete (in sequence,
# and from two processes 0-100 ms apart, 30 rounds) is refused and brings back neither the
# file nor the password; a new record at that place is created as usual.
set -u
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
if [ -z "${RECORD_PLACES_BUS:-}" ]; then
  invoke_home_setup
  export RECORD_PLACES_BUS=1
  timeout 600 dbus-run-session -- bash "$0" "$@"
  exit $?
fi
INVOKE=$QUOMA_BINARY_DIR/quoma-invoke
envs=$HOME/.quoma/envs
rounds=${QUOMA_RACE_ROUNDS:-30}
failed=0
check() {  # name expected actual
  [ "$2" = "$3" ] || { printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"; failed=1; }
}
check_has() {  # name needle text
  case $3 in *"$2"*) ;; *) printf 'FAIL %s\n  expected to hold: %s\n  actual: %s\n' "$1" "$2" "$3"; failed=1 ;; esac
}
printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
wait_until 60 secret_service_owned || { echo "FAIL: the keyring did not come up"; exit 1; }
stop_keyring() {  # the keyring daemon of this private bus only
  for pid in $(pgrep -x gnome-keyring-d); do
    tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && kill "$pid" 2>/dev/null
  done
}
trap stop_keyring EXIT

record() {  # env id [name]
  printf '{"environmentId":"%s","serviceData":{"id":"%s","name":"%s","type":"mariadb","version":"10.11.6","status":"inactive","metadata":{"MARIADB_PORT":"3391","MARIADB_ROOT_PASSWORD":"pw-%s"},"createdAt":"t","updatedAt":"t"}}' \
    "$1" "$2" "${3:-MariaDB}" "$2"
}
file_of() { echo "$envs/$1/mariadb/10.11.6/service.json"; }
secret_of() { secret-tool lookup account "service-data/$1/mariadb/10.11.6/MARIADB_ROOT_PASSWORD" 2>/dev/null; }
field() {  # reply expression
  json "$1" "$2" 2>/dev/null || echo "unreadable: $1"
}
sum() { sha256sum <"$1" 2>/dev/null; }

# --- Another id at a stored place.
mkdir -p "$envs/e1"
check "m1 stored" true "$(field "$("$INVOKE" save_service_data "$(record e1 m1 'My MariaDB')" 2>/dev/null)" 'j["success"]')"
stored=$(sum "$(file_of e1)")
check "m1's password in the keychain" "pw-m1" "$(secret_of e1)"
reply=$("$INVOKE" save_service_data "$(record e1 m2)" 2>/dev/null)
check "a save of m2 at m1's place: refused" false "$(field "$reply" 'j["success"]')"
check_has "the save names m1" "My MariaDB (ID: m1)" "$(field "$reply" 'j["message"]')"
reply=$("$INVOKE" create_service_data '{"environmentId":"e1","request":{"id":"m2","name":"Other","type":"mariadb","version":"10.11.6"}}' 2>/dev/null)
check "a create of m2 at m1's place: refused" false "$(field "$reply" 'j["success"]')"
check_has "the create names m1" "My MariaDB (ID: m1)" "$reply"
check "service.json unchanged" "$stored" "$(sum "$(file_of e1)")"
check "m1's password unchanged" "pw-m1" "$(secret_of e1)"

# --- A delete, then the page's stale save.
check "m1 deleted" true "$(field "$("$INVOKE" delete_service_data "$(record e1 m1)" 2>/dev/null)" 'j["success"]')"
reply=$("$INVOKE" save_service_data "$(record e1 m1 'My MariaDB')" 2>/dev/null)
check "a stale save after the delete: refused" false "$(field "$reply" 'j["success"]')"
check_has "the stale save says why" "该服务数据已删除" "$(field "$reply" 'j["message"]')"
check "no folder brought back" gone "$([ -e "$(dirname "$(file_of e1)")" ] || echo gone)"
check "no password brought back" "" "$(secret_of e1)"
reply=$("$INVOKE" create_service_data '{"environmentId":"e1","request":{"id":"m3","name":"New","type":"mariadb","version":"10.11.6"}}' 2>/dev/null)
check "a new record at the place afterwards" true "$(field "$reply" 'j["success"]')"
check "the new record stored" m3 "$(field "$(cat "$(file_of e1)")" 'j["id"]')"

# --- The delete first, the stale save 0-100 ms later, from two processes.
work=$HOME/work
mkdir -p "$work"
round() {  # index
  local env=r$1 del save
  mkdir -p "$envs/$env"
  "$INVOKE" save_service_data "$(record "$env" "s$1")" >"$work/$env.first" 2>/dev/null
  "$INVOKE" delete_service_data "$(record "$env" "s$1")" >"$work/$env.del" 2>/dev/null &
  sleep "$(printf '0.%03d' $((RANDOM % 101)))"
  "$INVOKE" save_service_data "$(record "$env" "s$1" Stale)" >"$work/$env.save" 2>/dev/null &
  wait
  del=$(field "$(cat "$work/$env.del")" 'j["success"]')
  save=$(field "$(cat "$work/$env.save")" 'j["success"]')
  printf '%s %s %s %s %s\n' "$env" "$del" "$save" "$([ -e "$(file_of "$env")" ] && echo kept || echo gone)" \
    "$(secret_of "$env")" >"$work/$env.outcome"
}
for i in $(seq "$rounds"); do
  round "$i" &
  (( i % 6 )) || wait
done
wait
saved_first=0
for i in $(seq "$rounds"); do
  read -r env del save place secret <"$work/r$i.outcome"
  check "$env: the delete answered success" true "$del"
  check "$env: deleted, as the delete said (the save said $save)" "gone " "$place ${secret:-}"
  [ "$save" = true ] && saved_first=$((saved_first + 1))
done
echo "rounds: $rounds, the save came first in $saved_first"
[ $failed -eq 0 ] || exit 1
echo "record places: all checks passed"
