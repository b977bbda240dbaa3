#!/usr/bin/env bash
# Builds the downloader and runs the whole installer on this desktop against
# local demo services: an update service that answers the product's
# downloader information, web-log and analytics stand-ins (devserver), and
# nginx serving a signed demo setup package. Press Install, watch the real
# download, verification and installation, then Start the demo product.
# The services stop when the downloader ends. Arguments go to the downloader
# (for example "debug" to see its standard output).
#
# Environment: JOBS (build jobs, default 2), DEMO_STATE (where the demo's
# services, package, settings and registry live, default build/demo),
# DEMO_PACKAGE_SECONDS (the demo installer takes that long).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-2}" --target downloader devserver demo-package sign-package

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

# The update service answers this product's downloader information; the
# web-log and analytics stand-ins print every request they get.
block="<Downloader><Downloader_id>192</Downloader_id><Software_id>0</Software_id><Site_id>127</Site_id>"
block+="<Downloader_type>1</Downloader_type><Software_name>MorvenneClipforge</Software_name>"
block+="<Software_version>1.0.0.0</Software_version><Process_name>VeltraVideoConverter.exe</Process_name>"
block+="<Download_url>$package_url</Download_url><Extra_download_url>$package_url</Extra_download_url>"
block+="<Md5>$md5</Md5><Filesize>$size</Filesize></Downloader>"
build/tools/devserver/devserver --downloader "$block" > "$state/devserver.out" &
pids+=($!)
for _ in $(seq 50); do
  grep -q '^analytics_property_id' "$state/devserver.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^analytics_property_id' "$state/devserver.out" || { echo "run.sh: devserver did not start" >&2; exit 1; }
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$nginx_port") 2>/dev/null && break
  sleep 0.1
done

# The settings that point the downloader at these services.
conf=$state/downloader.conf
{
  echo "# Made by scripts/run.sh for the local demo services."
  grep -E '^[a-z_]+ = ' "$state/devserver.out"
  echo "trusted_publishers = $state/www/ca.crt"
  echo "registry_dir = $state/registry"
  echo "assume_network_alive = true"
} > "$conf"

echo "run.sh: services up (package $package_url); requests are logged in $state/devserver.out"
echo "run.sh: the downloader's log is in ${XDG_CACHE_HOME:-$HOME/.cache}/downloader/temp/MorvenneClipforge_Setup/"
status=0
DOWNLOADER_CONF=$conf ./build/src/downloader "$@" || status=$?
echo "run.sh: the downloader ended with status $status"
exit "$status"
