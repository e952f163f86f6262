#!/usr/bin/env bash
# Runs a command inside a private desktop session for tests: a D-Bus session
# bus, an unlocked gnome-keyring (Secret Service) and an Xvfb display.
# Usage: scripts/desktop-session.sh COMMAND [ARG...]
set -euo pipefail

if [ -z "${ZIVQ_IN_DBUS_SESSION:-}" ]; then
  export ZIVQ_IN_DBUS_SESSION=1
  exec dbus-run-session --config-file="$(dirname "$0")/test-session-bus.conf" -- "$0" "$@"
fi

# Xvfb on the first free display number from ZIVQ_DISPLAY_FROM (default 99).
display=${ZIVQ_DISPLAY_FROM:-99}
while [ -e "/tmp/.X11-unix/X${display}" ] || [ -e "/tmp/.X${display}-lock" ]; do
  display=$((display + 1))
done
Xvfb ":${display}" -screen 0 1280x800x24 -nolisten tcp -noreset >/tmp/zivq-xvfb-${display}.log 2>&1 &
xvfb_pid=$!
keyring_home=$(mktemp -d)
cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null || true
  rm -rf "$keyring_home"
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.05
done
export DISPLAY=":${display}"
unset WAYLAND_DISPLAY

# gnome-keyring keeps its keyrings under XDG_DATA_HOME; use a throw-away one.
# The login keyring is created unlocked with a throw-away password on stdin.
export ZIVQ_KEYRING_HOME="$keyring_home"
eval "$(printf 'zivq-test' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}
export GNOME_KEYRING_CONTROL=${GNOME_KEYRING_CONTROL:-}

# Without a GPU the web view stays blank unless compositing is off; WebKit's
# bubblewrap sandbox cannot start as root in a container.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export WEBKIT_DISABLE_DMABUF_RENDERER=1
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11

"$@"
