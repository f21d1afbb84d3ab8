#!/bin/sh
# Installs what building and testing quelmo needs on Debian 12, when missing.
#   scripts/setup.sh linux     the native build, its tests, the sanitizer and
#                              fuzz runs
#   scripts/setup.sh all       both builds and every test (adds MinGW-w64, Wine, npm)
set -eu

what="${1:-all}"
packages="cmake ninja-build g++ googletest libsqlite3-dev ffmpeg groff-base ca-certificates"
# The font of --timestamps and --header (the Windows zip carries it too).
packages="$packages fonts-dejavu-core"
# The README's recipe for several machines (its test: tests/e2e).
packages="$packages parallel"
# The Debian package's check (tests/install: package_lintian).
packages="$packages lintian"
# The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and its sanitizers.
packages="$packages clang libclang-rt-14-dev"
# The checks of the sources (scripts/lint.sh).
packages="$packages clang-tidy git"
# Disks without Unix modes, mounted for real (tests/e2e: loose_modes):
# bindfs, and exFAT through FUSE on a loop device.
packages="$packages bindfs exfat-fuse exfatprogs"
if [ "$what" = all ]; then
  packages="$packages g++-mingw-w64-x86-64-posix wine64"
  command -v npm >/dev/null 2>&1 || packages="$packages npm"
fi

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
