#!/bin/sh
# What a host needs to read is written where it reads it: the registry value
# fast in the README, the manual page and the Windows README.txt; the long
# options, the double quotes around the path and where an ffmpeg.exe comes
# from in README.txt; and no README line that says the long options change
# nothing.
#   docs_words_test.sh <source dir> <Windows FFmpeg version of the tests>
set -eu
src="$1"
ffmpeg_version="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
has() {  # file, fixed text
  grep -qF -- "$2" "$1" || fail "$(basename "$1") does not say: $2"
}

txt="$src/packaging/README.txt.in"
for option in --fast "--jobs N" --keep-going --skip-existing; do has "$txt" "$option"; done
has "$txt" 'between double quotes'
has "$txt" 'ERROR - Invalid commandline!!'
has "$txt" 'ffmpeg.exe from'
has "$txt" "@ffmpeg-installer/win32-x64 $ffmpeg_version"
has "$txt" '"fast"'
has "$txt" '%LOCALAPPDATA%\quelmo'

has "$src/README.md" 'registry value `fast`'
if grep -n 'change nothing' "$src/README.md" >&2; then
  fail "README.md says the long options change nothing"
fi
has "$src/man/quelmo.1" '.SS The registry value fast'
echo "docs words: ok"
