#!/usr/bin/env bash
# Checks what users install (make check-install):
#  1. make install into a staging directory: every file in place, the desktop
#     entries and the AppStream metadata pass the desktop's validators, the
#     manual page names every option of --help;
#  2. the Debian package: lintian finds no error or warning in it; installed
#     on this machine with apt-get, its program started headless until it
#     logs where its configuration lives, then purged, leaving none of its
#     files behind.
# Installs and removes a package: run it on a machine of your own or in CI.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stage=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-stage.XXXXXX")
# The staged install rewrites the list make uninstall reads: keep the list of
# a real make install.
manifest="$build/install_manifest.txt"
[ -f "$manifest" ] && cp "$manifest" "$stage/manifest"
restore() {
  if [ -f "$stage/manifest" ]; then cp "$stage/manifest" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$stage"
}
trap restore EXIT
id=com.tolvane.Pindrel

echo "== make install DESTDIR=$stage"
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local --strip >/dev/null
for f in usr/local/bin/tolvane-pindrel \
  usr/local/share/applications/$id.desktop \
  usr/local/share/metainfo/$id.metainfo.xml \
  usr/local/share/icons/hicolor/scalable/apps/$id.svg \
  etc/xdg/autostart/$id.desktop \
  usr/local/share/man/man1/tolvane-pindrel.1.gz \
  usr/local/share/doc/tolvane-pindrel/copyright \
  usr/local/share/doc/tolvane-pindrel/changelog.gz; do
  test -e "$stage/$f" || { echo "missing after make install: /$f"; exit 1; }
done
for size in 16 22 24 32 48 64 128 256 512; do
  png="$stage/usr/local/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file "$png" | grep -q "PNG image data, $size x $size" || { echo "not a $size px PNG: $png"; exit 1; }
done
desktop-file-validate "$stage/usr/local/share/applications/$id.desktop" "$stage/etc/xdg/autostart/$id.desktop"
appstreamcli validate --no-net --explain "$stage/usr/local/share/metainfo/$id.metainfo.xml"
"$stage/usr/local/bin/tolvane-pindrel" --version
# The manual page documents every option the program offers.
page=$(zcat "$stage/usr/local/share/man/man1/tolvane-pindrel.1.gz" | sed 's/\\-/-/g')
for option in $("$stage/usr/local/bin/tolvane-pindrel" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$page" || { echo "not in the manual page: $option"; exit 1; }
done

echo "== make package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tolvane-pindrel_*.deb | head -n1)
echo "$deb"

echo "== lintian"
# Debian's own checks: any error or warning fails. A finding that is truly
# not a fault gets an override shipped in the package, with its reason;
# overridden ones are still listed here.
lintian_log="$stage/lintian.log"
lintian_status=0
lintian --fail-on error,warning --show-overrides "$deb" >"$lintian_log" 2>&1 || lintian_status=$?
cat "$lintian_log"
if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' "$lintian_log"; then
  echo "lintian found the above"
  exit 1
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
if dpkg-query -W -f='${Status}' tolvane-pindrel 2>/dev/null | grep -q 'ok installed'; then
  echo "tolvane-pindrel is installed on this machine already; not touching it"
  exit 1
fi
echo "== apt-get install ./$deb"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
files=$(dpkg-query -L tolvane-pindrel | while read -r f; do [ -f "$f" ] && echo "$f"; done)
test "$(command -v tolvane-pindrel)" = /usr/bin/tolvane-pindrel

echo "== the installed program, headless"
log="$stage/run.log"
# shellcheck disable=SC2016
scripts/test-env.sh bash -c '
  tolvane-pindrel >"$1" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    grep -q "^\[Config\] Looking for config at: $HOME/.local/share/tolvane-pindrel/config.json$" "$1" && break
    sleep 0.1
  done
  kill "$pid"; wait "$pid" || true' check "$log"
cat "$log"
grep -q '^\[Config\] Looking for config at: .*/tolvane-pindrel/config.json$' "$log"

echo "== apt-get purge tolvane-pindrel"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tolvane-pindrel >/dev/null
for f in $files; do
  if [ -e "$f" ]; then
    echo "left behind: $f"
    exit 1
  fi
done
echo "install, package and removal: fine"
