#!/usr/bin/env bash
# Every panel, dialog and page of the real window at 800x600, 1024x700 and 1400x900 in both
# themes: measured in the page, pictured in build/e2e-artifacts/window (tests/e2e/window).
set -euo pipefail
if [ -z "${QUOMA_IN_DBUS:-}" ]; then
  QUOMA_IN_DBUS=1 NO_AT_BRIDGE=1 exec dbus-run-session -- bash "$0" "$@"
fi
cd "$QUOMA_SOURCE_DIR/tests/e2e"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --silent
fi
export QUOMA_ARTIFACT_DIR="$QUOMA_BINARY_DIR"
exec node --test --test-concurrency=1 --test-timeout=600000 window/layout.test.mjs
