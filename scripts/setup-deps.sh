#!/usr/bin/env bash
# Installs every Debian package the downloader needs to build, run and test.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config zip
  libcurl4-openssl-dev libssl-dev zlib1g-dev
  libtinyxml2-dev libzip-dev libeasyloggingpp-dev
  libgtk-3-dev libsqlite3-dev
  libgtest-dev libgmock-dev xvfb xauth libxtst-dev
  libcpp-httplib-dev nginx
  fonts-noto-core fonts-noto-cjk fonts-liberation2 fonts-dejavu-core
  osslsigncode openssl
  aria2 time            # bench/ only: the download comparison and its measurements
  wget2                 # bench/ only: a single-connection peer near the copy floor
  strace                # tests: the order of package data syncs and task-file saves
  clang libclang-rt-dev  # scripts/fuzz.sh: libFuzzer targets with clang's sanitizers
  xdg-utils             # xdg-open: opening web pages and folders for the user
  dbus-daemon gsettings-desktop-schemas  # tests: a private session bus; the desktop proxy settings
  at-spi2-core libatspi2.0-dev  # tests: the accessibility bus and registry, and the AT-SPI client reading the windows
  orca speech-dispatcher  # tests: a real screen reader against the window; speech goes to speech-dispatcher's dummy module
  libpq-dev             # downloader-services: its PostgreSQL store
  postgresql            # tests and bench/: a real PostgreSQL cluster for downloader-services' store
  chromium              # tests: the funnel dashboard loaded in a headless browser
  tinyproxy microsocks squid-openssl  # tests: real proxies (Basic authentication, SOCKS5, TLS inspection) the downloader goes through
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
