// What ring-writer and feed-writer share: number options and pacing at a byte rate.
#ifndef STREAM_WRITER_SUPPORT_H
#define STREAM_WRITER_SUPPORT_H

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

// Pauses of the writer, each given as "OFFSET:MS" (-p, repeatable): before the write that
// holds byte OFFSET of what is written the writer is silent for MS milliseconds.
class Pauses {
public:
    // False for a text that is not two whole numbers (an offset, 0 to 86,400,000 ms).
    bool add(const char *text)
    {
        const char *colon = strchr(text, ':');
        if (!colon)
            return false;
        long long at = 0, ms = 0;
        if (!parseNumber(std::string(text, size_t(colon - text)).c_str(), 0, 1LL << 50, at) ||
            !parseNumber(colon + 1, 0, 86400000, ms))
            return false;
        m_pauses.emplace_back(at, ms);
        return true;
    }

    // Before writing length bytes after sent: waits out every pause that falls in them and
    // moves start (the pacing's origin) on by as much, so that pacing does not catch up.
    void before(unsigned long long sent, unsigned long long length, double &start) const
    {
        for (const auto &p : m_pauses)
            if ((unsigned long long)p.first >= sent && (unsigned long long)p.first < sent + length) {
                usleep(useconds_t(p.second * 1000));
                start += double(p.second) / 1000;
            }
    }

private:
    std::vector<std::pair<long long, long long>> m_pauses;
};

}  // namespace streamwriter

#endif
