#!/usr/bin/env bash
# Runs a command under a private Xvfb display with the openbox window manager and a fresh
# D-Bus session, so that GUI tests see maximise, focus and stacking as on a desktop.
set -euo pipefail

if [ -n "${LUMAT_USE_CURRENT_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi

display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    display=":$n"
    break
  fi
done
[ -n "$display" ] || { echo "with-display: no free X display" >&2; exit 1; }

Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
wm_pid=""
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY="$display"
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 0.3
dbus-run-session -- "$@"
