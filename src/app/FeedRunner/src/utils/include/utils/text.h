// Text, time and timer helpers of the player's C++ modules: numbered-argument filling,
// number and date texts in the C locale, a monotonic millisecond timer and debug output.
#ifndef FEEDRUNNER_UTILS_TEXT_H
#define FEEDRUNNER_UTILS_TEXT_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace feedrunner {

// Replaces every occurrence of the lowest-numbered marker "%1" ... "%99" in text with
// value; text without a marker is returned unchanged. Chained calls fill %1, then %2 ...
std::string fillArg(std::string_view text, std::string_view value);
std::string fillArg(std::string_view text, long long value);
// The value in general number notation ("%g").
std::string fillArg(std::string_view text, double value);

// Local time as "ddd MMM dd hh:mm:ss yyyy" ("Sat Dec 05 18:03:39 2026"), C locale.
std::string consoleDateText(time_t when);
// Local time as "yyyy-MM-dd at hh:mm:ss".
std::string fileDateText(time_t when);

// Nanoseconds of the monotonic clock.
int64_t monotonicNanoseconds();

// Millisecond timer on the monotonic clock.
class MilliTimer {
public:
    // Starts the timer.
    void start() { m_start = monotonicNanoseconds(); }
    // Milliseconds since start.
    int64_t elapsed() const { return (monotonicNanoseconds() - m_start) / 1000000; }
    // Restarts and returns the milliseconds that had passed.
    int64_t restart();

private:
    int64_t m_start = monotonicNanoseconds();
};

// Debug output: the formatted text and a line end to standard error.
void debugOut(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace feedrunner

#endif
