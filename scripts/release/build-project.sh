#!/usr/bin/env bash
# Runs inside the Debian 11 build root (see build-release.sh): builds the
# release programs from /src against the static libraries in /opt/deps into
# /build, and leaves the files to ship in /build/out. Paths are fixed (/src,
# /build) and also mapped away, the time comes from SOURCE_DATE_EPOCH: the
# same commit gives the same bytes.
set -euo pipefail
jobs=${RELEASE_JOBS:-2}
deps=/opt/deps
export PKG_CONFIG_PATH=$deps/lib/pkgconfig
map="-ffile-prefix-map=/src=. -ffile-prefix-map=/build=. -ffile-prefix-map=$deps=deps"
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S /src -B /build/cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DDOWNLOADER_TESTS=OFF -DDOWNLOADER_SERVICES=OFF \
  -DCMAKE_PREFIX_PATH=$deps \
  -DOPENSSL_ROOT_DIR=$deps -DOPENSSL_USE_STATIC_LIBS=TRUE \
  -DCURL_INCLUDE_DIR=$deps/include -DCURL_LIBRARY=$deps/lib/libcurl.a \
  -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" -DCMAKE_ASM_FLAGS="$map" \
  -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc -Wl,--as-needed" \
  -DCMAKE_SHARED_LINKER_FLAGS="-static-libstdc++ -static-libgcc -Wl,--as-needed" \
  -DCMAKE_CXX_STANDARD_LIBRARIES="$deps/lib/libssl.a $deps/lib/libcrypto.a -lz -ldl -pthread" \
  >/build/configure.log
cmake --build /build/cmake -j "$jobs" --target downloader segfetch weblog downloader-brand downloader-skin \
  sign-package demo-package \
  >/build/compile.log

out=/build/out
rm -rf "$out"
mkdir -p "$out/debug"
ship() {  # built file, name in dist/
  local file=$1 name=$2
  objcopy --only-keep-debug --compress-debug-sections "$file" "$out/debug/$name.debug"
  objcopy --strip-all --add-gnu-debuglink="$out/debug/$name.debug" "$file" "$out/$name"
  chmod 0755 "$out/$name"
  chmod 0644 "$out/debug/$name.debug"
}
ship /build/cmake/src/downloader "$SETUP_NAME"
ship /build/cmake/tools/segfetch segfetch
ship /build/cmake/tools/downloader-brand downloader-brand
# The rest of the publisher's kit: the skin checker and the package signer.
ship /build/cmake/tools/downloader-skin downloader-skin
ship /build/cmake/tools/sign-package sign-package
ship "$(readlink -f /build/cmake/src/telemetry/libweblog.so)" libweblog.so
cp /src/src/telemetry/weblog_export.h "$out/"
# The demo setup package built the same way, for the release's tests.
mkdir -p /build/test
cp /build/cmake/tools/demo-package /build/test/
touch -h -d "@$SOURCE_DATE_EPOCH" "$out"/* "$out"/debug/*
