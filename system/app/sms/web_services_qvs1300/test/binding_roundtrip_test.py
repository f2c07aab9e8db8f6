#!/usr/bin/env python3
"""binding_roundtrip: its output, log lines and exit statuses."""
import subprocess
import sys
from xml.etree import ElementTree

TOOL = sys.argv[1]
V10 = "http://www.quorin.example/kq/ws/smi/v1_0"
V11 = "http://www.quorin.example/kq/ws/smi/v1_1"
TYPES = "http://www.quorin.example/kq/ws/smi/v1/schemas/sitecontrol"
XSI = "http://www.w3.org/2001/XMLSchema-instance"

USAGE = "usage: binding_roundtrip ELEMENT [--dont-care-minoccurs]\n"

CASES = [
    # (arguments, input, exit status, standard output, standard error)
    (["getGainResponse"], f'<n:getGainResponse xmlns:n="{V10}"><gain>70</gain></n:getGainResponse>', 0,
     f'<n:getGainResponse xmlns:n="{V10}"><gain>70</gain></n:getGainResponse>\n', ""),
    (["fault"], f'<f:fault xmlns:f="{V10}" xmlns:t="{TYPES}"><t:reason>Invalid Argument(s)</t:reason></f:fault>', 0,
     f'<n:fault xmlns:n="{V10}" xmlns:xsi="{XSI}" xmlns:n0="{TYPES}" xsi:type="fault">'
     '<n0:reason>Invalid Argument(s)</n0:reason></n:fault>\n', ""),
    (["getBitstreamInfoRequest"], "<anything><at/>all</anything>", 0,
     f'<n:getBitstreamInfoRequest xmlns:n="{V11}"/>\n', ""),
    (["setGainRequest"], f'<n:setGainRequest xmlns:n="{V10}"/>', 1, "",
     "non nillable or minOuccrs != 0 element gain missing\n"),
    (["setGainRequest", "--dont-care-minoccurs"], f'<n:setGainRequest xmlns:n="{V10}"/>', 3, "",
     "Nil value found in non-nillable property gain\n"),
    (["setGainRequest"], f'<n:setGainRequest xmlns:n="{V11}"><gain>1</gain></n:setGainRequest>', 1, "",
     f"Failed in building adb object for setGainRequest : Expected setGainRequest|{V10} "
     f"but returned setGainRequest|{V11}|n\n"),
    (["setGainRequest"], "not xml at all", 65, None, None),
    (["<!DOCTYPE>"], "", 64, "", None),
    (["setGainRequest", "--other"], "", 2, "", USAGE),
    ([], "", 2, "", USAGE),
    (["setMuteRequest", "--dont-care-minoccurs", "extra"], "", 2, "", USAGE),
    (["--bogus"], "", 2, "", USAGE),
    (["--help"], "", 0, USAGE, ""),
    (["-h"], "", 0, USAGE, ""),
]


# Texts whose characters a reader would normalise if they stood as they are: every one must
# come back from a reader of the written document (xmllint, expat) as it went in.
TEXTS = ["a\rb", "\r\n", "line\r", "tab\there\nand\r\nthere", "\ufeffmark", "x\ufeffy", "<&>\r\"'"]


def texts_after_parsing():
    failures = 0
    for text in TEXTS:
        escaped = "".join("&#%d;" % ord(c) if c in "\r\ufeff<&>" else c for c in text)
        document = (f'<n:getVeltoConfigResponse xmlns:n="{V10}"><name>{escaped}</name>'
                    f'<config>{escaped}</config></n:getVeltoConfigResponse>')
        run = subprocess.run([TOOL, "getVeltoConfigResponse"], input=document.encode(), capture_output=True,
                             timeout=30)
        lint = subprocess.run(["xmllint", "--noout", "-"], input=run.stdout, capture_output=True)
        try:
            tree = ElementTree.fromstring(run.stdout)
            got = [tree.find("name").text, tree.find("config").text]
        except ElementTree.ParseError as e:
            got = str(e)
        if run.returncode != 0 or lint.returncode != 0 or got != [text, text]:
            failures += 1
            print(f"FAIL text {text!r}: status {run.returncode}, xmllint {lint.returncode}, read {got!r}, "
                  f"written {run.stdout!r}")
    return failures


def main():
    failures = 0
    for args, stdin, status, stdout, stderr in CASES:
        run = subprocess.run([TOOL] + args, input=stdin.encode(), capture_output=True, timeout=30)
        got = (run.returncode, run.stdout.decode(), run.stderr.decode())
        want_ok = got[0] == status and (stdout is None or got[1] == stdout) and (stderr is None or got[2] == stderr)
        if not want_ok:
            failures += 1
            print(f"FAIL {args}: got {got!r}, want {(status, stdout, stderr)!r}")
    failures += texts_after_parsing()
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
