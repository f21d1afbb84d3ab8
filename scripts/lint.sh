#!/bin/sh
# Checks of the sources, as CI runs them: clang-tidy with the checks of
# .clang-tidy over the product sources of src/ (the Linux build's
# compile_commands.json: run scripts/build.sh linux first), and no file
# committed that .gitignore ignores. Fails on any finding.
set -eu
cd "$(dirname "$0")/.."
status=0

ignored=$(git ls-files -ci --exclude-standard)
if [ -n "$ignored" ]; then
  echo "-- committed although .gitignore ignores them:"
  echo "$ignored"
  status=1
fi

jobs="${QUELMO_JOBS:-$(nproc)}"
# The product's sources; the tests' own files are left out (each one
# parses GoogleTest, most of the time a run would take).
files=$(git ls-files 'src/*.cc' | grep -v '_test\.cc$' | grep -v -- '-win32\.cc$')
echo "-- clang-tidy: $(echo "$files" | wc -l) files, $jobs at a time"
if ! run-clang-tidy -quiet -p build/linux -j "$jobs" $(echo "$files" | sed "s|^|$PWD/|; s|\$|\$|") >build/linux/clang-tidy.log 2>&1; then
  grep -v '^clang-tidy-14 \|^[0-9]* warnings\? generated\|^Suppressed\|^Use -header-filter\|^Running clang-tidy' build/linux/clang-tidy.log || true
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "== Checks of the sources: clean"
else
  echo "== Checks of the sources: FAILED"
fi
exit $status
