"""Writes messages.h: the records and everything that goes with them in every includer."""

import catalogue as c

GENERATED = "// Generated from messages.def by gen_messages.py. Do not edit.\n"


def _cpp_field_type(cat, f):
    return c.cpp_type(cat, f.type)


def _declaration(cat, f):
    t = _cpp_field_type(cat, f)
    if f.count == 1 and f.kind != c.KIND_TEXT:
        return "%s %s;" % (t, f.name)
    return "%s %s[%d];" % (t, f.name, f.count)


def _enumerations(cat, out):
    for e in cat.enumerations:
        out.append("enum %s : int32_t {" % e.name)
        for en in e.enumerators:
            comment = "  // %s" % en.text if en.text else ""
            out.append("    %s = %d,%s" % (en.name, en.value, comment))
        out.append("};")
        out.append("")


def _struct(cat, s, out):
    out.append("struct %s {" % s.name)
    for f in s.fields:
        out.append("    " + _declaration(cat, f))
    if not s.fields:
        # The one payload byte of a record without fields. An empty struct's byte is never
        # copied, so it would go on the bus uninitialised; as a member it is copied, and
        # zero in a default or value-initialised record. Receivers ignore it; nothing prints it.
        out.append("    unsigned char reserved;")
    if isinstance(s, c.Record):
        if s.fields:
            out.append("")
        out.append("    static constexpr unsigned int type() { return %du; }" % s.type_id)
        out.append("    static constexpr unsigned int getVersion() { return %du; }" % s.version)
        out.append("    static constexpr bool duplicatesAllowed() { return %s; }"
                   % ("true" if s.duplicates_allowed else "false"))
        if s.group is not None:
            settings = cat.enumeration(c.SETTINGS_ENUMERATION)
            name = next(e.name for e in settings.enumerators if e.value == s.group)
            out.append("    static constexpr SystemSettings group() { return %s; }" % name)
    out.append("};")


def _layout_checks(s, out):
    out.append("static_assert(sizeof(%s) == %d, \"size of %s\");" % (s.name, s.size, s.name))
    out.append("static_assert(std::is_trivially_copyable<%s>::value && std::is_standard_layout<%s>::value,"
               " \"%s is a plain record\");" % (s.name, s.name, s.name))
    for f in s.fields:
        out.append("static_assert(offsetof(%s, %s) == %d, \"offset of %s::%s\");"
                   % (s.name, f.name, f.offset, s.name, f.name))


def _name_keys(cat, out):
    out.append("// Name key of a record value: the type id in decimal, for a keyed record followed by")
    out.append("// \"_\" and each key field in decimal. Pure; any thread may call it.")
    out.append("template <typename T>")
    out.append("inline std::string getName(const boost::shared_ptr<const T>& /*message*/)")
    out.append("{")
    out.append("    return std::to_string(T::type());")
    out.append("}")
    out.append("")
    for r in cat.records:
        if not r.key_fields:
            continue
        out.append("template <>")
        out.append("inline std::string getName<%s>(const boost::shared_ptr<const %s>& message)"
                   % (r.name, r.name))
        out.append("{")
        # std::to_string writes 32-bit integers in plain decimal, whatever the locale; the
        # name is built in one string (short names stay within its own buffer).
        out.append("    std::string name = std::to_string(%s::type());" % r.name)
        for i, key in enumerate(r.key_fields):
            f = r.field(key)
            kt = "uint32_t" if f.type == "unsigned_int" else "int32_t"
            # Copied out first: a packed field cannot bind to a reference.
            out.append("    const %s key%d = message->%s;" % (kt, i, key))
            out.append("    name += '_';")
            out.append("    name += std::to_string(key%d);" % i)
        out.append("    return name;")
        out.append("}")
        out.append("")
    out.append("// Highest number of copies under one name key that may be sent per second;")
    out.append("// 0: no limit. Pure; any thread may call it.")
    out.append("template <typename T>")
    out.append("inline int getThrottleFrequency(const boost::shared_ptr<const T>& /*message*/)")
    out.append("{")
    out.append("    return 0;")
    out.append("}")
    out.append("")
    for r in cat.records:
        if r.throttle:
            out.append("template <>")
            out.append("inline int getThrottleFrequency<%s>(const boost::shared_ptr<const %s>&)"
                       % (r.name, r.name))
            out.append("{")
            out.append("    return %d;" % r.throttle)
            out.append("}")
            out.append("")


BASE_DEFAULTS = [
    ("float", "float", "0.0f"),
    ("int", "int32_t", "0"),
    ("bool", "bool", "false"),
    ("unsigned_long", "uint32_t", "0u"),
    ("unsigned_int", "uint32_t", "0u"),
    ("char", "char", "'X'"),
    ("unsigned_char", "unsigned char", "0u"),
]


def _defaults(cat, out):
    out.append("// Defaults. Every type of a record field has one: numbers and flags 0, a char X, an")
    out.append("// enumeration its first enumerator; a record or nested record takes the default of")
    out.append("// its field types field by field, an array the element's default in every element.")
    out.append("// The record is zeroed first, so the single byte of a record without fields is 0.")
    for name, t, value in BASE_DEFAULTS:
        out.append("inline %s getDefault_%s() { return %s; }" % (t, name, value))
    out.append("")
    for e in cat.field_enumerations():
        out.append("inline %s getDefault_%s() { return %s; }" % (e.name, e.name, e.default.name))
    out.append("")
    for s in cat.nested + cat.records:
        out.append("inline %s getDefault_%s()" % (s.name, s.name))
        out.append("{")
        out.append("    %s value;" % s.name)
        out.append("    std::memset(static_cast<void*>(&value), 0, sizeof value);")
        for f in s.fields:
            fn = "getDefault_%s()" % f.type
            if f.count == 1 and f.kind != c.KIND_TEXT:
                out.append("    value.%s = %s;" % (f.name, fn))
            else:
                out.append("    {")
                out.append("        const %s element = %s;" % (_cpp_field_type(cat, f), fn))
                out.append("        for (size_t i = 0; i < %d; ++i) value.%s[i] = element;" % (f.count, f.name))
                out.append("    }")
        out.append("    return value;")
        out.append("}")
        out.append("")


def _text_functions(cat, out):
    for t in cat.text_functions:
        out.append("// Display text of a %s value; \"\" for a value without one." % t.enumeration)
        out.append("static inline std::string %s(%s value)" % (t.name, t.enumeration))
        out.append("{")
        out.append("    switch (static_cast<int32_t>(value)) {")
        for v, text in t.texts:
            out.append("    case %d: return \"%s\";" % (v, text.replace("\\", "\\\\").replace('"', '\\"')))
        out.append("    default: return std::string();")
        out.append("    }")
        out.append("}")
        out.append("")


def messages_h(cat):
    out = [GENERATED.rstrip("\n"),
           "//",
           "// The bus message catalogue: every record that travels on the bus, in namespace ipc.",
           "// A record is a packed plain structure (no padding, little-endian, fixed widths) whose",
           "// raw bytes are the bus payload and the body of a parameter file. Besides its fields",
           "// it has only static members: type(), getVersion(), duplicatesAllowed() and, for the",
           "// records of a settings group, group(). Everything here is pure and thread-safe.",
           "#pragma once",
           "",
           "#include <cstddef>",
           "#include <cstdint>",
           "#include <cstring>",
           "#include <ostream>",
           "#include <string>",
           "#include <type_traits>",
           "",
           "#include <boost/lexical_cast.hpp>",
           "#include <boost/shared_ptr.hpp>",
           "",
           "static_assert(sizeof(float) == 4 && sizeof(bool) == 1, \"records need 4-byte float and 1-byte bool\");",
           "",
           "namespace ipc {",
           "",
           "// Size of every msgUUID field: the 36-character text of a UUID and NUL bytes.",
           "static constexpr size_t UUID_LENGTH = 40;",
           ""]
    _enumerations(cat, out)
    out.append("#pragma pack(push, 1)")
    out.append("")
    for s in cat.nested + cat.records:
        _struct(cat, s, out)
        out.append("")
    out.append("#pragma pack(pop)")
    out.append("")
    for s in cat.nested + cat.records:
        _layout_checks(s, out)
    out.append("")
    _name_keys(cat, out)
    _defaults(cat, out)
    _text_functions(cat, out)
    out.append("// Text printers: write the record's text form, no line end, and return the stream.")
    out.append("// Fields print in declaration order as \"name : value, \"; see messages_print.cpp.")
    for s in cat.nested + cat.records:
        out.append("std::ostream& operator<<(std::ostream& os, const %s& value);" % s.name)
    out.append("")
    out.append("// Print dispatcher: writes one line for a received frame and flushes the stream.")
    out.append("// A record of the catalogue prints its text form (dumpData true) or its class name")
    out.append("// (dumpData false); any other (type, version) prints")
    out.append("// \"Unrecognized message of type <type> and version <version>\". Never reads more")
    out.append("// than length bytes of data; a frame shorter than its record prints the class name")
    out.append("// and the byte counts. Keeps no state; writes only to os.")
    out.append("void parseAndPrint(uint32_t type, uint32_t version, const void* data, uint32_t length,")
    out.append("                   bool dumpData, std::ostream& os);")
    out.append("")
    out.append("}  // namespace ipc")
    return "\n".join(out) + "\n"
