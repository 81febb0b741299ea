#!/usr/bin/env bash
# The server pages and cards in the real window against the real servers (the rig's MariaDB,
# PostgreSQL, the stand-in mongod with the real mongosh, Nginx built from its real source):
# tests/e2e/servers/*.test.mjs on
# node --test. Real database servers refuse root, so the display, the session bus, the
# keyring (the MongoDB administrator's password), WebKitWebDriver and the window all run as
# the sandbox's unprivileged user, on its private loopback; everything ends with the sandbox.
# needs-rig: mariadb postgresql mongodb nginx_source
set -euo pipefail
self=$(realpath "$0")
if [ -z "${QUOMA_IN_SANDBOX:-}" ]; then
  # Outside, as root: the sandbox's user can write neither the source nor the build tree.
  cd "$QUOMA_SOURCE_DIR/tests/e2e"
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --silent
  fi
  artifacts="$QUOMA_BINARY_DIR/e2e-artifacts/server-pages"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  chmod 777 "$artifacts"
  exec bash "$QUOMA_SOURCE_DIR/tests/rig/sandbox.sh" -- bash "$self" "$@"
fi
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 NO_AT_BRIDGE=1 exec dbus-run-session -- bash "$self" "$@"
fi

# The Secret Service on this session's bus, unlocked; it ends with the sandbox.
printf test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
}
for _ in $(seq 600); do owned && break; sleep 0.1; done
owned || { echo "FAIL the keyring did not come up"; exit 1; }

export QUOMA_ARTIFACT_DIR="$QUOMA_BINARY_DIR/e2e-artifacts/server-pages"
cd "$QUOMA_SOURCE_DIR/tests/e2e"
start=$(date +%s)
rc=0
node --test --test-concurrency=1 --test-timeout=600000 "$@" servers/*.test.mjs || rc=$?
echo "server pages: node --test took $(($(date +%s) - start)) s"
if [ "$rc" -ne 0 ] && [ -s "$QUOMA_ARTIFACT_DIR/quoma.log" ]; then
  echo "--- the window's last log records"
  tail -n 60 "$QUOMA_ARTIFACT_DIR/quoma.log"
fi
exit "$rc"
