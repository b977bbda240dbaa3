#!/usr/bin/env bash
# Builds the release downloader: one file that runs on Linux desktops from
# Debian 11 on, needing only GTK 3 and the C library from the system.
#
# As root. Makes (once, cached in /var/cache/downloader-release, or
# DOWNLOADER_RELEASE_CACHE) a Debian 11 build root with debootstrap, builds
# OpenSSL, curl, libzip and tinyxml2 there as static libraries from Debian's
# source packages at the versions pinned in scripts/release/pins.sh, then the
# downloader, segfetch, libweblog.so and downloader-brand from the clone's
# tracked files. Writes dist/ (or the folder given): the stripped programs,
# their debug information in dist/debug and SHA256SUMS. Two builds of one
# commit give the same bytes. The compiler cache of the root is kept too;
# RELEASE_NO_CCACHE=1 builds without it.
set -euo pipefail
cd "$(dirname "$0")/.."
clone=$PWD
. scripts/release/lib.sh
. scripts/release/pins.sh
release_need_root

out=${1:-$clone/dist}
export RELEASE_JOBS=${JOBS:-2}
start=$SECONDS

# The build root.
root=$(release_root build "$BUILD_SUITE" "${BUILD_ROOT_PACKAGES[@]}")
root_key=${root##*-}

# The static dependencies, keyed on the root and the pinned sources.
deps_key=$(release_key "$root_key" "$OPENSSL_VERSION" "$CURL_VERSION" "$LIBZIP_VERSION" \
  "$TINYXML2_VERSION" "$(sha256sum scripts/release/build-deps.sh)")
deps=$RELEASE_CACHE/deps-$deps_key
if [ ! -f "$deps/.complete" ]; then
  echo "release: building the static libraries (OpenSSL, curl, libzip, tinyxml2)" >&2
  mkdir -p "$RELEASE_CACHE/sources"
  # Kept when a step fails: the next run goes on from the libraries made.
  work=$RELEASE_CACHE/.deps-$deps_key
  mkdir -p "$work/prefix" "$work/work"
  # Debian's source index of the suite the sources come from.
  printf 'deb-src %s %s main\n' "$DEBIAN_MIRROR" "$SOURCE_SUITE" >"$root/etc/apt/sources.list.d/release-sources.list"
  release_in_root "$root" "apt-get update -qq" >/dev/null
  SOURCE_DATE_EPOCH=$DEPS_SOURCE_DATE_EPOCH release_in_root "$root" "bash /release/build-deps.sh" \
    "$clone/scripts/release:/release:ro" "$RELEASE_CACHE/sources:/sources" \
    "$work/prefix:/opt/deps" "$work/work:/work" >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; release_die "building the static libraries failed (log: $work/build.log)"; }
  rm -rf "$deps" "$work/work"
  mv "$work/prefix" "$deps"
  touch "$deps/.complete"
  rm -rf "$work"
fi

# The sources to build: the clone's tracked files as they are now, with
# fixed owners, modes and times.
epoch=$(git log -1 --format=%ct 2>/dev/null || echo 0)
setup_name=$(sed -n 's|.*name="Download_url" text="[^"]*/\([^"/]*\)".*|\1|p' skin/configure/configure.xml)
setup_name=${setup_name%.*}
[ -n "$setup_name" ] || release_die "no Download_url in skin/configure/configure.xml"
work=$(mktemp -d "$RELEASE_CACHE/.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/build" "$RELEASE_CACHE/ccache"
git ls-files -z --cached | grep -zv '^dist/' |
  tar --null -T - --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner \
      --mode='u+rw,go+r,go-w' -cf - |
  tar -xf - -C "$work/src" --no-same-owner
find "$work/src" -exec touch -h -d "@$epoch" {} +
if ! git diff --quiet HEAD -- 2>/dev/null; then
  echo "release: the clone has changes that are not committed; building them as they are" >&2
fi

echo "release: building the programs in the Debian 11 root" >&2
SOURCE_DATE_EPOCH=$epoch RELEASE_ENV="SETUP_NAME=$setup_name CCACHE_DIR=/ccache ${RELEASE_NO_CCACHE:+CCACHE_DISABLE=1}" \
  release_in_root "$root" "bash /release/build-project.sh" \
  "$work/src:/src:ro" "$work/src/scripts/release:/release:ro" "$work/build:/build" \
  "$deps:/opt/deps:ro" "$RELEASE_CACHE/ccache:/ccache" \
  || { tail -40 "$work/build/compile.log" "$work/build/configure.log" >&2 2>/dev/null; release_die "the build failed"; }

rm -rf "$out"
mkdir -p "$out"
cp -a "$work/build/out/." "$out/"
if [ -n "${RELEASE_TEST_DIR:-}" ]; then
  mkdir -p "$RELEASE_TEST_DIR"
  cp -a "$work/build/test/." "$RELEASE_TEST_DIR/"
fi
(cd "$out" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
echo "release: $out ($((SECONDS - start)) s)" >&2
(cd "$out" && cat SHA256SUMS && ls -l "$setup_name")
