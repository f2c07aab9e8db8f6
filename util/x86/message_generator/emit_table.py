"""Writes message_catalogue.h/.cpp: a description of every record that programs can walk."""

import catalogue as c
from emit_header import GENERATED

HEADER = GENERATED + r"""//
// Description table of the message catalogue: every record, nested record and enumeration
// with its layout as the data file gives it. Tools (catalogue_dump) and tests walk it; the
// bus itself uses the record types of messages.h. The tables are constant and live for the
// whole program; any thread may read them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ipc {
namespace catalogue {

// A constant array of table entries.
template <typename T>
struct Table {
    const T* first;
    size_t count;

    const T* begin() const { return first; }
    const T* end() const { return first + count; }
    size_t size() const { return count; }
    const T& operator[](size_t i) const { return first[i]; }
};

enum class FieldKind { Base, Text, Enumeration, Nested };

struct FieldInfo {
    const char* name;
    uint32_t offset;      // bytes from the start of the record
    const char* type;     // int, unsigned_int, unsigned_long, float, bool, unsigned_char, char,
                          // or the name of an enumeration or nested record
    uint32_t count;       // array length; the length in bytes of a text field
    uint32_t elementSize; // bytes of one element
    FieldKind kind;
};

struct NestedInfo {
    const char* name;
    uint32_t size;
    Table<FieldInfo> fields;
};

struct RecordInfo {
    const char* name;
    uint32_t type;
    uint32_t version;
    uint32_t size;
    int32_t group;            // SystemSettings bit of group(), NO_GROUP where there is none
    bool duplicatesAllowed;
    Table<const char*> keyFields;  // fields of the name key after the type id, in order
    int32_t throttle;         // getThrottleFrequency: copies per second, 0 = no limit
    bool silentPrinter;       // the text printer writes nothing
    Table<FieldInfo> fields;
};

static constexpr int32_t NO_GROUP = -1;

struct EnumeratorInfo {
    const char* name;
    int32_t value;
    const char* text;  // short meaning, "" where the name says it all
};

struct EnumerationInfo {
    const char* name;
    Table<EnumeratorInfo> enumerators;  // in declaration order; the first is the default
};

// All records sorted by (type, version), all nested records, all enumerations.
Table<RecordInfo> records();
Table<NestedInfo> nestedRecords();
Table<EnumerationInfo> enumerations();

// The record of (type, version), or nullptr when the catalogue has none.
const RecordInfo* findRecord(uint32_t type, uint32_t version);

}  // namespace catalogue
}  // namespace ipc
"""

KINDS = {c.KIND_BASE: "Base", c.KIND_TEXT: "Text", c.KIND_ENUM: "Enumeration", c.KIND_NESTED: "Nested"}


def message_catalogue_h(cat):
    return HEADER


def _quote(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def _fields(s, out):
    ident = "FIELDS_%s" % s.name
    if not s.fields:
        return "Table<FieldInfo>{nullptr, 0}"
    out.append("const FieldInfo %s[] = {" % ident)
    for f in s.fields:
        out.append("    {\"%s\", %d, \"%s\", %d, %d, FieldKind::%s}," % (f.name, f.offset, f.type, f.count,
                                                                      f.element_size, KINDS[f.kind]))
    out.append("};")
    return "Table<FieldInfo>{%s, %d}" % (ident, len(s.fields))


def message_catalogue_cpp(cat):
    out = [GENERATED.rstrip("\n"),
           "#include \"message_catalogue.h\"",
           "",
           "#include <algorithm>",
           "",
           "namespace ipc {",
           "namespace catalogue {",
           "namespace {",
           ""]
    nested_rows = []
    for n in cat.nested:
        nested_rows.append("    {\"%s\", %d, %s}," % (n.name, n.size, _fields(n, out)))
    record_rows = []
    for r in sorted(cat.records, key=lambda r: (r.type_id, r.version)):
        fields = _fields(r, out)
        keys = "Table<const char*>{nullptr, 0}"
        if r.key_fields:
            out.append("const char* const KEYS_%s[] = {%s};" % (r.name, ", ".join('"%s"' % k for k in r.key_fields)))
            keys = "Table<const char*>{KEYS_%s, %d}" % (r.name, len(r.key_fields))
        record_rows.append("    {\"%s\", %du, %du, %du, %s, %s, %s, %d, %s, %s}," % (
            r.name, r.type_id, r.version, r.size, "NO_GROUP" if r.group is None else str(r.group),
            "true" if r.duplicates_allowed else "false", keys, r.throttle,
            "true" if r.silent_printer else "false", fields))
    enum_rows = []
    for e in cat.enumerations:
        ident = "ENUMERATORS_%s" % e.name
        out.append("const EnumeratorInfo %s[] = {" % ident)
        for en in e.enumerators:
            out.append("    {\"%s\", %d, %s}," % (en.name, en.value, _quote(en.text)))
        out.append("};")
        enum_rows.append("    {\"%s\", Table<EnumeratorInfo>{%s, %d}}," % (e.name, ident, len(e.enumerators)))
    out.append("")
    out.append("const NestedInfo NESTED[] = {")
    out.extend(nested_rows)
    out.append("};")
    out.append("")
    out.append("const RecordInfo RECORDS[] = {")
    out.extend(record_rows)
    out.append("};")
    out.append("")
    out.append("const EnumerationInfo ENUMERATIONS[] = {")
    out.extend(enum_rows)
    out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("Table<RecordInfo> records() { return {RECORDS, sizeof RECORDS / sizeof RECORDS[0]}; }")
    out.append("Table<NestedInfo> nestedRecords() { return {NESTED, sizeof NESTED / sizeof NESTED[0]}; }")
    out.append("Table<EnumerationInfo> enumerations()")
    out.append("{")
    out.append("    return {ENUMERATIONS, sizeof ENUMERATIONS / sizeof ENUMERATIONS[0]};")
    out.append("}")
    out.append("")
    out.append("const RecordInfo* findRecord(uint32_t type, uint32_t version)")
    out.append("{")
    out.append("    const Table<RecordInfo> all = records();")
    out.append("    const RecordInfo* it = std::lower_bound(all.begin(), all.end(), nullptr,")
    out.append("        [type, version](const RecordInfo& r, std::nullptr_t) {")
    out.append("            return r.type != type ? r.type < type : r.version < version;")
    out.append("        });")
    out.append("    return it != all.end() && it->type == type && it->version == version ? it : nullptr;")
    out.append("}")
    out.append("")
    out.append("}  // namespace catalogue")
    out.append("}  // namespace ipc")
    return "\n".join(out) + "\n"
