#!/usr/bin/env python3
"""Holds tsgen's subtitled streams against ffprobe.

tsgen_check.py MEDIA_DIR: both subtitled media keep the source's video and audio packets
and PIDs, and add a DVB subtitle stream on PID 258 whose decoded subtitles alternate
between two rectangles and a clear screen every 2 s, shown for 1 s; the display
definition segment (type 0x14) is in every packet of one stream and in none of the other."""

import os
import subprocess
import sys

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)


def probe(path, *args):
    return subprocess.run(["ffprobe", "-v", "error"] + list(args) + [path], check=True,
                          stdout=subprocess.PIPE).stdout.decode()


def streams(path):
    out = probe(path, "-show_entries", "stream=id,codec_name", "-of", "csv=p=0")
    # Each stream is listed under its programme and on its own: count it once.
    return sorted(set(tuple(line.split(",")[:2]) for line in out.split()))


def packet_sizes(path, selector):
    out = probe(path, "-select_streams", selector, "-show_entries", "packet=size,pts", "-of", "csv=p=0")
    return out.split()


def subtitle_packets(path):
    """The subtitle stream's packets as (pts, data bytes)."""
    out = probe(path, "-select_streams", "s:0", "-show_packets", "-show_data")
    packets, pts, data, in_data = [], None, bytearray(), False
    for line in out.splitlines():
        if line.startswith("pts="):
            pts = int(line[4:])
        elif line.startswith("data="):
            in_data, data = True, bytearray()
        elif line.startswith("[/PACKET]"):
            packets.append((pts, bytes(data)))
            in_data = False
        elif in_data and ":" in line:
            hexpart = line.split(":", 1)[1][:40]
            data.extend(bytes.fromhex(hexpart.replace(" ", "")))
    return packets


def segment_types(data):
    """Segment types of a DVB subtitle packet (behind its 0x20 0x00 prefix)."""
    types, i = [], 2 if data[:2] == b"\x20\x00" else 0
    while i + 6 <= len(data) and data[i] == 0x0F:
        types.append(data[i + 1])
        i += 6 + (data[i + 4] << 8 | data[i + 5])
    return types


def decoded(path):
    """(pts, rectangles) of every decoded subtitle."""
    out = probe(path, "-select_streams", "s:0", "-show_entries", "frame=pts:subtitle=num_rects",
                "-show_frames", "-of", "compact=p=0")
    result = []
    for line in out.splitlines():
        fields = dict(f.split("=", 1) for f in line.split("|") if "=" in f)
        if "num_rects" in fields:
            result.append(int(fields["num_rects"]))
    return result


def main():
    media = sys.argv[1]
    source = os.path.join(media, "mpeg2_1080i25_ac3.ts")
    for name, with_dds in (("mpeg2_1080i25_subs_dds.ts", True), ("mpeg2_1080i25_subs_nodds.ts", False)):
        path = os.path.join(media, name)
        check(streams(path) == sorted(streams(source) + [("dvb_subtitle", "0x102")]),
              f"{name}: streams {streams(path)}")
        for selector in ("v:0", "a:0"):
            check(packet_sizes(path, selector) == packet_sizes(source, selector),
                  f"{name}: {selector} packets differ from the source's")
        packets = subtitle_packets(path)
        check(len(packets) == 12, f"{name}: {len(packets)} subtitle packets, not 6 shown and 6 cleared")
        times = [p for p, _ in packets]
        steps = [b - a for a, b in zip(times, times[1:])]
        check(steps == [90000] * (len(times) - 1), f"{name}: subtitle times step by {steps}")
        for pts, data in packets:
            types = segment_types(data)
            check((0x14 in types) == with_dds, f"{name}: packet at {pts} has segments {types}")
            check(0x10 in types and types[-1] == 0x80, f"{name}: packet at {pts} is no whole page ({types})")
        rects = decoded(path)
        check(rects == [2, 0] * 6, f"{name}: decoded rectangles {rects}")
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("tsgen: both subtitled streams agree with ffprobe")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
