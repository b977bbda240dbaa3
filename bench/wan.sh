#!/usr/bin/env bash
# WAN download benchmark: the file of bench/download.sh, served by nginx on
# 127.0.0.1, fetched through latency_proxy, which adds a link's round trip
# and rate cap, by segfetch, by aria2c -x10 -s10 -k1M and by curl (one
# stream). For every profile (round trip / bandwidth), protocol and tool it
# prints the wall time beside the ideal time (size / bandwidth), throughput,
# CPU seconds, peak memory and the proxy's own CPU seconds, then the means
# and segfetch's standing against aria2c.
#
#   bench/wan.sh [BUILD_DIR]        (default: build)
#
# BENCH_SIZE_MIB (default 128) and BENCH_RUNS (default 3) change the file
# size and the number of runs; BENCH_PROFILES (default "40:400 100:500")
# lists the profiles as ROUND_TRIP_MS:MBIT_PER_S.
set -euo pipefail

BUILD_DIR=${1:-build}
SEGFETCH=$(realpath "$BUILD_DIR/tools/segfetch")
PROXY=$(realpath "$BUILD_DIR/bench/latency_proxy")
SIZE_MIB=${BENCH_SIZE_MIB:-128}
RUNS=${BENCH_RUNS:-3}
PROFILES=${BENCH_PROFILES:-"40:400 100:500"}
for profile in $PROFILES; do
  [[ $profile =~ ^[0-9]+:[0-9]+$ ]] || { echo "bad profile '$profile' in BENCH_PROFILES (want RTT_MS:MBIT)" >&2; exit 1; }
done
[ -x "$SEGFETCH" ] || { echo "segfetch not built in $BUILD_DIR" >&2; exit 1; }
[ -x "$PROXY" ] || { echo "latency_proxy not built in $BUILD_DIR" >&2; exit 1; }
CLOCK_TICKS=$(getconf CLK_TCK)
source "$(dirname "$0")/file_server.sh"
bench_workspace wanbench nginx aria2c curl openssl /usr/bin/time
start_file_server

RESULTS="$WORK/results.txt"
: > "$RESULTS"

# start_proxy UPSTREAM_PORT ROUND_TRIP_MS MBIT: a fresh proxy for one run, so
# its CPU time belongs to that run alone; sets PROXY_PID and PROXY_PORT.
start_proxy() {
  rm -f "$WORK/proxy.port"
  "$PROXY" --listen 127.0.0.1:0 --upstream "127.0.0.1:$1" --delay-ms "$(awk -v r="$2" 'BEGIN { print r / 2 }')" --rate-mbit "$3" \
    --port-file "$WORK/proxy.port" &
  PROXY_PID=$!
  for _ in $(seq 100); do
    [ -s "$WORK/proxy.port" ] && break
    sleep 0.05
  done
  PROXY_PORT=$(cat "$WORK/proxy.port")
}

# stop_proxy: sets PROXY_CPU to the proxy's user + system seconds, read
# before it exits.
stop_proxy() {
  local ticks
  ticks=$(awk '{ print $14 + $15 }' "/proc/$PROXY_PID/stat")
  kill -TERM "$PROXY_PID"
  wait "$PROXY_PID" || { echo "latency_proxy failed" >&2; exit 1; }
  PROXY_PID=""
  PROXY_CPU=$(awk -v t="$ticks" -v hz="$CLOCK_TICKS" 'BEGIN { printf "%.2f", t / hz }')
}

# run RTT MBIT PROTO TOOL COMMAND...: one timed run through a fresh proxy
# (@URL@ in the command stands for the file's address through it); verifies
# the download's MD5.
run() {
  local rtt=$1 mbit=$2 proto=$3 tool=$4; shift 4
  local profile="${rtt}ms/${mbit}Mbit" upstream=$HTTP_PORT
  [ "$proto" = https ] && upstream=$HTTPS_PORT
  rm -rf "$WORK/out"/*
  sync
  start_proxy "$upstream" "$rtt" "$mbit"
  local command=("${@//@URL@/$proto://127.0.0.1:$PROXY_PORT/pkg.bin}")
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "${command[@]}" >/dev/null 2>"$WORK/stderr.txt" \
    || { echo "$tool $proto failed:" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  local got
  stop_proxy
  got=$(md5sum "$WORK/out/pkg.bin" | cut -d' ' -f1)
  [ "$got" = "$EXPECTED_MD5" ] || { echo "$tool $proto: wrong MD5" >&2; exit 1; }
  read -r wall user sys peak_kib < "$WORK/time.txt"
  awk -v pr="$profile" -v mbit="$mbit" -v t="$tool" -v p="$proto" -v w="$wall" -v u="$user" -v s="$sys" \
    -v m="$peak_kib" -v size="$SIZE_MIB" -v px="$PROXY_CPU" 'BEGIN {
    ideal = size * 1048576 * 8 / (mbit * 1e6);
    printf "%-13s %-5s %-9s wall %6.2f s  ideal %5.2f s  %5.2fx  %6.1f MiB/s  cpu %5.2f s  peak %6.1f MiB  proxy cpu %5.2f s  md5 ok\n",
      pr, p, t, w, ideal, w / ideal, size / w, u + s, m / 1024, px
  }' | tee -a "$RESULTS"
}

for profile in $PROFILES; do
  rtt=${profile%%:*}
  mbit=${profile##*:}
  for proto in http https; do
    for _ in $(seq "$RUNS"); do
      run "$rtt" "$mbit" "$proto" segfetch env DOWNLOADER_CONF="$WORK/bench.conf" "$SEGFETCH" @URL@ "$WORK/out/pkg.bin"
      run "$rtt" "$mbit" "$proto" aria2c aria2c -x10 -s10 -k1M --ca-certificate="$WORK/certs/ca.crt" \
        --allow-overwrite=true --auto-file-renaming=false --console-log-level=warn --summary-interval=0 \
        -d "$WORK/out" -o pkg.bin @URL@
      run "$rtt" "$mbit" "$proto" curl curl -sS --cacert "$WORK/certs/ca.crt" -o "$WORK/out/pkg.bin" @URL@
    done
  done
done

echo
echo "means over $RUNS runs of $SIZE_MIB MiB (wall / ideal in brackets):"
# Fields of a result line: 1 profile, 2 protocol, 3 tool, 5 wall, 8 ideal,
# 11 throughput, 14 CPU, 17 peak, 21 proxy CPU.
awk '{
    key = $1 " " $2 " " $3;
    if (!(key in n)) order[++keys] = key;
    n[key]++; wall[key] += $5; ideal[key] = $8; tp[key] += $11; cpu[key] += $14; proxy[key] += $21;
    if ($17 > peak[key]) peak[key] = $17;
  }
  END {
    for (i = 1; i <= keys; i++) {
      k = order[i]; c = n[k];
      printf "%-29s wall %6.2f s (%5.2fx)  %6.1f MiB/s  cpu %5.2f s  peak %6.1f MiB  proxy cpu %5.2f s\n",
        k, wall[k] / c, wall[k] / c / ideal[k], tp[k] / c, cpu[k] / c, peak[k], proxy[k] / c;
    }
    for (i = 1; i <= keys; i++) {
      split(order[i], f, " ");
      if (f[3] != "segfetch") continue;
      s = order[i]; r = f[1] " " f[2] " aria2c";
      if (!(r in n)) continue;
      ws = wall[s] / n[s]; wr = wall[r] / n[r];
      printf "segfetch vs aria2c %-13s %-5s wall %6.2f s vs %6.2f s: %.2fx aria2c'"'"'s time (%5.2fx vs %5.2fx ideal)\n",
        f[1], f[2], ws, wr, ws / wr, ws / ideal[s], wr / ideal[r];
    }
  }' "$RESULTS"
