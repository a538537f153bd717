#!/usr/bin/env bash
# The download benchmark: the download dialog (a real window, its worker on libcurl) fetching
# the local store's 600 MiB template to disk, beside `curl -o` fetching the same file to the
# same disk, in alternating rounds of one run. Prints each round, the medians, the dialog's
# throughput as a share of curl's (target at least 0.95) and the longest the main loop went
# without turning during a dialog download (target under 50 ms).
#
#   bench/download/run.sh [CLIENT_BUILD_DIR] [ROUNDS]      (default: build, 7)
#
# The store sends its large files as fast as the loopback allows (--large-file-rate 0).
# The files go to a folder under the build folder (the same disk for both) and are removed
# after each round. Without a display the runs go under the project's private Xvfb display.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
client_build="$(cd "${1:-$root/build}" && pwd)"
rounds="${2:-7}"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-display.sh" env LUMAT_USE_CURRENT_DISPLAY= "$0" "$client_build" "$rounds"
fi

cmake --build "$client_build" -j2 --target download_bench lumat-devstore >/dev/null
curl_program="$(command -v curl)" || { echo "run.sh: curl is not installed" >&2; exit 1; }

work="$(mktemp -d "$client_build/bench-download.XXXXXX")"
store_pid=""
cleanup() {
  [ -n "$store_pid" ] && kill "$store_pid" 2>/dev/null && wait "$store_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$client_build/lumat-devstore" --state "$work/state" --write-servers-ini "$work/servers.ini" \
  --large-file-rate 0 --quiet >"$work/store.log" 2>&1 &
store_pid=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/store.log" && break
  sleep 0.1
done
grep -q '^ready' "$work/store.log" || { echo "run.sh: the store did not start" >&2; exit 1; }

store="$(sed -n 's/^Store=//p' "$work/servers.ini" | tr -d '\r')"
# The store's largest template (id 5024, 600 MiB), by the address its catalogue gives.
url="$(curl -s "$store/client/api/templates?cat=all" | grep -o 'http://[^"]*/5024_[^"]*' | head -1)"
[ -n "$url" ] || { echo "run.sh: the store lists no template 5024" >&2; exit 1; }
echo "file: $url ($(curl -sI "$url" | sed -n 's/^Content-Length: *//Ip' | tr -d '\r') bytes)"

# The dialog reads the store's CA from servers.ini as the client does, and its data folder
# (the downloaded-documents record) is a temporary one.
# The load is printed before and after: on a shared machine it says how far the figures
# can be trusted (a stall is often just the main thread waiting for a processor).
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)  ($(nproc) processors)"
status=0
LUMAT_SERVERS="$work/servers.ini" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  LUMAT_MACHINE_HIVE="$work/machine.reg" \
  "$client_build/download_bench" "$url" "$work/out" "$rounds" "$curl_program" || status=$?
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
