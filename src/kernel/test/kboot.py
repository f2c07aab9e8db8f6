"""Boots the Debian kernel under QEMU (software emulation) with an initramfs made here, runs
a test script in it and hands back what the script printed on the serial console.

The initramfs holds busybox, the kernel modules asked for with every module that the
kernel's modules.dep says they need, the named programs with the shared libraries they load,
extra files, and /init, which mounts /proc, /sys and /dev, runs /test.sh, prints the kernel
log and powers off. Each line of the console between the markers comes back to the caller.
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

SKIP = 77  # ctest's SKIP_RETURN_CODE for the kernel tests

INIT = """#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /tmp /usr/bin /usr/sbin /sbin
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo KTEST INIT
for m in $(cat /modules/order); do insmod /modules/$m || echo "FAIL insmod $m"; done
sh /test.sh
echo "KTEST EXIT $?"
echo KTEST DMESG
dmesg
echo KTEST END
poweroff -f
"""


# Shell functions every test script may use (prepended to it):
#   check NAME CMD...  runs CMD, prints "PASS NAME" or "FAIL NAME"
#   refused CMD...     succeeds when CMD fails
#   mark PHASE         has the slab allocator check every object of the kmalloc caches, where
#                      the drivers' records live (a write after free or past an object's end
#                      is reported then, in the phase that made it; other caches are checked
#                      at each allocation and free), then writes "MARK PHASE" to the kernel
#                      log (see log_phases)
#   show NAME FILE     prints "SHOW NAME: " and the file (errors too), its lines joined by "|"
#   repeat N NAME CMD...  runs CMD N times, printing "FAIL NAME-I" for the I-th (from 0) that fails
#   hex                standard input as hexadecimal bytes separated by spaces
GUEST_HELPERS = r"""
check() {
    name=$1
    shift
    if "$@"; then echo "PASS $name"; else echo "FAIL $name"; fi
}
refused() { ! "$@"; }
mark() {
    for v in /sys/kernel/slab/kmalloc-*/validate; do echo 1 > "$v"; done 2>/dev/null
    echo "MARK $1" > /dev/kmsg
}
show() { echo "SHOW $1: $(cat "$2" 2>&1 | tr '\n' '|')"; }
repeat() {
    _n=$1 _name=$2 _i=0
    shift 2
    while [ $_i -lt $_n ]; do
        "$@" || echo "FAIL $_name-$_i"
        _i=$((_i + 1))
    done
}
hex() { od -An -tx1 | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
"""


class Boot:
    """The console of one boot, split into the test's lines and the kernel log."""

    def __init__(self, lines, dmesg, exit_line, boot_seconds, total_seconds, console):
        self.lines = lines
        self.dmesg = dmesg
        self.exit_line = exit_line
        self.boot_seconds = boot_seconds
        self.total_seconds = total_seconds
        self.console = console
        # The "SHOW name: text" lines of the test script, and the kernel log by phase.
        self.shows = {}
        for line in lines:
            m = re.match(r"SHOW ([^:]+): (.*)$", line)
            if m:
                self.shows[m.group(1)] = m.group(2)
        self.phases = log_phases(dmesg or [])


def skip_unless_qemu(qemu):
    """Ends the test as skipped, with a clear line, where QEMU cannot run at all."""
    path = shutil.which(qemu)
    if path is None:
        print(f"SKIP: {qemu} is not installed (scripts/install-deps installs qemu-system-x86)")
        sys.exit(SKIP)
    r = subprocess.run([path, "-accel", "tcg", "-machine", "none", "-display", "none", "-S",
                        "-no-user-config", "-nodefaults", "-monitor", "none", "-version"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP: {qemu} cannot run here: {r.stderr.strip()}")
        sys.exit(SKIP)
    return path


def modules_in_order(kernel_modules, names, own):
    """The kernel's modules (paths under kernel_modules) that the given ones need, each
    before the modules that need it, then the own modules in the order given.

    names: module names the own modules depend on (their modinfo's depends)."""
    deps = {}
    with open(os.path.join(kernel_modules, "modules.dep")) as f:
        for line in f:
            target, _, rest = line.partition(":")
            deps[target.strip()] = rest.split()
    by_name = {}
    for path in deps:
        base = os.path.basename(path)
        base = re.sub(r"\.ko(\.xz|\.zst|\.gz)?$", "", base)
        by_name[base.replace("-", "_")] = path
    order = []

    def visit(path):
        if path in order:
            return
        for d in deps.get(path, []):
            visit(d)
        order.append(path)

    for n in names:
        key = n.replace("-", "_")
        if key not in by_name:
            raise SystemExit(f"module {n} is neither built into the kernel's modules.dep nor ours")
        visit(by_name[key])
    return [os.path.join(kernel_modules, p) for p in order] + list(own)


def module_depends(ko):
    """The depends= field of a built module's .modinfo."""
    with open(ko, "rb") as f:
        data = f.read()
    m = re.search(rb"\0depends=([^\0]*)\0", data) or re.search(rb"^depends=([^\0]*)\0", data)
    if not m or not m.group(1):
        return []
    return m.group(1).decode().split(",")


def shared_libraries(program):
    """The shared libraries a program loads, with the loader, as ldd lists them."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"(/\S+) \(0x", line)
        if m:
            libs.append(m.group(1))
    return libs


def cpio_newc(files, out_path):
    """Writes an uncompressed newc archive of files: (name in archive, mode, bytes or None
    for a directory)."""
    ino = 1
    with open(out_path, "wb") as out:
        def entry(name, mode, data):
            nonlocal ino
            nb = name.encode() + b"\0"
            head = "070701" + "".join(f"{v:08x}" for v in (
                ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nb), 0))
            ino += 1
            out.write(head.encode() + nb)
            out.write(b"\0" * ((4 - (110 + len(nb)) % 4) % 4))
            out.write(data)
            out.write(b"\0" * ((4 - len(data) % 4) % 4))

        dirs = set()
        for name, _, _ in files:
            parts = name.split("/")[:-1]
            for i in range(1, len(parts) + 1):
                dirs.add("/".join(parts[:i]))
        for d in sorted(dirs):
            entry(d, stat.S_IFDIR | 0o755, b"")
        for name, mode, data in files:
            entry(name, mode, data)
        entry("TRAILER!!!", 0, b"")


# The guest runs on two processors, so that operations of several processes really overlap,
# with the slab allocator's checks on: freed objects poisoned, red zones around every object,
# and the checks made at each allocation and free. A use after free or an overrun then shows
# in the kernel log (see WARNING_SIGNS). An oops ends the boot at once (the console holds
# it), where a process stuck in a recursive fault would hold the test to its deadline.
CPUS = 2
KERNEL_COMMAND_LINE = "console=ttyS0 panic=-1 oops=panic loglevel=1 rdinit=/init slub_debug=FZP"


def boot(*, qemu, kernel, kernel_modules, work, test_script, own_modules=(), programs=(),
         extra=(), timeout=240, memory_mb=256):
    """Boots once; returns a Boot. extra: (name in the image, bytes)."""
    for path, what in ((kernel, "kernel image"), (os.path.join(kernel_modules, "modules.dep"), "kernel's modules")):
        if not os.path.exists(path):
            raise SystemExit(f"the {what} {path} is missing (scripts/install-deps installs the "
                             "linux-image package of the headers' ABI)")
    os.makedirs(work, exist_ok=True)
    files = []

    def add_file(name, path, mode=None):
        with open(path, "rb") as f:
            data = f.read()
        files.append((name, stat.S_IFREG | (mode if mode is not None else 0o755), data))

    add_file("bin/busybox", "/bin/busybox")
    files.append(("init", stat.S_IFREG | 0o755, INIT.encode()))
    files.append(("test.sh", stat.S_IFREG | 0o755, (GUEST_HELPERS + test_script).encode()))

    needed = []
    for ko in own_modules:
        for d in module_depends(ko):
            if d not in needed:
                needed.append(d)
    ordered = modules_in_order(kernel_modules, needed, own_modules)
    # The own modules are loaded by the test script itself; the kernel's at start.
    kernel_part = ordered[:len(ordered) - len(own_modules)]
    for path in ordered:
        add_file("modules/" + os.path.basename(path), path, 0o644)
    files.append(("modules/order", stat.S_IFREG | 0o644,
                  "".join(os.path.basename(p) + "\n" for p in kernel_part).encode()))

    libs = []
    for prog in programs:
        add_file("usr/sbin/" + os.path.basename(prog), prog)
        for lib in shared_libraries(prog):
            if lib not in libs:
                libs.append(lib)
    for lib in libs:
        add_file(lib.lstrip("/"), os.path.realpath(lib))
    for name, data in extra:
        files.append((name.lstrip("/"), stat.S_IFREG | 0o644, data))

    initrd = os.path.join(work, "initramfs.cpio")
    cpio_newc(files, initrd)

    cmd = [qemu, "-accel", "tcg", "-m", str(memory_mb), "-smp", str(CPUS), "-nographic",
           "-no-reboot", "-nic", "none", "-no-user-config",
           "-kernel", kernel, "-initrd", initrd,
           "-append", KERNEL_COMMAND_LINE]
    start = time.monotonic()
    boot_seconds = None
    console = []
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    # A guest that hangs without a word is ended at the deadline.
    killer = threading.Timer(timeout, proc.kill)
    killer.start()
    try:
        deadline = start + timeout
        for raw in proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n").rstrip("\r")
            # The firmware's screen codes may precede the first line of the guest.
            for marker in ("KTEST INIT",):
                if line.endswith(marker):
                    line = marker
            console.append(line)
            if boot_seconds is None and line == "KTEST INIT":
                boot_seconds = time.monotonic() - start
            if time.monotonic() > deadline:
                break
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        pass
    finally:
        killer.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    total = time.monotonic() - start
    with open(os.path.join(work, "console.log"), "w") as f:
        f.write("\n".join(console) + "\n")

    def between(a, b):
        try:
            i = console.index(a)
        except ValueError:
            return None
        rest = console[i + 1:]
        return rest[:rest.index(b)] if b in rest else rest

    lines = between("KTEST INIT", "KTEST DMESG") or []
    exit_line = next((l for l in lines if l.startswith("KTEST EXIT ")), None)
    lines = [l for l in lines if not l.startswith("KTEST EXIT ")]
    dmesg = between("KTEST DMESG", "KTEST END")
    return Boot(lines, dmesg, exit_line, boot_seconds, total, console)


class Checker:
    """Collects failed checks; report() prints them and ends the program."""

    def __init__(self, boot_result):
        self.boot = boot_result
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)

    def expect_show(self, key, want):
        got = self.boot.shows.get(key)
        self.expect(got == want, f"{key}: {got!r}, want {want!r}")

    def expect_no_warning_from(self, phase):
        """No warning, bug, trace or slab report in the kernel log from the phase on, each
        one found named with its phase."""
        on = False
        for name, lines in self.boot.phases.items():
            on = on or name == phase
            bad = [l for l in lines if on and is_warning(l)]
            self.expect(not bad, f"warnings in the kernel log in phase {name}: {bad}")

    def report(self, name):
        b = self.boot
        boot_s = f"{b.boot_seconds:.1f}" if b.boot_seconds is not None else "-"
        guest = next((m.group(1) for m in (re.match(r"\[\s*(\d+\.\d+)\] Run /init as init process", l)
                                           for l in b.dmesg or []) if m), "-")
        print(f"{name}: kernel reached init in {boot_s} s ({guest} s on its own clock), "
              f"boot and cases took {b.total_seconds:.1f} s")
        if b.dmesg is None or b.exit_line is None:
            self.failures.insert(0, "the test script did not run to its end (console.log has the boot)")
            print("\n".join(b.console[-60:]))
        for l in b.lines:
            if l.startswith("FAIL"):
                self.failures.append("in the guest: " + l)
        for f in self.failures:
            print("FAILED:", f)
        if self.failures:
            print("--- guest output\n" + "\n".join(b.lines))
            print("--- kernel log\n" + "\n".join(b.dmesg or []))
            sys.exit(1)
        print(f"{name}: {sum(1 for l in b.lines if l.startswith('PASS'))} guest checks passed")
        sys.exit(0)


def log_phases(dmesg):
    """The kernel log cut at the "MARK <phase>" lines the guest writes to /dev/kmsg: phase
    name to its messages without their time stamps, in order. "" holds what came first."""
    phases = {"": []}
    current = ""
    for line in dmesg:
        text = re.sub(r"^\[\s*\d+\.\d+\]\s?", "", line)
        m = re.fullmatch(r"MARK (\S+)", text)
        if m:
            current = m.group(1)
            phases[current] = []
        else:
            phases[current].append(text)
    return phases


WARNING_SIGNS = ("WARNING:", "BUG:", "Call Trace", "cut here", "Oops", "general protection",
                 "refcount_t", "kobject:", "sysfs: cannot create duplicate",
                 # the slab allocator's reports: "BUG <cache> (...): Poison overwritten"
                 "Poison overwritten", "Redzone overwritten", "Object already free",
                 "Freepointer corrupt", "Padding overwritten", "Invalid object pointer",
                 "Objects remaining", "Unable to handle", "kernel NULL pointer")


def is_warning(line):
    return any(s in line for s in WARNING_SIGNS) or re.match(r"BUG \S+ \(", line) is not None
