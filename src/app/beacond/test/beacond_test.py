#!/usr/bin/env python3
"""beacond against the real binary inside scripts/sandbox: the announcement seen on the
peer end of a veth pair, the identity from the board device stand-in or the value cache
files, the options, the failures and stopping.

usage: beacond_test.py BUILD_DIR NETIF_PAIR [TEST...]
"""
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD, NETIF = sys.argv[1], sys.argv[2]
BEACOND = os.path.join(BUILD, "bin", "beacond")
FAKE = os.path.join(BUILD, "bin", "fake-nerilla")
USAGE = ("USAGE:  beacond.out [OPTIONS]\n\t-d        : daemonize application\n"
         "\t-n <port> : set the server port (default \"8181\")\n"
         "\t-a <addr> : IPv4 multicast address (default \"224.1.1.50\")\n"
         "\t-i <ethX> : bind a specific network interface\n")
MISSING = "An important component of the system is missing; please call Tavix Labs.\n"

# Joins GROUP on IFACE, prints one JSON line per datagram: size, TTL, bytes, time.
RECEIVER = r"""
import json, socket, struct, sys, time
group, port, iface, count, timeout = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", port))
s.setsockopt(socket.SOL_SOCKET, 25, iface.encode())
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4si", socket.inet_aton(group), socket.inet_aton("0.0.0.0"), socket.if_nametoindex(iface)))
s.setsockopt(socket.IPPROTO_IP, 12, 1)  # IP_RECVTTL
s.settimeout(timeout)
print("ready", flush=True)
for _ in range(count):
    try:
        data, anc, _, sender = s.recvmsg(4096, 64)
    except socket.timeout:
        break
    ttl = [struct.unpack("i", d)[0] for l, t, d in anc if t == 2]  # IP_TTL
    print(json.dumps({"size": len(data), "ttl": ttl[0] if ttl else None, "hex": data.hex(), "time": time.time()}), flush=True)
"""


def with_hostname(cmd, name="projection-7.example.org"):
    """cmd in a UTS namespace of its own whose host name is name (the sandbox shares the
    host's)."""
    return ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', name] + cmd


def sh(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, **kw)


def write(path, data, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


class Beacond(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([NETIF, "add", "--peer-netns"], check=True)
        os.makedirs("/quorin/etc/oem", exist_ok=True)

    def setUp(self):
        self.state = tempfile.mkdtemp()
        self.serial("SN-00421")
        write("/quorin/etc/oem/product_name", "QVS1200\n")
        for p in ("/quorin/opt/cache/serial_number", "/quorin/opt/cache/product_name"):
            if os.path.exists(p):
                os.unlink(p)

    def tearDown(self):
        shutil.rmtree(self.state)

    def serial(self, text, first=None):
        record = text.encode().ljust(32, b"\0")
        if first is not None:
            record = bytes([first]) + record[1:]
        with open(os.path.join(self.state, "info"), "wb") as f:
            f.write(bytes(24))
        with open(os.path.join(self.state, "serial"), "wb") as f:
            f.write(record)

    def start(self, *args, board=True):
        cmd = ([FAKE, "--state", self.state, "--", BEACOND] if board else [BEACOND]) + list(args)
        return subprocess.Popen(with_hostname(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def receive(self, count, timeout, group="224.1.1.50", port=8181, peer=True, *args, board=True):
        cmd = ([NETIF, "exec", "eth0"] if peer else []) + ["python3", "-c", RECEIVER, group, str(port),
                                                          "eth0peer" if peer else "eth0", str(count), str(timeout)]
        receiver = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        self.assertEqual(receiver.stdout.readline(), "ready\n")
        return receiver

    def collect(self, receiver):
        out, _ = receiver.communicate(timeout=30)
        return [json.loads(line) for line in out.splitlines()]

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=5)
        return proc.returncode, out, err

    def text_of(self, datagram):
        raw = bytes.fromhex(datagram["hex"])
        text, _, rest = raw.partition(b"\0")
        self.assertEqual(rest, bytes(len(rest)), "bytes after the text are zero")
        return text.decode()

    def test_announcement_on_the_peer_end(self):
        """Text, size, padding, TTL and the 5-second interval (waits one interval)."""
        receiver = self.receive(2, 8)
        loopback = self.receive(1, 1.5, peer=False)
        proc = self.start()
        got = self.collect(receiver)
        self.assertEqual(self.collect(loopback), [], "multicast loop-back is off")
        rc, _, _ = self.stop(proc)
        self.assertEqual(rc, 0)
        self.assertEqual(len(got), 2)
        for d in got:
            self.assertEqual(d["size"], 1024)
            self.assertEqual(d["ttl"], 32)
            self.assertEqual(self.text_of(d), 'Quorin Labs, Inc: Product="QVS1200" Version="3.4.23-0" '
                                              'Serial="SN-00421" Name="projection-7"')
        self.assertAlmostEqual(got[1]["time"] - got[0]["time"], 5.0, delta=0.6)

    def test_group_port_interface_and_cache_fallback(self):
        write("/quorin/opt/cache/serial_number", "CACHE-77\n")
        write("/quorin/opt/cache/product_name", "RVX-M4")
        cases = [
            # (beacond args, board, receive port, expected product/serial)
            (["-n", "70000", "-a", "239.9.9.9", "-i", "eth0"], True, 4464, "QVS1200", "SN-00421"),
            ([], False, 8181, "RVX-M4", "CACHE-77\n"),
        ]
        for args, board, port, product, serial in cases:
            group = args[args.index("-a") + 1] if "-a" in args else "224.1.1.50"
            receiver = self.receive(1, 4, group=group, port=port)
            proc = self.start(*args, board=board)
            got = self.collect(receiver)
            self.stop(proc)
            self.assertEqual(len(got), 1, args)
            self.assertEqual(self.text_of(got[0]), f'Quorin Labs, Inc: Product="{product}" Version="3.4.23-0" '
                                                   f'Serial="{serial}" Name="projection-7"')
        # A board without a serial number falls back to the cache for it alone.
        self.serial("", first=0xFF)
        receiver = self.receive(1, 4)
        proc = self.start()
        got = self.collect(receiver)
        self.stop(proc)
        self.assertIn('Product="QVS1200" Version="3.4.23-0" Serial="CACHE-77\n"', self.text_of(got[0]))

    def test_options_and_failures(self):
        os.unlink("/quorin/etc/oem/product_name")
        cases = [
            # (args, board, status, stdout, stderr)
            (["-x"], True, 0, USAGE, f"{BEACOND}: invalid option -- 'x'\n"),
            (["-n"], True, 0, USAGE, f"{BEACOND}: option requires an argument -- 'n'\n"),
            (["-a", "224.1.1.300"], True, 255, "-a: Invalid address\n", ""),
            (["-a", "nonsense"], True, 255, "-a: Invalid address\n", ""),
            ([], False, 255, "", MISSING),
            (["-i", "nosuch0"], True, 255, "", "Couldn't retrieve interface 'nosuch0' address.\n"),
        ]
        for args, board, status, out, err in cases:
            proc = self.start(*args, board=board)
            o, e = proc.communicate(timeout=5)
            self.assertEqual((proc.returncode, o, e), (status, out, err), args)
        # The missing identity is reported before any socket exists.
        if shutil.which("strace"):
            # A leak check cannot stop the threads of a traced process (a sanitizer build).
            env = dict(os.environ, ASAN_OPTIONS=":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                                         "detect_leaks=0"])))
            trace = sh(*with_hostname(["strace", "-f", "-e", "trace=socket", BEACOND]), env=env)
            self.assertEqual(trace.returncode, 255)
            self.assertNotIn("socket(AF_INET", trace.stderr)
        # An interface without an IPv4 address.
        sh("ip", "link", "add", "dummy9", "type", "dummy")
        proc = self.start("-i", "dummy9")
        o, e = proc.communicate(timeout=5)
        self.assertEqual((proc.returncode, e), (255, "Couldn't retrieve interface 'dummy9' address.\n"))
        sh("ip", "link", "del", "dummy9")

    def test_stop_during_the_sleep_and_daemon(self):
        receiver = self.receive(2, 3)
        proc = self.start()
        time.sleep(1)
        began = time.time()
        rc, _, _ = self.stop(proc)
        self.assertLess(time.time() - began, 1.0)
        self.assertEqual(rc, 0)
        self.assertEqual(len(self.collect(receiver)), 1, "no datagram after the stop")

        receiver = self.receive(1, 4)
        proc = self.start("-d")
        out, err = proc.communicate(timeout=5)
        self.assertEqual(proc.returncode, 0)
        got = self.collect(receiver)
        self.assertEqual(len(got), 1)
        pids = sh("pgrep", "-x", "beacond").stdout.split()
        self.assertEqual(len(pids), 1)
        self.assertEqual(os.readlink(f"/proc/{pids[0]}/cwd"), "/")
        os.kill(int(pids[0]), signal.SIGTERM)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
