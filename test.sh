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

# One Wine server for the whole Windows suite, started apart from CTest's
# output pipes (a server started by a test would hold that test's output
# open until the server ends).
export WINEPREFIX="$PWD/build/windows/wineprefix"
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
WINEDEBUG=-all /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1 </dev/null || true
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT

# The two suites run side by side; the Linux one reports when both are done.
linux_log="$PWD/build/linux/test-output.log"
(cd build/linux && ctest -j "$jobs" --output-on-failure >"$linux_log" 2>&1) &
linux=$!
status=0
windows_result=passed
linux_result=passed
echo "== Windows tests (Wine)"
(cd build/windows && ctest -j "$jobs" --output-on-failure) || windows_result=FAILED
wait "$linux" || linux_result=FAILED
echo "== Linux tests"
cat "$linux_log"

# The Linux suite once more under ASan and UBSan, then every fuzz target
# for QUELMO_FUZZ_SECONDS each (30 unless told).
sanitize_result=passed
fuzz_result=passed
scripts/sanitize.sh || sanitize_result=FAILED
scripts/fuzz.sh "${QUELMO_FUZZ_SECONDS:-30}" || fuzz_result=FAILED

echo "== Results"
echo "Windows tests (Wine):          $windows_result"
echo "Linux tests:                   $linux_result"
echo "Linux tests under ASan, UBSan: $sanitize_result"
echo "Fuzz targets:                  $fuzz_result"
for result in $windows_result $linux_result $sanitize_result $fuzz_result; do
  [ "$result" = passed ] || status=1
done
exit $status
