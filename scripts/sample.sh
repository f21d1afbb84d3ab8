#!/bin/sh
# Makes a six-minute sample movie whose frames show their own time, then its
# contact sheet with quelmo, and prints where the sheet is.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$here/build/sample"
mkdir -p "$dir"
movie="$dir/sample movie.mp4"
if [ ! -f "$movie" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "testsrc=size=640x360:rate=2:duration=360" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$movie"
fi
rm -f "$dir/sample movie_s.jpg"
status=0
"$here/build/linux/quelmo" -c 4 -r 3 -B 20 -w 1270 "$movie" || status=$?
if [ "$status" -ne 0 ]; then
  echo "quelmo ended with status $status" >&2
  exit "$status"
fi
echo "$dir/sample movie_s.jpg"
