#!/usr/bin/env python3
"""Checks the concat design's frame picking on leading pictures (frames shown
before the key frame that they follow in decode order, as open-GOP HEVC has):
for each such frame, a two-entry list (the first frame after 0, then the
leading picture) goes through the concat demuxer and the slot select; the
second selected frame's checksum (showinfo) must match the frame's checksum
when decoded from the start.

Usage: bench/fast_concat_check.py FFMPEG MOVIE [how many]
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fast_sheet_proto as fs  # noqa: E402


def out(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout.decode(
        "utf-8", "replace")


def main():
    ff, movie = sys.argv[1], sys.argv[2]
    many = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    _, _, start = fs.parse_probe(out([ff, "-i", movie]))
    text = out([ff, "-v", "error", "-i", movie, "-map", "0:v:0", "-c", "copy", "-copyts",
                "-f", "framecrc", "-"])
    num, den, rows = fs.parse_listing(text)
    truth = {int(m.group(1)): m.group(2) for m in re.finditer(
        r"n: *\d+ pts: *(-?\d+) .*? checksum:([0-9A-F]+)",
        out([ff, "-copyts", "-i", movie, "-vf", "showinfo", "-f", "null", "-"]))}
    pts = sorted(r[0] for r in rows)
    lead = []
    key = None
    for j, r in enumerate(rows):
        if r[2]:
            key = r
        elif key is not None and r[0] < key[0] and key is not rows[0]:
            lead.append(j)
    step = max(1, len(lead) // many)
    bad = tried = 0
    with tempfile.TemporaryDirectory() as tmp:
        for j in lead[::step][:many]:
            p = rows[j][0]
            prev = pts[pts.index(p) - 1]
            e = fs.seek_for(rows, j, prev, 0, num, den, start)
            first = (fs.fmt_us(0), 0, pts[[x >= 0 for x in pts].index(True)], start)
            seeks = [first, e]
            lst = os.path.join(tmp, "l.ffconcat")
            open(lst, "w").write(fs.concat_list(os.path.abspath(movie), seeks, num, den, start))
            cmd = fs.concat_command(ff, lst, seeks, num, den, start, 64, 36, 2, 1, "x.jpg")
            vf = cmd[cmd.index("-vf") + 1].split(",yadif")[0] + ",showinfo"
            o = out(cmd[:cmd.index("-vf")] + ["-vf", vf, "-f", "null", "-"])
            sums = re.findall(r"n: *\d+ pts: *-?\d+ .*? checksum:([0-9A-F]+)", o)
            tried += 1
            ok = len(sums) >= 2 and sums[1] == truth.get(p)
            bad += not ok
            print("pts %d (seek %s, x %d): %s" % (p, e[0], e[1], "ok" if ok else "WRONG %s" % sums))
    print("%d/%d leading pictures picked right" % (tried - bad, tried))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
