#!/usr/bin/env python3
"""The shared library's dynamic symbol table defines exactly the functions its header declares.

Usage: check_exports.py HEADER LIBRARY
"""
import re
import subprocess
import sys

EXPECTED_COUNT = 45


def declared(header):
    text = open(header, encoding="utf-8").read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    # A declaration: a result type, the function name, its parameters, then ';'.
    names = re.findall(r"^[A-Za-z_][\w \*]*?\b(kq_\w+)\s*\([^;{]*\)\s*;", text, flags=re.M)
    return set(n for n in names if not n.endswith("_callback") or n.startswith("kq_register_"))


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    return set(line.split()[-1] for line in out.splitlines() if line.strip())


def main():
    header, library = sys.argv[1:3]
    want, have = declared(header), exported(library)
    ok = True
    if len(want) != EXPECTED_COUNT:
        print("header declares %d functions, not %d" % (len(want), EXPECTED_COUNT))
        ok = False
    for name in sorted(want - have):
        print("declared, not exported: " + name)
        ok = False
    for name in sorted(have - want):
        print("exported, not declared: " + name)
        ok = False
    print("%d functions exported" % len(have))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
