#!/usr/bin/env bash
# The release downloader in minimal Debian 11 and Debian 13 roots (minbase,
# the GTK 3 runtime, Xvfb and one font, cached like the build root): the
# root's own X server runs inside it, and end-to-end tests of the normal
# build run the release there: ReleaseRootE2eTest clicks the release program
# through an installation over verified HTTPS and a refused tampered
# package; ReleasePublisherGuideE2eTest follows PUBLISHING.md with dist/'s
# own tools (downloader-skin check, sign-package, downloader-brand --conf and
# --verify) and runs the one branded file, with no settings beside it,
# through an installation by clicks, one unattended and a refused package
# of another company.
#   e2e.sh DIST_DIR RELEASE_DEMO_PACKAGE E2E_TESTS_PROGRAM
#   e2e.sh --roots
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/release/lib.sh
release_need_root

# The roots: minbase, GTK 3, Xvfb, one font, and dbus-x11 (the session bus
# GTK's settings backend depends on: debootstrap takes no virtual package on
# its own). "e2e.sh --roots" only makes them (check.sh does that while the
# release builds).
runtime_root() {  # SUITE GTK_PACKAGE
  release_root runtime "$1" "$2" dbus-x11 xvfb xauth fonts-dejavu-core
}
if [ "${1:-}" = "--roots" ]; then
  runtime_root bullseye libgtk-3-0 >/dev/null &
  first=$!
  runtime_root trixie libgtk-3-0t64 >/dev/null
  wait "$first"
  exit 0
fi

run_in() {  # SUITE GTK_PACKAGE
  local suite=$1 gtk=$2
  local root; root=$(runtime_root "$suite" "$gtk")
  local display=$((90 + RANDOM % 400))
  while grep -q "@/tmp/.X11-unix/X$display\$" /proc/net/unix; do display=$((display + 1)); done
  unshare --mount --propagation private -- /bin/bash -c '
    root=$1 display=$2
    mount -t proc proc "$root/proc"; mount --rbind /dev "$root/dev"; mount -t tmpfs tmpfs "$root/tmp"
    exec chroot "$root" /usr/bin/Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp' \
    xvfb "$root" "$display" >"$log_dir/xvfb-$suite.log" 2>&1 &
  local xvfb=$!
  local i
  for i in $(seq 100); do
    grep -q "@/tmp/.X11-unix/X$display\$" /proc/net/unix && break
    sleep 0.1
  done
  local status=0
  env -u XAUTHORITY DISPLAY=:$display NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory \
    RELEASE_ROOT=$root RELEASE_DOWNLOADER=$program RELEASE_DEMO_PACKAGE=$demo \
    "$tests" --gtest_filter='ReleaseRootE2eTest.*:ReleasePublisherGuideE2eTest.*' >"$log_dir/e2e-$suite.log" 2>&1 || status=$?
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  local summary; summary=$(grep -E '^\[  (PASSED|FAILED|SKIPPED) ' "$log_dir/e2e-$suite.log" | tr '\n' ' ')
  if [ "$status" -eq 0 ] && ! grep -q '^\[  SKIPPED \]' "$log_dir/e2e-$suite.log"; then
    echo "release e2e: $suite ($(chroot "$root" dpkg-query -W -f '${Version}' libc6) glibc, GTK $(chroot "$root" dpkg-query -W -f '${Version}' "$gtk")): passed"
  else
    echo "release e2e: $suite: FAILED ($summary); log: $log_dir/e2e-$suite.log" >&2
    tail -40 "$log_dir/e2e-$suite.log" >&2
    failed=1
  fi
}

dist=$(readlink -f "$1") demo=$(readlink -f "$2") tests=$(readlink -f "$3")
setup=$(sed -n 's|.*name="Download_url" text="[^"]*/\([^"/]*\)".*|\1|p' skin/configure/configure.xml)
program=$dist/${setup%.*}
[ -x "$program" ] || release_die "no release downloader at $program"
log_dir=${RELEASE_LOG_DIR:-$PWD/build/release-e2e}
mkdir -p "$log_dir"
failed=0
run_in bullseye libgtk-3-0
run_in trixie libgtk-3-0t64
exit $failed
