# Shared pieces of the release scripts: cached Debian roots made with
# debootstrap, and commands run inside them (chroot in a private mount
# namespace, so no mount outlives the command). Sourced, not run.

RELEASE_CACHE=${DOWNLOADER_RELEASE_CACHE:-/var/cache/downloader-release}
# The Debian mirror the roots are made from: DEBIAN_MIRROR, or else the
# machine's own apt sources (the first enabled "deb" source of a release
# suite, not its -security or -updates suites), one-line (sources.list,
# *.list) or deb822 (*.sources). Prints nothing when there is none.
#   release_apt_mirror [APT_DIR]   (default /etc/apt)
release_apt_mirror() {
  local apt=${1:-/etc/apt}
  local files=()
  [ -f "$apt/sources.list" ] && files+=("$apt/sources.list")
  local f
  for f in "$apt"/sources.list.d/*.list "$apt"/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function release_suite(suites,   n, i, parts) {
      n = split(suites, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] != "" && parts[i] !~ /-(security|updates|backports)$/) return 1
      return 0
    }
    function usable(uri) { return uri ~ /^(https?|file):/ }
    function stanza_end() {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no" && release_suite(suites)) {
        n = split(uris, u, /[ \t]+/)
        for (i = 1; i <= n; i++) if (usable(u[i])) { print u[i]; found = 1; exit }
      }
      types = ""; uris = ""; suites = ""; enabled = ""
    }
    FNR == 1 { if (deb822) stanza_end(); deb822 = (FILENAME ~ /\.sources$/) }
    deb822 {
      line = $0
      if (line ~ /^[ \t]*#/) next
      if (line ~ /^[ \t]*$/) { stanza_end(); next }
      if (line ~ /^[Tt]ypes:/)   { sub(/^[^:]*:[ \t]*/, "", line); types = line }
      if (line ~ /^URIs:/)       { sub(/^[^:]*:[ \t]*/, "", line); uris = line }
      if (line ~ /^[Ss]uites:/)  { sub(/^[^:]*:[ \t]*/, "", line); suites = line }
      if (line ~ /^[Ee]nabled:/) { sub(/^[^:]*:[ \t]*/, "", line); enabled = line }
      next
    }
    $1 == "deb" {
      line = $0
      sub(/^deb[ \t]+/, "", line)
      sub(/^\[[^]]*\][ \t]+/, "", line)
      split(line, w, /[ \t]+/)
      if (usable(w[1]) && release_suite(w[2])) { print w[1]; found = 1; exit }
    }
    END { if (!found && deb822) stanza_end() }
  ' "${files[@]}" | sed 's:/*$::'
}
DEBIAN_MIRROR=${DEBIAN_MIRROR:-$(release_apt_mirror)}

release_die() { echo "${0##*/}: $*" >&2; exit 1; }

release_need_root() {
  [ "$(id -u)" -eq 0 ] || release_die "run as root (debootstrap and chroot need it)"
  command -v debootstrap >/dev/null || {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
  }
}

# A short key of the words given: cache folders are named after what went in.
release_key() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }

# Runs COMMAND (a bash script text) as root inside ROOT with the binds
# given as HOST_DIR:ROOT_PATH[:ro]. The environment is fixed (UTC, C.UTF-8,
# no host variables) so builds do not depend on the caller's.
#   release_in_root ROOT "cmd" [bind...]
release_in_root() {
  local root=$1 cmd=$2; shift 2
  unshare --mount --propagation private -- bash -s "$root" "$cmd" "$@" <<'INNER'
set -euo pipefail
root=$1 cmd=$2; shift 2
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
for bind in "$@"; do
  IFS=: read -r from to mode <<<"$bind"
  mkdir -p "$root$to"
  mount --bind "$from" "$root$to"
  if [ "$mode" = ro ]; then mount -o remount,bind,ro "$root$to"; fi
done
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
  LC_ALL=C.UTF-8 TZ=UTC SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-0}" \
  DEBIAN_FRONTEND=noninteractive RELEASE_JOBS="${RELEASE_JOBS:-2}" ${RELEASE_ENV:-} \
  bash -euo pipefail -c "$cmd"
INNER
}

# Makes (once) and prints the path of a minbase root of SUITE with PACKAGES,
# cached in the release cache under a key of both. A half-made root is never
# used: it is made aside and moved into place when complete.
#   release_root NAME SUITE PACKAGE...
release_root() {
  local name=$1 suite=$2; shift 2
  local key; key=$(release_key "$suite" "$@" "recipe 1")
  local dir=$RELEASE_CACHE/root-$name-$suite-$key
  mkdir -p "$RELEASE_CACHE"
  exec 8>"$RELEASE_CACHE/.lock-root-$name-$suite-$key"
  flock 8
  if [ ! -f "$dir/.complete" ]; then
    local work; work=$(mktemp -d "$RELEASE_CACHE/.making.XXXXXX")
    echo "release: making the $suite root for $name (debootstrap, a few minutes)" >&2
    [ -n "$DEBIAN_MIRROR" ] ||
      release_die "no Debian mirror: the machine's apt sources name none; set DEBIAN_MIRROR"
    local include; include=$(IFS=,; echo "$*")
    if ! debootstrap --variant=minbase --include="$include" "$suite" "$work/root" "$DEBIAN_MIRROR" \
         >"$work/debootstrap.log" 2>&1; then
      tail -20 "$work/debootstrap.log" >&2
      rm -rf "$work"
      release_die "debootstrap of $suite failed"
    fi
    cp /etc/resolv.conf "$work/root/etc/resolv.conf" 2>/dev/null || true
    chroot "$work/root" dpkg-query -W -f '${Package} ${Version}\n' >"$work/root/.packages"
    touch "$work/root/.complete"
    rm -rf "$dir"
    mv "$work/root" "$dir"
    rm -rf "$work"
  fi
  exec 8>&-
  echo "$dir"
}
