#!/usr/bin/env bash
# Every panel, dialog and page of the real window at 800x600, 1024x700 and 1400x900 in both
# themes: measured in the page, pictured in build/e2e-artifacts/window (tests/e2e/window).
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/window_e2e.bash"
window_e2e 600000 window/layout.test.mjs
