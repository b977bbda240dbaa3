#!/usr/bin/env bash
# Download benchmark: a 512 MiB file served by nginx on 127.0.0.1 over HTTP
# and over HTTPS (test CA), fetched by segfetch, by aria2c -x10 -s10 -k1M and
# by curl, three runs each. Prints throughput, CPU seconds (per GiB) and peak
# memory of every run, the means, the throughput ratio segfetch/aria2c, and
# the time segfetch spends making package data durable before task-file saves.
#
#   bench/download.sh [BUILD_DIR]        (default: build)
#
# Needs nginx, aria2c, curl, openssl and GNU time (scripts/setup-deps.sh).
# The 512 MiB files live in a temporary folder that is removed at the end.
set -euo pipefail

BUILD_DIR=${1:-build}
SEGFETCH=$(realpath "$BUILD_DIR/tools/segfetch")
SIZE_MIB=${BENCH_SIZE_MIB:-512}
RUNS=${BENCH_RUNS:-3}
[ -x "$SEGFETCH" ] || { echo "segfetch not built in $BUILD_DIR" >&2; exit 1; }
for tool in nginx aria2c curl openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup-deps.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/dlbench-XXXXXX)
NGINX_PID=""
cleanup() {
  if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
source "$(dirname "$0")/file_server.sh"
start_file_server

RESULTS="$WORK/results.txt"
: > "$RESULTS"

# run TOOL PROTO COMMAND...: one timed run; verifies the download's MD5.
run() {
  local tool=$1 proto=$2; shift 2
  rm -rf "$WORK/out"/*
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" \
    || { echo "$tool $proto failed:" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  local got
  got=$(md5sum "$WORK/out/pkg.bin" | cut -d' ' -f1)
  [ "$got" = "$EXPECTED_MD5" ] || { echo "$tool $proto: wrong MD5" >&2; exit 1; }
  read -r wall user sys peak_kib < "$WORK/time.txt"
  if [ "$tool" = segfetch ]; then
    # The engine logs its package data syncs (one per task-file save).
    grep -ho 'Package data synced [0-9]* times in [0-9.]* ms' "$WORK/out/pkg.bin.log" \
      | awk -v w="$wall" '{ printf "          data sync: %s syncs, %s ms (%.2f %% of the run)\n", $4, $7, $7 / (w * 10) }' \
      | tee -a "$WORK/syncs.txt"
  fi
  awk -v t="$tool" -v p="$proto" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak_kib" -v size="$SIZE_MIB" 'BEGIN {
    cpu = u + s;
    printf "%-9s %-5s %8.1f MiB/s  cpu %6.2f s  %5.2f s/GiB  peak %6.1f MiB\n", t, p, size / w, cpu, cpu * 1024 / size, m / 1024
  }' | tee -a "$RESULTS"
}

for proto in http https; do
  if [ "$proto" = http ]; then URL="http://127.0.0.1:$HTTP_PORT/pkg.bin"; else URL="https://127.0.0.1:$HTTPS_PORT/pkg.bin"; fi
  for i in $(seq "$RUNS"); do
    run segfetch "$proto" env DOWNLOADER_CONF="$WORK/bench.conf" "$SEGFETCH" "$URL" "$WORK/out/pkg.bin"
    run aria2c "$proto" aria2c -x10 -s10 -k1M --ca-certificate="$WORK/certs/ca.crt" --allow-overwrite=true \
      --auto-file-renaming=false --console-log-level=warn --summary-interval=0 -d "$WORK/out" -o pkg.bin "$URL"
    run curl "$proto" curl -sS --cacert "$WORK/certs/ca.crt" -o "$WORK/out/pkg.bin" "$URL"
  done
done

echo
echo "means over $RUNS runs:"
awk '{ n++; calls += $3; ms += $5 } END { if (n) printf "segfetch data sync: %.1f syncs, %.1f ms per run\n", calls / n, ms / n }' \
  "$WORK/syncs.txt" 2>/dev/null || true
awk '{ key = $1 " " $2; n[key]++; tp[key] += $3; gib[key] += $8; if ($11 > pk[key]) pk[key] = $11 }
  END {
    for (k in n) printf "%-15s %8.1f MiB/s  %5.2f CPU s/GiB  peak %6.1f MiB\n", k, tp[k] / n[k], gib[k] / n[k], pk[k];
    split("http https", protos, " ");
    for (i = 1; i <= 2; i++) {
      s = "segfetch " protos[i]; r = "aria2c " protos[i];
      if (n[s] && n[r]) printf "ratio segfetch/aria2c %-5s throughput %.2f, CPU s per GiB %.2f\n", protos[i], (tp[s] / n[s]) / (tp[r] / n[r]), (gib[s] / n[s]) / (gib[r] / n[r]);
    }
  }' "$RESULTS" | sort
