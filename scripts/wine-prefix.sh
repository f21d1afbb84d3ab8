#!/bin/sh
# Makes the Wine prefix of the Windows build once, before tests share it.
set -eu
cd "$(dirname "$0")/.."
prefix="$PWD/build/windows/wineprefix"
if [ ! -f "$prefix/system.reg" ]; then
  WINEPREFIX="$prefix" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init \
    >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w || true
fi
