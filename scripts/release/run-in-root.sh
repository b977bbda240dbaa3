#!/usr/bin/env bash
# Runs PROGRAM inside the Debian root ROOT as the unprivileged user nobody,
# with FOLDER of this machine seen at the same path inside, so the settings,
# home and temporary folders a test made here are the program's own. The
# network and the process ids are this machine's: the program reaches
# services on 127.0.0.1 and keeps its pid (every step execs). As root.
#   run-in-root.sh ROOT FOLDER PROGRAM [ARG...]
set -euo pipefail
root=$1 folder=$2; shift 2
exec unshare --mount --propagation private -- /bin/bash -c '
  set -euo pipefail
  root=$1 folder=$2; shift 2
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/tmp"
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
  exec chroot --userspec=65534:65534 --groups=65534 "$root" "$@"
' run-in-root "$root" "$folder" "$@"
