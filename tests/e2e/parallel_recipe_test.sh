#!/bin/sh
# The README's recipe for a library on several machines, run on this one:
# GNU parallel hands each movie of a file list to its own run of the built
# program, four at a time, with a job log; every sheet must be there and
# every run must have ended with status 0. A second pass with --resume
# runs nothing again.
#   parallel_recipe_test.sh <built program>
set -eu
program="$1"
if ! command -v parallel >/dev/null 2>&1; then
  echo "SKIP: GNU parallel is not installed (scripts/setup.sh linux adds it)"
  exit 77
fi
command -v ffmpeg >/dev/null 2>&1 || { echo "FAIL: no ffmpeg" >&2; exit 1; }

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/app" "$dir/library/a" "$dir/library/b c/d"
cp "$program" "$dir/app/quelmo"
ln -s "$(command -v ffmpeg)" "$dir/app/ffmpeg"

# Eight tiny movies in three folders, names with blanks among them.
n=0
for movie in "one.mkv" "two.avi" "a/three.mp4" "a/four five.mkv" \
    "b c/six.mkv" "b c/d/seven.avi" "b c/d/eight.mp4" "b c/d/nine's.mkv"; do
  n=$((n + 1))
  ffmpeg -v error -nostdin -f lavfi \
    -i "testsrc=size=64x36:rate=1:duration=$((60 + n))" \
    -pix_fmt yuv420p "$dir/library/$movie"
done
echo "not a movie" > "$dir/library/a/notes.txt"

cd "$dir"
recipe() {
  find library -type f \( -name '*.mkv' -o -name '*.avi' -o -name '*.mp4' \) \
      -print0 |
    parallel -0 --jobs 4 --joblog quelmo.joblog "$@" \
      app/quelmo -c 2 -r 2 -w 320 {}
}
recipe || true  # judged below, by the sheets and the job log

status=0
missing="$(find library -type f \( -name '*.mkv' -o -name '*.avi' -o -name '*.mp4' \) |
  while IFS= read -r movie; do [ -s "${movie%.*}_s.jpg" ] || echo "$movie"; done)"
[ -z "$missing" ] || { echo "FAIL: no sheet for: $missing" >&2; status=1; }
# The job log: a heading and one line per movie, the seventh column its
# exit value.
rows="$(tail -n +2 quelmo.joblog | wc -l)"
[ "$rows" -eq 8 ] || { echo "FAIL: $rows runs in the job log" >&2; status=1; }
bad="$(tail -n +2 quelmo.joblog | awk -F'\t' '$7 != 0' | wc -l)"
[ "$bad" -eq 0 ] || { cat quelmo.joblog >&2; echo "FAIL: a run failed" >&2; status=1; }

# Picking up: with --resume every run the log holds is passed over.
recipe --resume || true
rows="$(tail -n +2 quelmo.joblog | wc -l)"
[ "$rows" -eq 8 ] || { echo "FAIL: --resume ran $((rows - 8)) again" >&2; status=1; }

[ "$status" -eq 0 ] && echo "parallel recipe: ok"
exit "$status"
