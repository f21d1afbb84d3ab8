#!/bin/sh
# A user who cannot write the program's folder: root switches debug mode on
# in the machine's registry store, a second user (nobody, with a home of its
# own) runs the program, which lies in a folder only root writes. The run
# log goes to that user's state folder, line for line what root's run wrote
# beside the program; at a terminal the first such run says where, and only
# the first.
#   log_fallback_test.sh <built program> <quelmo-registry>
set -eu
program="$1"
registry_tool="$2"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null 2>&1; then
  echo "SKIP: needs root and setpriv to run as a second user"
  exit 77
fi
command -v ffmpeg >/dev/null 2>&1 || { echo "FAIL: no ffmpeg" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 755 "$dir"
mkdir "$dir/app" "$dir/movies" "$dir/home"
cp "$program" "$dir/app/quelmo"
ln -s "$(command -v ffmpeg)" "$dir/app/ffmpeg"
ffmpeg -v error -nostdin -f lavfi -i "testsrc=size=64x36:rate=1:duration=70" \
  -pix_fmt yuv420p "$dir/movies/film.mkv"
chown -R nobody:nogroup "$dir/movies" "$dir/home"

export QUELMO_MACHINE_REGISTRY="$dir/etc/quelmo/registry.db"
unset QUELMO_REGISTRY XDG_STATE_HOME
HOME="$dir/root-home" "$registry_tool" set HKLM 'SOFTWARE\QUELMO' debug 1

# The messages without their stamps (the text up to the first " - ").
messages() { awk '{ print substr($0, index($0, " - ") + 3) }' "$1"; }
# Root's run: the log beside the program, as ever.
HOME="$dir/root-home" "$dir/app/quelmo" -c 2 -r 2 -w 320 "$dir/movies/film.mkv" \
  2>"$dir/root.err" || fail "root's run ended with $?"
log="$dir/app/quelmo_replacement.log"
[ -s "$log" ] || fail "root's run wrote no log beside the program"
messages "$log" >"$dir/expected"
rm "$log" "$dir/movies/film_s.jpg"
[ ! -e "$dir/root-home/.local" ] || fail "root's run wrote into its state folder"

as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$dir/home" QUELMO_MACHINE_REGISTRY="$QUELMO_MACHINE_REGISTRY" "$@"
}
status=0
as_nobody "$dir/app/quelmo" -c 2 -r 2 -w 320 "$dir/movies/film.mkv" \
  2>"$dir/nobody.err" || status=$?
[ "$status" -eq 0 ] || { cat "$dir/nobody.err" >&2; fail "nobody's run ended with $status"; }
[ -s "$dir/movies/film_s.jpg" ] || fail "no sheet"
[ ! -e "$log" ] || fail "a log beside the program"
state_log="$dir/home/.local/state/quelmo/quelmo_replacement.log"
[ -s "$state_log" ] || fail "no log in the user's state folder"
messages "$state_log" | diff -u "$dir/expected" - >&2 ||
  fail "the log in the state folder differs from the one beside the program"
[ ! -s "$dir/nobody.err" ] || { cat "$dir/nobody.err" >&2; fail "said something off a terminal"; }

# At a terminal: said once, with the log's path.
if command -v script >/dev/null 2>&1; then
  for run in first second; do
    as_nobody script -q -e -c "'$dir/app/quelmo' -c 2 -r 2 -w 320 '$dir/movies/film.mkv'" \
      /dev/null >"$dir/$run.tty" </dev/null || fail "the $run run at a terminal"
  done
  grep -q "cannot be written; the run log is $state_log" "$dir/first.tty" ||
    { cat "$dir/first.tty" >&2; fail "the first run at a terminal did not say where the log is"; }
  ! grep -q "the run log is" "$dir/second.tty" ||
    fail "the second run at a terminal said it again"
  [ "$(grep -c 'Starting QUELMO' "$state_log")" -eq 3 ] || fail "lines of the terminal runs lost"
fi
echo "log fallback: ok"
