#!/usr/bin/env python3
"""Generates the KLV message records, their Init/Free/Pack/Unpack functions, the packer
table and the command call pairs from the catalogue data file.

usage: generate_catalogue.py CATALOGUE OUTDIR

Writes into OUTDIR: klv/klv_catalogue.h, klv_catalogue.cpp (records, functions, packer
table), klv/klv_commands.h, klv_commands.cpp (ProtocolCmd_<NAME> and
ProtocolCleanupReply_<NAME>), and klv/klv_catalogue_fields.h, klv_catalogue_fields.cpp (a
description of every record's members, used by the tests).
"""
import os
import re
import sys

KEY_PREFIX = [0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x0A, 0x0E, 0x10, 0x01, 0x01, 0x01]
INT_KINDS = {"u8": 1, "u16": 2, "u32": 4, "u64": 8}
BYTE_SIZES = {8, 16, 32, 64, 128, 256, 576}
BLOB_TYPES = {1: "uint8_t", 4: "uint32_t", 8: "uint64_t"}
REPLY_BIT = 0x8000


class CatalogueError(Exception):
    pass


class Field:
    """One member of a record: kind is 'uint', 'bytes', 'array' or 'blob'."""

    def __init__(self, kind, width, name, item=None):
        self.kind = kind
        self.width = width  # integer width, byte count, or blob item width
        self.name = name
        self.item = item    # the item record of an array


class Record:
    def __init__(self, name, rid, ul, fields, wire_size=None):
        self.name = name
        self.id = rid
        self.ul = ul
        self.fields = fields
        self.wire_size = wire_size  # items only: the listed item size


def parse_fields(text, items, where):
    text = text.strip()
    if text == "-":
        return []
    fields = []
    for pos, token in enumerate([t.strip() for t in text.split(",")], start=1):
        parts = token.split()
        if not parts or len(parts) > 2:
            raise CatalogueError(f"{where}: bad field '{token}'")
        kind = parts[0]
        name = parts[1] if len(parts) == 2 else None
        if kind in INT_KINDS:
            fields.append(Field("uint", INT_KINDS[kind], name or f"Field{pos}"))
        elif re.fullmatch(r"b\d+", kind) and int(kind[1:]) in BYTE_SIZES:
            fields.append(Field("bytes", int(kind[1:]), name or f"Field{pos}"))
        elif re.fullmatch(r"blob\d+", kind) and int(kind[4:]) in BLOB_TYPES:
            fields.append(Field("blob", int(kind[4:]), name or "Data"))
        elif kind.endswith("[]") and kind[:-2] in items:
            fields.append(Field("array", 0, name or "Items", items[kind[:-2]]))
        else:
            raise CatalogueError(f"{where}: unknown field kind '{kind}'")
    flexible = [f for f in fields if f.kind in ("array", "blob")]
    if len(flexible) > 1:
        raise CatalogueError(f"{where}: more than one array or blob")
    if any(f.kind == "blob" for f in fields[:-1]):
        raise CatalogueError(f"{where}: a blob must be the last field")
    names = [f.name for f in fields]
    if len(set(names)) != len(names):
        raise CatalogueError(f"{where}: member names repeat")
    return fields


def encoded_size(fields):
    size = 0
    for f in fields:
        if f.kind in ("uint", "bytes"):
            size += f.width
        else:
            raise CatalogueError("items hold fixed fields only")
    return size


def parse(path):
    items = {}
    item_order = []
    commands = []
    with open(path, encoding="utf-8") as fh:
        for lineno, raw in enumerate(fh, start=1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            where = f"{path}:{lineno}"
            sections = line.split(":")
            head = sections[0].split()
            if head[0] == "item" and len(sections) == 2 and len(head) == 4:
                rid, name, size = int(head[1], 16), head[2], int(head[3])
                fields = parse_fields(sections[1], items, where)
                if encoded_size(fields) > size:
                    raise CatalogueError(f"{where}: fields exceed the item size")
                index = rid - 0x80A0
                ul = [index] + [0] * 15
                rec = Record(name, rid, ul, fields, size)
                items[name] = rec
                item_order.append(rec)
            elif head[0] == "cmd" and len(sections) == 3 and len(head) in (6, 7):
                rid = int(head[1])
                group, number, variant = (int(h, 16) for h in head[2:5])
                name = head[5]
                reply_number = number + 1
                if len(head) == 7:
                    m = re.fullmatch(r"reply=([0-9A-Fa-f]{2})", head[6])
                    if not m:
                        raise CatalogueError(f"{where}: bad option '{head[6]}'")
                    reply_number = int(m.group(1), 16)
                if not 1 <= rid <= 0xA0:
                    raise CatalogueError(f"{where}: id {rid} out of range")
                req_ul = KEY_PREFIX + [group, number, variant]
                rep_ul = KEY_PREFIX + [group, reply_number, variant]
                req = Record("CMD_" + name, rid, req_ul, parse_fields(sections[1], items, where))
                rep = Record("REPLY_" + name, rid | REPLY_BIT, rep_ul,
                             parse_fields(sections[2], items, where))
                commands.append((name, req, rep))
            else:
                raise CatalogueError(f"{where}: cannot read '{line}'")
    commands.sort(key=lambda c: c[1].id)
    ids = [c[1].id for c in commands]
    if len(set(ids)) != len(ids):
        raise CatalogueError("command ids repeat")
    keys = [bytes(r.ul) for c in commands for r in c[1:]]
    if len(set(keys)) != len(keys):
        raise CatalogueError("message keys repeat")
    return item_order, commands


def is_image(rec):
    """An item whose in-memory record is its wire image: byte arrays only, filling the item."""
    return (rec.wire_size is not None and rec.fields and all(f.kind == "bytes" for f in rec.fields)
            and sum(f.width for f in rec.fields) == rec.wire_size)


def c_members(rec):
    lines = []
    for f in rec.fields:
        if f.kind == "uint":
            lines.append(f"    uint{f.width * 8}_t {f.name};")
        elif f.kind == "bytes":
            lines.append(f"    uint8_t {f.name}[{f.width}];")
        elif f.kind == "array":
            lines.append(f"    uint32_t {f.name}Count;")
            lines.append(f"    {f.item.name} *{f.name}; /* owned: {f.name}Count items */")
        else:
            lines.append(f"    uint32_t {f.name}Count;")
            lines.append(f"    {BLOB_TYPES[f.width]} *{f.name}; /* owned: {f.name}Count items of {f.width} bytes */")
    if not lines:
        lines.append("    uint8_t Unused; /* the message has no fields */")
    return lines


def prototypes(rec):
    n = rec.name
    return [
        f"void {n}_Init({n} *record);",
        f"void {n}_Free({n} *record);",
        f"uint8_t {n}_Pack(PROTOCOL *protocol, const {n} *record, MEMBUF *mb);",
        f"uint8_t {n}_Unpack(PROTOCOL *protocol, {n} *record, MEMBUF *mb);",
    ]


def functions(rec):
    n = rec.name
    out = [f"void {n}_Init({n} *record)", "{", "    std::memset(record, 0, sizeof(*record));", "}", ""]
    out += [f"void {n}_Free({n} *record)", "{"]
    for f in rec.fields:
        if f.kind in ("array", "blob"):
            out.append(f"    klv::releaseBlock(record->{f.name});")
    out += [f"    {n}_Init(record);", "}", ""]

    out += [f"uint8_t {n}_Pack(PROTOCOL *protocol, const {n} *record, MEMBUF *mb)", "{"]
    if not rec.fields:
        out.append("    (void)protocol; (void)record; (void)mb;")
    for f in rec.fields:
        if f.kind == "uint":
            out.append(f"    protocol->Ops.WriteUInt{f.width * 8}(mb, record->{f.name});")
        elif f.kind == "bytes":
            out.append(f"    protocol->Ops.WriteBuffer(mb, record->{f.name}, {f.width});")
        elif f.kind == "array":
            out.append(f"    if (uint8_t rc = ProtocolPackBatch(protocol, record->{f.name}, record->{f.name}Count, "
                       f"&{f.item.name}_Packer, mb))")
            out.append("        return rc;")
        else:
            out.append(f"    if (uint8_t rc = ProtocolPackArray(protocol, record->{f.name}, record->{f.name}Count, "
                       f"{f.width}, mb))")
            out.append("        return rc;")
    out += ["    return 0;", "}", ""]

    out += [f"uint8_t {n}_Unpack(PROTOCOL *protocol, {n} *record, MEMBUF *mb)", "{"]
    if not rec.fields:
        out.append("    (void)protocol; (void)record; (void)mb;")
    out.append("    uint8_t err = 0;")
    for f in rec.fields:
        if f.kind == "uint":
            out.append(f"    record->{f.name} = protocol->Ops.ReadUInt{f.width * 8}(mb, record->{f.name}, &err);")
        elif f.kind == "bytes":
            out.append(f"    protocol->Ops.ReadBuffer(mb, record->{f.name}, {f.width}, &err);")
        else:
            batch = "klv::unpackImageBatch" if f.kind == "array" and is_image(f.item) else "ProtocolUnpackBatch"
            call = (f"{batch}(protocol, &items, &record->{f.name}Count, &{f.item.name}_Packer, mb)"
                    if f.kind == "array" else
                    f"ProtocolUnpackArray(protocol, &items, &record->{f.name}Count, {f.width}, mb)")
            ctype = f.item.name if f.kind == "array" else BLOB_TYPES[f.width]
            out += ["    {",
                    "        void *items = nullptr;",
                    f"        uint8_t rc = {call};",
                    f"        record->{f.name} = static_cast<{ctype} *>(items);",
                    "        if (rc)",
                    "            err = rc;",
                    "    }"]
    out += ["    return err;", "}", ""]

    out += [f"static void {n}_InitAny(void *r) {{ {n}_Init(static_cast<{n} *>(r)); }}",
            f"static void {n}_FreeAny(void *r) {{ {n}_Free(static_cast<{n} *>(r)); }}",
            f"static uint8_t {n}_PackAny(PROTOCOL *p, const void *r, MEMBUF *mb)",
            f"{{ return {n}_Pack(p, static_cast<const {n} *>(r), mb); }}",
            f"static uint8_t {n}_UnpackAny(PROTOCOL *p, void *r, MEMBUF *mb)",
            f"{{ return {n}_Unpack(p, static_cast<{n} *>(r), mb); }}",
            ""]
    if is_image(rec):
        out += [f"static_assert(sizeof({n}) == {rec.wire_size}, \"{n} is its wire image\");", ""]
    ul = ", ".join(f"0x{b:02X}" for b in rec.ul)
    nbytes = str(rec.wire_size) if rec.wire_size is not None else f"sizeof({n})"
    out += [f"const PACKER {n}_Packer = {{",
            f"    {n}_InitAny, {n}_FreeAny, {n}_PackAny, {n}_UnpackAny,",
            f"    0x{rec.id:04X}, {{{ul}}},",
            f"    {nbytes}, {len(rec.fields)}, \"{n}\", sizeof({n}),",
            "};", ""]
    return out


HEADER_TOP = """/* Generated by generate_catalogue.py from {src}; do not edit. */
"""


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    text = "\n".join(lines) + "\n"
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)


def gen_catalogue(items, commands, src, outdir):
    top = HEADER_TOP.format(src=os.path.basename(src))
    h = [top.rstrip(),
         "/*",
         " * The message records of the KLV command catalogue and their functions.",
         " * Init zeroes a record; Free releases the array or blob storage the record owns (the",
         " * caller owns the record itself); Pack appends the fields to a MEMBUF; Unpack reads",
         " * them, attempting every field, and returns the code of the last field that failed.",
         " */",
         "#ifndef KLV_KLV_CATALOGUE_H", "#define KLV_KLV_CATALOGUE_H", "",
         "#include <stdint.h>", "", "#include \"klv/protocol.h\"", "",
         "#ifdef __cplusplus", "extern \"C\" {", "#endif", "",
         f"#define PROTOCOL_COMMAND_COUNT {len(commands)}", ""]
    for rec in items:
        h.append(f"#define {rec.name}_ID 0x{rec.id:04X}u")
    h.append("")
    for name, req, rep in commands:
        h.append(f"#define {req.name}_ID 0x{req.id:04X}u")
        h.append(f"#define {rep.name}_ID 0x{rep.id:04X}u")
    h.append("")
    records = items + [r for c in commands for r in c[1:]]
    for rec in records:
        h += [f"typedef struct {rec.name} {{"] + c_members(rec) + [f"}} {rec.name};"]
        h += prototypes(rec)
        h += [f"extern const PACKER {rec.name}_Packer;", ""]
    h += ["/* Every message record, each request followed by its reply, ending in null. */",
          "extern const PACKER *const ProtocolPackerTbl[];", "",
          "#ifdef __cplusplus", "}", "#endif", "", "#endif"]
    write(os.path.join(outdir, "klv", "klv_catalogue.h"), h)

    c = [top.rstrip(), "#include \"klv/klv_catalogue.h\"", "", "#include <cstdlib>", "#include <cstring>", "",
         "#include \"klv_internal.h\"", ""]
    for rec in records:
        c += functions(rec)
    c.append("const PACKER *const ProtocolPackerTbl[] = {")
    for name, req, rep in commands:
        c.append(f"    &{req.name}_Packer, &{rep.name}_Packer,")
    c += ["    nullptr,", "};"]
    write(os.path.join(outdir, "klv_catalogue.cpp"), c)


def gen_commands(commands, src, outdir):
    top = HEADER_TOP.format(src=os.path.basename(src))
    h = [top.rstrip(),
         "/*",
         " * One call pair per command: ProtocolCmd_<NAME> runs one exchange (ProtocolCmd) and",
         " * ProtocolCleanupReply_<NAME> releases the storage a successful reply owns.",
         " */",
         "#ifndef KLV_KLV_COMMANDS_H", "#define KLV_KLV_COMMANDS_H", "",
         "#include \"klv/klv_catalogue.h\"", "",
         "#ifdef __cplusplus", "extern \"C\" {", "#endif", ""]
    c = [top.rstrip(), "#include \"klv/klv_commands.h\"", ""]
    for name, req, rep in commands:
        h.append(f"uint8_t ProtocolCmd_{name}(PROTOCOL *protocol, const {req.name} *in, {rep.name} *out);")
        h.append(f"void ProtocolCleanupReply_{name}(PROTOCOL *protocol, {rep.name} *reply);")
        c += [f"uint8_t ProtocolCmd_{name}(PROTOCOL *protocol, const {req.name} *in, {rep.name} *out)",
              f"{{ return ProtocolCmd(protocol, {req.name}_ID, in, out); }}",
              f"void ProtocolCleanupReply_{name}(PROTOCOL *protocol, {rep.name} *reply)",
              f"{{ ProtocolCleanupReply(protocol, {rep.name}_ID, reply); }}", ""]
    h += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif"]
    write(os.path.join(outdir, "klv", "klv_commands.h"), h)
    write(os.path.join(outdir, "klv_commands.cpp"), c)


def gen_fields(items, commands, src, outdir):
    top = HEADER_TOP.format(src=os.path.basename(src))
    h = [top.rstrip(),
         "/* A description of every record's members, for tests that fill and compare records. */",
         "#ifndef KLV_KLV_CATALOGUE_FIELDS_H", "#define KLV_KLV_CATALOGUE_FIELDS_H", "",
         "#include <stddef.h>", "#include <stdint.h>", "", "#include \"klv/klv_catalogue.h\"", "",
         "enum KLV_FIELD_KIND { KLV_FIELD_UINT, KLV_FIELD_BYTES, KLV_FIELD_ARRAY, KLV_FIELD_BLOB };", "",
         "typedef struct KLV_FIELD_DESC {",
         "    const char *Name;",
         "    enum KLV_FIELD_KIND Kind;",
         "    uint32_t Width;        /* integer width, byte count, or blob item width */",
         "    size_t Offset;         /* of the member (arrays and blobs: of the pointer) */",
         "    size_t CountOffset;    /* arrays and blobs: of the count */",
         "    const PACKER *Item;    /* arrays: the item record */",
         "} KLV_FIELD_DESC;", "",
         "typedef struct KLV_RECORD_DESC {",
         "    const PACKER *Packer;",
         "    const KLV_FIELD_DESC *Fields;",
         "    uint32_t NFields;",
         "} KLV_RECORD_DESC;", "",
         "/* Every item record, then every message record in packer-table order; ends in null. */",
         "extern const KLV_RECORD_DESC KLVRecordDescs[];",
         "const KLV_RECORD_DESC *KLVFindRecordDesc(uint32_t id);", "", "#endif"]
    write(os.path.join(outdir, "klv", "klv_catalogue_fields.h"), h)
    c = [top.rstrip(), "#include \"klv/klv_catalogue_fields.h\"", ""]
    records = items + [r for cmd in commands for r in cmd[1:]]
    kinds = {"uint": "KLV_FIELD_UINT", "bytes": "KLV_FIELD_BYTES", "array": "KLV_FIELD_ARRAY",
             "blob": "KLV_FIELD_BLOB"}
    for rec in records:
        if not rec.fields:
            continue
        c.append(f"static const KLV_FIELD_DESC {rec.name}_Fields[] = {{")
        for f in rec.fields:
            count = f"offsetof({rec.name}, {f.name}Count)" if f.kind in ("array", "blob") else "0"
            item = f"&{f.item.name}_Packer" if f.kind == "array" else "nullptr"
            c.append(f"    {{\"{f.name}\", {kinds[f.kind]}, {f.width}, offsetof({rec.name}, {f.name}), "
                     f"{count}, {item}}},")
        c.append("};")
    c.append("const KLV_RECORD_DESC KLVRecordDescs[] = {")
    for rec in records:
        fields = f"{rec.name}_Fields" if rec.fields else "nullptr"
        c.append(f"    {{&{rec.name}_Packer, {fields}, {len(rec.fields)}}},")
    c += ["    {nullptr, nullptr, 0},", "};", "",
          "const KLV_RECORD_DESC *KLVFindRecordDesc(uint32_t id)", "{",
          "    for (const KLV_RECORD_DESC *d = KLVRecordDescs; d->Packer; ++d)",
          "        if (d->Packer->Id == id)", "            return d;", "    return nullptr;", "}"]
    write(os.path.join(outdir, "klv_catalogue_fields.cpp"), c)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, outdir = argv[1], argv[2]
    try:
        items, commands = parse(src)
    except (CatalogueError, ValueError) as e:
        print(f"generate_catalogue: {e}", file=sys.stderr)
        return 1
    gen_catalogue(items, commands, src, outdir)
    gen_commands(commands, src, outdir)
    gen_fields(items, commands, src, outdir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
