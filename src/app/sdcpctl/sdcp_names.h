// Names of projector values: the vocabulary of the reports and of the test-pattern and
// image-mapping arguments. Each table lives once, in sdcp_names.cpp.
#ifndef SDCP_NAMES_H
#define SDCP_NAMES_H

#include <cstddef>

struct ValueName {
    int value;
    const char *text;
};

struct ValueNames {
    const ValueName *rows;
    size_t count;
};

// The text of value in names, or none.
const char *value_name(const ValueNames &names, int value);

extern const ValueNames kInputNames;           // adjustment 0x07
extern const ValueNames k3DModeNames;          // adjustment 0x76
extern const ValueNames kPictureMutingNames;   // adjustment 0xB8
extern const ValueNames kGammaTableNames;      // adjustment 0x50
extern const ValueNames kLampControlNames;     // adjustment 0x6F
extern const ValueNames kImageMappingNames;    // adjustment 0x77, low four bits
extern const ValueNames kFillNames;            // basic test pattern, low four bits
extern const ValueNames kPowerStatusNames;     // status 0x02
extern const ValueNames kLampStatusNames;      // status 0x2B
extern const ValueNames kShutterNames;         // status 0x2F
extern const ValueNames kMediaBlockNames;      // status 0x3F
extern const ValueNames kSignalNames;          // status 0x09
extern const ValueNames kFunction3DModeNames;  // function property 2
extern const ValueNames kAnamorphicNames;      // function property 3

// Colours of the basic test patterns, by bits 4 to 6 of the value.
extern const char *const kBasicColors[8];

// Advanced test patterns: the argument word of --set-test-pattern advanced, the name the
// report shows, the code (sent plus 0x80).
struct AdvancedPattern {
    const char *argument;
    const char *display;
    int code;
};
extern const AdvancedPattern kAdvancedPatterns[];
extern const size_t kAdvancedPatternCount;
const char *pattern_display_name(int code);

// The detailed error status: 32 bytes, of which bytes 0..25 carry named sensor bits
// (none where a bit has no name), and the groups that get a header.
enum { ERROR_STATUS_BYTES = 32, ERROR_NAMED_BYTES = 26 };
extern const char *const kErrorBitNames[ERROR_NAMED_BYTES][8];
struct ErrorGroup {
    size_t first, last;
    const char *header;
};
extern const ErrorGroup kErrorGroups[4];

#endif
