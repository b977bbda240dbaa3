#!/usr/bin/env bash
# The ABI gate of the release files in DIR (default dist/): every ELF file
# needs at most GLIBC_2.31, nothing of libstdc++ or libgcc (GLIBCXX, CXXABI,
# GCC), and only libraries on the allow-list below: GTK 3's stack, GLib,
# fontconfig, zlib and the C library's parts. The downloader stays at most
# 10 MB (the publisher's tools beside it may be larger). Prints one line per file; exits 1 on any breach.
set -euo pipefail
dir=${1:-dist}
max_glibc=2.31
max_bytes=$((10 * 1000 * 1000))
allowed='^(libgtk-3\.so\.0|libgdk-3\.so\.0|libpangocairo-1\.0\.so\.0|libpango-1\.0\.so\.0|libpangoft2-1\.0\.so\.0|libharfbuzz\.so\.0|libatk-1\.0\.so\.0|libcairo-gobject\.so\.2|libcairo\.so\.2|libgdk_pixbuf-2\.0\.so\.0|libfreetype\.so\.6|libX11\.so\.6|libgio-2\.0\.so\.0|libgobject-2\.0\.so\.0|libglib-2\.0\.so\.0|libgmodule-2\.0\.so\.0|libfontconfig\.so\.1|libz\.so\.1|libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux-x86-64\.so\.2)$'

failed=0
checked=0
for file in "$dir"/*; do
  [ -f "$file" ] || continue
  head -c4 "$file" | grep -q $'\x7fELF' || continue
  checked=$((checked + 1))
  name=${file##*/}
  problems=()
  # Symbol versions the file asks for.
  versions=$(readelf -W -V "$file" | sed -n 's/.*Name: \([A-Z_]*[0-9][0-9.]*\).*/\1/p' | sort -u)
  glibc_top=$(printf '%s\n' "$versions" | sed -n 's/^GLIBC_//p' | sort -V | tail -1)
  if [ -n "$glibc_top" ] && [ "$(printf '%s\n%s\n' "$glibc_top" "$max_glibc" | sort -V | tail -1)" != "$max_glibc" ]; then
    problems+=("needs GLIBC_$glibc_top (at most GLIBC_$max_glibc)")
  fi
  for v in $(printf '%s\n' "$versions" | grep -E '^(GLIBCXX|CXXABI|GCC)_' || true); do
    problems+=("needs $v")
  done
  needed=$(readelf -W -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  for lib in $needed; do
    [[ $lib =~ $allowed ]] || problems+=("needs $lib (not on the allow-list)")
  done
  size=$(stat -c %s "$file")
  # The size limit is the downloader's, the one file users download; the
  # tools and the library beside it are for publishers.
  case $name in segfetch | downloader-brand | downloader-skin | sign-package | libweblog.so) tools=1 ;; *) tools=0 ;; esac
  if [ "$tools" = 0 ] && [ "$size" -gt "$max_bytes" ]; then
    problems+=("$size bytes (at most $max_bytes)")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "abi: $name ok: GLIBC_${glibc_top:-none}, $(echo $needed | wc -w) libraries, $size bytes"
  else
    failed=1
    for p in "${problems[@]}"; do echo "abi: $name: $p"; done
  fi
done
[ "$checked" -gt 0 ] || { echo "abi: no ELF files in $dir"; exit 1; }
exit $failed
