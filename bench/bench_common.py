#!/usr/bin/env python3
"""What the benchmark scripts share: the build's paths, running a command
and measuring it (wall time, memory, CPU), rounds of paired runs and their
ratios, the movies and folders they are run on, the tool's copies with an
encoder beside them, and the commands the tool itself ran (recorded by a
stand-in encoder) to replay.

bench/table.py, bench/key_frames.py and bench/fast_parallel.py import it;
it imports none of them.
"""
import os
import re
import shutil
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



def core_list(text):
    """The cores of a taskset list ("7-12", "11,12"), in order."""
    cores = set()
    for part in text.split(","):
        low, _, high = part.partition("-")
        cores.update(range(int(low), int(high or low) + 1))
    return sorted(cores)


def busy_ticks(cores):
    """(busy, all) clock ticks of these cores so far, from /proc/stat (user
    to steal; idle and iowait are not busy)."""
    busy = total = 0
    with open("/proc/stat") as f:
        for line in f:
            name = line.split()[0]
            if name.startswith("cpu") and name[3:].isdigit() and \
                    int(name[3:]) in cores:
                ticks = [int(t) for t in line.split()[1:9]]
                total += sum(ticks)
                busy += sum(ticks) - ticks[3] - ticks[4]
    return busy, total


def load_text():
    """The load averages of 1, 5 and 15 minutes."""
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])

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


FILM = os.path.join(WORK, "two hours 1080p.mp4")


def make_film(path=FILM, piece_seconds=600, copies=12):
    """The two-hour 1080p H.264 film of the decoders' table: libx264
    -preset medium -crf 23 -g 250 at 25 frames a second. Its key frames fall
    2.28 s (57 frames) before each multiple of 10 s, as a film's scene cuts
    put them anywhere: each tile 20 s apart then decodes 58 frames from its
    key frame (on key frames every 10 s from 0, each would decode one).
    Encoding two hours at medium takes about an hour here, so one 10-minute
    piece is encoded and copied end to end by the concat demuxer with stream
    copy: every group the same work to decode as in a film encoded in one
    go."""
    if os.path.exists(path):
        return path
    print("making %s (once)..." % os.path.basename(path), file=sys.stderr)
    part = path + ".piece.mp4"
    subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:"
                    "duration=%d" % piece_seconds, "-c:v", "libx264",
                    "-preset", "medium", "-crf", "23", "-g", "250",
                    "-force_key_frames", "expr:gte(t,n_forced*10+7.72)",
                    "-pix_fmt", "yuv420p", part], check=True)
    listed = path + ".list.ffconcat"
    with open(listed, "w") as f:
        f.write("ffconcat version 1.0\n" + "file 'file:%s'\n" % part * copies)
    subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                    "concat", "-safe", "0", "-i", listed, "-c", "copy",
                    path + ".part.mp4"], check=True)
    os.remove(part)
    os.remove(listed)
    os.rename(path + ".part.mp4", path)
    return path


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

def log_lines(folder):
    """The run log of the tool's copy in folder."""
    path = os.path.join(folder, "quelmo_replacement.log")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()
