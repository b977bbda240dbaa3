#!/usr/bin/env bash
# Runs inside the Debian 11 build root (see build-release.sh): builds the
# static libraries the release links from Debian's source packages, at the
# versions pinned in pins.sh, into /opt/deps. /sources holds the fetched
# source packages (kept in the cache between runs).
set -euo pipefail
. /release/pins.sh
jobs=${RELEASE_JOBS:-2}
prefix=/opt/deps
export CFLAGS="-O2 -g -fPIC -ffile-prefix-map=/work=. -fdebug-prefix-map=/work=."
export CXXFLAGS="$CFLAGS"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

# Debian's own source package, checked by apt against the archive's signed
# index, unpacked with Debian's patches applied.
fetch() {
  local package=$1 version=$2
  local dsc=/sources/${package}_${version#*:}.dsc
  if [ ! -f "$dsc" ]; then
    (cd /sources && apt-get source -qq --download-only "$package=$version") ||
      { echo "build-deps: $package $version is not on the mirror any more; update pins.sh" >&2; exit 1; }
  fi
  rm -rf "/work/$package"
  dpkg-source -x "$dsc" "/work/$package" >/dev/null
  echo "/work/$package"
}

mkdir -p /work "$prefix/lib/pkgconfig"
cd /work

# OpenSSL 3.0: static, no engines or loadable modules. Its own folder names
# a place that holds nothing, so no host's openssl.cnf or certificate layout
# is read: the program names the system's CA files itself.
# A step whose library is already there (an earlier, interrupted run) is skipped.
if [ ! -f $prefix/lib/libcrypto.a ]; then
src=$(fetch openssl "$OPENSSL_VERSION")
cd "$src"
./Configure linux-x86_64 no-shared no-tests no-engine no-module no-dso no-comp \
  --prefix=$prefix --libdir=lib --openssldir=/nonexistent/downloader-openssl \
  -fPIC -ffile-prefix-map=/work=. >/dev/null
make -s -j"$jobs" build_libs >/dev/null
make -s install_dev >/dev/null
cd /work && rm -rf "$src"
fi

# curl: HTTP and HTTPS only, over that OpenSSL; no default CA locations.
if [ ! -f $prefix/lib/libcurl.a ]; then
src=$(fetch curl "$CURL_VERSION")
cd "$src"
autoreconf -fi >/dev/null 2>&1
LIBS="-ldl -pthread" ./configure -q --prefix=$prefix --disable-shared --enable-static \
  --with-openssl=$prefix --with-zlib --without-ca-bundle --without-ca-path --without-ca-fallback \
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
  --disable-gopher --disable-mqtt --disable-manual --disable-ntlm-wb \
  --without-libpsl --without-brotli --without-zstd --without-nghttp2 --without-nghttp3 \
  --without-ngtcp2 --without-libidn2 --without-librtmp --without-libssh2 --without-libssh \
  --without-gssapi --without-libgsasl --enable-threaded-resolver >/dev/null
make -s -j"$jobs" -C lib >/dev/null
make -s -C lib install >/dev/null
make -s -C include install >/dev/null
make -s install-pkgconfigDATA >/dev/null
# Debian's patches name the library after the nss flavour; this one is the
# OpenSSL build, under curl's own name.
if [ -f $prefix/lib/libcurl-nss.a ]; then mv $prefix/lib/libcurl-nss.a $prefix/lib/libcurl.a; fi
rm -f $prefix/lib/libcurl*.la
cd /work && rm -rf "$src"
fi

# libzip: deflate (zlib) only.
src=$(fetch libzip "$LIBZIP_VERSION")
cmake -S "$src" -B /work/libzip-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF >/dev/null
cmake --build /work/libzip-build -j"$jobs" >/dev/null
cmake --install /work/libzip-build >/dev/null
cd /work && rm -rf "$src" /work/libzip-build

# tinyxml2.
src=$(fetch tinyxml2 "$TINYXML2_VERSION")
cmake -S "$src" -B /work/tinyxml2-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build /work/tinyxml2-build -j"$jobs" >/dev/null
cmake --install /work/tinyxml2-build >/dev/null
cd /work && rm -rf "$src" /work/tinyxml2-build

# SQLite: the root's own static library, found before the shared one.
cp /usr/lib/x86_64-linux-gnu/libsqlite3.a $prefix/lib/
sed -e "s|^libdir=.*|libdir=$prefix/lib|" -e "s|^includedir=.*|includedir=/usr/include|" \
  /usr/lib/x86_64-linux-gnu/pkgconfig/sqlite3.pc >$prefix/lib/pkgconfig/sqlite3.pc

# Only static archives are linked from here.
if ls $prefix/lib/*.so* >/dev/null 2>&1; then
  echo "build-deps: shared libraries in $prefix/lib" >&2
  exit 1
fi
ls -l $prefix/lib/*.a
