#!/usr/bin/env python3
"""Generates the C++ message catalogue from messages.def.

    gen_messages.py <messages.def> <output directory>

writes into the output directory:
    messages.h            records, enumerations, static members, name keys, throttle
                          frequencies, defaults, text functions, printer declarations and
                          the print dispatcher's declaration
    messages_print.cpp    the text printers and the print dispatcher
    message_catalogue.h   the description table that tools and tests walk
    message_catalogue.cpp its contents

A file is rewritten only when its content changes, so a regeneration that changes nothing
rebuilds nothing.
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__

import catalogue  # noqa: E402
import emit_header  # noqa: E402
import emit_printers  # noqa: E402
import emit_table  # noqa: E402


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: gen_messages.py <messages.def> <output directory>\n")
        return 2
    try:
        cat = catalogue.load(argv[1])
    except (catalogue.CatalogueError, OSError) as e:
        sys.stderr.write("gen_messages.py: %s\n" % e)
        return 1
    out = argv[2]
    os.makedirs(out, exist_ok=True)
    catalogue.write_if_changed(os.path.join(out, "messages.h"), emit_header.messages_h(cat))
    catalogue.write_if_changed(os.path.join(out, "messages_print.cpp"), emit_printers.messages_print_cpp(cat))
    catalogue.write_if_changed(os.path.join(out, "message_catalogue.h"), emit_table.message_catalogue_h(cat))
    catalogue.write_if_changed(os.path.join(out, "message_catalogue.cpp"), emit_table.message_catalogue_cpp(cat))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
