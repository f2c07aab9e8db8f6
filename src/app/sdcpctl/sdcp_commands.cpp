// The command table of sdcpctl and the usage text assembled from it.
#include "sdcp_commands.h"

#include <strings.h>

namespace {

// Builds the command table from small row helpers, looks up rows by name and assembles the usage
// text from the same rows. Each helper fills a complete Command and leaves the fields its kind has
// no use for at zero or null. find_command hands out pointers into the table, while assemble_usage
// walks it once per section, so a new row with a listed section shows up in the help without
// further work. usage_format keeps the assembled text for later calls.
constexpr int kHelpIndent = 6;
const char kWrongParameter[] = "Wrong parameter";
const char kWrongArgument[] = "Wrong argument";

// Serves rows that need neither range nor texts, such as the two debug commands. Both trailing
// parameters have defaults, so such a row ends up with a null report and item 0.
constexpr Command name_only(const char *name, Kind kind, Section section, sdcp_report_fn report = nullptr,
                            uint16_t item = 0)
{
    // The values follow the member order of Command. text, hint and help are neighbours of the
    // same pointer type, so swapping them compiles without complaint and only shows in the output.
    // A new member in Command means revisiting each helper here and the rows written out in
    // braces.
    return {name, kind, section, item, 0, 0, 0, nullptr, report, nullptr, nullptr, nullptr, kHelpIndent};
}

// The item stays 0, so the row itself does not say what is queried; that rests with fn. Without
// help the usage text shows just the name, as for --get-input, whose description stands under
// --set-input.
constexpr Command report(const char *name, Section section, sdcp_report_fn fn, const char *help = nullptr)
{
    return {name, Kind::Report, section, 0, 0, 0, 0, nullptr, fn, nullptr, nullptr, help, kHelpIndent};
}

// min and max bound the value as the user types it, before offset is taken off. For
// --set-picture-mode the range 1 to 20 with offset 1 therefore corresponds to 0 to 19 on the wire.
constexpr Command adjust_set(const char *name, uint16_t item, int min, int max, const char *range_error,
                             const char *hint, const char *help, int offset = 0)
{
    // The hint decides whether the command is listed: with a null hint, as for
    // --set-dual-3D-H-tilt, the row becomes Unlisted but can still be found by name. A null help
    // does not hide a row, so --set-image-mapping-3D-mode appears with its hint alone.
    return {name, Kind::AdjustSet, hint ? Section::Adjust : Section::Unlisted, item, min, max, offset,
            range_error, nullptr, nullptr, hint, help, kHelpIndent};
}

// The format goes into the text field and needs exactly one %d for the value read. The section is
// fixed to Unlisted, which is why the listed --get-dual-3D-H-centering row is spelled out in
// braces instead of using this helper.
constexpr Command dual_get(const char *name, uint16_t item, const char *format)
{
    return {name, Kind::Dual3DGet, Section::Unlisted, item, 0, 0, 0, nullptr, nullptr, format, nullptr, nullptr,
            kHelpIndent};
}

// The 8-bit key code is widened into the item field, so kind must be checked before item is read
// as an adjustment or status item. A null help leaves only the name in the listing: --lamp-F is
// followed directly by --lamp-B and its help line.
constexpr Command key(const char *name, uint8_t code, const char *help, int indent = kHelpIndent)
{
    return {name, Kind::Key, Section::Keys, code, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, help, indent};
}

// The success line shares the text field with the formats of dual_get. These lines hold no
// conversion and no line end, whereas the dual formats end in \n.
constexpr Command maintenance(const char *name, Kind kind, uint16_t item, const char *success)
{
    return {name, kind, Section::Unlisted, item, 0, 0, 0, nullptr, nullptr, success, nullptr, nullptr, kHelpIndent};
}

// Despite the default section, the row can be placed elsewhere: --set-test-pattern passes
// Section::Adjust to be listed beside its getter. No range is stored, so min and max of 0 mean
// nothing for these kinds.
constexpr Command memory(const char *name, Kind kind, const char *hint, const char *help,
                         Section section = Section::Memory)
{
    return {name, kind, section, 0, 0, 0, 0, nullptr, nullptr, nullptr, hint, help, kHelpIndent};
}

}  // namespace

// Rows of one section are listed in table order, but sections need not be contiguous because
// assemble_usage filters by section. Names must stay unique without regard to case, or
// find_command reaches only the first. Names, hints and help become part of a printf format, so a
// percent sign is written twice there: "1%%" prints as "1%". The extern declaration in the header
// gives this const array external linkage; without it the array would be private to this source.
const Command kCommands[] = {
    // Adjustment items.
    report("--get-picture-mode", Section::Adjust, report_get_picture_mode),
    adjust_set("--set-picture-mode", 0x02, 1, 20, kWrongParameter, "[function number 1 .. 20]",
               "Set/Get the picture mode", 1),
    report("--get-input", Section::Adjust, report_get_input),
    adjust_set("--set-input", 0x07, 0, 2, kWrongParameter, "[DVI-D:0, Option:1, MB:2]",
               "Set/Get the input during 2D display"),
    report("--get-lamp-power-status", Section::Adjust, report_get_lamp_power_status),
    adjust_set("--set-lamp-power-status", 0x62, -50, 50, kWrongParameter, "[-50 ... 50]",
               "Set/Get the brightness offset of the lamp"),
    report("--get-lamp-direct", Section::Adjust, report_get_lamp_direct),
    adjust_set("--set-lamp-direct", 0x65, 50, 100, kWrongParameter, "[50 .. 100]",
               "Set/Get the brightness of the lamp (units of 1%%)"),
    report("--get-3D-mode", Section::Adjust, report_get_3D_mode),
    adjust_set("--set-3D-mode", 0x76, 0, 9, kWrongParameter, "[OFF:0, MB:1, L-A/R-A:2, L-B/R-B:3, L-A/R-B:4]",
               "Set/Get the 3D mode"),
    report("--get-picture-muting-3D", Section::Adjust, report_get_picture_muting_3D),
    adjust_set("--set-picture-muting-3D", 0xB8, 0, 3, kWrongParameter, "[OFF:0, R ON:1, L ON:2, LR ON:3]",
               "Mutes the left and right 3D images"),
    report("--get-input-a-mode", Section::Adjust, report_get_input_a_mode),
    report("--get-input-b-mode", Section::Adjust, report_get_input_b_mode),
    report("--get-input-c-mode", Section::Adjust, report_get_input_c_mode),
    report("--get-test-pattern", Section::Adjust, report_get_test_pattern),
    memory("--set-test-pattern", Kind::TestPattern,
           "[Basic, Advanced, Off]\n"
           "        Basic: Color [Black, Blue, Green, Cyan, Red, Magenta, Yellow, White]\n"
           "               Fill  [Crossing hatch (Normal): 1, Crossing hatch (Inverted): 2, 100%% flat: 3, 80%% flat: 4\n"
           "                      60%% flat: 5, 40%% flat: 6, 20%% flat: 7, Checker (Normal): 8, Checker (Inverted): 9]\n"
           "        Advanced:    [White_Full, Gray-10, Gray-8, Gray-2, Black, Red-1, Green-1, Blue-1, Cyan-1, Magenta-1,\n"
           "                      Yellow-1, Red-2, Green-2, Blue-2, Cyan-2, Magenta-2, Yellow-2, Gray-2_Full, Gray-8_Full,\n"
           "                      Gray-10_Full, Test_mode_1, Scope, Flat, Frame_adjust_3D, Prism_adjust_3D,\n"
           "                      Convergence_adjust_3D, Contrast_Adjust_3D]",
           "Set/Get video output pattern to calibrate projector", Section::Adjust),
    report("--get-3D-gamma-table", Section::Adjust, report_get_3D_gamma_table),
    adjust_set("--set-3D-gamma-table", 0x50, 0, 2, kWrongParameter, "[Table 1:0, Table 2: 1]",
               "Set/Get used gamma 3d table"),
    report("--get-master-V-shift", Section::Adjust, report_get_master_V_shift),
    adjust_set("--set-master-V-shift", 0x58, -511, 511, kWrongArgument, "[-511 ... 511]",
               "Set/Get image vertical shift (motorised)"),
    report("--get-registration-adjustment", Section::Adjust, report_get_registration_adjustment),
    report("--get-lamp-control-mode", Section::Adjust, report_get_lamp_control_mode),
    adjust_set("--set-lamp-control-mode", 0x6F, 0, 1, kWrongArgument, "[Lamp power: 0, Luminance: 1]",
               "Set/Get the way to control lamp power"),
    report("--get-image-mapping-3D-mode", Section::Adjust, report_get_image_mapping_3D_mode),
    adjust_set("--set-image-mapping-3D-mode", 0x77, 0, 7, kWrongParameter,
               "[Scope full height DC: 0, Flat full height DC: 1, Scope limit height DC: 2,\n"
               "                               Flat full width DC: 3, Scope full height HD: 4, Flat full height HD: 5,\n"
               "                               Scope limited height HD: 6, Flat full width: 7]",
               nullptr),
    // The dual-3D geometry: only the horizontal centering is listed.
    {"--get-dual-3D-H-centering", Kind::Dual3DGet, Section::Adjust, 0xEF, 0, 0, 0, nullptr, nullptr,
     "Horizontal centering: %d\n", nullptr, nullptr, kHelpIndent},
    adjust_set("--set-dual-3D-H-centering", 0xEF, -63, 63, kWrongParameter, "[-63 ... 63]",
               "Set/Get dual 3D horizontal image centering"),
    dual_get("--get-dual-3D-H-tilt", 0xEE, "Horizontal tilt: %d\n"),
    adjust_set("--set-dual-3D-H-tilt", 0xEE, -63, 63, kWrongParameter, nullptr, nullptr),
    dual_get("--get-dual-3D-H-linearity", 0xED, "Horizontal linearity: %d\n"),
    adjust_set("--set-dual-3D-H-linearity", 0xED, -63, 63, kWrongParameter, nullptr, nullptr),
    dual_get("--get-dual-3D-V-bow", 0xEC, "Vertical bow: %d\n"),
    adjust_set("--set-dual-3D-V-bow", 0xEC, -31, 31, kWrongParameter, nullptr, nullptr),
    dual_get("--get-dual-3D-V-linearity", 0xEB, "Vertical linearity: %d\n"),
    adjust_set("--set-dual-3D-V-linearity", 0xEB, -63, 63, kWrongParameter, nullptr, nullptr),
    dual_get("--get-dual-3D-H-size", 0xEA, "Horizontal size: %d\n"),
    adjust_set("--set-dual-3D-H-size", 0xEA, -63, 63, kWrongParameter, nullptr, nullptr),
    dual_get("--get-dual-3D-V-keystone", 0xE9, "Vertical keystone: %d\n"),
    adjust_set("--set-dual-3D-V-keystone", 0xE9, -63, 63, kWrongParameter, nullptr, nullptr),

    // Status items.
    report("--get-power-status", Section::Status, report_get_power_status, "Display the Power Status"),
    report("--get-lamp-status", Section::Status, report_get_lamp_status, "Display the lamp status"),
    report("--get-shutter-status", Section::Status, report_get_shutter_status, "Display the shutter status"),
    report("--get-mediablock-active", Section::Status, report_get_mediablock_active,
           "Display if the Media Block is active"),
    report("--get-version", Section::Status, report_get_version,
           "Display module ROM and FPGAs versions, serial number and lamp infos"),
    report("--get-control-mode", Section::Status, report_get_control_mode,
           "Display if control mode is normal or service"),
    report("--get-input-status", Section::Status, report_get_input_status,
           "Display for each input resolution and frequencies"),
    report("--get-timers", Section::Status, report_get_timers,
           "Display lamp timer and alert, maintenance alert and projector age"),
    report("--get-lens-status", Section::Status, report_get_lens_status, "Display shutter status and motor status"),
    report("--get-lamp-state", Section::Status, report_get_lamp_state,
           "Display Lamp serial, code, wattage, age, alert and if light"),
    report("--get-lamp-calibration-progress", Section::Status, report_get_lamp_calibration_progress,
           "Display calibration progress status"),
    report("--get-errors", Section::Status, report_get_errors,
           "Display filter, maintenance, lamp age and if system has an error"),
    report("--get-detailed-errors", Section::Status, report_get_detailed_errors, "Display status of all sensors"),
    report("--get-lamp-z-axis-mode", Section::Status, report_get_lamp_z_axis_mode,
           "Display if z axis is in operation mode or not"),
    maintenance("--reset-timer", Kind::ResetTimer, 0x2D, "Timer reset successfully"),
    maintenance("--reset-filter-timer", Kind::ResetFilterTimer, 0x23, "Filter timer reset successfully"),
    maintenance("--reset-lamp-serial-code", Kind::ResetLampSerialCode, 0x46, "Lamp serial code reset successfully"),

    // Remote-control keys.
    key("--shutter-muting", 0x24, "Toggle the shutter status"),
    key("--power-on", 0x2E, "Power on the projector"),
    key("--stand-by", 0x2F, "Set the projector in stand-by mode"),
    key("--setup", 0x30, "The current state is shifted to the optical axis adjustment mode"),
    key("--focus-F", 0x74, "Send a focus-f command"),
    key("--focus-N", 0x75, "Send a focus-n command"),
    key("--zoom-L", 0x77, "Send a zoom-L command"),
    key("--zoom-S", 0x78, "Send a zoom-N command"),
    key("--normal", 0x7D,
        "The current state is returned to the normal mode. \n"
        "The optical axis adjustment mode is terminated, and \n"
        "the luminance adjustment mode is cancelled",
        5),
    key("--lamp-off", 0x80, "The current state is shifted to teh lamp OFF mode"),
    key("--lamp-F", 0x81, nullptr),
    key("--lamp-B", 0x82, "Modify lamp position on Z axis"),

    // Stored functions.
    memory("--get-functions-properties", Kind::FunctionsProperties, nullptr, "Printout the 21 function properties"),
    {"--get-functions-name", Kind::Report, Section::Unlisted, 0, 0, 0, 0, nullptr, report_get_functions_name,
     nullptr, nullptr, nullptr, kHelpIndent},
    memory("--set-function-name", Kind::SetFunctionName, "<function number> <name>", "Set function name property"),
    memory("--save-function", Kind::SaveFunction, "<function number>", "Save current parameters in function"),

    // Diagnostics.
    name_only("--debug-test-1", Kind::DebugEcho, Section::Unlisted),
    name_only("--debug-test-2", Kind::DebugKeys, Section::Unlisted),
};
// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);

// The whole name has to match: "--GET-INPUT" finds --get-input, but the shortened "--get-inp"
// finds nothing. name must not be null, since strcasecmp reads it. The result points into the
// static table, so it stays valid and is not to be freed.
const Command *find_command(const char *name)
{
    for (const auto &c : kCommands)
        if (strcasecmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

namespace {

// Appends text's lines, each preceded by indent spaces.
void indented_lines(std::string &out, const char *text, int indent)
{
    // text must not be null. "a\nb" with indent 2 becomes "  a\n  b\n"; an empty text still yields
    // one line of spaces, and a trailing \n adds one more such line.
    const char *line = text;
    for (;;) {
        // indent must not be negative, because the cast would turn it into a huge count.
        out.append(static_cast<size_t>(indent), ' ');
        const char *end = line;
        while (*end && *end != '\n')
            ++end;
        // The range leaves out the newline found in text; adding one separately ends the last line
        // too, which has none of its own.
        out.append(line, end);
        out += '\n';
        // This test has to come before the step to end + 1, which would otherwise move past the
        // terminator.
        if (*end == '\0')
            break;
        line = end + 1;
    }
}

std::string assemble_usage()
{
    // Order here is the order of the headings. Section::Unlisted is left out on purpose of the
    // scan, so its rows match no pass and stay out of the text.
    static const struct {
        Section section;
        const char *heading;
    } kSections[] = {
        {Section::Adjust, "  ADJ USER COMMANDS :\n"},
        {Section::Status, "  DU USER COMMANDS :\n"},
        {Section::Keys, "  SIRCS COMMANDS :\n"},
        {Section::Memory, "  MEMORY COMMANDS :\n"},
    };
    // The only conversion is this first %s, filled with the program's name when the text is
    // printed.
    std::string out =
        "\n%s [-h, --help] [-p1][-p2][-p ip:port] [COMMAND] [COMMAND OPTIONS]\n"
        "  This application allows to send commands to the IKRK projector.\n"
        "  Options:\n"
        "    -h or --help: display this help message\n"
        "    -p1: send command to projector 1 (default)\n"
        "    -p2: send command to projector 2\n"
        "    -p: specify ip and port address of a projector\n"
        "\n  AVAILABLE COMMANDS :\n\n";
    for (const auto &s : kSections) {
        out += s.heading;
        for (const auto &c : kCommands) {
            if (c.section != s.section)
                continue;
            out += "  ";
            out += c.name;
            // Hints are copied as they are, so the continuation lines of a multi-line hint carry
            // their own leading spaces in the table. Help lines get theirs from help_indent
            // instead.
            if (c.hint) {
                out += ' ';
                out += c.hint;
            }
            out += '\n';
            // indented_lines reads its text at once, so rows without help must be skipped here.
            if (c.help)
                indented_lines(out, c.help, c.help_indent);
        }
        out += '\n';
    }
    return out;
}

}  // namespace

const std::string &usage_format()
{
    // Built on the first call and shared afterwards; C++ guarantees that concurrent first calls
    // initialise it once. The text is still a format, so writing it out unformatted would show
    // "%s" and doubled percent signs.
    static const std::string usage = assemble_usage();
    return usage;
}
