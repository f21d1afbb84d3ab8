#!/bin/sh
# Fetches a real Windows FFmpeg build for the Windows tests: the ffmpeg.exe of
# the npm package @ffmpeg-installer/win32-x64, unpacked under build/windows.
# Nothing of it is committed.
set -eu
cd "$(dirname "$0")/.."
version="4.1.0"
dest="build/windows/ffmpeg-win"
[ -f "$dest/$version/ffmpeg.exe" ] && exit 0
mkdir -p "$dest"
tarball=$(cd "$dest" && npm pack --silent "@ffmpeg-installer/win32-x64@$version")
mkdir -p "$dest/unpack"
tar -xzf "$dest/$tarball" -C "$dest/unpack"
mkdir -p "$dest/$version"
mv "$dest/unpack/package/ffmpeg.exe" "$dest/$version/ffmpeg.exe"
rm -rf "$dest/unpack" "$dest/$tarball"
