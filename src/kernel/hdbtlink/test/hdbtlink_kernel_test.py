#!/usr/bin/env python3
"""hdbtlink in Debian's own kernel under QEMU, against the link chip model behind the
test-only I2C adapter (platform/hdbt-chip-kmodel): the probe's refusals with their results
and log lines, the attributes version, rawrd and rawwr read and written with cat and the
shell, the model's transcript of every transfer, short transfers, readers and writers at
once, removal while the attributes are held open, and no warning or slab report in the
kernel log.

hdbtlink_kernel_test.py QEMU KERNEL KERNEL_MODULES_DIR MODULES_DIR WORK_DIR
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
import kboot  # noqa: E402

ID_QUERY = "send f5 01|recv 5 64 00 05 0c 21|"
DATE_QUERY = "send f5 02|recv 5 64 07 e3 06 0e|"
FALLBACK_QUERY = "send f2 01|recv 2 64 00|"
REMOTE_QUERY = "send f9 02|recv 2 64 01|"
INVALID = "error: the firmware is not a valid Quorin firmware."


def main():
    qemu, kernel, kernel_modules, modules, work = sys.argv[1:6]
    qemu = kboot.skip_unless_qemu(qemu)
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hdbtlink_kernel_guest.sh")) as f:
        script = f.read()
    result = kboot.boot(
        qemu=qemu, kernel=kernel, kernel_modules=kernel_modules, work=work, test_script=script,
        own_modules=[os.path.join(modules, "hdbt_chip_kmodel.ko"), os.path.join(modules, "hdbtlink.ko")])
    c = kboot.Checker(result)
    shows = result.shows
    phases = result.phases
    dev = shows.get("device", "?")
    on_dev = f"hdbtlink {dev}: "
    detected = on_dev + "detected valens firmware version 0x50c21 (2019/6/14)."

    def driver_lines(phase):
        return [l for l in phases.get(phase, []) if "hdbtlink" in l and "taint" not in l
                and "module verification" not in l]

    # Not bound (-ENODEV) without a line of the driver: no answer, a bad reply, a failed query.
    for phase, transcript in [
            ("absent", "nak|"),
            ("bad-reply", "send f5 01|recv 5 65 00 05 0c 21|"),
            ("identity-fails", "send f5 01|"),
            ("date-fails", ID_QUERY + "send f5 02|")]:
        c.expect_show(f"{phase}-bind", "sh: write error: No such device|")
        c.expect_show(f"{phase}-transcript", transcript)
        c.expect(driver_lines(phase) == [], f"{phase}: the driver logs nothing: {driver_lines(phase)}")
    # Refused (-EINVAL) with the detection line, the reason and the invalid-firmware line.
    for phase, transcript, reason in [
            ("fallback", ID_QUERY + DATE_QUERY + "send f2 01|recv 2 64 03|",
             "warning: fallback mode is enabled"),
            ("fallback-fails", ID_QUERY + DATE_QUERY + "send f2 01|", "failed to read fallback mode"),
            ("remote-write-off", ID_QUERY + DATE_QUERY + FALLBACK_QUERY + "send f9 02|recv 2 64 00|",
             "warning: remote memory write is disabled"),
            ("remote-write-fails", ID_QUERY + DATE_QUERY + FALLBACK_QUERY + "send f9 02|",
             "failed to read remote memory write status")]:
        c.expect_show(f"{phase}-bind", "sh: write error: Invalid argument|")
        c.expect_show(f"{phase}-transcript", transcript)
        want = [detected, on_dev + reason, on_dev + INVALID,
                f"hdbtlink: probe of {dev} failed with error -22"]
        c.expect(driver_lines(phase) == want, f"{phase}: log {driver_lines(phase)}, want {want}")
    # Bound.
    c.expect_show("bind-transcript", ID_QUERY + DATE_QUERY + FALLBACK_QUERY + REMOTE_QUERY)
    c.expect(driver_lines("bound") == [detected], f"bound: log {driver_lines('bound')}")
    c.expect_show("modes", "version 444|rawrd 644|rawwr 200|")
    version = "id: 0x50c21|date: 2019/6/14|date_n: 0x7e3060e|"
    c.expect_show("version-1", version)
    c.expect_show("version-2", version)
    c.expect_show("version-transcript", (ID_QUERY + DATE_QUERY) * 2)
    c.expect_show("version-write", "sh: can't create /sys/bus/i2c/devices/%s/version: Permission denied|" % dev)
    # The raw channel.
    c.expect_show("rawrd-4", "0a 0b 0c 0d")
    c.expect_show("rawrd-2", "0a 0b")
    c.expect_show("rawrd-again", "0a 0b")
    c.expect_show("rawrd-0", "0")
    c.expect_show("rawrd-255", "255 0a 0b 0c 0d 0e ff")
    c.expect_show("rawwr-read", "cat: can't open '/sys/bus/i2c/devices/%s/rawwr': Permission denied|" % dev)
    rawrd_255 = r"recv 255 0a 0b 0c 0d 0e( ff)+ \.\.\.\|"
    want = r"recv 4 0a 0b 0c 0d\|" + r"recv 2 0a 0b\|" * 2 + rawrd_255 * 2 + r"send 01 02 03\|"
    c.expect(re.fullmatch(want, shows.get("raw-transcript", "")) is not None,
             f"raw-transcript: {shows.get('raw-transcript')!r}, want {want}")
    want = ["hdbtlink: received 4 of 4 bytes"] + ["hdbtlink: received 2 of 2 bytes"] * 2 + \
        ["hdbtlink: received 255 of 255 bytes"] * 2 + ["hdbtlink: sent 3 of 3 bytes"]
    c.expect(driver_lines("raw") == want, f"raw: log {driver_lines('raw')}, want {want}")
    # Without the chip: each refused with -EIO.
    for key, want in [("rawwr-absent", "sh: write error: "), ("rawrd-absent", "cat: read error: "),
                      ("version-absent", "cat: read error: ")]:
        c.expect(re.fullmatch(re.escape(want) + r"(I/O|Input/output) error\|", shows.get(key, "")) is not None,
                 f"{key}: {shows.get(key)!r}, want {want}EIO")
    c.expect(driver_lines("raw-absent") == ["hdbtlink: sent -6 of 3 bytes"],
             f"raw-absent: log {driver_lines('raw-absent')}")
    # Short transfers: each refused with -EIO; a short reply at probe leaves it unbound.
    for key in ("version-short", "rawrd-short", "rawwr-short"):
        c.expect(re.fullmatch(r"\S+: (read|write) error: (I/O|Input/output) error\|", shows.get(key, "")) is not None,
                 f"{key}: {shows.get(key)!r}, want EIO")
    # (cat reads a failed attribute once more)
    want = r"(send f5 01\|recv short 5 64 00 05 0c ff\|)+(recv short 4 0a 0b 0c ff\|)+send short 01 02\|"
    c.expect(re.fullmatch(want, shows.get("short-transcript", "")) is not None,
             f"short-transcript: {shows.get('short-transcript')!r}, want {want}")
    want = ["hdbtlink: received 0 of 4 bytes", "hdbtlink: sent 0 of 3 bytes"]
    c.expect(sorted(set(driver_lines("short"))) == want, f"short: log {driver_lines('short')}, want {want}")
    c.expect_show("short-probe-bind", "sh: write error: No such device|")
    c.expect_show("short-probe-transcript", "send f5 01|recv short 5 64 00 05 0c ff|")
    c.expect(driver_lines("short-probe") == [], f"short-probe: the driver logs nothing: {driver_lines('short-probe')}")
    # Held attributes across the unbind: ENODEV; the device bound again answers.
    for key in ("held-rawrd", "held-version"):
        c.expect("No such device" in shows.get(key, ""), f"{key}: {shows.get(key)!r}, want ENODEV")
    c.expect_show("version-after-rebind", version)
    # No warning from the first case to the removal.
    c.expect_no_warning_from("absent")
    c.report("hdbtlink in the kernel")


if __name__ == "__main__":
    main()
