#!/usr/bin/env bash
# The command-line launcher binds only what every subcommand needs: libcurl, libarchive,
# libcrypto, brotli and the window's libraries stay out of it, and libsecret is loaded
# when a secret is first asked for. A subcommand that meets a record holding a password
# still reads it from a real Secret Service (gnome-keyring on a private bus), and without
# one it reports the failure and goes on, as it did when libsecret was linked.
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
e2e_setup
unset DISPLAY WAYLAND_DISPLAY
INVOKE="$QUOMA_BINARY_DIR/quoma-invoke"

needed=$(readelf -d "$QUOMA" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in libcurl libarchive libsecret libglib libgio libcrypto libssl libbrotli libgtk libwebkit2gtk; do
  if grep -q "^$lib[.-]" <<<"$needed"; then
    fail "quoma needs $lib at start; the launcher must load it only where a command uses it"
  fi
done
# LD_DEBUG=files names every object the loader maps; a listing maps no libsecret.
"$QUOMA" env create dev >/dev/null
LD_DEBUG=files "$QUOMA" list envs 2>"$E2E_ROOT/loaded" >/dev/null
if grep -q "libsecret" "$E2E_ROOT/loaded"; then fail "quoma list envs loaded libsecret"; fi

env_id=$("$QUOMA" env list | sed -n 's/.* dev (\(.*\))$/\1/p')
[ -n "$env_id" ] || fail "no id for the environment dev"
export QUOMA ENV_ID=$env_id INVOKE
RECORD='{"id":"m1","name":"MySQL","type":"mysql","version":"8.0.36","status":"inactive","metadata":{"MYSQL_ROOT_PASSWORD":"pw-秘密"},"createdAt":"t","updatedAt":"t"}'
export RECORD
STATUS_LINE='  ○ Inactive Mysql - 8.0.36 (MySQL)'
export STATUS_LINE
WARNING='读取钥匙串中的密码 MYSQL_ROOT_PASSWORD 失败'

timeout 120 dbus-run-session -- bash -c '
  set -u
  source "$QUOMA_SOURCE_DIR/tests/e2e/lib.sh"
  printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  wait_until 60 secret_service_owned || fail "the keyring did not come up"
  save() { "$INVOKE" save_service_data "{\"environmentId\":\"$ENV_ID\",\"serviceData\":$RECORD}" 2>/dev/null | grep -q "\"success\":true"; }
  wait_until 60 save || fail "the record with a password was not saved"
  out=$(LD_DEBUG=files "$QUOMA" status -e dev 2>"$HOME/loaded") || fail "quoma status failed: $out"
  grep -q "libsecret-1" "$HOME/loaded" || fail "quoma status read a password record without loading libsecret"
  grep -Fqx "$STATUS_LINE" <<<"$out" || fail "quoma status: want the record line, got: $out"
  if grep -q "钥匙串" <<<"$out"; then fail "quoma status could not read the keyring: $out"; fi
  for pid in $(pgrep -x gnome-keyring-d); do
    tr "\0" "\n" <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$HOME" && kill "$pid" 2>/dev/null
  done
  exit 0
' || fail "the Secret Service checks failed"

# No Secret Service: the record is still listed, the failed read logged.
out=$(DBUS_SESSION_BUS_ADDRESS="unix:path=$E2E_ROOT/no-bus" "$QUOMA" status -e dev) ||
  fail "quoma status without a Secret Service failed: $out"
grep -Fqx "$STATUS_LINE" <<<"$out" || fail "no Secret Service: want the record line, got: $out"
grep -q "$WARNING" <<<"$out" || fail "no Secret Service: want the logged failure, got: $out"
echo "cli launcher libraries: all checks passed"
