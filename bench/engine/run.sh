#!/usr/bin/env bash
# Builds the engine benchmark and prints what 1 and 9 engine views cost, with views
# sharing one web process and with a web process each, with and without GPU compositing,
# beside one bare WebKitWebView (WebKit's defaults).
#
#   bench/engine/run.sh [CLIENT_BUILD_DIR]      (default: build)
#
# Each figure comes from a fresh process. Without a display the runs go under the
# project's private Xvfb display.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
client_build="$(cd "${1:-$root/build}" && pwd)"
node="$client_build/node.so"
[ -f "$node" ] || { echo "run.sh: no $node; build the target node first" >&2; exit 1; }

bench_build="$client_build/bench-engine"
cmake -S "$root/bench/engine" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bench_build" >/dev/null
bench="$bench_build/engine_bench"

runs() {
  # A private cache per run, so that no run profits from another's disk cache.
  for args in "reference" "related $node 1" "related $node 9" "separate $node 9" \
              "related-gpu $node 1" "related-gpu $node 9" "separate-gpu $node 9"; do
    cache="$(mktemp -d)"
    # shellcheck disable=SC2086
    XDG_CACHE_HOME="$cache" XDG_DATA_HOME="$cache/data" "$bench" $args 2>/dev/null
    rm -rf "$cache"
  done
}

if [ -n "${DISPLAY:-}" ]; then
  runs
else
  export -f runs
  export bench node
  "$root/scripts/with-display.sh" bash -c runs
fi
