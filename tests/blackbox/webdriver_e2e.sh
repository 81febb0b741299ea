#!/usr/bin/env bash
# WebKitWebDriver drives the real window (tests/e2e/*.test.mjs on node --test).
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/window_e2e.bash"
cd "$QUOMA_SOURCE_DIR/tests/e2e"  # the glob below names the files beside the tests
window_e2e 600000 ./*.test.mjs
