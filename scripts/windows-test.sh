#!/usr/bin/env bash
# make windows-test: every test program of the Windows build (WINDOWS_DIR/tst_*.exe)
# under Wine in a fresh Wine prefix (Windows 10), then the installer's smoke
# and the packages' signing.
#
# Runs on an X display with a window manager, inside the test environment
# (scripts/test-env.sh scripts/desktop-session.sh). The Linux programs the
# tests run beside them (the simulator, a proxy) are started for them by
# tests/support/process_host.py: a Windows program under Wine cannot read a
# Linux child's output or end it.
# Usage: windows-test.sh WINDOWS_DIR [NAME...]   (NAME: run only tst_NAME.exe)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:?WINDOWS_DIR}" && pwd)
shift
[ -n "${DISPLAY:-}" ] || { echo "No X display: run this in scripts/desktop-session.sh" >&2; exit 1; }
sdk=$("$here/scripts/windows-sdk.sh" path)

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-wintest.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko download prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
host=""
cleanup() {
  [ -z "$host" ] || kill "$host" 2>/dev/null || true
  [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A Linux path as Wine's Z: drive names it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

echo "windows-test: a fresh Wine prefix (Windows 10)"
wineboot -i >/dev/null 2>&1
winecfg -v win10 >/dev/null 2>&1
# The tests' temporary files on a drive the Linux side reads as it is.
mkdir -p "$work/temp"
wine reg add 'HKCU\Environment' /v TEMP /d "$(windows_path "$work/temp")" /f >/dev/null 2>&1
wine reg add 'HKCU\Environment' /v TMP /d "$(windows_path "$work/temp")" /f >/dev/null 2>&1
wineserver -w

TOLVANE_PROCESS_HOST_TOKEN=$(head -c 24 /dev/urandom | base64 | tr -d '/+=')
export TOLVANE_PROCESS_HOST_TOKEN
/usr/bin/python3 "$here/tests/support/process_host.py" >"$work/host.log" 2>&1 &
host=$!
port=$("$here/scripts/listening-port.sh" "$work/host.log" 5) ||
  { echo "The process host did not start:"; cat "$work/host.log"; exit 1; }
export TOLVANE_PROCESS_HOST="$port:$TOLVANE_PROCESS_HOST_TOKEN"
unset TOLVANE_PROCESS_HOST_TOKEN

# The SDK's DLLs and plugins, and the mingw-w64 runtime.
gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
WINEPATH="$(windows_path "$sdk/bin");$(windows_path "$gcc_runtime");$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
QT_PLUGIN_PATH=$(windows_path "$sdk/plugins")
export QT_PLUGIN_PATH

mapfile -t tests < <(cd "$dir" && ls tst_*.exe 2>/dev/null | sort)
if (($#)); then
  mapfile -t tests < <(for name in "$@"; do echo "tst_$name.exe"; done)
fi
((${#tests[@]})) || { echo "No tests in $dir: build them (make windows-test)" >&2; exit 1; }

failed=()
for exe in "${tests[@]}"; do
  name=${exe%.exe}
  result="$work/$name.txt"
  # Test programs' own output does not reach a terminal under Wine: they
  # write it to a file, shown once they end.
  run_test() {
    status=0
    (
      # A zone with daylight saving and an offset from UTC (the unit tests').
      # (Wine hands TZ on to Windows programs, but not QT_QPA_PLATFORM: a
      # test that needs the offscreen platform names it itself.)
      export TZ=Europe/Berlin
      cd "$dir"
      timeout 300 wine "$exe" -o "$(windows_path "$result"),txt" >"$work/$name.log" 2>&1
    ) || status=$?
  }
  run_test
  # Wine, busy, now and then fails to start a program at all (status 1, not
  # a line written): that program is run once more, and says so. A test
  # that ran and failed is not.
  if [ "$status" -ne 0 ] && [ ! -s "$result" ] && [ ! -s "$work/$name.log" ]; then
    echo "windows-test: $name did not start under Wine (status $status, no output): once more"
    run_test
  fi
  if [ -f "$result" ]; then
    grep -avE '^(PASS|QDEBUG|QINFO) ' "$result" || true
  fi
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "windows-test: $name FAILED (status $status)"
    tail -20 "$work/$name.log"
  fi
done
wineserver -k 2>/dev/null || true

if ((${#failed[@]})); then
  echo "windows-test: failed under Wine: ${failed[*]}"
  exit 1
fi
echo "windows-test: ${#tests[@]} test programs passed under Wine"
if (($# == 0)); then
  "$here/scripts/windows-installer-smoke.sh" "$dir"
  "$here/scripts/windows-signing-test.sh" "$dir"
fi
