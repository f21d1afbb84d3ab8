#!/bin/sh
# Installs the build tree into a temporary prefix, checks the layout, then
# runs the installed program through its bin/ link from another folder.
#   install_layout_test.sh <build dir>
set -eu
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" --strip >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }

# Exactly these, nothing more (no test programs, no libraries).
(cd "$prefix" && find . ! -type d | LC_ALL=C sort) >"$tmp/files"
cat >"$tmp/expected" <<'LIST'
./bin/quelmo
./bin/quelmo-registry
./lib/quelmo/ffmpeg
./lib/quelmo/quelmo
./share/doc/quelmo/changelog
./share/doc/quelmo/copyright
./share/man/man1/quelmo-registry.1
./share/man/man1/quelmo.1
LIST
diff -u "$tmp/expected" "$tmp/files" >&2 || fail "installed files"

program="$prefix/lib/quelmo/quelmo"
[ -f "$program" ] && [ ! -L "$program" ] && [ -x "$program" ] ||
  fail "lib/quelmo/quelmo is not a program file"
[ -L "$prefix/bin/quelmo" ] || fail "bin/quelmo is not a link"
[ "$(readlink "$prefix/bin/quelmo")" = ../lib/quelmo/quelmo ] ||
  fail "bin/quelmo -> $(readlink "$prefix/bin/quelmo")"
[ -L "$prefix/lib/quelmo/ffmpeg" ] || fail "lib/quelmo/ffmpeg is not a link"
encoder="$(readlink "$prefix/lib/quelmo/ffmpeg")"
configured="$(sed -n 's/^QUELMO_FFMPEG:[A-Z]*=//p' "$build/CMakeCache.txt")"
[ "$encoder" = "$configured" ] ||
  fail "lib/quelmo/ffmpeg -> $encoder, configured $configured"
case "$encoder" in /*) ;; *) fail "encoder link not absolute: $encoder" ;; esac
[ -x "$encoder" ] || fail "encoder link leads to no program: $encoder"
[ -f "$prefix/bin/quelmo-registry" ] && [ -x "$prefix/bin/quelmo-registry" ] ||
  fail "bin/quelmo-registry"
for program in "$program" "$prefix/bin/quelmo-registry"; do
  ! readelf -S "$program" | grep -q '\.symtab' ||
    fail "$program is not stripped (cmake --install --strip)"
done
program="$prefix/lib/quelmo/quelmo"
head -n 1 "$prefix/share/man/man1/quelmo.1" | grep -q '^\.\\"' ||
  fail "share/man/man1/quelmo.1 is not the manual page source"

# A user's run: the program found through bin/quelmo must take lib/quelmo as
# its folder (there lies the encoder), or it ends with status 3.
mkdir "$tmp/movies" "$tmp/work"
ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=70:size=160x90:rate=5 \
  -c:v mpeg4 "$tmp/movies/clip one.mkv"
status=0
(cd "$tmp/work" && "$prefix/bin/quelmo" -c 2 -r 2 "$tmp/movies/clip one.mkv") ||
  status=$?
[ "$status" -eq 0 ] || fail "installed quelmo ended with status $status"
sheet="$tmp/movies/clip one_s.jpg"
[ -s "$sheet" ] || fail "no sheet beside the movie"
[ "$(head -c 3 "$sheet" | od -An -tx1 | tr -d ' \n')" = ffd8ff ] ||
  fail "the sheet is no JPEG"
[ -z "$(ls -A "$tmp/work")" ] || fail "the run left files in its working folder"
# Debug mode is off: the run wrote nothing into the installed tree.
(cd "$prefix" && find . ! -type d | LC_ALL=C sort) | diff -u "$tmp/expected" - >&2 ||
  fail "the run changed the installed tree"
echo "install layout: ok"
