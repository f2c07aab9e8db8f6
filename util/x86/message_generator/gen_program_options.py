#!/usr/bin/env python3
"""Generates the bus monitor's per-message command-line option groups from messages.def.

    gen_program_options.py <messages.def> <output directory>

writes into the output directory:
    message_options.h             declarations: one group builder and one record parser per
                                  record, AddProgramOptionsForMessages and
                                  SendMessageWithProgramOptions
    message_options.cpp           the group builders, the record parsers and
                                  AddProgramOptionsForMessages
    message_send_options.cpp      SendMessageWithProgramOptions: finds the record named by
                                  "send_msg", builds it from the options and sends it

Field rule (one option per field, in declaration order, named <Record>_<field>):
    int, unsigned_int, bool        one option of that type, described by the field name
    unsigned_long                  one option, an unsigned 32-bit number
    char[N] (a text)               one text option, described by <base name>_<field>
    int[N]                         N options <Record>_<field>[i], described by <field>[i]
    anything else                  no option
A record whose text printer writes nothing (printer=silent) gets no group: its options are
never declared, so its parser always finds them absent.
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

import catalogue as c  # noqa: E402

GENERATED = "// Generated from messages.def by gen_program_options.py. Do not edit.\n"

# Option value types: field type -> (C++ type of the option value, C++ type stored).
OPTION_TYPES = {
    "int": "int32_t",
    "unsigned_int": "uint32_t",
    "unsigned_long": "uint32_t",  # 32 bits in the record, whatever the host's long is
    "bool": "bool",
}

# Base types that give no option, alone or in an array.
NO_OPTION_TYPES = ("float", "unsigned_char")

# Kinds of option a field gives.
SCALAR = "scalar"
TEXT = "text"
INT_ARRAY = "int_array"


class RuleError(Exception):
    """A field that the option rule does not cover."""


def base_name(record):
    """The record's name without its version suffix: RoomInfoMessage_10 -> RoomInfoMessage."""
    return record.name[: record.name.rindex("_")]


def option_fields(record):
    """The fields of a record that give options, as (field, kind) in declaration order."""
    result = []
    for f in record.fields:
        if f.kind == c.KIND_TEXT:
            result.append((f, TEXT))
        elif f.kind != c.KIND_BASE or f.type in NO_OPTION_TYPES:
            continue
        elif f.count == 1:
            result.append((f, SCALAR))
        elif f.type == "int":
            result.append((f, INT_ARRAY))
        else:
            raise RuleError("%s.%s: an array of %s has no option rule" % (record.name, f.name, f.type))
    return result


def has_group(record):
    return not record.silent_printer


def _q(text):
    return '"%s"' % text


def _builder(record, out):
    out.append("void AddProgramOptionsFor%s(po::options_description& options)" % record.name)
    out.append("{")
    if not has_group(record):
        out.append("    (void)options;  // no group: this record's options are not offered")
        out.append("}")
        return
    out.append("    const unsigned lineLength = po::options_description::m_default_line_length;")
    out.append("    po::options_description group(%s, lineLength, lineLength / 2);"
               % _q(record.name + " options"))
    fields = option_fields(record)
    if fields:
        out.append("    po::options_description_easy_init add = group.add_options();")
    for f, kind in fields:
        name = "%s_%s" % (record.name, f.name)
        if kind == SCALAR:
            out.append("    add(%s, po::value<%s>(), %s);" % (_q(name), OPTION_TYPES[f.type], _q(f.name)))
        elif kind == TEXT:
            out.append("    add(%s, po::value<std::string>(), %s);"
                       % (_q(name), _q("%s_%s" % (base_name(record), f.name))))
        else:
            out.append("    for (unsigned i = 0; i < %d; ++i)" % f.count)
            out.append("        add(elementName(%s, i).c_str(), po::value<int32_t>(), elementName(%s, i).c_str());"
                       % (_q(name), _q(f.name)))
    out.append("    options.add(group);")
    out.append("}")


def _parser(record, out):
    out.append("boost::shared_ptr<%s> ParseProgramOptionsFor%s(const po::variables_map& vm)"
               % (record.name, record.name))
    out.append("{")
    # Zeroed first: copying a record without fields copies no byte, and its one byte must
    # not carry leftover heap content onto the bus.
    out.append("    const boost::shared_ptr<%s> value = boost::make_shared<%s>();" % (record.name, record.name))
    out.append("    std::memset(static_cast<void*>(value.get()), 0, sizeof(%s));" % record.name)
    out.append("    *value = getDefault_%s();" % record.name)
    fields = option_fields(record)
    if not fields:
        out.append("    (void)vm;")
    for f, kind in fields:
        name = _q("%s_%s" % (record.name, f.name))
        if kind == SCALAR:
            t = OPTION_TYPES[f.type]
            out.append("    value->%s = optionValue<%s>(vm, %s);" % (f.name, t, name))
        elif kind == TEXT:
            out.append("    setText(vm, %s, value->%s, sizeof value->%s);" % (name, f.name, f.name))
        else:
            out.append("    for (unsigned i = 0; i < %d; ++i)" % f.count)
            out.append("        value->%s[i] = optionValue<int32_t>(vm, elementName(%s, i));" % (f.name, name))
    out.append("    return value;")
    out.append("}")


def message_options_h(cat):
    out = [GENERATED.rstrip("\n"),
           "//",
           "// Command-line options of the bus records, for the bus monitor. Every record has a",
           "// group builder, which adds the record's option group to an option description, and",
           "// a record parser, which builds a record from parsed options; both follow one field",
           "// rule (see gen_program_options.py). None of these functions keeps state; call them",
           "// from one thread at a time for one description or one variables map.",
           "#pragma once",
           "",
           "#include <string>",
           "",
           "#include <boost/program_options.hpp>",
           "#include <boost/shared_ptr.hpp>",
           "",
           "#include \"messages.h\"",
           "",
           "namespace ipc {",
           "",
           "// Raised by a record parser when a text option holds more characters than its field",
           "// keeps in front of the terminating zero byte; nothing has been sent then.",
           "class TextOptionTooLong : public boost::program_options::error {",
           "public:",
           "    TextOptionTooLong(const std::string& option, size_t length, size_t maxLength);",
           "};",
           "",
           "// Group builders: each adds the group \"<Record> options\" with the record's options to",
           "// `options`. Records whose printer writes nothing add no group.",
           ]
    for r in cat.records:
        out.append("void AddProgramOptionsFor%s(boost::program_options::options_description& options);" % r.name)
    out.append("")
    out.append("// Record parsers: each returns a new record (never empty, owned by the caller) made")
    out.append("// from the record's default, where every field with an option takes the option's")
    out.append("// value when `vm` holds it and zero (false, the empty text) when not. A text field")
    out.append("// receives its characters and a zero byte, the bytes behind keep the default.")
    out.append("// Throws TextOptionTooLong for a text that does not fit its field.")
    for r in cat.records:
        out.append("boost::shared_ptr<%s> ParseProgramOptionsFor%s(const boost::program_options::variables_map& vm);"
                   % (r.name, r.name))
    out.append("")
    out.append("// Calls every group builder on `options`, in catalogue order.")
    out.append("void AddProgramOptionsForMessages(boost::program_options::options_description& options);")
    out.append("")
    out.append("// Send step of the bus monitor: opens one bus connection and, when it opened and `vm`")
    out.append("// holds \"send_msg\" naming a record exactly (\"GlobalMuteMessage_10\"), builds that")
    out.append("// record with its parser and sends its bytes once under its type id and version.")
    out.append("// A name that matches no record sends nothing. Returns the send's result, 0 when")
    out.append("// nothing was to be sent, or the connection's failure when it could not be opened")
    out.append("// (nothing sent). Throws TextOptionTooLong before sending anything. Runs entirely")
    out.append("// on the calling thread.")
    out.append("int SendMessageWithProgramOptions(const boost::program_options::variables_map& vm);")
    out.append("")
    out.append("}  // namespace ipc")
    return "\n".join(out) + "\n"


def message_options_cpp(cat):
    out = [GENERATED.rstrip("\n"),
           "#include \"message_options.h\"",
           "",
           "#include <cstring>",
           "",
           "#include <boost/make_shared.hpp>",
           "",
           "namespace po = boost::program_options;",
           "",
           "namespace ipc {",
           "",
           "TextOptionTooLong::TextOptionTooLong(const std::string& option, size_t length, size_t maxLength)",
           "    : po::error(\"the argument for option '--\" + option + \"' is \" + std::to_string(length) +",
           "                \" characters long; the field holds at most \" + std::to_string(maxLength))",
           "{",
           "}",
           "",
           "namespace {",
           "",
           "// Name of element i of an array option: <name>[i].",
           "std::string elementName(const char* name, unsigned i)",
           "{",
           "    return std::string(name) + \"[\" + std::to_string(i) + \"]\";",
           "}",
           "",
           "// The option's value when given, else the zero of its type.",
           "template <typename T>",
           "T optionValue(const po::variables_map& vm, const std::string& name)",
           "{",
           "    const po::variables_map::const_iterator it = vm.find(name);",
           "    return it == vm.end() ? T() : it->second.as<T>();",
           "}",
           "",
           "// Writes the option's text and a zero byte at the start of a field of `width` bytes;",
           "// without the option only the zero byte. The bytes behind are left as they are.",
           "void setText(const po::variables_map& vm, const char* name, char* field, size_t width)",
           "{",
           "    const po::variables_map::const_iterator it = vm.find(name);",
           "    if (it == vm.end()) {",
           "        field[0] = '\\0';",
           "        return;",
           "    }",
           "    const std::string& text = it->second.as<std::string>();",
           "    if (text.size() > width - 1)",
           "        throw TextOptionTooLong(name, text.size(), width - 1);",
           "    std::memcpy(field, text.data(), text.size());",
           "    field[text.size()] = '\\0';",
           "}",
           "",
           "}  // namespace",
           ""]
    for r in cat.records:
        _builder(r, out)
        out.append("")
        _parser(r, out)
        out.append("")
    out.append("void AddProgramOptionsForMessages(po::options_description& options)")
    out.append("{")
    for r in cat.records:
        out.append("    AddProgramOptionsFor%s(options);" % r.name)
    out.append("}")
    out.append("")
    out.append("}  // namespace ipc")
    return "\n".join(out) + "\n"


def message_send_options_cpp(cat):
    out = [GENERATED.rstrip("\n"),
           "#include \"message_options.h\"",
           "",
           "#include <boost/asio/io_service.hpp>",
           "",
           "#include \"ipc/NetlinkConnection.h\"",
           "",
           "namespace po = boost::program_options;",
           "",
           "namespace ipc {",
           "",
           "namespace {",
           "",
           "// Builds record T from the options with its parser and sends its bytes.",
           "template <typename T, boost::shared_ptr<T> (*Parse)(const po::variables_map&)>",
           "int sendRecord(NetlinkConnection& connection, const po::variables_map& vm)",
           "{",
           "    const boost::shared_ptr<T> record = Parse(vm);",
           "    return connection.send(T::type(), T::getVersion(), reinterpret_cast<const unsigned char*>(record.get()),\n                           sizeof(T));",
           "}",
           "",
           "struct Sender {",
           "    const char* name;  // the record's class name, as \"send_msg\" gives it",
           "    int (*send)(NetlinkConnection&, const po::variables_map&);",
           "};",
           "",
           "// Every record, in catalogue order.",
           "const Sender SENDERS[] = {"]
    for r in cat.records:
        out.append("    {%s, &sendRecord<%s, &ParseProgramOptionsFor%s>}," % (_q(r.name), r.name, r.name))
    out += ["};",
            "",
            "}  // namespace",
            "",
            "int SendMessageWithProgramOptions(const po::variables_map& vm)",
            "{",
            "    boost::asio::io_service ioService;",
            "    NetlinkConnection connection(ioService);",
            "    const int opened = connection.initialize();",
            "    if (opened != IPC_RESULT_SUCCESS)",
            "        return opened;",
            "    const po::variables_map::const_iterator it = vm.find(\"send_msg\");",
            "    if (it == vm.end())",
            "        return IPC_RESULT_SUCCESS;",
            "    const std::string& name = it->second.as<std::string>();",
            "    for (const Sender& sender : SENDERS)",
            "        if (name == sender.name)",
            "            return sender.send(connection, vm);",
            "    return IPC_RESULT_SUCCESS;",
            "}",
            "",
            "}  // namespace ipc"]
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen_program_options.py <messages.def> <output directory>\n")
        return 2
    try:
        cat = c.load(argv[1])
        texts = {
            "message_options.h": message_options_h(cat),
            "message_options.cpp": message_options_cpp(cat),
            "message_send_options.cpp": message_send_options_cpp(cat),
        }
    except (c.CatalogueError, RuleError, OSError) as e:
        sys.stderr.write("gen_program_options.py: %s\n" % e)
        return 1
    out = argv[2]
    os.makedirs(out, exist_ok=True)
    for name, text in texts.items():
        c.write_if_changed(os.path.join(out, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
