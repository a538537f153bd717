#!/usr/bin/env bash
# The browser benchmark: the client beside a bare GtkWindow with one WebKitWebView, both
# against the same page of the local store, in one run. Prints the time from process start
# to the page's load event and the memory (PSS over the process tree, WebKit's processes
# included) after the first tab and, for the client, after the six visible tabs (right after
# they loaded, and again once WebKit has dropped the pictures it keeps of the hidden views for
# 10 s), with the ratios to the reference. Targets: start to load at most the reference's
# time; six tabs at most 1.15 times the one view of the reference that never composites with
# the GPU. Beside the PSS it prints the dirty private memory, which, unlike the PSS, does not
# move when other programs on the machine map the same libraries.
#
#   bench/browser/run.sh [CLIENT_BUILD_DIR] [ROUNDS] [OTHER_BUILD_DIR]   (default: build, 3)
#
# OTHER_BUILD_DIR, a second client build (say, of an earlier commit), takes its turn in every
# round, for a before-and-after comparison under the same load.
#
# Without a display the runs go under the project's private Xvfb display.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
client_build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-3}"
other_build="${3:+$(cd "$3" && pwd)}"
for program in lumat lumat-devstore node.so; do
  [ -e "$client_build/$program" ] || { echo "run.sh: no $client_build/$program; build it first" >&2; exit 1; }
done
if [ -n "$other_build" ]; then
  for program in lumat node.so; do
    [ -e "$other_build/$program" ] || { echo "run.sh: no $other_build/$program" >&2; exit 1; }
  done
fi

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$client_build" "$rounds" \
    ${other_build:+"$other_build"}
fi

bench_build="$client_build/bench-browser"
cmake -S "$root/bench/browser" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" >/dev/null
"$bench_build/browser_bench" "$client_build/lumat" "$client_build/lumat-devstore" \
  "$bench_build/browser_reference" "$rounds" ${other_build:+"$other_build/lumat"}
