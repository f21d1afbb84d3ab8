#!/bin/sh
# Configures and builds one platform's tree: build/linux or build/windows.
#   scripts/build.sh linux|windows
set -eu
cd "$(dirname "$0")/.."
platform="$1"
dir="build/$platform"
if [ "$platform" = windows ]; then
  toolchain="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake"
else
  toolchain=""
fi
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja $toolchain \
    "-DQUELMO_TEST_CORPUS=$PWD/build/corpus" >/dev/null
fi
jobs="${QUELMO_JOBS:-$(nproc)}"
ninja -C "$dir" -j "$jobs"
