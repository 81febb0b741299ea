#!/usr/bin/env bash
# The replica of the vendors' download servers (tests/rig/vendors/build_replica.py),
# written from tests/fixtures/vendor-downloads.json into $QUOMA_RIG_DIR/vendors. Nothing is
# done when neither the facts nor the builder changed since the last build (stamp file).
set -euo pipefail
umask 022
src="${QUOMA_SOURCE_DIR:?}"
out="${QUOMA_RIG_DIR:?}/vendors"
facts="$src/tests/fixtures/vendor-downloads.json"
inputs=$(cat "$0" "$facts" "$src/tests/rig/vendors/build_replica.py" | sha256sum | cut -d' ' -f1)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$inputs" ]; then
  echo "rig vendors: up to date"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out"
python3 "$src/tests/rig/vendors/build_replica.py" "$facts" "$out"
chmod -R a+rX "$out"
chmod 600 "$out/tls/server.key" "$out/tls/ca.key"
echo "$inputs" >"$out/stamp"
echo "rig vendors: $out ($(find "$out/www" -type f | wc -l) files, $(wc -l <"$out/hosts.txt") hosts)"
