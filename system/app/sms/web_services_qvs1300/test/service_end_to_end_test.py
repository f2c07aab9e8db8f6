#!/usr/bin/env python3
"""libsitecontrol in soap-engine-host beside statekeeper and engine-sim, driven by curl.

    service_end_to_end_test.py BIN_DIR LIB_DIR [--load SECONDS | --ways | --room | --documents]

Runs inside the sandbox (fixed port 8080, the real bus, the appliance's paths). Without
an option: the workers' start, the audio control operations, the control lock, the fault path
and the log configuration file. With --load: 16 connections of getGain, setMute and refused
setGain requests for SECONDS. With --ways: the way and filter operations against engine-sim's
answers and its silence. With --room: the room-configuration upload, its outcome shared by
the workers, the stored configuration, a full upload medium and the shared block's set-up.
With --documents: bus texts and stored files of any encoding in well-formed replies, and a
worker started in place of a killed one that refuses control while AutoEQ mode is held.
"""

import html
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import http.client
from xml.etree import ElementTree

NS10 = "http://www.quorin.example/kq/ws/smi/v1_0"
NS11 = "http://www.quorin.example/kq/ws/smi/v1_1"
SOAP11 = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
TYPES_NS = "http://www.quorin.example/kq/ws/smi/v1/schemas/sitecontrol"
URL = "http://127.0.0.1:8080/axis2/services/SiteControl"
LOG_CONFIG = "/quorin/kq/etc/log4cxx_web_services.xml"
FAULT_DETAIL = ('<n:fault xmlns:n="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                'xmlns:n0="http://www.quorin.example/kq/ws/smi/v1/schemas/sitecontrol" xsi:type="fault">'
                '<n0:reason>Operation Prohibited During AutoEQ Mode</n0:reason></n:fault>' % NS10)
GENERIC_FAULT = "<fault>SiteControl_v1_1|http://www.quorin.example/kq/ws/smi/v1 failed</fault>"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def envelope(body, soap=SOAP11):
    return ('<soapenv:Envelope xmlns:soapenv="%s"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>'
            % (soap, body))


def element(operation, inner="", ns=NS10):
    if not inner:
        return '<n:%sRequest xmlns:n="%s"/>' % (operation, ns)
    return '<n:%sRequest xmlns:n="%s">%s</n:%sRequest>' % (operation, ns, inner, operation)


class Answer:
    def __init__(self, output):
        head, _, self.body = output.partition("\r\n\r\n")
        lines = head.split("\r\n")
        self.status = int(lines[0].split()[1])
        self.headers = {}
        for line in lines[1:]:
            key, _, value = line.partition(":")
            self.headers[key.strip().lower()] = value.strip()

    @property
    def worker(self):
        return int(self.headers.get("x-worker-pid", "0"))


def curl(body, interface=None, content_type="text/xml", action=None):
    argv = ["curl", "-s", "-i", "--max-time", "40", "-H", "Content-Type: " + content_type, "--data-binary", "@-"]
    if interface:
        argv += ["--interface", interface]
    if action is not None:
        argv += ["-H", "SOAPAction: " + action]
    argv.append(URL)
    out = subprocess.run(argv, input=body.encode(), stdout=subprocess.PIPE, check=True).stdout.decode()
    return Answer(out)


class Bus:
    """A raw member of the bus that records every frame: (sender port, type, version, payload)."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, 16)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind((0, 0xFFFFFFFF))
        self.frames = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            data = self.sock.recv(65536)
            if len(data) < 28:
                continue
            sender = struct.unpack_from("<I", data, 12)[0]
            kind, version, length = struct.unpack_from("<III", data, 16)
            with self.lock:
                self.frames.append((sender, kind, version, data[28:28 + length]))

    def send(self, kind, payload, version=10):
        """Puts one record on the bus, as any member would."""
        body = struct.pack("<III", kind, version, len(payload)) + payload
        body += b"\0" * (-len(body) % 4)
        frame = struct.pack("<IHHII", 16 + len(body), 0, 0, 0, os.getpid()) + body
        self.sock.sendto(frame, (0, 0xFFFFFFFF))

    def mark(self):
        with self.lock:
            return len(self.frames)

    def since(self, mark, kind=None):
        time.sleep(0.3)
        with self.lock:
            return [f for f in self.frames[mark:] if kind is None or f[1] == kind]


def wait_for(predicate, seconds=10.0):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class System:
    def __init__(self, bins, libs, tag, engine_args=(), ready="Thread starting pid="):
        self.bins, self.tag, self.engines = bins, tag, 0
        self.host_log = "/tmp/host-%s.log" % tag
        self.procs = [None]
        self.restart_engine(engine_args)
        self.procs.append(self.start([bins + "/statekeeper"], "/tmp/statekeeper-%s.log" % tag))
        check(wait_for(lambda: "Persistence is ready" in read("/tmp/statekeeper-%s.log" % tag), 20),
              "statekeeper ready")
        self.procs.append(self.start([bins + "/soap-engine-host", "--port", "8080", "--workers", "3", "--service",
                                      libs + "/libsitecontrol.so"], self.host_log))
        check(wait_for(lambda: read(self.host_log).count(ready) >= 3
                       or read(self.host_log).count("worker serving") >= 3), "three workers serving")
        time.sleep(0.5)  # the owners' answers to the workers' announcements

    def restart_engine(self, args):
        """(Re)starts engine-sim with args; its log is engine_log."""
        if self.procs[0]:
            self.procs[0].terminate()
            self.procs[0].wait()
        self.engines += 1
        self.engine_log = "/tmp/engine-sim-%s-%d.log" % (self.tag, self.engines)
        self.procs[0] = self.start([self.bins + "/engine-sim"] + list(args), self.engine_log)
        check(wait_for(lambda: "engine-sim: ready" in read(self.engine_log)), "engine-sim ready")

    @staticmethod
    def start(argv, log):
        out = open(log, "w")
        return subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def workers_answer(bus_value, operation, pattern, tries=30):
    """The workers seen answering operation with a body matching pattern."""
    seen = {}
    for _ in range(tries):
        a = curl(envelope(element(operation)))
        seen[a.worker] = re.search(pattern, a.body) is not None
    return seen


def functional(bins, libs):
    bus = Bus()
    system = System(bins, libs, "main")
    try:
        log = read(system.host_log)
        pattern = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[ *(\d+): *[0-9a-f]+\] INFO %s - %s $"
        started = set(re.findall(pattern % ("WebSvc", re.escape("Initializing v1_1.cpp ...")), log, re.M))
        threads = set(re.findall(pattern % (r"Thread\.WebSvc\.StateMgr", r"Thread starting pid=\d+; tid=[0-9a-f]+"),
                                 log, re.M))
        check(len(started) == 3 and started == threads, "each worker logs its start in the console pattern: %s %s"
              % (started, threads))
        announced = {struct.unpack("<i", f[3][:4])[0] for f in bus.since(0, 1000)}

        # getGain, SOAP 1.1 and 1.2.
        a = curl(envelope(element("getGain")))
        check(a.status == 200 and a.body == '<?xml version="1.0" encoding="UTF-8"?>' + envelope(
            '<n:getGainResponse xmlns:n="%s"><gain>70</gain></n:getGainResponse>' % NS10), "getGain: " + a.body)
        check(a.worker in announced and str(a.worker) in " ".join(started),
              "the answering worker %d announced itself (%s)" % (a.worker, announced))
        a = curl(envelope(element("getGain"), SOAP12), content_type="application/soap+xml")
        check(a.status == 200 and ('<soapenv:Envelope xmlns:soapenv="%s">' % SOAP12) in a.body
              and "<gain>70</gain>" in a.body, "getGain in SOAP 1.2: " + a.body)

        # The test-signal and information operations before any of their records.
        starts = [
            ("getTestSignalOutput", NS10, "<outputMode>speaker</outputMode></n:getTestSignalOutputResponse>"),
            ("getTestSignalMode", NS10, "<signalType>none</signalType>"),
            ("isVeltoContent", NS10, ">pcm</status>"),
            ("getBitstreamInfo", NS11, 'extension=""'),
            ("getBitstreamInfo", NS11, "<n0:nonLfeChannelCount>0</n0:nonLfeChannelCount><n0:lfeChannelCount>0"
                                       "</n0:lfeChannelCount><n0:isTavixVelto>false</n0:isTavixVelto>"),
            ("getMeterIndicatorValue", NS11, "<value>0</value>"),
            ("getSiteInfo", NS11, "<exhibitor></exhibitor><theaterName></theaterName><auditorium></auditorium>"
                                  "<city></city><state></state><country></country>"),
            ("getSerialNumber", NS11, "<serialNumber></serialNumber>"),
            ("getDeviceInfo", NS10, "<n0:key>Model Name</n0:key><n0:value>QVS1300</n0:value>"),
        ]
        for operation, ns, part in starts:
            a = curl(envelope(element(operation, ns=ns)))
            check(a.status == 200 and part in a.body, "%s at the start: %s" % (operation, a.body))
        a = curl(envelope(element("getBitstreamInfo", ns=NS11)))
        check(">pcm</n0:audioType>" in a.body, "audio type pcm: " + a.body)
        a = curl(envelope(element("getSystemVersions", ns=NS11)))
        check(a.status == 200 and "keyValuePair" not in a.body, "no versions: " + a.body)
        a = curl(envelope(element("getDeviceInfo")))
        check(a.body.count("<n0:value>unknown</n0:value>") == 4, "four unknown device texts: " + a.body)

        # setTestSignalOutput array lc: one record in array mode for the LE array; the processor's
        # echo reaches every worker.
        mark = bus.mark()
        a = curl(envelope(element("setTestSignalOutput", "<outputMode>array</outputMode><array>lc</array>")))
        outputs = [f for f in bus.since(mark, 1036) if f[0] == a.worker]
        expected = struct.pack("<i12i64ii", 2, 19, *([-1] * 11), *([0] * 64), 0)
        check(a.status == 200 and len(outputs) == 1 and outputs[0][3] == expected,
              "one test-signal output record of 312 bytes: %s" % outputs)
        check(wait_for(lambda: all(workers_answer(0, "getTestSignalOutput",
                                                  "<outputMode>array</outputMode><array>lc</array>", 6).values())),
              "every worker answers array lc")
        mark = bus.mark()
        a = curl(envelope(element("setTestSignalMode", "<signalType>sweep</signalType>")))
        modes = [f for f in bus.since(mark, 1020) if f[0] == a.worker]
        check(a.status == 200 and len(modes) == 1 and modes[0][3] == bytes.fromhex("010700000000"),
              "sweep record: %s" % modes)
        check(wait_for(lambda: all(workers_answer(0, "getTestSignalMode", "<signalType>sweep</signalType>", 6).values())),
              "every worker answers sweep")

        # setGain 40: one record from the worker, then 40 from it at once and later from all.
        mark = bus.mark()
        a = curl(envelope(element("setGain", "<gain>40</gain>")))
        check(a.status == 200 and a.body.endswith(envelope('<n:setGainResponse xmlns:n="%s"/>' % NS10)),
              "setGain: " + a.body)
        setter = a.worker
        gains = bus.since(mark, 1003)
        mine = [f for f in gains if f[0] == setter]
        check(len(mine) == 1 and mine[0][2] == 10 and mine[0][3] == bytes.fromhex("0000000028000000"),
              "one gain record from the worker: %s" % mine)
        check(wait_for(lambda: all(workers_answer(40, "getGain", "<gain>40</gain>", 6).values())),
              "every worker answers 40")

        # setMute true: the record, and true once the store has confirmed it.
        mark = bus.mark()
        a = curl(envelope(element("setMute", "<shouldBeMuted>true</shouldBeMuted>")))
        mutes = [f for f in bus.since(mark, 1004) if f[0] == a.worker]
        check(a.status == 200 and len(mutes) == 1 and mutes[0][3] == b"\x01", "mute record: %s" % mutes)
        check(wait_for(lambda: all(workers_answer(1, "getMute", "<isMuted>true</isMuted>", 6).values())),
              "every worker answers muted")

        # AutoEQ mode held by 127.0.0.2.
        a = curl(envelope(element("enableAutoEqMode", "<enable>true</enable>")), interface="127.0.0.2")
        check(a.status == 200 and "<result>1</result>" in a.body, "enableAutoEqMode: " + a.body)
        time.sleep(0.2)
        mark = bus.mark()
        for _ in range(3):
            a = curl(envelope(element("setMute", "<shouldBeMuted>false</shouldBeMuted>")), interface="127.0.0.3")
            check(a.status == 500 and "<faultcode>soapenv:Server</faultcode>" in a.body
                  and ("<detail>%s</detail>" % FAULT_DETAIL) in a.body, "refused setMute: " + a.body)
        check(not bus.since(mark, 1004), "a refused setMute sends nothing")
        check("operation setMute from 127.0.0.3 failed with error 2733" in read(system.host_log),
              "the host logs error 2733")
        mark = bus.mark()
        for operation, inner, code in (
                ("setTestSignalOutput", "<outputMode>array</outputMode><array>l</array>", 2756),
                ("setTestSignalMode", "<signalType>thump</signalType>", 2755)):
            a = curl(envelope(element(operation, inner)), interface="127.0.0.3")
            check(a.status == 500 and ("<detail>%s</detail>" % FAULT_DETAIL) in a.body, "refused %s: %s" % (operation, a.body))
            check("operation %s from 127.0.0.3 failed with error %d" % (operation, code) in read(system.host_log),
                  "the host logs error %d" % code)
        check(not bus.since(mark, 1036) and not bus.since(mark, 1020), "refused test-signal changes send nothing")
        for operation in ("getTestSignalOutput", "getTestSignalMode"):
            a = curl(envelope(element(operation)), interface="127.0.0.3")
            check(a.status == 200 and operation + "Response" in a.body, "%s from another peer: %s" % (operation, a.body))
        a = curl(envelope(element("getMute")), interface="127.0.0.3")
        check(a.status == 200 and "<isMuted>true</isMuted>" in a.body, "getMute from another peer: " + a.body)
        mark = bus.mark()
        a = curl(envelope(element("forcePcmControl", "<enable>true</enable>", NS11)), interface="127.0.0.3")
        check(a.status == 200 and "<result>1</result>" in a.body and bus.since(mark, 1066),
              "forcePcmControl from another peer: " + a.body)
        mark = bus.mark()
        a = curl(envelope(element("setMute", "<shouldBeMuted>false</shouldBeMuted>")), interface="127.0.0.2")
        check(a.status == 200 and [f for f in bus.since(mark, 1004) if f[3] == b"\x00"],
              "setMute from the holder: " + a.body)

        # The fault path.
        a = curl(envelope(element("setMute", "<shouldBeMuted>true</shouldBeMuted>")), action='"urn:SetMute"')
        check(a.status == 500 and ("<detail>%s</detail>" % GENERIC_FAULT) in a.body, "unknown operation: " + a.body)
        check("axis2_svc_skel_SiteControl_v1_1 service ERROR: invalid OM parameters in request" in
              read(system.host_log), "the unknown operation's log line")
        a = curl(envelope(element("setMute")))
        check(a.status == 500 and ("<detail>%s</detail>" % GENERIC_FAULT) in a.body, "setMute unread: " + a.body)
        check("NULL returnted from the adb_setMuteRequest_deserialize: This should be due to an invalid XML" in
              read(system.host_log), "the reading error's log line")
    finally:
        system.stop()


def log_configuration(bins, libs):
    def config(level):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">\n'
                '  <appender name="file" class="org.apache.log4j.FileAppender">\n'
                '    <param name="File" value="/tmp/web_services.log"/>\n'
                '    <layout class="org.apache.log4j.PatternLayout">\n'
                '      <param name="ConversionPattern" value="configured %%p %%c - %%m%%n"/>\n'
                '    </layout>\n'
                '  </appender>\n'
                '  <root><priority value="%s"/><appender-ref ref="file"/></root>\n'
                '</log4j:configuration>\n' % level)

    os.makedirs(os.path.dirname(LOG_CONFIG), exist_ok=True)
    with open(LOG_CONFIG, "w") as f:
        f.write(config("info"))
    system = System(bins, libs, "config")
    try:
        check(wait_for(lambda: read("/tmp/web_services.log").count("configured INFO WebSvc - Initializing v1_1.cpp")
                       == 3), "the configuration file applies")
        check("getGain: " not in read("/tmp/web_services.log"), "no debug lines at info")
        time.sleep(1.1)  # a later modification time than the first version's
        with open(LOG_CONFIG + ".new", "w") as f:  # replaced whole, as an installation does
            f.write(config("debug"))
        os.replace(LOG_CONFIG + ".new", LOG_CONFIG)

        def debug_seen():
            for _ in range(3):
                curl(envelope(element("getGain")))
            return "configured DEBUG WebSvc - getGain: " in read("/tmp/web_services.log")
        check(wait_for(debug_seen, 4), "a change of the file is picked up")
    finally:
        system.stop()
        os.remove(LOG_CONFIG)


def load(bins, libs, seconds):
    system = System(bins, libs, "load")
    counts = {"getGain": 0, "setMute": 0, "setGain": 0}
    lock = threading.Lock()
    try:
        a = curl(envelope(element("enableAutoEqMode", "<enable>true</enable>")), interface="127.0.0.2")
        check("<result>1</result>" in a.body, "AutoEQ mode held: " + a.body)
        requests = [
            ("getGain", envelope(element("getGain")), 200, "<gain>"),
            ("setMute", envelope(element("setMute", "<shouldBeMuted>true</shouldBeMuted>")), 200, "setMuteResponse"),
            ("setGain", envelope(element("setGain", "<gain>50</gain>")), 500, "<detail>%s</detail>" % FAULT_DETAIL),
        ]
        end = time.time() + seconds

        def connection(index):
            # setMute and getGain from the holder; setGain from another client, always refused.
            holder = http.client.HTTPConnection("127.0.0.1", 8080, source_address=("127.0.0.2", 0), timeout=10)
            other = http.client.HTTPConnection("127.0.0.1", 8080, source_address=("127.0.0.3", 0), timeout=10)
            n = index
            while time.time() < end:
                name, body, status, expected = requests[n % 3]
                n += 1
                conn = other if name == "setGain" else holder
                conn.request("POST", "/axis2/services/SiteControl", body, {"Content-Type": "text/xml"})
                r = conn.getresponse()
                text = r.read().decode()
                if not check(r.status == status and expected in text, "%s under load: %d %s" % (name, r.status, text)):
                    return
                with lock:
                    counts[name] += 1

        workers = [threading.Thread(target=connection, args=(i,)) for i in range(16)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        print("requests answered: %s" % counts, flush=True)
        check(min(counts.values()) > 0, "every kind of request was answered")
        check(all(p.poll() is None for p in system.procs), "every process still runs")
    finally:
        system.stop()


UUID = re.compile(rb"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\0{4}$")


def fresh_uuid(record, seen):
    """The record's 40-byte msgUUID is a new 36-character version 4 UUID and four zeros."""
    uuid = record[:40]
    fresh = UUID.match(uuid) is not None and uuid not in seen
    seen.add(uuid)
    return fresh


def ways(bins, libs):
    bus = Bus()
    system = System(bins, libs, "ways", ["--filter-layout", "crossover,empty,shelf,crossover"])
    seen = set()
    try:
        def mine(mark, kind, worker):
            return [f[3] for f in bus.since(mark, kind) if f[0] == worker]

        mark = bus.mark()
        a = curl(envelope(element("getWayCount", "<channel>2</channel>", NS11)))
        sent = mine(mark, 1130, a.worker)
        check(a.status == 200 and "<wayCount>3</wayCount>" in a.body, "getWayCount: " + a.body)
        check(len(sent) == 1 and fresh_uuid(sent[0], seen) and struct.unpack_from("<i", sent[0], 40) == (2,),
              "one way count request for channel 2: %s" % sent)

        mark = bus.mark()
        a = curl(envelope(element("setWayParams", "<channel>1</channel><way>2</way><gainDB>-3.5</gainDB>"
                                  "<delayMs>12.25</delayMs><polarity>inverted</polarity>", NS11)))
        sent = mine(mark, 1100, a.worker)
        check(a.status == 200 and "<n:setWayParamsResponse" in a.body, "setWayParams: " + a.body)
        check(len(sent) == 1 and fresh_uuid(sent[0], seen)
              and struct.unpack_from("<iiffi", sent[0], 40) == (1, 2, -3.5, 12.25, 1),
              "one set-way-params record: %s" % sent)
        mark = bus.mark()
        a = curl(envelope(element("getWayParams", "<channel>1</channel><way>2</way>", NS11)))
        sent = mine(mark, 1101, a.worker)
        check(len(sent) == 1 and fresh_uuid(sent[0], seen) and struct.unpack_from("<ii", sent[0], 40) == (1, 2),
              "one get-way-params request: %s" % sent)
        check("<gainDB>-3.500000</gainDB><delayMs>12.250000</delayMs><polarity>inverted</polarity>" in a.body,
              "getWayParams answers the engine's values: " + a.body)
        mark = bus.mark()
        a = curl(envelope(element("setWayParams", "<channel>1</channel><way>2</way><gainDB>0</gainDB>"
                                  "<delayMs>0</delayMs><polarity>reverse</polarity>", NS11)))
        check(a.status == 200 and "<n:setWayParamsResponse" in a.body and not bus.since(mark, 1100),
              "setWayParams reverse sends nothing: " + a.body)
        check("received unknown polarity ... doing nothing" in read(system.host_log), "the unknown polarity line")

        a = curl(envelope(element("getWayFilters", "<channel>0</channel><way>1</way>", NS11)))
        kinds = re.findall(r"<(crossover|shelf|parametric|allPass) xsi:type=\"(\w+)\"><n0:id>([^<]*)</n0:id>", a.body)
        check(kinds == [("crossover", "crossoverFilter", "layout-filter-0"),
                        ("crossover", "crossoverFilter", "layout-filter-3"), ("shelf", "shelfFilter", "layout-filter-2")],
              "two crossovers, then one shelf, in the engine's order: " + a.body)
        check(a.body.count("xsi:type=") == 3 and "<n0:slope>24dB</n0:slope><n0:filterType>Linkwitzriley"
              "</n0:filterType><n0:type>LowPass</n0:type>" in a.body, "xsi:type on the filter elements only: " + a.body)

        def filter_xml(kind, fid, inner):
            return '<%s xsi:type="%sFilter"><n0:id>%s</n0:id><n0:frequency>100</n0:frequency>%s</%s>' % (
                kind, kind if kind != "allPass" else "allPass", fid, inner, kind)
        crossover = filter_xml("crossover", "x-1", "<n0:slope>12dB</n0:slope><n0:filterType>Bessel</n0:filterType>"
                                                   "<n0:type>HighPass</n0:type>")
        allpass = filter_xml("allPass", "a-1", "<n0:bw>1.5</n0:bw><n0:order>2</n0:order>")
        ns = ' xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:n0="%s"' % TYPES_NS

        def set_filter(filters):
            body = '<n:setWayFilterRequest xmlns:n="%s"%s><channel>4</channel><way>1</way>%s</n:setWayFilterRequest>' % (
                NS11, ns, filters)
            return curl(envelope(body))
        mark = bus.mark()
        a = set_filter(crossover + allpass)
        sent = mine(mark, 1112, a.worker)
        check(a.status == 200 and "<n:setWayFilterResponse" in a.body, "setWayFilter: " + a.body)
        check(len(sent) == 1 and fresh_uuid(sent[0], seen) and struct.unpack_from("<ii", sent[0], 40) == (4, 1)
              and sent[0][48:51] == b"a-1" and struct.unpack_from("<if", sent[0], 88) == (3, 100.0)
              and struct.unpack_from("<if", sent[0], 128) == (2, 1.5),
              "only the all-pass filter is sent: %s" % sent)
        mark = bus.mark()
        a = set_filter("")
        check(a.status == 500 and ("<detail>%s</detail>" % GENERIC_FAULT) in a.body and not bus.since(mark, 1112),
              "setWayFilter without a filter: " + a.body)
        check("setWayFilter received: no filter .... doing nothing" in read(system.host_log), "the no-filter warning")
        a = set_filter(filter_xml("shelf", "s" * 41, "<n0:bw>1</n0:bw><n0:gain>-2</n0:gain><n0:type>High</n0:type>"))
        check(a.status == 200 and "<n:setWayFilterResponse" in a.body and not bus.since(mark, 1112),
              "a 41-character filter id is refused: " + a.body)

        mark = bus.mark()
        a = curl(envelope(element("deleteWayFilter", "<channel>3</channel><way>0</way><id>%s</id>" % ("d" * 41), NS11)))
        check(a.status == 200 and "<n:deleteWayFilterResponse" in a.body and not bus.since(mark, 1115),
              "deleteWayFilter with 41 characters sends nothing: " + a.body)
        check(read(system.host_log).count("filterID too long ... doing nothing") == 2, "two refused ids logged")
        fid = "0123456789abcdef0123456789abcdef0123"
        a = curl(envelope(element("deleteWayFilter", "<channel>3</channel><way>0</way><id>%s</id>" % fid, NS11)))
        sent = mine(mark, 1115, a.worker)
        check(len(sent) == 1 and fresh_uuid(sent[0], seen) and sent[0][40:48] == struct.pack("<ii", 3, 0)
              and sent[0][48:88] == fid.encode() + b"\0" * 4, "deleteWayFilter sends the id and four zeros: %s" % sent)

        # The engine silent: the defaults after the full wait, on the bus thread's logger.
        system.restart_engine(["--ways-silent"])
        start = time.time()
        a = curl(envelope(element("getWayCount", "<channel>2</channel>", NS11)))
        waited = time.time() - start
        check(a.status == 200 and "<wayCount>0</wayCount>" in a.body and waited >= 5.0,
              "getWayCount answers 0 after %.2f s: %s" % (waited, a.body))
        check(re.search(r"\] ERROR Thread\.WebSvc\.StateMgr - timeout waiting for the response", read(system.host_log)),
              "the timeout line")
    finally:
        system.stop()


UPLOAD = "/var/cache/apache2/uploads/velto_config.xml"
STORED = "/quorin/kq/data/velto_config.xml"


def info_from(worker_pids, tries=40):
    """getVeltoConfigInfo answered by each of the given workers: {pid: (status, errorType, message, body)}."""
    seen = {}
    for _ in range(tries):
        a = curl(envelope(element("getVeltoConfigInfo")))
        if a.worker in worker_pids and a.worker not in seen:
            m = re.search(r"<status>(\w+)</status><errorType>(\w+)</errorType><errorMessage>([^<]*)</errorMessage>",
                          a.body)
            seen[a.worker] = (m.groups() if m else (None, None, None)) + (a.body,)
        if len(seen) == len(worker_pids):
            break
    return seen


def all_answer(workers, status, error, message=None):
    def same():
        got = info_from(workers)
        return len(got) == len(workers) and all(v[0] == status and v[1] == error and
                                                (message is None or v[2] == message) for v in got.values())
    return wait_for(same, 10)


def upload(config, interface=None):
    body = element("setVeltoConfig", "<name>ignored.xml</name><config>%s</config>" % html.escape(config, quote=False))
    return curl(envelope(body), interface=interface)


def room_configuration(bins, libs):
    bus = Bus()
    # The stored configuration that getVeltoConfig reads is the parameter store's.
    os.makedirs("/tavix/kq/data", exist_ok=True)
    os.symlink(STORED, "/tavix/kq/data/velto_config.xml")
    # The validator leaves the first proposal unanswered, then judges each file.
    system = System(bins, libs, "room", ["--answer", "judge", "--ignore-first", "1"])
    try:
        log = read(system.host_log)
        check(log.count(" shared memory created and opened") == 1 and log.count(" shared memory opened") == 2,
              "one worker creates the block, two open it")
        workers = {int(p) for p in re.findall(r"worker (\d+) started", log)}
        a = curl(envelope(element("getVeltoConfig")))
        check(a.status == 500 and "<n0:reason>I/O Error</n0:reason>" in a.body, "no stored file: " + a.body)
        check("operation getVeltoConfig from 127.0.0.1 failed with error 2737" in read(system.host_log),
              "the host logs error 2737")
        check(all_answer(workers, "SUCCESS", "NO_ERROR", ""), "the start value from every worker")

        first = '<?xml version="1.0"?>\n<room name="A &amp; B">\t<speaker id="1"/></room>'
        mark = bus.mark()
        a = upload(first)
        check(a.status == 200 and "<n:setVeltoConfigResponse" in a.body, "setVeltoConfig: " + a.body)
        uploader = a.worker
        check(read(UPLOAD) == first, "the upload file holds exactly the config text")
        proposals = [f for f in bus.since(mark, 1095) if f[0] == uploader]
        check(len(proposals) == 1 and UUID.match(proposals[0][3][:40])
              and proposals[0][3][40:].rstrip(b"\0") == UPLOAD.encode(), "one proposal of the upload: %s" % proposals)
        uuid = proposals[0][3][:40]
        others = workers - {uploader}
        got = info_from(others)
        check(len(got) == 2 and all(v[:2] == ("PENDING", "NO_ERROR") for v in got.values()),
              "the other workers answer PENDING: %s" % got)

        def result(code, report, msg_uuid=uuid):
            bus.send(1096, msg_uuid + struct.pack("<i", code) + report.encode().ljust(256, b"\0"))
        result(1, "somebody else's", b"f" * 36 + b"\0" * 4)
        result(2, "not parsable")
        check(all_answer(workers, "ERROR", "UNKNOWN_ERROR", "not parsable"), "code 2 from every worker")
        result(1, "another worker's", b"0" * 36 + b"\0" * 4)
        time.sleep(0.3)
        check(all_answer(workers, "ERROR", "UNKNOWN_ERROR", "not parsable"), "an answer under another UUID changes nothing")
        result(0, "unknown")
        check(all_answer(workers, "ERROR", "UNKNOWN_ERROR", "unknown"), "code 0")
        result(6, "schema")
        check(all_answer(workers, "ERROR", "VALIDATION_ERROR", "schema"), "code 6")
        # Reports that fill the field and grow when converted: ISO-8859-1, continuation bytes, carriage
        # returns; read back after parsing.
        for report, text in ((b"\xe9" * 256, "\u00e9" * 256), (b"\x80" * 256, "\x80" * 256), (b"\r" * 256, "\r" * 256)):
            bus.send(1096, uuid + struct.pack("<i", 6) + report)

            def parsed_report():
                got = set()
                for _ in range(12):
                    tree = ElementTree.fromstring(curl_raw(envelope(element("getVeltoConfigInfo")))[2])
                    got.add((child_text(tree, "status"), child_text(tree, "errorType"), child_text(tree, "errorMessage")))
                return got == {("ERROR", "VALIDATION_ERROR", text)}
            check(wait_for(parsed_report, 10), "a full report of %r reaches every worker whole" % report[:2])

        # The validator now answers: valid, the store copies the upload, every worker answers SUCCESS.
        second = '<room name="second"><speaker id="2"/></room>'
        a = upload(second)
        check(a.status == 200 and read(UPLOAD) == second, "the second upload")
        check(all_answer(workers, "SUCCESS", "NO_ERROR", "valid"), "SUCCESS from every worker")
        check(wait_for(lambda: read(STORED) == second), "the parameter store keeps the applied upload")
        a = curl(envelope(element("getVeltoConfig")))
        m = re.search(r"<name>([^<]*)</name><config>([^<]*)</config>", a.body)
        check(a.status == 200 and m and m.group(1) == "velto_config.xml" and html.unescape(m.group(2)) == second,
              "getVeltoConfig answers the stored upload: " + a.body)
        a = curl(envelope(element("getVeltoConfigInfo")))
        check(re.search(r"<uuid>[0-9a-f-]{36}</uuid><name>velto_config.xml</name><lastModifiedDateTime>\d{4}-", a.body),
              "the announced configuration: " + a.body)
        bad = "<room><speaker></room>"
        upload(bad)
        check(all_answer(workers, "ERROR", "VALIDATION_ERROR"), "a malformed upload is refused by the validator")
        check(read(STORED) == second, "a refused upload is not stored")

        # Announcements: a second one under the current UUID changes nothing.
        def announce(u, name, when):
            bus.send(1059, u.encode().ljust(40, b"\0") + name.encode().ljust(256, b"\0") + when.encode().ljust(32, b"\0"))
        announce("uuid-U", "N.xml", "2026-01-02T03:04:05Z")
        announce("uuid-U", "M.xml", "2026-01-02T03:04:05Z")
        time.sleep(0.3)
        a = curl(envelope(element("getVeltoConfigInfo")))
        check("<uuid>uuid-U</uuid><name>N.xml</name><lastModifiedDateTime>2026-01-02T03:04:05" in a.body,
              "the first announcement of a UUID holds: " + a.body)

        # A full upload medium: fault 2732, nothing proposed, the previous upload intact.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "uploads", os.path.dirname(UPLOAD)], check=True)
        with open(UPLOAD, "w") as f:
            f.write(second)
        with open(os.path.dirname(UPLOAD) + "/filler", "wb") as f:
            try:
                f.write(b"\0" * (60 << 10))
            except OSError:
                pass
        mark = bus.mark()
        a = upload("<room>" + "x" * 20000 + "</room>")
        check(a.status == 500 and "<n0:reason>I/O Error</n0:reason>" in a.body, "full medium: " + a.body)
        check(not bus.since(mark, 1095), "a failed upload proposes nothing")
        check(read(UPLOAD) == second and sorted(os.listdir(os.path.dirname(UPLOAD))) ==
              [".velto_config.xml.lock", "filler", "velto_config.xml"], "the previous upload is intact, nothing left")
        subprocess.run(["umount", os.path.dirname(UPLOAD)], check=True)

        # A worker killed with kill -9: its replacement opens the block as it is.
        victim = next(iter(others))
        os.kill(victim, signal.SIGKILL)
        check(wait_for(lambda: read(system.host_log).count(" shared memory opened") == 3),
              "the replacement opens the block")
        log = read(system.host_log)
        check(log.count(" shared memory created and opened") == 1, "no second block")
        workers = {int(p) for p in re.findall(r"worker (\d+) started", log)} - {victim}
        check(all_answer(workers, "ERROR", "VALIDATION_ERROR"), "the replacement answers the shared outcome")
    finally:
        system.stop()

    # A block left without its initialisation mark: each worker waits about 5 s and serves on
    # with its own outcome.
    for name in os.listdir("/dev/shm"):
        if "web_services_shared_memory_named_mutex" in name:
            os.remove("/dev/shm/" + name)
    start = time.time()
    system = System(bins, libs, "unmarked", ready="timeout waiting for shared memory initialization")
    try:
        a = curl(envelope(element("getVeltoConfigInfo")))
        waited = time.time() - start
        check(a.status == 200 and "<status>SUCCESS</status>" in a.body and waited >= 4.5,
              "a worker serves after %.1f s: %s" % (waited, a.body))
        check(read(system.host_log).count("timeout waiting for shared memory initialization") >= 6,
              "each worker logs the timeout (the block's line and the state manager's)")
        a = curl(envelope(element("getGain")))
        check(a.status == 200 and "<gain>" in a.body, "the rest of the worker is untouched: " + a.body)
    finally:
        system.stop()


def curl_raw(body, interface=None):
    """(status, worker, body bytes) of one request: the reply's bytes as they came."""
    argv = ["curl", "-s", "-i", "--max-time", "40", "-H", "Content-Type: text/xml", "--data-binary", "@-"]
    if interface:
        argv += ["--interface", interface]
    argv.append(URL)
    out = subprocess.run(argv, input=body.encode(), stdout=subprocess.PIPE, check=True).stdout
    head, _, payload = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {k.strip().lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
    return int(lines[0].split()[1]), int(headers.get("x-worker-pid", "0")), payload


def parsed(payload, what):
    """The reply read by xmllint and by Python's expat; the parsed tree, or None after a failure."""
    lint = subprocess.run(["xmllint", "--noout", "-"], input=payload, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(lint.returncode == 0, "xmllint reads the %s reply: %s %r" % (what, lint.stderr.decode(errors="replace"),
                                                                       payload[:400]))
    try:
        return ElementTree.fromstring(payload)
    except ElementTree.ParseError as e:
        check(False, "expat reads the %s reply: %s %r" % (what, e, payload[:400]))
        return None


def child_text(tree, name):
    for e in tree.iter():
        if e.tag == name or e.tag.endswith("}" + name):
            return e.text or ""
    return None


def field(text, width):
    return text.ljust(width, b"\0")[:width]


CONTROLLING = [
    ("setMute", "<shouldBeMuted>true</shouldBeMuted>", 2733),
    ("setGain", "<gain>20</gain>", 2757),
    ("enableBassManagement", "<enable>true</enable>", 2745),
    ("enableGlobalEq", "<enable>true</enable>", 2739),
    ("enableAutoEqMode", "<enable>true</enable>", 2747),
    ("setTestSignalOutput", "<outputMode>array</outputMode><array>l</array>", 2756),
    ("setTestSignalMode", "<signalType>thump</signalType>", 2755),
    ("setVeltoConfig", "<name>x.xml</name><config>&lt;room/&gt;</config>", 2732),
]


def documents(bins, libs):
    """Texts from bus records and stored files in every worker's replies, parsed by xmllint and
    expat; then a worker started after AutoEQ was taken refuses as its siblings do."""
    bus = Bus()
    os.makedirs("/tavix/kq/data", exist_ok=True)
    system = System(bins, libs, "documents")
    try:
        log = read(system.host_log)
        workers = {int(p) for p in re.findall(r"worker (\d+) started", log)}

        # Room names: ISO-8859-1, a control byte, UTF-8, and a field cut inside a character.
        room = (field(b"Caf\xe9", 128) + field(b"A\x01B\x7f", 128) + field("Kino \u00fc".encode(), 128)
                + field(b"x" * 127 + b"\xc3", 128) + field(b"\xe2\x82\xac5", 128) + field(b"\xff", 128))
        bus.send(1039, room + b"\0" * (868 - len(room)))
        bus.send(1124, b"S" * 48 + b"\xe2\x82")  # 50 bytes: the euro sign cut by the field's end
        expected_site = {"exhibitor": "Caf\u00e9", "auditorium": "A\ufffdB\x7f", "theaterName": "Kino \u00fc",
                         "city": "x" * 127, "state": "\u20ac5", "country": "\u00ff"}

        def site_from_all():
            seen = {}
            for _ in range(40):
                status, worker, payload = curl_raw(envelope(element("getSiteInfo", ns=NS11)))
                if worker in seen:
                    continue
                tree = parsed(payload, "getSiteInfo")
                seen[worker] = status == 200 and tree is not None and all(
                    child_text(tree, k) == v for k, v in expected_site.items())
                if not seen[worker]:
                    print("getSiteInfo from %d: %r" % (worker, payload), flush=True)
                if len(seen) == len(workers):
                    break
            return len(seen) == len(workers) and all(seen.values())
        check(wait_for(site_from_all, 10), "every worker answers the room names as characters")
        status, worker, payload = curl_raw(envelope(element("getSerialNumber", ns=NS11)))
        tree = parsed(payload, "getSerialNumber")
        check(status == 200 and tree is not None and child_text(tree, "serialNumber") == "S" * 48,
              "the serial number without its cut character: %r" % payload)
        # Texts a reader would normalise or drop, and full fields ending in a lone lead byte.
        for raw, text in ((b"\r", "\r"), ("\ufeff".encode(), "\ufeff"), ("\r\ufeff\r\n".encode(), "\r\ufeff\r\n"),
                          (b"S" * 49 + b"\xf0", "S" * 49), (b"S" * 49 + b"\xf5", "S" * 49 + "\u00f5")):
            bus.send(1124, field(raw, 50))

            def serial_is():
                tree = parsed(curl_raw(envelope(element("getSerialNumber", ns=NS11)))[2], "getSerialNumber")
                return tree is not None and child_text(tree, "serialNumber") == text
            check(wait_for(serial_is, 5), "the serial number %r reads back as %r" % (raw, text))

        # Stored configurations: declared ISO-8859-1, a zero byte, UTF-16 with its mark.
        stored = "/tavix/kq/data/velto_config.xml"
        latin = '<?xml version="1.0" encoding="ISO-8859-1"?>\n<room name="Salle \u00e9t\u00e9 \u00a7"/>\n'
        for what, data, text in (
                ("ISO-8859-1", latin.encode("latin-1"), latin),
                ("zero byte", b"<room>a\0b</room>", "<room>a\ufffdb</room>"),
                ("UTF-16", "\ufeff<room name=\"\u00e9\"/>".encode("utf-16-le"), '<room name="\u00e9"/>'),
                ("UTF-8", "<room name=\"\u00e9\u20ac\"/>".encode(), "<room name=\"\u00e9\u20ac\"/>")):
            with open(stored, "wb") as f:
                f.write(data)
            status, worker, payload = curl_raw(envelope(element("getVeltoConfig")))
            tree = parsed(payload, "getVeltoConfig " + what)
            check(status == 200 and tree is not None and child_text(tree, "config") == text,
                  "getVeltoConfig of a %s file answers its characters: %r" % (what, payload))

        # AutoEQ mode taken by 127.0.0.2 and a configuration announced; then one worker killed.
        a = curl(envelope(element("enableAutoEqMode", "<enable>true</enable>")), interface="127.0.0.2")
        check(a.status == 200 and "<result>1</result>" in a.body, "enableAutoEqMode: " + a.body)
        bus.send(1059, field(b"uuid-R", 40) + field(b"room-R.xml", 256) + field(b"2026-03-04T05:06:07Z", 32))
        check(wait_for(lambda: b"<uuid>uuid-R</uuid>" in curl_raw(envelope(element("getVeltoConfigInfo")))[2]),
              "the announcement is taken")
        victim = sorted(workers)[0]
        os.kill(victim, signal.SIGKILL)

        def replacement():
            pids = {int(p) for p in re.findall(r"worker (\d+) started", read(system.host_log))}
            return pids - workers
        check(wait_for(lambda: replacement(), 10), "the host starts a replacement worker")
        fresh = replacement()
        check(wait_for(lambda: read(system.host_log).count("Thread starting pid=") >= 4, 10),
              "the replacement's bus thread runs")
        time.sleep(0.5)  # the owners' answers to its announcement
        fresh_pid = next(iter(fresh)) if fresh else 0

        def from_fresh(body, interface=None):
            for _ in range(80):
                status, worker, payload = curl_raw(body, interface)
                if worker == fresh_pid:
                    return status, payload
            return None, b""
        status, payload = from_fresh(envelope(element("isAutoEqModeEnabled")))
        check(status == 200 and b"<enabled>true</enabled>" in payload,
              "the replacement answers AutoEQ mode on: %r" % payload)
        status, payload = from_fresh(envelope(element("getVeltoConfigInfo")))
        check(status == 200 and b"<uuid>uuid-R</uuid><name>room-R.xml</name>" in payload,
              "the replacement reports the active configuration: %r" % payload)
        mark = bus.mark()
        for operation, inner, code in CONTROLLING:
            ns = NS10
            status, payload = from_fresh(envelope(element(operation, inner, ns)), "127.0.0.3")
            check(status == 500 and ("<detail>%s</detail>" % FAULT_DETAIL).encode() in payload,
                  "the replacement refuses %s: %s %r" % (operation, status, payload))
            check("operation %s from 127.0.0.3 failed with error %d" % (operation, code) in read(system.host_log),
                  "the host logs error %d" % code)
        sent = [f for f in bus.since(mark) if f[0] == fresh_pid and f[1] in (1003, 1004, 1020, 1036, 1061, 1095)]
        check(not sent, "the refused requests send nothing: %s" % sent)
        status, payload = from_fresh(envelope(element("setMute", "<shouldBeMuted>false</shouldBeMuted>")),
                                     "127.0.0.2")
        check(status == 200, "the holder still controls through the replacement: %r" % payload)

        # The engine restarted (its AutoEQ mode off): the lock is gone on every worker, the replacement too.
        system.restart_engine([])

        def everyone_controls():
            return {curl_raw(envelope(element("setGain", "<gain>20</gain>")), "127.0.0.3")[:2] for _ in range(9)} \
                == {(200, w) for w in workers - {victim} | fresh}
        check(wait_for(everyone_controls, 10), "after an engine restart every worker lets 127.0.0.3 control")
    finally:
        system.stop()


def main(argv):
    bins, libs = argv[1], argv[2]
    if len(argv) == 5 and argv[3] == "--load":
        load(bins, libs, float(argv[4]))
    elif len(argv) == 4 and argv[3] == "--ways":
        ways(bins, libs)
    elif len(argv) == 4 and argv[3] == "--room":
        room_configuration(bins, libs)
    elif len(argv) == 4 and argv[3] == "--documents":
        documents(bins, libs)
    else:
        functional(bins, libs)
        log_configuration(bins, libs)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
