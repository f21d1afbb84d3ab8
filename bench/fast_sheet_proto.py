#!/usr/bin/env python3
"""Prototype of the opt-in fast contact sheet.

The sheet command seeks to B and decodes every frame up to the last tile; the
fast sheet lists packet time stamps (demuxing only), works out which frames
the sheet's select filter would take, reaches each of them with a seek of its
own, and runs the very same yadif/scale/setsar/tile chain over them.

Usage:
  bench/fast_sheet_proto.py FFMPEG MOVIE B C R [W] [-o SHEET.jpg] [--threads T]
                            [--batch K] [--spec]
Prints every command line it runs (one line each, prefixed with "$ ").
--spec runs the sheet command itself instead (for comparisons).
Exit status 0 on a sheet made the fast way, 3 when the movie needs the
sheet command (the reason goes to stderr and the sheet command is then run).
"""
import argparse
import os
import re
import shlex
import subprocess
import sys

SELECT = "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20)"
# Containers whose demuxer seeks through an index to a key frame at or before
# the wanted time (and gives each packet its presentation time stamp).
SEEKABLE_FORMATS = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi"}


def geometry(w, c, r):
    # Python's round() rounds halves to even, as the tool does.
    return int(round(w / c)), int(round((w / 1.763888) / r))


def run(cmd, capture=True):
    print("$ " + " ".join(shlex.quote(a) for a in cmd), flush=True)
    p = subprocess.run(cmd, stdout=subprocess.PIPE if capture else None,
                       stderr=subprocess.STDOUT if capture else None)
    return p.stdout.decode("utf-8", "replace") if capture else ""


def sheet_command(ff, movie, b, tw, th, c, r, out):
    return [ff, "-ss", str(b), "-i", movie, "-vf",
            SELECT + ",yadif=0:-1:0,scale=%d:%d,setsar=1:1,tile=%dx%d" % (tw, th, c, r),
            "-vframes", "1", "-vsync", "0", "-an", out]


# ---------------------------------------------------------------- pure rules
def parse_probe(report):
    """From the report of `ffmpeg -i MOVIE`: container name, number of video
    streams, start time in microseconds (None when absent)."""
    m = re.search(r"^Input #0, (.*), from '", report, re.M)
    fmt = m.group(1) if m else None
    videos = len(re.findall(r"^  +Stream #0:\d+.*: Video: ", report, re.M))
    m = re.search(r"^  Duration: .*?, start: (-?)(\d+)\.(\d{6}),", report, re.M)
    start = None
    if m:
        start = (int(m.group(2)) * 1000000 + int(m.group(3))) * (-1 if m.group(1) else 1)
    return fmt, videos, start


def parse_listing(text):
    """framecrc text -> (tb_num, tb_den, [pts...] in listing order, keyflags)."""
    m = re.search(r"^#tb 0: (\d+)/(\d+)$", text, re.M)
    if not m:
        return None
    num, den = int(m.group(1)), int(m.group(2))
    pts = []
    for line in text.splitlines():
        if line.startswith("0,"):
            f = [x.strip() for x in line.split(",")]
            pts.append(int(f[2]))
    return num, den, pts


def rescale_near_inf(a, b, c):
    """av_rescale_rnd(a, b, c, AV_ROUND_NEAR_INF) for b, c > 0."""
    if a < 0:
        return -rescale_near_inf(-a, b, c)
    return (a * b + c // 2) // c


def us_to_ticks(us, num, den):
    """av_rescale_q(us, AV_TIME_BASE_Q, {num, den})."""
    return rescale_near_inf(us, den, num * 1000000)


def ceil_div(a, b):
    return -((-a) // b)


def seek_us_between(p_prev, p, num, den):
    """A time in microseconds whose tick threshold (as ffmpeg rounds -ss into
    the stream's time base) lies in (p_prev, p]: the first frame at or after
    it is the one with time stamp p. The middle of the valid range."""
    # round(u / tick) >= p_prev + 1  <=>  u >= (p_prev + 1/2) tick
    lo = ceil_div((2 * p_prev + 1) * num * 1000000, 2 * den)
    # round(u / tick) <= p  <=>  u < (p + 1/2) tick
    hi = ceil_div((2 * p + 1) * num * 1000000, 2 * den) - 1
    if lo > hi:
        return None
    return (lo + hi) // 2


def select_frames(shifted_pts, num, den, want):
    """Indexes (into sorted shifted_pts) of the frames that
    select=isnan(prev_selected_t)+gte(t-prev_selected_t,20) takes, at most
    `want` of them. t is pts * (num/den) in double precision, as the filter
    computes it; frames before the seek point (pts < 0) never reach it."""
    tb = num / den
    out, prev = [], None
    for i, q in enumerate(shifted_pts):
        if q < 0:
            continue
        t = float(q) * tb
        if prev is None or t - prev >= 20.0:
            out.append(i)
            prev = t
            if len(out) == want:
                break
    return out


def fmt_us(us):
    sign = "-" if us < 0 else ""
    us = abs(us)
    return "%s%d.%06d" % (sign, us // 1000000, us % 1000000)


# ---------------------------------------------------------------- the plan
def plan_quiet(ff, movie, b, c, r):
    """plan() without printing the command lines."""
    global run
    saved = run
    run = lambda cmd, capture=True: subprocess.run(
        cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode("utf-8", "replace")
    try:
        return plan(ff, movie, b, c, r)
    finally:
        run = saved


def plan(ff, movie, b, c, r, probe_text=None):
    """Returns (seek list in seconds text, number of sheet frames found,
    reason) or (None, None, reason) when the sheet command must be used."""
    n = c * r
    if probe_text is None:
        probe_text = run([ff, "-i", movie])
    fmt, videos, start = parse_probe(probe_text)
    if fmt not in SEEKABLE_FORMATS:
        return None, None, "container %r is not seekable by index" % fmt
    if videos != 1:
        return None, None, "%d video streams" % videos
    if start is None:
        return None, None, "no start time"
    limit = 20 * (n + 1) + 30
    listing = run([ff, "-v", "error", "-ss", str(b), "-i", movie, "-map", "0:v:0",
                   "-c", "copy", "-t", str(limit), "-f", "framecrc", "-"])
    parsed = parse_listing(listing)
    if not parsed or not parsed[2]:
        return None, None, "no packet listing"
    num, den, pts = parsed
    if any(p == -(2 ** 63) for p in pts):
        return None, None, "packets without presentation time stamps"
    q = sorted(pts)
    if len(set(q)) != len(q):
        return None, None, "repeated time stamps"
    sel = select_frames(q, num, den, n + 1)
    if len(sel) < n + 1 and q[-1] * num / den > limit - 2:
        return None, None, "listing too short"
    t_b = us_to_ticks(start + b * 1000000, num, den)   # -ts_offset in ticks
    seeks = [str(b)]
    for i in sel[1:]:
        u = seek_us_between(q[i - 1] + t_b, q[i] + t_b, num, den)
        if u is None:
            return None, None, "frames closer than a microsecond"
        seeks.append(fmt_us(u - start))
    return seeks, len(sel), "ok"


def fast_command(ff, movie, seeks, tw, th, c, r, out, threads):
    cmd = [ff]
    for s in seeks:
        cmd += ["-ss", s]
        if threads:
            cmd += ["-threads", str(threads)]
        cmd += ["-i", movie]
    k = len(seeks)
    graph = "".join("[%d:v:0]trim=end_frame=1[f%d];" % (i, i) for i in range(k))
    graph += "".join("[f%d]" % i for i in range(k))
    graph += "concat=n=%d:v=1:a=0,yadif=0:-1:0,scale=%d:%d,setsar=1:1,tile=%dx%d" % (
        k, tw, th, c, r)
    return cmd + ["-filter_complex", graph, "-vframes", "1", "-vsync", "0", "-an", out]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ffmpeg")
    ap.add_argument("movie")
    ap.add_argument("b", type=int)
    ap.add_argument("c", type=int)
    ap.add_argument("r", type=int)
    ap.add_argument("w", type=int, nargs="?", default=1270)
    ap.add_argument("-o", dest="out")
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--spec", action="store_true")
    a = ap.parse_args()
    out = a.out or os.path.splitext(a.movie)[0] + "_s.jpg"
    tw, th = geometry(a.w, a.c, a.r)
    if os.path.exists(out):
        os.remove(out)
    if a.spec:
        run(sheet_command(a.ffmpeg, a.movie, a.b, tw, th, a.c, a.r, out), capture=False)
        return 0
    seeks, found, why = plan(a.ffmpeg, a.movie, a.b, a.c, a.r)
    if seeks is None:
        print("fallback: " + why, file=sys.stderr)
        run(sheet_command(a.ffmpeg, a.movie, a.b, tw, th, a.c, a.r, out), capture=False)
        return 3
    run(fast_command(a.ffmpeg, a.movie, seeks, tw, th, a.c, a.r, out, a.threads),
        capture=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
