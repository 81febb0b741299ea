#!/usr/bin/env bash
# sandbox.sh [--root] [--setup SCRIPT] -- command [args...]
#
# Runs a command for a server test, as root, inside fresh mount, PID and network
# namespaces:
# - an unprivileged user `quomatest` (real database servers refuse root), added through
#   bind-mounted copies of /etc/passwd and /etc/group: nothing on the machine changes;
#   with --root the command stays root;
# - a private loopback, so fixed ports never meet another test's servers;
# - /etc/mysql and the machine's own PostgreSQL trees hidden, /run a private tmpfs (with
#   /run/mysqld and /run/postgresql);
# - HOME and TMPDIR in a private work folder; QUOMA_BINARY_DIR, QUOMA_SOURCE_DIR and
#   QUOMA_RIG_DIR bind-mounted at paths the user can read, whatever their parents allow;
# - every process started inside ends with the command (PID namespace), and orphans are
#   reaped meanwhile by the namespace's first process.
# - with --setup, SCRIPT runs as root inside the namespaces (bash SCRIPT <work folder>)
#   before the command, for what only root can lay out there (a server on a low port, a
#   private /etc/hosts); what it starts in the background ends with the namespace.
# QUOMA_IN_SANDBOX=1 and QUOMA_SANDBOX_WORK (the work folder) are set for the command.
# Variables named in QUOMA_SANDBOX_PASS (blank-separated) are passed on too.
set -euo pipefail

usage="usage: sandbox.sh [--root] [--setup SCRIPT] -- command [args...]"
as_root=0
setup=${QUOMA_SANDBOX_SETUP:-}
while [ $# -gt 0 ]; do
  case $1 in
    --root) as_root=1; shift ;;
    --setup) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; setup=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }

if [ -z "${QUOMA_SANDBOX_STAGE:-}" ]; then
  [ "$(id -u)" = 0 ] || { echo "sandbox.sh: must run as root (namespaces, bind mounts)" >&2; exit 2; }
  # Short: a MariaDB record's socket below $HOME/.quoma must stay within 107 bytes with an
  # environment id as long as the page's (39 bytes), or its download is refused.
  work=$(mktemp -d /tmp/qs.XXXXXX)
  chmod 755 "$work"
  rc=0
  QUOMA_SANDBOX_STAGE=inner QUOMA_SANDBOX_WORK=$work QUOMA_SANDBOX_AS_ROOT=$as_root QUOMA_SANDBOX_SETUP=$setup \
    unshare --mount --pid --net --uts --fork --mount-proc --propagation private -- bash "$0" -- "$@" || rc=$?
  rm -rf --one-file-system "$work"
  exit "$rc"
fi

work=$QUOMA_SANDBOX_WORK
ip link set lo up
hostname quoma-sandbox

# The build and source folders, reachable for the test user.
mkdir -p "$work/mnt"
expose() {  # variable name, mount name
  local dir=${!1:-}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  mkdir -p "$work/mnt/$2"
  mount --bind "$dir" "$work/mnt/$2"
  printf -v "$1" '%s' "$work/mnt/$2"
}
rig=${QUOMA_RIG_DIR:-}
if [ -z "$rig" ] && [ -n "${QUOMA_BINARY_DIR:-}" ]; then rig=$QUOMA_BINARY_DIR/rig; fi
QUOMA_RIG_DIR=$rig
expose QUOMA_BINARY_DIR build
expose QUOMA_SOURCE_DIR source
expose QUOMA_RIG_DIR rig

# A private /run (servers put sockets and pid files there) and no /etc/mysql, whose
# option files every MariaDB program would read.
mount -t tmpfs -o mode=755 tmpfs /run
[ -d /etc/mysql ] && mount -t tmpfs -o mode=755 tmpfs /etc/mysql
# Server trees this machine happens to have installed: a fresh CI machine has none, so a
# test must never find them by accident (PostgreSQL's programs fall back to these folders).
for dir in /usr/lib/postgresql /usr/share/postgresql; do
  [ -d "$dir" ] && mount -t tmpfs -o mode=755 tmpfs "$dir"
done

uid=0
user=root
home=$work/root-home
if [ "$QUOMA_SANDBOX_AS_ROOT" != 1 ]; then
  uid=47100
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  user=quomatest
  home=$work/home
  grep -v "^$user:" /etc/passwd >"$work/passwd"
  echo "$user:x:$uid:$uid:Quoma test:$home:/bin/bash" >>"$work/passwd"
  grep -v "^$user:" /etc/group >"$work/group"
  echo "$user:x:$uid:" >>"$work/group"
  chmod 644 "$work/passwd" "$work/group"
  mount --bind "$work/passwd" /etc/passwd
  mount --bind "$work/group" /etc/group
fi
mkdir -p "$home" "$work/tmp" /run/mysqld /run/postgresql "/run/user/$uid"
chown "$uid:$uid" "$home" "$work/tmp" /run/mysqld /run/postgresql "/run/user/$uid"
chmod 700 "$work/tmp" "/run/user/$uid"

if [ -n "$setup" ]; then
  QUOMA_RIG_DIR=$QUOMA_RIG_DIR QUOMA_SOURCE_DIR=${QUOMA_SOURCE_DIR:-} bash "$setup" "$work" ||
    { echo "sandbox.sh: setup $setup failed" >&2; exit 1; }
fi

vars=(
  "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
  "HOME=$home" "USER=$user" "LOGNAME=$user" "TMPDIR=$work/tmp" "LANG=C.UTF-8"
  "XDG_RUNTIME_DIR=/run/user/$uid" "QUOMA_IN_SANDBOX=1" "QUOMA_SANDBOX_WORK=$work"
)
for name in QUOMA_BINARY_DIR QUOMA_SOURCE_DIR QUOMA_RIG_DIR ${QUOMA_SANDBOX_PASS:-}; do
  [ -n "${!name+x}" ] && vars+=("$name=${!name}")
done

# Run the command as a child, not in our place: this shell is the namespace's first
# process and reaps the servers that the application leaves orphaned.
if [ "$uid" = 0 ]; then
  env -i "${vars[@]}" "$@" &
else
  setpriv --reuid="$uid" --regid="$uid" --clear-groups env -i "${vars[@]}" "$@" &
fi
child=$!
rc=0
wait "$child" || rc=$?
exit "$rc"
