#!/usr/bin/env bash
# The Windows SDK the Windows edition is cross-built against: Qt 6.4.2
# (qtbase, qtdeclarative, qtwebsockets), QtKeychain 0.13.2 and QCoro 0.8.0 for
# x86_64-w64-mingw32 (Debian's posix-thread mingw-w64).
#
#   windows-sdk.sh path    Prints the unpacked SDK's folder, unpacking the
#                          archive into the cache first if needed; exits 3
#                          with a line saying how to get one when there is none.
#   windows-sdk.sh build [SOURCES] [PREFIX]
#                          Builds the SDK from source into PREFIX (the cache's
#                          <name> by default, where `path` finds it) and packs
#                          it as <name>.tar.xz beside PREFIX. Hours on two cores.
#   windows-sdk.sh fetch [SOURCES]
#                          Only downloads and verifies the sources, for a build
#                          on a machine without the internet.
#
# SOURCES is the cache's sources/ by default.
#
# Where `path` looks, first found wins:
#   TOLVANE_WINDOWS_SDK          an unpacked SDK, used as it is;
#   the cache                    ${XDG_CACHE_HOME:-~/.cache}/tolvane-pindrel/<name>;
#   TOLVANE_WINDOWS_SDK_ARCHIVE  the archive, unpacked into the cache;
#   ../shared/windows-sdk/       beside the clone, the same.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
name=windows-sdk-qt6.4.2-mingw-w64-posix
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tolvane-pindrel

# VERSIONS is written last: a build that stopped half way is not an SDK.
usable() { [ -f "$1/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$1/mingw-w64-x86_64.cmake" ] && [ -f "$1/VERSIONS" ]; }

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

# The sources, each pinned: a download is built only when it is exactly the
# release named here. Qt's pieces are its release tarballs, checked against the
# SHA-256 Qt publishes beside them. Each also names the commit of its release
# tag, which is what is checked when TOLVANE_SDK_SOURCE_<piece> names a git
# repository instead (Qt's own, a local mirror). QtKeychain and QCoro come from
# their release tags by git, checked by commit id: a commit id hashes the whole
# tree, so a moved tag or a tampered copy fails.
#
# The SDK in ../shared/windows-sdk/ had Debian's qt6-base source package
# (6.4.2+dfsg, with Debian's patches and without src/3rdparty/wintab) as its
# qtbase; one rebuilt from Qt's release differs from it by those patches.
qt_release=https://download.qt.io/archive/qt/6.4/6.4.2/submodules
#       piece         default source                                         tarball SHA-256                                                   tag     commit of the tag
pins=(
  "qtbase        $qt_release/qtbase-everywhere-src-6.4.2.tar.xz        a88bc6cedbb34878a49a622baa79cace78cfbad4f95fdbd3656ddb21c705525d  v6.4.2  e3e40c44d3f998a433a6a1080297c5f28e9a768f"
  "qtdeclarative $qt_release/qtdeclarative-everywhere-src-6.4.2.tar.xz a4bdd983de4e9cbca0f85b767dbdd8598711554e370a06da8f509ded4430f5bd  v6.4.2  1b58f30087eedf42f16572d8ae1d6a5b18f3d698"
  "qtwebsockets  $qt_release/qtwebsockets-everywhere-src-6.4.2.tar.xz  71cf857582db20c20103a56f67d51c33c4ab0b72448209c963d3b449a527c626  v6.4.2  ae9a4ad36f5dcbe9e9a68cab9ea15f9f8b5350e3"
  "qtkeychain    https://github.com/frankosterfeld/qtkeychain.git       -                                                                 v0.13.2 c236f9241e37f1754879cf8726d59351a2b2b24a"
  "qcoro         https://github.com/danvratil/qcoro.git                 -                                                                 v0.8.0  8c0d2bbb5a04fefb3ec22d403a9c76b64cbb6864"
)
# What building the SDK needs besides the project's own packages: the
# cross-compiler, and Debian's Linux Qt 6.4.2 as the host tools (moc, rcc,
# qmlcachegen, the shader tools qtdeclarative runs while it builds).
sdk_deps=(g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build qt6-base-dev
  qt6-declarative-dev qt6-declarative-dev-tools qt6-shadertools-dev qt6-shader-baker
  git curl ca-certificates xz-utils)

say() { echo "windows-sdk: $*" >&2; }
die() { say "$*"; exit 1; }

# fetch_one PIECE URL SHA256 TAG COMMIT SOURCES: SOURCES/PIECE, verified, or an error.
fetch_one() {
  local piece=$1 url=$2 sha=$3 tag=$4 commit=$5 dir=$6
  local override="TOLVANE_SDK_SOURCE_$piece"
  url=${!override:-$url}
  local kind=commit pin=$commit
  case "$url" in *.tar.xz | *.tar.gz | *.tgz) kind=sha256 pin=$sha ;; esac
  [ "$pin" != - ] || die "$piece: no checksum is pinned for a tarball; name a git repository in $override"
  pin="$kind $pin"

  if [ -d "$dir/$piece" ]; then
    if [ ! -f "$dir/.$piece.pin" ]; then
      say "$piece: using $dir/$piece as it is laid out (not downloaded here, not verified)"
    else
      # Either pin will do: the tarball and the tag are the same release.
      local had
      had=$(cat "$dir/.$piece.pin")
      [ "$had" = "sha256 $sha" ] || [ "$had" = "commit $commit" ] ||
        die "$piece: $dir/$piece was verified as $had, which is not this release; remove it to fetch again"
      say "$piece: already fetched and verified ($had)"
    fi
    return
  fi

  local part="$dir/.$piece.partial"
  rm -rf "$part" "$part.download"
  say "$piece: fetching $url"
  if [ $kind = sha256 ]; then
    curl -fsSL --retry 3 -o "$part.download" "$url" || die "$piece: could not download $url"
    local got
    got=$(sha256sum "$part.download" | cut -d' ' -f1)
    if [ "$got" != "$sha" ]; then
      rm -f "$part.download"
      die "$piece: CHECKSUM MISMATCH for $url: SHA-256 $got, expected $sha; not building it"
    fi
    mkdir -p "$part"
    tar -C "$part" --strip-components=1 -xf "$part.download"
    rm -f "$part.download"
  else
    git -c advice.detachedHead=false clone -q --depth 1 --branch "$tag" "$url" "$part" ||
      die "$piece: could not clone tag $tag of $url"
    local got
    got=$(git -C "$part" rev-parse HEAD)
    if [ "$got" != "$commit" ]; then
      rm -rf "$part"
      die "$piece: COMMIT MISMATCH for tag $tag of $url: $got, expected $commit; not building it"
    fi
    # A release tree, like the tarballs: nothing in the build reads git.
    rm -rf "$part/.git"
  fi
  mv "$part" "$dir/$piece"
  echo "$pin" >"$dir/.$piece.pin"
  say "$piece: verified ($pin)"
}

fetch_sources() {
  local dir=$1 line
  mkdir -p "$dir"
  for line in "${pins[@]}"; do
    # shellcheck disable=SC2086  # the table's columns
    fetch_one $line "$dir"
  done
  # A tree laid out by hand is at least the right Qt release.
  local piece
  for piece in qtbase qtdeclarative qtwebsockets; do
    grep -q 'QT_REPO_MODULE_VERSION "6.4.2"' "$dir/$piece/.cmake.conf" 2>/dev/null ||
      die "$piece: $dir/$piece is not Qt 6.4.2 (its .cmake.conf says otherwise)"
  done
}

# Where a piece's source came from, for the SDK's VERSIONS.
origin() {
  local src=$1 piece=$2 tag=$3
  if [ -f "$src/$piece/debian/changelog" ]; then
    echo "Debian's $(sed -n '1s/^\([^ ]*\) (\([^)]*\)).*/\1 \2/p' "$src/$piece/debian/changelog") source"
  elif [ ! -f "$src/.$piece.pin" ]; then
    echo "a tree laid out by hand"
  elif grep -q '^sha256 ' "$src/.$piece.pin"; then
    echo "the $tag release tarball"
  else
    echo "$tag (commit $(cut -c8-19 "$src/.$piece.pin"))"
  fi
}

# build [SOURCES] [PREFIX]: SOURCES holds (or receives) qtbase/, qtdeclarative/,
# qtwebsockets/, qtkeychain/, qcoro/; PREFIX receives the SDK, and the archive
# <name>.tar.xz goes beside it with <name>/ at its top whatever PREFIX is called.
# The build trees go to TOLVANE_SDK_WORK (PREFIX.build); a piece built once is
# not built again, so an interrupted build picks up where it stopped.
build_sdk() {
  local src=${1:-$cache/sources} prefix=${2:-$cache/$name}
  "$here/scripts/install-deps.sh" --build "${sdk_deps[@]}"
  fetch_sources "$src"
  src=$(cd "$src" && pwd)
  mkdir -p "$prefix"
  prefix=$(cd "$prefix" && pwd)
  # Only a finished build has VERSIONS; `path` takes nothing without it.
  rm -f "$prefix/VERSIONS"
  local work=${TOLVANE_SDK_WORK:-$prefix.build} jobs=${JOBS:-2}
  mkdir -p "$work"
  local hostcmake
  hostcmake=$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6/Qt6Config.cmake' | head -1)")")

  local tc="$prefix/mingw-w64-x86_64.cmake"
  cat >"$tc" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC

  local common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR="$hostcmake" -DBUILD_TESTING=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF)
  piece() { # piece NAME CMAKE-ARGS...
    local p=$1
    shift
    [ -f "$work/$p.done" ] && { say "$p: already built"; return; }
    say "$p: configure (log: $work/$p.configure.log)"
    mkdir -p "$work/$p"
    cmake -S "$src/$p" -B "$work/$p" "$@" >"$work/$p.configure.log" 2>&1 || die "$p: configure failed, see $work/$p.configure.log"
    say "$p: build (log: $work/$p.build.log)"
    nice -n 10 cmake --build "$work/$p" -j"$jobs" >"$work/$p.build.log" 2>&1 || die "$p: build failed, see $work/$p.build.log"
    say "$p: install"
    cmake --install "$work/$p" >"$work/$p.install.log" 2>&1 || die "$p: install failed, see $work/$p.install.log"
    touch "$work/$p.done"
  }

  # Tablet events off: Debian's qtbase has no wintab (its licence), and the
  # program has no use for them. OpenGL stays (dynamic, Qt's default on
  # Windows): Qt 6.4.2's Windows platform plugin does not build without it.
  piece qtbase "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$tc" \
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
    -DINPUT_openssl=no -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF
  local qttc="$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
  # Relocatable: Qt's toolchain file chain-loads the mingw one beside the SDK,
  # wherever the SDK is unpacked.
  sed -i 's|^set(__qt_initially_configured_toolchain_file .*|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/../../../mingw-w64-x86_64.cmake")|' "$qttc"
  piece qtdeclarative "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$qttc" \
    -DFEATURE_qml_debug=OFF -DFEATURE_quick_particles=OFF -DFEATURE_qml_xmllistmodel=OFF \
    -DFEATURE_quickcontrols2_material=OFF -DFEATURE_quickcontrols2_imagine=OFF \
    -DFEATURE_quickcontrols2_universal=OFF -DFEATURE_quickcontrols2_macos=OFF \
    -DFEATURE_quickcontrols2_ios=OFF
  piece qtwebsockets "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$qttc"
  piece qtkeychain "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$qttc" -DBUILD_WITH_QT6=ON \
    -DBUILD_TRANSLATIONS=OFF -DBUILD_TEST_APPLICATION=OFF
  piece qcoro "${common[@]}" -DCMAKE_TOOLCHAIN_FILE="$qttc" -DUSE_QT_VERSION=6 \
    -DQCORO_BUILD_EXAMPLES=OFF -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QML=OFF -DQCORO_WITH_QUICK=OFF \
    -DQCORO_WITH_QTWEBSOCKETS=ON -DQCORO_WITH_QTNETWORK=ON

  cat >"$prefix/VERSIONS" <<VERSIONS
Qt 6.4.2 (qtbase from $(origin "$src" qtbase v6.4.2); qtdeclarative from $(origin "$src" qtdeclarative v6.4.2); qtwebsockets from $(origin "$src" qtwebsockets v6.4.2))
QtKeychain 0.13.2 from $(origin "$src" qtkeychain v0.13.2), QCoro 0.8.0 from $(origin "$src" qcoro v0.8.0)
x86_64-w64-mingw32, gcc $(x86_64-w64-mingw32-g++-posix -dumpversion | sed "s/-posix$//") posix threads (Debian 12 g++-mingw-w64-x86-64-posix)
built by scripts/windows-sdk.sh build
VERSIONS

  local parent base archive
  parent=$(dirname "$prefix") base=$(basename "$prefix")
  archive="$parent/$name.tar.xz"
  say "packing $archive"
  tar -C "$parent" --transform "s|^$base|$name|" --sort=name --owner=0 --group=0 --numeric-owner \
    -cJf "$archive.partial" "$base"
  mv "$archive.partial" "$archive"
  say "done: $prefix (archive: $archive)"
}

case "${1:-}" in
  path) sdk_path ;;
  build) shift; build_sdk "$@" ;;
  fetch) shift; fetch_sources "${1:-$cache/sources}" ;;
  *) echo "Usage: $0 path | build [SOURCES] [PREFIX] | fetch [SOURCES]" >&2; exit 2 ;;
esac
