#!/usr/bin/env bash
# PostgreSQL test archive, served by the tests from a loopback server: Debian's postgresql-15
# and postgresql-client-15 repackaged in the portable builds' layout,
#   www/postgresql-15.6.0-x86_64-unknown-linux-gnu.tar.gz  one top folder with bin/, lib/, share/
#   www/<archive>.sha256                                   "<hex>  <archive>", as published
#   VERSION                                                the Debian version inside
#
# Debian's programs find lib/ and share/ relative to their own place only when that place
# ends in lib/postgresql/15/bin (their build's bindir; links are resolved first). So the real
# programs lie in lib/postgresql/15/bin with their modules in lib/postgresql/15/lib and their
# data in share/postgresql/15, and bin/ holds links to them: the top folder works wherever it
# is unpacked, as the relocatable portable builds do, and no file of the machine is used.
# The LLVM JIT module is left out (the server then runs without JIT; its library is not a
# test dependency). The libraries the programs link (libpq5, ICU, …) come from ./dev.
# Nothing is done when the inputs did not change since the last build (stamp file).
set -euo pipefail
umask 022
out="${QUOMA_RIG_DIR:?}/postgresql"
version=15.6
major=15
top="postgresql-$version.0-x86_64-unknown-linux-gnu"
archive="$top.tar.gz"

inputs=$(cat "$0" | sha256sum | cut -d' ' -f1)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$inputs" ] && [ -f "$out/www/$archive" ]; then
  echo "rig postgresql: up to date"
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/www"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"

# apt-get drops privileges to _apt for the download: it needs a folder that user can write.
(
  cd "$stage"
  if ! apt-get -o DPkg::Lock::Timeout=120 download -qq "postgresql-$major" "postgresql-client-$major"; then
    apt-get -o DPkg::Lock::Timeout=120 update -qq
    apt-get -o DPkg::Lock::Timeout=120 download -qq "postgresql-$major" "postgresql-client-$major"
  fi
)
for deb in "$stage"/*.deb; do dpkg-deb -x "$deb" "$stage/root"; done
debian_version=$(dpkg-deb -f "$stage"/postgresql-"$major"_*.deb Version)

tree="$stage/$top"
mkdir -p "$tree/bin" "$tree/lib/postgresql" "$tree/share/postgresql"
cp -a "$stage/root/usr/lib/postgresql/$major" "$tree/lib/postgresql/$major"
cp -a "$stage/root/usr/share/postgresql/$major" "$tree/share/postgresql/$major"
rm -rf "$tree/lib/postgresql/$major/lib/bitcode" "$tree/lib/postgresql/$major/lib"/llvmjit*
for program in "$tree/lib/postgresql/$major/bin"/*; do
  ln -s "../lib/postgresql/$major/bin/$(basename "$program")" "$tree/bin/$(basename "$program")"
done
printf 'PostgreSQL %s test build from Debian %s\n' "$version" "$debian_version" >"$tree/README"

tar -C "$stage" -czf "$out/www/$archive" "$top"
(cd "$out/www" && sha256sum "$archive" >"$archive.sha256")
printf '%s\n' "$debian_version" >"$out/VERSION"
echo "$inputs" >"$out/stamp"
echo "rig postgresql: built $archive from Debian $debian_version"
