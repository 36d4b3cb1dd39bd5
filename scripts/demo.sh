#!/usr/bin/env bash
# The program against the local server simulator, in a throw-away profile:
# a sample caller rings three seconds after the program connects, then every
# 20 seconds. Everything is removed on exit.
# Usage: scripts/demo.sh [build directory, default build]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build = /* ]] || build="$here/$build"
program="$build/tolvane-pindrel"
[ -x "$program" ] || { echo "No program at $program: run make program (or make demo) first"; exit 1; }
profile=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-demo.XXXXXX")
sim_log="$profile/simulator.log"
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$profile"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 "$here/tools/tolvane_simulator.py" --port 0 --api-key demo-key --demo >"$sim_log" 2>&1 &
sim=$!
port=$("$here/scripts/listening-port.sh" "$sim_log" 5) || { echo "The simulator did not start:"; cat "$sim_log"; exit 1; }

mkdir -p "$profile/data/tolvane-pindrel"
cat >"$profile/data/tolvane-pindrel/config.json" <<JSON
{
  "threecx_ws_url": "ws://127.0.0.1:$port",
  "my_extension": "201",
  "api_base_url": "http://127.0.0.1:$port",
  "api_key": "demo-key",
  "call_alert_mode": "both",
  "start_minimized": false,
  "popup_duration_seconds": 30
}
JSON

echo "Demo server on 127.0.0.1:$port; a sample caller rings 3 seconds after the program connects, then every 20 seconds."
echo "Use the tray menu's \"Test: Simulate Call\" for one more, \"Quit\" (or Ctrl+C here) to end."
XDG_DATA_HOME="$profile/data" "$program"
