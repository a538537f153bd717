#!/usr/bin/env bash
# The login dialog benchmark: the longest stall of the main loop while the dialog waits on a
# store that answers its SMS login only after a hold (5 s by default). Target: under 50 ms.
# Prints one line per round and a summary, and exits 1 when the target is missed.
#
#   bench/login/run.sh [BUILD_DIR] [ROUNDS] [HOLD_MS]      (default: build, 3, 5000)
#
# The build folder must be configured already; the benchmark program is built in it. Without
# a display the runs go under the project's private Xvfb display.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
hold="${3:-5000}"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" "$0" "$build" "$rounds" "$hold"
fi

cmake --build "$build" -j2 --target login_dlg_bench >/dev/null
"$build/login_dlg_bench" "$rounds" "$hold"
