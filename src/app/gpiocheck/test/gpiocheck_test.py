#!/usr/bin/env python3
"""gpiocheck against the real binary over the board device stand-in.

usage: gpiocheck_test.py BUILD_DIR
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
GPIOCHECK = os.path.join(BUILD, "bin", "gpiocheck")
FAKE = os.path.join(BUILD, "bin", "fake-nerilla")
USAGE = ("USAGE: gpiocheck.out [OPTIONS]\n\t-r          : Read GPI value\n\t-w <value>  : Write <value> to GPO\n"
         "\t-D <device> : nerilla device to use.\n\t-v          : Verbose mode\n")
NO_CONTEXT = "ERROR: Can't create a GPIO context\n"


class Gpiocheck(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp()
        self.put("req_2d", 0x3C)
        self.put("req_2b", 0x81)

    def tearDown(self):
        shutil.rmtree(self.state)

    def put(self, name, value):
        with open(os.path.join(self.state, name), "wb") as f:
            f.write(struct.pack("<i", value))

    def fail(self, text):
        with open(os.path.join(self.state, "fail"), "w") as f:
            f.write(text)

    def run_tool(self, *args, device="/dev/nerilla0", board=True):
        cmd = ([FAKE, "--state", self.state, "--device", device, "--"] if board else []) + [GPIOCHECK, *args]
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=10)
        return p.returncode, p.stdout, p.stderr

    def calls(self):
        with open(os.path.join(self.state, "calls.log")) as f:
            return f.read().splitlines()

    def test_write_and_read(self):
        listing = "GPI ON : 0 7\nGPI OFF: 1 2 3 4 5 6\n"
        cases = [
            (["-w", "5", "-r"], "Written 0x05 to GPO\n" + listing),
            (["-w", "300"], "Written 0x12C to GPO\n"),
            (["-r", "-v"], "GPI Read test...\nRAW GPIT Value: 0x3C\nRAW GPI  Value: 0x81\n" + listing),
            (["-v", "-w", "1", "-r"], "GPO Write test...\nWritten 0x01 to GPO\nGPI Read test...\n"
                                      "RAW GPIT Value: 0x3C\nRAW GPI  Value: 0x81\n" + listing),
        ]
        for args, out in cases:
            self.assertEqual(self.run_tool(*args), (0, out, ""), args)
        self.assertEqual(self.calls()[-6:-1], ["open /dev/nerilla0", "ioctl 0x40046B00 4", "ioctl 0x40046B2C 1",
                                               "ioctl 0x80046B2D", "ioctl 0x80046B2B"])
        with open(os.path.join(self.state, "written_2c")) as f:
            self.assertEqual(f.read(), "1\n")
        self.assertIn("ioctl 0x40046B2C 300", self.calls())

    def test_failures(self):
        self.fail("2d 5\n")
        self.assertEqual(self.run_tool("-r"), (0, "", "ERROR: Can't read the GPI status bits\n"))
        self.fail("2b 5\n")
        self.assertEqual(self.run_tool("-r"), (0, "", "ERROR: Can't read the GPI value bits\n"))
        self.fail("")
        self.put("req_2b", -1)
        self.assertEqual(self.run_tool("-r"), (0, "", "ERROR: Can't read the GPI value bits\n"))
        self.fail("2c 5\n")
        self.assertEqual(self.run_tool("-w", "7"), (0, "", "ERROR: Can't write 0x07\n"))
        self.fail("00 5\n")
        self.assertEqual(self.run_tool("-r"), (1, "", NO_CONTEXT))
        self.fail("")
        self.assertEqual(self.run_tool("-r", board=False), (1, "", NO_CONTEXT))
        self.assertEqual(self.run_tool("-r", "-D", "/dev/nerilla1", device="/dev/nerilla1")[0], 0)
        self.assertEqual(self.run_tool("-r", "-D", "/dev/nerilla1"), (1, "", NO_CONTEXT))
        # Without -r and -w, or with a bad option (after getopt's own line): the usage.
        for args in ([], ["-v"], ["-x", "-r"], ["-w"]):
            rc, out, err = self.run_tool(*args)
            self.assertEqual((rc, out), (1, ""), args)
            self.assertEqual(err if not args or args == ["-v"] else err.split("\n", 1)[1], USAGE, args)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
