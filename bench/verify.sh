#!/usr/bin/env bash
# Verification after a download: a 1 GiB package signed in the appended form
# (tools/sign-package, a test publisher made on the spot) served by nginx on
# 127.0.0.1 over HTTP, downloaded by the engine and checked as the install
# flow checks it (MD5, then signature), three runs each
#   - "read again":  the checks read the package back after its last byte,
#   - "streamed":    the digests were computed while it downloaded.
# Prints per run the download's wall time (first log line to the last
# segment's " Download will stop") and the time from that last segment to
# " Package verified", both from the log's millisecond stamps, then the
# medians and the share of the download's wall time.
#
#   bench/verify.sh [BUILD_DIR]        (default: build)
#
# BENCH_SIZE_MIB (default 1024) and BENCH_RUNS (default 3) change the size
# and the number of runs; BENCH_LIMIT_RATE (nginx's limit_rate per
# connection, e.g. 20m) makes the server as slow as a real network. The files live in a temporary folder removed at the end.
set -euo pipefail

BUILD_DIR=${1:-build}
TOOL=$(realpath "$BUILD_DIR/bench/verify_after_download")
SIGN=$(realpath "$BUILD_DIR/tools/sign-package")
SIZE_MIB=${BENCH_SIZE_MIB:-1024}
RUNS=${BENCH_RUNS:-3}
[ -x "$TOOL" ] || { echo "verify_after_download not built in $BUILD_DIR" >&2; exit 1; }
[ -x "$SIGN" ] || { echo "sign-package not built in $BUILD_DIR" >&2; exit 1; }
source "$(dirname "$0")/file_server.sh"
bench_workspace verifybench nginx curl openssl
start_file_server

# A throw-away publisher: a root and a code-signing certificate issued by it.
(
  cd "$WORK/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout pub-root.key \
    -out pub-root.crt -days 2 -subj '/CN=Bench Publisher Root' \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout signer.key -out signer.csr \
    -subj '/CN=Bench Publisher' 2>/dev/null
  printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n' > signer.ext
  openssl x509 -req -in signer.csr -CA pub-root.crt -CAkey pub-root.key -CAcreateserial -days 2 \
    -extfile signer.ext -out signer.crt 2>/dev/null
)
"$SIGN" "$WORK/certs/signer.key" "$WORK/certs/signer.crt" "$WORK/www/pkg.bin" >/dev/null
chmod 644 "$WORK/www/pkg.bin"
MD5=$(md5sum "$WORK/www/pkg.bin" | cut -d' ' -f1)
echo "trusted_publishers = $WORK/certs/pub-root.crt" >> "$WORK/bench.conf"
URL="http://127.0.0.1:$HTTP_PORT/pkg.bin"

# Milliseconds of the day of a log line's stamp ("2026-01-02 03:04:05,678--...").
stamp_ms() { awk '{ split($2, t, /[:,-]/); print ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4]; exit }'; }

RESULTS="$WORK/results.txt"
: > "$RESULTS"
for run in $(seq "$RUNS"); do
  for mode in read-again streamed; do
    rm -f "$WORK/out/"*
    flag=""
    [ "$mode" = read-again ] && flag="--read-again"
    # The page cache is shared: each run starts with the package out of it.
    sync
    DOWNLOADER_CONF="$WORK/bench.conf" "$TOOL" $flag "$URL" "$WORK/out/pkg.bin" "$MD5" >/dev/null
    log="$WORK/out/pkg.bin.log"
    first=$(head -n 1 "$log" | stamp_ms)
    last_byte=$(grep -m1 ' Download will stop' "$log" | stamp_ms)
    stopped=$(grep -m1 ' Download Stopped' "$log" | stamp_ms)
    verified=$(grep -m1 ' Package verified' "$log" | stamp_ms)
    download=$((last_byte - first))
    tail_ms=$((verified - last_byte))
    printf '%-10s run %d: download %6d ms, last byte to verified %5d ms (%.1f %%; of it %d ms to the engine'"'"'s stop)\n' \
      "$mode" "$run" "$download" "$tail_ms" "$(awk -v t="$tail_ms" -v d="$download" 'BEGIN { print 100 * t / d }')" \
      "$((stopped - last_byte))"
    echo "$mode $download $tail_ms" >> "$RESULTS"
  done
done

echo
echo "medians ($SIZE_MIB MiB, $RUNS runs):"
for mode in read-again streamed; do
  d=$(awk -v m="$mode" '$1 == m { print $2 }' "$RESULTS" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  t=$(awk -v m="$mode" '$1 == m { print $3 }' "$RESULTS" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  printf '  %-10s download %6d ms, last byte to verified %5d ms (%.1f %% of the download)\n' "$mode" "$d" "$t" \
    "$(awk -v t="$t" -v d="$d" 'BEGIN { print 100 * t / d }')"
done
