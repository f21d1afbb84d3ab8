#!/usr/bin/env python3
"""The fast sheet's frames through several decoders at once: a measurement.

Runs quelmo --fast once with a recording stand-in for FFmpeg (a script that
logs each command and keeps the frame list it is given, then runs the real
FFmpeg), so the plan, the list and the fast command are the tool's own. The
list is formed again here from its entries and must equal the tool's text.
Then the entries are cut into K runs of consecutive entries, each run's list
formed by the same rule (its first entry starts at 0 as the first of the
whole does), each run the tool's fast command with its list, its select and
mark, and raw frames to a NUT file instead of the tiling; all K at once;
then one tiling run over the K files in order (concat demuxer) with exactly
the fast command's yadif,scale,setsar,tile. The picture must equal the
tool's fast sheet byte for byte.

Prints, for K and the threads per decoder (-threads T on every batch run;
0: FFmpeg's own choice), the wall time of batches plus tiling and the peak
memory summed over the K batch runs (each run's own peak, os.wait4) beside
the tool's fast command and the standard sheet command replayed, pinned to
2 cores and on all cores.

Usage: bench/fast_parallel.py [--movie PATH] [--grid CxR] [--begin B]
       bench/fast_parallel.py --same MOVIE...   (byte check only, K = 2, 3)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table as tb  # noqa: E402

MICRO = 10**6
SPIKE = os.path.join(tb.WORK, "fast-parallel")
RECORDER = """#!/usr/bin/env python3
import json, os, shutil, sys
keep = os.environ["FAST_PARALLEL_KEEP"]
args = sys.argv[1:]
with open(os.path.join(keep, "commands.jsonl"), "a") as f:
    f.write(json.dumps(args) + "\\n")
for i, a in enumerate(args):
    if a == "-i" and i >= 2 and args[i - 2] == "-safe":
        shutil.copy(args[i + 1], os.path.join(keep, "list.ffconcat"))
os.execv(%r, [%r] + args)
""" % (tb.FFMPEG, tb.FFMPEG)


def ceil_div(a, b):
    return -((-a) // b)


def near_inf(a, b, c):
    if a < 0:
        return -((-a * b + c // 2) // c)
    return (a * b + c // 2) // c


def us_for_ticks(t, num, den):
    if t < 0:
        return -us_for_ticks(-t, num, den)
    s = num * MICRO
    lo = ceil_div((2 * t - 1) * s, 2 * den)
    hi = ceil_div((2 * t + 1) * s, 2 * den) - 1
    return (lo + hi) // 2


def seconds(us):
    sign = "-" if us < 0 else ""
    us = abs(us)
    return "%s%d.%06d" % (sign, us // MICRO, us % MICRO)


def parse_us(text):
    sign = -1 if text.startswith("-") else 1
    whole, fraction = text.lstrip("-").split(".")
    return sign * (int(whole) * MICRO + int(fraction))


def list_text(file_line, entries, num, den):
    """The tool's frame list for entries (inpoint µs, pts), as it forms it."""
    slot = near_inf(1000 * MICRO, den, num * MICRO)
    middle = near_inf(500 * MICRO, den, num * MICRO)
    starts = [0] + [u + us_for_ticks(k * slot + middle - p, num, den)
                    for k, (u, p) in enumerate(entries) if k > 0]
    text = "ffconcat version 1.0\n"
    for k, (u, p) in enumerate(entries):
        text += file_line + "file_packet_metadata quelmo=1\n"
        text += "inpoint %s\n" % seconds(u)
        text += "outpoint %s\n" % seconds(near_inf(p, num * MICRO, den) + 1)
        if k + 1 < len(entries):
            text += "duration %s\n" % seconds(starts[k + 1] - starts[k])
    return text


def time_base(movie):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=time_base", "-of", "csv=p=0", movie],
        capture_output=True, text=True, check=True).stdout
    num, den = out.splitlines()[0].split(",")[0].split("/")
    return int(num), int(den)


def tool_commands(app, movie, grid, fast):
    keep = os.path.join(SPIKE, "keep")
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    sheet = tb.sheet_of(movie)
    tb.fresh(sheet)
    columns, rows, begin = grid
    subprocess.run([os.path.join(app, "quelmo")] + (["--fast"] if fast else [])
                   + tb.options(columns, rows, begin, 1270) + [movie],
                   env=dict(os.environ, FAST_PARALLEL_KEEP=keep),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    commands = [json.loads(line)
                for line in open(os.path.join(keep, "commands.jsonl"))]
    picture = open(sheet, "rb").read() if os.path.exists(sheet) else None
    tb.fresh(sheet)
    listed = os.path.join(keep, "list.ffconcat")
    return commands, picture, (open(listed).read()
                               if os.path.exists(listed) else None)


class Plan:
    def __init__(self, app, movie, grid):
        self.movie = movie
        commands, self.standard, _ = tool_commands(app, movie, grid, False)
        self.standard_command = commands[-1]
        commands, self.fast, self.list = tool_commands(app, movie, grid, True)
        fast = [c for c in commands if "concat" in c]
        self.fast_command = fast[-1] if fast and self.fast else None
        if self.fast_command is None:
            return
        self.num, self.den = time_base(movie)
        lines = self.list.splitlines(True)
        self.file_line = lines[1]
        ins = [parse_us(l.split()[1]) for l in lines
               if l.startswith("inpoint ")]
        outs = [parse_us(l.split()[1]) for l in lines
                if l.startswith("outpoint ")]
        pts = [round(Fraction((o - 1) * self.den, self.num * MICRO))
               for o in outs]
        self.entries = list(zip(ins, pts))
        if list_text(self.file_line, self.entries, self.num,
                     self.den) != self.list:
            raise SystemExit("the list formed here is not the tool's")
        vf = self.fast_command[self.fast_command.index("-vf") + 1]
        self.chain = vf[vf.index("yadif="):]
        self.head = vf[:vf.index(",yadif=")]
        self.head = self.head[:self.head.index(",metadata=mode=print")]


def batches(count, k):
    size = ceil_div(count, k)
    return [(a, min(count, a + size)) for a in range(0, count, size)]


def started(command, cores):
    return subprocess.Popen(tb.pinned(command, cores),
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def reaped(process):
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(process.stderr.read().decode())
    return usage.ru_maxrss / 1024.0


def parallel(plan, k, threads, cores):
    """Batches plus tiling: wall s, summed batch peak MB, tiling MB, JPEG."""
    work = os.path.join(SPIKE, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    begin = time.monotonic()
    runs, outputs = [], []
    for j, (a, b) in enumerate(batches(len(plan.entries), k)):
        listed = os.path.join(work, "b%d.ffconcat" % j)
        output = os.path.join(work, "b%d.nut" % j)
        with open(listed, "w") as f:
            f.write(list_text(plan.file_line, plan.entries[a:b], plan.num,
                              plan.den))
        command = [tb.FFMPEG, "-nostdin", "-v", "error"]
        if threads:
            command += ["-threads", str(threads)]
        command += ["-copyts", "-f", "concat", "-safe", "0", "-i", listed,
                    "-vf", plan.head, "-vsync", "0", "-an", "-c:v", "rawvideo",
                    "-f", "nut", output]
        runs.append(started(command, cores))
        outputs.append(output)
    peak = sum(reaped(r) for r in runs)
    frames = os.path.join(work, "frames.ffconcat")
    with open(frames, "w") as f:
        f.write("ffconcat version 1.0\n" +
                "".join("file 'file:%s'\n" % o for o in outputs))
    picture = os.path.join(work, "sheet.jpg")
    tiling = started([tb.FFMPEG, "-nostdin", "-v", "error", "-f", "concat",
                      "-safe", "0", "-i", frames, "-vf", plan.chain, "-vframes",
                      "1", "-vsync", "0", "-an", picture], cores)
    tiling_peak = reaped(tiling)
    wall = time.monotonic() - begin
    return wall, peak, tiling_peak, open(picture, "rb").read()


def replay(command, cores, listed=None):
    """One of the tool's own commands, its picture into a scratch name; the
    fast one gets its list back in the folder the tool had held for it."""
    command = list(command)
    if listed is not None:
        path = command[command.index("-safe") + 3]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(listed)
    command[-1] = os.path.join(SPIKE, "replay.jpg")
    tb.fresh(command[-1])
    begin = time.monotonic()
    peak = reaped(started([tb.FFMPEG, "-nostdin"] + command, cores))
    if listed is not None:
        shutil.rmtree(os.path.dirname(path))
    return time.monotonic() - begin, peak


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def app():
    os.makedirs(SPIKE, exist_ok=True)
    recorder = os.path.join(SPIKE, "recording-ffmpeg")
    with open(recorder, "w") as f:
        f.write(RECORDER)
    os.chmod(recorder, 0o755)
    return tb.app_folder("app-fast-parallel", recorder)


def same(movies):
    folder = app()
    grids = [(2, 2, 5), (3, 1, 0), (1, 3, 7), (3, 1, 30), (1, 1, 70)]
    for movie in movies:
        for grid in grids:
            plan = Plan(folder, movie, grid)
            if plan.fast_command is None:
                print("%s %dx%d from %d: fallback" % ((os.path.basename(movie),)
                                                      + grid))
                continue
            for k in (2, 3):
                got = parallel(plan, k, 0, None)[3]
                print("%s %dx%d from %d, %d entries, K=%d: %s (fast %s the "
                      "standard)" % ((os.path.basename(movie),) + grid +
                                     (len(plan.entries), k,
                                      "bytes" if got == plan.fast else "DIFFER",
                                      "=" if plan.fast == plan.standard
                                      else "!=")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--movie", default=tb.MOVIE)
    parser.add_argument("--grid", default="4x3")
    parser.add_argument("--begin", type=int, default=120)
    parser.add_argument("--same", nargs="+")
    args = parser.parse_args()
    if args.same:
        return same(args.same)
    if args.movie == tb.MOVIE:
        tb.make_movie(tb.MOVIE, "1280x720", 600)
    columns, rows = (int(x) for x in args.grid.split("x"))
    plan = Plan(app(), args.movie, (columns, rows, args.begin))
    if plan.fast_command is None:
        raise SystemExit("the tool took no fast run for this movie")
    print("machine: %s; load before: %s" % (tb.machine(), load()))
    print("%s %s from %d: %d entries" % (os.path.basename(args.movie),
                                         args.grid, args.begin,
                                         len(plan.entries)))
    for cores, label in (("0,1", "2 cores"), (None, "%d cores" % tb.CORES)):
        wall, peak = replay(plan.standard_command, cores)
        print("%s: standard sheet command %.2f s, %.0f MB" %
              (label, wall, peak))
        wall, peak = replay(plan.fast_command, cores, plan.list)
        print("%s: fast command %.2f s, %.0f MB" % (label, wall, peak))
        for k in sorted({1, 2, 4, len(plan.entries)}):
            for threads in (0, 1):
                wall, peak, tiling, picture = parallel(plan, k, threads, cores)
                print("%s: K=%d threads=%s: %.2f s, batches %.0f MB, tiling "
                      "%.0f MB, %s" % (label, k, threads or "auto", wall, peak,
                                       tiling, "bytes" if picture == plan.fast
                                       else "DIFFER"))
    print("load after: %s" % load())


if __name__ == "__main__":
    main()
