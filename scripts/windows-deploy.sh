#!/usr/bin/env bash
# Lays out a Windows program folder: the exe, the Qt plugins and QML modules it
# loads at run time, and every DLL any of them imports, found by reading the
# import tables with the toolchain's objdump (transitively). DLLs found in
# neither the SDK nor the mingw-w64 runtime are Windows' own.
#
# Usage: windows-deploy.sh SDK OUT EXE...
set -euo pipefail
sdk=$(cd "${1:?SDK}" && pwd)
out=${2:?OUT}
shift 2
objdump=x86_64-w64-mingw32-objdump
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
search=("$sdk/bin" "$gcc_runtime" /usr/x86_64-w64-mingw32/lib)

rm -rf "$out"
mkdir -p "$out"
for exe in "$@"; do
  cp "$exe" "$out/"
done

# The plugins: the Windows platform, TLS through Schannel (and the
# certificate-only one it falls back on), the tray's .ico, the native style
# of the tray menu.
for plugin in platforms/qwindows.dll tls/qschannelbackend.dll tls/qcertonlybackend.dll \
              imageformats/qico.dll styles/qwindowsvistastyle.dll; do
  mkdir -p "$out/plugins/$(dirname "$plugin")"
  cp "$sdk/plugins/$plugin" "$out/plugins/$plugin"
done

# The QML modules the screens import, with the styles the Controls load
# (Fusion on top of Basic).
qml_modules=(QtQml QtQml/Models QtQml/WorkerScript QtQuick QtQuick/Window QtQuick/Layouts
             QtQuick/Templates QtQuick/Controls QtQuick/Controls/impl QtQuick/Controls/Basic
             QtQuick/Controls/Basic/impl QtQuick/Controls/Fusion QtQuick/Controls/Fusion/impl)
for module in "${qml_modules[@]}"; do
  [ -d "$sdk/qml/$module" ] || { echo "windows-deploy: the SDK lacks the QML module $module" >&2; exit 1; }
  mkdir -p "$out/qml/$module"
  find "$sdk/qml/$module" -maxdepth 1 -type f \( -name '*.dll' -o -name qmldir -o -name '*.qmltypes' -o -name '*.qml' \) \
    -exec cp -t "$out/qml/$module/" {} +
done

# Where Qt finds them, relative to the exe.
printf '[Paths]\nPrefix = .\nPlugins = plugins\nQmlImports = qml\n' >"$out/qt.conf"

# The DLLs, by import table.
declare -A seen=()
pending=()
while IFS= read -r -d '' binary; do pending+=("$binary"); done < <(find "$out" -iname '*.dll' -print0 -o -iname '*.exe' -print0)
system=()
while ((${#pending[@]})); do
  binary=${pending[-1]}
  unset 'pending[-1]'
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    found=
    for dir in "${search[@]}"; do
      if [ -f "$dir/$dll" ]; then found=$dir/$dll; break; fi
    done
    if [ -n "$found" ]; then
      cp "$found" "$out/$dll"
      pending+=("$out/$dll")
    else
      system+=("$dll")
    fi
  done < <("$objdump" -p "$binary" | sed -n 's/^\s*DLL Name: //p')
done
# The licences of what comes with the program, from Debian's copyright files
# of the same sources (the SDK carries none) and its common licence texts;
# README.txt says what each covers. CRLF: Notepad and the installer's
# notice page show them.
licenses="$out/licenses"
mkdir -p "$licenses"
doc=/usr/share/doc
common=/usr/share/common-licenses
texts=(
  "Qt.txt=$doc/libqt6core6/copyright $doc/libqt6qml6/copyright $doc/libqt6websockets6/copyright"
  "QtKeychain.txt=$doc/libqt6keychain1/copyright"
  "QCoro.txt=$doc/libqcoro6core0/copyright"
  "nlohmann-json.txt=$doc/nlohmann-json3-dev/copyright"
  "MaterialIcons.txt=$doc/fonts-material-design-icons-iconfont/copyright"
  "GCC-runtime.txt=$doc/gcc-mingw-w64-base/copyright"
  "mingw-w64.txt=$doc/mingw-w64-x86-64-dev/copyright"
  "LGPL-3.txt=$common/LGPL-3"
  "GPL-3.txt=$common/GPL-3"
  "Apache-2.0.txt=$common/Apache-2.0"
)
for text in "${texts[@]}"; do
  name=${text%%=*}
  read -ra sources <<<"${text#*=}"
  for source in "${sources[@]}"; do
    [ -s "$source" ] || { echo "windows-deploy: no $source for licenses/$name (its Debian package is missing)" >&2; exit 1; }
  done
  for source in "${sources[@]}"; do
    ((${#sources[@]} == 1)) || printf '==== %s\n\n' "$source"
    cat "$source"
    ((${#sources[@]} == 1)) || printf '\n'
  done | sed 's/$/\r/' >"$licenses/$name"
done
here=$(cd "$(dirname "$0")/.." && pwd)
debian_version() { dpkg-query -W -f='${Version}' "$1" | sed 's/^[0-9]*://; s/[-+~].*//'; }
sed -e "s|@VERSION@|$(sed -n 's/^project(TolvanePindrel VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")|" \
    -e "s|@QT_VERSION@|$(grep -o '^Qt [0-9.]*' "$sdk/VERSIONS" | cut -d' ' -f2)|g" \
    -e "s|@QTKEYCHAIN_VERSION@|$(grep -o 'QtKeychain [0-9.]*' "$sdk/VERSIONS" | cut -d' ' -f2)|" \
    -e "s|@QCORO_VERSION@|$(grep -o 'QCoro [0-9.]*' "$sdk/VERSIONS" | cut -d' ' -f2)|" \
    -e "s|@JSON_VERSION@|$(debian_version nlohmann-json3-dev)|" \
    -e "s|@GCC_VERSION@|$(x86_64-w64-mingw32-g++-posix -dumpversion | sed 's/-posix$//')|g" \
    -e "s|@MINGW_VERSION@|$(debian_version mingw-w64-x86-64-dev)|" \
    -e "/@SDK_VERSIONS@/{r $sdk/VERSIONS" -e "d}" \
    "$here/data/windows/licenses/README.txt.in" | sed 's/$/\r/' >"$licenses/README.txt"
! grep -q '@[A-Z_]*@' "$licenses/README.txt" || { echo "windows-deploy: a version is missing in licenses/README.txt" >&2; exit 1; }

# Debug information stays in the build folder.
find "$out" \( -iname '*.dll' -o -iname '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
echo "windows-deploy: $out ($(find "$out" -type f | wc -l) files, $(du -sh "$out" | cut -f1));" \
  "Windows' own: $(printf '%s\n' "${system[@]}" | sort -fu | tr '\n' ' ')"
