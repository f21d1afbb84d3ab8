#!/bin/sh
# Makes the Wine prefix of the Windows build once, before tests share it.
set -eu
cd "$(dirname "$0")/.."
prefix="$PWD/build/windows/wineprefix"
if [ ! -f "$prefix/system.reg" ]; then
  # No Mono or Gecko: nothing of ours needs them, and their installers ask.
  WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null || true
  WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w || true
fi
