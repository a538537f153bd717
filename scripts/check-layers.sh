#!/usr/bin/env bash
# Checks the include structure of the client: a folder includes only folders of a lower
# layer, and nothing under src/ outside platform/ includes a desktop library's headers
# (GTK, GDK, WebKit, libsoup, GIO): those are reached through platform/, uilib/ and engine/.
# Prints every offending line and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layer of each folder; an include must point to a strictly lower layer.
declare -A layer=(
  [platform]=0 [engine]=0 [skin]=0
  [uilib]=1
  [app]=2 [messages]=2
  [stats]=3 [net]=3
  [account]=4 [documents]=4 [ui]=4
  [browser]=5
  [purchase]=6 [maintenance]=6 [login]=6 [downloads]=6
  [mainframe]=7
  [main]=8
)

folder_of() {
  case "$1" in
    src/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

failures=0
report() {
  echo "check-layers: $1" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  from=$(folder_of "$file")
  [ -n "${layer[$from]+set}" ] || { report "$file: folder '$from' has no layer"; continue; }
  while IFS= read -r hit; do
    line=${hit%%:*}
    target=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"${hit#*:}")
    [ "$target" = "$from" ] && continue
    if [ -z "${layer[$target]+set}" ]; then
      report "$file:$line includes from '$target', which has no layer"
    elif [ "${layer[$target]}" -ge "${layer[$from]}" ]; then
      report "$file:$line: '$from' (layer ${layer[$from]}) includes '$target' (layer ${layer[$target]})"
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$file" || true)
  case "$file" in
    src/platform/*) ;;
    src/*)
      while IFS= read -r hit; do
        report "$file:${hit%%:*} includes a desktop library header: ${hit#*:}"
      done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|gdk-pixbuf|gdkx|webkit2|webkit|jsc|libsoup|gio)[/.-]' "$file" || true)
      ;;
  esac
done < <(git ls-files 'src/*.cpp' 'src/*.h' 'uilib/*.cpp' 'uilib/*.h' 'engine/*.cpp' 'engine/*.h' \
           'skin/*.cpp' 'skin/*.h')

if [ "$failures" -ne 0 ]; then
  echo "check-layers: $failures offending include(s)" >&2
  exit 1
fi
echo "check-layers: every include points down"
