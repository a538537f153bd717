#!/usr/bin/env bash
# Installs every Debian package the client, its local store and its tests need; with
# --fuzz also what the libFuzzer harnesses of fuzz/ need (clang and its sanitizer and
# fuzzer runtimes), which `make check` does not.
# Safe to run again: packages already present are left alone and apt is skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format
  libcurl4-openssl-dev libjsoncpp-dev libssl-dev libgsf-1-dev libzip-dev uuid-dev
  libx11-dev libglib2.0-dev glib-networking libsoup-3.0-dev zlib1g-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev googletest libcpp-httplib-dev
  xvfb xauth openbox xcompmgr dbus-x11 dbus-user-session xdotool imagemagick weston
  fonts-noto-cjk librsvg2-bin zip unzip shared-mime-info xdg-utils
  dpkg-dev lintian appstream desktop-file-utils
)

for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=(clang libclang-rt-dev llvm) ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
