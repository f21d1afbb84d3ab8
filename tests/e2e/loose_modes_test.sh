#!/bin/sh
# Sheets on a disk that keeps no Unix modes, mounted for real: every folder
# shows the same wide mode (0777), whatever was asked. Each case must make
# its sheets and leave no picture folder behind: one movie, a walk of two,
# --fast, and --jobs 3 over three. A walk also clears a folder a dead run
# left there and keeps one a live run holds (its lock taken through the same
# mount, as a run would).
#   loose_modes_test.sh <built program> bindfs|exfat
# bindfs: bindfs --perms=a+rwx over a temporary folder (must run).
# exfat: an exFAT image on a loop device through exfat-fuse (skipped, with
# the reason, where the machine allows no loop device or FUSE mount).
set -eu
program="$1"
kind="$2"
# mkfs.exfat, losetup and mount.exfat-fuse lie there.
PATH="$PATH:/usr/sbin:/sbin"
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
command -v ffmpeg >/dev/null 2>&1 || fail "no ffmpeg"
command -v flock >/dev/null 2>&1 || fail "no flock"

dir="$(mktemp -d)"
mnt="$dir/mnt"
loop=""
mounted=""
cleanup() {
  for m in $mounted; do umount "$m" || umount -l "$m"; done
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
mkdir "$dir/app" "$dir/home" "$mnt"

case "$kind" in
bindfs)
  command -v bindfs >/dev/null 2>&1 || fail "no bindfs (scripts/setup.sh)"
  mkdir "$dir/under"
  bindfs --perms=a+rwx "$dir/under" "$mnt" || fail "bindfs could not mount"
  mounted="$mnt"
  ;;
exfat)
  command -v mkfs.exfat >/dev/null 2>&1 || fail "no mkfs.exfat (exfatprogs)"
  command -v mount.exfat-fuse >/dev/null 2>&1 ||
    fail "no mount.exfat-fuse (exfat-fuse)"
  [ "$(id -u)" -eq 0 ] || skip "exFAT: a loop device needs root"
  [ -c /dev/fuse ] || skip "exFAT: no /dev/fuse on this machine"
  truncate -s 64M "$dir/exfat.img"
  mkfs.exfat "$dir/exfat.img" >/dev/null || fail "mkfs.exfat failed"
  loop="$(losetup -f --show "$dir/exfat.img" 2>"$dir/err")" || {
    loop=""
    skip "exFAT: no loop device could be set up: $(cat "$dir/err")"
  }
  mount.exfat-fuse "$loop" "$mnt" 2>"$dir/err" ||
    skip "exFAT: the FUSE mount is not allowed here: $(cat "$dir/err")"
  mounted="$mnt"
  ;;
*) fail "unknown kind $kind" ;;
esac

# The mount does show the loose mode: a folder asked for as 0700 is wider.
mkdir -m 0700 "$mnt/probe"
[ "$(stat -c %a "$mnt/probe")" != 700 ] || fail "$kind keeps Unix modes here"
rmdir "$mnt/probe"

cp "$program" "$dir/app/quelmo"
ln -s "$(command -v ffmpeg)" "$dir/app/ffmpeg"
ffmpeg -v error -nostdin -f lavfi -i "testsrc=size=64x36:rate=1:duration=70" \
  -pix_fmt yuv420p "$dir/film.mkv"
export HOME="$dir/home"

# Runs the program on the mount; $1 names the case.
run() {
  what="$1"
  shift
  status=0
  "$dir/app/quelmo" "$@" >"$dir/out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$dir/out" >&2; fail "$what: status $status"; }
  left="$(find "$mnt" -name '.quelmo-*' | grep -v "$keep_left" || true)"
  [ -z "$left" ] || fail "$what: left $(echo "$left" | wc -l) folders: $left"
}
keep_left='^$'

mkdir "$mnt/one"
cp "$dir/film.mkv" "$mnt/one/film.mkv"
run "one movie" -c 2 -r 2 -w 320 "$mnt/one/film.mkv"
[ -s "$mnt/one/film_s.jpg" ] || fail "one movie: no sheet"

mkdir "$mnt/fast"
cp "$dir/film.mkv" "$mnt/fast/film.mkv"
run "--fast" --fast -c 2 -r 2 -w 320 "$mnt/fast/film.mkv"
[ -s "$mnt/fast/film_s.jpg" ] || fail "--fast: no sheet"

# A walk of two, with what runs left: a dead run's folder (its own files
# inside) goes, a live run's (its lock held) stays.
mkdir -p "$mnt/walk/.quelmo-dead01" "$mnt/walk/.quelmo-live01"
for f in a b; do cp "$dir/film.mkv" "$mnt/walk/$f.mkv"; done
echo picture >"$mnt/walk/.quelmo-dead01/s.jpg"
echo picks >"$mnt/walk/.quelmo-live01/s.picks"
mkfifo "$dir/held" "$dir/release"
flock -x -n "$mnt/walk/.quelmo-live01" \
  sh -c 'echo held >"$1"; read -r _ <"$2"' _ "$dir/held" "$dir/release" &
locker=$!
read -r _ <"$dir/held"
keep_left='/walk/\.quelmo-live01'
run "a walk" -c 2 -r 2 -w 320 "$mnt/walk/"
echo release >"$dir/release"
wait "$locker"
for f in a b; do [ -s "$mnt/walk/${f}_s.jpg" ] || fail "a walk: no ${f}_s.jpg"; done
[ ! -e "$mnt/walk/.quelmo-dead01" ] || fail "a walk: the dead run's folder stays"
[ "$(cat "$mnt/walk/.quelmo-live01/s.picks")" = picks ] ||
  fail "a walk: the live run's folder was cleared"
rm -r "$mnt/walk/.quelmo-live01"
keep_left='^$'

mkdir "$mnt/jobs"
for f in a b c; do cp "$dir/film.mkv" "$mnt/jobs/$f.mkv"; done
run "--jobs 3" --jobs 3 -c 2 -r 2 -w 320 "$mnt/jobs/"
for f in a b c; do [ -s "$mnt/jobs/${f}_s.jpg" ] || fail "--jobs 3: no ${f}_s.jpg"; done

# A disk that shows another user as the owner of all it holds: the folder
# made there is not taken as the run's own, and it goes at once: one try,
# status 7, nothing left.
if [ "$kind" = bindfs ] && [ "$(id -u)" -eq 0 ]; then
  mkdir "$dir/under-other" "$dir/other"
  bindfs --force-user=nobody --force-group=nogroup --perms=a+rwx \
    "$dir/under-other" "$dir/other" || fail "bindfs could not mount"
  mounted="$mounted $dir/other"
  cp "$dir/film.mkv" "$dir/other/film.mkv"
  status=0
  "$dir/app/quelmo" -c 2 -r 2 -w 320 "$dir/other/film.mkv" >"$dir/out" 2>&1 ||
    status=$?
  [ "$status" -eq 7 ] || { cat "$dir/out" >&2; fail "another's disk: status $status"; }
  left="$(find "$dir/other" -name '.quelmo-*')"
  [ -z "$left" ] ||
    fail "another's disk: left $(echo "$left" | wc -l) folders"
fi
echo "PASS ($kind)"
