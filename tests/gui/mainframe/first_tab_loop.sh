#!/usr/bin/env bash
# Fresh starts of the real client, each of which must ask the loopback store for the first
# tab's page and show it (tests/gui/mainframe/first_tab_starts.cpp), with CPU load beside
# them as on a busy build machine. Prints one line per start and the figures at the end;
# fails when any start left the first tab empty.
#
# Usage: tests/gui/mainframe/first_tab_loop.sh [STARTS] [BUSY]
#   STARTS  fresh starts (default 50)
#   BUSY    busy loops run beside the starts (default 2, one per core here)
# Build first: cmake --build build --target mainframe_first_tab_starts
# Without a DISPLAY it starts the private display of the tests (scripts/with-display.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
starts="${1:-50}"
busy="${2:-2}"
program="${LUMAT_BUILD_DIR:-$root/build}/mainframe_first_tab_starts"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$starts" "$busy"
fi
[ -x "$program" ] || { echo "first_tab_loop: no $program (build it first)" >&2; exit 1; }

loops=()
stop_loops() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_loops EXIT
for _ in $(seq 1 "$busy"); do
  sh -c 'while :; do :; done' &
  loops+=("$!")
done

LUMAT_FIRST_TAB_STARTS="$starts" "$program"
