#!/bin/sh
# Runs every test of both builds: Linux natively, Windows under Wine, the
# Linux suite again under ASan and UBSan, every fuzz target, and the checks
# of the sources (clang-tidy, no ignored file committed). Installs what is
# missing (apt-get) first.
#
# The parts run side by side, each as soon as what it needs is there: the
# three trees are built at once and each tree's tests start when that tree is
# built. Each part writes build/logs/<part>.log; the logs are shown one after
# the other at the end, then one result line per part.
set -eu
cd "$(dirname "$0")"
scripts/setup.sh all
start=$(date +%s)
jobs="${QUELMO_JOBS:-$(nproc)}"
test_jobs="$jobs"
[ "$test_jobs" -lt 4 ] && test_jobs=4   # most tests wait on children, not on the CPU
export QUELMO_JOBS="$jobs"
logs="$PWD/build/logs"
rm -rf "$logs"
mkdir -p "$logs"

# part <name> <command...>: the command's output in <name>.log, its status
# in <name>.status.
part() {
  name="$1"
  shift
  begun=$(date +%s)
  status=0
  "$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
  echo "$status" >"$logs/$name.status"
  echo "$begun $(date +%s)" >"$logs/$name.time"
  return "$status"
}

# One Wine server for the whole Windows suite, started apart from CTest's
# output pipes (a server started by a test would hold that test's output
# open until the server ends).
export WINEPREFIX="$PWD/build/windows/wineprefix"
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
windows_suite() {
  /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
  WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
  cd build/windows && ctest -j "$test_jobs" --output-on-failure
}
linux_suite() {
  cd build/linux && ctest -j "$test_jobs" --output-on-failure
}

# The end-to-end tests' corpus of movies, shared by the trees, is made while
# they build (its test in each tree then finds it made).
part corpus tests/corpus/ensure_corpus.sh "$PWD/build/corpus" &

# The Windows FFmpeg and the Wine prefix are made while the tree builds.
(
  part windows-ffmpeg scripts/windows-ffmpeg.sh &
  part wine-prefix scripts/wine-prefix.sh &
  part windows-build scripts/build.sh windows &
  wait
  for p in windows-ffmpeg wine-prefix windows-build; do
    [ "$(cat "$logs/$p.status")" -eq 0 ] || exit 0
  done
  part windows windows_suite
) &
(
  part linux-build scripts/build.sh linux || exit 0
  part linux linux_suite
) &
# clang-tidy reads a tree of its own, configured only: it starts at once.
part lint scripts/lint.sh &
# The sanitized tree, built once for both of its parts: the sanitizer suite
# and the fuzz targets for QUELMO_FUZZ_SECONDS each (30 unless told), all
# targets at once and below the suites' priority (the time given to a
# target is wall time).
export QUELMO_FUZZ_AT_ONCE=all
(
  part sanitized-build scripts/sanitized-tree.sh || exit 0
  part asan scripts/sanitize.sh &
  part fuzz scripts/fuzz.sh "${QUELMO_FUZZ_SECONDS:-30}" &
  wait
) &
wait

# result <part> <label> <parts it needed first...>
overall=0
result() {
  name="$1"
  label="$2"
  shift 2
  verdict=passed
  for need in "$@" "$name"; do
    if [ ! -f "$logs/$need.status" ]; then
      verdict="FAILED (not run)"
    elif [ "$(cat "$logs/$need.status")" -ne 0 ]; then
      [ "$need" = "$name" ] && verdict=FAILED || verdict="FAILED ($need)"
      break
    fi
  done
  [ "$verdict" = passed ] || overall=1
  when=""
  if [ -f "$logs/$name.time" ]; then
    read -r from to <"$logs/$name.time"
    when=" ($((from - start)) s to $((to - start)) s)"
  fi
  printf '%-30s %s%s\n' "$label:" "$verdict" "$when"
}
show() {
  echo "== $1"
  shift
  for p in "$@"; do
    [ -f "$logs/$p.log" ] && cat "$logs/$p.log"
  done
  return 0
}

# A build's log is shown in full only when it failed.
for p in windows-build linux-build sanitized-build; do
  if [ -f "$logs/$p.status" ] && [ "$(cat "$logs/$p.status")" -ne 0 ]; then
    show "Building ($p)" "$p"
  fi
done
show "Windows tests (Wine)" windows-ffmpeg wine-prefix windows
show "Linux tests" linux
show "Linux tests under ASan, UBSan" asan
show "Fuzz targets" fuzz
show "Checks of the sources" lint

echo "== Results (seconds after the start; $(($(date +%s) - start)) s in all)"
result windows "Windows tests (Wine)" windows-ffmpeg wine-prefix windows-build
result linux "Linux tests" linux-build
result asan "Linux tests under ASan, UBSan" sanitized-build
result fuzz "Fuzz targets" sanitized-build
result lint "Checks of the sources"
exit $overall
