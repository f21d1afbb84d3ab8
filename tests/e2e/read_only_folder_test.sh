#!/bin/sh
# A movie in a folder the running user cannot write (root's, read by
# nobody): without -o the sheet is not written and the message says the
# folder cannot be written, with the system's reason and no FFmpeg command;
# with -o to a folder of the user's own the sheet is made there.
#   read_only_folder_test.sh <built program>
set -eu
program="$1"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: needs root and setpriv to run as a second user"
  exit 77
fi
command -v ffmpeg >/dev/null 2>&1 || { echo "FAIL: no ffmpeg" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 755 "$dir"
mkdir "$dir/app" "$dir/movies" "$dir/home" "$dir/out"
cp "$program" "$dir/app/quelmo"
ln -s "$(command -v ffmpeg)" "$dir/app/ffmpeg"
ffmpeg -v error -nostdin -f lavfi -i "testsrc=size=64x36:rate=1:duration=70" \
  -pix_fmt yuv420p "$dir/movies/film.mkv"
chmod 755 "$dir/movies"
chown -R nobody:nogroup "$dir/home" "$dir/out" "$dir/app"
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$dir/home" "$@"
}

status=0
as_nobody "$dir/app/quelmo" -c 2 -r 2 -w 320 "$dir/movies/film.mkv" \
  2>"$dir/err" || status=$?
[ "$status" -eq 7 ] || { cat "$dir/err" >&2; fail "ended with $status, not 7"; }
grep -qF "the folder $dir/movies cannot be written: Permission denied" \
  "$dir/err" || { cat "$dir/err" >&2; fail "the folder is not named"; }
! grep -q "run by hand" "$dir/err" || fail "sends the user to FFmpeg"
[ "$(ls -A "$dir/movies")" = film.mkv ] || fail "left something beside the movie"

status=0
as_nobody "$dir/app/quelmo" -o "$dir/out" -c 2 -r 2 -w 320 \
  "$dir/movies/film.mkv" 2>"$dir/err" || status=$?
[ "$status" -eq 0 ] || { cat "$dir/err" >&2; fail "with -o ended with $status"; }
[ -s "$dir/out/film_s.jpg" ] || fail "no sheet in the -o folder"
[ "$(ls -A "$dir/out")" = film_s.jpg ] || fail "left something in the -o folder"
echo "PASS"
