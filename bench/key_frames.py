#!/usr/bin/env python3
"""The key-frame sheet against a hand-made key-frame sheet command.

Times the tool's own run, `quelmo --keyframes -c 4 -r 3 -B 120 -w 1270` on
the benchmark's 10-minute 1280x720 H.264 movie (build/bench/, made once as
table.py makes it; key frames 10 s apart at most), against one FFmpeg run
that seeks once per tile with `-skip_frame nokey -noaccurate_seek -ss T_k`
before each input and keeps the first frame of each (what a key-frame sheet
tool does), the same yadif,scale,setsar,tile chain after a concat. Pinned to
2 cores (taskset -c 0,1) and on all cores, in rounds of turns as table.py's
pairs; prints the median ratio, its spread, and the load before and after.

With --sparse the movie is the same one encoded with a key frame every
40 s (-g 1000, no scene cuts): half of the tiles then take the exact frame.

Usage: bench/key_frames.py [--rounds N] [--sparse]
"""
import argparse
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

GOAL = 1.5


def hand_key_frame_command(sheet_command, sheet):
    """One FFmpeg run that seeks once per tile to the key frame before the
    tile's time (-skip_frame nokey -noaccurate_seek -ss T_k before each
    input), keeps the first frame of each (what a key-frame sheet tool
    does), and feeds them, concatenated in order, through the chain after
    the select of the sheet command the tool itself ran (recorded by
    table.py's stand-in), so that both sides make the same tiles."""
    encoder = sheet_command[0]
    begin = int(sheet_command[sheet_command.index("-ss") + 1])
    movie = sheet_command[sheet_command.index("-i") + 1]
    steps = common.unescaped_split(sheet_command[sheet_command.index("-vf") + 1],
                               ",")
    chain = ",".join(steps[1:])  # after the select
    grid = [s for s in steps if s.startswith("tile=")][0][len("tile="):]
    columns, rows = (int(n) for n in grid.split("x"))
    command = [encoder, "-v", "error"]
    graph = []
    for k in range(columns * rows):
        command += ["-skip_frame", "nokey", "-noaccurate_seek", "-ss",
                    str(begin + common.SECONDS_BETWEEN_FRAMES * k), "-i", movie]
        graph.append("[%d:v]trim=end_frame=1[v%d]" % (k, k))
    tiles = "".join("[v%d]" % k for k in range(columns * rows))
    graph.append("%sconcat=n=%d:v=1:a=0,%s" % (tiles, columns * rows, chain))
    return command + ["-filter_complex", ";".join(graph), "-frames:v", "1",
                      "-vsync", "0", "-an", sheet]


def make_sparse_movie(path):
    if os.path.exists(path):
        return
    print("making %s (once)..." % os.path.basename(path), file=sys.stderr)
    subprocess.run([common.FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=600",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                    "yuv420p", "-g", "1000", "-keyint_min", "1000",
                    "-sc_threshold", "0", path + ".part.mp4"], check=True)
    os.rename(path + ".part.mp4", path)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sparse", action="store_true")
    args = parser.parse_args()
    os.makedirs(common.WORK, exist_ok=True)
    movie = common.MOVIE
    if args.sparse:
        movie = os.path.join(common.WORK, "ten minutes sparse.mp4")
        make_sparse_movie(movie)
    else:
        common.make_movie(movie, "1280x720", 600)
    app = common.app_folder("app-keyframes", common.FFMPEG, debug=True)
    tool = os.path.join(app, "quelmo")
    columns, rows, begin, width = 4, 3, 120, 1270
    sheet = common.sheet_of(movie)
    hand_sheet = os.path.join(common.WORK, "hand-key-frames_s.jpg")
    commands = common.tool_commands(
        common.FFMPEG, common.options(columns, rows, begin, width) + [movie],
        common.report_file(os.path.basename(movie), [common.FFMPEG, "-i", movie]))
    hand = hand_key_frame_command(commands[1], hand_sheet)
    print("machine: %s; load before: %s" % (common.machine(), load()))
    for cores, label in (("0,1", "2 cores"), (None, "%d cores" % common.CORES)):
        def tool_side():
            common.fresh(sheet)
            return common.checked(common.run(common.pinned(
                [tool, "--keyframes"] +
                common.options(columns, rows, begin, width) + [movie], cores)),
                sheet, what="quelmo --keyframes")

        def hand_side():
            common.fresh(hand_sheet)
            return common.checked(common.run(common.pinned(hand, cores)), hand_sheet,
                              what="the hand-made key-frame command")

        got = common.rounds({"tool": tool_side, "hand": hand_side}, args.rounds)
        values = common.ratios(got["tool"], got["hand"])
        median = statistics.median(values)
        print("%s: quelmo --keyframes %.3f s, hand-made %.3f s (medians); "
              "ratio %.3fx (%.3f-%.3f), goal <= %gx: %s" % (
                  label, statistics.median(r.wall for r in got["tool"]),
                  statistics.median(r.wall for r in got["hand"]), median,
                  min(values), max(values), GOAL,
                  "pass" if median <= GOAL else "FAIL"))
    methods = [l for l in common.log_lines(app) if "Method:" in l]
    print("log: %s" % (methods[-1] if methods else "no method line"))
    print("load after: %s" % load())
    common.fresh(sheet)
    common.fresh(hand_sheet)


if __name__ == "__main__":
    main()
