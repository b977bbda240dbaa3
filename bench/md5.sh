#!/usr/bin/env bash
# MD5 benchmark: the engine's checkMD5 digest (segfetch --md5, 1 MiB reads)
# against `openssl dgst -md5` on the same 512 MiB file, three runs each after
# one warm-up read, so both hash from the page cache. Target: the engine
# reaches at least 90 % of openssl's throughput.
#
#   bench/md5.sh [BUILD_DIR]        (default: build)
set -euo pipefail

BUILD_DIR=${1:-build}
SEGFETCH=$(realpath "$BUILD_DIR/tools/segfetch")
SIZE_MIB=${BENCH_SIZE_MIB:-512}
RUNS=${BENCH_RUNS:-3}
[ -x "$SEGFETCH" ] || { echo "segfetch not built in $BUILD_DIR" >&2; exit 1; }

WORK=$(mktemp -d /tmp/md5bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
head -c "$((SIZE_MIB * 1048576))" /dev/urandom > "$WORK/pkg.bin"
cat "$WORK/pkg.bin" > /dev/null

seconds() { # COMMAND... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" > "$WORK/digest.txt" 2>/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

expected=$(openssl dgst -md5 -r "$WORK/pkg.bin" | cut -d' ' -f1)
total_openssl=0
total_engine=0
for i in $(seq "$RUNS"); do
  t_openssl=$(seconds openssl dgst -md5 "$WORK/pkg.bin")
  t_engine=$(seconds "$SEGFETCH" --md5 "$WORK/pkg.bin")
  got=$(cut -d' ' -f1 "$WORK/digest.txt")
  [ "$got" = "$expected" ] || { echo "engine digest $got != $expected" >&2; exit 1; }
  echo "run $i: openssl $t_openssl s, engine $t_engine s"
  total_openssl=$(awk -v a="$total_openssl" -v b="$t_openssl" 'BEGIN { print a + b }')
  total_engine=$(awk -v a="$total_engine" -v b="$t_engine" 'BEGIN { print a + b }')
done
awk -v o="$total_openssl" -v e="$total_engine" -v n="$RUNS" -v size="$SIZE_MIB" 'BEGIN {
  printf "openssl %.1f MiB/s, engine %.1f MiB/s, engine/openssl %.1f %% (target >= 90 %%)\n",
    size * n / o, size * n / e, 100 * o / e
}'
