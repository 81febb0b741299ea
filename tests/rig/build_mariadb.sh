#!/usr/bin/env bash
# Rig fixture: Debian's MariaDB 10.11 server and client repackaged into the vendors'
# archive layouts, in $QUOMA_RIG_DIR/mariadb/:
#   mariadb-10.11.6-linux-systemd-x86_64.tar.gz  bin/ (mariadbd, mysqld -> mariadbd, mariadb,
#                                                mysql -> mariadb, …), scripts/mysql_install_db,
#                                                share/, lib/plugin/, support-files/
#   mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz   the MySQL stand-in: the same tree, its
#                                                bin/mysqld a wrapper that maps MySQL's
#                                                --initialize-insecure onto mysql_install_db
#   SHA256SUMS                                   the digests, for QUOMA_SOURCES
# Nothing is installed on the machine (the packages are only downloaded and unpacked);
# the libraries the programs need come from ./dev's package list. Does nothing when the
# stamp says this script and the packages are unchanged.
set -euo pipefail
out=${QUOMA_RIG_DIR:?}/mariadb
mkdir -p "$out/debs"
packages=(mariadb-server-core mariadb-client-core)

download() {
  (cd "$out/debs" && apt-get download "${packages[@]}" >/dev/null 2>&1)
}
if ! ls "$out"/debs/mariadb-server-core_*.deb "$out"/debs/mariadb-client-core_*.deb >/dev/null 2>&1; then
  download || { apt-get -o DPkg::Lock::Timeout=120 update -qq && download; }
fi
stamp=$( (sha256sum <"$0"; ls "$out/debs") | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && [ -s "$out/SHA256SUMS" ]; then
  echo "rig mariadb: up to date"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "$out"/debs/*.deb; do dpkg-deb -x "$deb" "$work/x"; done

# The vendor layout: programs in bin/, the install script in scripts/, data in share/.
tree() {  # folder
  local t=$1
  mkdir -p "$t/bin" "$t/scripts" "$t/share" "$t/lib/plugin" "$t/support-files"
  cp -a "$work/x/usr/sbin/mariadbd" "$work/x/usr/bin/mariadb" "$work/x/usr/bin/my_print_defaults" \
    "$work/x/usr/bin/resolveip" "$t/bin/"
  ln -s mariadb "$t/bin/mysql"
  cp -a "$work/x/usr/share/mysql/." "$t/share/"
  # Debian's script looks for the server in sbin/ and its data in share/mysql/; the
  # vendors' own script uses bin/ and share/.
  sed -e 's#\$basedir/sbin/mariadbd#$basedir/bin/mariadbd#' -e 's#\$dirname0/sbin/mariadbd#$dirname0/bin/mariadbd#' \
    -e 's#\$basedir/share/mysql#$basedir/share#g' -e 's#\$basedir/lib/mysql/plugin#$basedir/lib/plugin#' \
    "$work/x/usr/bin/mariadb-install-db" >"$t/scripts/mariadb-install-db"
  chmod 755 "$t/scripts/mariadb-install-db"
  ln -s mariadb-install-db "$t/scripts/mysql_install_db"
  echo "Debian MariaDB binaries in the vendor layout, for tests." >"$t/support-files/README"
}

maria=mariadb-10.11.6-linux-systemd-x86_64
tree "$work/$maria"
ln -s mariadbd "$work/$maria/bin/mysqld"

mysql=mysql-8.0.35-linux-glibc2.28-x86_64
tree "$work/$mysql"
cat >"$work/$mysql/bin/mysqld" <<'WRAPPER'
#!/bin/bash
# MySQL stand-in: MariaDB's server under MySQL's program name. MySQL's data-folder
# initialisation (--initialize-insecure: root without a password) becomes
# mysql_install_db; every other start runs the server itself.
base=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
args=()
init=0
for a in "$@"; do
  case $a in
    --initialize-insecure) init=1 ;;
    *) args+=("$a") ;;
  esac
done
if [ $init = 1 ]; then
  exec "$base/scripts/mysql_install_db" "${args[@]}" --auth-root-authentication-method=normal
fi
exec "$base/bin/mariadbd" "$@"
WRAPPER
chmod 755 "$work/$mysql/bin/mysqld"

tar -C "$work" -czf "$out/$maria.tar.gz" "$maria"
tar -C "$work" -cf - "$mysql" | xz -T0 -1 >"$out/$mysql.tar.xz"
(cd "$out" && sha256sum "$maria.tar.gz" "$mysql.tar.xz" >SHA256SUMS)
chmod -R a+rX "$out"
echo "$stamp" >"$out/stamp"
echo "rig mariadb: built $(cat "$out/SHA256SUMS" | wc -l) archives"
