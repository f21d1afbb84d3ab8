#!/usr/bin/env python3
"""The sheet of a 10-minute 1280x720 H.264 movie, made by quelmo and by the
same two FFmpeg commands run directly, in turns.

Reports the wall time of each way and quelmo's own CPU time (the time the
tool itself spent on a CPU, its FFmpeg children not counted). Goals: the
tool's wall time within 2% of the direct commands, its own CPU time under
20 ms a movie.

Usage: bench/sheet_bench.py [rounds]   (Linux build; run ./run.sh once first)
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench")
APP = os.path.join(WORK, "app")
MOVIE = os.path.join(WORK, "ten minutes.mp4")
SHEET = os.path.join(WORK, "ten minutes_s.jpg")
FFMPEG = shutil.which("ffmpeg")
FILTER = ("select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20),"
          "yadif=0:-1:0,scale=318:240,setsar=1:1,tile=4x3")


def prepare():
    os.makedirs(APP, exist_ok=True)
    shutil.copy2(os.path.join(ROOT, "build", "linux", "quelmo"), APP)
    link = os.path.join(APP, "ffmpeg")
    if not os.path.lexists(link):
        os.symlink(FFMPEG, link)
    if not os.path.exists(MOVIE):
        print("making the movie (once)...", file=sys.stderr)
        subprocess.run([FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-f",
                        "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=600",
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                        "yuv420p", MOVIE], check=True)


def own_cpu_seconds(pid):
    """CPU time of an ended, not yet reaped process, without its children."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


def run_tool():
    if os.path.exists(SHEET):
        os.remove(SHEET)
    start = time.perf_counter()
    child = subprocess.Popen([os.path.join(APP, "quelmo"), "-c", "4", "-r", "3",
                              "-B", "120", "-w", "1270", MOVIE],
                             stdin=subprocess.DEVNULL)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    wall = time.perf_counter() - start
    cpu = own_cpu_seconds(child.pid)
    status = child.wait()
    assert status == 0 and os.path.exists(SHEET), "quelmo made no sheet"
    return wall, cpu


def run_direct():
    if os.path.exists(SHEET):
        os.remove(SHEET)
    start = time.perf_counter()
    subprocess.run([FFMPEG, "-i", MOVIE], stdin=subprocess.DEVNULL,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    subprocess.run([FFMPEG, "-ss", "120", "-i", MOVIE, "-vf", FILTER,
                    "-vframes", "1", "-vsync", "0", "-an", SHEET],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    assert os.path.exists(SHEET), "FFmpeg made no sheet"
    return wall


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    prepare()
    run_tool()  # warm the caches once
    tool_walls, tool_cpus, direct_walls = [], [], []
    for _ in range(rounds):
        wall, cpu = run_tool()
        tool_walls.append(wall)
        tool_cpus.append(cpu)
        direct_walls.append(run_direct())
    tool = statistics.median(tool_walls)
    direct = statistics.median(direct_walls)
    print("rounds: %d" % rounds)
    print("direct commands, wall: median %.3f s  (min %.3f, max %.3f)"
          % (direct, min(direct_walls), max(direct_walls)))
    print("quelmo,          wall: median %.3f s  (min %.3f, max %.3f)"
          % (tool, min(tool_walls), max(tool_walls)))
    print("quelmo / direct: %+.2f%%  (goal: within 2%%)" % ((tool / direct - 1) * 100))
    print("quelmo's own CPU: median %.1f ms, max %.1f ms  (goal: under 20 ms)"
          % (statistics.median(tool_cpus) * 1000, max(tool_cpus) * 1000))


if __name__ == "__main__":
    main()
