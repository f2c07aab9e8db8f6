#!/usr/bin/env python3
"""Makes the player's test media with ffmpeg, and reference extracts of them.

player_media.py OUT_DIR [--tsgen PATH] [--bench] [--jobs N] [--only NAME...]

Every medium is 12 s of testsrc2 pictures with a 997 Hz sine (or eight tones), video on
PID 256 and audio on PID 257 (and 258). Beside each NAME.ts lie:
  NAME.video  the coded pictures as an elementary stream (ffmpeg -c copy), in decoding order
  NAME.ac3    the AC-3 frames, for the AC-3 media
  NAME.pcm    the decoded audio as 16-bit little-endian samples (all channels interleaved,
              at the stream's own rate), for the PCM and the AAC media
With --tsgen, two more media carry a DVB subtitle stream on PID 258 (with and without a
display definition). mpeg2_1080i2997_pulldown is film material coded for 3:2 pull-down:
ffmpeg's progressive pictures with their headers rewritten (an interlaced sequence, the
repeated-field cadence, 16 bytes of zero stuffing after every picture); its NAME.video is
that rewritten elementary stream. mpeg2_1080i2997_film_to_video is made the same way
with an edit from film to video: the cadence for 6 s, then progressive frames without
repeated fields. With --bench only the two 60 s streams of the throughput benchmarks
are made (no extracts).

A file is made again only when its recorded command line differs (NAME.args) or it is
missing; the media are made in parallel."""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys

SECONDS = "12"
STREAM_IDS = ["-f", "mpegts", "-streamid", "0:256", "-streamid", "1:257"]
MPEG2_1080I = ["-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2",
               "-flags", "+ilme+ildct", "-top", "1"]
AC3_51 = ["-ac", "6", "-c:a", "ac3", "-b:a", "448k"]
H264 = ["-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-pix_fmt", "yuv420p"]
H264_MBAFF = H264 + ["-flags", "+ildct+ilme", "-x264-params", "tff=1"]
EIGHT_TONES = [300, 500, 700, 900, 1100, 1300, 1500, 1700]


def video_source(size, rate, extra=""):
    return ["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}{extra}"]


def sine_source(rate=48000, frequency=997):
    return ["-f", "lavfi", "-i", f"sine=frequency={frequency}:sample_rate={rate}"]


def tone_source():
    tones = "|".join(f"0.5*sin(2*PI*{f}*t)" for f in EIGHT_TONES)
    return ["-f", "lavfi", "-i", f"aevalsrc={tones}:c=7.1:s=48000"]


def medium(sources, codecs, seconds=SECONDS, maps=("-map", "0:v", "-map", "1:a"), ids=STREAM_IDS):
    return sources + ["-t", seconds] + list(maps) + codecs + ids


# name: (ffmpeg arguments before the output file, reference extracts)
MEDIA = {
    # MPEG-2 1080i25 with AC-3 5.1 at 448 kbit/s: the pass-through stream.
    "mpeg2_1080i25_ac3": (medium(video_source("1920x1080", 25) + sine_source(),
                                 MPEG2_1080I + AC3_51), ("video", "ac3")),
    # H.264 1080p25 with MP2 stereo.
    "h264_1080p25_mp2": (medium(video_source("1920x1080", 25) + sine_source(),
                                H264 + ["-ac", "2", "-c:a", "mp2", "-b:a", "192k"]), ("video",)),
    # H.264 1080i29.97 MBAFF with AAC 5.1 at 44.1 kHz: the sample-rate converter.
    "h264_1080i2997_aac": (medium(video_source("1920x1080", "30000/1001") + sine_source(44100),
                                  H264_MBAFF + ["-ac", "6", "-ar", "44100", "-c:a", "aac"]),
                           ("video", "pcm")),
    # Eight channels of SMPTE 302M PCM, eight distinct tones, under MPEG-2 1080i29.97.
    "mpeg2_1080i2997_s302m": (medium(video_source("1920x1080", "30000/1001") + tone_source(),
                                     MPEG2_1080I + ["-c:a", "s302m", "-sample_fmt", "s16", "-strict", "-2"]),
                              ("video", "pcm")),
    # MPEG-2 720p59.94 (a standard format) and 1280 x 718 (refused).
    "mpeg2_720p5994_ac3": (medium(video_source("1280x720", "60000/1001") + sine_source(),
                                  ["-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2"] + AC3_51),
                           ("video",)),
    "mpeg2_1280x718_ac3": (medium(video_source("1280x718", "60000/1001") + sine_source(),
                                  ["-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-bf", "2"] + AC3_51),
                           ()),
    # Two audio streams for the selection files: AC-3 5.1 with 997 Hz on PID 257, MP2 stereo
    # with 440 Hz on PID 258.
    "mpeg2_1080i25_two_audio": (medium(video_source("1920x1080", 25) + sine_source() +
                                       sine_source(frequency=440),
                                       MPEG2_1080I + ["-ac:a:0", "6", "-c:a:0", "ac3", "-b:a:0", "448k",
                                                      "-ac:a:1", "2", "-c:a:1", "mp2", "-b:a:1", "192k"],
                                       maps=("-map", "0:v", "-map", "1:a", "-map", "2:a"),
                                       ids=STREAM_IDS + ["-streamid", "2:258"]), ("video",)),
    # MPEG-2 720p25 with intra pictures at 0 s, 1 s and 14 s only, 20 s: the GOP limit
    # forces a new detection 251 frames after the second, which finds the third.
    "mpeg2_720p25_long_gop": (medium(video_source("1280x720", 25) + sine_source(),
                                     ["-c:v", "mpeg2video", "-b:v", "2M", "-g", "400", "-bf", "2",
                                      "-force_key_frames", "0,1,14", "-sc_threshold", "1000000000",
                                      "-ac", "2", "-c:a", "mp2", "-b:a", "192k"],
                                     seconds="20"), ()),
    # Coded pictures over 2 MiB: full noise from 6 to 6.2 s at a fixed fine quantiser.
    "mpeg2_1080i25_big_pictures": (medium(video_source("1920x1080", 25,
                                                       ",noise=alls=100:allf=t+u:enable='between(t,6,6.2)'") +
                                          sine_source(),
                                          ["-c:v", "mpeg2video", "-q:v", "2", "-g", "12", "-bf", "2",
                                           "-flags", "+ilme+ildct", "-top", "1"] + AC3_51), ("video",)),
}

# The 60 s streams of the throughput benchmarks.
BENCH_MEDIA = {
    "bench_mpeg2_1080i25_20M_ac3": (medium(video_source("1920x1080", 25) + sine_source(),
                                           ["-c:v", "mpeg2video", "-b:v", "20M", "-maxrate", "20M",
                                            "-bufsize", "9781248", "-g", "12", "-bf", "2",
                                            "-flags", "+ilme+ildct", "-top", "1"] + AC3_51, seconds="60"), ()),
    "bench_h264_1080i2997_aac": (medium(video_source("1920x1080", "30000/1001") + sine_source(44100),
                                        H264_MBAFF + ["-ac", "6", "-ar", "44100", "-c:a", "aac"], seconds="60"), ()),
}

# Media made from another one by tsgen: name: (source, tsgen options).
SUBTITLED = {
    "mpeg2_1080i25_subs_dds": ("mpeg2_1080i25_ac3", []),
    "mpeg2_1080i25_subs_nodds": ("mpeg2_1080i25_ac3", ["--no-display-definition"]),
}

FFMPEG = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y"]

# Film material for 3:2 pull-down: 288 progressive pictures at 29.97 (9.6 s), rewritten so
# that they play 12 s, then put with 12 s of MP2 stereo into a transport stream.
PULLDOWN = "mpeg2_1080i2997_pulldown"
# An edit from film to video in one stream: 144 pictures in the cadence (6 s), then 180
# plain progressive frames of two fields each (6 s).
FILM_TO_VIDEO = "mpeg2_1080i2997_film_to_video"
# name: (pictures, pictures in the cadence)
PULLDOWN_MEDIA = {PULLDOWN: (288, 288), FILM_TO_VIDEO: (324, 144)}
PULLDOWN_STUFFING = 16
# (top_field_first, repeat_first_field) of the four pictures of the cadence: 3, 2, 3, 2 fields.
PULLDOWN_CADENCE = [(1, 1), (0, 0), (0, 1), (1, 0)]


def pulldown_pictures(count):
    return (FFMPEG + video_source("1920x1080", "30000/1001") +
            ["-frames:v", str(count), "-c:v", "mpeg2video", "-b:v", "8M", "-g", "12", "-bf", "0",
             "-f", "mpeg2video"])


def rewrite_for_pulldown(data, film=None):
    """The elementary stream with an interlaced sequence extension, every picture
    progressive_frame with the cadence's field flags (the first film pictures; every
    later one top field first without a repeated field), and zero stuffing at every
    picture's end (before the next picture, GOP or sequence header, and at the end)."""
    starts = []
    at = data.find(b"\0\0\1")
    while at >= 0:
        starts.append(at)
        at = data.find(b"\0\0\1", at + 3)
    out = bytearray(data[:starts[0]] if starts else data)
    picture = -1
    in_slices = False
    for i, start in enumerate(starts):
        unit = bytearray(data[start:starts[i + 1] if i + 1 < len(starts) else len(data)])
        code = unit[3] if len(unit) > 3 else -1
        if code in (0x00, 0xB3, 0xB8) and in_slices:
            out += bytes(PULLDOWN_STUFFING)
            in_slices = False
        if code == 0x00:
            picture += 1
        elif 0x01 <= code <= 0xAF:
            in_slices = True
        elif code == 0xB5 and len(unit) > 8:
            kind = unit[4] >> 4
            if kind == 1:  # sequence extension: progressive_sequence off
                unit[5] &= ~0x08
            elif kind == 8:  # picture coding extension
                tff, rff = PULLDOWN_CADENCE[picture % 4] if film is None or picture < film else (1, 0)
                unit[7] = (unit[7] & ~0x82) | (0x80 if tff else 0) | (0x02 if rff else 0)
                unit[8] |= 0x80  # progressive_frame
        out += unit
    if in_slices:
        out += bytes(PULLDOWN_STUFFING)
    return bytes(out)


def make_pulldown(out_dir, name):
    pictures, film = PULLDOWN_MEDIA[name]
    coded = os.path.join(out_dir, name + ".coded")
    video = os.path.join(out_dir, name + ".video")
    ts = os.path.join(out_dir, name + ".ts")
    made = [name + ".coded"] if make(coded, pulldown_pictures(pictures) + [coded]) else []
    stamp = ["rewrite_for_pulldown", 2, film, PULLDOWN_STUFFING, PULLDOWN_CADENCE, open(coded + ".args").read()]
    if made or not up_to_date(video, stamp):
        with open(coded, "rb") as f:
            rewritten = rewrite_for_pulldown(f.read(), film)
        with open(video + ".part", "wb") as f:
            f.write(rewritten)
        os.replace(video + ".part", video)
        with open(video + ".args", "w") as f:
            json.dump(stamp, f)
        made.append(name + ".video")
        if os.path.exists(ts + ".args"):
            os.unlink(ts + ".args")
    argv = (FFMPEG + ["-fflags", "+genpts", "-f", "mpegvideo", "-i", video] + sine_source() +
            ["-t", "12", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-ac", "2", "-c:a", "mp2", "-b:a", "192k"] +
            STREAM_IDS + [ts])
    if make(ts, argv):
        made.append(name + ".ts")
    return made


def extracts(name, kinds, ts):
    """The reference extracts of a medium: (file, ffmpeg arguments)."""
    out = []
    for kind in kinds:
        path = ts[:-3] + "." + kind
        if kind == "video":
            fmt = "mpeg2video" if name.startswith("mpeg2") else "h264"
            out.append((path, ["-i", ts, "-map", "0:v", "-c", "copy", "-f", fmt]))
        elif kind == "ac3":
            out.append((path, ["-i", ts, "-map", "0:a:0", "-c", "copy", "-f", "ac3"]))
        elif kind == "pcm":
            out.append((path, ["-i", ts, "-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "s16le"]))
    return out


def up_to_date(path, argv):
    try:
        with open(path + ".args") as f:
            return os.path.exists(path) and json.load(f) == argv
    except (OSError, ValueError):
        return False


def make(path, argv):
    """Runs argv (which ends in path) unless path is up to date; writes through a temporary
    name so that an interrupted run leaves no half file behind."""
    if up_to_date(path, argv):
        return False
    partial = path + ".part"
    # Every command names its output format, so the temporary name hides nothing.
    run = argv[:-1] + [partial]
    result = subprocess.run(run, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError(f"{os.path.basename(path)}: {' '.join(run)}\n{result.stderr.decode(errors='replace')}")
    os.replace(partial, path)
    with open(path + ".args", "w") as f:
        json.dump(argv, f)
    return True


def make_medium(out_dir, name, spec):
    args, kinds = spec
    ts = os.path.join(out_dir, name + ".ts")
    made = [name + ".ts"] if make(ts, FFMPEG + args + [ts]) else []
    for path, extract in extracts(name, kinds, ts):
        # An extract follows its medium: remade whenever the medium was.
        if made and os.path.exists(path + ".args"):
            os.unlink(path + ".args")
        if make(path, FFMPEG + extract + [path]):
            made.append(os.path.basename(path))
    return made


def make_subtitled(out_dir, tsgen, name, spec):
    source, options = spec
    src = os.path.join(out_dir, source + ".ts")
    ts = os.path.join(out_dir, name + ".ts")
    argv = [tsgen] + options + [src, ts]
    # tsgen's own build and the source's recorded command line are part of what is made.
    stamp = argv + [str(os.path.getmtime(tsgen)), open(src + ".args").read()]
    if up_to_date(ts, stamp):
        return []
    partial = ts + ".part"
    result = subprocess.run(argv[:-1] + [partial], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if result.returncode != 0:
        raise RuntimeError(f"{name}: {result.stderr.decode(errors='replace')}")
    os.replace(partial, ts)
    with open(ts + ".args", "w") as f:
        json.dump(stamp, f)
    return [name + ".ts"]


def main():
    parser = argparse.ArgumentParser(description="Makes the player's test media.")
    parser.add_argument("out_dir")
    parser.add_argument("--tsgen", help="tsgen program: also make the subtitled media")
    parser.add_argument("--bench", action="store_true", help="make the 60 s benchmark streams only")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--only", nargs="*", help="make only these media")
    opts = parser.parse_args()
    os.makedirs(opts.out_dir, exist_ok=True)
    media = BENCH_MEDIA if opts.bench else MEDIA
    if opts.only:
        media = {k: v for k, v in media.items() if k in opts.only}
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        jobs = {pool.submit(make_medium, opts.out_dir, n, s): n for n, s in media.items()}
        for name in PULLDOWN_MEDIA:
            if not opts.bench and (not opts.only or name in opts.only):
                jobs[pool.submit(make_pulldown, opts.out_dir, name)] = name
        for job in concurrent.futures.as_completed(jobs):
            try:
                for made in job.result():
                    print("made", made)
            except RuntimeError as e:
                failures.append(str(e))
    if opts.tsgen and not opts.bench and not failures:
        for name, spec in SUBTITLED.items():
            if spec[0] not in media:
                continue
            try:
                for made in make_subtitled(opts.out_dir, opts.tsgen, name, spec):
                    print("made", made)
            except RuntimeError as e:
                failures.append(str(e))
    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
