#!/usr/bin/env bash
# Builds the client's Debian package and, from the same programs, the same package with a
# raised version: the update that the local store serves and the install test upgrades to.
# Only the programs the package carries are built, not the whole tree.
#
# Usage: packaging/build-packages.sh [BUILD_FOLDER]
#   BUILD_FOLDER/packages/lumat_<version>_<arch>.deb          the package
#   BUILD_FOLDER/packages/update/lumat_<raised>_<arch>.deb    the update
set -euo pipefail

build="${1:-build}"
jobs="${JOBS:-$(nproc)}"

if [ ! -f "$build/CPackConfig.cmake" ]; then
  echo "build-packages: $build is not a configured build folder (run cmake first)." >&2
  exit 1
fi

cmake --build "$build" -j "$jobs" --target lumat node lumat_ly360_demo lumat_language \
  lumat-reg lumat_package_files

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
if ! [[ "$version" =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
  echo "build-packages: cannot read the package version from $build/CPackConfig.cmake." >&2
  exit 1
fi
raised="${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.$((BASH_REMATCH[3] + 1))"

packages="$(cd "$build" && pwd)/packages"
rm -f "$packages"/lumat_*.deb "$packages"/update/lumat_*.deb
(cd "$build" && cpack -G DEB -B "$packages" >/dev/null)
(cd "$build" && cpack -G DEB -B "$packages/update" -D CPACK_PACKAGE_VERSION="$raised" >/dev/null)
rm -rf "$packages/_CPack_Packages" "$packages/update/_CPack_Packages"
ls "$packages"/lumat_*.deb "$packages"/update/lumat_*.deb
