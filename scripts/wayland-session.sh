#!/usr/bin/env bash
# Runs a command beside a headless Wayland desktop: sway on wlroots' headless
# backend (one 1600 × 900 output, software rendering) with its Xwayland
# started at once. Used inside scripts/test-env.sh, so the D-Bus session and
# keyring of the test environment are shared. The command sees
# WAYLAND_DISPLAY, DISPLAY (the Xwayland), SWAYSOCK and XDG_SESSION_TYPE=
# wayland, as a program in a sway session does.
#
# sway refuses to run as root: as root, it runs as the unprivileged user
# TOLVANE_WAYLAND_USER (nobody), in a runtime directory of its own, and lets
# root onto its Xwayland (a root client reaches its Wayland socket anyway).
set -euo pipefail

user=${TOLVANE_WAYLAND_USER:-nobody}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-sway.XXXXXX")
run="$work/run"
mkdir -p "$run"
chmod 700 "$run"
chmod 755 "$work"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R "$user" "$work"
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups)
fi

# Xwayland up (sway starts it at once with "xwayland force"): the display is
# written out once root may use it.
cat >"$work/config" <<EOF
output HEADLESS-1 resolution 1600x900 position 0 0
xwayland force
default_border none
exec sh -c 'until xhost +si:localuser:root >/dev/null 2>&1; do sleep 0.1; done; echo "\$DISPLAY" >"$work/display.tmp"; mv "$work/display.tmp" "$work/display"'
EOF

"${as_user[@]}" env -i HOME="$work" XDG_RUNTIME_DIR="$run" PATH=/usr/bin:/bin \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$work/config" >"$work/sway.log" 2>&1 &
sway=$!
cleanup() {
  kill "$sway" 2>/dev/null || true
  wait "$sway" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 150); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$sway" 2>/dev/null; then
    echo "sway did not start:" >&2
    cat "$work/sway.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "sway's Xwayland did not come up:" >&2
  cat "$work/sway.log" >&2
  exit 1
fi

export WAYLAND_DISPLAY="$run/wayland-1"
export DISPLAY
DISPLAY=$(cat "$work/display")
SWAYSOCK=$(ls "$run"/sway-ipc.*.sock)
export SWAYSOCK
export XDG_SESSION_TYPE=wayland
export XDG_CURRENT_DESKTOP=sway
"$@"
