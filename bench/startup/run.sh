#!/usr/bin/env bash
# Start-up benchmark: the time from process start to the main window being mapped, and the
# client's proportional set size (PSS) at that moment, beside the same figures for a bare
# GTK 3 program that maps one undecorated window of the same size. Both run several times in
# one go on the same display; the medians and the ratios are printed. Target: the client at
# most 1.5 times the bare program in both.
#
# Usage: bench/startup/run.sh [CLIENT] [RUNS]    (CLIENT defaults to build/lumat)
# Without a DISPLAY it starts the private display of the tests (scripts/with-display.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
client="${1:-$root/build/lumat}"
runs="${2:-7}"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$client" "$runs"
fi
[ -x "$client" ] || { echo "bench: no client at $client (build it first)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The bench builds its own reference program and launcher, so the comparison never depends
# on a stale binary.
cc -O2 -o "$work/bare_gtk" "$here/bare_gtk.c" $(pkg-config --cflags --libs gtk+-3.0)
cc -O2 -o "$work/launch" "$here/launch.c" $(pkg-config --cflags --libs x11)

# A private world for the client: no settings of the real user are read or written.
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export LUMAT_MACHINE_HIVE="$work/machine.reg" LUMAT_SERVERS="$work/servers.ini"
export NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {  # CLASS PROGRAM -> "ms pss" lines, one per run
  local cls="$1" program="$2"
  for _ in $(seq 1 "$runs"); do
    "$work/launch" "$cls" "$program"
    sleep 0.3
  done
}

# One warm-up each, so both start with the same file cache.
"$work/launch" BareGtkWindow "$work/bare_gtk" >/dev/null
"$work/launch" LUMATWindowClass "$client" >/dev/null

bare="$(measure BareGtkWindow "$work/bare_gtk")"
lumat="$(measure LUMATWindowClass "$client")"

bare_ms=$(echo "$bare" | awk '{ print $1 }' | median)
bare_pss=$(echo "$bare" | awk '{ print $2 }' | median)
lumat_ms=$(echo "$lumat" | awk '{ print $1 }' | median)
lumat_pss=$(echo "$lumat" | awk '{ print $2 }' | median)

printf '%-24s %12s %12s\n' "" "mapped (ms)" "PSS (KiB)"
printf '%-24s %12s %12s\n' "bare GTK 3 window" "$bare_ms" "$bare_pss"
printf '%-24s %12s %12s\n' "lumat main window" "$lumat_ms" "$lumat_pss"
awk -v a="$lumat_ms" -v b="$bare_ms" -v c="$lumat_pss" -v d="$bare_pss" 'BEGIN {
  printf "%-24s %12.2f %12.2f   (target: at most 1.50 each)\n", "ratio lumat / bare", a / b, c / d }'
