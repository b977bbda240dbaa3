#!/usr/bin/env bash
# Download benchmark: a 512 MiB file served by nginx on 127.0.0.1 over HTTP
# and over HTTPS (test CA), fetched by segfetch, by aria2c -x10 -s10 -k1M, by
# wget2 --max-threads=10 --chunk-size=1M and by curl, three runs each. Prints
# wall time, throughput, CPU seconds (and per GiB) and peak memory of every
# run, the medians per tool and protocol, segfetch's ratios to aria2c and
# wget2, and the time segfetch spends making package data durable before
# task-file saves, and over HTTPS how many of its connections made a full TLS
# handshake.
#
#   bench/download.sh [BUILD_DIR]        (default: build)
#
# Needs nginx, aria2c, wget2, curl, openssl and GNU time (scripts/setup-deps.sh).
# The 512 MiB files live in a temporary folder that is removed at the end.
set -euo pipefail

BUILD_DIR=${1:-build}
SEGFETCH=$(realpath "$BUILD_DIR/tools/segfetch")
SIZE_MIB=${BENCH_SIZE_MIB:-512}
RUNS=${BENCH_RUNS:-3}
TOOLS=" ${BENCH_TOOLS:-segfetch aria2c wget2 curl} "
[ -x "$SEGFETCH" ] || { echo "segfetch not built in $BUILD_DIR" >&2; exit 1; }
source "$(dirname "$0")/file_server.sh"
bench_workspace dlbench nginx aria2c wget2 curl openssl /usr/bin/time
start_file_server

RESULTS="$WORK/results.txt"
: > "$RESULTS"

# run TOOL PROTO COMMAND...: one timed run; verifies the download's MD5.
run() {
  local tool=$1 proto=$2; shift 2
  [[ "$TOOLS" == *" $tool "* ]] || return 0
  rm -rf "$WORK/out"/*
  : > "$WORK/nginx/access.log"
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" \
    || { echo "$tool $proto failed:" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  local got
  got=$(md5sum "$WORK/out/pkg.bin" | cut -d' ' -f1)
  [ "$got" = "$EXPECTED_MD5" ] || { echo "$tool $proto: wrong MD5" >&2; exit 1; }
  read -r wall user sys peak_kib < "$WORK/time.txt"
  if [ "$tool" = segfetch ] && [ "$proto" = https ]; then
    read -r connections full < <(handshake_counts)
    echo "          TLS: $connections connections, $full with a full handshake" | tee -a "$WORK/handshakes.txt"
  fi
  if [ "$tool" = segfetch ]; then
    # The engine logs its package data syncs (one per task-file save).
    grep -ho 'Package data synced [0-9]* times in [0-9.]* ms' "$WORK/out/pkg.bin.log" \
      | awk -v w="$wall" '{ printf "          data sync: %s syncs, %s ms (%.2f %% of the run)\n", $4, $7, $7 / (w * 10) }' \
      | tee -a "$WORK/syncs.txt"
  fi
  awk -v t="$tool" -v p="$proto" -v w="$wall" -v u="$user" -v s="$sys" -v m="$peak_kib" -v size="$SIZE_MIB" 'BEGIN {
    cpu = u + s;
    printf "%-9s %-5s %6.2f s %8.1f MiB/s  cpu %6.2f s  %5.2f s/GiB  peak %6.1f MiB\n", t, p, w, size / w, cpu, cpu * 1024 / size, m / 1024
  }' | tee -a "$RESULTS"
}

for proto in http https; do
  if [ "$proto" = http ]; then URL="http://127.0.0.1:$HTTP_PORT/pkg.bin"; else URL="https://127.0.0.1:$HTTPS_PORT/pkg.bin"; fi
  for i in $(seq "$RUNS"); do
    run segfetch "$proto" env DOWNLOADER_CONF="$WORK/bench.conf" "$SEGFETCH" "$URL" "$WORK/out/pkg.bin"
    run aria2c "$proto" aria2c -x10 -s10 -k1M --ca-certificate="$WORK/certs/ca.crt" --allow-overwrite=true \
      --auto-file-renaming=false --console-log-level=warn --summary-interval=0 -d "$WORK/out" -o pkg.bin "$URL"
    # wget2 keeps one connection and asks for the 1 MiB chunks one after
    # another (its threads share it); no HTTP/2, which nginx here does not offer.
    run wget2 "$proto" wget2 -q --no-config --max-threads=10 --chunk-size=1M --tries=1 --no-http2 \
      --ca-certificate="$WORK/certs/ca.crt" -O "$WORK/out/pkg.bin" "$URL"
    run curl "$proto" curl -sS --cacert "$WORK/certs/ca.crt" -o "$WORK/out/pkg.bin" "$URL"
  done
done

echo
echo "medians over $RUNS runs:"
awk '{ n++; calls += $3; ms += $5 } END { if (n) printf "segfetch data sync: %.1f syncs, %.1f ms per run (mean)\n", calls / n, ms / n }' \
  "$WORK/syncs.txt" 2>/dev/null || true
# Fields of a result line: tool proto wall "s" MiB/s "MiB/s" "cpu" cpu "s" s/GiB "s/GiB" "peak" MiB "MiB".
awk '
  function median(list,    count, values, i, j, t) {
    count = split(list, values, " ");
    for (i = 2; i <= count; i++) for (j = i; j > 1 && values[j - 1] + 0 > values[j] + 0; j--) { t = values[j]; values[j] = values[j - 1]; values[j - 1] = t }
    return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2;
  }
  { key = $1 " " $2; wall[key] = wall[key] " " $3; cpu[key] = cpu[key] " " $8; gib[key] = gib[key] " " $10;
    if ($13 > pk[key]) pk[key] = $13 }
  END {
    for (k in wall) {
      mw[k] = median(wall[k]); mc[k] = median(cpu[k]); mg[k] = median(gib[k]);
      printf "%-15s wall %6.2f s %8.1f MiB/s  cpu %5.2f s  %5.2f CPU s/GiB  peak %6.1f MiB\n", k, mw[k], size / mw[k], mc[k], mg[k], pk[k];
    }
    split("http https", protos, " ");
    split("aria2c wget2", peers, " ");
    for (i = 1; i <= 2; i++) for (j = 1; j <= 2; j++) {
      s = "segfetch " protos[i]; r = peers[j] " " protos[i];
      if ((s in mw) && (r in mw)) printf "ratio segfetch/%-6s %-5s wall %.2f, CPU s per GiB %.2f\n", peers[j], protos[i], mw[s] / mw[r], mg[s] / mg[r];
    }
  }' size="$SIZE_MIB" "$RESULTS" | sort
