// What ring-writer and feed-writer share: number options and pacing at a byte rate.
#ifndef STREAM_WRITER_SUPPORT_H
#define STREAM_WRITER_SUPPORT_H

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace streamwriter {

// A whole decimal number within low..high.
inline bool parseNumber(const char *text, long long low, long long high, long long &value)
{
    char *end = nullptr;
    errno = 0;
    value = strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= low && value <= high;
}

inline double monotonicSeconds()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Sleeps until sent bytes are due at rate bytes per second since start (0: no pacing).
inline void pace(double start, unsigned long long sent, long long rate)
{
    if (rate <= 0)
        return;
    double wait = start + double(sent) / double(rate) - monotonicSeconds();
    if (wait > 0)
        usleep(useconds_t(wait * 1e6));
}

}  // namespace streamwriter

#endif
