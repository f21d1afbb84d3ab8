#!/bin/sh
# Builds the Windows zip into a temporary folder and checks what it holds.
#   package_zip_test.sh <build dir> <version>
set -eu
build="$1"
version="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack -G ZIP"; }
name="quelmo-$version-win64"
zip="$tmp/out/$name.zip"
[ -f "$zip" ] || { ls "$tmp/out" >&2; fail "no $name.zip"; }

cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort >"$tmp/entries"
printf '%s\n' "$name/DejaVuSans-LICENSE.txt" "$name/DejaVuSans.ttf" \
  "$name/LICENSE" "$name/README.txt" "$name/quelmo.exe" >"$tmp/expected"
diff -u "$tmp/expected" "$tmp/entries" >&2 || fail "zip entries"

mkdir "$tmp/x"
(cd "$tmp/x" && cmake -E tar xf "$zip")
[ "$(head -c 2 "$tmp/x/$name/quelmo.exe")" = MZ ] || fail "quelmo.exe is no Windows program"
# Text files for Windows: every line ends in CR LF.
for f in README.txt LICENSE DejaVuSans-LICENSE.txt; do
  file="$tmp/x/$name/$f"
  lines="$(wc -l <"$file")"
  crlf="$(grep -c "$(printf '\r')\$" "$file" || true)"
  [ "$lines" -gt 0 ] && [ "$lines" -eq "$crlf" ] || fail "$f: $crlf of $lines lines end in CR LF"
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "$f: last line"
done
echo "package zip: ok"
