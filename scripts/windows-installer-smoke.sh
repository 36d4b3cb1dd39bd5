#!/usr/bin/env bash
# The installer end to end under Wine, in a Wine prefix of its own (removed at
# the end): a silent install (twice: the second is an upgrade in place), the
# installed program against the simulator (it connects and watches the
# network, a call brings its window in at the right edge, a second start
# hands over to it, a silent setup without /CLOSE leaves it alone), its end,
# an upgrade with /CLOSE while it runs (setup closes it and starts it again),
# its log file (the key masked; kept through the upgrade),
# --quit, and a silent uninstall that leaves the user's settings and
# nothing else. One line per check; on a failure, the program's log.
#
# Runs on an X display with a window manager (scripts/desktop-session.sh).
# Usage: windows-installer-smoke.sh WINDOWS_DIR
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "${1:?WINDOWS_DIR}" && pwd)
version=$(sed -n 's/^project(TolvanePindrel VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$here/CMakeLists.txt")
setup="$dir/tolvane-pindrel-$version-setup.exe"
app_dir="$dir/tolvane-pindrel"
[ -f "$setup" ] || { echo "No installer at $setup: run make windows-package first" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "No X display: run this in scripts/desktop-session.sh" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-winsmoke.XXXXXX")
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko download prompts: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
app_log="$work/program.log"
sim_log="$work/simulator.log"
sim=""
program=""

cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  [ ! -d "$WINEPREFIX" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ok() { echo "ok   - $*"; }
fail() {
  echo "FAIL - $*"
  if [ -s "$app_log" ]; then
    echo "---- the program's log"
    cat "$app_log"
    echo "----"
  fi
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}
logged() { grep -qF -- "$1" "$app_log"; }
# The simulator's count of WebSocket requests so far, and of open ones.
sim_state() {
  /usr/bin/python3 - "http://127.0.0.1:$port/_control/state" "$1" <<'PY'
import json, sys, urllib.request
state = json.load(urllib.request.urlopen(sys.argv[1], timeout=10))
print(len(state["connections"]) if sys.argv[2] == "connections" else state["clients"])
PY
}
clients_are() { [ "$(sim_state clients)" = "$1" ]; }
connections_are() { [ "$(sim_state connections)" = "$1" ]; }
running() { kill -0 "$program" 2>/dev/null; }
ended() { ! running; }
# A value of a registry key, or nothing (reg prints "    NAME    REG_SZ    VALUE").
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' \
    | sed -n "s/^    $2    REG_[A-Z_]*    \(.*\)$/\1/p"
}
win_env() { wine cmd /c echo "%$1%" | tr -d '\r'; }

# --- A fresh Windows 10 prefix
wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
winecfg -v win10 >>"$work/wineboot.log" 2>&1 || fail "winecfg -v win10"
ok "fresh Wine prefix (win10)"

local_win=$(win_env LOCALAPPDATA)
roaming_win=$(win_env APPDATA)
instdir_win="$local_win\\Programs\\Tolvane Pindrel"
exe_win="$instdir_win\\tolvane-pindrel.exe"
instdir=$(winepath -u "$instdir_win")
roaming=$(winepath -u "$roaming_win")
local=$(winepath -u "$local_win")
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/Tolvane Pindrel.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TolvanePindrel'

# --- Silent install, then again over it (an upgrade goes to the same folder)
for round in install upgrade; do
  status=0
  wine "$setup" /S || status=$?
  [ "$status" = 0 ] || fail "silent $round: setup exited $status"
  ok "silent $round: setup exited 0"
done

expected=$( (cd "$app_dir" && find . -type f; echo ./uninstall.exe) | sort)
installed=$(cd "$instdir" 2>/dev/null && find . -type f | sort) || true
[ "$expected" = "$installed" ] \
  || fail "the installed files differ from the program folder: $(diff <(echo "$expected") <(echo "$installed") | head -20)"
ok "every file of the program in $instdir_win, and the uninstaller ($(echo "$installed" | wc -l) files)"

[ -f "$shortcut" ] || fail "no Start-menu shortcut at $shortcut"
strings -el "$shortcut" | grep -qF 'tolvane-pindrel.exe' || fail "the shortcut does not name the exe"
ok "Start-menu shortcut to the exe"

run_value=$(reg_value "$run_key" "Tolvane Pindrel")
[ "$run_value" = "\"$exe_win\" --autostart" ] || fail "login entry (Run) is '$run_value'"
ok "login entry: $run_value"

uninstall_value=$(reg_value "$uninstall_key" QuietUninstallString)
[ "$uninstall_value" = "\"$instdir_win\\uninstall.exe\" /S" ] || fail "QuietUninstallString is '$uninstall_value'"
for name in DisplayName DisplayIcon DisplayVersion Publisher UninstallString NoModify NoRepair EstimatedSize; do
  [ -n "$(reg_value "$uninstall_key" "$name")" ] || fail "the Add/Remove Programs entry lacks $name"
done
[ "$(reg_value "$uninstall_key" DisplayVersion)" = "$version" ] || fail "DisplayVersion is not $version"
[ "$(reg_value "$uninstall_key" Publisher)" = "Tolvane" ] || fail "Publisher is not Tolvane"
ok "Add/Remove Programs entry (version $version, $(($(reg_value "$uninstall_key" EstimatedSize))) KB)"

# --- The simulator and a config for it
/usr/bin/python3 "$here/tools/tolvane_simulator.py" --port 0 --api-key smoke-key >"$sim_log" 2>&1 &
sim=$!
port=$("$here/scripts/listening-port.sh" "$sim_log" 10) || fail "the simulator did not start: $(cat "$sim_log")"
mkdir -p "$roaming/tolvane-pindrel"
cat >"$roaming/tolvane-pindrel/config.json" <<JSON
{
  "threecx_ws_url": "ws://127.0.0.1:$port",
  "my_extension": "201",
  "api_base_url": "http://127.0.0.1:$port",
  "api_key": "smoke-key",
  "call_alert_mode": "both",
  "start_minimized": false
}
JSON

# --- The installed program
wine "$exe_win" >"$app_log" 2>&1 &
program=$!
wait_until 60 logged "[WS] Status changed: ConnectionStatus.connected" || fail "the program did not connect"
ok "the installed program connects to the simulator"
logged "[WS] Watching network changes (" || fail "the installed program does not watch the network"
ok "$(grep -o 'Watching network changes.*' "$app_log" | tr -d '\r') from the installed folder"

/usr/bin/python3 - "http://127.0.0.1:$port/_control/push" <<'PY' || fail "the simulator did not take the call"
import json, sys, urllib.request
event = {"type": "incoming_call", "call_id": "smoke-1", "extension": "201", "caller_number": "+15550100"}
request = urllib.request.Request(sys.argv[1], data=json.dumps({"event": event}).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
urllib.request.urlopen(request, timeout=10)
PY
wait_until 20 logged "Popup on screen" || fail "no popup for the call"
ok "a call: $(grep -o 'Popup on screen.*' "$app_log" | tail -1)"

# The log on disk, where a program started from the Start menu (no console)
# keeps it: the same lines, the key masked.
log_file="$local/tolvane-pindrel/logs/tolvane-pindrel.log"
in_log_file() { grep -qF -- "$1" "$log_file" 2>/dev/null; }
wait_until 10 in_log_file "Popup on screen" || fail "no log file at %LOCALAPPDATA%\\tolvane-pindrel\\logs with the call in it"
in_log_file "[WS] Status changed: ConnectionStatus.connected" || fail "the log file lacks the connection"
in_log_file "api_key=***" || fail "the log file lacks the masked address"
! grep -qF smoke-key "$log_file" || fail "the API key is in the log file"
ok "the log in %LOCALAPPDATA%\\tolvane-pindrel\\logs\\tolvane-pindrel.log ($(wc -l <"$log_file") lines), the key masked"

# The window as X sees it, against where the program says it put it.
window=""
find_window() { window=$(xdotool search --onlyvisible --name '^Tolvane Pindrel$' 2>/dev/null | head -1) && [ -n "$window" ]; }
wait_until 10 find_window || fail "no viewable X window named Tolvane Pindrel"
geometry=$(xwininfo -id "$window")
field() { sed -n "s/^ *$1: *\([-0-9]*\).*/\1/p" <<<"$geometry"; }
x=$(field 'Absolute upper-left X') y=$(field 'Absolute upper-left Y') width=$(field Width)
grep -q 'Map State: IsViewable' <<<"$geometry" || fail "the window is not viewable"
screen_width=$(xwininfo -root | sed -n 's/^ *Width: *\([0-9]*\).*/\1/p')
read -r placed_x placed_y < <(sed -n 's/.*\[Window\] Setting position to: Offset(\([0-9]*\)\.0, \([0-9]*\)\.0).*/\1 \2/p' "$app_log" | tail -1)
logged_screen=$(sed -n 's/.*\[Window\] Screen size: \([0-9]*\)\.0 x .*/\1/p' "$app_log" | tail -1)
[ -n "${placed_x:-}" ] || fail "the log has no window position"
[ "$logged_screen" = "$screen_width" ] || fail "the program measured a screen $logged_screen wide, X says $screen_width"
[ "$x,$y" = "$placed_x,$placed_y" ] || fail "the window stands at $x,$y, the program put it at $placed_x,$placed_y"
margin=$((screen_width - x - width))
((margin >= 0 && margin < width)) || fail "the window ($x + $width) is not at the right edge of a screen $screen_width wide"
ok "window viewable at $x,$y, $width wide: right edge $((x + width)) = $screen_width - $margin, as logged"

# --- A second start hands over to the first
status=0
wine "$exe_win" >"$work/second.log" 2>&1 || status=$?
heard=yes
wait_until 10 logged "[Window] Another start of the program asked for the window" || heard=no
[ "$status" = 0 ] || fail "a second start exited $status (the first one heard it: $heard): $(tr '\n' ' ' <"$work/second.log")"
[ "$heard" = yes ] || fail "the first one did not hear the second start"
running || fail "the program ended after a second start"
! in_log_file "Already running in this session" || fail "the second start wrote to the first one's log file"
ok "a second start exits 0 and the first one shows its window"

# --- A silent setup while it runs, without /CLOSE: stops without touching
# the folder (the same files again would have new inodes)
before=$(stat -c %i "$instdir/tolvane-pindrel.exe")
status=0
wine "$setup" /S || status=$?
[ "$status" = 2 ] || fail "setup over the running program exited $status, not 2"
[ "$(stat -c %i "$instdir/tolvane-pindrel.exe")" = "$before" ] || fail "setup over the running program replaced it"
running || fail "setup over the running program ended it"
ok "a silent setup without /CLOSE while the program runs stops (exit 2) and leaves it running"

# --- Its end: taskkill sends WM_CLOSE to its windows
wine taskkill /IM tolvane-pindrel.exe >/dev/null 2>&1 || fail "taskkill could not ask the program to close"
asked=$(date +%s%N)
wait_until 30 ended || fail "the program did not end within 30 s of WM_CLOSE"
took=$((($(date +%s%N) - asked) / 1000000))
status=0
wait "$program" || status=$?
program=""
[ "$status" = 0 ] || fail "the program exited $status after WM_CLOSE"
ok "the program ends on WM_CLOSE (taskkill): exit 0 after $took ms"

# --- An upgrade with /CLOSE while it runs: setup asks it to quit, waits,
# upgrades, and starts it again
: >"$app_log"
wine "$exe_win" >"$app_log" 2>&1 &
program=$!
wait_until 60 logged "[WS] Status changed: ConnectionStatus.connected" || fail "the program did not connect again"
wait_until 10 clients_are 1 || fail "the simulator does not see the program"
connections=$(sim_state connections)
before=$(stat -c %i "$instdir/tolvane-pindrel.exe")
status=0
# Its output, and that of the program it starts again, to a file.
wine "$setup" /S /CLOSE >"$work/setup-close.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "setup /S /CLOSE over the running program exited $status"
logged "[Window] Another start of the program asked it to quit" || fail "the program was not asked to quit"
wait_until 10 ended || fail "the program setup closed still runs"
status=0
wait "$program" || status=$?
program=""
[ "$status" = 0 ] || fail "the program setup closed exited $status"
[ "$(stat -c %i "$instdir/tolvane-pindrel.exe")" != "$before" ] || fail "setup /CLOSE did not replace the program"
installed=$(cd "$instdir" && find . -type f | sort)
[ "$expected" = "$installed" ] || fail "after the upgrade the installed files differ from the program folder"
ok "setup /S /CLOSE asks the running program to quit (it ends with exit 0) and upgrades"
wait_until 60 connections_are $((connections + 1)) || fail "setup did not start the program again"
wait_until 10 clients_are 1 || fail "the program setup started again is not connected"
ok "setup starts the program again after the upgrade: it connects"
runs=$(grep -c -- "^[-0-9: .]* --- tolvane-pindrel " "$log_file") || true
((runs >= 2)) || fail "the log file holds $runs runs after the upgrade: the earlier ones were lost"
ok "the log file keeps the runs before the upgrade ($runs runs in it)"

# --- --quit ends it from outside (the restarted one is not this script's child)
status=0
wine "$exe_win" --quit >"$work/quit.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "--quit exited $status: $(tr '\n' ' ' <"$work/quit.log")"
grep -qF "[Window] Asked the running program to quit" "$work/quit.log" || fail "--quit says: $(tr '\n' ' ' <"$work/quit.log")"
wait_until 30 clients_are 0 || fail "the program did not end on --quit"
timeout 30 wineserver -w || fail "the program's process did not end after --quit"
status=0
wine "$exe_win" --quit >"$work/quit.log" 2>&1 || status=$?
if [ "$status" != 0 ] || ! grep -qF "[Window] Not running in this session" "$work/quit.log"; then
  fail "--quit with nothing running exited $status: $(tr '\n' ' ' <"$work/quit.log")"
fi
ok "--quit ends the running program (and says when none runs)"
[ -d "$local/tolvane-pindrel/cache" ] || fail "no Qt cache in %LOCALAPPDATA%\\tolvane-pindrel\\cache to see removed"
ok "the program made Qt's cache: $(cd "$local/tolvane-pindrel" && find cache -type f | wc -l) files in %LOCALAPPDATA%\\tolvane-pindrel\\cache"

# --- Silent uninstall, as Add/Remove Programs runs it. The uninstaller copies
# itself to a temporary folder, starts that copy and returns: the prefix's
# processes all ending (wineserver -w) is when it is done.
wine "$instdir_win\\uninstall.exe" /S || fail "the uninstaller did not start"
timeout 60 wineserver -w || fail "the uninstaller did not end within 60 s"
[ ! -e "$instdir" ] || fail "left in $instdir_win: $(cd "$instdir" && find . | head -10 | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is left"
[ -z "$(reg_value "$run_key" "Tolvane Pindrel")" ] || fail "the login entry is left"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Add/Remove Programs entry is left"; fi
[ ! -e "$local/tolvane-pindrel" ] || fail "left in %LOCALAPPDATA%\\tolvane-pindrel: $(cd "$local/tolvane-pindrel" && find . | head -10 | tr '\n' ' ')"
ok "silent uninstall: no program file, shortcut, login or Add/Remove entry, tray icon, cache or log left"
[ -f "$roaming/tolvane-pindrel/config.json" ] || fail "the uninstaller removed the settings"
ok "the settings stay (config.json)"
echo "windows-installer-smoke: all passed"
