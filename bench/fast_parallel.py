#!/usr/bin/env python3
"""The fast sheet's frames through several decoders at once: a measurement.

Runs quelmo --fast once with a recording stand-in for FFmpeg (a script that
logs each command and keeps the frame list it is given, then runs the real
FFmpeg), so the plan, the list and the fast command are the tool's own. The
list is formed again here from its entries and must equal the tool's text.
Then the entries are cut into K runs of consecutive entries [a, b); run j
decodes [a-1, b+1) (no neighbour past either end), its list formed by the
same rule (its first entry starts at 0 as the first of the whole does),
with the fast command's select and mark, its own print of the picks
(their count checked), yadif, trim to [a, b), the fast command's scale,
format=yuvj420p and setsar: small tiles to a NUT file; all K at once; then
one tiling run over the K files in order (concat demuxer),
setparams=range=pc, format=yuvj420p (so that tile fills the rest of a
sheet the movie does not fill with the single run's black) and the fast
command's tile. The picture must equal the
tool's fast sheet byte for byte.

Prints, for K (1, 2, 3, 4, 6, one per entry) and the threads per decoder
(-threads T before -i on every batch run; auto: FFmpeg's own choice, 1, the
cores shared out), the wall time of batches plus tiling and the peak memory
of the process tree (each run's own peak from os.wait4: the K batch runs
summed, the tiling run after them) beside the tool's standard sheet command
and its fast command replayed, pinned to 2 cores (taskset 0,1) and on all
cores.

Movies: 720p (the 10-minute movie of table.py), 1080p (two hours) and
2160p (40 minutes), made once under build/bench.

Usage: bench/fast_parallel.py [--movie 720p|1080p|2160p|PATH] [--grid CxR]
           [--begin B] [--cores 2,all] [--json FILE]
       bench/fast_parallel.py --same MOVIE...   (byte check only, K = 2, 3;
           a movie with more than 8 bits is left to the single fast run)
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

MICRO = 10**6
# Each run its own folders, so that two runs at once keep apart.
SPIKE = os.path.join(common.WORK, "fast-parallel", str(os.getpid()))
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
""" % (common.FFMPEG, common.FFMPEG)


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


FILM = os.path.join(common.WORK, "two hours 1080p.mp4")
UHD = os.path.join(common.WORK, "forty minutes 2160p.mp4")


def make_long_movie(path, size, piece, copies):
    """A long H.264 movie made cheaply: one piece of a small pattern scaled
    up (ultrafast), then that piece copied end to end by the concat demuxer
    (each copy starts on its own key frame). A key frame every 240 frames
    (9.6 s), so that the tiles, 20 s apart, fall at every place between key
    frames (with 250, as in the 720p movie, every tile from 120 on falls on
    a key frame and its entry decodes the whole interval before it)."""
    if os.path.exists(path):
        return
    print("making %s (once)..." % os.path.basename(path), file=sys.stderr)
    part = path + ".piece.mp4"
    subprocess.run([common.FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "testsrc2=size=480x270:rate=25:duration=%d"
                    % piece, "-vf", "scale=%s:flags=neighbor" % size.replace(
                        "x", ":"), "-c:v", "libx264", "-preset", "ultrafast",
                    "-g", "240", "-b:v", "2M", "-pix_fmt", "yuv420p",
                    "-threads", "6", part], check=True)
    listed = path + ".list.ffconcat"
    with open(listed, "w") as f:
        f.write("ffconcat version 1.0\n" + "file 'file:%s'\n" % part * copies)
    subprocess.run([common.FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "concat", "-safe", "0", "-i", listed, "-c", "copy",
                    path + ".part.mp4"], check=True)
    os.remove(part)
    os.remove(listed)
    os.rename(path + ".part.mp4", path)


def movie_named(name):
    """One of the three movies of the curve (made once), or a path."""
    if name == "720p":
        common.make_movie(common.MOVIE, "1280x720", 600)
        return common.MOVIE
    if name == "1080p":
        make_long_movie(FILM, "1920x1080", 600, 12)
        return FILM
    if name == "2160p":
        make_long_movie(UHD, "3840x2160", 300, 8)
        return UHD
    return name


def time_base(movie):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=time_base", "-of", "csv=p=0", movie],
        capture_output=True, text=True, check=True).stdout
    num, den = out.splitlines()[0].split(",")[0].split("/")
    return int(num), int(den)


def frame_format(movie):
    """The first video stream's pixel format, width and height."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=pix_fmt,width,height", "-of", "csv=p=0", movie],
        capture_output=True, text=True, check=True).stdout.split()[0]
    width, height, pixel_format = out.split(",")[:3]
    return pixel_format, int(width), int(height)


def default_setting(cores, entries, width, height):
    """The proposed default (K, T): at least 3 decoders (each no larger
    than the standard command's one, so 3 stay within 3x its memory), more
    when the frames are large and the cores many (the standard's own
    decoder threads then hold more frames than another decoder costs), no
    more than the cores beyond 3 nor the entries; the cores shared out.
    One core: one decoder, today's single fast run."""
    if cores < 2:
        return 1, 0
    pixels = width * height
    auto = min(cores + 1, 16)
    extra = pixels * (3 * auto - cores) // (4 * (pixels + 5242880))
    k = max(1, min(entries, max(2, ceil_div(entries, 4)), max(3, cores),
                   3 + extra))
    return k, max(1, cores // k)


def tool_commands(app, movie, grid, fast):
    keep = os.path.join(SPIKE, "keep")
    shutil.rmtree(keep, ignore_errors=True)
    os.makedirs(keep)
    sheet = common.sheet_of(movie)
    common.fresh(sheet)
    columns, rows, begin = grid
    # On one core the tool takes the single fast run, whose list and
    # command the batches here are cut from.
    subprocess.run(["taskset", "-c", "0", os.path.join(app, "quelmo")] +
                   (["--fast"] if fast else [])
                   + common.options(columns, rows, begin, 1270) + [movie],
                   env=dict(os.environ, FAST_PARALLEL_KEEP=keep),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    commands = [json.loads(line)
                for line in open(os.path.join(keep, "commands.jsonl"))]
    picture = open(sheet, "rb").read() if os.path.exists(sheet) else None
    common.fresh(sheet)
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
        self.fast_command = fast[-1] if fast and self.list else None
        if self.fast_command is None:
            return
        if self.fast is None:
            # The tool stopped its runs at its limit (a busy machine): its
            # fast command, replayed to its end, gives the picture.
            print("the tool's runs were stopped at its limit; its fast "
                  "command replayed for the picture", file=sys.stderr)
            replay(self.fast_command, None, self.list)
            with open(os.path.join(SPIKE, "replay.jpg"), "rb") as f:
                self.fast = f.read()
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
        at = self.fast_command.index("-vf") + 1
        vf = self.fast_command[at]
        self.picture_arguments = self.fast_command[at + 1:-1]
        self.yadif, self.scale, self.setsar, self.tile = \
            vf[vf.index("yadif="):].split(",")
        self.pixel_format, self.width, self.height = frame_format(movie)
        self.head = vf[:vf.index(",yadif=")]
        self.head = self.head[:self.head.index(",metadata=mode=print")]


def batches(count, k):
    size = ceil_div(count, k)
    return [(a, min(count, a + size)) for a in range(0, count, size)]


def started(command, cores):
    return subprocess.Popen(common.pinned(command, cores),
                            stdout=subprocess.DEVNULL,
                            stderr=tempfile.TemporaryFile())


class TooLong(Exception):
    def __init__(self, peak):
        self.peak = peak


def reaped(process, deadline=None):
    """The run's peak MB (os.wait4); past the deadline (time.monotonic) the
    run is ended and TooLong carries its peak so far."""
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG
                                      if deadline else 0)
        if pid:
            break
        if time.monotonic() > deadline:
            process.kill()
            _, status, usage = os.wait4(process.pid, 0)
            raise TooLong(usage.ru_maxrss / 1024.0)
        time.sleep(0.01)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        process.stderr.seek(0)
        raise SystemExit(process.stderr.read().decode())
    return usage.ru_maxrss / 1024.0


def batch_range(count, a, b):
    """The entries batch [a, b) decodes: one more on each inner side, so
    that yadif sees every kept frame's neighbours as in the single run."""
    return (a - 1 if a > 0 else a), (b + 1 if b < count else b)


def batch_command(plan, j, a, b, threads, work):
    """Batch j: entries [a, b) as small tiles to NUT; its list, its picks."""
    count = len(plan.entries)
    lo, hi = batch_range(count, a, b)
    listed = os.path.join(work, "s%d.ffconcat" % j)
    with open(listed, "w") as f:
        f.write(list_text(plan.file_line, plan.entries[lo:hi], plan.num,
                          plan.den))
    picks = os.path.join(work, "s%d.picks" % j)
    vf = ",".join([plan.head, "metadata=mode=print:file=" + picks,
                   plan.yadif, "trim=start_frame=%d:end_frame=%d" %
                   (a - lo, a - lo + (b - a)), plan.scale, "format=yuvj420p",
                   plan.setsar])
    command = [common.FFMPEG, "-nostdin", "-v", "error"]
    if threads:
        command += ["-threads", str(threads)]
    command += ["-copyts", "-f", "concat", "-safe", "0", "-i", listed,
                "-vf", vf, "-vsync", "0", "-an", "-c:v", "rawvideo", "-f",
                "nut", os.path.join(work, "s%d.nut" % j)]
    return command, picks, hi - lo


def picked(path):
    with open(path) as f:
        return sum(1 for line in f if line.startswith("frame:"))


def parallel(plan, k, threads, cores, limit=None):
    """Batches, then the tiling run: wall s, the batches' summed peak MB,
    the tiling run's peak MB, the JPEG. Past limit seconds the runs are
    ended: TooLong with the batches' summed peak so far."""
    work = os.path.join(SPIKE, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    begin = time.monotonic()
    deadline = begin + limit if limit else None
    runs, outputs = [], []
    for j, (a, b) in enumerate(batches(len(plan.entries), k)):
        command, picks, wanted = batch_command(plan, j, a, b, threads, work)
        runs.append((started(command, cores), picks, wanted))
        outputs.append(command[-1])
    peak, late = 0.0, False
    for run, picks, wanted in runs:
        try:
            peak += reaped(run, deadline)
        except TooLong as ended:
            peak += ended.peak
            late, deadline = True, time.monotonic() - 1
            continue
    if late:
        raise TooLong(peak)
    for run, picks, wanted in runs:
        if picked(picks) != wanted:
            raise SystemExit("%s: %d frames picked, not %d" %
                             (picks, picked(picks), wanted))
    tiles = os.path.join(work, "s.tiles.ffconcat")
    with open(tiles, "w") as f:
        f.write("ffconcat version 1.0\n" +
                "".join("file 'file:%s'\n" % o for o in outputs))
    picture = os.path.join(work, "s.jpg")
    tiling = started([common.FFMPEG, "-nostdin", "-v", "error", "-f", "concat",
                      "-safe", "0", "-i", tiles, "-vf",
                      "setparams=range=pc,format=yuvj420p," +
                      plan.tile] + plan.picture_arguments + [picture], cores)
    tiling_peak = reaped(tiling, deadline)
    wall = time.monotonic() - begin
    with open(picture, "rb") as f:
        return wall, peak, tiling_peak, f.read()


def replay(command, cores, listed=None, limit=None):
    """One of the tool's own commands, its picture into a scratch name; the
    fast one gets its list back in the folder the tool had held for it."""
    command = list(command)
    if listed is not None:
        at = command.index("-safe") + 3
        path = command[at]
        if not os.path.dirname(path):  # named inside the run's own folder
            path = command[at] = os.path.join(SPIKE, "list", path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(listed)
    command[-1] = os.path.join(SPIKE, "replay.jpg")
    common.fresh(command[-1])
    begin = time.monotonic()
    try:
        peak = reaped(started([common.FFMPEG, "-nostdin"] + command, cores),
                      begin + limit if limit else None)
    finally:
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
    return common.app_folder(os.path.join(SPIKE, "app"), recorder)


EIGHT_BIT = ("yuv420p", "yuvj420p")


def same(movies):
    folder = app()
    grids = [(2, 2, 5), (3, 1, 0), (1, 3, 7), (3, 1, 30), (1, 1, 70)]
    for movie in movies:
        for grid in grids:
            plan = Plan(folder, movie, grid)
            what = "%s %dx%d from %d" % ((os.path.basename(movie),) + grid)
            if plan.fast_command is None:
                print("%s: fallback" % what, flush=True)
                continue
            if plan.pixel_format not in EIGHT_BIT:
                print("%s: %s, single fast run" % (what, plan.pixel_format),
                      flush=True)
                continue
            for k in (2, 3):
                got = parallel(plan, k, 0, None)[3]
                print("%s, %d entries, K=%d: %s (fast %s the standard)" %
                      (what, len(plan.entries), k,
                       "bytes" if got == plan.fast else "DIFFER",
                       "=" if plan.fast == plan.standard else "!="),
                      flush=True)


def settings(count, cores, ks=None):
    """(K, T) pairs: K in 1, 2, 3, 4, 6 and one per entry (or ks; "all" is
    one per entry); T FFmpeg's own choice (0), 1 and the cores shared
    out."""
    ks = ks or [1, 2, 3, 4, 6, count]
    pairs = []
    for k in sorted({min(k, count) for k in ks}):
        for threads in (0, 1, max(1, cores // k)):
            if (k, threads) not in pairs:
                pairs.append((k, threads))
    return pairs


def measure(plan, cores, count, record, args):
    """The standard and the fast command, then the batches. A side past
    args.limit seconds is ended (its peak so far recorded); a setting whose
    memory, guessed from the largest per-decoder peak so far with the same
    threads, would pass args.budget MB is left out (the machine is
    shared)."""
    label = "%d cores" % count
    print("%s: load before %s" % (label, load()), flush=True)
    for side, listed in (("standard", None), ("fast", plan.list)):
        if side not in args.sides:
            continue
        command = plan.standard_command if listed is None else \
            plan.fast_command
        try:
            wall, peak = replay(command, cores, listed, args.limit)
            record(label, side, None, None, wall, peak, peak, 0)
        except TooLong as ended:
            record(label, side, None, None, None, ended.peak, ended.peak, 0)
    per_decoder = {}
    rule = default_setting(count, len(plan.entries), plan.width, plan.height)
    print("%s: the default rule gives K=%d T=%d" % ((label,) + rule),
          flush=True)
    chosen = settings(len(plan.entries), count, args.ks) \
        if "batches" in args.sides else []
    if chosen and rule not in chosen:
        chosen.append(rule)
    for k, threads in chosen:
        guess = k * per_decoder.get(threads == 1, 0)
        if args.budget and guess > args.budget:
            print("%s: K=%d T=%s left out: about %.0f MB" % (
                label, k, threads or "auto", guess), flush=True)
            continue
        try:
            wall, peak, tiling, picture = parallel(plan, k, threads, cores,
                                                   args.limit)
            same = picture == plan.fast
        except TooLong as ended:
            wall, peak, tiling, same = None, ended.peak, 0, True
        key = threads == 1
        per_decoder[key] = max(per_decoder.get(key, 0), peak / k)
        record(label, "batches", k, threads, wall, max(peak, tiling), peak,
               tiling, same)
    print("%s: load after %s" % (label, load()), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--movie", default="720p",
                        help="720p, 1080p, 2160p or a path")
    parser.add_argument("--grid", default="4x3")
    parser.add_argument("--begin", type=int, default=120)
    parser.add_argument("--cores", default="2;all",
                        help="2 (taskset 0,1), all, or a taskset list of "
                        "cores (7-12), several apart by ';'")
    parser.add_argument("--json", help="append one line per figure here")
    parser.add_argument("--ks", help="the K to run, e.g. 2,3,all")
    parser.add_argument("--sides", default="standard,fast,batches")
    parser.add_argument("--limit", type=float,
                        help="end a side after this many seconds")
    parser.add_argument("--budget", type=float,
                        help="leave out settings guessed above this many MB")
    parser.add_argument("--same", nargs="+")
    args = parser.parse_args()
    if args.same:
        return same(args.same)
    movie = movie_named(args.movie)
    if args.ks:
        args.ks = [10**6 if k == "all" else int(k)
                   for k in args.ks.split(",")]
    columns, rows = (int(x) for x in args.grid.split("x"))
    plan = Plan(app(), movie, (columns, rows, args.begin))
    if plan.fast_command is None:
        raise SystemExit("the tool took no fast run for this movie")
    print("machine: %s" % common.machine())
    print("%s %s from %d: %d entries, %s" % (
        os.path.basename(movie), args.grid, args.begin, len(plan.entries),
        plan.scale), flush=True)

    def record(label, side, k, threads, wall, peak, batches, tiling,
               same=True):
        name = side if k is None else "K=%d T=%s" % (k, threads or "auto")
        print("%s: %s: %s, peak %.0f MB%s%s" % (
            label, name, "ended after %.0f s" % args.limit if wall is None
            else "%.2f s" % wall, peak,
            "" if k is None else " (batches %.0f, tiling %.0f)" %
            (batches, tiling), "" if same else ", DIFFER"), flush=True)
        if args.json:
            with open(args.json, "a") as f:
                f.write(json.dumps(dict(
                    movie=args.movie, grid=args.grid, begin=args.begin,
                    entries=len(plan.entries), cores=label, side=side, k=k,
                    threads=threads, wall=wall, peak=peak, batches=batches,
                    tiling=tiling, same=same, load=load())) + "\n")

    for which in args.cores.split(";"):
        if which == "2":
            measure(plan, "0,1", 2, record, args)
        elif which == "all":
            measure(plan, None, common.CORES, record, args)
        else:  # a taskset list of cores: 7-12, 11,12
            count = sum(int(b or a) - int(a) + 1 for a, _, b in (
                part.partition("-") for part in which.split(",")))
            measure(plan, which, count, record, args)


if __name__ == "__main__":
    try:
        main()
    finally:
        shutil.rmtree(SPIKE, ignore_errors=True)
