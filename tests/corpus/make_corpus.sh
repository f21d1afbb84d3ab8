#!/bin/sh
# Makes a small corpus of test movies for the fast-sheet work: one file per
# container/codec/timing case that the seek-based sheet has to get right.
# Usage: tests/corpus/make_corpus.sh OUTDIR [ffmpeg]
# About 25 s of CPU on 2 cores; every movie is 320x180 (or smaller) and
# 70-130 s long, with moving content so that neighbouring frames differ.
set -eu
OUT=${1:?usage: make_corpus.sh OUTDIR [ffmpeg]}
FF=${2:-ffmpeg}
mkdir -p "$OUT"
ff() { "$FF" -nostdin -hide_banner -loglevel error -y "$@"; }
SRC="testsrc2=size=320x180:rate=25"

# H.264, long GOP (250) with B-frames, AAC audio that starts before the video
# (encoder priming), so the file's start time is not the video's.
ff -f lavfi -i "$SRC:duration=100" -f lavfi -i "sine=frequency=440:duration=100" \
   -c:v libx264 -preset veryfast -g 250 -bf 3 -pix_fmt yuv420p -c:a aac -b:a 48k \
   "$OUT/h264_long_gop.mp4" &
# H.264, short GOP (12) with B-frames, in Matroska.
ff -f lavfi -i "$SRC:duration=90" -c:v libx264 -preset veryfast -g 12 -keyint_min 12 -bf 2 \
   -pix_fmt yuv420p "$OUT/h264_short_gop.mkv" &
# HEVC at 29.97 (open GOP, CRA key frames with leading pictures: x265's default;
# a short GOP so that sheet frames often fall on leading pictures).
ff -f lavfi -i "testsrc2=size=320x180:rate=30000/1001:duration=80" -c:v libx265 -preset ultrafast \
   -x265-params log-level=error:keyint=30 \
   -pix_fmt yuv420p "$OUT/hevc.mp4" &
wait
# MPEG-2, interlaced, top field first (in Matroska) and bottom field first (in
# Matroska and in an MPEG program stream); the content is interlaced
# (tinterlace), flagged so.
ff -f lavfi -i "testsrc2=size=320x180:rate=50:duration=90" -vf "tinterlace=interleave_top,setfield=tff" \
   -c:v mpeg2video -flags +ildct+ilme -top 1 -g 15 -bf 2 -b:v 800k "$OUT/mpeg2_tff.mkv" &
ff -f lavfi -i "testsrc2=size=320x180:rate=50:duration=90" -vf "tinterlace=interleave_bottom,setfield=bff" \
   -c:v mpeg2video -flags +ildct+ilme -top 0 -g 15 -bf 2 -b:v 800k "$OUT/mpeg2_bff.mpg" &
ff -f lavfi -i "testsrc2=size=320x180:rate=50:duration=90" -vf "tinterlace=interleave_bottom,setfield=bff" \
   -c:v mpeg2video -flags +ildct+ilme -top 0 -g 15 -bf 2 -b:v 800k "$OUT/mpeg2_bff.mkv" &
# MPEG-4 part 2 in AVI, with and without B-frames.
ff -f lavfi -i "$SRC:duration=90" -c:v mpeg4 -q:v 5 -g 100 -bf 0 "$OUT/mpeg4_nob.avi" &
ff -f lavfi -i "$SRC:duration=90" -c:v mpeg4 -q:v 5 -g 100 -bf 2 "$OUT/mpeg4_bf.avi" &
wait
# VP9 in Matroska (alt-ref frames: invisible packets).
ff -f lavfi -i "testsrc2=size=160x90:rate=25:duration=75" -c:v libvpx-vp9 -deadline realtime -cpu-used 8 \
   -g 60 -b:v 200k "$OUT/vp9.mkv" &
# Variable frame rate: frame durations 53, 53, 14 ms repeating (MP4, time scale 1000).
ff -f lavfi -i "$SRC:duration=100" -vf "setpts='(N*0.04+0.013*mod(N\,3))/TB'" -fps_mode vfr \
   -c:v libx264 -preset veryfast -g 100 -bf 2 -video_track_timescale 1000 "$OUT/vfr.mp4" &
# 29.97 frames a second.
ff -f lavfi -i "testsrc2=size=320x180:rate=30000/1001:duration=100" -c:v libx264 -preset veryfast \
   -g 60 -bf 2 "$OUT/ntsc_2997.mp4" &
wait
# Start time not 0: MPEG-TS (1.4 s by default) and an MP4 shifted by 10 s.
ff -f lavfi -i "$SRC:duration=90" -c:v libx264 -preset veryfast -g 50 -bf 2 "$OUT/start_ts.ts" &
ff -f lavfi -i "$SRC:duration=90" -c:v libx264 -preset veryfast -g 50 -bf 2 -output_ts_offset 10 \
   "$OUT/start_offset.mp4" &
# A raw H.264 elementary stream: no index, no time stamps (needs the fallback).
ff -f lavfi -i "$SRC:duration=90" -c:v libx264 -preset veryfast -g 50 -bf 2 -f h264 "$OUT/raw_stream.h264" &
wait
# HEVC with x265's defaults (open groups of 250 frames, CRA key frames).
ff -f lavfi -i "$SRC:duration=280" -c:v libx265 -preset ultrafast -x265-params log-level=error \
   -pix_fmt yuv420p "$OUT/hevc_defaults.mp4" &
# A sparse time line: one frame every 15 s for 10 minutes.
ff -f lavfi -i "$SRC:duration=600" -vf "select='not(mod(n\,375))',setpts=N*15/TB" -fps_mode vfr \
   -c:v libx264 -preset veryfast -pix_fmt yuv420p -video_track_timescale 1000 "$OUT/sparse.mp4" &
# A gap in the time line: frames from 0 to 50 s, then from 200 to 250 s.
ff -f lavfi -i "$SRC:duration=100" -vf "setpts='if(gte(T\,50)\,PTS+150/TB\,PTS)'" -fps_mode vfr \
   -c:v libx264 -preset veryfast -g 50 -pix_fmt yuv420p "$OUT/gapped.mp4" &
wait
# H.264 with periodic intra refresh: one IDR picture at the start, then key
# frames every 25 s that are recovery points, not IDR pictures. x264 moves
# the refresh a column of macroblocks a frame at the least: at 2 frames a
# second the 20 columns take 10 s, so tiles soon after a key frame show it.
ff -f lavfi -i "testsrc2=size=320x180:rate=2:duration=100" -c:v libx264 -preset veryfast \
   -x264-params intra-refresh=1:keyint=50 -pix_fmt yuv420p "$OUT/intra_refresh.mp4" &
# 10 bits a sample: H.264 High 10, and HEVC Main 10 with closed groups.
ff -f lavfi -i "$SRC:duration=100" -c:v libx264 -preset veryfast -g 50 -bf 2 \
   -pix_fmt yuv420p10le "$OUT/h264_10bit.mp4" &
ff -f lavfi -i "$SRC:duration=100" -c:v libx265 -preset ultrafast \
   -x265-params log-level=error:keyint=50:open-gop=0 -pix_fmt yuv420p10le "$OUT/hevc_main10.mkv" &
wait
ls -l "$OUT"
