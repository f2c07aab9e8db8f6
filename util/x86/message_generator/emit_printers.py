"""Writes messages_print.cpp: the text printers and the print dispatcher."""

import catalogue as c
from emit_header import GENERATED

PRELUDE = r"""
#include "messages.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace ipc {
namespace {

// A text field: its bytes up to the first NUL or the end of the field, never beyond.
void printText(std::ostream& os, const char* text, size_t size)
{
    const void* nul = std::memchr(text, 0, size);
    os.write(text, nul ? static_cast<const char*>(nul) - text : static_cast<std::streamsize>(size));
}

// A flag: the digit 0 or 1. The byte is read as a byte, so a received value other than
// 0 or 1 prints as 1 instead of being read as an invalid bool.
void printFlag(std::ostream& os, const bool* flag)
{
    unsigned char byte;
    std::memcpy(&byte, flag, 1);
    os << (byte ? '1' : '0');
}

}  // namespace
"""


def _value(f, ref):
    """C++ statement tail that writes one element `ref` of field f."""
    if f.type == "bool":
        return "printFlag(os, &%s);" % ref
    if f.kind == c.KIND_ENUM:
        return "os << static_cast<int32_t>(%s);" % ref
    if f.type == "unsigned_char":
        # The byte itself, one character, as stored text dumps have it.
        return "os << static_cast<unsigned char>(%s);" % ref
    return "os << %s;" % ref


def _printer(s, out):
    unused = not s.fields or (isinstance(s, c.Record) and s.silent_printer)
    out.append("std::ostream& operator<<(std::ostream& os, const %s&%s)"
               % (s.name, " /*value*/" if unused else " value"))
    out.append("{")
    if isinstance(s, c.Record) and s.silent_printer:
        out.append("    // This record's text form is empty.")
        out.append("    return os;")
        out.append("}")
        out.append("")
        return
    if isinstance(s, c.Record):
        out.append("    os << \"%s : {\";" % s.name)
    else:
        out.append("    os << \"{\";")
    for f in s.fields:
        if f.kind == c.KIND_TEXT:
            out.append("    os << \"%s : \";" % f.name)
            out.append("    printText(os, value.%s, sizeof value.%s);" % (f.name, f.name))
            out.append("    os << \", \";")
        elif f.count == 1:
            out.append("    os << \"%s : \";" % f.name)
            out.append("    " + _value(f, "value.%s" % f.name))
            out.append("    os << \", \";")
        else:
            out.append("    for (size_t i = 0; i < %d; ++i) {" % f.count)
            out.append("        os << \"%s[\" << i << \"] : \";" % f.name)
            out.append("        " + _value(f, "value.%s[i]" % f.name))
            out.append("        os << \", \";")
            out.append("    }")
    out.append("    os << \"}\";")
    out.append("    return os;")
    out.append("}")
    out.append("")


def _dispatcher(cat, out):
    out.append("namespace {")
    out.append("")
    out.append("template <typename T>")
    out.append("void printRecord(std::ostream& os, const void* data)")
    out.append("{")
    out.append("    T record;")
    out.append("    std::memcpy(static_cast<void*>(&record), data, sizeof record);")
    out.append("    os << record;")
    out.append("}")
    out.append("")
    out.append("struct Printable {")
    out.append("    uint32_t type;")
    out.append("    uint32_t version;")
    out.append("    uint32_t size;")
    out.append("    const char* name;")
    out.append("    void (*print)(std::ostream&, const void*);")
    out.append("};")
    out.append("")
    out.append("// Sorted by (type, version) for the binary search below.")
    out.append("const Printable PRINTABLES[] = {")
    for r in sorted(cat.records, key=lambda r: (r.type_id, r.version)):
        out.append("    {%du, %du, %du, \"%s\", &printRecord<%s>}," % (r.type_id, r.version, r.size, r.name, r.name))
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("void parseAndPrint(uint32_t type, uint32_t version, const void* data, uint32_t length,")
    out.append("                   bool dumpData, std::ostream& os)")
    out.append("{")
    out.append("    const Printable* end = PRINTABLES + sizeof PRINTABLES / sizeof PRINTABLES[0];")
    out.append("    const Printable* p = std::lower_bound(PRINTABLES, end, Printable{type, version, 0, nullptr, nullptr},")
    out.append("        [](const Printable& a, const Printable& b) {")
    out.append("            return a.type != b.type ? a.type < b.type : a.version < b.version;")
    out.append("        });")
    out.append("    if (p == end || p->type != type || p->version != version) {")
    out.append("        os << \"Unrecognized message of type \" << type << \" and version \" << version << std::endl;")
    out.append("        return;")
    out.append("    }")
    out.append("    if (!dumpData) {")
    out.append("        os << p->name << std::endl;")
    out.append("        return;")
    out.append("    }")
    out.append("    if (data == nullptr || length < p->size) {")
    out.append("        os << p->name << \" (\" << (data == nullptr ? 0u : length) << \" of \" << p->size << \" bytes)\" << std::endl;")
    out.append("        return;")
    out.append("    }")
    out.append("    p->print(os, data);")
    out.append("    os << std::endl;")
    out.append("}")
    out.append("")


def messages_print_cpp(cat):
    out = [GENERATED.rstrip("\n") + "\n// Text printers and the print dispatcher of the message catalogue." + PRELUDE]
    for s in cat.nested + cat.records:
        _printer(s, out)
    _dispatcher(cat, out)
    out.append("}  // namespace ipc")
    return "\n".join(out) + "\n"
