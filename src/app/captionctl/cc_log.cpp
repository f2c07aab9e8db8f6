// The client's logger and hex dump.
#include "captionctl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// The line goes out in two printf steps and nothing is added after the message, so the caller's
// format must bring its own line feed.
void cc_log(int level, const char *format, ...)
{
    char stamp[32] = "";
    time_t now = time(nullptr);
    // ctime_r writes 26 bytes, ending in a line feed and a zero; the feed is cut so that the stamp
    // and message share one line.
    if (ctime_r(&now, stamp) != nullptr) {
        size_t n = strlen(stamp);
        if (n > 0 && stamp[n - 1] == '\n')
            stamp[n - 1] = '\0';
    }
    const char *label = level == CC_LOG_ERROR     ? "[Error  ] "
                        : level == CC_LOG_WARNING ? "[Warning] "
                                                  : "[Info   ] ";
    printf("[%s] %s", stamp, label);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(nullptr);
}

std::string cc_printable(const char *text, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes from 0x80 up don't compare as negative and get escaped; 0x0a
        // becomes "\x0a", while UTF-8 text passes unchanged.
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7f) {
            shown += "\\x";
            shown += digits[b >> 4];
            shown += digits[b & 0x0f];
        } else {
            shown += static_cast<char>(b);
        }
    }
    return shown;
}

// Stops at the first zero byte, so text must be zero-terminated.
std::string cc_printable(const char *text) { return cc_printable(text, strlen(text)); }

namespace {

// Columns of one dump line: offset, 16 bytes at 6 + 3i, group dashes, the semicolon and the
// character column at 56 + i.
constexpr char kTemplate[] =
    "0000:            -           -           -            ;                 \n";
constexpr size_t kLineLength = sizeof(kTemplate) - 1;
static_assert(kLineLength == 73, "a dump line is 72 columns and a line feed");
constexpr size_t kBytesPerLine = 16;
constexpr size_t kHexColumn = 6;
constexpr size_t kCharColumn = 56;

}  // namespace

void cc_dump_hex(const char *prefix, const void *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (prefix == nullptr)
        prefix = "";
    for (size_t offset = 0; offset < length; offset += kBytesPerLine) {
        char line[kLineLength + 1];
        // A fresh template for each row leaves blanks where a short last row has no bytes.
        memcpy(line, kTemplate, sizeof(kTemplate));
        char number[8];
        // The offset wraps after 64 KiB: row 0x10000 is labelled 0000 again.
        snprintf(number, sizeof(number), "%04x", static_cast<unsigned>(offset & 0xffff));
        memcpy(line, number, 4);
        for (size_t i = 0; i < kBytesPerLine && offset + i < length; ++i) {
            unsigned char b = bytes[offset + i];
            // Byte 4 lands in columns 18 and 19, just past the dash in 17; byte 15 ends in column
            // 52, before the semicolon in 54.
            line[kHexColumn + 3 * i] = digits[b >> 4];
            line[kHexColumn + 3 * i + 1] = digits[b & 0x0f];
            line[kCharColumn + i] = b < 0x20 ? '.' : static_cast<char>(b);
        }
        printf("%s%s", prefix, line);
    }
    fflush(nullptr);
}
