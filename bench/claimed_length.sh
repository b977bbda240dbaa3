#!/bin/sh
# Peak memory of the engine when a server claims a huge package length.
#
#   bench/claimed_length.sh [BUILD_DIR]
#
# A local server (claimed_length_server.py) answers every length probe with
# CLAIM bytes (default 68719476735, the largest length the engine accepts
# less one) and serves zeros for any range until it has sent LIMIT bytes
# (default 1 GiB); then it answers 503. `segfetch` downloads from it until
# it gives up (30 s without progress, with its task-file saves on the way
# and at the end), or is stopped after BENCH_SECONDS (default 120); GNU time
# reports its peak resident memory. The task file's size and its task count
# are printed too.
# The package is sparse: only what arrived takes disk space, and the folder
# is removed afterwards. The volume of the temporary folder ($TMPDIR, else
# /tmp) must have room for the claim, or the engine refuses it (which is
# what it must do): point TMPDIR at a larger volume then.
set -eu
BUILD=${1:-build}
CLAIM=${CLAIM:-68719476735}
SECONDS_RUN=${BENCH_SECONDS:-120}
LIMIT=${LIMIT:-1073741824}
HERE=$(cd "$(dirname "$0")" && pwd)
SEGFETCH=${SEGFETCH:-$(cd "$BUILD" && pwd)/tools/segfetch}
[ -x "$SEGFETCH" ] || { echo "build segfetch first: cmake --build $BUILD --target segfetch" >&2; exit 1; }
WORK=$(mktemp -d "${TMPDIR:-/tmp}/claimed-length.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

python3 "$HERE/claimed_length_server.py" "$WORK/port" "$CLAIM" "$LIMIT" 2>"$WORK/server.err" &
SERVER_PID=$!
for _ in $(seq 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
PORT=$(cat "$WORK/port")

# An empty settings file: no other service is contacted.
: >"$WORK/downloader.conf"
set +e
DOWNLOADER_CONF="$WORK/downloader.conf" /usr/bin/time -v -o "$WORK/time.txt" \
  timeout -s TERM "$SECONDS_RUN" "$SEGFETCH" "http://127.0.0.1:$PORT/package.exe" "$WORK/package.exe" \
  2>"$WORK/segfetch.err"
STATUS=$?  # segfetch: 0 complete, 1..4 the download results -1..-4 (3: gave up)
set -e

# The same download again: it resumes from the task file the first run left
# (the server still claims the length, and still refuses the data).
set +e
DOWNLOADER_CONF="$WORK/downloader.conf" /usr/bin/time -v -o "$WORK/time-resume.txt" \
  timeout -s TERM "$SECONDS_RUN" "$SEGFETCH" "http://127.0.0.1:$PORT/package.exe" "$WORK/package.exe" \
  2>"$WORK/segfetch-resume.err"
RESUME_STATUS=$?
set -e

RESUME_KIB=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time-resume.txt")
PEAK_KIB=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
TASK_BYTES=$(stat -c %s "$WORK/package.exe.xml" 2>/dev/null || echo 0)
TASKS=$(grep -o '<Task>' "$WORK/package.exe.xml" 2>/dev/null | wc -l)
LANDED=$(du -k "$WORK/package.exe" 2>/dev/null | cut -f1)
echo "claim:        $CLAIM bytes"
echo "segfetch:     exit status $STATUS (3: gave up when the server stopped; 124: stopped by the bench)"
echo "wall time:    $(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt")"
echo "peak memory:  $PEAK_KIB KiB ($((PEAK_KIB / 1024)) MiB)"
echo "task file:    $TASK_BYTES bytes, $TASKS tasks"
echo "resumed run:  exit status $RESUME_STATUS, peak memory $RESUME_KIB KiB ($((RESUME_KIB / 1024)) MiB)"
echo "package data: ${LANDED:-0} KiB on the disk"
grep -E "Contentlength|needs|free space|Load tasks|taskinfo|Download Stopped" "$WORK/package.exe.log" 2>/dev/null | head -5 || true
