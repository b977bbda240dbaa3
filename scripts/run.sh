#!/usr/bin/env bash
# Builds the downloader and starts it, passing on any arguments.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-2}" --target downloader
exec ./build/src/downloader "$@"
