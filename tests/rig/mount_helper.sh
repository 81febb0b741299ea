#!/usr/bin/env bash
# mount_helper.sh <work folder>: a sandbox setup (sandbox.sh --setup) that leaves a root
# helper running in the sandbox's mount namespace for tests that mount and unmount as
# they go: the test user writes "bind <from> <to>" or "umount <at>" (paths inside the
# work folder, without blanks) into <work>/mounts.in and reads "ok" or the error from
# <work>/mounts.out. Also makes <work>/rootdir, an empty folder the test user cannot
# write into (a mount point of a missing disk, as root leaves it).
set -euo pipefail
work=$1
uid=$(id -u quomatest)
mkfifo -m 600 "$work/mounts.in" "$work/mounts.out"
chown "$uid:$uid" "$work/mounts.in" "$work/mounts.out"
mkdir -m 755 "$work/rootdir"
inside() { case $(realpath -m -- "$1") in "$work"/*) return 0 ;; *) return 1 ;; esac; }
serve() {
  local verb a b out
  while :; do
    read -r verb a b <"$work/mounts.in" || continue
    out="refused: $verb $a $b"
    case $verb in
      bind) inside "$a" && inside "$b" && { out=$(mount --bind "$a" "$b" 2>&1) && out=ok; } ;;
      umount) inside "$a" && { out=$(umount "$a" 2>&1) && out=ok; } ;;
    esac
    printf '%s\n' "$out" >"$work/mounts.out"
  done
}
serve </dev/null >/dev/null 2>&1 &
