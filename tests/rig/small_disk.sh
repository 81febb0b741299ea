#!/usr/bin/env bash
# small_disk.sh <work folder>: a sandbox setup (sandbox.sh --setup) that mounts a small
# tmpfs owned by the test user at <work>/${QUOMA_SMALL_DISK_AT:-small}, inside the
# sandbox's own mount namespace. A test fills it to the free space it wants and frees
# it again without privileges. Folders created on the way belong to the test user.
set -euo pipefail
work=$1
at=${QUOMA_SMALL_DISK_AT:-small}
user=quomatest
uid=$(id -u "$user")
path=$work
IFS=/ read -r -a parts <<<"$at"
for part in "${parts[@]}"; do
  path=$path/$part
  [ -d "$path" ] || { mkdir "$path"; chown "$uid:$uid" "$path"; }
done
mount -t tmpfs -o "size=${QUOMA_SMALL_DISK_SIZE:-256m},mode=700,uid=$uid,gid=$uid" tmpfs "$path"
