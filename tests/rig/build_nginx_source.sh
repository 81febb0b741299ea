#!/usr/bin/env bash
# The real nginx 1.22.1 source for the Nginx build tests: Debian's upstream tarball
# (`apt-get source --tar-only nginx`, through the deb-src entry ./dev adds), which is the
# vendor's archive byte for byte. Laid out for a loopback server as
#   www/download/nginx-1.22.1.tar.gz  and its digest in nginx-1.22.1.tar.gz.sha256.
# Nothing is done when the archive is already there and this script did not change.
set -euo pipefail
umask 022
out="${QUOMA_RIG_DIR:?}/nginx_source"
archive="$out/www/download/nginx-1.22.1.tar.gz"
# The vendor's nginx-1.22.1.tar.gz.
expected=9ebb333a9e82b952acd3e2b4aeb1d4ff6406f72491bab6cd9fe69f0dea737f31

inputs=$(sha256sum <"$0" | cut -d' ' -f1)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$inputs" ] && [ -f "$archive" ]; then
  echo "rig nginx_source: up to date"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/www/download"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
if ! (cd "$stage" && apt-get source --tar-only nginx >"$stage/apt.log" 2>&1); then
  cat "$stage/apt.log" >&2
  echo "rig nginx_source: apt-get source failed (a deb-src entry is needed: ./dev deps adds one)" >&2
  exit 1
fi
orig="$stage/nginx_1.22.1.orig.tar.gz"
[ -f "$orig" ] || { echo "rig nginx_source: no nginx_1.22.1.orig.tar.gz from apt-get source" >&2; ls "$stage" >&2; exit 1; }
actual=$(sha256sum "$orig" | cut -d' ' -f1)
[ "$actual" = "$expected" ] || { echo "rig nginx_source: unexpected digest $actual" >&2; exit 1; }
cp "$orig" "$archive"
echo "$expected  nginx-1.22.1.tar.gz" >"$archive.sha256"
echo "$inputs" >"$out/stamp"
echo "rig nginx_source: $archive"
