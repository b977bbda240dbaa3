# Sourced by the download benchmarks: a random file served by nginx on
# 127.0.0.1, over HTTP and over HTTPS with a test CA made on the spot.
#
# nginx logs each request's connection and TLS resumption in
# $WORK/nginx/access.log (see handshake_counts).
#
# Needs WORK (a private temporary folder, see bench_workspace) and SIZE_MIB; BENCH_LIMIT_RATE
# (nginx's limit_rate, per connection, e.g. 200k) slows every answer. start_file_server
# sets EXPECTED_MD5, HTTP_PORT, HTTPS_PORT and NGINX_PID (stop it in the
# caller's cleanup), and leaves the CA in $WORK/certs/ca.crt, the file in
# $WORK/www/pkg.bin and segfetch's settings (network taken as present, the
# test CA trusted) in $WORK/bench.conf.

# bench_workspace PREFIX TOOL...: stops unless every TOOL is on the PATH,
# makes WORK (/tmp/PREFIX-XXXXXX) and on exit stops nginx and the process
# PROXY_PID names (a benchmark's own proxy, when one runs), then removes WORK.
bench_workspace() {
  local prefix=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup-deps.sh)" >&2; exit 1; }
  done
  WORK=$(mktemp -d "/tmp/$prefix-XXXXXX")
  NGINX_PID=""
  PROXY_PID=""
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "$PROXY_PID" "$NGINX_PID"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$WORK"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null \
  || echo $((20000 + RANDOM % 20000)); }

start_file_server() {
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

  HTTP_PORT=$(free_port)
  HTTPS_PORT=$(free_port)
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root root;"
  cat > "$WORK/nginx/nginx.conf" <<CONF
daemon off;
$user_line
worker_processes 1;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  # One line per request: its connection and whether that connection's TLS
  # session was resumed ("r") or made with a full handshake (".").
  log_format handshakes '\$connection \$ssl_session_reused';
  access_log $WORK/nginx/access.log handshakes;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 10000;
  limit_rate ${BENCH_LIMIT_RATE:-0};
  server {
    listen 127.0.0.1:$HTTP_PORT;
    listen 127.0.0.1:$HTTPS_PORT ssl;
    ssl_certificate $WORK/certs/server.crt;
    ssl_certificate_key $WORK/certs/server.key;
    # Sessions kept for resumption, as servers and CDNs do.
    ssl_session_cache shared:TLS:1m;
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
}

# "CONNECTIONS FULL" of the requests logged since the access log was last
# emptied: connections that carried a request, and how many of them made a
# full TLS handshake (the others resumed a session).
handshake_counts() {
  awk '{ seen[$1] = $2 } END { n = 0; full = 0; for (c in seen) { n++; if (seen[c] != "r") full++ } print n, full }' \
    "$WORK/nginx/access.log"
}
