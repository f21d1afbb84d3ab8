#!/usr/bin/env python3
"""Prototype of the opt-in fast contact sheet.

The sheet command seeks to B and decodes every frame up to the last tile; the
fast sheet lists packet time stamps (demuxing only), works out which frames
the sheet's select filter would take, reaches each of them with a seek of its
own, and runs the very same yadif/scale/setsar/tile chain over them.

Usage:
  bench/fast_sheet_proto.py FFMPEG MOVIE B C R [W] [-o SHEET.jpg] [--threads T]
                            [--design concat|inputs] [--plain]
Prints every command line it runs (one line each, prefixed with "$ ").
--plain runs the sheet command itself instead (for comparisons).
Exit status 0 on a sheet made the fast way, 3 when the movie needs the
sheet command (the reason goes to stderr and the sheet command is then run).
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import time

DESIGN = "concat"   # or "inputs" (one -ss input per frame)
SELECT = "select=isnan(prev_selected_t)+gte(t-prev_selected_t\\,20)"
# Containers whose demuxer seeks through an index to a key frame at or before
# the wanted time (and gives each packet its presentation time stamp).
SEEKABLE_FORMATS = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi"}


def geometry(w, c, r):
    # Python's round() rounds halves to even, as the tool does.
    return int(round(w / c)), int(round((w / 1.763888) / r))


# PROTO_WRAP="taskset -c 0,1" (say) runs every ffmpeg under that prefix.
# Each command's wall time and peak RSS (from wait4) go to stderr.
WRAP = shlex.split(os.environ.get("PROTO_WRAP", ""))


def run(cmd, capture=True):
    print("$ " + " ".join(shlex.quote(a) for a in cmd), flush=True)
    t0 = time.time()
    p = subprocess.Popen(WRAP + cmd, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                         stderr=subprocess.STDOUT if capture else subprocess.DEVNULL)
    data = p.stdout.read() if capture else b""
    _, _, ru = os.wait4(p.pid, 0)
    print("  -> %.3f s, max RSS %d MB" % (time.time() - t0, ru.ru_maxrss // 1024),
          file=sys.stderr, flush=True)
    return data.decode("utf-8", "replace")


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
    """framecrc text -> (tb_num, tb_den, rows) with rows = [(pts, dts, key)]
    in the listing's (decode) order; key is True for a key-frame packet (no
    ", F=0x.." field, or one with bit 0 set)."""
    m = re.search(r"^#tb 0: (\d+)/(\d+)$", text, re.M)
    if not m:
        return None
    num, den = int(m.group(1)), int(m.group(2))
    rows = []
    for line in text.splitlines():
        if line.startswith("0,"):
            f = [x.strip() for x in line.split(",")]
            flags = [x for x in f[6:] if x.startswith("F=")]
            key = (int(flags[0][2:], 16) & 1) == 1 if flags else True
            rows.append((int(f[2]), int(f[1]), key))
    return num, den, rows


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
    num, den, rows = parsed
    r = build_plan(rows, num, den, start, b, n)
    if isinstance(r, str):
        return None, None, r
    seeks, found, last_t = r
    if DESIGN == "concat" and any(x for _, x, _, _ in seeks):
        # Spliced after other frames, the decoder keeps what it holds (no
        # IDR, no end of stream): a leading picture's references are not the
        # ones a clean start gives.
        return None, None, "a sheet frame is a leading picture"
    if found < n + 1 and last_t > limit - 2:
        return None, None, "listing too short"
    global LAST_TB
    LAST_TB = (num, den, start)
    return seeks, found, "ok"


def build_plan(rows, num, den, start, b, n):
    """The pure rule. rows: the listing after `-ss B` (pts/dts shifted by the
    seek, decode order). Returns (seeks, frames found, last listed t) where
    seeks = [(ss text, pts offset X)], one per frame that the sheet's select
    takes (at most n+1): `-ss <ss>` and then the first frame with pts >= X;
    or a text saying why the sheet command must be used."""
    if any(p == -(2 ** 63) for p, _, _ in rows):
        return "packets without presentation time stamps"
    if not rows[0][2]:
        return "listing does not start at a key frame"
    # Leading pictures of the key frame the seek lands on (decoded after it,
    # shown before it) are dropped by the decoder after a seek.
    k0 = rows[0][0]
    order = [i for i, (p, _, _) in enumerate(rows) if i == 0 or p >= k0]
    order.sort(key=lambda i: rows[i][0])
    q = [rows[i][0] for i in order]
    first = max(0, sum(1 for x in q if x < 0) - 1)
    if len(set(q[first:])) != len(q) - first:
        return "repeated time stamps"
    sel = select_frames(q, num, den, n + 1)
    t_b = us_to_ticks(start + b * 1000000, num, den)   # -ts_offset in ticks
    seeks = [(str(b), 0, q[sel[0]] + t_b, start + b * 1000000)]
    for s in sel[1:]:
        r = seek_for(rows, order[s], q[s - 1] + t_b, t_b, num, den, start)
        if isinstance(r, str):
            return r
        seeks.append(r)
    return seeks, len(sel), q[-1] * num / den


def seek_for(rows, j, prev, t_b, num, den, start):
    """How to reach the frame of listing row j (decode order) by a seek of its
    own: (ss text, X) = `-ss <ss> -i MOVIE` and then the first frame whose pts
    is at least X. prev: pts of the frame shown just before it; pts here are
    the movie's own (row pts + t_b)."""
    p = rows[j][0] + t_b
    keys = [i for i in range(j + 1) if rows[i][2]]
    kl = keys[-1]
    if rows[kl][0] <= rows[j][0]:
        # The seek's own threshold picks it: the first frame at or after -ss.
        u = seek_us_between(prev, p, num, den)
        if u is None:
            return "frames closer than a microsecond"
        return fmt_us(u - start), 0, p, u
    # The target is a leading picture of key frame kl (decoded after it, shown
    # before it), which a decoder drops when it starts at kl: seek to the key
    # frame before, between its pts and kl's dts (whichever of the two the
    # demuxer's index holds), and pick the target by its pts.
    if len(keys) < 2:
        return "leading picture without an earlier key frame"
    kp = keys[-2]
    lo_t, hi_t = rows[kp][0] + t_b, rows[kl][1] + t_b
    if not lo_t < hi_t:
        return "key frames too close"
    u = seek_us_between(lo_t, hi_t, num, den)
    return fmt_us(u - start), p - us_to_ticks(u, num, den), p, u


def fast_command(ff, movie, seeks, tw, th, c, r, out, threads):
    cmd = [ff]
    for ss, _, _, _ in seeks:
        cmd += ["-ss", ss]
        if threads:
            cmd += ["-threads", str(threads)]
        cmd += ["-i", movie]
    k = len(seeks)
    graph = "".join("[%d:v:0]%strim=end_frame=1[f%d];" % (
        i, "trim=start_pts=%d," % s[1] if s[1] else "", i) for i, s in enumerate(seeks))
    graph += "".join("[f%d]" % i for i in range(k))
    graph += "concat=n=%d:v=1:a=0,yadif=0:-1:0,scale=%d:%d,setsar=1:1,tile=%dx%d" % (
        k, tw, th, c, r)
    return cmd + ["-filter_complex", graph, "-vframes", "1", "-vsync", "0", "-an", out]


SLOT_S = 1000    # each sheet frame gets a slot of its own, 1000 s long
MID_S = 500      # and lies at 500 s into its slot (from the second on)


def us_for_ticks(d, num, den):
    """A microsecond value v with av_rescale_q(v, AV_TIME_BASE_Q, tb) == d:
    the middle of the range of such values."""
    lo = ceil_div((2 * d - 1) * num * 1000000, 2 * den)    # round(v) >= d
    hi = ceil_div((2 * d + 1) * num * 1000000, 2 * den) - 1  # round(v) <= d
    if d < 0:
        return -us_for_ticks(-d, num, den)
    return (lo + hi) // 2


def concat_plan(seeks, num, den):
    """Slot starts S_k (us) and the select threshold for the concat design.
    The concat demuxer gives a packet of entry k the pts
    p + av_rescale_q(S_k - inpoint_k) (S_k: the sum of the entries' durations
    before it), so S_k is chosen to put the wanted frame at exactly
    k*SLOT + MID ticks (entry 0 starts at 0: its frame is the first at or
    after 0, as after `-ss B`)."""
    slot = us_to_ticks(SLOT_S * 1000000, num, den)
    mid = us_to_ticks(MID_S * 1000000, num, den)
    starts = [0]
    for k, (ss, x, p, u) in enumerate(seeks[1:], 1):
        starts.append(u + us_for_ticks(k * slot + mid - p, num, den))
    return starts, slot, mid


def expected_pts(seeks, num, den):
    """pts that the showinfo after select must print, in this order."""
    starts, slot, mid = concat_plan(seeks, num, den)
    first = seeks[0][2] + us_to_ticks(-seeks[0][3], num, den)
    return [first] + [k * slot + mid for k in range(1, len(seeks))]


def check_selected(report, seeks, num, den, tiles):
    """True when the sheet run's showinfo lines ("n: <i> pts: <pts> ...")
    show the wanted frames in the wanted order (the first `tiles` + 1, or
    all of them when fewer)."""
    got = [int(m.group(1)) for m in re.finditer(r"\] n: *\d+ pts: *(-?\d+) ", report)]
    want = expected_pts(seeks, num, den)[:tiles + 1]
    return got[:len(want)] == want[:len(got)] and len(got) >= min(len(want), tiles)


def concat_list(movie, seeks, num, den, start):
    """ffconcat text: one entry per sheet frame, read from its seek point
    (inpoint, the movie's own time) to just after the frame (outpoint, by
    dts), with a duration that places the next entry's slot."""
    starts, slot, mid = concat_plan(seeks, num, den)
    q = "'" + movie.replace("'", "'\\''") + "'"
    out = ["ffconcat version 1.0"]
    for k, (ss, x, p, u) in enumerate(seeks):
        out += ["file " + q, "inpoint " + fmt_us(u),
                "outpoint " + fmt_us(rescale_near_inf(p, num * 1000000, den) + 1)]
        if k + 1 < len(seeks):
            out.append("duration " + fmt_us(starts[k + 1] - starts[k]))
    return "\n".join(out) + "\n"


def concat_command(ff, listfile, seeks, num, den, start, tw, th, c, r, out):
    """One input, one decoder: the concat demuxer reads the entries one after
    the other; select keeps the first frame at or after each slot's wanted
    time (register 0 holds the next threshold)."""
    starts, slot, mid = concat_plan(seeks, num, den)
    sel = "select=if(gte(pts\\,ld(0))\\,st(0\\,(floor(pts/%d)+1)*%d+%d)),showinfo" % (
        slot, slot, mid)
    return [ff, "-copyts", "-f", "concat", "-safe", "0", "-i", listfile, "-vf",
            sel + ",yadif=0:-1:0,scale=%d:%d,setsar=1:1,tile=%dx%d" % (tw, th, c, r),
            "-vframes", "1", "-vsync", "0", "-an", out]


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
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--design", choices=["inputs", "concat"], default="concat")
    a = ap.parse_args()
    global DESIGN
    DESIGN = a.design
    out = a.out or os.path.splitext(a.movie)[0] + "_s.jpg"
    tw, th = geometry(a.w, a.c, a.r)
    if os.path.exists(out):
        os.remove(out)
    if a.plain:
        run(sheet_command(a.ffmpeg, a.movie, a.b, tw, th, a.c, a.r, out), capture=False)
        return 0
    seeks, found, why = plan(a.ffmpeg, a.movie, a.b, a.c, a.r)
    if seeks is None:
        print("fallback: " + why, file=sys.stderr)
        run(sheet_command(a.ffmpeg, a.movie, a.b, tw, th, a.c, a.r, out), capture=False)
        return 3
    if a.design == "inputs":
        run(fast_command(a.ffmpeg, a.movie, seeks, tw, th, a.c, a.r, out, a.threads),
            capture=False)
        return 0
    num, den, start = LAST_TB
    listfile = out + ".ffconcat"
    with open(listfile, "w") as f:
        f.write(concat_list(os.path.abspath(a.movie), seeks, num, den, start))
    print("# " + listfile + ":\n" + open(listfile).read().replace("\n", "\n#   "))
    rep = run(concat_command(a.ffmpeg, listfile, seeks, num, den, start, tw, th, a.c, a.r, out))
    os.remove(listfile)
    if not check_selected(rep, seeks, num, den, a.c * a.r):
        print("fallback: the sheet run did not pick the planned frames", file=sys.stderr)
        run(sheet_command(a.ffmpeg, a.movie, a.b, tw, th, a.c, a.r, out), capture=False)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
