#!/bin/sh
# Configures and builds the sanitized tree, build/sanitized: clang++ under
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, the
# libraries of src/ also with libFuzzer's coverage. It holds the whole Linux
# suite (scripts/sanitize.sh runs it) and the fuzz targets of fuzz/
# (scripts/fuzz.sh runs them), so that the code they share is built once.
#   scripts/sanitized-tree.sh [ninja targets...]    (default: everything)
# Two builds of the tree at once take turns (a lock on the tree), so that
# both scripts can be started side by side.
set -eu
cd "$(dirname "$0")/.."
dir="build/sanitized"
mkdir -p "$dir"
jobs="${QUELMO_JOBS:-$(nproc)}"
exec 9>"$dir/.build-lock"
flock 9
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DQUELMO_FUZZ=ON -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    "-DQUELMO_TEST_CORPUS=$PWD/build/corpus" >/dev/null
fi
echo "== Building $dir (clang++, ASan, UBSan, libFuzzer's coverage)"
ninja -C "$dir" -j "$jobs" "$@" >"$dir/build.log" 2>&1 || {
  cat "$dir/build.log"
  echo "== Building $dir: FAILED"
  exit 1
}
