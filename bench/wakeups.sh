#!/usr/bin/env bash
# Wake-ups of the engine while it downloads: a file served by nginx on
# 127.0.0.1 with each connection held to BENCH_LIMIT_RATE (default 100k, so
# ten connections take a few seconds for the default 8 MiB), fetched by
# segfetch under GNU time, three runs. Prints per run the wall time and the
# context switches of all the process's threads (voluntary ones are sleeps
# that ended: network reads, timers, condition waits) per second of the
# download, and their median.
#
#   bench/wakeups.sh [BUILD_DIR] [SEGFETCH]     (default: build, its segfetch)
#
# A second segfetch (an older build) may be given to compare on the same
# server and file.
set -euo pipefail

BUILD_DIR=${1:-build}
SEGFETCH=$(realpath "${2:-$BUILD_DIR/tools/segfetch}")
SIZE_MIB=${BENCH_SIZE_MIB:-8}
RUNS=${BENCH_RUNS:-3}
export BENCH_LIMIT_RATE=${BENCH_LIMIT_RATE:-100k}
[ -x "$SEGFETCH" ] || { echo "segfetch not found: $SEGFETCH" >&2; exit 1; }
source "$(dirname "$0")/file_server.sh"
bench_workspace dlwake nginx curl openssl /usr/bin/time
start_file_server

: > "$WORK/results.txt"
for i in $(seq "$RUNS"); do
  rm -rf "$WORK/out"/*
  /usr/bin/time -f '%e %w %c' -o "$WORK/time.txt" env DOWNLOADER_CONF="$WORK/bench.conf" "$SEGFETCH" \
    "http://127.0.0.1:$HTTP_PORT/pkg.bin" "$WORK/out/pkg.bin" >/dev/null 2>"$WORK/stderr.txt" \
    || { echo "segfetch failed:" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  [ "$(md5sum "$WORK/out/pkg.bin" | cut -d' ' -f1)" = "$EXPECTED_MD5" ] || { echo "wrong MD5" >&2; exit 1; }
  read -r wall voluntary involuntary < "$WORK/time.txt"
  awk -v w="$wall" -v v="$voluntary" -v c="$involuntary" \
    'BEGIN { printf "run: %6.2f s  voluntary %7d (%7.0f/s)  involuntary %6d (%6.0f/s)\n", w, v, v / w, c, c / w }' \
    | tee -a "$WORK/results.txt"
done
awk '{ print $5 / $2 }' "$WORK/results.txt" | sort -n \
  | awk '{ v[NR] = $1 } END { printf "median voluntary wake-ups per second: %.0f\n", v[int((NR + 1) / 2)] }'
