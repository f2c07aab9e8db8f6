#!/usr/bin/env python3
"""streamrun against the player's test media, inside the sandbox.

streamrun_check.py BIN_DIR MEDIA_DIR CASE

CASE is "detect" (stream detection on every medium, the selection files, the refused
streams) or "play:NAME" (NAME played into rings 1233 and 1236 while frameringcheck,
attached first, checks every record) or "files" (-o destination files) or "failures"
(inputs that cannot be played end with exit status 1)."""

import os
import random
import subprocess
import sys
import tempfile
import time

BIN, MEDIA, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
STREAMRUN = os.path.join(BIN, "streamrun")
CHECKER = os.path.join(BIN, "frameringcheck")
SNMP = "/tmp/snmp"
CONF = "/quorin/etc/conf"
failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
        print("FAILED: " + text, flush=True)


def medium(name):
    if name == "mpeg4_720p25":
        return "/tmp/mpeg4_720p25.ts"
    return os.path.join(MEDIA, name + ".ts")


def streamrun(*args):
    run = subprocess.run([STREAMRUN, *args], capture_output=True, text=True, timeout=300)
    return run.returncode, run.stderr


def status(name):
    try:
        with open(os.path.join(SNMP, name)) as f:
            return f.read()
    except OSError:
        return None


def select(files):
    os.makedirs(CONF, exist_ok=True)
    for name in os.listdir(CONF):
        os.unlink(os.path.join(CONF, name))
    for name, value in files.items():
        with open(os.path.join(CONF, name), "w") as f:
            f.write(value + "\n")


def detect():
    # name, selection files, exit status, summary files, log lines
    cases = [
        ("mpeg2_1080i25_ac3", {}, 0,
         {"DATA_count": "2", "DATA_video_index": "0", "DATA_audio_index": "1", "DATA_subtitle_index": "-1",
          "DATA0_type": "VIDEO", "DATA0_pid": "256", "DATA0_id": "0", "DATA1_type": "AUDIO", "DATA1_pid": "257"},
         ["Declared frame rate is 25.00. Average video frame duration in dts unit is 3600",
          "AC3 to AES conversion ENABLED", "Stream is ready: Wait for sync..."]),
        ("h264_1080p25_mp2", {}, 0, {"DATA_video_index": "0", "DATA_audio_index": "1"},
         ["Audio is not AC3 @ 48kHz. Aes conversion will be DISABLED"]),
        ("h264_1080i2997_aac", {}, 0, {"DATA_audio_index": "1"},
         ["Declared frame rate is 29.97. Average video frame duration in dts unit is 3003",
          "Audio is not AC3 @ 48kHz. Aes conversion will be DISABLED"]),
        ("mpeg2_1080i2997_s302m", {}, 0, {"DATA_audio_index": "1"}, ["Declared frame rate is 29.97."]),
        ("mpeg2_720p5994_ac3", {}, 0, {"DATA_video_index": "0"},
         ["Declared frame rate is 59.94. Average video frame duration in dts unit is 1501.5"]),
        ("mpeg2_1280x718_ac3", {}, 1, {"DATA_count": "2", "DATA_video_index": "-1", "DATA0_type": "VIDEO"},
         ["unsupported video resolution. Ignoring video stream.", "Cannot find any video stream."]),
        ("mpeg2_1080i25_subs_dds", {}, 0,
         {"DATA_count": "3", "DATA_subtitle_index": "2", "DATA2_type": "SUBTITLE", "DATA2_pid": "258",
          "MPS_SStatus": "1"},
         ["Subtitle stream 2: Subtitle: dvb_subtitle", "Sub time base: 1 | 90000"]),
        ("mpeg2_1080i25_two_audio", {}, 0, {"DATA_count": "3", "DATA_audio_index": "1"}, []),
        ("mpeg2_1080i25_two_audio", {"audio_select": "2"}, 0, {"DATA_audio_index": "2"},
         ["Audio is not AC3 @ 48kHz. Aes conversion will be DISABLED"]),
        ("mpeg2_1080i25_two_audio", {"audio_select.pid": "258"}, 0, {"DATA_audio_index": "2"}, []),
        ("mpeg2_1080i25_two_audio", {"audio_select": "5"}, 0, {"DATA_audio_index": "2"},
         ["Audio: Ignoring out of bound audio selection 5. Forced to 2."]),
        ("mpeg2_1080i25_ac3", {"video_select.pid": "300"}, 1, {"DATA_video_index": "-1"},
         ["Cannot find any video stream. There was something wrong with video pid 300. "
          "Please select another source or another pid."]),
        ("mpeg2_1080i25_subs_dds", {"sub_select.pid": "259"}, 0, {"DATA_subtitle_index": "-1"}, []),
        ("mpeg4_720p25", {}, 1, {"DATA_video_index": "-1"},
         ["Unsupported video codec. Ignoring video stream.", "Cannot find any video stream."]),
    ]
    for name, files, code, expected, lines in cases:
        select(files)
        for stale in os.listdir(SNMP) if os.path.isdir(SNMP) else []:
            os.unlink(os.path.join(SNMP, stale))
        rc, log = streamrun("--detect", "-i", medium(name))
        label = f"{name} {files}"
        check(rc == code, f"{label}: exit {rc}, expected {code}")
        for file, value in expected.items():
            got = status(file)
            check(got == value, f"{label}: {file} is {got!r}, expected {value!r}")
        for line in lines:
            check(line in log, f"{label}: no log line {line!r}")
        if code == 0:
            programs = "/tmp/feeds/10/programs_list.xml"
            try:
                with open(programs) as f:
                    listed = f.read()
            except OSError:
                listed = ""
            check("<pid>256</pid>" in listed and "<type>Video</type>" in listed, f"{label}: programme list {listed!r}")
            check(status("DATA0_desc") not in (None, ""), f"{label}: no codec description")
    select({})


def play(name):
    expect = {
        "mpeg2_1080i25_ac3": ["--expect", "width=1920,height=1080,rate=25/1,coding=0,interlaced=1,channels=2,aes=1",
                              "--compare-video", medium(name)[:-3] + ".video",
                              "--compare-ac3", medium(name)[:-3] + ".ac3"],
        "h264_1080p25_mp2": ["--expect", "width=1920,height=1080,rate=25/1,coding=1,interlaced=0,channels=6,aes=0",
                             "--compare-video", medium(name)[:-3] + ".video", "--tones", "997,997,0,0,0,0"],
        "h264_1080i2997_aac": ["--expect", "rate=30000/1001,coding=1,interlaced=1,channels=6,aes=0",
                               "--compare-video", medium(name)[:-3] + ".video", "--tones", "0,0,997,0,0,0"],
        "mpeg2_1080i2997_s302m": ["--expect", "rate=30000/1001,coding=0,channels=6,aes=0",
                                  "--compare-video", medium(name)[:-3] + ".video",
                                  "--tones", "300,500,700,900,1100,1300"],
        "mpeg2_720p5994_ac3": ["--expect", "width=1280,height=720,rate=60000/1001,interlaced=0,aes=1",
                               "--compare-video", medium(name)[:-3] + ".video"],
        "mpeg2_1080i25_big_pictures": ["--expect", "width=1920,height=1080,aes=1",
                                       "--compare-video", medium(name)[:-3] + ".video", "--allow-gaps"],
        "mpeg2_1080i25_subs_dds": ["--expect", "aes=1"],
        "mpeg2_1080i25_subs_nodds": ["--expect", "aes=1"],
    }[name]
    with tempfile.TemporaryDirectory() as work:
        ready = os.path.join(work, "ready")
        checker = subprocess.Popen([CHECKER, "-q", "-t", "20000", "--ready", ready, "-C", *expect],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for _ in range(200):
            if os.path.exists(ready):
                break
            time.sleep(0.05)
        check(os.path.exists(ready), f"{name}: the checker did not attach")
        rc, log = streamrun("-i", medium(name))
        report = checker.communicate(timeout=120)[0]
        print(report)
        check(rc == 0, f"{name}: streamrun exit {rc}")
        check(checker.returncode == 0, f"{name}: the checker failed")
        check("End of stream..." in log and "Quit Application..." in log, f"{name}: no closing lines")
        frames = [l for l in log.splitlines() if l.endswith(" frames added.")]
        check(frames and int(frames[-1].split(": ")[-1].split()[0]) > 200, f"{name}: frames added {frames}")
        if name == "mpeg2_1080i25_big_pictures":
            check("does not fit the frame buffer" in log, f"{name}: no oversized picture dropped")
        if name.startswith("mpeg2_1080i25_subs"):
            check("subtitle-frames 0 " not in report, f"{name}: no subtitle numbers in the descriptors")
            subs = "/data/tmp/subs/0"
            files = sorted(os.listdir(subs)) if os.path.isdir(subs) else []
            check(len(files) >= 3 and all(f.endswith(".sub") for f in files), f"{name}: subtitle files {files}")
            for f in files[:1]:
                with open(os.path.join(subs, f), "rb") as picture:
                    data = picture.read()
                check(data[:8] == b"\x89PNG\r\n\x1a\n" and data[-20:-14] == b"quorin", f"{name}: {f} is no picture")
    if name.startswith("h264") or name == "mpeg2_1080i25_ac3":
        check("Bitstream filter disabled. We don't need it" in log or not name.startswith("h264"),
              f"{name}: the bit-stream filter stayed on")


def files():
    descriptor_video = bytes([0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x01])
    descriptor_audio = bytes([0x42, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x16, 0x01, 0x01, 0x01])
    with tempfile.TemporaryDirectory() as work:
        for video, audio, raw in (("out.M2v", "out.aIf", True), ("out.video", "out.audio", False)):
            v, a = os.path.join(work, video), os.path.join(work, audio)
            rc, log = streamrun("-o", v, a, "-i", medium("mpeg2_1080i2997_s302m"))
            check(rc == 0, f"{video}: streamrun exit {rc}")
            with open(v, "rb") as f:
                pictures = f.read()
            with open(a, "rb") as f:
                samples = f.read()
            if raw:
                check(pictures[:4] == b"\x00\x00\x01\xb3", f"{video}: not the raw pictures")
                with open(medium("mpeg2_1080i2997_s302m")[:-3] + ".video", "rb") as f:
                    check(f.read().find(pictures[:65536]) >= 0, f"{video}: the pictures are not the source's")
                check(len(samples) > 0 and len(samples) % 18 == 0, f"{audio}: {len(samples)} bytes of 6 x 24 bits")
            else:
                check(pictures[:16] == descriptor_video, f"{video}: no video descriptor triplet")
                check(samples[:16] == descriptor_audio, f"{audio}: no audio descriptor triplet")
                check(pictures[168:172] == b"\x00\x00\x01\xb3", f"{video}: no picture after the triplets")
                run = subprocess.run([CHECKER, "-q", "-C", "--tones", "300,500,700,900,1100,1300", v, a],
                                     capture_output=True, text=True, timeout=120)
                print(run.stdout)
                check(run.returncode == 0, f"{video}: the checker found faults in the destination files")


def unplayable():
    # The probe reads a short input to its end before it gives up: the end of the file is no
    # success. A clip followed by a stream of another layout whose detection fails is not
    # played to its end either.
    with tempfile.TemporaryDirectory() as work:
        empty = os.path.join(work, "empty.ts")
        open(empty, "wb").close()
        noise = os.path.join(work, "noise.ts")
        with open(noise, "wb") as f:
            f.write(random.Random(46).randbytes(3000000))
        for path, line in ((empty, "Error: Cannot get stream informations"),
                           (noise, "Error: Cannot get stream informations")):
            rc, log = streamrun("-i", path)
            check(rc == 1, f"{os.path.basename(path)}: exit {rc}, expected 1")
            check(line in log and "0 frames added." in log, f"{os.path.basename(path)}: log {log[-400:]!r}")
        # Played to its end: exit 0 (a clip of its own, read to the last byte).
        rc, log = streamrun("-i", medium("mpeg2_720p5994_ac3"))
        check(rc == 0, f"mpeg2_720p5994_ac3: exit {rc}, expected 0")


def make_mpeg4():
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "1",
                    "-c:v", "mpeg4", "-f", "mpegts", "-streamid", "0:256", medium("mpeg4_720p25")], check=True)


os.makedirs(SNMP, exist_ok=True)  # the appliance's status directory
if CASE == "detect":
    make_mpeg4()
    detect()
elif CASE == "files":
    files()
elif CASE == "failures":
    unplayable()
elif CASE.startswith("play:"):
    play(CASE[5:])
else:
    sys.exit(f"unknown case {CASE}")
if failures:
    sys.exit(1)
print("ok")
