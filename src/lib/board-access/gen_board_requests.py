#!/usr/bin/env python3
"""Writes the board driver's request numbers, the capability table and the plain
wrappers from board_requests.tsv.

usage: gen_board_requests.py TABLE OUT_HEADER OUT_SOURCE
"""
import sys

DIRS = {"none": 0, "w": 1, "r": 2, "rw": 3}


def parse(path):
    rows = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 7:
                sys.exit(f"{path}:{number}: expected 7 fields, got {len(fields)}")
            name, nr, direction, size, cap, form, literal = fields
            if direction not in DIRS or form not in ("record", "value", "custom"):
                sys.exit(f"{path}:{number}: bad direction or form")
            rows.append(dict(name=name, nr=int(nr, 16), dir=direction, size=int(size),
                             cap=cap, form=form, literal=int(literal, 16)))
    return rows


def capability(cap):
    """(kind, offset, mask, negate) of a capability text."""
    if cap == "none":
        return ("BOARD_CAP_NONE", 0, 0, 0)
    negate = cap.startswith("!")
    cap = cap.lstrip("!")
    where, offset, mask = cap.split(".")
    kind = {"info": "BOARD_CAP_INFO_BYTE", "ext": "BOARD_CAP_EXT_BYTE",
            "info32": "BOARD_CAP_INFO_WORD"}[where]
    return (kind, int(offset), int(mask, 16), int(negate))


def main():
    table, out_h, out_c = sys.argv[1:4]
    rows = parse(table)
    h = ["// Generated from board_requests.tsv by gen_board_requests.py; do not edit.",
         "#ifndef NERILLA_BOARD_REQUESTS_H", "#define NERILLA_BOARD_REQUESTS_H", "",
         "#include <stdint.h>", "#include <sys/ioctl.h>", "",
         "#ifdef __cplusplus", 'extern "C" {', "#endif", "",
         "typedef struct board BOARD_T;", "",
         "enum board_cap_kind { BOARD_CAP_NONE, BOARD_CAP_INFO_BYTE, BOARD_CAP_EXT_BYTE, BOARD_CAP_INFO_WORD };",
         "enum board_form { BOARD_FORM_RECORD, BOARD_FORM_VALUE, BOARD_FORM_CUSTOM };", "",
         "struct board_request_row {",
         "    const char *name;",
         "    unsigned nr;",
         "    unsigned long request;",
         "    unsigned size;",
         "    enum board_cap_kind cap_kind;",
         "    unsigned cap_offset;",
         "    uint32_t cap_mask;",
         "    int cap_negate;  /* refused when the bit is set */",
         "    enum board_form form;",
         "};", ""]
    for r in rows:
        h.append(f"#define NRL_REQ_{r['name'].upper()} _IOC({DIRS[r['dir']]}U, 'k', 0x{r['nr']:02X}U, {r['size']}U)")
    h += ["", "enum board_row {"]
    h += [f"    BOARD_ROW_{r['name'].upper()}," for r in rows]
    h += ["    BOARD_ROW_COUNT", "};", "",
          "extern const struct board_request_row board_request_rows[BOARD_ROW_COUNT];", ""]
    for r in rows:
        if r["form"] == "record":
            h.append(f"int board_{r['name']}(BOARD_T *board, void *record);")
        elif r["form"] == "value":
            h.append(f"int board_{r['name']}(BOARD_T *board, unsigned long value);")
    h += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]

    c = ["// Generated from board_requests.tsv by gen_board_requests.py; do not edit.",
         '#include "board_requests.h"', '#include "nerilla_board.h"', ""]
    for r in rows:
        c.append(f"static_assert(NRL_REQ_{r['name'].upper()} == 0x{r['literal']:08X}UL, "
                 f"\"request {r['name']} is not 0x{r['literal']:08X}\");")
    c += ["", "const struct board_request_row board_request_rows[BOARD_ROW_COUNT] = {"]
    for r in rows:
        kind, off, mask, neg = capability(r["cap"])
        form = {"record": "BOARD_FORM_RECORD", "value": "BOARD_FORM_VALUE",
                "custom": "BOARD_FORM_CUSTOM"}[r["form"]]
        c.append(f"    {{\"{r['name']}\", 0x{r['nr']:02X}, NRL_REQ_{r['name'].upper()}, {r['size']}, "
                 f"{kind}, {off}, 0x{mask:X}, {neg}, {form}}},")
    c += ["};", ""]
    for r in rows:
        row = f"BOARD_ROW_{r['name'].upper()}"
        if r["form"] == "record":
            c += [f"int board_{r['name']}(BOARD_T *board, void *record)",
                  "{", f"    return board_request(board, {row}, record);", "}", ""]
        elif r["form"] == "value":
            c += [f"int board_{r['name']}(BOARD_T *board, unsigned long value)",
                  "{", f"    return board_request_value(board, {row}, value);", "}", ""]
    with open(out_h, "w", encoding="ascii") as f:
        f.write("\n".join(h))
    with open(out_c, "w", encoding="ascii") as f:
        f.write("\n".join(c))


if __name__ == "__main__":
    main()
