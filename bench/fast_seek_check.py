#!/usr/bin/env python3
"""Checks the seek primitive of the fast sheet on every movie of a corpus:
for key frames spread over the movie, the frame just before the key frame,
the key frame itself and the frame after it are each reached with
`-ss <seek_us_between(...)> -i MOVIE`, and the first frame that comes out
(shown by showinfo, time stamps relative to the seek) must be the wanted one,
with the same checksum as when the frame is reached by decoding from the start.

Usage: bench/fast_seek_check.py FFMPEG CORPUS_DIR
"""
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fast_sheet_proto as fs  # noqa: E402


def out(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode(
        "utf-8", "replace")


def main():
    ff, corpus = sys.argv[1], sys.argv[2]
    bad = 0
    for movie in sorted(glob.glob(os.path.join(corpus, "*"))):
        fmt, videos, start = fs.parse_probe(out([ff, "-i", movie]))
        if fmt not in fs.SEEKABLE_FORMATS:
            print("%-20s skipped (%s)" % (os.path.basename(movie), fmt))
            continue
        text = out([ff, "-v", "error", "-i", movie, "-map", "0:v:0", "-c", "copy",
                    "-copyts", "-f", "framecrc", "-"])
        num, den, _ = fs.parse_listing(text)
        _, _, rows = fs.parse_listing(text)
        if any(r[0] == -(2 ** 63) for r in rows):
            print("%-20s skipped (no pts)" % os.path.basename(movie))
            continue
        pts = sorted(r[0] for r in rows)
        keys = [i for i, r in enumerate(rows) if r[2]]
        # ground truth: checksums of all frames decoded from the start
        truth = {}
        for m in re.finditer(r"n: *\d+ pts: *(-?\d+) .*? checksum:([0-9A-F]+)",
                             out([ff, "-copyts", "-i", movie, "-vf", "showinfo", "-f", "null", "-"])):
            truth[int(m.group(1))] = m.group(2)
        ok = tried = 0
        step = max(1, len(keys) // 12)
        wanted = set()
        for k in keys[1::step]:
            i = pts.index(rows[k][0])
            wanted.update(pts[j] for j in (i - 2, i - 1, i, i + 1) if 1 <= j < len(pts))
        for p in sorted(wanted):
            j = [r[0] for r in rows].index(p)
            prev = pts[pts.index(p) - 1]
            ss, x = fs.seek_for(rows, j, prev, 0, num, den, start)
            o = out([ff, "-ss", ss, "-i", movie, "-vf", ("trim=start_pts=%d," % x if x else "")
                     + "showinfo", "-frames:v", "1", "-f", "null", "-"])
            m = re.search(r"n: *0 pts: *(-?\d+) .*? checksum:([0-9A-F]+)", o)
            tried += 1
            got = m.group(2) if m else None
            if got == truth.get(p):
                ok += 1
            else:
                print("  %s: -ss %s (trim %d) wanted pts %d (%s), got %s" % (
                    os.path.basename(movie), ss, x, p, truth.get(p), got))
        bad += tried - ok
        print("%-20s %d/%d seeks reached the wanted frame" % (os.path.basename(movie), ok, tried),
              flush=True)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
