#!/bin/sh
# Runs every test of both builds: Linux natively, Windows under Wine.
# Installs what is missing (apt-get) and builds first.
set -eu
cd "$(dirname "$0")"
scripts/setup.sh all
scripts/build.sh linux
scripts/build.sh windows
scripts/windows-ffmpeg.sh
scripts/wine-prefix.sh
jobs="${QUELMO_JOBS:-$(nproc)}"
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on children, not on the CPU
status=0
echo "== Linux tests"
(cd build/linux && ctest -j "$jobs" --output-on-failure) || status=1
echo "== Windows tests (Wine)"
(cd build/windows && ctest -j "$jobs" --output-on-failure) || status=1
exit $status
