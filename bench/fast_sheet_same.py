#!/usr/bin/env python3
"""Compares fast sheets with the sheet command's over a corpus of movies.

For every movie and every (B, C, R) case that the tool would run unchanged
(B <= length - 20*C*R), makes the sheet both ways and reports: "bytes" when the
two JPEG files are the same, "pixels" when their decoded pictures are (md5 of
the decoded raw video), otherwise the lowest per-tile PSNR; "fallback" when the
fast way handed the movie to the sheet command.

Usage: bench/fast_sheet_same.py FFMPEG CORPUS_DIR [W] [--threads T]
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fast_sheet_proto as fs  # noqa: E402

CASES = [  # (B, C, R, what it covers); B may be "end": the largest B allowed
    (5, 2, 2, "early start"),
    (7, 1, 3, "start between key frames"),
    (0, 3, 1, "start at 0"),
    ("end", 3, 1, "last tile near the end"),
    ("end", 1, 1, "one tile, near the end"),
]


DESIGN = "concat"


def quiet(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode(
        "utf-8", "replace")


def length_of(ff, movie):
    rep = quiet([ff, "-i", movie])
    p = rep.find("Duration: ")
    w = rep[p + 10:p + 18] if p >= 0 else ""
    m = re.match(r"(\d\d):(\d\d):(\d\d)", w)
    return (int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3))) if m else 0, rep


def decoded_md5(ff, jpg):
    out = quiet([ff, "-v", "error", "-i", jpg, "-f", "md5", "-"])
    return out.strip()


def worst_tile_psnr(ff, a, b, tw, th, c, r):
    worst = None
    for i in range(c * r):
        x, y = (i % c) * tw, (i // c) * th
        crop = "crop=%d:%d:%d:%d" % (tw, th, x, y)
        out = quiet([ff, "-v", "info", "-i", a, "-i", b, "-filter_complex",
                     "[0:v]%s[a];[1:v]%s[b];[a][b]psnr" % (crop, crop), "-f", "null", "-"])
        m = re.search(r"PSNR .* average:(\S+)", out)
        v = float("inf") if m and m.group(1) == "inf" else float(m.group(1)) if m else -1
        if worst is None or v < worst[0]:
            worst = (v, i)
    return worst


def compare(ff, movie, b, c, r, w, threads, tmp):
    tw, th = fs.geometry(w, c, r)
    plain, fast = os.path.join(tmp, "plain.jpg"), os.path.join(tmp, "fast.jpg")
    for f in (plain, fast):
        if os.path.exists(f):
            os.remove(f)
    t0 = time.time()
    quiet(fs.sheet_command(ff, movie, b, tw, th, c, r, plain))
    t_plain = time.time() - t0
    t0 = time.time()
    seeks, found, why = fs.plan_quiet(ff, movie, b, c, r)
    if seeks is None:
        return "fallback", why, t_plain, None
    if DESIGN == "inputs":
        quiet(fs.fast_command(ff, movie, seeks, tw, th, c, r, fast, threads))
    else:
        num, den, start = fs.LAST_TB
        lst = os.path.join(tmp, "list.ffconcat")
        with open(lst, "w") as f:
            f.write(fs.concat_list(os.path.abspath(movie), seeks, num, den, start))
        rep = quiet(fs.concat_command(ff, lst, seeks, num, den, start, tw, th, c, r, fast))
        if not fs.check_selected(rep, seeks, num, den, c * r):
            return "self-check failed", "", t_plain, None
    t_fast = time.time() - t0
    if not os.path.exists(plain) or not os.path.exists(fast):
        return "MISSING", "plain=%s fast=%s" % (os.path.exists(plain), os.path.exists(fast)), t_plain, t_fast
    note = "%d frames selected" % found
    lead = sum(1 for s in seeks if s[1])
    if lead:
        note += ", %d on leading pictures" % lead
    if open(plain, "rb").read() == open(fast, "rb").read():
        return "bytes", note, t_plain, t_fast
    if decoded_md5(ff, plain) == decoded_md5(ff, fast):
        return "pixels", note, t_plain, t_fast
    v, i = worst_tile_psnr(ff, plain, fast, tw, th, c, r)
    return "PSNR %.2f dB (tile %d)" % (v, i + 1), note, t_plain, t_fast


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ffmpeg")
    ap.add_argument("corpus")
    ap.add_argument("w", type=int, nargs="?", default=1270)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--cases", help="B:CxR,... instead of the built-in table")
    ap.add_argument("--design", choices=["inputs", "concat"], default="concat")
    ap.add_argument("--only", help="only movies whose name holds this text")
    a = ap.parse_args()
    global CASES, DESIGN
    DESIGN = a.design
    fs.DESIGN = a.design
    if a.cases:
        CASES = []
        for c in a.cases.split(","):
            b, g = c.split(":")
            cc, rr = g.split("x")
            CASES.append((b if b == "end" else int(b), int(cc), int(rr), "sweep"))
    print("| movie | B | CxR | result | note | plain s | fast s |")
    print("|---|---|---|---|---|---|---|")
    bad = 0
    with tempfile.TemporaryDirectory() as tmp:
        for movie in sorted(glob.glob(os.path.join(a.corpus, "*"))):
            if movie.endswith(".jpg") or (a.only and a.only not in movie):
                continue
            length, _ = length_of(a.ffmpeg, movie)
            for b, c, r, what in CASES:
                n = c * r
                if b == "end":
                    b = length - 20 * n
                if b < 0 or b > length - 20 * n:
                    continue
                res, note, ts, tf = compare(a.ffmpeg, movie, b, c, r, a.w, a.threads, tmp)
                if not (res in ("bytes", "pixels", "fallback")):
                    bad += 1
                print("| %s | %d | %dx%d | %s | %s; %s | %.2f | %s |" % (
                    os.path.basename(movie), b, c, r, res, what, note, ts,
                    "-" if tf is None else "%.2f" % tf), flush=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
