// Text helpers of the cores' user-space benches: byte dumps and the log lines.
#ifndef KCORE_TEST_TEXT_H
#define KCORE_TEST_TEXT_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// Lower-case byte pairs separated by single spaces.
inline std::string hexBytes(const unsigned char *data, size_t n)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(two, sizeof(two), i ? " %02x" : "%02x", data[i]);
        out += two;
    }
    return out;
}

// One log line as the kernel would print it, without its line end.
inline std::string logLine(const char *fmt, va_list args)
{
    char text[256];
    vsnprintf(text, sizeof(text), fmt, args);
    std::string line(text);
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

#endif
