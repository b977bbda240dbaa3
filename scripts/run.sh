#!/usr/bin/env bash
# Builds the downloader and runs the whole installer on this desktop against
# local demo services: downloader-services (the configuration answer from a
# products file, the web-log, geolocation, analytics and product-alert
# services, and the install funnel dashboard) and nginx serving a signed
# demo setup package. Press Install, watch the real download, verification
# and installation, then Start the demo product; the dashboard shows the run.
# The services stop when the downloader ends; their data stays in
# DEMO_STATE. Arguments go to the downloader (for example "debug" to see its
# standard output).
#
# Environment: JOBS (build jobs, default 2), DEMO_STATE (where the demo's
# services, package, settings and registry live, default build/demo),
# DEMO_PACKAGE_SECONDS (the demo installer takes that long).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-2}" --target downloader downloader-services demo-package sign-package

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no desktop session (DISPLAY is not set); try: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

state=${DEMO_STATE:-$root/build/demo}
mkdir -p "$state/www" "$state/nginx/logs" "$state/registry" "$state/tmp"
# nginx runs as one process of this user (master_process off).
chmod 0755 "$state" "$state/www"

# The signed demo package and the publisher certificate that verifies it.
bash tools/demo-package/make-signed-package.sh build/tools/demo-package build/tools/sign-package \
  "$state/www" MorvenneClipforge_Setup.exe >/dev/null
package=$state/www/MorvenneClipforge_Setup.exe
md5=$(cat "$package.md5")
size=$(stat -c %s "$package")

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# A port of 127.0.0.1 that nobody listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# nginx as the package server.
nginx_port=$(free_port)
cat > "$state/nginx/nginx.conf" <<CONF
master_process off;
worker_processes 1;
pid $state/nginx/nginx.pid;
error_log $state/nginx/logs/error.log;
daemon off;
events { worker_connections 64; }
http {
  access_log $state/nginx/logs/access.log;
  client_body_temp_path $state/nginx/tmp;
  proxy_temp_path $state/nginx/tmp;
  fastcgi_temp_path $state/nginx/tmp;
  uwsgi_temp_path $state/nginx/tmp;
  scgi_temp_path $state/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $state/www;
  }
}
CONF
mkdir -p "$state/nginx/tmp"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
"$nginx" -p "$state/nginx" -c "$state/nginx/nginx.conf" -e "$state/nginx/logs/error.log" &
pids+=($!)
package_url=http://127.0.0.1:$nginx_port/MorvenneClipforge_Setup.exe

# downloader-services answers this product's downloader information from a
# products file (Md5 and Filesize computed from the package) and stores
# every report the downloader sends.
cat > "$state/products.xml" <<XML
<Products>
  <Downloader package="www/MorvenneClipforge_Setup.exe">
    <Downloader_id>192</Downloader_id><Software_id>0</Software_id><Site_id>127</Site_id>
    <Downloader_type>1</Downloader_type><Software_name>MorvenneClipforge</Software_name>
    <Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>
    <Download_url>$package_url</Download_url><Extra_download_url>$package_url</Extra_download_url>
  </Downloader>
</Products>
XML
# The dashboard's token, made once.
if [ ! -s "$state/services.token" ]; then
  (umask 077; head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$state/services.token")
fi
services_port=$(free_port)
services=http://127.0.0.1:$services_port
build/tools/downloader-services/downloader-services --listen "127.0.0.1:$services_port" \
  --products "$state/products.xml" --store "sqlite:$state/services.db" \
  --token-file "$state/services.token" > "$state/services.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q 'listening on' "$state/services.out" 2>/dev/null && break
  sleep 0.1
done
grep -q 'listening on' "$state/services.out" || { cat "$state/services.out" >&2; echo "run.sh: downloader-services did not start" >&2; exit 1; }
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break
  sleep 0.1
done

# The settings that point the downloader at these services.
conf=$state/downloader.conf
{
  echo "# Made by scripts/run.sh for the local demo services."
  echo "update_service = $services"
  echo "weblog_service = $services"
  echo "weblog_address_file = $services/downloads/service/softwarelog.txt"
  echo "geolocation_service = $services"
  echo "analytics_endpoint = $services"
  echo "analytics_property_id = UA-000000000-1"
  echo "alert_service = $services"
  echo "trusted_publishers = $state/www/ca.crt"
  echo "registry_dir = $state/registry"
  echo "assume_network_alive = true"
} > "$conf"

echo "run.sh: services up (package $package_url); the funnel dashboard is $services/ (token in $state/services.token)"
echo "run.sh: the downloader's log is in ${XDG_CACHE_HOME:-$HOME/.cache}/downloader/temp/MorvenneClipforge_Setup/"
status=0
DOWNLOADER_CONF=$conf ./build/src/downloader "$@" || status=$?
echo "run.sh: the downloader ended with status $status"
exit "$status"
