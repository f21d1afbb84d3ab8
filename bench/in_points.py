#!/usr/bin/env python3
"""The fast sheet where the tiles fall on key frames: two builds side by side.

On the benchmark's 10-minute 1280x720 H.264 movie (build/bench/, made once
as table.py makes it: libx264's default groups of 250 frames at 25 fps, a
key frame exactly every 10 s), every tile of `-c 4 -r 3 -B 120` lies on a
key frame. Times, in rounds of turns as table.py's pairs, pinned to the
cores given (default 11,12):

  before    an earlier build's `quelmo --fast` (--before PATH: its program)
  after     this tree's build/linux/quelmo --fast
  hand      the hand-made one-seek-per-tile command (table.py's yardstick)

each with --decoders N when asked, and the frame at 140 s read through the
concat demuxer (every frame from where the seek lands to the entry's
outpoint just after it decoded) from its two in-points: just before it
(139.980039, where the earlier build's plan seeks) and its very time.
Both builds' sheets must be the same bytes. Prints the load and how busy
the pinned cores were before and after: the figures mean little where
other work shares those cores.

Usage: bench/in_points.py --before PATH [--rounds N] [--cores LIST]
                          [--decoders N]
"""
import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

GRID = (4, 3, 120, 1270)


def busy(cores, seconds=2.0):
    """The share of time the given cores (a taskset list) spent busy over
    the next seconds, each."""
    wanted = common.core_list(cores)
    one = {core: common.busy_ticks([core]) for core in wanted}
    time.sleep(seconds)
    two = {core: common.busy_ticks([core]) for core in wanted}
    return {core: (two[core][0] - one[core][0]) /
            max(1, two[core][1] - one[core][1]) for core in wanted}


def tool_folder(name, program):
    """A folder holding a copy of program as quelmo and the real FFmpeg
    beside it, as app_folder makes for this tree's build."""
    folder = os.path.join(common.WORK, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(program, os.path.join(folder, "quelmo"))
    link = os.path.join(folder, "ffmpeg")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(common.FFMPEG, link)
    for leftover in ("quelmo.debug", "quelmo_replacement.log"):
        common.fresh(os.path.join(folder, leftover))
    return os.path.join(folder, "quelmo")


def method(tool, arguments):
    """The method line a debug run of the tool logs."""
    folder = os.path.dirname(tool)
    marker = os.path.join(folder, "quelmo.debug")
    open(marker, "w").close()
    try:
        common.checked(common.run([tool] + arguments), what=tool)
    finally:
        os.remove(marker)
    lines = [line for line in common.log_lines(folder) if "Method:" in line]
    common.fresh(os.path.join(folder, "quelmo_replacement.log"))
    return lines[-1].split("Method: ", 1)[1] if lines else "(none)"


def frame_list(inpoint):
    path = os.path.join(common.WORK, "in-point %s.ffconcat" % inpoint)
    with open(path, "w") as f:
        f.write("ffconcat version 1.0\nfile 'file:%s'\ninpoint %s\n"
                "outpoint 140.000001\n" % (common.MOVIE, inpoint))
    return path


def spread(values):
    return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values),
                                 max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--before", required=True,
                        help="the program of the earlier build")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cores", default="11,12")
    parser.add_argument("--decoders", type=int, default=None)
    args = parser.parse_args()
    os.makedirs(common.WORK, exist_ok=True)
    common.make_movie(common.MOVIE, "1280x720", 600)
    before = tool_folder("in-points-before", args.before)
    after = tool_folder("in-points-after",
                        os.path.join(common.LINUX, "quelmo"))
    grid = common.options(*GRID) + [common.MOVIE]
    fast = ["--fast"] + (["--decoders", str(args.decoders)]
                         if args.decoders else [])
    sheet = common.sheet_of(common.MOVIE)
    hand_sheet = os.path.join(common.WORK, "hand-made_s.jpg")
    commands = common.tool_commands(
        common.FFMPEG, grid,
        common.report_file("ten minutes", [common.FFMPEG, "-i",
                                           common.MOVIE]))
    hand = common.hand_made_command(commands[1], hand_sheet)

    sheets = {}
    for name, tool in (("before", before), ("after", after)):
        common.fresh(sheet)
        print("%s: %s" % (name, method(tool, fast + grid)))
        with open(sheet, "rb") as f:
            sheets[name] = f.read()
    if sheets["before"] != sheets["after"]:
        raise SystemExit("the two builds made different sheets")

    def tool_side(tool):
        def side():
            common.fresh(sheet)
            return common.checked(
                common.run(common.pinned([tool] + fast + grid, args.cores),
                           memory=True), sheet, what=tool)
        return side

    def hand_side():
        common.fresh(hand_sheet)
        return common.checked(
            common.run(common.pinned(hand, args.cores), memory=True),
            hand_sheet, what="the hand-made command")

    def frame_side(inpoint):
        read = [common.FFMPEG, "-v", "error", "-f", "concat", "-safe", "0",
                "-i", frame_list(inpoint), "-map", "0:v:0", "-f", "null", "-"]
        return lambda: common.checked(
            common.run(common.pinned(read, args.cores)),
            what="the frame at " + inpoint)

    print("machine: %s; load %s; cores %s busy before: %s" % (
        common.machine(), " ".join("%.1f" % v for v in os.getloadavg()),
        args.cores, ", ".join("%d: %.0f%%" % (c, 100 * b) for c, b in
                              busy(args.cores).items())))
    got = common.rounds({"before": tool_side(before),
                         "after": tool_side(after), "hand": hand_side,
                         "frame before": frame_side("139.980039"),
                         "frame at": frame_side("140.000000")}, args.rounds)
    print("load after: %s; cores busy after: %s" % (
        " ".join("%.1f" % v for v in os.getloadavg()),
        ", ".join("%d: %.0f%%" % (c, 100 * b) for c, b in
                  busy(args.cores).items())))
    seconds = {name: [r.wall for r in results]
               for name, results in got.items()}
    print("%s, %dx%d from %d s, cores %s, %d rounds (median, min-max):" % (
        " ".join(fast), GRID[0], GRID[1], GRID[2], args.cores, args.rounds))
    for name in ("before", "after", "hand", "frame before", "frame at"):
        print("  %-13s %s s" % (name, spread(seconds[name])))
    for a, b in (("after", "before"), ("before", "hand"), ("after", "hand"),
                 ("frame before", "frame at")):
        print("  %s / %s: %sx" % (a, b, spread(common.ratios(got[a],
                                                              got[b]))))
    for name in ("before", "after", "hand"):
        peaks = [r.peak_kb / 1024 for r in got[name]]
        print("  %s peak memory (largest process): %.0f MB" % (
            name, statistics.median(peaks)))
    common.fresh(sheet)
    common.fresh(hand_sheet)


if __name__ == "__main__":
    main()
