#!/usr/bin/env bash
# Installs the Debian 12 packages a make target needs, named by set:
#   --build    building the program, its tests and benchmarks (make build)
#   --run      running the program and the demo's server (make demo, make run)
#   --test     the headless test session and the desktop the tests drive
#              (make test, make bench, make screenshots, make windows-test)
#   --lint     clang-tidy and clang-format (make tidy, make format)
#   --package  the Debian package and its checks (make package, make check-install)
# Without a set, all of them (make deps). Further packages may be named as
# arguments (make fuzz adds clang's).
# Does nothing when they are all present; uses sudo when not run as root.
set -euo pipefail

build=(
  cmake ninja-build g++ make pkg-config
  qt6-base-dev qt6-declarative-dev qt6-websockets-dev qt6-svg-dev
  qtkeychain-qt6-dev qcoro-qt6-dev nlohmann-json3-dev libx11-dev libxcb1-dev
  qt6-declarative-dev-tools
  # the QML modules the screens import: the ahead-of-time compiler and
  # qmllint read their types, the program loads them
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates
  # the icon font built into the program
  fonts-material-design-icons-iconfont
  # the session manager the tests end the program with (X session management)
  libsm-dev libice-dev
)
run=(
  libsecret-1-0 libgl1-mesa-dri fonts-dejavu-core
  # the local server simulator
  python3 python3-aiohttp
)
test=(
  # the headless test environment
  xvfb xauth xdotool x11-utils dbus dbus-bin libglib2.0-bin tzdata
  python3-dbus python3-gi python3-dbusmock
  dunst gnome-keyring trayer openbox
  # a real HTTP proxy for the proxy tests (they start their own), and
  # libproxy's runner of proxy auto-configuration (PAC) scripts
  tinyproxy libproxy1-plugin-webkit
  # the benchmarks' watcher of X windows (python-xlib, with the DAMAGE extension),
  # and the desktop tests' panel
  python3-xlib
  # the accessibility bus and a reader of its tree; a screen reader and a
  # speech server whose dummy voice plays to ALSA's null device (nothing is
  # heard: the tests read what was to be said from the server's log)
  at-spi2-core python3-pyatspi orca speech-dispatcher speech-dispatcher-audio-plugins
)
lint=(clang-format clang-tidy)
# the Debian package's dependencies, the desktop's validators, Debian's own
# checks of the package
package=(dpkg-dev file desktop-file-utils appstream lintian)

packages=()
extra=()
for argument in "$@"; do
  case $argument in
    --build) packages+=("${build[@]}") ;;
    --run) packages+=("${run[@]}") ;;
    --test) packages+=("${test[@]}") ;;
    --lint) packages+=("${lint[@]}") ;;
    --package) packages+=("${package[@]}") ;;
    --*) echo "install-deps.sh: no set $argument (--build, --run, --test, --lint, --package)" >&2; exit 2 ;;
    *) extra+=("$argument") ;;
  esac
done
if [ ${#packages[@]} -eq 0 ]; then
  packages=("${build[@]}" "${run[@]}" "${test[@]}" "${lint[@]}" "${package[@]}")
fi
packages+=("${extra[@]}")

# One query for all of them: the check runs before every build.
declare -A present=()
while read -r name want ok state; do
  [ "$want $ok $state" = "install ok installed" ] && present[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
declare -A named=()
for p in "${packages[@]}"; do
  if [ -z "${present[$p]:-}" ] && [ -z "${named[$p]:-}" ]; then
    missing+=("$p")
    named[$p]=1
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The tests start tinyproxy themselves; the system-wide service the package
# may have just started is not needed. Stopped (and kept from coming back)
# by whichever init system runs it; where none does, there is nothing to stop.
if [[ " ${missing[*]} " == *" tinyproxy "* ]]; then
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
    "${sudo[@]}" systemctl disable --now tinyproxy.service >/dev/null 2>&1 || true
  elif command -v service >/dev/null 2>&1 && [ -x /etc/init.d/tinyproxy ]; then
    "${sudo[@]}" service tinyproxy stop >/dev/null 2>&1 || true
  fi
fi
