#!/bin/sh
# What a host needs to read is written where it reads it: the registry value
# fast in the README, the manual page and the Windows README.txt; the long
# options, --help and --version, the double quotes around the path and where
# an ffmpeg.exe comes from in README.txt; and no README line that says the
# long options change nothing. The docs agree with each other and with the
# program: every exit status in the README's table and in the manual page,
# each on its own; the one message box of the Windows program in both; the
# zip's files, as its test lists them, in the README. The README stays short
# and keeps the test command CI runs.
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
has "$txt" '--help'
has "$txt" '--version'

readme="$src/README.md"
man="$src/man/quelmo.1"
has "$readme" './test.sh'
lines="$(wc -l <"$readme")"
[ "$lines" -le 200 ] || fail "README.md has $lines lines: the reference is the manual page"

# Exit statuses: a row of the README's table each, an entry of its own in the
# manual page's EXIT STATUS each, in order.
for status in 0 1 2 3 4 5 6 7 8 '128 + N'; do
  grep -q "^| $status |" "$readme" || fail "README.md: no row for exit status $status"
done
statuses="$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$man" |
  awk '/^\.TP/ { tp = 1; next } tp && /^\.B / { print $2 } { tp = 0 }' |
  tr '\n' ' ')"
[ "$statuses" = "0 1 2 3 4 5 6 7 8 128+N " ] ||
  fail "quelmo.1: EXIT STATUS entries are: $statuses"

# The Windows program's one window: the same in the README and the manual.
for doc in "$readme" "$man"; do
  tr '\n' ' ' <"$doc" | grep -q 'message box' ||
    fail "$(basename "$doc") does not tell of the Windows message box"
  if tr '\n' ' ' <"$doc" | grep -qi 'no message box'; then
    fail "$(basename "$doc") says there is no message box"
  fi
done

# The zip's files, as the zip's own test lists them.
zip_files="$(grep -o '"\$name/[^"]*"' "$src/tests/install/package_zip_test.sh" |
  sed 's|"\$name/||; s|"$||')"
[ -n "$zip_files" ] || fail "no zip entries found in package_zip_test.sh"
for f in $zip_files; do has "$readme" "\`$f\`"; done
echo "docs words: ok"
