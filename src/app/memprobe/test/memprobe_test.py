#!/usr/bin/env python3
"""memprobe against the real binary over the board device stand-in.

usage: memprobe_test.py BUILD_DIR [TEST...]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

BUILD = sys.argv[1]
MEMPROBE = os.path.join(BUILD, "bin", "memprobe")
FAKE = os.path.join(BUILD, "bin", "fake-nerilla")
DASHES = "-" * 28 + "\n"
HEAD = DASHES + "2.7.1-9\n" + DASHES
USAGE = ("USAGE: {} [OPTIONS]\n       --test-ddr       : run DDR test.\n       --test-ddr-aux   : run DDR AUX test.\n"
         "       --test-adv       : run ADV test.\n       --test-pci       : run PCI test.\n"
         "       --test-rtc <mode>: run RTC test where <mode> value are:\n"
         "                          0: 1Hz, 1: 32Hz, 2: 1024Hz, 3: 32768Hz.\n"
         "       --test-vclk      : run VCLK frequency test.\n       --test-all       : run ALL test (default).\n"
         "       -t <seconds>     : run tests for <seconds>; 0 means unlimited (default 10).\n"
         "       -D <device>      : nerilla device to use.\n       -v               : verbose mode.\n").format(MEMPROBE)
ALL_OK = ("PCI Test... OK\nDDR Test... OK\nDDR AUX Test... OK\nADV Test... OK\nRTC Test (1Hz)... OK\n"
          "VLCK Test... OK: 74.2500 MHz\n")
MIB = 1 << 20


class Memprobe(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp()
        self.info(0x80)
        self.table([(1, 4096), (2, 64 * MIB), (3, 4096), (4, 4096), (5, 4096), (6, 4096)])
        self.registers({288: 74250000})
        self.put("req_f2", struct.pack("<I", 0))

    def tearDown(self):
        shutil.rmtree(self.state)

    def put(self, name, data):
        with open(os.path.join(self.state, name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)

    def info(self, flags):
        info = bytearray(24)
        info[0:5] = bytes([7, 2, 9, 1, flags])
        self.put("info", bytes(info))

    def table(self, pairs):
        t = bytearray(132)
        for i, (ident, length) in enumerate(pairs):
            struct.pack_into("<II", t, 12 + 8 * i, ident, length)
        self.put("req_92", bytes(t))

    def registers(self, regs):
        self.put("registers", "".join(f"{k} {v}\n" for k, v in regs.items()))

    def run_tool(self, *args, board=True, timeout=60):
        cmd = ([FAKE, "--state", self.state, "--"] if board else []) + [MEMPROBE, *args]
        p = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def calls(self):
        with open(os.path.join(self.state, "calls.log")) as f:
            return f.read().splitlines()

    def test_selection(self):
        """No option, -a alone, -a with another test, single tests (about 25 s of test time)."""
        for args, out in [([], ALL_OK), (["-a"], ALL_OK), (["-a", "-R"], ALL_OK),
                          (["-r", "--test-vclk", "-c", "3"],
                           "DDR Test... OK\nRTC Test (32768Hz)... OK\nVLCK Test... OK: 74.2500 MHz\n")]:
            self.assertEqual(self.run_tool("-t", "1", *args), (0, HEAD + out, ""), args)
        calls = self.calls()
        self.assertIn("ioctl 0x40046BF8 1", calls)
        self.assertIn("ioctl 0x40046BF8 2", calls)
        self.assertIn("ioctl 0x80046BF6 0", calls)
        self.assertIn("ioctl 0x80046BF4 67108864", calls)
        opened = calls.index("open /dev/nerilla0")
        self.assertEqual(calls[opened:opened + 11],
                         ["open /dev/nerilla0", "ioctl 0x40046B00 1", "ioctl 0x80846B92", "ioctl 0xC0186B38",
                          "ioctl 0xC0206B8C", "mmap 4096", "mmap 4096", f"mmap {64 * MIB}", "mmap 4096",
                          "mmap 4096", "mmap 4096"])

    def test_clock_bounds_and_passes(self):
        for hz, ok in [(74168406, True), (74183242, True), (74242575, True), (74257425, True),
                       (74168405, False), (74183243, False), (74242574, False), (74257426, False)]:
            self.registers({288: hz})
            line = ("OK: %.4f MHz\n" if ok else "Out of range: %.4f MHz\n") % (hz / 1e6)
            self.assertEqual(self.run_tool("--test-vclk"), (0, HEAD + "VLCK Test... " + line, ""), hz)
        self.registers({288: 74300000})
        self.assertEqual(self.run_tool("-t", "-5", "--test-vclk"),
                         (0, HEAD + "VLCK Test... Out of range: 74.3000 MHz\n", ""))
        self.put("fail", "f0 5\n")
        self.assertEqual(self.run_tool("--test-vclk"),
                         (0, HEAD + "VLCK Test... FAILED.\n", "ioctl(NRL_DDRDBG_READ_NRL_REG): Input/output error (5)\n"))

    def test_endless_passes(self):
        """-t 0: passes of 10-second tests until a request fails (waits 10 s)."""
        self.put("fail", "f6 5 +1\n")
        self.assertEqual(self.run_tool("-t", "0", "-c", "2"),
                         (0, HEAD + "--- PASS no. 1 ---\nRTC Test (1024Hz)... OK\n--- PASS no. 2 ---\n"
                                    "RTC Test (1024Hz)... ", "ioctl(NRL_RTCDBG_START): Input/output error (5)\n"))

    def test_errors_and_details(self):
        # PCI: the pattern the tool writes is accepted by the board; a wrong count shows.
        self.assertEqual(self.run_tool("-t", "1", "-p"), (0, HEAD + "PCI Test... OK\n", ""))
        self.registers({132: 0, 136: 0x1000, 140: 0xAB, 144: 0xCD})
        self.table([(1, 4096), (2, 64 * MIB), (3, 4096), (4, 4096), (5, 4096), (6, 4096)])
        # DDR errors with details, more than 4096 of them.
        records = bytearray(4096 * 32)
        records[0:32] = bytes(range(32))
        self.put("ddr_records", bytes(records))
        self.put("req_f2", struct.pack("<I", 4098))
        rc, out, err = self.run_tool("-v", "-r")
        self.assertEqual(rc, 0)
        lines = out[len(HEAD):].splitlines()
        self.assertEqual(lines[:6], ["DDR Test... 4098 errors!", "Display 4096 memory errors.", "   #00000000:",
                                     "      @: 17.16.15.14.13.12.11.10",
                                     "      E: 0f.0e.0d.0c.0b.0a.09.08", "         07.06.05.04.03.02.01.00"])
        self.assertEqual(lines[-1], "2 memory errors not shown.")
        self.assertEqual(len(lines), 2 + 4096 * 4 + 1)
        # Decoders: bits 16-19 of register 168.
        for status, detail in [(0x00050000, " 0 2 are not properly configured."),
                               (0x00080000, " 3 is not properly configured.")]:
            self.registers({168: status, 148: 0x11, 152: 0x22})
            n = bin(status >> 16).count("1")
            self.assertEqual(self.run_tool("-v", "-d", "-t", "1"),
                             (0, HEAD + f"ADV Test... {(status >> 16) & 0xF} errors!\nError ADV 1 & 2 : 00000011h\n"
                                        f"Error ADV 3 & 4 : 00000022h\nDecoder status  :{detail}\n", ""), n)
        # Completion waits.
        self.put("req_f2", struct.pack("<I", 0))
        for how, line in [("timeout", "Timeout has expired: Success (0).\n"),
                          ("fail", "Unknown error: Input/output error (5).\n")]:
            self.put("wait", how)
            self.assertEqual(self.run_tool("-R"), (0, HEAD + "DDR AUX Test... " + line, ""), how)
        self.put("wait", "ok")
        for nr, name, args in [("f8", "NRL_DDRDBG_TEST_START", ["-r"]), ("f2", "NRL_DDRDBG_GET_LAST_ERR_COUNT", ["-r"]),
                               ("f4", "NRL_PCIDBG_XFER_START", ["-p"]), ("f5", "NRL_ADVDBG_START", ["-d"]),
                               ("f7", "NRL_RTCDBG_STOP", ["-c", "0"])]:
            self.put("fail", f"{nr} 5\n")
            rc, out, err = self.run_tool("-t", "1", *args)
            self.assertEqual((rc, err), (0, f"ioctl({name}): Input/output error (5)\n"), nr)

    def test_context_failures_and_usage(self):
        cases = [
            ("no device", None, (1, "", "Can't initialize the context\n")),
            ("channel", "00 5\n", (1, "", "Can't initialize the context\n")),
            ("table", "92 5\n", (1, "", "Can't initialize the context\n")),
            ("info", "38 5\n", (1, "", "Can't initialize the context\n")),
        ]
        for name, fail, expected in cases:
            self.put("fail", fail or "")
            self.assertEqual(self.run_tool("--test-vclk", board=fail is not None), expected, name)
        self.put("fail", "")
        self.table([(1, 4096), (5, 64 * MIB)])
        self.assertEqual(self.run_tool("--test-vclk"),
                         (1, "", "nerilla_video_context_create: Unexpected mmap config id (5 != 2).\n"
                                 "Can't initialize the context\n"))
        self.table([(1, 4096), (2, 64 * MIB), (3, 4096), (4, 4096), (5, 4096), (6, 4096)])
        self.put("scoreboard_version", "0x00010001")
        self.assertEqual(self.run_tool("--test-vclk"),
                         (0, HEAD + "VLCK Test... OK: 74.2500 MHz\n",
                          "nerilla_video_context_create(): nerilla scoreboard version mismatch 00010001 != 00010002\n"))
        self.info(0x00)
        self.assertEqual(self.run_tool("--test-vclk"), (1, "", "The firmware does not support the memory test.\n"))
        self.assertNotIn("ioctl 0x80046BF0", self.calls())
        for args in (["--test-rtc", "4"], ["-c", "-1"], ["-x"], ["--nonsense"]):
            rc, out, _ = self.run_tool(*args)
            self.assertEqual((rc, out), (1, USAGE), args)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
