#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb, 1600 × 900) with the openbox
# window manager. Used inside scripts/test-env.sh, so the D-Bus session and
# keyring of the test environment are shared.
set -euo pipefail

if [ -z "${TOLVANE_IN_XVFB:-}" ]; then
  export TOLVANE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1600x900x24 -nolisten tcp" "$0" "$@"
fi

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    break
  fi
  sleep 0.1
done
"$@"
