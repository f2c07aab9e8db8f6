// The value names of the projector, written once.
#include "sdcp_names.h"

// Holds the tables that turn the projector's numbers into display names, plus the two searches
// over them. This macro defines a private row array and a public view with its count, so
// value_name can search tables of different lengths through one type. Colours and error bits are
// instead found by position, which makes their order part of their meaning. The macro takes
// variable arguments because the commas inside the braces would otherwise split the rows.
#define NAMES(table, ...)                                   \
    static const ValueName table##_rows[] = {__VA_ARGS__}; \
    const ValueNames table = {table##_rows, sizeof(table##_rows) / sizeof(table##_rows[0])}

// Compares values instead of indexing, so tables may have gaps and any order. A value without a
// row gives null, which the caller must handle before printing it; for example 5 in k3DModeNames.
const char *value_name(const ValueNames &names, int value)
{
    for (size_t i = 0; i < names.count; ++i)
        if (names.rows[i].value == value)
            return names.rows[i].text;
    return nullptr;
}

NAMES(kInputNames, {0, "Input-A (DVI-D)"}, {1, "Input-B (Option)"}, {2, "Input-C (MB)"});

// The values skip 5, so a row's position is not its value from "Dual (L)" onwards.
NAMES(k3DModeNames, {0, "Off"}, {1, "Single 1 (MB)"}, {2, "Single 2 (L-A/R-A)"}, {3, "Single 3 (L-B/R-B)"},
      {4, "Single 4 (L-A/R-B)"}, {6, "Dual (L)"}, {7, "Dual (R)"}, {8, "Dual (A)"}, {9, "Dual (B)"});

NAMES(kPictureMutingNames, {0, "Off"}, {1, "R ON"}, {2, "L ON"}, {3, "LR ON"});

NAMES(kGammaTableNames, {0, "Table 1"}, {1, "Table 2"});

NAMES(kLampControlNames, {0, "Lamp power"}, {1, "Luminance"});

NAMES(kImageMappingNames, {0, "Scope full height DC"}, {1, "Flat full height DC"}, {2, "Scope limited height DC"},
      {3, "Flat full width DC"}, {4, "Scope full height HD"}, {5, "Flat full height HD"},
      {6, "Scope limited height HD"}, {7, "Flat full width HD"});

// The percent signs are single here, unlike in the usage text, so these names must be printed as
// arguments and not used as formats.
NAMES(kFillNames, {0, "off"}, {1, "Crossing hatch (Normal)"}, {2, "Crossing hatch (Inverted)"}, {3, "100% flat"},
      {4, "80% flat"}, {5, "60% flat"}, {6, "40% flat"}, {7, "20% flat"}, {8, "Checker (Normal)"},
      {9, "Checker (Inverted)"});

// The values jump from 5 to 9; 6 to 8 have no name.
NAMES(kPowerStatusNames, {0, "Standby (waiting status, communication is possible)"},
      {1, "Start Up (power-up status)"}, {2, "Start Up Lamp (lighting status)"}, {3, "Power On (In Operation)"},
      {4, "Cooling 1 (lights-out/Cooling down/Relighting-up is prohibited)"},
      {5, "Cooling 2 (lights-out/Panel current-flowing state)"}, {9, "Lamp off"});

// The high digit tells normal from abnormal and the low digit whether the lamp is lit, so 0x11 is
// abnormal and lighting.
NAMES(kLampStatusNames, {0x00, "Lamp A Normal, Lights-out"}, {0x01, "Lamp A Normal, Lighting"},
      {0x10, "Lamp A Abnormal, Lights-out"}, {0x11, "Lamp A Abnormal, Lighting"});

NAMES(kShutterNames, {0, "Closed"}, {1, "Open"});

NAMES(kMediaBlockNames, {0, "Not Active State"}, {1, "Active State"});

// "NO INPUT" and "UNKNOWN" are values with rows of their own; they differ from a code missing
// here, for which value_name returns null.
NAMES(kSignalNames, {0x0E, "RGB 1024x768"}, {0x11, "RGB 1280x960"}, {0x12, "RGB 1280x1024"},
      {0x13, "RGB 1600x1200"}, {0x16, "RGB 1920x1080 HD"}, {0x17, "YUV 15K"}, {0x1A, "YPbPr 1920x1080 HD"},
      {0x1C, "NO INPUT"}, {0x1D, "UNKNOWN"}, {0x1E, "RGB 2048x1080 DC"}, {0x1F, "YPbPr 2048x1080 DC"},
      {0x20, "RGB 1920x1200"}, {0x21, "XYZ 1920x1080 HD"}, {0x22, "XYZ 2048x1080 DC"}, {0x23, "RGB 1280x720 HD"},
      {0x24, "YPbPr 1280x720 HD"}, {0x25, "RGB 1400x1050"});

// Kept apart from k3DModeNames: the wording differs and the values stop at 4, so 6 is "Dual (L)"
// there but has no name here.
NAMES(kFunction3DModeNames, {0, "off"}, {1, "Single (MB)"}, {2, "Single (L-A/R-A)"}, {3, "Single (L-B/R-B)"},
      {4, "Single (L-A/R-B)"});

NAMES(kAnamorphicNames, {0, "off"}, {1, "squeeze"}, {2, "scope"}, {3, "flat"});

// The index is the colour's number, so the order must not change. Its bits add up the primaries, 1
// for blue, 2 for green and 4 for red: index 5 is Magenta and index 7 is White.
const char *const kBasicColors[8] = {"Black", "Blue", "Green", "Cyan", "Red", "Magenta", "Yellow", "White"};

// Each row holds the lower-case form of the word shown in the usage text, the name for display and
// the code. Codes have gaps, so a row's index is not its code: gray-2_full stands at index 17 but
// has code 0x16. A new pattern also needs its word in the hint of --set-test-pattern, which is
// written out separately.
const AdvancedPattern kAdvancedPatterns[] = {
    {"white_full", "White Full", 0x00},
    {"gray-10", "Gray-10", 0x01},
    {"gray-8", "Gray-8", 0x02},
    {"gray-2", "Gray-2", 0x03},
    {"black", "Black", 0x04},
    {"red-1", "Red-1", 0x05},
    {"green-1", "Green-1", 0x06},
    {"blue-1", "Blue-1", 0x07},
    {"cyan-1", "Cyan-1", 0x08},
    {"magenta-1", "Magenta-1", 0x09},
    {"yellow-1", "Yellow-1", 0x0A},
    {"red-2", "Red-2", 0x0B},
    {"green-2", "Green-2", 0x0C},
    {"blue-2", "Blue-2", 0x0D},
    {"cyan-2", "Cyan-2", 0x0E},
    {"magenta-2", "Magenta-2", 0x0F},
    {"yellow-2", "Yellow-2", 0x10},
    {"gray-2_full", "Gray-2 Full", 0x16},
    {"gray-8_full", "Gray-8 Full", 0x1C},
    {"gray-10_full", "Gray-10 Full", 0x1E},
    {"test_mode_1", "Test Mode 1", 0x20},
    {"scope", "Scope", 0x21},
    {"flat", "Flat", 0x22},
    {"frame_adjust_3d", "Frame Adjust 3D", 0x40},
    {"prism_adjust_3d", "Prism Adjust 3D", 0x41},
    {"convergence_adjust_3d", "Convergence Adjust 3D", 0x42},
    {"contrast_adjust_3d", "Contrast Adjust 3D", 0x43},
};
const size_t kAdvancedPatternCount = sizeof(kAdvancedPatterns) / sizeof(kAdvancedPatterns[0]);

// Searches by code, the reverse of going from a typed word to its code. Codes in the gaps, such as
// 0x11, give null.
const char *pattern_display_name(int code)
{
    for (const auto &p : kAdvancedPatterns)
        if (p.code == code)
            return p.display;
    return nullptr;
}

// Indexed by byte and then by bit. A null entry marks a bit without a name and must be tested
// before printing; the empty braces produce eight of them. Rows such as b7 hold the place of their
// byte, so dropping one would shift the names of all later bytes. The same text can occur twice,
// as "Chimney Temp" does in b5 and b17, so a name alone does not identify a bit.
const char *const kErrorBitNames[ERROR_NAMED_BYTES][8] = {
    /* b0 */ {"Low Battery", "Lamp Alert", nullptr, "Lamp A Warning", nullptr, "Optical Air Filter Warning",
              "P/S Air Filter Warning", nullptr},
    /* b1 */ {"PWR PROT IFA", "PWR PROT IFB", "PWR PROT IFC", "PWR PROT IFD", "PWR PROT MX", "PWR PROT LPD",
              "PWR PROT CT", "PWR PROT DST"},
    /* b2 */ {"PWR PROT PR1", "PWR PROT PR2", "PWR PROT SY", "BRD DET CN", "BRD DET MX", "BRD DET LPD",
              "BRD DET CT", "BRD DET DST"},
    /* b3 */ {"BRD DET PR1", "BRD DET PR2", "Panel_R Temp", "Panel_G Temp", "Panel_B Temp", "DET Rear Cover",
              nullptr, nullptr},
    /* b4 */ {"Lamp Temp", "FAN1 Lamp", "FAN2 Lamp", "FAN3 Lamp", "FAN4 Lamp", "FAN5 Lamp", "FAN6 Lamp",
              "Ballast Temp"},
    /* b5 */ {"FAN Ballast", "Ballast Com Timeout", "Ballast Lamp Status", "Ballast Com Illegal", "DET Lamp House",
              "PWR PROT CN", "Chimney Temp", nullptr},
    /* b6 */ {"FILTER DUCT", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* b7 */ {},
    /* b8 */ {},
    /* b9 */ {"FAN1 Power", "FAN2 Power", "FAN3 Power", "FAN 2nd Floor", "FAN1 Board", "FAN2 Board", "FAN3 Board",
              "FAN4 Board"},
    /* b10 */ {"FAN1 PBS_R", "FAN2 PBS_G", "FAN3 PBS_B", "FAN1 Peltier_R", "FAN2 Peltier_G", "FAN3 Peltier_B",
               "FAN1 Opt Unit", "FAN2 Opt Unit"},
    /* b11 */ {"FAN1 Mirror", "FAN1 PSCon", "Filter Door", "Peltier_R Device Error", "Peltier_G Device Error",
               "Peltier_B Device Error", "DET Peltier_R", "DET Peltier_G"},
    /* b12 */ {"DET Peltier_B", "Dowser Error", "Ballast Com Error", "Ballast Range Error", "Exhaust", "Filter Duct",
               "FAN PS2", "FAN PS1"},
    /* b13 */ {"FAN PBS", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* b14 */ {},
    /* b15 */ {},
    /* b16 */ {},
    /* b17 */ {"1st Floor Temp", "Chimney Temp", "Mid Floor Temp", "Air Intake Temp", nullptr, "Opt Unit Temp",
               "Peltier_R Device Error", "Peltier_G Device Error"},
    /* b18 */ {"Peltier_B Device Error", "Panel_R Temp", "Panel_G Temp", "Panel_B Temp", "Lamp Temp", nullptr,
               "Ballast Temp", "Lens Zoom Error"},
    /* b19 */ {"Lens Focus Error", "Lens Zoom", "Lens Focus", "Lamp Z-Axis Error", "Lamp Z-Axis",
               "Interrupt Luminance Measure", "Illegal Luminance", "Calibration Error"},
    /* b20 */ {"FPGA Conf", "IIC Access", "LVDS Error", "PLL Error", "Parity Error", "Ballast Error",
               "Lum Adj Upper Limit", "Lum Adj Lower Limit"},
    /* b21 */ {"Calibration Error", "Z-Axis Adjust Upper Limit", "Z-Axis Adjust Lower Limit", "DVI Error", nullptr,
               nullptr, nullptr, nullptr},
    /* b22 */ {},
    /* b23 */ {},
    /* b24 */ {},
    /* b25 */ {"Dowser Close", "Lamp Power + limit", "Lamp Power - limit", "Lumi Value + limit",
               "Lumi Value - limit", nullptr, nullptr, nullptr},
};

// Each row gives the first and last byte index into kErrorBitNames, both included: 25 to 25 is the
// single byte b25. The named bytes b0 and b6 belong to no group, so a walk over the groups alone
// does not reach them.
const ErrorGroup kErrorGroups[4] = {
    {1, 5, "Alert:\n"},
    {9, 13, "Warning:\n"},
    {17, 21, "Failure:\n"},
    {25, 25, "Info:\n"},
};
