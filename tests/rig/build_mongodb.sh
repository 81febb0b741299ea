#!/usr/bin/env bash
# MongoDB test archives, served by the tests from a loopback server:
#   www/linux/mongodb-linux-x86_64-{debian12|ubuntu2204}-{version}.tgz  the stand-in server
#     (bin/mongod, its modules in lib/mongod-standin/, the vendor's other top-level files)
#   www/compass/mongosh-{2.5.8|1.10.6}-linux-x64.tgz  the real shell tool from npm: bin/mongosh
#     runs the pinned npm package (npm/mongosh-{version}) with Node.js
#   bin/mongod and bin/mongosh record each run in QUOMA_RIG_EXEC_LOG when it is set (exec_log.sh)
#   every archive's "<hex>  <name>" beside it as <name>.sha256, and all of them in digests.json.
# Nothing is done when the inputs did not change since the last build (stamp file).
set -euo pipefail
umask 022
src="${QUOMA_SOURCE_DIR:?}/tests/rig"
out="${QUOMA_RIG_DIR:?}/mongodb"

source "$src/exec_log.sh"
inputs=$(cat "$0" "$src/exec_log.sh" "$src/mongod_standin.py" "$src"/standin/*.py "$src"/mongosh/*/package*.json | sha256sum | cut -d' ' -f1)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$inputs" ]; then
  echo "rig mongodb: up to date"
  exit 0
fi
rm -rf "$out/www" "$out/digests.json" "$out/stamp"
mkdir -p "$out/npm" "$out/www/linux" "$out/www/compass"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
node=$(command -v node)

for shell_version in 2.5.8 1.10.6; do
  tree="$out/npm/mongosh-$shell_version"
  # The npm trees (the slow part) are kept while their lock files and Node.js stay the same.
  tree_inputs=$(cat "$src/mongosh/$shell_version/package.json" "$src/mongosh/$shell_version/package-lock.json" \
    <("$node" --version) | sha256sum | cut -d' ' -f1)
  if [ ! -f "$tree/stamp" ] || [ "$(cat "$tree/stamp")" != "$tree_inputs" ]; then
    rm -rf "$tree"
    mkdir -p "$tree"
    cp "$src/mongosh/$shell_version/package.json" "$src/mongosh/$shell_version/package-lock.json" "$tree/"
    # Install scripts only build optional native add-ons the tests do not use.
    (cd "$tree" && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error)
    echo "$tree_inputs" >"$tree/stamp"
  fi
  top="mongosh-$shell_version-linux-x64"
  mkdir -p "$stage/$top/bin"
  {
    cat <<SH
#!/bin/sh
# mongosh $shell_version for tests: the npm package of that version, run by Node.js. Inside
# the test sandbox the rig folder is found through QUOMA_RIG_DIR.
SH
    exec_log_lines mongosh
    cat <<SH
tree='$tree'
[ -r "\$tree/node_modules/mongosh/bin/mongosh.js" ] || tree="\${QUOMA_RIG_DIR:-}/mongodb/npm/mongosh-$shell_version"
# No telemetry and no update check: this machine reaches no vendor server.
export MONGOSH_FORCE_DISABLE_TELEMETRY_FOR_TESTING=1 CI=1
exec '$node' "\$tree/node_modules/mongosh/bin/mongosh.js" "\$@"
SH
  } >"$stage/$top/bin/mongosh"
  chmod 755 "$stage/$top/bin/mongosh"
  printf 'mongosh %s (test build)\n' "$shell_version" >"$stage/$top/README"
  tar -C "$stage" -czf "$out/www/compass/$top.tgz" "$top"
done

for version in 8.2.1 8.0.4 7.0.15 6.0.14; do
  case "$version" in 6.*) platform=ubuntu2204 ;; *) platform=debian12 ;; esac
  top="mongodb-linux-x86_64-$platform-$version"
  lib="$stage/$top/lib/mongod-standin"
  mkdir -p "$stage/$top/bin" "$lib/standin"
  cp "$src/mongod_standin.py" "$stage/$top/bin/mongod"
  cp "$src"/standin/*.py "$lib/standin/"
  printf '%s\n' "$version" >"$lib/VERSION"
  printf '#!/bin/sh\necho "mongos %s (test build): not provided" >&2\nexit 1\n' "$version" >"$stage/$top/bin/mongos"
  printf '#!/bin/sh\nexit 0\n' >"$stage/$top/bin/install_compass"
  chmod 755 "$stage/$top/bin/"*
  for f in LICENSE-Community.txt MPL-2 README THIRD-PARTY-NOTICES; do
    printf 'MongoDB %s test build: %s\n' "$version" "$f" >"$stage/$top/$f"
  done
  tar -C "$stage" -czf "$out/www/linux/$top.tgz" "$top"
done

(
  cd "$out/www"
  for archive in linux/*.tgz compass/*.tgz; do
    (cd "$(dirname "$archive")" && sha256sum "$(basename "$archive")" >"$(basename "$archive").sha256")
  done
  python3 - <<'PY' >"$out/digests.json"
import glob, json, os
print(json.dumps({os.path.basename(p)[:-7]: open(p).read().split()[0]
                  for p in sorted(glob.glob("*/*.sha256"))}, indent=2))
PY
)
echo "$inputs" >"$out/stamp"
echo "rig mongodb: built in $out"
