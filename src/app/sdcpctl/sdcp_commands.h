// The command set of sdcpctl: one table row per command, in the order of the usage text.
#ifndef SDCP_COMMANDS_H
#define SDCP_COMMANDS_H

#include "sdcp_reports.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum class Section { Adjust, Status, Keys, Memory, Unlisted };

enum class Kind {
    Report,               // a query rendered by its report
    AdjustSet,            // an adjustment write of one decimal value in [min, max]
    Dual3DGet,            // an adjustment read printed with format, signed
    TestPattern,          // --set-test-pattern off | basic COLOR FILL | advanced PATTERN
    ResetTimer,           // status writes of the maintenance commands
    ResetFilterTimer,
    ResetLampSerialCode,
    Key,                  // a remote-control key in the press form
    FunctionsProperties,
    SetFunctionName,
    SaveFunction,
    DebugEcho,
    DebugKeys,
};

struct Command {
    const char *name;
    Kind kind;
    Section section;
    uint16_t item;            // adjustment or status item, or key code
    int min, max;             // range of an adjustment write
    int offset;               // subtracted from the value before it is sent
    const char *range_error;  // word of the range error: "Wrong parameter", "Wrong argument"
    sdcp_report_fn report;    // Kind::Report
    const char *text;         // Dual3DGet: print format; maintenance: success line
    const char *hint;         // argument hint after the name in the usage text (lines joined by \n)
    const char *help;         // help lines (joined by \n) under it, or none
    int help_indent;          // spaces before each help line
};

extern const Command kCommands[];
extern const size_t kCommandCount;

// The command named name (compared without regard to case), or none.
const Command *find_command(const char *name);

// The usage text as a format with one %s (the program's name); "%%" stands for "%".
const std::string &usage_format();

#endif
