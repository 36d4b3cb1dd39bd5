#!/usr/bin/env bash
# make wincheck: nothing here builds for Windows, but every source a Windows
# build compiles (the Windows files of src/platform/ and all shared code) must
# still parse there. Each is compiled syntax-only by mingw-w64's g++ against
# the Qt 6 headers of this machine, with _WIN32 and the Windows headers of
# mingw-w64 in effect.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-build}/wincheck
mkdir -p "$out/include"
# Only these libraries' headers from /usr/include: all of it would bring the
# Linux C library's headers in place of mingw-w64's.
for dir in nlohmann qt6keychain; do
  ln -sfn "/usr/include/$dir" "$out/include/$dir"
done
qt=/usr/include/x86_64-linux-gnu/qt6

# The sources that only Linux compiles (src/CMakeLists.txt lists them too).
linux_only='platform/(quit_signals_unix|freedesktop_notifier|x11_global_hotkey|portal_color_scheme|dbus_single_instance|freedesktop_system_events|freedesktop_session_end|atomic_file_unix|x11_window_hints|boot_clock_linux|runtime_directory_unix|log_directory_unix)\.cpp$'
mapfile -t sources < <(cd src && find . -name '*.cpp' | sed 's|^\./||' | grep -Ev "$linux_only" | sort)

flags=(
  -std=c++20 -fsyntax-only -Wall -Wextra -Wno-missing-field-initializers
  -DUNICODE -D_UNICODE -DQT_CORE_LIB -DQT_GUI_LIB -DTOLVANE_VERSION='"wincheck"'
  -Isrc -Isrc/ui
  -isystem "$out/include" -isystem /usr/include/qcoro6 -isystem /usr/include/qcoro6/qcoro
  -isystem /usr/include/qcoro6/QCoro
)
for module in "" QtCore QtGui QtQmlIntegration QtWidgets QtNetwork QtWebSockets QtQml QtQuick QtQuickControls2 QtDBus; do
  flags+=(-isystem "$qt/$module")
done
echo "wincheck: ${#sources[@]} sources"
printf '%s\n' "${sources[@]}" |
  xargs -P "${JOBS:-2}" -I{} sh -c 'x86_64-w64-mingw32-g++-posix "$@" src/{} || { echo "wincheck: src/{} does not compile for Windows"; exit 255; }' \
    wincheck "${flags[@]}"
echo "wincheck: all compile"
