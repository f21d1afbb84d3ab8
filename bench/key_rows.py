#!/usr/bin/env python3
"""The key-frame sheet's rows: quelmo --keyframes against mtn and against
ffmpegthumbnailer used as a sheet maker (one run per tile, as many at once
as cores, then tiled by FFmpeg), on 1080p movies, in paired rounds.

Cells (movies made once under build/bench/, 25 frames a second, 1920x1080):
  thirty   30-min H.264 (libx264 veryfast, crf 23, -g 250), 4x3 from 120 s
  film     2-hour H.264 (the same encoding), 4x3 and 10x10 from 120 s
  hevc     10-min HEVC, x265's defaults (open groups), 4x3 from 120 s
each at width 1270 on the cores given (taskset), every side in the same
rounds (order turned each round, see bench_common.rounds); the figure is the
median wall time and the median of the per-round ratios to quelmo, with
their spread. Beside each cell: the load average, and the busy share of the
cell's cores over its rounds (from /proc/stat; the rounds' own work counts).

Measure only on cores nothing else uses, one cell's rounds at a time, e.g.
  flock -o /work/locks/quiet.lock taskset -c 11,12 bench/key_rows.py \\
      --cells hevc --cores 11,12
With --before PATH a second quelmo program (an older build) runs beside
this build's, as "before".

Usage: bench/key_rows.py [--rounds N] [--cells thirty,film4x3,film10x10,hevc]
                         [--cores LIST] [--before PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

MTN = "/work/peers/bin/mtn"
THUMBNAILER = shutil.which("ffmpegthumbnailer") or "/usr/bin/ffmpegthumbnailer"
WIDTH = 1270
BEGIN = 120

H264 = ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "250",
        "-pix_fmt", "yuv420p"]
X265 = ["-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
        "yuv420p"]
MOVIES = {
    "thirty": ("thirty minutes 1080p.mp4", 1800, H264),
    "film": ("film 1080p.mp4", 7200, H264),
    "hevc": ("hevc ten minutes.mp4", 600, X265),
}
CELLS = {  # name: (movie, columns, rows)
    "thirty": ("thirty", 4, 3),
    "film4x3": ("film", 4, 3),
    "film10x10": ("film", 10, 10),
    "hevc": ("hevc", 4, 3),
}


def movie_path(key):
    name, seconds, encoding = MOVIES[key]
    path = os.path.join(common.WORK, name)
    if not os.path.exists(path):
        print("making %s (once)..." % name, file=sys.stderr)
        subprocess.run([common.FFMPEG, "-nostdin", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=25:duration=%d" % seconds]
                       + encoding + [path + ".part.mp4"], check=True)
        os.rename(path + ".part.mp4", path)
    return path


def tool_folder(name, program):
    folder = common.app_folder(name, common.FFMPEG, debug=True)
    shutil.copy2(program, os.path.join(folder, "quelmo"))
    return folder


def rival_command(movie, columns, rows, cores, sheet, work):
    """ffmpegthumbnailer as a sheet maker: one run per tile (the tile's time,
    begin + 20 s a tile), as many at once as cores, then FFmpeg tiles them."""
    tiles = columns * rows
    width = WIDTH // columns
    script = (
        "rm -f \"$W\"/t_*.png; "
        "for k in $(seq 0 %d); do echo $k; done | "
        "xargs -P %d -I@ sh -c '%s -i \"$M\" -s %d -q 8 "
        "-t $(( %d + 20 * @ )) -o \"$W\"/t_$(printf %%03d @).png' && "
        "%s -v error -y -framerate 25 -i \"$W\"/t_%%03d.png "
        "-vf tile=%dx%d -frames:v 1 \"$S\"" % (
            tiles - 1, cores, THUMBNAILER, width, BEGIN, common.FFMPEG,
            columns, rows))
    env_part = ["env", "M=" + movie, "W=" + work, "S=" + sheet]
    return env_part + ["sh", "-c", script]


def core_count(cores):
    count = 0
    for part in cores.split(","):
        low, _, high = part.partition("-")
        count += int(high or low) - int(low) + 1
    return count


def measure_cell(cell, cores, count, before):
    key, columns, rows = CELLS[cell]
    movie = movie_path(key)
    sheet = common.sheet_of(movie)
    work = os.path.join(common.WORK, "key-rows")
    os.makedirs(work, exist_ok=True)
    mtn_out = os.path.join(work, "mtn")
    os.makedirs(mtn_out, exist_ok=True)
    rival_sheet = os.path.join(work, "rival.jpg")
    arguments = common.options(columns, rows, BEGIN, WIDTH) + [movie]
    folders = {"quelmo": tool_folder("app-key-rows",
                                     os.path.join(common.LINUX, "quelmo"))}
    if before:
        folders["before"] = tool_folder("app-key-rows-before", before)

    def tool_side(folder):
        def side():
            common.fresh(sheet)
            return common.checked(common.run(common.pinned(
                [os.path.join(folder, "quelmo"), "--keyframes"] + arguments,
                cores), memory=True), sheet, what="quelmo --keyframes")
        return side

    def mtn_side():
        shutil.rmtree(mtn_out, ignore_errors=True)
        os.makedirs(mtn_out)
        # -h 0: no least tile height (it would cut the columns of 10x10);
        # -b 2 -D 0: no shot skipped as blank or edgeless (on the test
        # pattern its retries fall back to reading every frame).
        return common.checked(common.run(common.pinned(
            [MTN, "-c", str(columns), "-r", str(rows), "-w", str(WIDTH),
             "-B", str(BEGIN), "-h", "0", "-b", "2", "-D", "0", "-P", "-O",
             mtn_out, movie], cores), memory=True), what="mtn")

    def rival_side():
        common.fresh(rival_sheet)
        return common.checked(common.run(common.pinned(
            rival_command(movie, columns, rows, core_count(cores), rival_sheet,
                          work), cores), memory=True), rival_sheet,
            what="ffmpegthumbnailer per tile")

    sides = {name: tool_side(folder) for name, folder in folders.items()}
    sides["mtn"] = mtn_side
    sides["thumbnailer"] = rival_side
    load_before = common.load_text()
    ticks_before = common.busy_ticks(common.core_list(cores))
    got = common.rounds(sides, count)
    ticks_after = common.busy_ticks(common.core_list(cores))
    busy = (ticks_after[0] - ticks_before[0]) / max(
        1, ticks_after[1] - ticks_before[1])
    methods = [line for line in common.log_lines(folders["quelmo"])
               if "Method:" in line]
    print("%s %dx%d on cores %s (%d rounds; load %s before, %s after; cores "
          "%.0f%% busy over the rounds)" % (
              MOVIES[key][0], columns, rows, cores, count, load_before,
              common.load_text(), 100 * busy))
    for name in sides:
        walls = [r.wall for r in got[name]]
        line = "  %-12s %.3f s (%.3f-%.3f), %d MB" % (
            name, statistics.median(walls), min(walls), max(walls),
            statistics.median(r.peak_kb for r in got[name]) // 1024)
        if name != "quelmo":
            values = common.ratios(got["quelmo"], got[name])
            line += "; quelmo/%s %.2fx (%.2f-%.2f)" % (
                name, statistics.median(values), min(values), max(values))
        print(line)
    print("  quelmo's log: %s" % (methods[-1].split(" - ", 1)[-1]
                                  if methods else "no method line"))
    common.fresh(sheet)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cells", default="thirty,film4x3,film10x10,hevc")
    parser.add_argument("--cores", default="11,12")
    parser.add_argument("--before")
    args = parser.parse_args()
    os.makedirs(common.WORK, exist_ok=True)
    print("machine: %s" % common.machine())
    for cell in args.cells.split(","):
        measure_cell(cell, args.cores, args.rounds, args.before)


if __name__ == "__main__":
    main()
