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
chmod 755 "$WORK"
mkdir -p "$WORK/www" "$WORK/out" "$WORK/nginx" "$WORK/certs"

echo "preparing a $SIZE_MIB MiB file..."
head -c "$((SIZE_MIB * 1048576))" /dev/urandom > "$WORK/www/pkg.bin"
chmod 644 "$WORK/www/pkg.bin"
EXPECTED_MD5=$(md5sum "$WORK/www/pkg.bin" | cut -d' ' -f1)

# Test CA and a server certificate for 127.0.0.1.
(
  cd "$WORK/certs"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt \
    -days 2 -subj '/CN=Downloader Bench CA' -addext 'basicConstraints=critical,CA:TRUE' \
    -addext 'keyUsage=critical,keyCertSign,cRLSign' 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr \
    -subj '/CN=127.0.0.1' 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
    -out server.crt 2>/dev/null
)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null \
  || echo $((20000 + RANDOM % 20000)); }
HTTP_PORT=$(free_port)
HTTPS_PORT=$(free_port)
USER_LINE=""
[ "$(id -u)" -eq 0 ] && USER_LINE="user root root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
$USER_LINE
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$HTTP_PORT;
    listen 127.0.0.1:$HTTPS_PORT ssl;
    ssl_certificate $WORK/certs/server.crt;
    ssl_certificate_key $WORK/certs/server.key;
    root $WORK/www;
    location / { }
  }
}
CONF
nginx -p "$WORK/nginx/" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$HTTP_PORT/pkg.bin" -r 0-0 && break
  sleep 0.1
done

cat > "$WORK/bench.conf" <<CONF
assume_network_alive = true
ca_bundle = $WORK/certs/ca.crt
CONF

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
