#!/usr/bin/env python3
"""Holds esscan against ffprobe on a generated transport stream.

esscan_check.py ESSCAN KIND, KIND one of mpeg2-1080i, h264-1080p, h264-mbaff: makes the
stream with ffmpeg in a temporary directory, then checks that esscan reports the right
sizes, the picture type ffprobe reports for every picture, display-order numbers that
sort each GOP as the presentation times do, and (MPEG-2 with AC-3) one IEC 61937 burst of
the right length per AC-3 frame carrying the frame byte-swapped."""

import os
import struct
import subprocess
import sys
import tempfile

SOURCES = ["-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate={rate}",
           "-f", "lavfi", "-i", "sine=frequency=997:sample_rate=48000", "-t", "12",
           "-map", "0:v", "-map", "1:a"]
STREAM_IDS = ["-f", "mpegts", "-streamid", "0:256", "-streamid", "1:257"]
KINDS = {
    "mpeg2-1080i": ("25", ["-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2",
                           "-flags", "+ilme+ildct", "-top", "1", "-ac", "6", "-c:a", "ac3",
                           "-b:a", "448k"]),
    "h264-1080p": ("25", ["-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25",
                          "-pix_fmt", "yuv420p", "-ac", "2", "-c:a", "mp2"]),
    "h264-mbaff": ("30000/1001", ["-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25",
                                  "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme",
                                  "-x264-params", "tff=1", "-ac", "2", "-c:a", "mp2"]),
}
TYPES = {1: "I", 2: "P", 3: "B"}
AC3_FRAME_BYTES = 1792  # 448 kbit/s at 48 kHz
BURST_BYTES = 6144

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def run(argv, **kw):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, **kw).stdout


def probe_frames(ts):
    out = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "frame=pts,pict_type,interlaced_frame", "-of", "csv=p=0", ts]).decode()
    frames = {}
    interlaced = 0
    for line in out.split():
        fields = line.split(",")
        if len(fields) < 3:
            continue
        pts, pict_type, inter = fields[0], fields[1], fields[2]
        frames[int(pts)] = pict_type
        interlaced += int(inter)
    return frames, interlaced


def check_pictures(lines, frames):
    pictures = []
    for line in lines:
        pts, ptype, structure, order = (int(x) for x in line.split())
        pictures.append((pts, ptype, structure, order))
    check(len(pictures) == len(frames), f"{len(pictures)} pictures, ffprobe has {len(frames)}")
    for pts, ptype, structure, order in pictures:
        check(ptype in TYPES, f"picture at {pts} did not parse")
        if ptype in TYPES:
            check(frames.get(pts) == TYPES[ptype], f"picture at {pts}: {TYPES[ptype]}, ffprobe {frames.get(pts)}")
        check(structure == 3, f"picture at {pts}: structure {structure}")
    # Groups in decoding order, each from an intra picture to the next.
    groups = []
    for p in pictures:
        if p[1] == 1 or not groups:
            groups.append([])
        groups[-1].append(p)
    for g in groups:
        by_pts = [p[3] for p in sorted(g, key=lambda p: p[0])]
        check(all(a < b for a, b in zip(by_pts, by_pts[1:])),
              f"GOP at {g[0][0]}: order numbers {by_pts} do not follow the presentation times")
    return len(groups)


def check_bursts(ts, bursts_path, work):
    frames_path = os.path.join(work, "frames.ac3")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-map", "0:a", "-c:a", "copy",
         "-f", "ac3", frames_path])
    frames = open(frames_path, "rb").read()
    bursts = open(bursts_path, "rb").read()
    check(len(frames) % AC3_FRAME_BYTES == 0, f"AC-3 data of {len(frames)} bytes")
    count = len(frames) // AC3_FRAME_BYTES
    check(count > 300, f"only {count} AC-3 frames")
    check(len(bursts) == count * BURST_BYTES, f"{len(bursts)} burst bytes for {count} frames")
    for i in range(min(count, len(bursts) // BURST_BYTES)):
        frame = frames[i * AC3_FRAME_BYTES:(i + 1) * AC3_FRAME_BYTES]
        burst = bursts[i * BURST_BYTES:(i + 1) * BURST_BYTES]
        pa, pb, pc, pd = struct.unpack("<4H", burst[:8])
        swapped = bytes(b for k in range(0, len(frame), 2) for b in (frame[k + 1], frame[k]))
        ok = (pa == 0xF872 and pb == 0x4E1F and pc == (1 | (frame[5] & 7) << 8) and
              pd == AC3_FRAME_BYTES * 8 and burst[8:8 + AC3_FRAME_BYTES] == swapped and
              not any(burst[8 + AC3_FRAME_BYTES:]))
        check(ok, f"burst {i} does not carry AC-3 frame {i}")
        if not ok:
            break


def main():
    esscan, kind = sys.argv[1], sys.argv[2]
    rate, codec = KINDS[kind]
    with tempfile.TemporaryDirectory() as work:
        ts = os.path.join(work, kind + ".ts")
        argv = ["ffmpeg", "-nostdin", "-v", "error", "-y"] + [a.format(rate=rate) for a in SOURCES]
        run(argv + codec + STREAM_IDS + [ts])
        bursts = os.path.join(work, "bursts")
        lines = run([esscan, "--ac3", bursts, ts]).decode().splitlines()
        check(lines and lines[0] == "sequence 1920 1080", f"first line {lines[:1]}")
        frames, interlaced = probe_frames(ts)
        if kind != "h264-1080p":
            check(interlaced > 0, "the test stream is not interlaced")
        groups = check_pictures(lines[1:], frames)
        check(groups >= 10, f"only {groups} GOPs")
        if kind.startswith("mpeg2"):
            check_bursts(ts, bursts, work)
        else:
            check(os.path.getsize(bursts) == 0, "bursts written for audio that is not AC-3")
        # Refusals: a file that cannot be opened, a file without video.
        missing = subprocess.run([esscan, os.path.join(work, "missing.ts")], stderr=subprocess.PIPE)
        check(missing.returncode == 1 and missing.stderr, "a missing file is not refused")
        audio = os.path.join(work, "audio.ts")
        run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", ts, "-map", "0:a", "-c", "copy", "-t", "1",
             "-f", "mpegts", audio])
        novideo = subprocess.run([esscan, audio], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(novideo.returncode == 1 and b"no MPEG-2 or H.264 video" in novideo.stderr,
              "a stream without video is not refused")
    for f in failures[:20]:
        print("FAIL:", f)
    if failures:
        return 1
    print(f"{kind}: {len(lines) - 1} pictures in {groups} GOPs agree with ffprobe")
    return 0


if __name__ == "__main__":
    sys.exit(main())
