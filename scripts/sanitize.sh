#!/bin/sh
# Runs the whole Linux CTest suite under AddressSanitizer (leaks included)
# and UndefinedBehaviorSanitizer, in the sanitized tree build/sanitized
# (built first by scripts/sanitized-tree.sh, which it shares with the fuzz
# targets): the end-to-end tests start the sanitized program too. Fails
# when a test fails or any process of the run (children whose output goes
# to the null device among them) wrote a sanitizer report.
#   scripts/sanitize.sh [ctest arguments...]   e.g. -LE slow
set -eu
cd "$(dirname "$0")/.."
dir="build/sanitized"
scripts/sanitized-tree.sh || {
  echo "== Sanitizer suite (ASan, UBSan): FAILED (build)"
  exit 1
}
jobs="${QUELMO_JOBS:-$(nproc)}"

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
