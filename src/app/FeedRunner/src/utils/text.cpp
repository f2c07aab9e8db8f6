// Numbered-argument filling, C-locale date texts, the millisecond timer, debug output.
#include "utils/text.h"

#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace feedrunner {

namespace {

// Position and length of marker number n at or after from, or npos.
struct Marker {
    size_t position;
    size_t length;
    int number;
};

// The caller keeps at below text.size(). Up to two digits are read: "%12" is marker 12, and "%123"
// is marker 12 followed by a plain "3".
Marker scanMarker(std::string_view text, size_t at)
{
    if (text[at] != '%' || at + 1 >= text.size() || text[at + 1] < '0' || text[at + 1] > '9')
        return {std::string_view::npos, 0, 0};
    int number = text[at + 1] - '0';
    size_t length = 2;
    if (at + 2 < text.size() && text[at + 2] >= '0' && text[at + 2] <= '9') {
        number = number * 10 + (text[at + 2] - '0');
        length = 3;
    }
    // "%0" and "%00" are ordinary text, while "%01" counts as marker 1 with length 3.
    if (number == 0)
        return {std::string_view::npos, 0, 0};
    return {at, length, number};
}

std::string formatTime(time_t when, const char *format)
{
    // Created on the first call and kept for the life of the process, so day and month names do
    // not depend on the program's locale.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    struct tm parts {};
    localtime_r(&when, &parts);
    char text[64];
    size_t length = strftime_l(text, sizeof text, format, &parts, c_locale);
    return std::string(text, length);
}

}  // namespace

// Works in two passes: the first finds the lowest number, the second copies the text and puts
// value in at that number. "%2 then %1 and %1" with "a" becomes "%2 then a and a".
std::string fillArg(std::string_view text, std::string_view value)
{
    // 100 lies above the highest two-digit marker, so it still stands after the loop just when
    // there was none.
    int lowest = 100;
    for (size_t i = 0; i < text.size(); ++i) {
        Marker m = scanMarker(text, i);
        if (m.position != std::string_view::npos && m.number < lowest)
            lowest = m.number;
    }
    if (lowest == 100)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + value.size());
    for (size_t i = 0; i < text.size();) {
        Marker m = scanMarker(text, i);
        if (m.position != std::string_view::npos && m.number == lowest) {
            // value goes straight to the output and is not scanned, so a marker inside it survives
            // this call; a later chained call would see it.
            out.append(value);
            i += m.length;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string fillArg(std::string_view text, long long value)
{
    return fillArg(text, std::to_string(value));
}

std::string fillArg(std::string_view text, double value)
{
    char number[64];
    snprintf(number, sizeof number, "%g", value);
    return fillArg(text, std::string_view(number));
}

std::string consoleDateText(time_t when)
{
    return formatTime(when, "%a %b %d %H:%M:%S %Y");
}

std::string fileDateText(time_t when)
{
    return formatTime(when, "%Y-%m-%d at %H:%M:%S");
}

int64_t monotonicNanoseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t MilliTimer::restart()
{
    // One reading ends the old interval and starts the new one, so no time is lost between them.
    int64_t now = monotonicNanoseconds();
    int64_t passed = (now - m_start) / 1000000;
    m_start = now;
    return passed;
}

void debugOut(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

}  // namespace feedrunner
