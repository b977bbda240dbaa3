#!/usr/bin/env bash
# downloader-services under load, on SQLite and on PostgreSQL (a cluster made
# in a temporary folder, on a loopback port): analytics hits from
# services_load over loopback for SECONDS (default 30) with CONNECTIONS
# keep-alive clients, giving hits per second and the latency
# percentiles, once per count in CONNECTIONS (default "32 128"); kill -9 of
# the server under load (with the first count), restart, and the count of
# stored hits against those answered 200; the funnel query over EVENTS
# (default 1000000) events; EVENTS=0 leaves that out.
#
#   bench/services.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${SECONDS_PER_RUN:-30}
connections=${CONNECTIONS:-32 128}
events=${EVENTS:-1000000}
exe=$build/tools/downloader-services/downloader-services
load=$build/bench/services_load
funnel=$build/bench/services_funnel
for f in "$exe" "$load" "$funnel"; do [ -x "$f" ] || { echo "build first: $f" >&2; exit 1; }; done
work=$(mktemp -d /tmp/services-bench-XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
cat > "$work/products.xml" <<XML
<Downloader><Downloader_id>1</Downloader_id><Site_id>127</Site_id><Software_name>Bench</Software_name>
<Software_version>1</Software_version><Process_name>b</Process_name><Download_url>https://x/b</Download_url>
<Md5>0</Md5><Filesize>1</Filesize></Downloader>
XML
token=bench-token-0123456789abcdef
echo "$token" > "$work/token"

# Starts the server on $1 (store address); sets $server_pid and $server_port.
start_server() {
  server_port=$(free_port)
  "$exe" --listen "127.0.0.1:$server_port" --products "$work/products.xml" --store "$1" \
    --token-file "$work/token" >> "$work/server.out" 2>&1 &
  server_pid=$!
  pids+=($server_pid)
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$server_port/healthz" >/dev/null 2>&1 && return
    sleep 0.1
  done
  echo "the server did not start" >&2; cat "$work/server.out" >&2; exit 1
}
stored_hits() {
  curl -sf -H "Authorization: Bearer $token" "http://127.0.0.1:$server_port/api/funnel" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print(sum(d[k] for k in ("launched","install_pressed","verified","installed","started")))'
}

# A PostgreSQL cluster, as the user nobody when run as root.
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | tail -1)
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups); fi
mkdir "$work/pg"
[ "$(id -u)" -eq 0 ] && chown nobody:nogroup "$work/pg"
"${as_user[@]}" "$pg_bin/initdb" -D "$work/pg" -U postgres --auth=trust -E UTF8 --locale=C >/dev/null
pg_port=$(free_port)
"${as_user[@]}" "$pg_bin/postgres" -D "$work/pg" -p "$pg_port" -c listen_addresses=127.0.0.1 \
  -c unix_socket_directories= > "$work/pg.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break
  sleep 0.1
done
pg_base=postgresql://postgres@127.0.0.1:$pg_port
for db in kill funnel; do "$pg_bin/psql" -q "$pg_base/postgres" -c "CREATE DATABASE $db"; done

run=0
for count in $connections; do
  echo "== ingestion: $count connections, $seconds s (load average $(cut -d' ' -f1 /proc/loadavg))"
  run=$((run + 1))
  "$pg_bin/psql" -q "$pg_base/postgres" -c "CREATE DATABASE load$run"
  for store in "sqlite:$work/load$run.db" "$pg_base/load$run"; do
    start_server "$store"
    echo "-- ${store%%:*}"
    "$load" 127.0.0.1 "$server_port" "$seconds" "$count"
    echo "stored $(stored_hits)"
    kill "$server_pid"; wait "$server_pid" || true
  done
done

echo "== kill -9 under load, restart, count"
for store in "sqlite:$work/kill.db" "$pg_base/kill"; do
  start_server "$store"
  "$load" 127.0.0.1 "$server_port" 0 "${connections%% *}" --until-killed > "$work/kill.out" &
  load_pid=$!
  sleep 5
  kill -9 "$server_pid"; wait "$server_pid" 2>/dev/null || true
  wait "$load_pid" || true
  answered=$(awk '/^answered_200/ {print $2}' "$work/kill.out")
  start_server "$store"
  stored=$(stored_hits)
  echo "-- ${store%%:*}: answered 200 before the kill: $answered; stored after the restart: $stored;" \
    "lost: $(( answered > stored ? answered - stored : 0 ))"
  kill "$server_pid"; wait "$server_pid" || true
done

[ "$events" -gt 0 ] || exit 0
echo "== funnel query over $events events"
for store in "sqlite:$work/funnel.db" "$pg_base/funnel"; do
  echo "-- ${store%%:*}"
  "$funnel" "$store" "$events"
done
