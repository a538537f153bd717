#!/usr/bin/env bash
# Runs the client against the local store: starts lumat-devstore on free loopback ports,
# writes servers.ini beside the built client (every server's address and the store's
# certificate authority), starts the client, and stops the store when the client exits.
# The store's console (one line per request, and the SMS codes for logging in) is shown
# here while the client runs.
#
# Usage: scripts/demo.sh [BUILD_FOLDER]      (make demo passes its build folder)
set -euo pipefail

build="${1:-build}"
client="$build/lumat"
store="$build/lumat-devstore"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<EOF
demo: no display. The client is a desktop program and needs one.
  On a desktop, run "make demo" from a terminal inside the session.
  Without one, run it under a virtual X server (nothing will be visible, but the
  client and the store run end to end):
      ./scripts/with-display.sh make demo
  or  xvfb-run -a make demo
EOF
  exit 1
fi

for program in "$store" "$client"; do
  if [ ! -x "$program" ]; then
    echo "demo: $program is missing; build first (make build)." >&2
    exit 1
  fi
done

state="$build/devstore-state"
servers="$build/servers.ini"
log="$(mktemp -t lumat-devstore.XXXXXX)"
store_pid=""

cleanup() {
  if [ -n "$store_pid" ] && kill -0 "$store_pid" 2>/dev/null; then
    kill -TERM "$store_pid" 2>/dev/null || true
    wait "$store_pid" 2>/dev/null || true
  fi
  rm -f "$log"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The update server offers the client's own package with a raised version when the packages
# have been built (make package); otherwise it serves its demo installer script. The demo
# does not build them itself, as that takes a while.
update_args=()
update_package=$(ls "$build"/packages/update/lumat_*.deb 2>/dev/null | head -n 1 || true)
if [ -n "$update_package" ]; then
  update_version=$(dpkg-deb -f "$update_package" Version)
  update_version=${update_version#*:}
  update_version=${update_version%-*}
  update_args=(--update-version "$update_version" --update-installer "$update_package")
  echo "demo: the update server offers $update_package (version $update_version)."
else
  echo "demo: no client package built (make package); the update server offers its demo script."
fi

# The store prints to this terminal and to the log, where its "ready" line is awaited.
"$store" --state "$state" --write-servers-ini "$servers" "${update_args[@]}" > >(tee "$log") 2>&1 &
store_pid=$!

for _ in $(seq 1 150); do
  if grep -qx "ready" "$log" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$store_pid" 2>/dev/null; then
    echo "demo: lumat-devstore stopped before it was ready (see above)." >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -qx "ready" "$log"; then
  echo "demo: lumat-devstore did not become ready." >&2
  exit 1
fi

echo "demo: servers.ini written to $servers; starting the client."
echo "demo: log in with any 11-digit phone number starting with 1; the code appears"
echo "      below as 'SMS  phone=... code=...'. Close the client to stop the demo."
set +e
LUMAT_SERVERS="$(cd "$(dirname "$servers")" && pwd)/$(basename "$servers")" "$client"
status=$?
set -e
echo "demo: the client exited with status $status; stopping the store."
exit "$status"
