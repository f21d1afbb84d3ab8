#!/bin/sh
# Checks of the sources, as CI runs them: clang-tidy with the checks of
# .clang-tidy over the product sources of src/, and no file committed that
# .gitignore ignores. Fails on any finding. clang-tidy reads the compilations
# of build/lint, a Linux tree configured (never built) with one compilation
# per source: the trees that are built join their sources into unity files.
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
tree=build/lint
if [ ! -f "$tree/compile_commands.json" ]; then
  cmake -S . -B "$tree" -G Ninja -DQUELMO_UNITY=OFF \
    "-DQUELMO_TEST_CORPUS=$PWD/build/corpus" >/dev/null
fi
# The product's sources; the tests' own files are left out (each one
# parses GoogleTest, most of the time a run would take).
files=$(git ls-files 'src/*.cc' | grep -v '_test\.cc$' | grep -v -- '-win32\.cc$')
echo "-- clang-tidy: $(echo "$files" | wc -l) files, $jobs at a time"
if ! run-clang-tidy -quiet -p "$tree" -j "$jobs" $(echo "$files" | sed "s|^|$PWD/|; s|\$|\$|") >"$tree/clang-tidy.log" 2>&1; then
  grep -v '^clang-tidy-14 \|^[0-9]* warnings\? generated\|^Suppressed\|^Use -header-filter\|^Running clang-tidy' "$tree/clang-tidy.log" || true
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "== Checks of the sources: clean"
else
  echo "== Checks of the sources: FAILED"
fi
exit $status
