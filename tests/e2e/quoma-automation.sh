#!/bin/sh
# WebKitWebDriver starts its browser as "<binary> --automation"; quoma takes the
# automation switch from its environment instead, so the option is dropped here.
if [ "${1:-}" = "--automation" ]; then shift; fi
QUOMA_AUTOMATION=1 exec "$QUOMA_BINARY" "$@"
