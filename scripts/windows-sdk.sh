#!/usr/bin/env bash
# The Windows SDK the Windows edition is cross-built against: Qt 6.4.2
# (qtbase, qtdeclarative, qtwebsockets), QtKeychain 0.13.2 and QCoro 0.8.0 for
# x86_64-w64-mingw32 (Debian's posix-thread mingw-w64).
#
#   windows-sdk.sh path    Prints the unpacked SDK's folder, unpacking the
#                          archive into the cache first if needed; exits 3
#                          with a line saying how to get one when there is none.
#   windows-sdk.sh build   Builds the SDK from source (see build_sdk below).
#
# Where things are looked for, first found wins:
#   TOLVANE_WINDOWS_SDK          an unpacked SDK, used as it is;
#   the cache                    ${XDG_CACHE_HOME:-~/.cache}/tolvane-pindrel/<name>;
#   TOLVANE_WINDOWS_SDK_ARCHIVE  the archive, unpacked into the cache;
#   ../shared/windows-sdk/       beside the clone, the same.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
name=windows-sdk-qt6.4.2-mingw-w64-posix
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-pindrel

usable() { [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$1/mingw-w64-x86_64.cmake" ]; }

sdk_path() {
  if [ -n "${TOLVANE_WINDOWS_SDK:-}" ]; then
    usable "$TOLVANE_WINDOWS_SDK" || { echo "TOLVANE_WINDOWS_SDK=$TOLVANE_WINDOWS_SDK is not an unpacked Windows SDK" >&2; exit 1; }
    (cd "$TOLVANE_WINDOWS_SDK" && pwd)
    return
  fi
  if usable "$cache/$name"; then
    echo "$cache/$name"
    return
  fi
  local archive
  for archive in "${TOLVANE_WINDOWS_SDK_ARCHIVE:-}" "$here/../shared/windows-sdk/$name.tar.xz"; do
    [ -n "$archive" ] && [ -f "$archive" ] || continue
    echo "windows-sdk: unpacking $archive into $cache" >&2
    mkdir -p "$cache"
    local partial
    partial=$(mktemp -d "$cache/.unpack.XXXXXX")
    tar -C "$partial" -xJf "$archive"
    usable "$partial/$name" || { rm -rf "$partial"; echo "windows-sdk: $archive holds no $name/" >&2; exit 1; }
    rm -rf "${cache:?}/$name"
    mv "$partial/$name" "$cache/$name"
    rmdir "$partial"
    echo "$cache/$name"
    return
  done
  echo "No Windows SDK: put $name.tar.xz in ../shared/windows-sdk/ (or name it in" \
    "TOLVANE_WINDOWS_SDK_ARCHIVE, or an unpacked one in TOLVANE_WINDOWS_SDK), or build one with" \
    "scripts/windows-sdk.sh build" >&2
  exit 3
}

build_sdk() {
  echo "windows-sdk build: not written yet" >&2
  exit 1
}

case "${1:-}" in
  path) sdk_path ;;
  build) shift; build_sdk "$@" ;;
  *) echo "Usage: $0 path|build" >&2; exit 2 ;;
esac
