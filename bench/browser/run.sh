#!/usr/bin/env bash
# The browser benchmark: the client beside a bare GtkWindow with one WebKitWebView, both
# against the same page of the local store, in one run. Prints the time from process start
# to the page's load event and the memory (PSS over the process tree, WebKit's processes
# included) after the first tab and, for the client, after the six visible tabs, with the
# ratios to the reference. Targets: start to load at most 1.2 times the reference; six tabs
# at most 1.15 times the reference's one view.
#
#   bench/browser/run.sh [CLIENT_BUILD_DIR] [ROUNDS]      (default: build, 3)
#
# Without a display the runs go under the project's private Xvfb display.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
client_build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
for program in lumat lumat-devstore node.so; do
  [ -e "$client_build/$program" ] || { echo "run.sh: no $client_build/$program; build it first" >&2; exit 1; }
done

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$client_build" "$rounds"
fi

bench_build="$client_build/bench-browser"
cmake -S "$root/bench/browser" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" >/dev/null
"$bench_build/browser_bench" "$client_build/lumat" "$client_build/lumat-devstore" \
  "$bench_build/browser_reference" "$rounds"
