#!/usr/bin/env bash
# Start-up benchmark: the time from process start to the main window being mapped, and the
# client's proportional set size (PSS) at that moment, beside the same figures for a bare
# GTK 3 program that maps one undecorated window of the same size. Both run several times in
# one go on the same display, taking turns; the medians and the ratios are printed. Target:
# the client at most 1.5 times the bare program in both.
#
# The client loads its browser engine once the window is on the screen, so its PSS at that
# moment is that of the window alone; the browser benchmark measures the engine's share.
#
# Usage: bench/startup/run.sh [CLIENT] [RUNS] [OTHER_CLIENT]
#   CLIENT        defaults to build/lumat
#   RUNS          runs of each program (default 7)
#   OTHER_CLIENT  a second build of the client (say, of an earlier commit) that takes its
#                 turn in the same runs, for a before-and-after comparison
# Without a DISPLAY it starts the private display of the tests (scripts/with-display.sh).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
client="$(realpath "${1:-$root/build/lumat}")"
runs="${2:-7}"
other="${3:+$(realpath "$3")}"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$client" "$runs" \
    ${other:+"$other"}
fi
for program in "$client" ${other:+"$other"}; do
  [ -x "$program" ] || { echo "bench: no client at $program (build it first)" >&2; exit 1; }
done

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

# One warm-up each, so that all start with the same file cache. Then they take turns, run
# by run, so that a change in the machine's load weighs on all of them alike.
"$work/launch" BareGtkWindow "$work/bare_gtk" >/dev/null
"$work/launch" LUMATWindowClass "$client" >/dev/null
[ -z "$other" ] || "$work/launch" LUMATWindowClass "$other" >/dev/null

: >"$work/bare.txt" >"$work/client.txt" >"$work/other.txt"
for _ in $(seq 1 "$runs"); do
  "$work/launch" BareGtkWindow "$work/bare_gtk" >>"$work/bare.txt"
  sleep 0.3
  "$work/launch" LUMATWindowClass "$client" >>"$work/client.txt"
  sleep 0.3
  if [ -n "$other" ]; then
    "$work/launch" LUMATWindowClass "$other" >>"$work/other.txt"
    sleep 0.3
  fi
done

column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }
bare_ms=$(column_median "$work/bare.txt" 1)
bare_pss=$(column_median "$work/bare.txt" 2)

printf '%-28s %12s %12s %10s %10s\n' "medians of $runs runs" "mapped (ms)" "PSS (KiB)" "ms ratio" "PSS ratio"
printf '%-28s %12s %12s\n' "bare GTK 3 window" "$bare_ms" "$bare_pss"
row() {  # NAME FILE
  local ms pss
  ms=$(column_median "$2" 1)
  pss=$(column_median "$2" 2)
  awk -v n="$1" -v a="$ms" -v b="$bare_ms" -v c="$pss" -v d="$bare_pss" 'BEGIN {
    printf "%-28s %12s %12s %10.2f %10.2f\n", n, a, c, a / b, c / d }'
}
row "$(dirname "$client")" "$work/client.txt"
[ -z "$other" ] || row "$(dirname "$other")" "$work/other.txt"
echo "target: the client at most 1.50 times the bare window in each"
