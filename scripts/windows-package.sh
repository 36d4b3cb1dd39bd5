#!/usr/bin/env bash
# Packs the deployed Windows program (WINDOWS_DIR/tolvane-pindrel/, laid out
# by make windows) twice, into OUT_DIR (WINDOWS_DIR unless given):
#   tolvane-pindrel-<version>-windows-x64.zip  the portable folder, one top folder
#   tolvane-pindrel-<version>-setup.exe        the per-user installer (NSIS)
#
# With TOLVANE_SIGN_PKCS12 set (and TOLVANE_SIGN_PASSWORD, and optionally
# TOLVANE_SIGN_TIMESTAMP_URL: see windows-sign.sh), tolvane-pindrel.exe, the
# uninstaller and setup are signed; the deployed folder itself is left as
# it is.
#
# Usage: windows-package.sh WINDOWS_DIR [OUT_DIR]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:?WINDOWS_DIR}" && pwd)
out=$(cd "${2:-$dir}" && pwd)
app="$dir/tolvane-pindrel"
[ -f "$app/tolvane-pindrel.exe" ] || { echo "windows-package: no program in $app: run make windows first" >&2; exit 1; }
version=$(sed -n 's/^project(TolvanePindrel VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || { echo "windows-package: no version in CMakeLists.txt" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Names go into NSIS strings as they are.
if find "$app" -name '*[\"$`]*' | grep -q .; then
  echo "windows-package: a file name in $app holds a quote or a dollar sign" >&2
  exit 1
fi

zip_file="$out/tolvane-pindrel-$version-windows-x64.zip"
top="tolvane-pindrel-$version"
cp -a "$app" "$work/$top"
sign=()
if [ -n "${TOLVANE_SIGN_PKCS12:-}" ]; then
  "$here/scripts/windows-sign.sh" "$work/$top/tolvane-pindrel.exe"
  sign=("-DSIGN=$here/scripts/windows-sign.sh")
fi
rm -f "$zip_file"
(cd "$work" && zip -qrX9 "$zip_file" "$top")

# The uninstaller removes exactly these files, then the folders deepest first
# (RMDir leaves a folder that still holds something).
uninstall="$work/uninstall.nsh"
# shellcheck disable=SC2016 # $INSTDIR is NSIS's, not the shell's
{
  (cd "$app" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  (cd "$app" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
} >"$uninstall"

setup="$out/tolvane-pindrel-$version-setup.exe"
rm -f "$setup"
makensis -V2 -NOCD \
  "-DVERSION=$version" "-DAPP_DIR=$work/$top" "-DICON=$here/assets/tolvane-pindrel.ico" \
  "-DUNINSTALL=$uninstall" "-DOUT_FILE=$setup" "${sign[@]}" \
  "$here/data/windows/installer.nsi"
if ((${#sign[@]})); then
  "$here/scripts/windows-sign.sh" "$setup"
fi

echo "windows-package: $zip_file ($(du -h "$zip_file" | cut -f1)), $setup ($(du -h "$setup" | cut -f1))"
