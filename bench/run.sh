#!/bin/sh
# Builds and runs the child-process benchmarks.
#   bench/run.sh linux|windows [wait|capture|all]
set -eu
cd "$(dirname "$0")/.."
platform="${1:-linux}"
which="${2:-all}"
scripts/build.sh "$platform" >/dev/null
dir="build/$platform/bench"
if [ "$platform" = windows ]; then
  scripts/wine-prefix.sh
  run="build/windows/wine-run"
  ext=".exe"
else
  run=""
  ext=""
fi
if [ "$which" = all ] || [ "$which" = wait ]; then
  echo "== CPU time of the wait (ShellAndWait, a 10-second child)"
  $run "$dir/bench_wait_cpu$ext"
fi
if [ "$which" = all ] || [ "$which" = capture ]; then
  echo "== Capture time by output size (DOSOutputs)"
  $run "$dir/bench_capture$ext"
fi
