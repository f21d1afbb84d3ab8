#!/usr/bin/env python3
"""The benchmark table of quelmo: one command, one table.

Each comparison runs its sides in turns (the order swapped every round, so
that neither side always goes first) and reports the median of the per-round
ratios with their minimum and maximum. The tool's own cost is measured with
a stand-in encoder (build/<platform>/bench/bench_stand_in_encoder: a fixed
report of a 10-minute movie, a 16x16 JPEG), since FFmpeg's own time swamps it
otherwise.

The direct side of a comparison runs the commands the tool itself ran, never
ones formed here: the tool is run once with the stand-in, which records each
command line it is given (answering the probe with the real movie's report,
so the tool forms the commands it forms for that movie), and those are
replayed with the real FFmpeg (see recorded_commands).

Usage: bench/table.py [--quick] [--pairs N] [--only NAME,...] [--look-rows]
  (run ./run.sh or scripts/build.sh linux first; the Wine figure also needs
  scripts/build.sh windows, scripts/windows-ffmpeg.sh, scripts/wine-prefix.sh
  and is left out when the Windows build is missing)
Movies and trees are made once under build/bench/ and reused.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import (  # noqa: E402
    ROOT, WORK, LINUX, WINDOWS, FFMPEG, CORES, MOVIE, SMALL, ENDINGS, Failed,
    Result, run, pinned, core_list, busy_ticks, rounds, ratios, machine,
    make_movie, app_folder, stand_in, copies, sheet_of, remove_sheets,
    make_tree, report_file,
    recorded_commands, tool_commands, replay, hand_made_command, options,
    checked, fresh, log_lines, make_film)


# ---------------------------------------------------------------- the table

class Table:
    def __init__(self):
        self.rows = []

    def add(self, name, value, goal="-", spread="-", verdict="info"):
        self.rows.append((name, value, goal, spread, verdict))
        print("  %s: %s  [%s]" % (name, value, verdict), file=sys.stderr)

    def ratio(self, name, values, goal=None, unit="x"):
        """A median of per-round ratios, against 'at most goal'."""
        median = statistics.median(values)
        verdict = "info" if goal is None else (
            "pass" if median <= goal else "FAIL")
        if goal is not None and min(values) <= goal < max(values):
            verdict += "?"  # the rounds fall on both sides of the goal
        self.add(name, "%.3f%s" % (median, unit),
                 "-" if goal is None else "<= %g%s" % (goal, unit),
                 "%.3f-%.3f" % (min(values), max(values)), verdict)

    def missing(self, name, goal="-", why="n/a"):
        self.add(name, why, goal, "-", "n/a")

    def print(self):
        head = ("figure", "value", "goal", "min-max", "verdict")
        rows = [head, tuple("---" for _ in head)] + self.rows
        widths = [max(len(r[i]) for r in rows) for i in range(len(head))]
        for r in rows:
            print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) +
                  " |")


# ---------------------------------------------------------------- figures

def figure_sheet(table, settings):
    """The plain sheet: the tool against its two commands run directly;
    the hand-made one-seek-per-tile command; the fast sheet against both;
    the fast sheet's peak memory against the plain sheet command's."""
    app = app_folder("app", FFMPEG)
    tool = os.path.join(app, "quelmo")
    columns, rows, begin, width = settings.grid
    sheet = sheet_of(MOVIE)
    hand_sheet = os.path.join(WORK, "hand-made_s.jpg")
    commands = tool_commands(
        FFMPEG, options(columns, rows, begin, width) + [MOVIE],
        report_file("ten minutes", [FFMPEG, "-i", MOVIE]))
    hand = hand_made_command(commands[1], hand_sheet)
    grid = "%dx%d from %d s" % (columns, rows, begin)
    for cores, label in (("0,1", "2 cores"), (None, "%d cores" % CORES)):
        def tool_side(extra=()):
            command = pinned([tool] + list(extra) +
                             options(columns, rows, begin, width) + [MOVIE],
                             cores)
            fresh(sheet)
            timed = checked(run(command, memory=True), sheet, what="quelmo")
            if extra:
                # The memory of the whole tree, sampled in a run of its own:
                # reading another process's memory figures takes its memory
                # lock, which would slow the timed run.
                fresh(sheet)
                sampled = checked(run(command, memory=True, sample=True),
                                  sheet, what="quelmo")
                timed.tree_peak_kb = sampled.peak_kb
            return timed

        def direct_side():
            return replay(commands, cores, memory=True)

        def hand_side():
            fresh(hand_sheet)
            return checked(run(pinned(hand, cores), memory=True), hand_sheet,
                           what="the hand-made command")

        sides = {"tool": tool_side, "direct": direct_side, "hand": hand_side,
                 "fast": lambda: tool_side(["--fast"])}
        got = rounds(sides, settings.pairs)
        table.ratio("sheet %s, %s: quelmo / the two FFmpeg commands" %
                    (grid, label), ratios(got["tool"], got["direct"]), 1.01)
        table.ratio("  the same in CPU time (user+sys, with children)",
                    ratios(got["tool"], got["direct"],
                           key=lambda r: r.tree_cpu))
        table.ratio("sheet %s, %s: hand-made one-seek-per-tile / plain"
                    % (grid, label), ratios(got["hand"], got["direct"]))
        name = "fast sheet, %s: quelmo --fast / %s"
        table.ratio(name % (label, "plain commands"),
                    ratios(got["fast"], got["direct"]))
        table.ratio(name % (label, "hand-made"),
                    ratios(got["fast"], got["hand"]), 1.5)
        if cores is None:
            memory = "fast sheet peak memory (process tree) / the plain command's"
            table.ratio(memory, ratios(got["fast"], got["direct"],
                                       key=lambda r: r.peak_kb), 1.5)
    fresh(sheet)
    fresh(hand_sheet)


def figure_jobs(table, settings):
    names = ("--jobs %d / sequential walk, %d small movies" %
             (CORES, settings.movies),
             "--jobs %d / GNU parallel -j %d, one quelmo per movie" %
             (CORES, CORES))
    if not shutil.which("parallel"):
        for name in names:
            table.missing(name, why="n/a (no GNU parallel: bench/setup.sh)")
        return
    app = app_folder("app", FFMPEG)
    tool = os.path.join(app, "quelmo")
    folder = os.path.join(WORK, "walk%d" % settings.movies)
    movies = copies(folder, SMALL, settings.movies)
    listing = os.path.join(WORK, "walk%d.list" % settings.movies)
    with open(listing, "w") as f:
        f.write("".join(m + "\n" for m in movies))
    grid = options(4, 3, 120, 1270)

    def walk(extra):
        def side():
            remove_sheets(movies)
            result = run([tool] + extra + grid + [folder + "/"])
            return checked(result, sheet_of(movies[-1]), what="the walk")
        return side

    def gnu_parallel():
        remove_sheets(movies)
        result = run(["parallel", "--will-cite", "-j", str(CORES), tool] +
                     grid + ["{}", "::::", listing])
        return checked(result, sheet_of(movies[-1]), what="GNU parallel")

    got = rounds({"jobs": walk(["--jobs", str(CORES)]),
                  "sequential": walk([]), "parallel": gnu_parallel},
                 settings.pairs)
    table.ratio(names[0], ratios(got["jobs"], got["sequential"]))
    table.ratio(names[1], ratios(got["jobs"], got["parallel"]))
    table.ratio("GNU parallel / sequential walk (for scale)",
                ratios(got["parallel"], got["sequential"]))
    remove_sheets(movies)


STAT_CALLS = {"stat", "lstat", "fstat", "newfstatat", "statx", "fstatat64",
              "stat64", "lstat64", "fstat64", "access", "faccessat",
              "faccessat2"}


def stat_calls(command):
    """Stat-like system calls (the stat family and access) of a command
    and every process it starts, counted by strace -c -f."""
    out = os.path.join(WORK, "strace.txt")
    subprocess.run(["strace", "-f", "-c", "-o", out] + command,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    total = 0
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[-1] in STAT_CALLS:
                total += int(parts[3])
    return total


def figure_tree(table, settings):
    root = os.path.join(WORK, "tree")
    make_tree(root)
    app = app_folder("app-standin", stand_in())
    tool = [os.path.join(app, "quelmo")] + options(4, 3, 120, 1270) + [
        root + "/"]
    find = ["find", root, "-type", "f", "("]
    for i, ending in enumerate(ENDINGS):
        find += (["-o"] if i else []) + ["-name", "*" + ending]
    find += [")"]
    run(find)  # the folders into the cache
    got = rounds({"tool": lambda: checked(run(tool, memory=True),
                                          what="the tree walk"),
                  "find": lambda: checked(run(find, memory=True),
                                          what="find")}, settings.pairs)
    table.ratio("walk of 100,000 files in 1,000 folders: quelmo / find",
                ratios(got["tool"], got["find"]), 1.5)
    peaks = [r.max_rss_kb / 1024 for r in got["tool"]]
    median = statistics.median(peaks)
    table.add("walk of 100,000 files: quelmo's peak memory (max RSS)",
              "%.1f MB" % median, "< 10 MB",
              "%.1f-%.1f" % (min(peaks), max(peaks)),
              "pass" if median < 10 else "FAIL")
    if shutil.which("strace"):
        ours, theirs = stat_calls(tool), stat_calls(find)
        table.add("walk of 100,000 files: stat-like calls, quelmo / find",
                  "%d / %d" % (ours, theirs))
    else:
        table.missing("walk of 100,000 files: stat-like calls, quelmo / find",
                      why="n/a (no strace: bench/setup.sh)")


def figure_own_cost(table, settings):
    encoder = stand_in()
    app = app_folder("app-standin", encoder)
    tool = os.path.join(app, "quelmo")
    missing = os.path.join(WORK, "no such movie.mkv")
    got = rounds({
        "tool": lambda: checked(run([tool] + options(4, 3, 120, 1270) +
                                    [missing]), status=5,
                                what="the missing movie"),
        "bare": lambda: checked(run([encoder, "-i", missing]), status=1,
                                what="the stand-in")}, settings.starts)
    starts = [r.wall * 1000 for r in got["tool"]]
    bare = statistics.median(r.wall * 1000 for r in got["bare"])
    table.add("start-up to the first fatal end (missing movie, status 5)",
              "%.2f ms" % statistics.median(starts), "-",
              "%.2f-%.2f" % (min(starts), max(starts)))
    table.add("  for scale: a bare program's start (the stand-in's probe)",
              "%.2f ms" % bare)

    folder = os.path.join(WORK, "standin%d" % settings.movies)
    movies = copies(folder, None, settings.movies, "movie_%03d.mkv")
    per_movie = []
    for _ in range(settings.pairs):
        remove_sheets(movies)
        result = checked(run([tool] + options(4, 3, 120, 1270) +
                             [folder + "/"], own_cpu=True),
                         sheet_of(movies[-1]), what="the stand-in walk")
        # The larger of the whole process's time (clock ticks of 10 ms,
        # every thread) and the main thread's run time (nanoseconds).
        per_movie.append(max(result.own_cpu) / len(movies) * 1000)
    median = statistics.median(per_movie)
    table.add("quelmo's own CPU per movie (stand-in walk of %d; user+sys, "
              "children excluded)" % len(movies), "%.3f ms" % median,
              "< 10 ms", "%.3f-%.3f" % (min(per_movie), max(per_movie)),
              "pass" if median < 10 else "FAIL")

    movie = movies[0]
    commands = tool_commands(encoder, options(4, 3, 120, 1270) + [movie])

    def tool_side():
        fresh(sheet_of(movie))
        return checked(run([tool] + options(4, 3, 120, 1270) + [movie]),
                       sheet_of(movie), what="quelmo")

    def direct_side():
        return replay(commands)

    got = rounds({"tool": tool_side, "direct": direct_side},
                 max(settings.pairs, settings.starts))
    extra = [(a.wall - b.wall) * 1000
             for a, b in zip(got["tool"], got["direct"])]
    table.add("one movie, stand-in encoder: quelmo - the two commands",
              "%.2f ms" % statistics.median(extra), "-",
              "%.2f-%.2f" % (min(extra), max(extra)))
    remove_sheets(movies)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def figure_wine(table, settings):
    name = "Windows build under Wine: quelmo.exe / ffmpeg.exe run directly"
    exe = os.path.join(WINDOWS, "quelmo.exe")
    ffmpeg_exe = os.path.join(WINDOWS, "ffmpeg-win", "4.1.0", "ffmpeg.exe")
    prefix = os.path.join(WINDOWS, "wineprefix")
    wine = "/usr/lib/wine/wine64"
    stand_in_exe = os.path.join(WINDOWS, "bench", "bench_stand_in_encoder.exe")
    for need in (exe, ffmpeg_exe, stand_in_exe,
                 os.path.join(prefix, "system.reg"), wine):
        if not os.path.exists(need):
            table.missing(name, "<= 1.01x", "n/a (no %s)" %
                          os.path.relpath(need, ROOT))
            return
    folder = os.path.join(WORK, "wine app")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(exe, folder)
    shutil.copy2(ffmpeg_exe, folder)
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    server = "/usr/lib/wine/wineserver"
    subprocess.run([server, "-p"], env=env)
    subprocess.run([wine, "cmd", "/c", "exit"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    try:
        columns, rows, begin, width = settings.grid
        sheet = sheet_of(MOVIE)
        # The movie's name holds a blank, so Wine puts it between double
        # quotes on the command line, as a host writes the path.
        movie = windows_path(MOVIE)
        # The commands quelmo.exe runs, recorded by the Windows stand-in
        # (answering the probe with ffmpeg.exe's report of the movie).
        record_folder = os.path.join(WORK, "wine record")
        os.makedirs(record_folder, exist_ok=True)
        shutil.copy2(exe, record_folder)
        shutil.copy2(stand_in_exe, os.path.join(record_folder, "ffmpeg.exe"))
        record = os.path.join(WORK, "wine-record.txt")
        report = report_file("ten minutes (ffmpeg.exe)",
                             [wine, ffmpeg_exe, "-i", movie], env)
        record_env = dict(env, QUELMO_STAND_IN_RECORD=windows_path(record),
                          QUELMO_STAND_IN_REPORT=windows_path(report))
        probe, sheet_command = recorded_commands(
            [wine, os.path.join(record_folder, "quelmo.exe")] +
            options(columns, rows, begin, width) + [movie], record_env,
            record)
        ffmpeg_seen = windows_path(os.path.join(folder, "ffmpeg.exe"))
        commands = ([ffmpeg_seen] + probe, [ffmpeg_seen] + sheet_command)

        def tool_side():
            fresh(sheet)
            return checked(run([wine, os.path.join(folder, "quelmo.exe")] +
                               options(columns, rows, begin, width) +
                               [movie], env=env), sheet, what="quelmo.exe")

        def direct_side():
            return replay(commands, env=env, prefix=[wine])

        got = rounds({"tool": tool_side, "direct": direct_side},
                     settings.pairs)
        table.ratio(name + " (%dx%d from %d s)" % (columns, rows, begin),
                    ratios(got["tool"], got["direct"]), 1.01)
        fresh(sheet)
        # What one more Wine process start costs: the tool's start to its
        # fatal end, under Wine.
        missing = windows_path(os.path.join(WORK, "no such movie.mkv"))
        starts = [checked(run([wine, os.path.join(folder, "quelmo.exe")] +
                              options(columns, rows, begin, width) +
                              [missing], env=env), status=5,
                          what="quelmo.exe").wall
                  for _ in range(settings.pairs)]
        table.add("  for scale: quelmo.exe's start to its fatal end under "
                  "Wine", "%.3f s" % statistics.median(starts), "-",
                  "%.3f-%.3f" % (min(starts), max(starts)))
    finally:
        subprocess.run([server, "-k"], env=env)


# ---------------------------------------------------------------- main

def figure_decoders(table, settings):
    """--fast through several decoders against its baseline: the same
    plan's batches at one per entry (no bound on decoders or memory), the
    faster of FFmpeg's own threads and one thread a batch, cut from the
    tool's own list and fast command (bench/fast_parallel.py)."""
    import fast_parallel as fp
    app = app_folder("app-decoders", FFMPEG, debug=True)
    tool = os.path.join(app, "quelmo")
    columns, rows, begin, width = settings.grid
    sheet = sheet_of(MOVIE)
    plan = fp.Plan(fp.app(), MOVIE, (columns, rows, begin))
    if plan.fast_command is None:
        raise Failed("the tool took no fast run for the movie")
    every = len(plan.entries)
    for cores, label in (("0,1", "2 cores"), (None, "%d cores" % CORES)):
        def tool_side():
            fresh(sheet)
            return checked(run(pinned([tool, "--fast"] + options(
                columns, rows, begin, width) + [MOVIE], cores)), sheet,
                what="quelmo --fast")

        def batches_side():
            best = None
            for threads in (0, 1):
                wall, peak, _, picture = fp.parallel(plan, every, threads,
                                                     cores)
                if picture != plan.fast:
                    raise Failed("the batches' sheet is not the tool's")
                if best is None or wall < best.wall:
                    best = Result(wall, 0, int(peak * 1024))
            return best

        got = rounds({"tool": tool_side, "batches": batches_side},
                     settings.pairs)
        table.ratio("--fast %dx%d, %s: quelmo / batches one per entry" %
                    (columns, rows, label),
                    ratios(got["tool"], got["batches"]), 1.25)
    methods = [l for l in log_lines(app) if "Method:" in l]
    table.add("  its method (log)", methods[-1].split("Method: ")[-1]
              if methods else "none")
    fresh(sheet)


def figure_keyframes(table, settings):
    """--keyframes against a hand-made key-frame sheet: one FFmpeg run that
    seeks to the key frame before each tile's time (-skip_frame nokey) and
    keeps the first frame of each, through the tool's own chain."""
    import key_frames as kf
    app = app_folder("app-keyframes", FFMPEG, debug=True)
    tool = os.path.join(app, "quelmo")
    columns, rows, begin, width = settings.grid
    sheet = sheet_of(MOVIE)
    hand_sheet = os.path.join(WORK, "hand-key-frames_s.jpg")
    commands = tool_commands(
        FFMPEG, options(columns, rows, begin, width) + [MOVIE],
        report_file("ten minutes", [FFMPEG, "-i", MOVIE]))
    hand = kf.hand_key_frame_command(commands[1], hand_sheet)
    for cores, label in (("0,1", "2 cores"), (None, "%d cores" % CORES)):
        def tool_side():
            fresh(sheet)
            return checked(run(pinned([tool, "--keyframes"] + options(
                columns, rows, begin, width) + [MOVIE], cores)), sheet,
                what="quelmo --keyframes")

        def hand_side():
            fresh(hand_sheet)
            return checked(run(pinned(hand, cores)), hand_sheet,
                           what="the hand-made key-frame command")

        got = rounds({"tool": tool_side, "hand": hand_side}, settings.pairs)
        table.ratio("--keyframes %dx%d, %s: quelmo / hand-made key frames"
                    % (columns, rows, label),
                    ratios(got["tool"], got["hand"]), 1.5)
    fresh(sheet)
    fresh(hand_sheet)


def figure_largest(table, settings):
    """The largest square grid each method makes within the tool's 50-s
    limit on 2 cores for a two-hour 1080p film (begin 120, width 1270):
    the sheet made, by that method (the log's method line), exit 0."""
    import fast_parallel as fp
    film = fp.movie_named("1080p")
    app = app_folder("app-largest", FFMPEG, debug=True)
    tool = os.path.join(app, "quelmo")
    sheet = sheet_of(film)
    sizes = (3, 4, 6, 8, 10, 12, 14, 16)
    for option, name, method in ((None, "standard", "standard"),
                                 ("--fast", "--fast", "fast"),
                                 ("--keyframes", "--keyframes", "key frames")):
        largest = None
        for n in sizes:
            fresh(sheet)
            result = run(pinned([tool] + ([option] if option else []) +
                                options(n, n, 120, 1270) + [film], "0,1"))
            lines = [l for l in log_lines(app) if "Method:" in l]
            by_method = option is None or (
                lines and ("Method: " + method) in lines[-1])
            if result.status != 0 or not os.path.exists(sheet) or \
                    not by_method:
                break
            largest = (n, result.wall)
        table.add("largest grid within the limit, 2 cores, 2-hour 1080p: "
                  + name, "%dx%d (%.1f s)" % (largest[0], largest[0],
                                              largest[1])
                  if largest else "none of %dx%d" % (sizes[0], sizes[0]))
    fresh(sheet)



# The cells of the decoders' table: movie, columns, rows.
CELLS = (("720p", 4, 3), ("film", 4, 3), ("film", 10, 10))
# The quiet cores of the machine: 2 and 6 of them.
CELL_CORES = (("11,12", 2), ("7-12", 6))


def held(lock):
    """The lock of the quiet cores, held for one cell's rounds (none when no
    lock is named)."""
    import contextlib
    import fcntl
    if not lock:
        return contextlib.nullcontext()

    @contextlib.contextmanager
    def hold():
        with open(lock, "w") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)
    return hold()


def figure_cells(table, settings):
    """The decoders' table: for each movie, grid and core count, the tool's
    --fast with the decoders it chooses, --fast --decoders 1, one FFmpeg
    per tile in parallel then tiled (bench/per_tile.py), vcsi --fast; paired
    rounds, medians of the wall times, and each side's peak memory (the
    whole process tree, sampled in a run of its own after the rounds). The
    quiet cores' lock (--lock) is held for one cell's rounds at a time."""
    films = {"720p": lambda: MOVIE, "film": make_film}
    tool = settings.tool or os.path.join(app_folder("app", FFMPEG), "quelmo")
    if settings.tool:
        folder = os.path.join(WORK, "app-cells-" +
                              os.path.basename(settings.tool))
        os.makedirs(folder, exist_ok=True)
        shutil.copy2(settings.tool, os.path.join(folder, "quelmo"))
        link = os.path.join(folder, "ffmpeg")
        if not os.path.lexists(link):
            os.symlink(FFMPEG, link)
        tool = os.path.join(folder, "quelmo")
    vcsi = "/work/peers/bin/vcsi"
    rival = os.path.join(ROOT, "bench", "per_tile.py")
    out = os.path.join(WORK, "cells")
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, columns, rows in CELLS:
        if settings.cells and "%s-%dx%d" % (name, columns, rows) not in \
                settings.cells.split(","):
            continue
        movie = films[name]()
        begin, width = 120, 1270
        # vcsi takes its times as h:mm:ss.mmm.
        times = ",".join("%d:%02d:%02d.000" % (t // 3600, t // 60 % 60, t % 60)
                         for t in (begin + 20 * k
                                   for k in range(columns * rows)))
        for cores, count in CELL_CORES:
            picture = os.path.join(out, "sheet.jpg")
            sheet = sheet_of(movie)

            def quelmo(extra):
                def side(sample=False):
                    fresh(sheet)
                    return checked(run(pinned(
                        [tool, "--fast"] + extra +
                        options(columns, rows, begin, width) + [movie],
                        cores), memory=True, sample=sample), sheet,
                        what="quelmo --fast")
                return side

            def per_tile(sample=False):
                fresh(picture)
                return checked(run(pinned(
                    [sys.executable, rival, movie, str(columns), str(rows),
                     str(begin), str(width), picture, "--jobs", str(count)],
                    cores), memory=True, sample=sample), picture,
                    what="one FFmpeg per tile")

            def vcsi_side(sample=False):
                fresh(picture)
                return checked(run(pinned(
                    [vcsi, "--fast", "-g", "%dx%d" % (columns, rows), "-w",
                     str(width), "-m", times, "-o", picture, movie], cores),
                    memory=True, sample=sample), picture, what="vcsi --fast")

            sides = {"fast": quelmo([]), "fast1": quelmo(["--decoders", "1"]),
                     "per-tile": per_tile}
            if os.path.exists(vcsi):
                sides["vcsi"] = vcsi_side
            label = "%s %dx%d (%d)" % (name, columns, rows, count)
            print("  cell %s" % label, file=sys.stderr)
            with held(settings.lock):
                load = open("/proc/loadavg").read().split()[0]
                before = busy_ticks(core_list(cores))
                got = rounds(sides, settings.pairs)
                after = busy_ticks(core_list(cores))
                # The memory of the sides asked (--memory), each in a run of
                # its own (reading its figures slows a timed run).
                peaks = {n: side(sample=True).peak_kb / 1024
                         for n, side in sides.items()
                         if n in settings.memory.split(",")}
            share = (after[0] - before[0]) / max(1, after[1] - before[1])
            medians = {n: statistics.median(r.wall for r in got[n])
                       for n in sides}
            fast_over_one = statistics.median(ratios(got["fast"],
                                                     got["fast1"]))
            cells = [label] + ["%.2f s" % medians[n] +
                               (", %.0f MB" % peaks[n] if n in peaks else "")
                               for n in sides]
            cells.append("%.2fx" % fast_over_one)
            cells.append("%s, %.0f%%" % (load, 100 * share))
            lines.append(cells)
            print("    " + " | ".join(cells), file=sys.stderr)
    fresh(os.path.join(out, "sheet.jpg"))
    head = ["work (cores)", "--fast (chosen decoders)",
            "--fast --decoders 1", "one FFmpeg per tile, then tiled",
            "vcsi --fast", "chosen / one (median ratio)",
            "load (1 min), cores busy"][:len(lines[0]) if lines else 7]
    table.cells = [head] + lines


def figure_key_rows(table, settings):
    """bench/key_rows.py's cells (1080p movies made once, long to make) on
    the quiet cores, 2 and 6; asked for by name only (--only keyrows)."""
    import key_rows
    for cores in ("11,12", "7-12"):
        for cell in key_rows.CELLS:
            key_rows.measure_cell(cell, cores, settings.pairs, None)


FIGURES = ("sheet", "jobs", "tree", "cost", "wine", "decoders", "keyframes",
           "largest", "cells")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=None,
                        help="rounds of each comparison (default 5, "
                        "--quick 2)")
    parser.add_argument("--quick", action="store_true",
                        help="smoke run: 2 rounds, a 2x1 grid, 40 movies")
    parser.add_argument("--only", default=",".join(FIGURES),
                        help="figures to run, of: " + ",".join(FIGURES))
    parser.add_argument("--tool", default=None,
                        help="the cells: this build of quelmo in place of "
                        "build/linux/quelmo (a copy of main's, say)")
    parser.add_argument("--lock", default=None,
                        help="the cells: a lock file held for each cell's "
                        "rounds (the quiet cores')")
    parser.add_argument("--memory", default="fast,fast1,per-tile,vcsi",
                        help="the cells: the sides whose peak memory is "
                        "measured, of fast,fast1,per-tile,vcsi")
    parser.add_argument("--cells", default=None,
                        help="the cells to run, of: " + ",".join(
                            "%s-%dx%d" % c for c in CELLS))
    parser.add_argument("--look-rows", action="store_true",
                        help="also the look rows (bench/look_rows.py)")
    settings = parser.parse_args()
    if settings.pairs is None:
        settings.pairs = 2 if settings.quick else 5
    settings.grid = (2, 1, 120, 1270) if settings.quick else (4, 3, 120, 1270)
    settings.movies = 40 if settings.quick else 200
    settings.starts = 5 if settings.quick else 20
    only = set(settings.only.split(","))
    if not os.path.exists(os.path.join(LINUX, "quelmo")):
        raise SystemExit("no build/linux/quelmo: run scripts/build.sh linux")
    os.makedirs(WORK, exist_ok=True)
    begun = time.time()
    load_before = os.getloadavg()[0]
    make_movie(MOVIE, "1280x720", 600)
    make_movie(SMALL, "64x36", 65)
    subprocess.run(["cat", MOVIE], stdout=subprocess.DEVNULL)  # warm cache

    table = Table()
    steps = {"sheet": lambda: figure_sheet(table, settings),
             "jobs": lambda: figure_jobs(table, settings),
             "tree": lambda: figure_tree(table, settings),
             "cost": lambda: figure_own_cost(table, settings),
             "wine": lambda: figure_wine(table, settings),
             "decoders": lambda: figure_decoders(table, settings),
             "keyframes": lambda: figure_keyframes(table, settings),
             "largest": lambda: figure_largest(table, settings),
             "cells": lambda: figure_cells(table, settings),
             "keyrows": lambda: figure_key_rows(table, settings)}
    for name in FIGURES + ("keyrows",):
        if name in only:
            print("== %s" % name, file=sys.stderr)
            try:
                steps[name]()
            except Failed as e:
                table.add(name, "error: %s" % e, "-", "-", "FAIL")
    if settings.look_rows:
        import look_rows
        look_notes = look_rows.rows(
            lambda name, value, note="", **rest: table.add(
                name, value + (" (%s)" % note if note else ""), **rest),
            max(3, settings.pairs))
    print()
    print("Machine: %s; load average %.1f before, %.1f after. Rounds per "
          "comparison: %d%s." % (
              machine(), load_before, os.getloadavg()[0], settings.pairs,
              " (quick)" if settings.quick else ""))
    print()
    table.print()
    if getattr(table, "cells", None):
        print()
        for row in [table.cells[0], ["---"] * len(table.cells[0])] + \
                table.cells[1:]:
            print("| " + " | ".join(row) + " |")
    print()
    for note in look_notes if settings.look_rows else ():
        print("Look rows: " + note)
    print("Ratios are medians of per-round ratios (first side / second "
          "side); took %.0f s." % (time.time() - begun))


if __name__ == "__main__":
    main()
