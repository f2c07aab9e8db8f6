#!/usr/bin/env python3
"""The demos, stand-ins and test tools answer for their command line: --help and -h print
the usage on standard output and end with 0; an unknown option, or a missing operand where one
is needed, prints the usage on standard error and ends with 2. None of these writes a file or
leaves anything behind (run in the sandbox: its /tmp, /quorin and /dev/shm start empty).

usage: program_usage.py BUILD_DIR"""
import os
import subprocess
import sys
import tempfile

# (program below BUILD_DIR, whether it needs an operand: then no argument at all is an error)
PROGRAMS = [
    ("bin/binding_roundtrip", True),
    ("bin/bus_handshake_demo", True),
    ("bin/c14n", True),
    ("bin/caption-sim", True),
    ("bin/catalogue_dump", False),
    ("bin/device-sim", True),
    ("bin/eepromdrv-harness", False),
    ("bin/engine-sim", False),
    ("bin/esscan", True),
    ("bin/fader-unit-sim", True),
    ("bin/fake-nerilla", True),
    ("bin/feed-writer", True),
    ("bin/frameringcheck", False),
    ("bin/gpio-sim", True),
    ("bin/hdbtlink-harness", False),
    ("bin/journal-sim", False),
    ("bin/ldb_journal_demo", True),
    ("bin/legacyproc_demo_host", True),
    ("bin/legacyproc_lists_demo", True),
    ("bin/nas-sim", True),
    ("bin/oldlog_demo", True),
    ("bin/playback-sim", False),
    ("bin/projector-sim", True),
    ("bin/ring-writer", True),
    ("bin/soap-engine-host", True),
    ("bin/streamrun", True),
    ("bin/tsgen", True),
    ("tests/klvclient", False),
    ("tests/ringfeeder", False),
    ("tests/udpsend", True),
]

WATCHED = ["/tmp", "/quorin", "/dev/shm"]


# The source and build trees stay reachable inside the sandbox, also when they lie below
# /tmp: what other tests write there (their media, their output) is not ours to count.
TREES = [os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))]


def snapshot(work):
    seen = set()
    for top in WATCHED + [work]:
        for root, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not any(os.path.realpath(os.path.join(root, d)) == t for t in TREES)]
            for name in dirs + files:
                seen.add(os.path.join(root, name))
    return seen


def main():
    build = os.path.abspath(sys.argv[1])
    TREES.append(os.path.realpath(build))
    failures = []
    work = tempfile.mkdtemp(prefix="usage-", dir="/tmp")
    for program, needs_operand in PROGRAMS:
        path = os.path.join(build, program)
        name = os.path.basename(program)
        # "--help" after a word still asks for the usage (or refuses the word): never an operand.
        cases = [(["--help"], 0, "out"), (["-h"], 0, "out"), (["--bogus-option"], 2, "err"),
                 (["x", "--help"], None, None)]
        if needs_operand:
            # An empty operand is refused (by the usage or the program's own error for a bad
            # operand), never taken as a name to write at.
            cases += [([], 2, "err"), (["--"], 2, "err"), ([""], "refused", None)]
        else:
            cases.append((["stray"], 2, "err"))
        for args, status, where in cases:
            before = snapshot(work)
            try:
                r = subprocess.run([path] + args, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=10)
                got = (r.returncode, r.stdout.decode(errors="replace"), r.stderr.decode(errors="replace"))
            except subprocess.TimeoutExpired:
                got = ("still running after 10 s", "", "")
            problems = []
            if status == "refused":
                if got[0] == 0:
                    problems.append("status 0, want a refusal")
                made = sorted(snapshot(work) - before)
                if made:
                    problems.append(f"left behind {made[:3]}")
                if problems:
                    failures.append(f"{name} (an empty operand): {'; '.join(problems)}")
                continue
            if status is None:  # either answer, each on its own stream
                status, where = (0, "out") if got[0] == 0 else (2, "err")
            if got[0] != status:
                problems.append(f"status {got[0]}, want {status}")
            text, other = (got[1], got[2]) if where == "out" else (got[2], got[1])
            if "usage" not in text.lower():
                problems.append("no usage on standard " + ("output" if where == "out" else "error"))
            if where == "out" and other:
                problems.append(f"standard error not empty: {other[:80]!r}")
            if where == "err" and other:
                problems.append(f"standard output not empty: {other[:80]!r}")
            made = sorted(snapshot(work) - before)
            if made:
                problems.append(f"left behind {made[:3]}")
            if problems:
                failures.append(f"{name} {' '.join(args) or '(no argument)'}: {'; '.join(problems)}")
    for f in failures:
        print("FAIL", f)
    print(f"{len(PROGRAMS)} programs, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
