#!/usr/bin/env python3
"""eepromdrv in Debian's own kernel under QEMU, against the 25LC1024 model behind the
test-only SPI controller (platform/spi-eeprom-kmodel): probe outcomes and their log lines,
the MTD device as mtdinfo and sysfs show it, mtd_debug and flash_erase moving bytes exactly
as the model records them, lock and unlock, readers and writers at once, removal while the
device is held open, and no warning or slab report in the kernel log.

eepromdrv_kernel_test.py QEMU KERNEL KERNEL_MODULES_DIR MODULES_DIR WORK_DIR [PROGRAM...]
(the PROGRAMs, our own test tools, are put in the guest beside the system's)
"""
import os
import random
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
import kboot  # noqa: E402

SIZE = 0x20000


# The concurrent case: (name, offset, length) of the ranges written by one process each, and
# of those only read; each range is also read by a process of its own.
WRITTEN = [("a", 100, 300), ("b", 5037, 777), ("c", 70099, 1500)]
UNWRITTEN = [("p", 20011, 1111), ("q", 130000, 1072)]
READ_WRITTEN = ["a", "c"]


def concurrent_case(rnd, pattern):
    """The files of the concurrent case: each range's versions c-NAME-o (the pattern planted
    before), -x and -y (the writer's two), the memory after it and the guest's lines that
    start the processes."""
    files, lines = {}, []
    after = bytearray(pattern)
    for name, off, length in WRITTEN + UNWRITTEN:
        files[f"c-{name}-o.bin"] = pattern[off:off + length]
    for name, off, length in WRITTEN:
        for v in "xy":
            files[f"c-{name}-{v}.bin"] = bytes(rnd.randrange(256) for _ in range(length))
        after[off:off + length] = files[f"c-{name}-y.bin"]
        lines.append(f"repeat 12 concurrent-write-{name} write_versions {name} {off} {length} &")
    ranges = {n: (o, l) for n, o, l in WRITTEN}
    for name in READ_WRITTEN:
        lines.append(f"repeat 20 concurrent-read-{name} read_one_of {name} {ranges[name][0]} {ranges[name][1]} o x y &")
    for name, off, length in UNWRITTEN:
        lines.append(f"repeat 20 concurrent-read-{name} read_one_of {name} {off} {length} o &")
    files["after-concurrent.bin"] = bytes(after)
    files["concurrent.sh"] = ("\n".join(lines) + "\n").encode()
    return files


def main():
    qemu, kernel, kernel_modules, modules, work = sys.argv[1:6]
    own_programs = sys.argv[6:]
    qemu = kboot.skip_unless_qemu(qemu)
    rnd = random.Random(118)
    a = bytes(rnd.randrange(256) for _ in range(300))
    b = bytes(rnd.randrange(256) for _ in range(200))
    pattern = bytes(rnd.randrange(256) for _ in range(SIZE))

    erased = bytearray(b"\xff" * SIZE)
    after_a = bytearray(erased)
    after_a[100:400] = a
    after_b = bytearray(after_a)
    after_b[SIZE - 200:] = b
    after_erase = bytearray(pattern)
    after_erase[256:768] = b"\xff" * 512
    after_flash_erase = bytearray(after_erase)
    after_flash_erase[0x1FE00:] = b"\xff" * 512

    after_bp0 = bytearray(after_b)
    after_bp0[1000:1200] = b
    after_bp1 = bytearray(after_bp0)
    after_bp1[1024:1280] = b"\xff" * 256

    data = {
        "a.bin": a, "b.bin": b, "pattern.bin": pattern, "erased.bin": erased,
        "after-a.bin": after_a, "after-b.bin": after_b, "after-erase.bin": after_erase,
        "after-flash-erase.bin": after_flash_erase, "after-a-only.bin": after_a,
        "erased-300.bin": erased[:300], "after-bp0.bin": after_bp0, "after-bp1.bin": after_bp1,
    }
    data.update(concurrent_case(rnd, pattern))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "eepromdrv_kernel_guest.sh")) as f:
        script = f.read()
    result = kboot.boot(
        qemu=qemu, kernel=kernel, kernel_modules=kernel_modules, work=work, test_script=script,
        own_modules=[os.path.join(modules, "spi_eeprom_kmodel.ko"), os.path.join(modules, "eepromdrv.ko")],
        programs=["/usr/sbin/mtdinfo", "/usr/sbin/mtd_debug", "/usr/sbin/flash_erase",
                  "/usr/sbin/flash_lock", "/usr/sbin/flash_unlock", "/usr/sbin/mtdpart", *own_programs],
        extra=[("data/" + k, bytes(v)) for k, v in data.items()])
    c = kboot.Checker(result)
    shows = result.shows
    phases = result.phases

    detected = "eepromdrv: detected EEPROMDRV1024 serial EEPROM"
    no_signature = "eepromdrv: failed to read the electronic signature."
    # A wrong signature: not bound (-ENODEV), nothing logged by the driver.
    c.expect("No such device" in shows.get("wrong-signature-bind", ""),
             f"binding a chip with a wrong signature: {shows.get('wrong-signature-bind')!r}")
    c.expect(not any("eepromdrv" in l for l in phases.get("wrong-signature", []) if "taint" not in l
                     and "module verification" not in l),
             f"a wrong signature logs nothing of the driver: {phases.get('wrong-signature')}")
    # A signature that cannot be read: -ENODEV with the signature line.
    c.expect("No such device" in shows.get("failed-transfer-bind", ""),
             f"binding a chip that does not answer: {shows.get('failed-transfer-bind')!r}")
    c.expect(phases.get("failed-transfer", []).count(no_signature) >= 1 and
             detected not in phases.get("failed-transfer", []),
             f"a failed signature read logs {no_signature!r}: {phases.get('failed-transfer')}")
    # The bound chip.
    c.expect(phases.get("bound", []).count(detected) == 1, f"the detection line once: {phases.get('bound')}")
    info = shows.get("mtdinfo", "").split("|")
    for want in [r"mtd0", r"Name:\s+EEPROMDRV1024", r"Type:\s+nor",
                 r"Eraseblock size:\s+256 bytes", r"Amount of eraseblocks:\s+512 \(131072 bytes, 128\.0 KiB\)",
                 r"Minimum input/output unit size:\s+1 byte", r"Character device major/minor:\s+\d+:0"]:
        c.expect(any(re.fullmatch(want, l.strip()) for l in info), f"mtdinfo shows {want}: {info}")
    for key, want in [("name", "EEPROMDRV1024|"), ("type", "nor|"), ("size", "131072|"),
                      ("erasesize", "256|"), ("writesize", "1|"), ("flags", "0xc00|")]:
        c.expect(shows.get("sysfs-" + key) == want, f"sysfs {key}: {shows.get('sysfs-' + key)!r}, want {want!r}")
    # The refused erases.
    c.expect("Invalid argument" in shows.get("misaligned-erase", ""),
             f"a misaligned erase is refused with EINVAL: {shows.get('misaligned-erase')!r}")
    c.expect("Invalid argument" in shows.get("short-erase", ""),
             f"an erase of 100 bytes is refused with EINVAL: {shows.get('short-erase')!r}")
    # Lock and unlock change the block-protect bits only (the chip starts with WPEN set).
    c.expect(shows.get("sr-locked") == "0x8c|", f"status register locked: {shows.get('sr-locked')!r}")
    c.expect(shows.get("sr-unlocked") == "0x80|", f"status register unlocked: {shows.get('sr-unlocked')!r}")
    # A locked array: write, erase and chip erase refused with EROFS, only the status read sent.
    for key in ("write-while-locked", "erase-while-locked", "chip-erase-while-locked"):
        c.expect("Read-only file system" in shows.get(key, ""), f"{key}: {shows.get(key)!r}, want EROFS")
        c.expect_show(key + "-sent", "05|")
    # One protect bit: a chip erase refused with EROFS, only the status read sent.
    for bit in ("0x84", "0x88"):
        key = "chip-erase-with-" + bit
        c.expect("Read-only file system" in shows.get(key, ""), f"{key}: {shows.get(key)!r}, want EROFS")
        c.expect_show(key + "-sent", "05|")
    # Held open across the unbind: ENODEV, nothing sent.
    for key in ("held-read", "held-write"):
        c.expect("No such device" in shows.get(key, ""), f"{key}: {shows.get(key)!r}, want ENODEV")
    c.expect_show("held-sent", "|")
    # An unreadable status register: -EIO, with the line on the device for each failed read.
    for key in ("read-status-fails", "erase-status-fails"):
        c.expect("Input/output error" in shows.get(key, ""), f"{key}: {shows.get(key)!r}, want EIO")
    sr_lines = [l for l in phases.get("status-fails", []) if l.endswith(" reading SR")]
    c.expect(len(sr_lines) == 2 and all(re.fullmatch(r"eepromdrv spi\d+\.0: error -5 reading SR", l) for l in sr_lines),
             f"the status read errors on the device: {phases.get('status-fails')}")
    # No warning from the first case to the removal.
    c.expect_no_warning_from("wrong-signature")
    c.report("eepromdrv in the kernel")


if __name__ == "__main__":
    main()
