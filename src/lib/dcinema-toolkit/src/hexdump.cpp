// Hexadecimal dump on standard output.
#include "dcinema-toolkit/hexdump.h"

#include <cstdio>

namespace {
constexpr size_t BYTES_PER_LINE = 16;
constexpr size_t WIDE_OFFSET_FROM = 65536;
}  // namespace

extern "C" void hexdump(const void *data, size_t length)
{
    if (!data)
        return;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    // Chosen once from the whole length, so that offsets stay aligned: beyond 65536 bytes a line
    // starts at 0x10000, which four digits cannot hold.
    const char *offset_format = length >= WIDE_OFFSET_FROM ? "0x%06zx: " : "0x%04zx: ";
    for (size_t line = 0; line < length; line += BYTES_PER_LINE) {
        size_t count = length - line < BYTES_PER_LINE ? length - line : BYTES_PER_LINE;
        printf(offset_format, line);
        // Runs over all 16 places so that the text column lines up: with 20 bytes the second line
        // has 4 values and 12 blank fillers.
        for (size_t i = 0; i < BYTES_PER_LINE; ++i) {
            if (i < count)
                printf("%02x ", bytes[line + i]);
            else
                fputs("   ", stdout);
        }
        for (size_t i = 0; i < count; ++i) {
            unsigned char c = bytes[line + i];
            putchar(c >= 0x20 && c < 0x7f ? c : '.');
        }
        putchar('\n');
    }
}
