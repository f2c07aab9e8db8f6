#!/usr/bin/env python3
"""Compares what two statekeeper binaries put out at start, inside the sandbox:

    scripts/sandbox system/app/sms/statekeeper/bench/compare-startup.py OLD NEW [ROUNDS]

For a start on an empty store and a start on the full store that the first start wrote
(the same store for both binaries), each binary ROUNDS times (default 2), alternately:
every frame on the bus from launch to the ready announcement, captured by a raw netlink
member (sender pids and the process id in ThreadStartedMessage_10 zeroed), the store
tree afterwards (SHA-256 over paths and contents) and the log at DEBUG level (timestamps
and thread ids removed). Prints one line per start and "identical" or the first
difference; exits 1 when anything differs.
"""
import difflib
import hashlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

STORE = "/quorin/kq/data/parameters"
SAVED = "/tmp/compare-startup.store"
THREAD_STARTED = (1000, 10)
SYSTEM_PARAMETERS = (1138, 10)
INITIALIZED = None  # any SystemParametersMessage_10 ends a capture
LOG_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="out" class="org.apache.log4j.ConsoleAppender">
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%d [%t] %p %c - %m %n"/>
    </layout>
  </appender>
  <root><priority value="debug"/><appender-ref ref="out"/></root>
</log4j:configuration>
"""


def member():
    s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 16)
    s.setsockopt(socket.SOL_SOCKET, 33, 64 * 1024 * 1024)  # SO_RCVBUFFORCE
    s.bind((0, 0xFFFFFFFF))
    return s


def capture(binary, log_config, log_path):
    s = member()
    frames = []
    with open(log_path, "wb") as log:
        # A copy of the bus library beside a binary is the one it runs with.
        env = dict(os.environ)
        if os.path.exists(os.path.join(os.path.dirname(binary), "libipc.so")):
            env["LD_LIBRARY_PATH"] = os.path.dirname(binary)
        child = subprocess.Popen([binary, "--log_config", log_config], stdout=log, stderr=subprocess.STDOUT, env=env)
    try:
        s.settimeout(30)
        while True:
            frame = bytearray(s.recv(65536))
            frame[12:16] = b"\0\0\0\0"
            kind = struct.unpack_from("<II", frame, 16)
            if kind == THREAD_STARTED and len(frame) >= 32:
                frame[28:32] = b"\0\0\0\0"
            frames.append(bytes(frame))
            if kind == SYSTEM_PARAMETERS:
                break
        # What follows the announcement within a moment belongs to the start as well.
        s.settimeout(0.3)
        try:
            while True:
                frame = bytearray(s.recv(65536))
                frame[12:16] = b"\0\0\0\0"
                frames.append(bytes(frame))
        except socket.timeout:
            pass
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        s.close()
    return frames


def tree_hash():
    h = hashlib.sha256()
    for root, dirs, files in os.walk(STORE):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            h.update(path.encode() + b"\0")
            with open(path, "rb") as f:
                h.update(f.read())
    return h.hexdigest()


def log_text(path):
    """The log without times and thread ids, each logger's lines apart (the threads interleave)."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    streams = {}
    current = ""
    for line in text.splitlines(True):
        # "%d [%t] %p %c - ": the date and time, the thread id, the level, the logger
        m = re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[[^\]]*\] (\S+) (\S+) - ", line)
        if m:
            current = m.group(2)
            line = line[m.start(1):]
        streams.setdefault(current, []).append(line)
    return "".join("== %s\n%s" % (name, "".join(lines)) for name, lines in sorted(streams.items()))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "frame %d differs" % i
    return "%d frames against %d" % (len(a), len(b))


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    binaries = [os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    work = tempfile.mkdtemp(prefix="compare-startup.")
    log_config = os.path.join(work, "log.xml")
    with open(log_config, "w") as f:
        f.write(LOG_CONFIG)

    results = {}
    for case in ("empty", "full"):
        for r in range(rounds):
            for which, binary in enumerate(binaries):
                shutil.rmtree(STORE, ignore_errors=True)
                if case == "full":
                    shutil.copytree(SAVED, STORE, symlinks=True)
                log_path = os.path.join(work, "%s-%d-%d.log" % (case, which, r))
                started = time.monotonic()
                frames = capture(binary, log_config, log_path)
                took = time.monotonic() - started
                outcome = (frames, tree_hash(), log_text(log_path))
                print("%s store, %s, round %d: %d frames, %.1f ms, store %s" %
                      (case, ["old", "new"][which], r + 1, len(frames), took * 1000, outcome[1][:16]))
                results.setdefault(case, []).append(outcome)
                if case == "empty" and not os.path.exists(SAVED):
                    shutil.copytree(STORE, SAVED, symlinks=True)

    same = True
    for case, outcomes in results.items():
        ref = outcomes[0]
        for other in outcomes[1:]:
            for what, a, b in (("frames", ref[0], other[0]), ("store", ref[1], other[1]), ("log", ref[2], other[2])):
                if a != b:
                    same = False
                    detail = first_difference(a, b) if what == "frames" else ""
                    if what == "log":
                        detail = "".join(list(difflib.unified_diff(a.splitlines(True), b.splitlines(True), n=1))[:12])
                    print("%s store: %s differ %s" % (case, what, detail))
    shutil.rmtree(SAVED, ignore_errors=True)
    print("identical" if same else "DIFFERENT (logs in %s)" % work)
    if same:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
