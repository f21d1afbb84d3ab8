#!/bin/sh
# Runs quelmo (the Linux build) with the arguments given. With no arguments
# it makes a short sample movie and its contact sheet and prints where the
# sheet is. Installs what is missing (apt-get) and builds first.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/setup.sh" linux >&2
"$here/scripts/build.sh" linux >/dev/null
# quelmo runs the encoder that lies in its own folder.
ln -sf "$(command -v ffmpeg)" "$here/build/linux/ffmpeg"
if [ $# -gt 0 ]; then
  exec "$here/build/linux/quelmo" "$@"
fi
exec "$here/scripts/sample.sh"
