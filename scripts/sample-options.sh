#!/bin/sh
# Makes the README's sample sheets of the opt-in options into docs/: one
# sheet per option of a half-hour 16:9 test movie (and of a short one for
# the short sheet), each a small JPEG.
#   scripts/sample-options.sh        (after scripts/build.sh linux)
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$here/build/sample-options"
mkdir -p "$dir"
quelmo="$here/build/linux/quelmo"
# quelmo runs the encoder that lies in its own folder (as run.sh does).
ln -sf "$(command -v ffmpeg)" "$here/build/linux/ffmpeg"
movie="$dir/Test card (16x9).mp4"
if [ ! -f "$movie" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "testsrc2=size=640x360:rate=1:duration=1800" \
    -f lavfi -i "sine=frequency=440:duration=1800" -shortest \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac "$movie"
fi
short="$dir/Three minutes.mp4"
if [ ! -f "$short" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "testsrc2=size=640x360:rate=1:duration=180" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$short"
fi
dark="$dir/Black stretches.mp4"
if [ ! -f "$dark" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi \
    -i "testsrc2=size=640x360:rate=1:duration=600" \
    -vf "drawbox=c=black:t=fill:enable='lt(mod(t\,60)\,8)'" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$dark"
fi
sheet() {  # name, movie, options...
  name="$1"; from="$2"; shift 2
  stem="${from%.*}"
  rm -f "${stem}_s.jpg"
  status=0
  "$quelmo" "$@" -c 4 -r 3 -w 960 "$from" || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 8 ] || {
    echo "quelmo ended with status $status for $name" >&2; exit 1; }
  # Smaller files for the README.
  ffmpeg -nostdin -loglevel error -y -i "${stem}_s.jpg" -q:v 6 \
    "$here/docs/sample_$name.jpg"
  echo "$here/docs/sample_$name.jpg"
}
sheet standard "$movie"
sheet spread "$movie" --spread
sheet keep-aspect "$movie" --spread --keep-aspect
sheet timestamps "$movie" --spread --keep-aspect --timestamps
sheet header "$movie" --spread --keep-aspect --timestamps --header --gap 6 \
  --background darkgray
sheet short "$short" --strict --timestamps --keep-aspect
sheet skip-blank "$dark" --skip-blank --timestamps
