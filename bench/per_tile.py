#!/usr/bin/env python3
"""The simplest rival of the fast sheet: one FFmpeg run per tile, as many at
once as cores, each seeking to its tile's time (-ss before -i) and writing
that one frame scaled to the tile's width, then one FFmpeg run that lays the
tiles into the sheet. Not the tool's bytes (no deinterlacing, no choice of
the frame the standard sheet takes): a yardstick of speed only.

Usage: bench/per_tile.py MOVIE COLUMNS ROWS BEGIN WIDTH SHEET [--jobs N]
  (N: the cores this process may run on, by default; the tile times are
  BEGIN, BEGIN+20, ...)
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import FFMPEG, SECONDS_BETWEEN_FRAMES  # noqa: E402


def tile_command(movie, seconds, tile_width, path):
    return [FFMPEG, "-nostdin", "-loglevel", "error", "-ss", str(seconds),
            "-i", movie, "-frames:v", "1", "-vf", "scale=%d:-2" % tile_width,
            "-an", "-y", path]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("movie")
    parser.add_argument("columns", type=int)
    parser.add_argument("rows", type=int)
    parser.add_argument("begin", type=int)
    parser.add_argument("width", type=int)
    parser.add_argument("sheet")
    parser.add_argument("--jobs", type=int,
                        default=len(os.sched_getaffinity(0)))
    args = parser.parse_args()
    tiles = args.columns * args.rows
    folder = tempfile.mkdtemp(prefix="per-tile.",
                              dir=os.path.dirname(os.path.abspath(args.sheet)))
    try:
        names = [os.path.join(folder, "t%04d.bmp" % k) for k in range(tiles)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            ends = list(pool.map(
                lambda k: subprocess.run(tile_command(
                    args.movie, args.begin + SECONDS_BETWEEN_FRAMES * k,
                    args.width // args.columns, names[k]),
                    stdin=subprocess.DEVNULL).returncode, range(tiles)))
        if any(ends):
            raise SystemExit("a tile's run failed: %s" % ends)
        made = subprocess.run(
            [FFMPEG, "-nostdin", "-loglevel", "error", "-framerate", "1",
             "-i", os.path.join(folder, "t%04d.bmp"), "-vf",
             "tile=%dx%d" % (args.columns, args.rows), "-frames:v", "1",
             "-y", args.sheet], stdin=subprocess.DEVNULL)
        sys.exit(made.returncode)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
