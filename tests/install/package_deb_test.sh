#!/bin/sh
# Builds the Debian package into a temporary folder and checks what it holds.
#   package_deb_test.sh <build dir> <version> <manual pages' folder>
set -eu
build="$1"
version="$2"
man_folder="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$tmp/out/quelmo_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$tmp/out" >&2; fail "no $(basename "$deb")"; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quelmo ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx ffmpeg ||
  fail "Depends: $(field Depends)"

# Type, name and link target of every entry that is no folder.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {
  line = substr($1, 1, 1) " " $6; if ($7 == "->") line = line " -> " $8; print line }' |
  LC_ALL=C sort >"$tmp/entries"
cat >"$tmp/expected" <<'LIST'
- ./usr/bin/quelmo-registry
- ./usr/lib/quelmo/quelmo
- ./usr/share/doc/quelmo/changelog.gz
- ./usr/share/doc/quelmo/copyright
- ./usr/share/man/man1/quelmo-registry.1.gz
- ./usr/share/man/man1/quelmo.1.gz
l ./usr/bin/quelmo -> ../lib/quelmo/quelmo
l ./usr/lib/quelmo/ffmpeg -> ../../bin/ffmpeg
LIST
diff -u "$tmp/expected" "$tmp/entries" >&2 || fail "package entries"
dpkg-deb -c "$deb" | grep -q '^-rwxr-xr-x .* \./usr/lib/quelmo/quelmo$' ||
  fail "the program is not mode 0755"

# The manual pages: the sources, compressed without name or time stamp.
dpkg-deb -x "$deb" "$tmp/root"
for name in quelmo quelmo-registry; do
  page="$tmp/root/usr/share/man/man1/$name.1.gz"
  gzip -dc "$page" | cmp -s - "$man_folder/$name.1" ||
    fail "the manual page $name.1 differs from its source"
  # gzip header: flags (byte 4) without a name, time stamp (bytes 5-8) zero.
  [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')" = 0000000000 ] ||
    fail "the manual page $name.1 was not compressed with gzip -n"
done
# Both programs stripped: no symbol table left.
for program in usr/lib/quelmo/quelmo usr/bin/quelmo-registry; do
  ! readelf -S "$tmp/root/$program" | grep -q '\.symtab' ||
    fail "$program is not stripped"
done
# The changelog's latest entry is this version.
gzip -dc "$tmp/root/usr/share/doc/quelmo/changelog.gz" | head -n 1 |
  grep -q "^quelmo ($version) " || fail "the changelog does not start with $version"
echo "package deb: ok"
