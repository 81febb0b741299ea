#!/usr/bin/env bash
# The real window as a Linux user meets it: its context menus and what it tells the user
# (tests/e2e/window).
set -euo pipefail
source "$QUOMA_SOURCE_DIR/tests/blackbox/lib/window_e2e.bash"
window_e2e 600000 window/context-menu.test.mjs window/feedback.test.mjs
