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

Usage: bench/table.py [--quick] [--pairs N] [--only NAME,...]
  (run ./run.sh or scripts/build.sh linux first; the Wine figure also needs
  scripts/build.sh windows, scripts/windows-ffmpeg.sh, scripts/wine-prefix.sh
  and is left out when the Windows build is missing)
Movies and trees are made once under build/bench/ and reused.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")
LINUX = os.path.join(ROOT, "build", "linux")
WINDOWS = os.path.join(ROOT, "build", "windows")
FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"
CORES = os.cpu_count() or 1
TICK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024
MOVIE = os.path.join(WORK, "ten minutes.mp4")
SMALL = os.path.join(WORK, "small.mp4")
SECONDS_BETWEEN_FRAMES = 20
# The movie endings of the walk, as the product lists them.
with open(os.path.join(ROOT, "src", "run", "movie_endings.h")) as header:
    ENDINGS = re.findall(r'"(\.[a-z0-9]+)"', header.read())
RUN_LIMIT = 300  # seconds


class Failed(Exception):
    pass


# ---------------------------------------------------------------- running

class Result:
    def __init__(self, wall, status, max_rss_kb, tree_peak_kb=0,
                 own_cpu=None, output=b""):
        self.wall = wall
        self.status = status
        self.max_rss_kb = max_rss_kb      # largest single process (wait4)
        self.tree_peak_kb = tree_peak_kb  # sampled sum over the live tree
        self.own_cpu = own_cpu            # (stat seconds, schedstat seconds)
        self.output = output

    @property
    def peak_kb(self):
        return max(self.max_rss_kb, self.tree_peak_kb)


def tree_rss_kb(root, below=False):
    """Resident memory of a process (unless below) and all its live
    descendants."""
    total, stack = 0, [root]
    while stack:
        pid = stack.pop()
        try:
            if pid != root or not below:
                with open("/proc/%d/statm" % pid) as f:
                    total += int(f.read().split()[1]) * PAGE_KB
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    stack.extend(int(c) for c in f.read().split())
        except (OSError, ValueError):
            pass
    return total


def run(command, cwd=None, env=None, capture=False, own_cpu=False,
        memory=False, sample=False):
    """Runs one command to its end: wall time, status, memory, own CPU.

    capture: read its output through a pipe, as the tool reads the probe's.
    own_cpu: the process's own user+system time (every thread, children not
      counted), read from /proc/<pid>/stat of the ended, not yet reaped
      process; also the main thread's schedstat run time (nanoseconds).
    memory: run it under /usr/bin/time and take its %M: the peak resident
      memory of the largest single process among the command and the
      children it waited for (wait4's ru_maxrss here would count this Python
      process, whose memory the child holds until its exec).
    sample: besides, sample the resident memory summed over the whole live
      tree below that wrapper every 5 ms, for commands that run several
      processes at once."""
    rss_file = None
    if memory:
        rss_file = os.path.join(WORK, "max-rss.%d.txt" % os.getpid())
        command = ["/usr/bin/time", "-f", "%M %U %S", "-o", rss_file] + \
            command
    start = time.perf_counter()
    child = subprocess.Popen(
        command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
        stderr=subprocess.STDOUT if capture else subprocess.DEVNULL,
        start_new_session=True)
    # A run that hangs (a stuck Wine start, say) is ended with its whole
    # group, and the figure reports the status it ended with.
    limit = threading.Timer(RUN_LIMIT, os.killpg, (child.pid, 9))
    limit.start()
    peak = [0]
    stop = threading.Event()
    sampler = None
    if sample:
        def watch():
            while not stop.is_set():
                peak[0] = max(peak[0], tree_rss_kb(child.pid, memory))
                stop.wait(0.005)
        sampler = threading.Thread(target=watch, daemon=True)
        sampler.start()
    output = child.stdout.read() if capture else b""
    cpu = None
    if own_cpu:
        os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
        wall = time.perf_counter() - start
        with open("/proc/%d/stat" % child.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        with open("/proc/%d/schedstat" % child.pid) as f:
            sched = int(f.read().split()[0]) / 1e9
        cpu = ((int(fields[11]) + int(fields[12])) / TICK, sched)
    _, status, _ = os.wait4(child.pid, 0)
    if not own_cpu:
        wall = time.perf_counter() - start
    limit.cancel()
    child.returncode = os.waitstatus_to_exitcode(status)
    if capture:
        child.stdout.close()
    stop.set()
    if sampler:
        sampler.join()
    max_rss, tree_cpu = 0, None
    if rss_file:
        with open(rss_file) as f:
            figures = f.read().split()[-3:]
        os.remove(rss_file)
        max_rss = int(figures[0])
        tree_cpu = float(figures[1]) + float(figures[2])
    result = Result(wall, child.returncode, max_rss, peak[0], cpu, output)
    result.tree_cpu = tree_cpu  # user+sys of the command and its children
    return result


def pinned(command, cores):
    return (["taskset", "-c", cores] + command) if cores else command


def rounds(sides, count):
    """Runs the sides (name -> function giving a Result) in turns, count
    rounds; each round starts one side further on and every other round
    runs backwards, so that no side keeps its place. Returns
    name -> [Result]."""
    names = list(sides)
    results = {name: [] for name in names}
    for i in range(count):
        order = names[i % len(names):] + names[:i % len(names)]
        for name in (order if i % 2 == 0 else order[::-1]):
            results[name].append(sides[name]())
        print("    round %d: " % (i + 1) + ", ".join(
            "%s %.4f s" % (name, results[name][-1].wall) for name in names),
            file=sys.stderr)
    return results


def ratios(numerators, denominators, key=lambda r: r.wall):
    return [key(a) / key(b) for a, b in zip(numerators, denominators)]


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


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kb = int(f.readline().split()[1])
    return "%d cores (nproc), %s, %.1f GB memory" % (
        CORES, model, mem_kb / 1024 / 1024)


# ---------------------------------------------------------------- fixtures

def make_movie(path, size, seconds, rate=25):
    if os.path.exists(path):
        return
    print("making %s (once)..." % os.path.basename(path), file=sys.stderr)
    subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "testsrc2=size=%s:rate=%d:duration=%d" %
                    (size, rate, seconds), "-c:v", "libx264", "-preset",
                    "veryfast", "-pix_fmt", "yuv420p", path + ".part.mp4"],
                   check=True)
    os.rename(path + ".part.mp4", path)


def app_folder(name, encoder, debug=False):
    """A folder holding a copy of the tool and, as its 'ffmpeg', the given
    encoder (a link: the tool resolves only its own program file)."""
    folder = os.path.join(WORK, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy2(os.path.join(LINUX, "quelmo"), folder)
    link = os.path.join(folder, "ffmpeg")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(encoder, link)
    marker = os.path.join(folder, "quelmo.debug")
    if debug:
        open(marker, "w").close()
    elif os.path.exists(marker):
        os.remove(marker)
    log = os.path.join(folder, "quelmo_replacement.log")
    if os.path.exists(log):
        os.remove(log)
    return folder


def stand_in():
    path = os.path.join(LINUX, "bench", "bench_stand_in_encoder")
    if not os.path.exists(path):
        raise SystemExit("no %s: run scripts/build.sh linux first" % path)
    return path


def copies(folder, source, count, name="movie_%03d.mp4"):
    """count copies of one file in a folder of their own (made once)."""
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return sorted(os.path.join(folder, n) for n in os.listdir(folder)
                      if not n.startswith(".") and not n.endswith(".jpg"))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    paths = []
    for i in range(count):
        path = os.path.join(folder, name % i)
        if source:
            shutil.copyfile(source, path)
        else:
            open(path, "w").close()
        paths.append(path)
    open(done, "w").close()
    return paths


def sheet_of(movie):
    return os.path.splitext(movie)[0] + "_s.jpg"


def remove_sheets(movies):
    for movie in movies:
        try:
            os.remove(sheet_of(movie))
        except FileNotFoundError:
            pass


def make_tree(root, folders=1000, files_per_folder=100, movies=300):
    """folders x files_per_folder files; one movie in each of the first
    `movies` folders, skipped by its two pictures; the rest not movies."""
    done = os.path.join(root, ".complete")
    if os.path.exists(done):
        return
    print("making the tree of %d files (once)..." %
          (folders * files_per_folder), file=sys.stderr)
    shutil.rmtree(root, ignore_errors=True)
    others = [".txt", ".nfo", ".srt", ".png", ".jpg", ".sub", ".idx", ".xml"]
    for d in range(folders):
        folder = os.path.join(root, "d%04d" % d)
        os.makedirs(folder)
        names = []
        if d < movies:
            names += ["clip%04d.mkv" % d, "clip%04d.jpg" % d,
                      "clip%04dL.jpg" % d]
        i = 0
        while len(names) < files_per_folder:
            names.append("file%03d%s" % (i, others[i % len(others)]))
            i += 1
        for name in names:
            open(os.path.join(folder, name), "w").close()
    open(done, "w").close()


# ---------------------------------------------------------------- commands

def unescaped_split(text, separator):
    """text split at each separator not preceded by a backslash."""
    parts, current, i = [], "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            current += text[i:i + 2]
            i += 2
            continue
        if text[i] == separator:
            parts.append(current)
            current = ""
        else:
            current += text[i]
        i += 1
    return parts + [current]


def report_file(name, command, env=None):
    """What FFmpeg prints for 'command' (its probe of a movie), kept once
    in build/bench/<name>.report."""
    path = os.path.join(WORK, name + ".report")
    if not os.path.exists(path):
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        with open(path + ".part", "wb") as f:
            f.write(result.stderr)
        os.rename(path + ".part", path)
    return path


def recorded_commands(command, env, record):
    """Runs the tool once ('command', with the stand-in encoder as its
    FFmpeg and env telling the stand-in where to record) and gives back the
    commands the stand-in was given, each a list of its arguments after the
    program's name."""
    fresh(record)
    result = run(command, env=env)
    if result.status != 0:
        raise Failed("the recording run ended with status %s" % result.status)
    commands = []
    with open(record) as f:
        for line in f:
            words = [bytes.fromhex(w).decode("utf-8", "surrogateescape")
                     for w in line.split()]
            commands.append(words[1:])
    os.remove(record)
    if len(commands) != 2 or "-vf" not in commands[1]:
        raise Failed("the tool ran %d commands, not the probe and the sheet "
                     "command" % len(commands))
    print("    the tool's commands: " + " | ".join(
        " ".join(c) for c in commands), file=sys.stderr)
    return commands


def tool_commands(encoder, arguments, report=None):
    """The probe and the sheet command the Linux build runs for these
    arguments, with 'encoder' in the stand-in's place. With report (a file
    of a real movie's probe report) the stand-in answers the probe with it."""
    app = app_folder("app-record", stand_in())
    record = os.path.join(WORK, "record.txt")
    env = dict(os.environ, QUELMO_STAND_IN_RECORD=record)
    if report:
        env["QUELMO_STAND_IN_REPORT"] = report
    probe, sheet = recorded_commands([os.path.join(app, "quelmo")] +
                                     arguments, env, record)
    return [encoder] + probe, [encoder] + sheet


def replay(commands, cores=None, memory=False, env=None, prefix=()):
    """The tool's two commands run directly: the probe read through a pipe
    as the tool reads it, then the sheet command, into the temporary folder
    the tool wrote its sheet in (made here as the tool makes it)."""
    probe, sheet_command = commands
    made = sheet_command[-1]
    folder = os.path.dirname(made.replace("\\", "/"))
    if prefix:  # a Windows path: its folder on this side
        folder = folder.replace("Z:", "", 1)
    os.makedirs(folder, exist_ok=True)
    try:
        first = checked(run(pinned(list(prefix) + probe, cores), env=env,
                            capture=True, memory=memory), status=1,
                        what="the probe")
        second = checked(run(pinned(list(prefix) + sheet_command, cores),
                             env=env, memory=memory),
                         os.path.join(folder, os.path.basename(
                             made.replace("\\", "/"))),
                         what="the sheet command")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    both = Result(first.wall + second.wall, 0,
                  max(first.max_rss_kb, second.max_rss_kb))
    both.tree_cpu = (first.tree_cpu + second.tree_cpu) if memory else None
    return both


def hand_made_command(sheet_command, sheet):
    """One FFmpeg run that seeks once per tile (-ss T_k before each -i, an
    accurate seek), takes the first frame of each input and feeds them,
    concatenated in order, through the tool's own chain after its select
    (yadif,scale,setsar,tile of the recorded sheet command). The sample
    times are those the select takes on a constant-rate movie that starts
    at 0: begin, begin+20, ..."""
    encoder = sheet_command[0]
    begin = int(sheet_command[sheet_command.index("-ss") + 1])
    movie = sheet_command[sheet_command.index("-i") + 1]
    steps = unescaped_split(sheet_command[sheet_command.index("-vf") + 1],
                            ",")
    chain = ",".join(steps[1:])  # after the select
    grid = [s for s in steps if s.startswith("tile=")][0][len("tile="):]
    columns, rows = (int(n) for n in grid.split("x"))
    command = [encoder]
    graph = []
    for k in range(columns * rows):
        command += ["-ss", str(begin + SECONDS_BETWEEN_FRAMES * k), "-i",
                    movie]
        graph.append("[%d:v]trim=end_frame=1[v%d]" % (k, k))
    tiles = "".join("[v%d]" % k for k in range(columns * rows))
    graph.append("%sconcat=n=%d:v=1:a=0,%s" % (tiles, columns * rows, chain))
    return command + ["-filter_complex", ";".join(graph), "-frames:v", "1",
                      "-vsync", "0", "-an", sheet]


def options(columns, rows, begin, width):
    return ["-c", str(columns), "-r", str(rows), "-B", str(begin), "-w",
            str(width)]


def checked(result, sheet=None, status=0, what="run"):
    if result.status != status:
        raise Failed("%s ended with status %s, not %s" %
                     (what, result.status, status))
    if sheet and not os.path.exists(sheet):
        raise Failed("%s left no %s" % (what, os.path.basename(sheet)))
    return result


def fresh(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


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


def log_lines(folder):
    """The run log of the tool's copy in folder."""
    path = os.path.join(folder, "quelmo_replacement.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


FIGURES = ("sheet", "jobs", "tree", "cost", "wine", "decoders", "keyframes",
           "largest")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--pairs", type=int, default=None,
                        help="rounds of each comparison (default 5, "
                        "--quick 2)")
    parser.add_argument("--quick", action="store_true",
                        help="smoke run: 2 rounds, a 2x1 grid, 40 movies")
    parser.add_argument("--only", default=",".join(FIGURES),
                        help="figures to run, of: " + ",".join(FIGURES))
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
             "largest": lambda: figure_largest(table, settings)}
    for name in FIGURES:
        if name in only:
            print("== %s" % name, file=sys.stderr)
            try:
                steps[name]()
            except Failed as e:
                table.add(name, "error: %s" % e, "-", "-", "FAIL")
    print()
    print("Machine: %s; load average %.1f before, %.1f after. Rounds per "
          "comparison: %d%s." % (
              machine(), load_before, os.getloadavg()[0], settings.pairs,
              " (quick)" if settings.quick else ""))
    print()
    table.print()
    print()
    print("Ratios are medians of per-round ratios (first side / second "
          "side); took %.0f s." % (time.time() - begun))


if __name__ == "__main__":
    main()
