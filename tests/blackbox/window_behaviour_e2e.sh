#!/usr/bin/env bash
# The real window as a Linux user meets it: its context menus and what it tells the user
# (tests/e2e/window).
set -euo pipefail
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 NO_AT_BRIDGE=1 exec dbus-run-session -- bash "$0" "$@"
fi
cd "$QUOMA_SOURCE_DIR/tests/e2e"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --silent
fi
export QUOMA_ARTIFACT_DIR="$QUOMA_BINARY_DIR"
exec node --test --test-concurrency=1 --test-timeout=180000 window/context-menu.test.mjs window/feedback.test.mjs
