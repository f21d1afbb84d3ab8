#!/bin/sh
# Builds the Linux tree once more under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer, in build/asan, and runs its whole CTest
# suite: the end-to-end tests start the sanitized program too. Fails when a
# test fails or any process of the run (children whose output goes to the
# null device among them) wrote a sanitizer report.
#   scripts/sanitize.sh [ctest arguments...]   e.g. -LE slow
set -eu
cd "$(dirname "$0")/.."
dir="build/asan"
flags="-O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
# g++ 12 at -O1 under ASan takes libstdc++'s own <regex> for code that may
# read an uninitialized member (a false alarm of its flow analysis).
flags="$flags -Wno-maybe-uninitialized"
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DQUELMO_TEST_CORPUS=$PWD/build/corpus" >/dev/null
fi
jobs="${QUELMO_JOBS:-$(nproc)}"
echo "== Building $dir (ASan, UBSan)"
ninja -C "$dir" -j "$jobs" >"$dir/build.log" 2>&1 || {
  cat "$dir/build.log"
  echo "== Sanitizer suite (ASan, UBSan): FAILED (build)"
  exit 1
}

# Every report goes to a file of its own (<path>.<pid>) as well as nowhere
# else, so that none is lost in a child's discarded output.
reports="$PWD/$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:print_stacktrace=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
[ "$jobs" -lt 4 ] && jobs=4   # most tests wait on children, not on the CPU

status=0
(cd "$dir" && ctest -j "$jobs" --output-on-failure "$@") || status=1
if [ -n "$(ls "$reports")" ]; then
  for f in "$reports"/*; do
    echo "-- sanitizer report $f:"
    cat "$f"
  done
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "== Sanitizer suite (ASan, UBSan): clean"
else
  echo "== Sanitizer suite (ASan, UBSan): FAILED"
fi
exit $status
