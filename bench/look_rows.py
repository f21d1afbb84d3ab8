#!/usr/bin/env python3
"""The look rows: a feature film's sheet with the look options, beside the
peers.

A 90-minute 1920x1080 H.264 film (build/bench/, made once by
fast_parallel.make_long_movie: a 10-minute piece copied end to end, a key
frame every 240 frames), 4x5 at width 1600 with
`--spread --keep-aspect --timestamps --header` (and once more with
`--skip-blank`), made by

  quelmo --fast ...        the exact frames, one seek per tile
  quelmo --keyframes ...   the key frames nearest to them
  vcsi -g 4x5 -w 1600 -t   (its header is on by default)
  mtn -c 4 -r 5 -w 1600 -P (its header and times are on by default)

on two cores and on six, in paired rounds (the order turned every round, as
bench_common.rounds does); each side's median wall time and its peak memory
(the largest process, or the sum over the live tree when larger), and the
plain standard sheet command's peak memory (the same grid, no look option)
for the goal of 3x it. A side whose first round ends without its sheet (the
tool's limit, say) is run once only and reported with its status.

Beside the table: the load average, and the busy share of the cores used
(from /proc/stat) before and after each cell.

Usage: bench/look_rows.py [--rounds N] [--two CORES] [--six CORES]
                          [--only two,six] [--skip-blank-only|--no-skip-blank]
                          [--without-timestamps] [--standard-memory]
  (the cores default to the last two, and all, of those this process may
  run on; measure under the quiet cores' lock, e.g.
  flock -o /work/locks/quiet.lock taskset -c 7-12 bench/look_rows.py --only six)
bench/table.py --look-rows runs the same rows into its table.
"""
import argparse
import os
import shutil
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common as common  # noqa: E402

FILM = os.path.join(common.WORK, "ninety minutes 1080p.mp4")
PEERS = "/work/peers/bin"
LOOK = ["--spread", "--keep-aspect", "--timestamps", "--header"]
GRID = ["-c", "4", "-r", "5", "-w", "1600"]
GOAL_FAST_VS_VCSI = 1.0
GOAL_KEYFRAMES_VS_MTN = 1.5
GOAL_MEMORY = 3.0


def make_film():
    import fast_parallel
    fast_parallel.make_long_movie(FILM, "1920x1080", 600, 9)


def core_text(cores):
    return ",".join(str(c) for c in cores)


class Sides:
    """The commands of one cell: each side makes its sheet into a folder of
    its own and is checked by the sheet it leaves."""

    def __init__(self, cores, skip_blank, timestamps=True):
        self.cores = cores
        self.work = os.path.join(common.WORK, "look")
        os.makedirs(self.work, exist_ok=True)
        # A copy of the tool for each method, so that each log's last method
        # line is that method's.
        self.apps = {}
        self.movie = os.path.join(self.work, "film.mp4")
        if not os.path.exists(self.movie):
            os.symlink(FILM, self.movie)
        self.look = [o for o in LOOK if timestamps or o != "--timestamps"] + \
            (["--skip-blank"] if skip_blank else [])

    def quelmo(self, method=None):
        """The tool's side: with a method, that method and the look
        options; without, the plain standard sheet."""
        name = method or "standard"
        self.apps[name] = common.app_folder("app-look-" + name.strip("-"),
                                            common.FFMPEG, debug=True)
        sheet = common.sheet_of(self.movie)
        command = [os.path.join(self.apps[name], "quelmo")] + (
            [method] + self.look if method else []) + GRID + [self.movie]
        return command, sheet

    def vcsi(self):
        sheet = os.path.join(self.work, "vcsi_s.jpg")
        return [os.path.join(PEERS, "vcsi"), "-g", "4x5", "-w", "1600", "-t",
                "-o", sheet, self.movie], sheet

    def mtn(self):
        folder = os.path.join(self.work, "mtn")
        os.makedirs(folder, exist_ok=True)
        return [os.path.join(PEERS, "mtn"), "-c", "4", "-r", "5", "-w", "1600",
                "-P", "-O", folder, self.movie], os.path.join(folder,
                                                             "film_s.jpg")

    def side(self, command, sheet):
        def go():
            common.fresh(sheet)
            result = common.run(common.pinned(command, core_text(self.cores)),
                                memory=True, sample=True)
            result.made = result.status == 0 and os.path.exists(sheet)
            common.fresh(sheet)
            return result
        return go

    def method_line(self, method):
        lines = [l for l in common.log_lines(self.apps[method])
                 if "Method:" in l]
        return lines[-1].split("Method: ", 1)[-1].strip() if lines else "none"


def paired(sides, count):
    """bench_common.rounds, but a side whose sheet was not made in its first
    round runs no more rounds."""
    names = list(sides)
    results = {name: [] for name in names}
    for i in range(count):
        order = names[i % len(names):] + names[:i % len(names)]
        for name in (order if i % 2 == 0 else order[::-1]):
            if results[name] and not results[name][0].made:
                continue
            results[name].append(sides[name]())
        print("    round %d: " % (i + 1) + ", ".join(
            "%s %.2f s%s" % (name, results[name][-1].wall,
                             "" if results[name][-1].made else
                             " (status %d, no sheet)" %
                             results[name][-1].status)
            for name in names), file=sys.stderr)
    return results


def median_wall(results):
    return statistics.median(r.wall for r in results)


def peak_mb(results):
    return max(r.peak_kb for r in results) / 1024


def cell(add, cores, skip_blank, count, timestamps=True):
    """The rows of one cell (cores, with or without --skip-blank; without
    --timestamps for a row of information on what the look costs the tool
    when it goes through the fast sheet)."""
    label = "%d cores" % len(cores)
    look = "look" + (" + --skip-blank" if skip_blank else "") + (
        "" if timestamps else " without --timestamps")
    cell_sides = Sides(cores, skip_blank, timestamps)
    sides = {"quelmo --fast": cell_sides.side(*cell_sides.quelmo("--fast")),
             "quelmo --keyframes": cell_sides.side(
                 *cell_sides.quelmo("--keyframes")),
             "vcsi": cell_sides.side(*cell_sides.vcsi()),
             "mtn": cell_sides.side(*cell_sides.mtn())}
    load_before, ticks_before = common.load_text(), common.busy_ticks(cores)
    got = paired(sides, count)
    methods = {"quelmo --fast": cell_sides.method_line("--fast"),
               "quelmo --keyframes": cell_sides.method_line("--keyframes")}
    ticks_after = common.busy_ticks(cores)
    busy = (ticks_after[0] - ticks_before[0]) / max(
        1, ticks_after[1] - ticks_before[1])
    for name, results in got.items():
        made = [r for r in results if r.made]
        if not made:
            add("%s, %s, %s" % (look, label, name),
                "no sheet: status %d after %.1f s" %
                (results[0].status, results[0].wall),
                note=methods.get(name, ""))
            continue
        add("%s, %s, %s" % (look, label, name),
            "%.2f s, peak %.0f MB" % (median_wall(made), peak_mb(made)),
            spread="%.2f-%.2f s (%d)" % (min(r.wall for r in made),
                                         max(r.wall for r in made),
                                         len(made)),
            note=methods.get(name, ""))

    def ratio(a, b, goal):
        if not all(r.made for r in got[a] + got[b]):
            add("%s, %s: %s / %s" % (look, label, a, b), "n/a (a side made "
                "no sheet)", goal="<= %gx" % goal, verdict="n/a")
            return
        values = common.ratios(got[a], got[b])
        median = statistics.median(values)
        add("%s, %s: %s / %s" % (look, label, a, b), "%.3fx" % median,
            goal="<= %gx" % goal,
            spread="%.3f-%.3f" % (min(values), max(values)),
            verdict="pass" if median <= goal else "FAIL")
    ratio("quelmo --fast", "vcsi", GOAL_FAST_VS_VCSI)
    ratio("quelmo --keyframes", "mtn", GOAL_KEYFRAMES_VS_MTN)
    return "%s, %s: load %s before, %s after; cores %s %.0f%% busy" % (
        look, label, load_before, common.load_text(), core_text(cores), 100 * busy)


def standard_memory(add, cores):
    """The plain standard sheet command's peak memory (the same grid, no
    look option), for the memory goal: one run, to its end or the limit."""
    sides = Sides(cores, False)
    result = sides.side(*sides.quelmo())()
    add("standard sheet 4x5 -w 1600, %d cores: peak memory" % len(cores),
        "%.0f MB (%s after %.1f s)" % (
            result.peak_kb / 1024,
            "sheet made" if result.made else "status %d" % result.status,
            result.wall))
    return result.peak_kb


def rows(add, rounds=3, two=None, six=None, only=("two", "six"),
         skip_blank=(False, True), timestamps=True):
    """Runs the cells asked for, adding each row through add(name, value,
    goal=, spread=, verdict=, note=); gives back the load lines."""
    allowed = sorted(os.sched_getaffinity(0))
    two = common.core_list(two) if two else allowed[-2:]
    six = common.core_list(six) if six else allowed
    os.makedirs(common.WORK, exist_ok=True)
    make_film()
    notes = []
    for which, cores in (("two", two), ("six", six)):
        if which not in only:
            continue
        for blank in skip_blank:
            print("== look rows: %d cores%s" % (
                len(cores), ", --skip-blank" if blank else ""),
                file=sys.stderr)
            notes.append(cell(add, cores, blank, rounds, timestamps))
    return notes


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--two", help="the two cores' list (taskset's form)")
    parser.add_argument("--six", help="the many cores' list")
    parser.add_argument("--only", default="two,six")
    parser.add_argument("--skip-blank-only", action="store_true")
    parser.add_argument("--no-skip-blank", action="store_true")
    parser.add_argument("--without-timestamps", action="store_true",
                        help="the look less --timestamps (information)")
    parser.add_argument("--standard-memory", action="store_true",
                        help="also the plain standard sheet's peak memory "
                        "(one run on the many cores)")
    args = parser.parse_args()
    if not os.path.exists(os.path.join(common.LINUX, "quelmo")):
        raise SystemExit("no build/linux/quelmo: run scripts/build.sh linux")
    for peer in ("vcsi", "mtn"):
        if not shutil.which(os.path.join(PEERS, peer)):
            raise SystemExit("no %s/%s: see bench/README.md" % (PEERS, peer))
    table = []

    def add(name, value, goal="-", spread="-", verdict="info", note=""):
        table.append((name, value, goal, spread, verdict, note))
        print("  %s: %s  [%s] %s" % (name, value, verdict, note),
              file=sys.stderr)
    blank = (True,) if args.skip_blank_only else (
        (False,) if args.no_skip_blank else (False, True))
    notes = rows(add, args.rounds, args.two, args.six,
                 args.only.split(","), blank, not args.without_timestamps)
    if args.standard_memory:
        allowed = sorted(os.sched_getaffinity(0))
        standard_memory(add, common.core_list(args.six) if args.six else allowed)
    print("Machine: %s; rounds: %d." % (common.machine(), args.rounds))
    for note in notes:
        print("- " + note)
    print()
    head = ("row", "value", "goal", "min-max (runs)", "verdict", "method")
    lines = [head, tuple("---" for _ in head)] + table
    widths = [max(len(r[i]) for r in lines) for i in range(len(head))]
    for r in lines:
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")


if __name__ == "__main__":
    main()
