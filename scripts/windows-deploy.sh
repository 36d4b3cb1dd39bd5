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
# Debug information stays in the build folder.
find "$out" \( -iname '*.dll' -o -iname '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
echo "windows-deploy: $out ($(find "$out" -type f | wc -l) files, $(du -sh "$out" | cut -f1));" \
  "Windows' own: $(printf '%s\n' "${system[@]}" | sort -fu | tr '\n' ' ')"
