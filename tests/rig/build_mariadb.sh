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
# Every program of the archives is a script of ours in front of Debian's (kept in
# libexec/): with QUOMA_RIG_EXEC_LOG naming a folder, each run first writes its argument
# vector there, and the TCP listeners at its start, so that a test sees every program the
# application starts as it starts, however briefly it runs.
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
source "${QUOMA_SOURCE_DIR:?}/tests/rig/exec_log.sh"
stamp=$( (cat "$0" "$QUOMA_SOURCE_DIR/tests/rig/exec_log.sh" | sha256sum; ls "$out/debs") | sha256sum | cut -d' ' -f1)
if [ "$(cat "$out/stamp" 2>/dev/null)" = "$stamp" ] && [ -s "$out/SHA256SUMS" ]; then
  echo "rig mariadb: up to date"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "$out"/debs/*.deb; do dpkg-deb -x "$deb" "$work/x"; done

# bin/<name>: Debian's program in libexec/, run under the name it was called by (a link
# such as bin/mysql included); libexec/ sits beside bin/, so the base folder the program
# derives from its own place stays the same.
wrap() {  # folder name
  cp -a "$work/x/$2" "$1/libexec/"
  local name=${2##*/}
  {
    printf '#!/bin/bash\n# %s of the test rig: Debian'"'"'s program is libexec/%s.\n' "$name" "$name"
    exec_log_lines "$name"
    printf 'case $0 in */*) rig_bin=${0%%/*} ;; *) rig_bin=. ;; esac\n'
    printf 'exec -a "$0" "$rig_bin/../libexec/%s" "$@"\n' "$name"
  } >"$1/bin/$name"
  chmod 755 "$1/bin/$name"
}

# The vendor layout: programs in bin/, the install script in scripts/, data in share/.
tree() {  # folder
  local t=$1 program
  mkdir -p "$t/bin" "$t/libexec" "$t/scripts" "$t/share" "$t/lib/plugin" "$t/support-files"
  for program in usr/sbin/mariadbd usr/bin/mariadb usr/bin/my_print_defaults usr/bin/resolveip; do
    wrap "$t" "$program"
  done
  ln -s mariadb "$t/bin/mysql"
  cp -a "$work/x/usr/share/mysql/." "$t/share/"
  # Debian's script looks for the server in sbin/ and its data in share/mysql/; the
  # vendors' own script uses bin/ and share/.
  sed -e 's#\$basedir/sbin/mariadbd#$basedir/bin/mariadbd#' -e 's#\$dirname0/sbin/mariadbd#$dirname0/bin/mariadbd#' \
    -e 's#\$basedir/share/mysql#$basedir/share#g' -e 's#\$basedir/lib/mysql/plugin#$basedir/lib/plugin#' \
    "$work/x/usr/bin/mariadb-install-db" | {
    IFS= read -r shebang
    printf '%s\n' "$shebang"
    exec_log_lines mariadb-install-db
    cat
  } >"$t/scripts/mariadb-install-db"
  chmod 755 "$t/scripts/mariadb-install-db"
  ln -s mariadb-install-db "$t/scripts/mysql_install_db"
  echo "Debian MariaDB binaries in the vendor layout, for tests." >"$t/support-files/README"
}

maria=mariadb-10.11.6-linux-systemd-x86_64
tree "$work/$maria"
ln -s mariadbd "$work/$maria/bin/mysqld"

mysql=mysql-8.0.35-linux-glibc2.28-x86_64
tree "$work/$mysql"
{
  cat <<'WRAPPER'
#!/bin/bash
# MySQL stand-in: MariaDB's server under MySQL's program name. MySQL's data-folder
# initialisation (--initialize-insecure: root without a password) becomes
# mysql_install_db; every other start runs the server itself.
WRAPPER
  exec_log_lines mysqld
  cat <<'WRAPPER'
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
} >"$work/$mysql/bin/mysqld"
chmod 755 "$work/$mysql/bin/mysqld"

tar -C "$work" -czf "$out/$maria.tar.gz" "$maria"
tar -C "$work" -cf - "$mysql" | xz -T0 -1 >"$out/$mysql.tar.xz"
(cd "$out" && sha256sum "$maria.tar.gz" "$mysql.tar.xz" >SHA256SUMS)
chmod -R a+rX "$out"
echo "$stamp" >"$out/stamp"
echo "rig mariadb: built $(cat "$out/SHA256SUMS" | wc -l) archives"
