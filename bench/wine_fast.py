#!/usr/bin/env python3
"""The Windows build's --fast under Wine against its own FFmpeg commands
run directly: a measurement.

The tool is run once with the Windows stand-in as its FFmpeg, recording
every command it is given and every ffconcat list (QUELMO_STAND_IN_RECORD)
and handing each run on to the real ffmpeg.exe (QUELMO_STAND_IN_FORWARD),
so that the commands and lists are the tool's own for the movie. The direct
side replays them under Wine as the tool runs them: the probe and the
packet listing read through a pipe, the runs of several decoders (those
writing NUT) all at once and the tiling run after them (or the single fast
run), inside a folder of its own holding the lists under their names. Its
picture must equal the tool's --fast sheet byte for byte.

Both sides run pinned to the same cores (the tool's children inherit the
pinning, and the decoders the tool chooses follow the cores it may use), in
paired rounds (bench_common.rounds); the figure is the median of the
per-round ratios, with the minimum and the maximum. The load average and
the busy share of the pinned cores (from /proc/stat) are printed beside it.

Usage: bench/wine_fast.py [--tool EXE] [--cores 7-12] [--pairs 5]
           [--grid 4x3] [--begin 120] [--width 1270]
Run the measuring itself on quiet cores, e.g.
  flock -o /work/locks/quiet.lock bench/wine_fast.py --cores 7-12
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

WINE = "/usr/lib/wine/wine64"
SERVER = "/usr/lib/wine/wineserver"
FOLDER = os.path.join(common.WORK, "wine-fast", str(os.getpid()))


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def record(tool, ffmpeg_exe, stand_in, arguments, env, cores):
    """The tool's commands (each its arguments after the program) and its
    lists (name -> text), from one recorded run."""
    folder = os.path.join(FOLDER, "record")
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(tool, os.path.join(folder, "quelmo.exe"))
    shutil.copy2(stand_in, os.path.join(folder, "ffmpeg.exe"))
    path = os.path.join(FOLDER, "record.txt")
    record_env = dict(env, QUELMO_STAND_IN_RECORD=windows_path(path),
                      QUELMO_STAND_IN_FORWARD=windows_path(ffmpeg_exe))
    common.checked(common.run(common.pinned(
        [WINE, os.path.join(folder, "quelmo.exe")] + arguments, cores),
        env=record_env), what="the recording run")

    def words(line):
        return [bytes.fromhex(w).decode("utf-8", "surrogateescape")
                for w in line.split()]
    with open(path) as f:
        commands = [words(line)[1:] for line in f]
    lists = {}
    with open(path + ".lists") as f:
        for line in f:
            name, text = words(line)
            lists[name] = text
    return commands, lists


def replay(commands, lists, ffmpeg_seen, env, cores, picture):
    """The recorded commands run directly, as the tool runs them."""
    folder = os.path.join(FOLDER, "direct")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, text in lists.items():
        with open(os.path.join(folder, name), "w", newline="\n") as f:
            f.write(text)
    start = time.perf_counter()
    for command in commands[:2]:  # the probe and the listing, through pipes
        common.run(common.pinned([WINE, ffmpeg_seen] + command, cores),
                   cwd=folder, env=env, capture=True)
    batches = [c for c in commands[2:] if "nut" in c]
    children = [subprocess.Popen(
        common.pinned([WINE, ffmpeg_seen] + c, cores), cwd=folder, env=env,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL) for c in batches]
    statuses = [child.wait() for child in children]
    for command in commands[2 + len(batches):]:
        statuses.append(common.run(common.pinned(
            [WINE, ffmpeg_seen] + command, cores), cwd=folder,
            env=env).status)
    wall = time.perf_counter() - start
    if any(statuses):
        raise common.Failed("a direct run ended with status %s" % statuses)
    with open(os.path.join(folder, commands[-1][-1]), "rb") as f:
        made = f.read()
    if made != picture:
        raise common.Failed("the direct runs' picture differs from the "
                            "tool's --fast sheet")
    return common.Result(wall, 0, 0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(common.WINDOWS,
                                                       "quelmo.exe"))
    parser.add_argument("--cores", default="7-12")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--grid", default="4x3")
    parser.add_argument("--begin", type=int, default=120)
    parser.add_argument("--width", type=int, default=1270)
    args = parser.parse_args()
    columns, rows = (int(n) for n in args.grid.split("x"))
    ffmpeg_exe = os.path.join(common.WINDOWS, "ffmpeg-win", "4.1.0",
                              "ffmpeg.exe")
    stand_in = os.path.join(common.WINDOWS, "bench",
                            "bench_stand_in_encoder.exe")
    prefix = os.path.join(common.WINDOWS, "wineprefix")
    for need in (args.tool, ffmpeg_exe, stand_in, prefix, WINE):
        if not os.path.exists(need):
            sys.exit("missing: %s" % need)
    os.makedirs(common.WORK, exist_ok=True)
    common.make_movie(common.MOVIE, "1280x720", 600)
    shutil.rmtree(FOLDER, ignore_errors=True)
    app = os.path.join(FOLDER, "app")
    os.makedirs(app)
    shutil.copy2(args.tool, os.path.join(app, "quelmo.exe"))
    shutil.copy2(ffmpeg_exe, os.path.join(app, "ffmpeg.exe"))
    ffmpeg_seen = windows_path(os.path.join(app, "ffmpeg.exe"))
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    # A server of its own for the prefix, started afresh and kept up.
    subprocess.run([SERVER, "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run([SERVER, "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    arguments = ["--fast"] + common.options(
        columns, rows, args.begin, args.width) + [windows_path(common.MOVIE)]
    sheet = common.sheet_of(common.MOVIE)
    try:
        commands, lists = record(args.tool, ffmpeg_exe, stand_in, arguments,
                                 env, args.cores)
        for command in commands:
            print("    " + " ".join(command), file=sys.stderr)

        def tool_side():
            common.fresh(sheet)
            return common.checked(common.run(common.pinned(
                [WINE, os.path.join(app, "quelmo.exe")] + arguments,
                args.cores), env=env), sheet, what="quelmo.exe --fast")

        tool_side()
        with open(sheet, "rb") as f:
            picture = f.read()
        cores = common.core_list(args.cores)
        load_before = open("/proc/loadavg").read().split()[:3]
        busy_before = common.busy_ticks(cores)
        got = common.rounds(
            {"tool": tool_side,
             "direct": lambda: replay(commands, lists, ffmpeg_seen, env,
                                      args.cores, picture)}, args.pairs)
        busy_after = common.busy_ticks(cores)
        load_after = open("/proc/loadavg").read().split()[:3]
        share = ((busy_after[0] - busy_before[0]) /
                 max(1, busy_after[1] - busy_before[1]))
        figures = common.ratios(got["tool"], got["direct"])
        print("Windows build under Wine, %dx%d from %d s, cores %s: "
              "quelmo.exe --fast / its commands run directly: %.3fx "
              "(%.3f-%.3f), medians %.3f s / %.3f s, %d rounds; load "
              "average %s before, %s after; cores %s busy %.0f%%" % (
                  columns, rows, args.begin, args.cores,
                  statistics.median(figures), min(figures), max(figures),
                  statistics.median(r.wall for r in got["tool"]),
                  statistics.median(r.wall for r in got["direct"]),
                  args.pairs, " ".join(load_before), " ".join(load_after),
                  args.cores, 100 * share))
    finally:
        common.fresh(sheet)
        subprocess.run([SERVER, "-k"], env=env)
        shutil.rmtree(FOLDER, ignore_errors=True)


if __name__ == "__main__":
    main()
